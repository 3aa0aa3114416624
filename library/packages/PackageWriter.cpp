/*
 * Turns the loaded entries of a store into one package, or into separate files on disk. For a
 * package, the items are collected and checked first, then the header, the item bytes and the
 * table go to a sink in that order, since a sink only takes bytes and cannot go back. Any refused
 * write ends the package, and a file target is committed only after the last one succeeded.
 * Extraction works per entry instead: a failure is remembered in the result while the loop goes
 * on. A package is extracted by mounting it into a temporary store and writing out that store's
 * entries.
 */
#include "library/packages/PackageWriter.h"

#include "foundation/DebugLog.h"
#include "foundation/FileUtils.h"
#include "foundation/TextUtils.h"
#include "foundation/XmlDocument.h"
#include "foundation/XmlNode.h"
#include "foundation/XmlText.h"
#include "library/packages/PackageReader.h"
#include "library/packages/PackageTable.h"
#include "platform/os/OsFiles.h"

#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <string_view>
#include <vector>

namespace
{

struct LoadedItem
{
    Text name;
    FileStore::EntryImage image;
};

// Why the loaded entries cannot be written as a package that reads back,
// or "" when they can; the items in order.
Text collectItems (FileStore& store, std::vector<LoadedItem>& items)
{
    // Summed in 64 bits so that the total cannot wrap before the test: two items of 1,500,000,000
    // bytes give 3,000,000,000, which is refused. Passing this test is what lets writePackage add
    // sizes and addresses in int32.
    int64_t totalBytes = 0;
    for (int32_t index = 0; index < store.entryCount(); ++index)
    {
        const FileStore::EntryListing listing = store.entryName (index);
        const FileStore::EntryImage image = store.entryImage (listing.id);
        // An unloaded entry is left out without being a problem, so a store with nothing loaded
        // gives a package with an area length of 0 and a TOC without rows.
        if (! image.loaded)
            continue;
        const Text nameProblem = itemNameProblem (listing.name);
        if (! nameProblem.isEmpty())
            return "entry \"" + listing.name + "\": " + nameProblem;
        totalBytes += image.sizeBytes;
        if (totalBytes > std::numeric_limits<int32_t>::max())
            return Text ("the items reach 2 GiB");
        items.push_back ({listing.name, image});
    }
    return Text ("");
}

// Lowest byte first whatever the machine's order: 300 (0x12C) becomes 2C 01 00 00.
void writeInt32LittleEndian (uint8_t* bytes, int32_t value)
{
    const auto bits = static_cast<uint32_t> (value);
    for (int i = 0; i < 4; ++i)
        bytes[i] = static_cast<uint8_t> (bits >> (8 * i));
}

void addLeaf (XmlNode* parent, const char* name, std::unique_ptr<XmlNode> value)
{
    parent->addChild (XmlNode::fromText (name))->addChild (std::move (value));
}

// The file sink of savePackage.
class AtomicFileSink final : public ByteSink
{
public:
    // Keeps only a reference, so the writer must outlive the sink; savePackage declares it first
    // for that reason.
    explicit AtomicFileSink (os::AtomicFileWriter& file) : file (file) {}
    bool write (const void* bytes, size_t count) override { return file.write (bytes, count); }

private:
    os::AtomicFileWriter& file;
};

// Why the name may not become a path under the store's folder, or "".
Text unsafePathProblem (const Text& name)
{
    const std::string_view text = name.view();
    // Must come before the test of the first character, because front() on an empty view is
    // undefined.
    if (name.isEmpty() || name == "0")
        return Text ("it has no name");
    if (text.front() == '/' || text.front() == '\\')
        return Text ("it starts at the root");
    if (text.find (':') != std::string_view::npos)
        return Text ("it names a drive");
    if (leavesItsFolder (name))
        return Text ("it leaves the folder");
    return Text ("");
}

// Text that does not parse is logged before anything is written, so a file already at the path
// stays as it was.
bool extractXml (FileStore& store, int32_t id, const Text& path)
{
    XmlDocument document;
    try
    {
        document.parseText (store.entryText (id));
    }
    catch (const Text& error)
    {
        logFileError (path + ": " + error, 2);
        return false;
    }
    return writeXmlFile (path, document.toText (XmlDocument::Layout::pretty, XmlDocument::ExtraBreak::no));
}

bool extractBytes (const FileStore::EntryImage& image, const Text& path)
{
    // The explicit size keeps zero bytes inside an item from ending it early.
    const std::string_view bytes (reinterpret_cast<const char*> (image.bytes), static_cast<size_t> (image.sizeBytes));
    if (os::writeWholeFile (path.view(), bytes))
        return true;
    logFileError (path, 2);
    return false;
}

} // namespace

bool MemoryByteSink::write (const void* bytes, size_t count)
{
    // Never reports failure: when memory runs out, append throws instead.
    contents.append (static_cast<const char*> (bytes), count);
    return true;
}

bool writePackage (FileStore& store, ByteSink& sink)
{
    std::vector<LoadedItem> items;
    const Text problem = collectItems (store, items);
    if (! problem.isEmpty())
    {
        logFileError ("package not written: " + problem, 2);
        return false;
    }

    // The header precedes the items, so the area length has to be summed before the first byte is
    // emitted.
    int32_t areaBytes = 0;
    for (const LoadedItem& item : items)
        areaBytes += item.image.sizeBytes;
    // Starts as zeros because the title fills only bytes 0-14 (8 of signature, 7 of version);
    // bytes 15-39 stay zero up to the length at 40.
    uint8_t header[packageHeaderBytes] {};
    const Text title = Text (packageSignature) + packageVersion;
    std::memcpy (header, title.text(), static_cast<size_t> (title.characterCount()));
    writeInt32LittleEndian (header + packageAreaLengthOffset, areaBytes);
    if (! sink.write (header, sizeof (header)))
        return false;

    // An empty TOC written compactly must still read back as an element,
    // so it starts with a blank leaf, as "<TOC> </TOC>" parses.
    XmlDocument table;
    XmlNode* toc = table.parseText (Text ("<TOC> </TOC>"))->findChild ("TOC");
    int32_t address = 0;
    for (const LoadedItem& item : items)
    {
        // An empty item skips the sink but still gets its row, with DIM 0.
        if (item.image.sizeBytes > 0 && ! sink.write (item.image.bytes, static_cast<size_t> (item.image.sizeBytes)))
            return false;
        XmlNode* row = toc->addChild (XmlNode::fromText ("ITEM"));
        addLeaf (row, "ENTRY", XmlNode::fromText (item.name));
        addLeaf (row, "ADDRESS", XmlNode::fromInt (address));
        addLeaf (row, "DIM", XmlNode::fromInt (item.image.sizeBytes));
        addLeaf (row, "VERSION", XmlNode::fromText (packageVersion));
        // Each address is the sum of the sizes before it: sizes 10, 0 and 5 give 0, 10 and 10,
        // with an area of 15.
        address += item.image.sizeBytes;
    }
    const Text tocText = table.toText();
    return sink.write (tocText.text(), static_cast<size_t> (tocText.characterCount()));
}

bool savePackage (FileStore& store, const Text& path)
{
    const Text target = path.upper();
    os::AtomicFileWriter file; // an unfinished file is removed with the writer
    AtomicFileSink sink (file);
    // The order matters: commit is reached only once the whole package went through the sink.
    if (file.begin (target.view()) && writePackage (store, sink) && file.commit())
        return true;
    logFileError (target, 2);
    return false;
}

bool extractAll (FileStore& store)
{
    bool allWritten = true;
    for (int32_t index = 0; index < store.entryCount(); ++index)
    {
        const FileStore::EntryListing listing = store.entryName (index);
        const FileStore::EntryImage image = store.entryImage (listing.id);
        if (! image.loaded)
            continue;
        const Text problem = unsafePathProblem (listing.name);
        if (! problem.isEmpty())
        {
            logFileError (listing.name + " not extracted: " + problem, 2);
            allWritten = false;
            continue;
        }
        // Plain joining, so the store's folder must end with its separator.
        const Text path = store.folder() + listing.name;
        createFolderChain (path);
        // Evaluated before it is combined with allWritten, so an earlier failure does not keep
        // this entry from being written.
        const bool written = pathExtension (path) == ".XML" ? extractXml (store, listing.id, path) : extractBytes (image, path);
        allWritten = allWritten && written;
    }
    return allWritten;
}

bool extractPackage (const CountedRef<MemoryPool>& pool, const Text& packagePath, const Text& folder)
{
    FileStore items (pool, folder);
    const PackageMountReport mount = mountPackageReporting (items, packagePath, Text ("0"), OnlyNew::no, CountedRef<FileStore>());
    if (! mount.mounted)
        return false;
    // Runs even when the mount refused items, so the readable ones still reach the disk; refusals
    // only turn the result false.
    const bool allWritten = extractAll (items);
    return allWritten && mount.itemsRefused == 0;
}
