#include "library/packages/PackageReader.h"

#include "foundation/DebugLog.h"
#include "foundation/EventLock.h"
#include "foundation/TextUtils.h"
#include "library/packages/PackageTable.h"

#include <snappy.h>

#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace
{

class ItemFilter
{
public:
    explicit ItemFilter (const Text& filter) : text (filter.upper().trim()), selectsAll (filter == "0" || text.isEmpty()) {}

    bool selects (const Text& name) const
    {
        if (selectsAll)
            return true;
        const Text upper = name.upper();
        // The store's lookup rule: "B.WAV" selects "VECTORS\B.WAV" but not "AB.WAV".
        return endsOnWholePathComponents (upper.view(), text.view()) || endsOnWholePathComponents (text.view(), upper.view());
    }

private:
    Text text;
    bool selectsAll;
};

// Closes the package entry on every way out of a read; a memory entry
// stays loaded.
class PackageEntryCloser
{
public:
    PackageEntryCloser (FileStore& reader, int32_t packageId) : reader (reader), packageId (packageId) {}
    ~PackageEntryCloser() { reader.close (packageId); }
    PackageEntryCloser (const PackageEntryCloser&) = delete;
    PackageEntryCloser& operator= (const PackageEntryCloser&) = delete;

private:
    FileStore& reader;
    int32_t packageId;
};

void logRefusedItem (const Text& path, const Text& name, const Text& reason)
{
    logFileError (path + ": item \"" + name + "\" skipped, " + reason, 2);
}

// One mount: the package entry being read and the buffers reused across
// its items (grown only for an item larger than any before).
struct MountRun
{
    FileStore& store;
    FileStore& reader;
    int32_t packageId;
    const Text& path;
    const PackageTable& table;
    CountedRef<MemoryPool> pool;
    PoolBuffer itemBytes;  // plain items, and expanded blocks
    PoolBuffer blockBytes; // snappy blocks as stored
    int64_t mountedStoredBytes = 0;
    int32_t itemsRefused = 0;
};

// A snappy block is taken only when it is valid and declares exactly the
// table's COMPDIM, so the expansion buffer is sized by a checked value.
Text expandBlock (MountRun& run, const PackageRow& row)
{
    const char* block = run.blockBytes.as<const char>();
    const size_t blockBytes = static_cast<size_t> (row.storedBytes);
    size_t declaredBytes = 0;
    if (! snappy::GetUncompressedLength (block, blockBytes, &declaredBytes)
        || declaredBytes != static_cast<size_t> (row.expandedBytes))
        return Text ("the snappy block does not declare COMPDIM");
    if (! snappy::IsValidCompressedBuffer (block, blockBytes))
        return Text ("invalid snappy block");
    run.itemBytes.growBytes (run.pool, row.expandedBytes, "loada");
    if (! snappy::RawUncompress (block, blockBytes, run.itemBytes.as<char>()))
        return Text ("invalid snappy block");
    return Text ("");
}

// Reads the row's bytes and stores them in the entry; the reason when the
// item cannot be read (the entry then stays as it was).
Text loadItem (MountRun& run, const PackageRow& row, int32_t id)
{
    if (run.reader.seek (run.packageId, static_cast<int32_t> (packageHeaderBytes + row.addressBytes), 0) != 0)
        return Text ("seek failed");
    const auto storedBytes = static_cast<int32_t> (row.storedBytes);
    PoolBuffer& target = row.isCompressed() ? run.blockBytes : run.itemBytes;
    target.growBytes (run.pool, storedBytes, "loada");
    if (storedBytes > 0 && run.reader.read (run.packageId, target.data(), storedBytes) != 1)
        return Text ("short read");

    int32_t itemSize = storedBytes;
    if (row.isCompressed())
    {
        const Text problem = expandBlock (run, row);
        if (! problem.isEmpty())
            return problem;
        itemSize = static_cast<int32_t> (row.expandedBytes);
    }
    run.store.setData (id, run.itemBytes.data(), itemSize, run.path, FileStore::PackagePathUpdate::replace);
    return Text ("");
}

void mountRow (MountRun& run, const PackageRow& row, OnlyNew onlyNew)
{
    Text problem = rowRangeProblem (row, run.table);
    // Rows may point at the same bytes; the saver never writes overlapping
    // items, and capping the mounted total at the area keeps a small file
    // from filling memory with copies.
    if (problem.isEmpty() && row.storedBytes > run.table.areaBytes - run.mountedStoredBytes)
        problem = "the items overlap";
    if (! problem.isEmpty())
    {
        logRefusedItem (run.path, row.name, problem);
        ++run.itemsRefused;
        return;
    }

    const auto lookup = onlyNew == OnlyNew::yes ? FileStore::Lookup::anyMatch : FileStore::Lookup::exactOnly;
    const int32_t id = run.store.registerEntry (row.name, lookup, FileStore::Indexing::byName).id;
    const FileStoreEntry* entry = run.store.entryById (id);
    if (entry == nullptr || (onlyNew == OnlyNew::yes && entry->loaded))
        return;
    if (&run.store == &run.reader && id == run.packageId)
    {
        logRefusedItem (run.path, row.name, Text ("it would replace the package being read"));
        ++run.itemsRefused;
        return;
    }
    problem = loadItem (run, row, id);
    if (! problem.isEmpty())
    {
        logRefusedItem (run.path, row.name, problem);
        ++run.itemsRefused;
        return;
    }
    run.mountedStoredBytes += row.storedBytes;
}

} // namespace

PackageMountReport mountPackageReporting (FileStore& store, const Text& path, const Text& filter, OnlyNew onlyNew,
                                          const CountedRef<FileStore>& readerStore)
{
    PackageMountReport report;
    const CountedRef<FileStore> reader = readerStore ? readerStore : makeCounted<FileStore> (store.poolRef());
    EventLock::Scoped holdReader (reader->mountLock());
    const int32_t packageId = reader->registerEntry (path, FileStore::Lookup::anyMatch, FileStore::Indexing::byIdOnly).id;
    if (! reader->open (packageId, "rb"))
        return report;
    PackageEntryCloser closer (*reader, packageId);
    try
    {
        // The whole table is read and checked before any item touches the
        // receiving store, so a refused package leaves it as it was.
        PackageTable table;
        const Text tableProblem = readPackageTable (*reader, packageId, store.poolRef(), table);
        if (! tableProblem.isEmpty())
        {
            logFileError (path + ": " + tableProblem, 2);
            return report;
        }
        const ItemFilter selection (filter);
        MountRun run {store, *reader, packageId, path, table, store.poolRef(), {}, {}, 0, 0};
        for (const PackageRow& row : table.rows)
        {
            const Text problem = itemNameProblem (row.name);
            if (! problem.isEmpty())
            {
                logRefusedItem (path, row.name, problem);
                ++run.itemsRefused;
            }
            else if (selection.selects (row.name))
                mountRow (run, row, onlyNew);
        }
        report.mounted = true;
        report.itemsRefused = run.itemsRefused;
        return report;
    }
    catch (const Text& error)
    {
        logFileError (path + ": " + error, 2);
        return report;
    }
}

bool mountPackage (FileStore& store, const Text& path, const Text& filter, OnlyNew onlyNew,
                   const CountedRef<FileStore>& readerStore)
{
    return mountPackageReporting (store, path, filter, onlyNew, readerStore).mounted;
}

bool mountPackage (FileStore& store, const Text& path, const Text& filter, OnlyNew onlyNew)
{
    return mountPackage (store, path, filter, onlyNew, CountedRef<FileStore>());
}

void reloadPackaged (FileStore& store, const Text& extension)
{
    const Text wanted = extension.upper().trim();
    for (int32_t index = store.entryCount() - 1; index >= 0; --index)
    {
        const FileStoreEntry* entry = store.entryById (store.entryName (index).id);
        if (entry == nullptr || entry->loaded || entry->packagePath == "0" || pathExtension (entry->name) != wanted)
            continue;
        const Text packagePath = entry->packagePath; // the mount may refill this very entry
        mountPackage (store, packagePath, Text ("0"), OnlyNew::yes);
    }
}

CountedArray<Text> listArchiveEntries (const CountedRef<MemoryPool>& pool, const Text& packagePath, const Text& extension)
{
    FileStore reader (pool);
    const int32_t packageId = reader.registerEntry (packagePath, FileStore::Lookup::anyMatch, FileStore::Indexing::byIdOnly).id;
    if (! reader.open (packageId, "rb"))
        return {};
    PackageEntryCloser closer (reader, packageId);
    PackageTable table;
    try
    {
        const Text tableProblem = readPackageTable (reader, packageId, pool, table);
        if (! tableProblem.isEmpty())
        {
            logFileError (packagePath + ": " + tableProblem, 2);
            return {};
        }
    }
    catch (const Text& error)
    {
        logFileError (packagePath + ": " + error, 2);
        return {};
    }

    const Text wanted = extension.upper().trim();
    std::set<std::string> listedKeys;
    std::vector<Text> names;
    for (const PackageRow& row : table.rows)
    {
        const Text name = row.name.upper();
        if (! itemNameProblem (name).isEmpty() || ! rowRangeProblem (row, table).isEmpty() || pathExtension (name) != wanted)
            continue;
        if (listedKeys.insert (pathKey (name).toStdString()).second)
            names.push_back (name);
    }
    CountedArray<Text> result (static_cast<uint32_t> (names.size()));
    for (size_t i = 0; i < names.size(); ++i)
        result[static_cast<uint32_t> (i)] = names[i];
    return result;
}
