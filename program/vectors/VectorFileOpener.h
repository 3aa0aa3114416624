// VectorFileOpener: reads one whole vector file into a one-buffer
// ChannelBufferSet for a raw slot. Names whose extension is ".CSV" (any
// case) are read as text vectors (RawVectorFile), every other name as a
// sound file (WaveReader at the file's own rate); of a sound file with two
// or more channels the buffer holds channel 1 (the right), of a mono file
// its only channel.
// Owner: the loading thread; no locks. Each open replaces the buffer set;
// sets handed out by buffers() stay valid for their holders.
#pragma once

#include "foundation/CountedRef.h"
#include "foundation/FileStore.h"
#include "foundation/MemoryPool.h"
#include "foundation/Text.h"

#include <cstdint>

class VectorFileOpener
{
public:
    VectorFileOpener (CountedRef<MemoryPool> pool, CountedRef<FileStore> store);
    VectorFileOpener (const VectorFileOpener&) = delete;
    VectorFileOpener& operator= (const VectorFileOpener&) = delete;

    // Reads the file; the number of values (0 for a text file that is
    // missing or holds none). Throws what WaveReader::open throws, and then
    // is left closed with length 0.
    int32_t open (Text name);
    CountedRef<ChannelBufferSet> buffers() const { return bufferSet; }
    int32_t length() const { return valueCount; }
    bool isOpen() const { return openFlag; }

private:
    CountedRef<ChannelBufferSet> readText (const Text& name);
    CountedRef<ChannelBufferSet> readSound (const Text& name);

    int32_t valueCount = 0;                 // values in the buffer of the last file opened
    bool openFlag = false;
    CountedRef<MemoryPool> pool;
    CountedRef<ChannelBufferSet> bufferSet; // one buffer of valueCount values
    CountedRef<FileStore> store;
};
