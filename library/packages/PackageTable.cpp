#include "library/packages/PackageTable.h"

#include "foundation/XmlDocument.h"
#include "foundation/XmlNode.h"
#include "platform/os/OsText.h"

#include <cstring>
#include <limits>
#include <string_view>

namespace
{

constexpr int64_t int32Limit = std::numeric_limits<int32_t>::max();

// A row value in 64 bits, so that no text can wrap or clamp into range;
// 0 when absent, as the writer's own rows never lack one.
int64_t rowNumber (const XmlNode& item, const char* name)
{
    const Text value = item.childText (name);
    if (value == "0")
        return 0;
    return os::parseInteger (value.trim().text(), nullptr, 10);
}

int32_t readInt32LittleEndian (const uint8_t* bytes)
{
    const uint32_t value = uint32_t (bytes[0]) | uint32_t (bytes[1]) << 8 | uint32_t (bytes[2]) << 16 | uint32_t (bytes[3]) << 24;
    return static_cast<int32_t> (value);
}

// The area length from the header, or -1 when the header is no package
// header.
int64_t readHeader (FileStore& reader, int32_t packageId, int64_t fileBytes)
{
    uint8_t header[packageHeaderBytes] {};
    if (fileBytes < packageHeaderBytes || reader.seek (packageId, 0, 0) != 0
        || reader.read (packageId, header, packageHeaderBytes) != 1)
        return -1;
    if (std::memcmp (header, packageSignature, packageSignatureBytes) != 0)
        return -1;
    return readInt32LittleEndian (header + packageAreaLengthOffset);
}

void collectRows (const XmlNode& toc, std::vector<PackageRow>& rows)
{
    for (int32_t i = 0; i < toc.childCount(); ++i)
    {
        const XmlNode& item = *toc.child (i);
        if (item.text().upper() != "ITEM")
            continue;
        PackageRow row;
        row.name = item.getString ("ENTRY");
        row.addressBytes = rowNumber (item, "ADDRESS");
        row.storedBytes = rowNumber (item, "DIM");
        row.expandedBytes = rowNumber (item, "COMPDIM");
        rows.push_back (std::move (row));
    }
}

} // namespace

bool readPackageTable (FileStore& reader, int32_t packageId, const CountedRef<MemoryPool>& pool, PackageTable& table)
{
    if (reader.seek (packageId, 0, 2) != 0)
        return false;
    table.fileBytes = reader.tell (packageId); // -1 also for a file beyond int32 positions
    table.areaBytes = readHeader (reader, packageId, table.fileBytes);
    if (table.areaBytes < 0 || packageHeaderBytes + table.areaBytes >= table.fileBytes)
        return false;

    const int64_t tableStart = packageHeaderBytes + table.areaBytes;
    const int64_t tableBytes = table.fileBytes - tableStart;
    PoolBuffer text;
    text.allocateBytes (pool, tableBytes + 1, "loada");
    if (reader.seek (packageId, static_cast<int32_t> (tableStart), 0) != 0
        || reader.read (packageId, text.data(), static_cast<int32_t> (tableBytes)) != 1)
        return false;

    XmlDocument document;
    const XmlNode* root = document.parseText (Text (std::string_view (text.as<const char>(), static_cast<size_t> (tableBytes))));
    text.release();
    const XmlNode* toc = root != nullptr ? root->findChild ("TOC") : nullptr;
    if (toc == nullptr)
        return false;
    collectRows (*toc, table.rows);
    return true;
}

Text rowRangeProblem (const PackageRow& row, const PackageTable& table)
{
    if (row.addressBytes < 0 || row.addressBytes > table.areaBytes)
        return Text ("ADDRESS outside the item area");
    if (row.storedBytes < 0 || row.storedBytes > table.areaBytes - row.addressBytes)
        return Text ("DIM reaches past the item area");
    if (row.expandedBytes > int32Limit)
        return Text ("COMPDIM too large");
    return Text ("");
}

Text itemNameProblem (const Text& name)
{
    if (name.isEmpty() || name == "0")
        return Text ("it has no name");
    if (name.view().find ('<') != std::string_view::npos)
        return Text ("its name holds '<'");
    return Text ("");
}
