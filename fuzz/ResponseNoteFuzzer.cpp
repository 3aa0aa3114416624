// Hands any bytes to the readers of what a host or a file manager gives the
// panel's way to a user's response: a state chunk's note of the response
// file (taken out, the selected location, the program's file names), and
// a dropped file list's URIs made local paths. A note taken must name an
// absolute path and a plain copy name (in the vector folder or its
// auditions folder); written back beside the chunk it was taken from, it
// must come back the same, and the chunk without it be the rest of the
// input.
#include "platform/os/FileUri.h"
#include "plugin/ResponseInChunk.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace
{

void check (bool condition)
{
    if (! condition)
        std::abort();
}

// A copy's name leads nowhere out of the vector folder: none, or one plain
// name in the folder itself or in its auditions folder.
bool isCopyInVectorFolder (std::string_view name)
{
    constexpr std::string_view auditions = "Auditions/";
    if (name.empty())
        return true;
    if (name.substr (0, auditions.size()) == auditions)
        name.remove_prefix (auditions.size());
    return ! name.empty() && name != "." && name != ".." && name.find_first_of ("/\\") == std::string_view::npos;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    const std::string_view input (reinterpret_cast<const char*> (data), size);
    const ChunkResponse taken = takeResponseFromChunk (input);
    check (taken.chunk.size() <= input.size());
    if (taken.file)
    {
        check (! taken.file->path.empty() && taken.file->path.front() == '/');
        check (taken.file->path.find ('\0') == std::string::npos);
        check (isCopyInVectorFolder (taken.file->copyName));
        const std::string again = chunkWithResponse (taken.chunk, *taken.file);
        const ChunkResponse back = takeResponseFromChunk (again);
        check (back.chunk == taken.chunk);
        if (again != taken.chunk) // written: the note comes back whole
        {
            check (back.file.has_value());
            check (back.file->path == taken.file->path);
            check (back.file->copyName == taken.file->copyName);
        }
    }
    const int32_t location = selectedLocationOf (input);
    check (location >= -1);
    chunkNamesFile (input, input.substr (0, std::min<size_t> (input.size(), 16)));
    for (const std::string& uri : os::urisOfList (input, 64))
        if (const std::optional<std::string> path = os::pathOfFileUri (uri))
            check (! path->empty() && path->front() == '/' && path->find ('\0') == std::string::npos);
    return 0;
}
