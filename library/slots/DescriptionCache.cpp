/*
 * Turns program slots into small XML entries and back. Writing builds one document and puts its
 * text both into a cache file and into the in-memory index. Reading goes the other way: it locates
 * the entry, checks that it belongs to the listed program, fills the slot and decides whether the
 * entry is recent enough. Cache files and index share one naming rule, the program's stem, so
 * writing, reading and deleting must derive names through the same helpers. Parse failures arrive
 * as thrown Text and are caught here.
 */
#include "library/slots/DescriptionCache.h"

#include "foundation/FileStore.h"
#include "foundation/FileUtils.h"
#include "foundation/TextUtils.h"
#include "foundation/XmlDocument.h"
#include "foundation/XmlText.h"

#include <string>

namespace
{

constexpr const char* cacheTag = "CACHE";
constexpr const char* indexTag = "CACHE2NDLEVEL";
constexpr const char* originalFileNameTag = "ORIGINALFILENAME";
constexpr const char* archiveTag = "TIVRAFILE";
constexpr const char* nameTag = "NAME";
// Indexed by category level, in step with ProgramSlot::categories.
constexpr const auto& categoryTags = ProgramSlot::categoryTags;
constexpr const char* descriptionTag = "DESCRIPTION";
constexpr const char* packagedTag = "WASCRYPTED";
constexpr const char* fullPathTag = "CACHEDFILE";

// The cache file name for a program file or listed name: its extension
// replaced by ".xml" (a name without extension gets it appended).
Text cacheFileName (const Text& name)
{
    return replaceExtension (name, Text (".XML"));
}

// A cache file of this name would be the index file.
bool isIndexFileName (const Text& cacheName)
{
    // Both sides are upper-cased because cacheFileName appends ".XML" while the index name is in
    // lower case: "~2ndlevel.XML" has to be recognised too.
    return pathFileName (cacheName, false).upper() == Text (DescriptionCache::indexFileName).upper();
}

// The folder and extension go, so "Keys/Grand.xml" gives "GRAND". Programs with the same stem in
// different folders therefore share a key.
Text indexKey (const Text& fileName)
{
    return pathFileName (fileName, true).upper().trim();
}

void addValue (XmlNode& element, const char* tag, std::unique_ptr<XmlNode> value)
{
    XmlNode* child = element.addChild (XmlNode::fromText (Text (tag)));
    child->addChild (std::move (value));
}

void addText (XmlNode& element, const char* tag, const Text& value)
{
    addValue (element, tag, XmlNode::fromText (value));
}

// "0" means no category, just as the empty text does: categories "PIA", "0", "" put only level 0
// into the entry.
bool isGiven (const Text& value)
{
    return ! value.isEmpty() && value != "0";
}

} // namespace

DescriptionCache::DescriptionCache (const Text& folder) : cacheFolder (folder)
{
}

Text DescriptionCache::cacheFilePath (const Text& stem) const
{
    return cacheFileName (cacheFolder + stem);
}

void DescriptionCache::writeEntry (const ProgramSlot& slot)
{
    const Text stem = pathFileName (slot.fileName, true);
    // Checked before anything is built, since writing this entry would overwrite the index file
    // with a single program's data.
    if (isIndexFileName (cacheFileName (stem)))
        return;

    XmlDocument document;
    XmlNode& entry = *document.ensureRoot()->addChild (XmlNode::fromText (Text (cacheTag)));
    addText (entry, originalFileNameTag, slot.fileName);
    if (! slot.archive.isEmpty())
        addText (entry, archiveTag, slot.archive);
    addText (entry, nameTag, slot.name);
    addText (entry, categoryTags[0], slot.categories[0]);
    for (int32_t level = 1; level < ProgramSlot::categoryLevels; ++level)
        if (isGiven (slot.categories[level]))
            addText (entry, categoryTags[level], slot.categories[level]);
    addText (entry, descriptionTag, slot.description);
    addValue (entry, packagedTag, XmlNode::fromByte (slot.packaged ? 1 : 0));
    addText (entry, fullPathTag, slot.fullPath);

    // File and index entry are made from one text, so the two describe the program alike.
    const Text text = document.toText();
    writeXmlFile (cacheFilePath (stem), text);
    replaceIndexEntry (indexKey (slot.fileName), text);
}

bool DescriptionCache::readEntry (ProgramSlot& slot, const Text& listedName, CategoryTruncation truncation)
{
    // Cache files lie directly in the cache folder: a listed name with a
    // folder part never has one, and must not reach a file elsewhere.
    const Text cacheName = cacheFileName (listedName);
    // The file must exist even when the index holds the program, so removing a cache file by hand
    // also disables its index entry.
    if (pathFileName (cacheName, false) != cacheName || isIndexFileName (cacheName) || ! fileExists (cacheFolder, cacheName))
        return false;
    const Text cachePath = cacheFolder + cacheName;
    try
    {
        XmlDocument document;
        // The lookup uses the listed name as it stands, not its indexKey. A list that names the
        // upper-case stem, such as "GRAND", can hit; "GRAND.XML" is not in key form and goes by
        // way of the file and its date.
        const NamedText* indexed = secondLevelIndex.find (listedName);
        if (indexed != nullptr)
        {
            try
            {
                // A damaged index text is no reason to give up, as the cache file may still be
                // readable. An error from that second attempt reaches the outer catch and gives
                // false.
                document.parseText (indexed->text);
            }
            catch (const Text&)
            {
                document.loadFile (cachePath, XmlDocument::Utf16::no);
            }
        }
        else
        {
            document.loadFile (cachePath, XmlDocument::Utf16::no);
        }
        const XmlNode* root = document.root();
        if (root == nullptr || ! root->hasChild (Text (cacheTag)))
            return false;
        const XmlNode& entry = *root->findChild (Text (cacheTag));
        if (! namesListedProgram (entry, listedName))
            return false;
        // Must come before the date comparison: slot.fullPath, which that comparison reads, is set
        // here from the entry.
        fillSlot (slot, entry, truncation);
        if (indexed != nullptr)
            return true;
        // Equal times cannot tell which was written last: the entry is not trusted.
        return fileDateDays (slot.fullPath) < fileDateDays (cachePath);
    }
    catch (const Text&)
    {
        return false;
    }
}

// Program files that differ only in extension share one cache file, so an
// entry is only taken for the program it was written for: its stem must be
// the listed one, and a listed ".xml" or ".z2p" must not find the other.
bool DescriptionCache::namesListedProgram (const XmlNode& entry, const Text& listedName)
{
    const Text original = entry.getString (Text (originalFileNameTag));
    const Text listedExtension = pathExtension (listedName);
    const bool extensionSettled = listedExtension == ".XML" || listedExtension == ".Z2P";
    if (extensionSettled && pathExtension (original) != listedExtension)
        return false;
    // Only a known program extension is cut off. A listed "Mark.V2" keeps its ".V2" and matches
    // the original "Mark.V2.xml", whose key is "MARK.V2". "Mark.V3" leads to the same cache file,
    // "Mark.XML", but is refused here.
    const Text listedStem = pathFileName (listedName, extensionSettled);
    return indexKey (original) == listedStem.upper().trim();
}

void DescriptionCache::fillSlot (ProgramSlot& slot, const XmlNode& entry, CategoryTruncation truncation)
{
    slot.fileName = entry.getString (Text (originalFileNameTag));
    slot.name = entry.getString (Text (nameTag));
    // Normalised again on reading, because the entry may have been written under another
    // truncation setting.
    slot.categories[0] = normaliseCategory (entry.getString (Text (categoryTags[0])), truncation);
    slot.categories[1] = "";
    slot.categories[2] = "";
    // Levels are read as a chain: level 2 counts only below a level 1. Both were emptied first, so
    // a shorter chain leaves no category of the slot's previous program.
    if (entry.findChild (Text (categoryTags[1])) != nullptr)
    {
        slot.categories[1] = normaliseCategory (entry.getString (Text (categoryTags[1])), truncation);
        if (entry.findChild (Text (categoryTags[2])) != nullptr)
            slot.categories[2] = normaliseCategory (entry.getString (Text (categoryTags[2])), truncation);
    }
    slot.description = entry.getString (Text (descriptionTag));
    slot.fullPath = entry.getString (Text (fullPathTag));
    if (entry.findChild (Text (archiveTag)) != nullptr)
        slot.archive = entry.getString (Text (archiveTag));
    slot.packaged = entry.getDouble (Text (packagedTag)) != 0.0;
    slot.used = true;
    // Together with the dropped document this marks a slot that has descriptive fields only. Its
    // program has to be read from the file before its content can be used.
    slot.fromCache = true;
    slot.document.reset();
}

void DescriptionCache::deleteEntry (const ProgramSlot& slot)
{
    const Text stem = pathFileName (slot.fileName, true);
    const Text cacheName = cacheFileName (stem);
    if (isIndexFileName (cacheName))
        return;
    // "Grand.xml" and "Grand.z2p" share this file and the index key, so deleting the entry of one
    // also drops what was cached for the other.
    if (fileExists (cacheFolder, cacheName))
        deleteFile (cacheFolder + cacheName); // cacheName is a plain name: it stays in the folder
    secondLevelIndex.remove (indexKey (slot.fileName));
}

void DescriptionCache::replaceIndexEntry (const Text& key, const Text& text)
{
    // Removing first keeps one entry per key, and the newest text wins.
    secondLevelIndex.remove (key);
    secondLevelIndex.add (key)->text = text;
}

void DescriptionCache::saveIndex()
{
    // Saving before the load would replace the file on disk with just the entries written so far
    // in this session.
    if (! indexActive)
        return;
    std::string text = std::string ("<") + indexTag + ">";
    auto cursor = secondLevelIndex.first();
    // The stored texts are complete CACHE elements, so joining them inside the list tag gives a
    // well-formed document. An empty index gives just the tag pair.
    while (const NamedText* entry = secondLevelIndex.next (cursor))
        text += entry->text.view();
    text += std::string ("</") + indexTag + ">";
    writeTextFile (cacheFolder + indexFileName, Text (std::string_view (text)));
}

void DescriptionCache::loadIndex()
{
    XmlDocument document;
    try
    {
        const XmlNode* root = document.loadFile (cacheFolder + indexFileName, XmlDocument::Utf16::no);
        const XmlNode* list = root != nullptr ? root->findChild (Text (indexTag)) : nullptr;
        for (int32_t i = 0; list != nullptr && i < list->childCount(); ++i)
        {
            const XmlNode* entry = list->child (i);
            if (entry->text() != cacheTag || ! entry->hasChild (Text (originalFileNameTag)))
                continue;
            // The written text holds what lies inside the element, so the CACHE tags are put round
            // it again. readEntry looks for that element below the root and would reject the text
            // without it.
            const Text children = XmlDocument::writeNode (entry, 0, XmlDocument::Layout::compact, XmlDocument::ExtraBreak::no).text;
            replaceIndexEntry (indexKey (entry->getString (Text (originalFileNameTag))),
                               Text ("<") + cacheTag + "> " + children + "</" + cacheTag + ">");
        }
    }
    catch (const Text&)
    {
        // An unreadable index leaves the entries as they were.
    }
    // Set after the catch, so a missing or damaged file still allows saving, and the next save
    // writes a fresh index.
    indexActive = true;
}
