/*
 * Loads a whole vector file into a one-channel buffer set, choosing the text or the sound reader
 * by the name's extension. open first drops the previous result and sets the new state only after
 * reading has succeeded, so an exception on the way leaves the opener closed.
 */
#include "program/vectors/VectorFileOpener.h"

#include "foundation/TextUtils.h"
#include "program/vectors/RawVectorFile.h"
#include "program/vectors/WaveReader.h"

VectorFileOpener::VectorFileOpener (CountedRef<MemoryPool> memoryPool, CountedRef<FileStore> fileStore)
    : pool (std::move (memoryPool)), store (std::move (fileStore))
{
}

int32_t VectorFileOpener::open (Text name)
{
    if (openFlag)
    {
        bufferSet.reset();
        valueCount = 0;
        openFlag = false;
    }
    bufferSet = pathExtension (name) == ".CSV" ? readText (name) : readSound (name);
    valueCount = bufferSet->frames();
    openFlag = true;
    return valueCount;
}

CountedRef<ChannelBufferSet> VectorFileOpener::readText (const Text& name)
{
    // The reader is local, so its destructor closes the store entry once the values are in the
    // buffer.
    RawVectorFile reader (pool, store);
    reader.open (name);
    const int32_t count = reader.loadText();
    // The count must come first, as parse does no bounds check on the buffer.
    auto buffers = makeCounted<ChannelBufferSet> (pool, count, int16_t (1));
    reader.parse (buffers->channel (0), RawVectorFile::Output::values);
    return buffers;
}

CountedRef<ChannelBufferSet> VectorFileOpener::readSound (const Text& name)
{
    WaveReader reader (store, pool);
    reader.open (name);
    const auto frames = static_cast<int32_t> (reader.framesLeft());
    auto buffers = makeCounted<ChannelBufferSet> (pool, frames, int16_t (1));
    // Both channels go to the one buffer, so the right one is what stays.
    reader.read (frames, buffers->channel (0), buffers->channel (0));
    return buffers;
}
