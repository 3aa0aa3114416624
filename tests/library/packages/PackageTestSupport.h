// Helpers of the package tests: packages built byte by byte, independent
// of the package writer, and a look at store entries.
#pragma once

#include "foundation/FileStore.h"
#include "foundation/MemoryPool.h"

#include <cstdint>
#include <string>

namespace package_test
{

inline CountedRef<MemoryPool> newPool()
{
    return makeCounted<MemoryPool>();
}

// The 44-byte header: "Zorvan2 1.4.006", zero bytes to byte 39, then the
// area length as a little-endian int32.
inline std::string header (uint32_t areaLength)
{
    std::string bytes = "Zorvan2 1.4.006";
    bytes.resize (40, '\0');
    for (int i = 0; i < 4; ++i)
        bytes.push_back (static_cast<char> ((areaLength >> (8 * i)) & 0xFF));
    return bytes;
}

inline std::string package (const std::string& area, const std::string& table)
{
    return header (static_cast<uint32_t> (area.size())) + area + table;
}

inline std::string row (const std::string& name, long long address, long long dim, const std::string& extra = "")
{
    return "<ITEM><ENTRY>" + name + "</ENTRY><ADDRESS>" + std::to_string (address) + "</ADDRESS><DIM>" + std::to_string (dim)
           + "</DIM>" + extra + "</ITEM>";
}

inline std::string toc (const std::string& rows)
{
    return "<TOC>" + rows + "</TOC>";
}

// The bytes of a loaded entry, or "<unloaded>" / "<missing>".
inline std::string imageOf (FileStore& store, const char* name)
{
    const int32_t id = store.findId (Text (name));
    if (id < 0)
        return "<missing>";
    const FileStore::EntryImage image = store.entryImage (id);
    if (! image.loaded)
        return "<unloaded>";
    return std::string (reinterpret_cast<const char*> (image.bytes), static_cast<size_t> (image.sizeBytes));
}

inline int32_t memoryEntry (FileStore& store, const char* name, const std::string& bytes)
{
    const int32_t id = store.registerEntry (Text (name), FileStore::Lookup::exactOnly, FileStore::Indexing::byName).id;
    store.setData (id, bytes.data(), static_cast<int32_t> (bytes.size()), Text ("0"), FileStore::PackagePathUpdate::replace);
    return id;
}

inline int32_t loadedEntryCount (FileStore& store)
{
    int32_t loaded = 0;
    for (int32_t i = 0; i < store.entryCount(); ++i)
        loaded += store.entryImage (store.entryName (i).id).loaded ? 1 : 0;
    return loaded;
}

} // namespace package_test
