// Reads any bytes as a host's state text: the restore must never crash or
// touch a slot outside the library, and what it restored must write back
// out, browse and restore again. The first byte picks the keep-sequence mode.
#include "foundation/MemoryPool.h"
#include "library/slots/FileSystemManager.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const auto keepSequence = (data[0] & 1) != 0 ? FileSystemManager::KeepSequence::yes : FileSystemManager::KeepSequence::no;
    const Text text (std::string_view (reinterpret_cast<const char*> (data + 1), size - 1));

    LibrarySettings settings;
    settings.dataFolder = "/nonexistent-zorvan-fuzz/"; // nothing is read or written
    FileSystemManager library (makeCounted<MemoryPool>(), settings, CountedRef<FileStore>());
    int32_t selected = 0;
    try
    {
        selected = library.loadSetupText (text, keepSequence);
    }
    catch (const Text&)
    {
        return 0;
    }
    if (selected < 0 || static_cast<uint32_t> (selected) >= FileSystemManager::maxSlotCount)
        __builtin_trap();
    (void) library.browseTreeXml();
    library.categoryCount();
    library.buildBrowseTree();
    library.sortBrowseTree();

    const Text saved = library.setupText (static_cast<uint32_t> (selected));
    FileSystemManager again (makeCounted<MemoryPool>(), settings, CountedRef<FileStore>());
    if (again.loadSetupText (saved, FileSystemManager::KeepSequence::yes) != selected)
        __builtin_trap();
    return 0;
}
