// What an import reads of outside input, from any bytes: a name as a user
// gives it (UTF-8, taken into the library's code page, named or replaced
// by its nearest form) and a response file of any format libsndfile reads,
// with the part of it that plays (its start and length from the input
// too). Nothing may crash, hang or allocate past what the input holds; a
// name is taken or its character outside the code page named (as it
// stands in the name); a file taken must have 1, 2 or 4 channels of the
// same length, some of its samples above 0 in magnitude and all of them
// finite, and a copy that the engine's own reader opens with the copy's
// channels, rate and frames.
#include "library/import/CodePageText.h"
#include "library/import/ResponseFile.h"

#include "foundation/CountedRef.h"
#include "foundation/FileStore.h"
#include "foundation/MemoryPool.h"
#include "foundation/Text.h"
#include "program/vectors/WaveReader.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace
{

constexpr size_t maxInputBytes = 1 << 20;
constexpr size_t headerBytes = 5; // start (2 bytes, x 100 us), length (2 bytes, x 100 us, 0 none), name length

void checkName (std::string_view name)
{
    const std::optional<Text> latin1 = codePageTextOf (name);
    const std::string outside = characterOutsideCodePage (name);
    if (latin1.has_value () != outside.empty ())
        std::abort ();
    // The character as it stands in the name (NUL named as "\x00").
    if (!outside.empty () && outside != "\\x00" && name.find (outside) == std::string_view::npos)
        std::abort ();
}

// The engine reads the copy as the import made it.
void checkCopy (const ResponseFile& file)
{
    auto pool = makeCounted<MemoryPool> ();
    auto store = makeCounted<FileStore> (pool);
    const int32_t entry = store->registerEntry (Text ("COPY"), FileStore::Lookup::exactOnly, FileStore::Indexing::byName).id;
    store->setData (entry, file.bytes.data (), static_cast<int32_t> (file.bytes.size ()), Text ("COPY"),
        FileStore::PackagePathUpdate::replace);
    WaveReader reader (store, pool);
    try
    {
        reader.open (Text ("COPY"));
    }
    catch (const Text&)
    {
        std::abort ();
    }
    if (reader.channels () != file.channelCount || reader.fileRate () != file.rateHz || reader.framesLeft () != file.frames)
        std::abort ();
}

void checkNearestName (std::string_view name)
{
    const std::optional<NearestCodePageText> nearest = nearestCodePageText (name);
    if (nearest.has_value () == (name.find ('\0') != std::string_view::npos))
        std::abort ();
}

void checkFile (const std::string& bytes, const ResponseCut& cut)
{
    try
    {
        const ResponseFile file = decodeResponseFile ("FUZZ.WAV", bytes, cut);
        if (file.channelCount != 1 && file.channelCount != 2 && file.channelCount != 4)
            std::abort ();
        if (file.kept.size () != static_cast<size_t> (file.channelCount) || file.frames <= 0)
            std::abort ();
        bool sounds = false;
        for (const std::vector<double>& channel : file.kept)
        {
            if (channel.size () != file.kept.front ().size () || static_cast<int64_t> (channel.size ()) > file.frames)
                std::abort ();
            for (const double sample : channel)
            {
                if (!std::isfinite (sample))
                    std::abort ();
                sounds = sounds || sample != 0.0;
            }
        }
        if (!sounds)
            std::abort ();
        checkCopy (file);
    }
    catch (const Text&)
    {
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    if (size < headerBytes || size > maxInputBytes)
        return 0;
    ResponseCut cut;
    cut.startMicros = 100 * (data[0] | (data[1] << 8));
    const int64_t length = 100 * (data[2] | (data[3] << 8));
    if (length > 0)
        cut.lengthMicros = length;
    const size_t nameBytes = std::min<size_t> (data[4], size - headerBytes);
    checkName (std::string_view (reinterpret_cast<const char*> (data + headerBytes), nameBytes));
    checkNearestName (std::string_view (reinterpret_cast<const char*> (data + headerBytes), nameBytes));
    checkFile (std::string (reinterpret_cast<const char*> (data + headerBytes + nameBytes), size - headerBytes - nameBytes), cut);
    return 0;
}
