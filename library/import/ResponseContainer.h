// ResponseContainer: what a response file's container says of its own
// length, read from its bytes before (or without) its decoder. A file cut
// short (a download or a copy that stopped) still opens in most formats,
// and its decoder then plays what is there as if it were the whole: the
// container's own sizes tell. One rule for every container the import
// takes: the sound data the header declares against the bytes the file
// holds (RIFF/WAVE, RF64, Wave64, AIFF and AIFC, CAF, AU), the metadata
// and pages a stream is made of (FLAC, Ogg), and the frame count the
// header states where it states one (AIFF's COMM, FLAC's STREAMINFO), for
// the decoder's count to be checked against.
//
// Sizes that mark a stream written before its length was known (0xFFFFFFFF
// and the like) mean "to the end of the file": such a file is cut short
// only when its last frame is. Every size read is checked against the
// file's before it is used; the walk over chunks and pages is bounded.
//
// Plain functions; no state.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>

struct ContainerLength
{
    bool cutShort = false; // the file ends before what its container declares
    std::optional<int64_t> declaredFrames; // where the header states the frame count
};

// count bytes from offset into destination; false when they are not all there.
using ContainerBytes = std::function<bool (int64_t offset, void* destination, int64_t count)>;

// The container's word on its length, for a file of sizeBytes. A format it
// does not know gives nothing (not cut short, no frames declared).
ContainerLength containerLengthOf (int64_t sizeBytes, const ContainerBytes& read);
