// DescriptionCache: what a program library shows of every program it has
// loaded in full, kept so that a setup list can fill slots without parsing
// the programs. One small XML file per program in the cache folder (root
// CACHE, named after the program's stem), and the second-level index: every
// entry's CACHE text keyed by the upper-cased stem, held in memory and,
// once a boot scan has loaded it, written whole to "~2ndlevel.xml".
//
// Owner: FileSystemManager; every call runs under the library's lock (the
// index tree also takes its own locks). Files go through the atomic
// writers, so a failed write leaves the old file whole; failures are not
// reported.
#pragma once

#include "foundation/LockedArray.h"
#include "foundation/NameTree.h"
#include "foundation/Text.h"
#include "library/slots/ProgramSlot.h"

class XmlNode;

class DescriptionCache
{
public:
    static constexpr const char* indexFileName = "~2ndlevel.xml";

    explicit DescriptionCache (const Text& cacheFolder); // with its trailing separator
    DescriptionCache (const DescriptionCache&) = delete;
    DescriptionCache& operator= (const DescriptionCache&) = delete;

    // Writes the slot's cache file and replaces its index entry. A program
    // whose cache file would be the index file itself is not cached.
    void writeEntry (const ProgramSlot& slot);
    // Fills the slot from the entry of the program that a setup list names
    // listedName. True when the entry may stand for the program: an index
    // entry listed under exactly that name, or a cache file written after
    // the program file. False when the cache file is missing or unreadable,
    // or the entry is for another program; the slot may be partly filled
    // then (the caller's full load overwrites it).
    bool readEntry (ProgramSlot& slot, const Text& listedName, CategoryTruncation truncation);
    // Deletes the cache file of the slot's program and its index entry (the
    // index file is not written).
    void deleteEntry (const ProgramSlot& slot);

    // Writes "~2ndlevel.xml" once the index is active; nothing before.
    void saveIndex();
    // Adds the entries of "~2ndlevel.xml" (later ones win) and activates the
    // index, also when the file is missing or unreadable.
    void loadIndex();

    bool isIndexActive() const { return indexActive; }
    int32_t indexEntryCount() const { return secondLevelIndex.count(); }
    const Text& folder() const { return cacheFolder; }

private:
    Text cacheFilePath (const Text& stem) const;
    static bool namesListedProgram (const XmlNode& entry, const Text& listedName);
    static void fillSlot (ProgramSlot& slot, const XmlNode& entry, CategoryTruncation truncation);
    void replaceIndexEntry (const Text& key, const Text& text);

    Text cacheFolder;                       // dataFolder + cache sub-folder
    NameTree<NamedText> secondLevelIndex;   // upper-cased stem -> CACHE element text
    bool indexActive = false;               // set by loadIndex, never cleared
};
