// Feeds any bytes to the program library as outside input: as a setup list
// (the boot scan's list text, read into a bank), as a program package that a
// shared store holds in memory, or as program text stored into a slot.
// Nothing may crash, overflow, allocate without bound or leave the
// library's lock held; the data folder does not exist, so no disk file is
// read or written.
#include "foundation/FileStore.h"
#include "foundation/MemoryPool.h"
#include "library/slots/FileSystemManager.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace
{

std::unique_ptr<FileSystemManager> makeLibrary (CountedRef<MemoryPool> pool, CountedRef<FileStore> shared)
{
    LibrarySettings settings;
    settings.dataFolder = "/nonexistent-zorvan-fuzz/";
    settings.setupFolder = "setups/";
    settings.programFolder = "programs/";
    settings.vectorFolder = "vectors/";
    settings.cacheSubFolder = "cache/";
    settings.archiveFolder = "archives/";
    return std::make_unique<FileSystemManager> (pool, settings, shared);
}

void readAsSetupList (const Text& text)
{
    auto library = makeLibrary (makeCounted<MemoryPool>(), CountedRef<FileStore>());
    library->setScanTextForTesting (text);
    library->loadSetup ("0", 0, FileSystemManager::ClearBank::yes, 48, FileSystemManager::RateTemplates::keep);
    library->loadSetup ("0", 3, FileSystemManager::ClearBank::no, 0, FileSystemManager::RateTemplates::forget);
    if (library->lock().isHeldByCallingThread())
        std::abort();
}

void readAsPackage (std::string_view bytes)
{
    auto pool = makeCounted<MemoryPool>();
    auto shared = makeCounted<FileStore> (pool);
    const int32_t id = shared->registerEntry ("programs/P.z2p", FileStore::Lookup::exactOnly, FileStore::Indexing::byName).id;
    shared->setData (id, bytes.data(), static_cast<int32_t> (bytes.size()), Text ("0"), FileStore::PackagePathUpdate::replace);
    auto library = makeLibrary (pool, shared);
    if (library->loadProgram (0, "P", "SET.Z2S/", FileSystemManager::SaveIndex::no))
        (void) library->programText (0, FileSystemManager::CacheRefresh::no);
}

void storeAsProgramText (const Text& text)
{
    auto library = makeLibrary (makeCounted<MemoryPool>(), CountedRef<FileStore>());
    try
    {
        library->storeProgramText (3, text);
    }
    catch (const Text&)
    {
        // refused text: the slot holds an empty document
    }
    if (library->lock().isHeldByCallingThread())
        std::abort();
    (void) library->programText (3, FileSystemManager::CacheRefresh::yes);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const std::string_view bytes (reinterpret_cast<const char*> (data) + 1, size - 1);
    switch (data[0] % 3)
    {
        case 0: readAsSetupList (Text (bytes)); break;
        case 1: readAsPackage (bytes); break;
        default: storeAsProgramText (Text (bytes)); break;
    }
    return 0;
}
