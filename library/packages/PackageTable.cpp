#include "library/packages/PackageTable.h"

#include "foundation/XmlDocument.h"
#include "foundation/XmlNode.h"
#include "platform/os/OsText.h"

#include <cstring>
#include <limits>
#include <optional>
#include <string_view>

namespace
{

constexpr int64_t int32Limit = std::numeric_limits<int32_t>::max();

// The children of an ITEM the reader takes, found in one pass (the last
// of a name counts, as XmlNode::findChild finds it).
struct RowElements
{
    const XmlNode* entry = nullptr;
    const XmlNode* address = nullptr;
    const XmlNode* dim = nullptr;
    const XmlNode* compDim = nullptr;
};

RowElements rowElements (const XmlNode& item)
{
    RowElements found;
    for (int32_t i = 0; i < item.childCount(); ++i)
    {
        const XmlNode* child = item.child (i);
        const Text name = child->text().upper().trim();
        if (name == "ENTRY")
            found.entry = child;
        else if (name == "ADDRESS")
            found.address = child;
        else if (name == "DIM")
            found.dim = child;
        else if (name == "COMPDIM")
            found.compDim = child;
    }
    return found;
}

// The name an ENTRY element holds, as XmlNode::getString reads it: its
// first child's text trimmed, "" for none or for the absent value "0".
Text entryName (const XmlNode& entry)
{
    if (! entry.hasChildren() || entry.child (0)->text() == "0")
        return Text ("");
    return entry.child (0)->text().trim();
}

// A row value: the element's leaf, trimmed, as a whole decimal integer in
// 64 bits (so that no text can wrap or clamp into range; the value
// saturates and fails the range checks). Empty when the element holds
// anything else: the caller must not take that for 0.
std::optional<int64_t> rowNumber (const XmlNode& element)
{
    if (element.childCount() != 1 || element.child (0)->hasChildren())
        return std::nullopt;
    const Text value = element.child (0)->text().trim();
    const char* end = nullptr;
    const int64_t number = os::parseInteger (value.text(), &end, 10);
    if (value.isEmpty() || end != value.text() + value.characterCount())
        return std::nullopt;
    return number;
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

// Whether the table's text ends with the closing tag of the TOC: after
// blanks, the last tag (from its last '<', as the reader takes it) is a
// closing tag, no element was left open, so it closed the last top-level
// element, and that is the TOC. The reader stops at a zero byte; so does
// this check.
bool endsWithTocClosingTag (std::string_view text, const XmlDocument& document, const XmlNode& toc)
{
    text = text.substr (0, text.find ('\0'));
    size_t last = text.size();
    while (last > 0 && os::isSpaceC (static_cast<unsigned char> (text[last - 1])))
        --last;
    if (last == 0 || text[last - 1] != '>')
        return false;
    const size_t tagStart = text.rfind ('<', last - 1);
    if (tagStart == std::string_view::npos || text[tagStart + 1] != '/')
        return false;
    const XmlNode& root = *document.root();
    return document.openElementsAtEnd() == 0 && root.child (root.childCount() - 1) == &toc;
}

Text rowLabel (int32_t rowNumberFromOne, const Text& name)
{
    const Text label = Text ("item ") + Text (rowNumberFromOne);
    return name.isEmpty() ? label : label + " (" + name + ")";
}

// The rows of the TOC, or why the table is incomplete.
Text collectRows (const XmlNode& toc, std::vector<PackageRow>& rows)
{
    for (int32_t i = 0; i < toc.childCount(); ++i)
    {
        const XmlNode& item = *toc.child (i);
        if (item.text().upper() != "ITEM")
            continue;
        const RowElements elements = rowElements (item);
        PackageRow row;
        row.name = elements.entry != nullptr ? entryName (*elements.entry) : Text ("");
        const Text label = rowLabel (static_cast<int32_t> (rows.size()) + 1, row.name);
        if (elements.entry == nullptr)
            return label + " has no ENTRY";
        if (elements.address == nullptr)
            return label + " has no ADDRESS";
        if (elements.dim == nullptr)
            return label + " has no DIM";
        const std::optional<int64_t> address = rowNumber (*elements.address);
        const std::optional<int64_t> dim = rowNumber (*elements.dim);
        const std::optional<int64_t> compDim = elements.compDim != nullptr ? rowNumber (*elements.compDim) : std::optional<int64_t> (0);
        if (! address || ! dim || ! compDim)
            return label + " holds no number in " + (! address ? "ADDRESS" : ! dim ? "DIM" : "COMPDIM");
        row.addressBytes = *address;
        row.storedBytes = *dim;
        row.expandedBytes = *compDim;
        rows.push_back (std::move (row));
    }
    return Text ("");
}

} // namespace

Text readPackageTable (FileStore& reader, int32_t packageId, const CountedRef<MemoryPool>& pool, PackageTable& table)
{
    const Text notAPackage ("not a package");
    if (reader.seek (packageId, 0, 2) != 0)
        return notAPackage;
    table.fileBytes = reader.tell (packageId); // -1 also for a file beyond int32 positions
    table.areaBytes = readHeader (reader, packageId, table.fileBytes);
    if (table.areaBytes < 0 || packageHeaderBytes + table.areaBytes >= table.fileBytes)
        return notAPackage;

    const int64_t tableStart = packageHeaderBytes + table.areaBytes;
    const int64_t tableBytes = table.fileBytes - tableStart;
    PoolBuffer text;
    text.allocateBytes (pool, tableBytes + 1, "loada");
    if (reader.seek (packageId, static_cast<int32_t> (tableStart), 0) != 0
        || reader.read (packageId, text.data(), static_cast<int32_t> (tableBytes)) != 1)
        return notAPackage;

    const std::string_view tableText (text.as<const char>(), static_cast<size_t> (tableBytes));
    XmlDocument document;
    const XmlNode* root = nullptr;
    try
    {
        root = document.parseText (Text (tableText));
    }
    catch (const Text& error)
    {
        return error.isEmpty() ? Text ("table of contents does not parse") : "table of contents does not parse: " + error;
    }
    const XmlNode* toc = root != nullptr ? root->findChild ("TOC") : nullptr;
    if (toc == nullptr)
        return Text ("table of contents holds no TOC");
    const Text incomplete ("table of contents incomplete: ");
    if (! endsWithTocClosingTag (tableText, document, *toc))
        return incomplete + "it ends before the closing tag of its TOC";
    const Text rowProblem = collectRows (*toc, table.rows);
    if (! rowProblem.isEmpty())
    {
        table.rows.clear();
        return incomplete + rowProblem;
    }
    return Text ("");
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
