// Mounts any bytes as a package held in a reader store's memory: every item,
// then with a filter only the new ones; reads the text of every entry;
// writes the mounted store as a package into memory, mounts that again and
// compares; registers the mounted names into a fresh store by partial
// lookup, whose answers must equal a walk over every entry. Nothing may
// crash, overflow or hit undefined behaviour; no pool request may exceed
// 32 x the input + 64 KiB (a valid snappy block expands at most about 21
// times, and every other size is checked against the file); what was
// mounted must survive the round trip exactly.
// Each mounted item must hold exactly the bytes a row of its name
// describes, within the file (expanded when the row says so). And the
// input cut short inside its table, as a failed copy leaves a file, must
// either be refused or mount only items equal to those of the whole input
// (checked for inputs with one TOC, where any complete prefix holds the
// same table).
#include "foundation/FileStore.h"
#include "foundation/MemoryPool.h"
#include "foundation/TextUtils.h"
#include "foundation/XmlDocument.h"
#include "foundation/XmlNode.h"
#include "library/packages/PackageReader.h"
#include "library/packages/PackageTable.h"
#include "library/packages/PackageWriter.h"

#include <snappy.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace
{

size_t requestLimitBytes = 0;

void* allocateWithinLimit (size_t bytes)
{
    if (bytes > requestLimitBytes)
    {
        std::fprintf (stderr, "pool request of %zu bytes above the limit of %zu\n", bytes, requestLimitBytes);
        std::abort();
    }
    return std::malloc (bytes);
}

CountedRef<FileStore> readerHolding (const CountedRef<MemoryPool>& pool, const char* name, const void* bytes, size_t size)
{
    CountedRef<FileStore> reader = makeCounted<FileStore> (pool);
    const int32_t id = reader->registerEntry (Text (name), FileStore::Lookup::exactOnly, FileStore::Indexing::byName).id;
    reader->setData (id, bytes, static_cast<int32_t> (size), Text ("0"), FileStore::PackagePathUpdate::replace);
    return reader;
}

using Items = std::vector<std::pair<std::string, std::string>>;

Items loadedItems (FileStore& store)
{
    Items items;
    for (int32_t index = 0; index < store.entryCount(); ++index)
    {
        const FileStore::EntryListing listing = store.entryName (index);
        const FileStore::EntryImage image = store.entryImage (listing.id);
        if (image.loaded)
            items.emplace_back (listing.name.toStdString(),
                                std::string (reinterpret_cast<const char*> (image.bytes), static_cast<size_t> (image.sizeBytes)));
    }
    return items;
}

// The first entry in registration order whose name ends the searched name
// on whole path components or is ended by it: the lookup as a walk over
// every entry, which the store's partial-name index must answer alike.
int32_t walkOverEntries (const std::vector<std::pair<std::string, int32_t>>& entries, const Text& name)
{
    const std::string searched = name.trim().upper().toStdString();
    if (searched.empty() || searched == "0")
        return -1;
    for (const auto& [entryName, id] : entries)
        if (! entryName.empty() && entryName != "0"
            && (endsOnWholePathComponents (searched, entryName) || endsOnWholePathComponents (entryName, searched)))
            return id;
    return -1;
}

// Registers each mounted name (the first 256), a longer and a shorter form
// of it into a fresh store by partial lookup, checking every answer
// against the walk.
void checkPartialLookups (const CountedRef<MemoryPool>& pool, FileStore& mounted)
{
    FileStore probe (pool);
    std::vector<std::pair<std::string, int32_t>> entries;
    const int32_t count = mounted.entryCount() < 256 ? mounted.entryCount() : 256;
    for (int32_t index = 0; index < count; ++index)
    {
        const Text name = mounted.entryName (index).name;
        const size_t separator = name.view().find_first_of ("/\\");
        const Text shorter = separator == std::string_view::npos ? name : Text (name.view().substr (separator + 1));
        for (const Text& form : {name, Text ("X\\") + name, shorter})
        {
            const int32_t expected = walkOverEntries (entries, form);
            const FileStore::Registration made = probe.registerEntry (form, FileStore::Lookup::anyMatch, FileStore::Indexing::byIdOnly);
            if (made.found != (expected >= 0) || (made.found && made.id != expected))
                std::abort();
            if (! made.found)
                entries.emplace_back (form.trim().upper().toStdString(), made.id);
        }
    }
}

// The table of the package the reader holds under name; false when it is
// refused.
bool tableOf (FileStore& reader, const char* name, const CountedRef<MemoryPool>& pool, PackageTable& table)
{
    const int32_t id = reader.findId (Text (name));
    if (id < 0 || ! reader.open (id, "rb"))
        return false;
    const bool read = readPackageTable (reader, id, pool, table).isEmpty();
    reader.close (id);
    return read;
}

// Whether a row named like name (same key) describes exactly bytes: its
// stored bytes inside the item area, expanded when it is compressed.
bool describedByARow (const uint8_t* data, const PackageTable& table, const Text& name, const std::string& bytes)
{
    const Text key = pathKey (name);
    for (const PackageRow& row : table.rows)
    {
        if (pathKey (row.name) != key || ! rowRangeProblem (row, table).isEmpty())
            continue;
        const std::string stored (reinterpret_cast<const char*> (data) + packageHeaderBytes + row.addressBytes,
                                  static_cast<size_t> (row.storedBytes));
        if (! row.isCompressed() && stored == bytes)
            return true;
        std::string expanded;
        if (row.isCompressed() && static_cast<int64_t> (bytes.size()) == row.expandedBytes
            && snappy::Uncompress (stored.data(), stored.size(), &expanded) && expanded == bytes)
            return true;
    }
    return false;
}

// Whether the table text holds exactly one top-level TOC.
bool holdsOneToc (const uint8_t* data, size_t size, const PackageTable& table)
{
    const size_t start = static_cast<size_t> (packageHeaderBytes + table.areaBytes);
    XmlDocument document;
    try
    {
        const XmlNode* root = document.parseText (Text (std::string_view (reinterpret_cast<const char*> (data) + start, size - start)));
        return root != nullptr && root->countChildren ("TOC") == 1;
    }
    catch (const Text&)
    {
        return false;
    }
}

// Mounts cuts of the input that end just after a '>' of its table (where a
// cut can leave a text the reader takes as whole), and just before it:
// each is refused or mounts only items of the whole mount, byte for byte.
void checkCuts (const CountedRef<MemoryPool>& pool, const uint8_t* data, size_t size, const PackageTable& table, const Items& whole)
{
    std::vector<size_t> cutLengths;
    for (size_t at = static_cast<size_t> (packageHeaderBytes + table.areaBytes); at + 1 < size; ++at)
        if (data[at] == '>')
            cutLengths.push_back (at + 1);
    constexpr size_t maxCuts = 32;
    const size_t step = cutLengths.size() > maxCuts ? cutLengths.size() / maxCuts : 1;
    for (size_t i = cutLengths.size(); i-- > 0;)
    {
        if ((cutLengths.size() - 1 - i) % step != 0)
            continue;
        for (const size_t length : {cutLengths[i], cutLengths[i] - 1})
        {
            const CountedRef<FileStore> reader = readerHolding (pool, "CUT.Z2P", data, length);
            FileStore cut (pool);
            if (! mountPackage (cut, Text ("CUT.Z2P"), Text ("0"), OnlyNew::no, reader))
                continue;
            for (const auto& item : loadedItems (cut))
                if (std::find (whole.begin(), whole.end(), item) == whole.end())
                    std::abort(); // an item the whole package does not hold, or of other bytes
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    if (size > (size_t (1) << 24))
        return 0;
    requestLimitBytes = 32 * size + 65536;
    const auto pool = makeCounted<MemoryPool> (PoolAllocator {&allocateWithinLimit, &std::free, 0});
    const CountedRef<FileStore> reader = readerHolding (pool, "IN.Z2P", data, size);

    FileStore store (pool);
    const bool mounted = mountPackage (store, Text ("IN.Z2P"), Text ("0"), OnlyNew::no, reader);
    PackageTable table;
    if (mounted)
    {
        if (! tableOf (*reader, "IN.Z2P", pool, table))
            std::abort();
        const Items whole = loadedItems (store);
        for (const auto& [name, bytes] : whole)
            if (! describedByARow (data, table, Text (std::string_view (name)), bytes))
                std::abort(); // an item of bytes no row describes
        if (holdsOneToc (data, size, table))
            checkCuts (pool, data, size, table, whole);
    }
    if (mountPackage (store, Text ("IN.Z2P"), Text ("a.wav"), OnlyNew::yes, reader) != mounted)
        std::abort();
    if (! mounted)
    {
        if (store.entryCount() != 0)
            std::abort(); // a refused package mounts nothing
        return 0;
    }
    for (int32_t index = 0; index < store.entryCount(); ++index)
        (void) store.entryText (store.entryName (index).id);
    checkPartialLookups (pool, store);

    MemoryByteSink written;
    if (! writePackage (store, written))
        std::abort(); // every mounted name reads back
    const CountedRef<FileStore> rereader = readerHolding (pool, "OUT.Z2P", written.bytes().data(), written.bytes().size());
    FileStore copy (pool);
    if (! mountPackage (copy, Text ("OUT.Z2P"), Text ("0"), OnlyNew::no, rereader))
        std::abort();
    if (loadedItems (copy) != loadedItems (store))
        std::abort();
    return 0;
}
