/*
 * Tests a store of file entries that are registered under names, found by id, path key or partial
 * name, and read either from bytes in memory or from files under a base folder. Tests build a
 * store over a pool, register names and then check ids, bytes and positions; ids count up from 0
 * in a new store, and several tests rely on that. Two lookup tests also feed the same
 * registrations to a simple list model and compare its answers with the store's. The disk tests
 * create real files in a temporary folder and reach them through names in another case or with
 * other separators.
 */
#include "foundation/FileStore.h"

#include "foundation/TextUtils.h"
#include "foundation/XmlDocument.h"
#include "tests/support/TempFolder.h"
#include "tests/support/WorkTallyScope.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace file_store_test
{

using Lookup = FileStore::Lookup;
using Indexing = FileStore::Indexing;
using Reload = FileStore::Reload;
using PackagePathUpdate = FileStore::PackagePathUpdate;

CountedRef<MemoryPool> newPool()
{
    return makeCounted<MemoryPool>();
}

// Registers with anyMatch, so a name that fits an existing entry returns that entry's id and adds
// nothing. A test that needs a new entry must pick a name that fits no earlier one.
int32_t registerName (FileStore& store, const char* name, Indexing indexing = Indexing::byIdOnly)
{
    return store.registerEntry (Text (name), Lookup::anyMatch, indexing).id;
}

// Fills the existing entry when the name already matches one. The package path "0" marks the bytes
// as not coming from a package, so unloadPackaged leaves them alone.
int32_t memoryEntry (FileStore& store, const char* name, const std::string& bytes)
{
    const int32_t id = registerName (store, name);
    store.setData (id, bytes.data(), static_cast<int32_t> (bytes.size()), Text ("0"), PackagePathUpdate::replace);
    return id;
}

// ---- Lookup ---------------------------------------------------------------------

TEST (FileStoreLookup, BackslashNamesMatchOnlyThroughTheKeyWhenIndexed)
{
    FileStore plain (newPool());
    const int32_t plainId = registerName (plain, "Vectors\\A.WAV");
    EXPECT_EQ (plain.findId ("vectors\\a.wav"), plainId); // the walk over upper-case names
    EXPECT_EQ (plain.findId ("VECTORS/A.WAV"), -1);       // names keep their backslash

    // With byName the path key is indexed as well, and the key treats both separators alike, so
    // the slash form now matches too.
    FileStore indexed (newPool());
    const int32_t indexedId = registerName (indexed, "Vectors\\A.WAV", Indexing::byName);
    EXPECT_EQ (indexed.findId ("vectors\\a.wav"), indexedId);
    EXPECT_EQ (indexed.findId ("VECTORS/A.WAV"), indexedId);
}

TEST (FileStoreLookup, PartialNamesMatchOnlyOnWholeTrailingPathComponents)
{
    struct Case
    {
        const char* registered;
        const char* searched;
        bool found;
    };
    // Either name may be the tail of the other, but the tail must start right after a separator.
    // "BA.WAV" ends in "A.WAV" with a B before it, so it fails; "X/A.WAV" and "Y/A.WAV" fail
    // because neither is a tail of the other. Empty names and "0" match nothing, on either side.
    const Case cases[] = {
        {"A.XML", "PROGRAMS\\A.XML", true},
        {"A.XML", "programs/a.xml", true},
        {"Programs/Pad.xml", "PROGRAMS/PAD.XML", true},
        {"LIB\\PROGRAMS\\A.XML", "programs\\a.xml", true},
        {"LIB\\PROGRAMS\\A.XML", "A.XML", true},
        {"A.WAV", "BA.WAV", false},
        {"HALL.WAV", "SMALLHALL.WAV", false},
        {"SMALLHALL.WAV", "HALL.WAV", false},
        {"A.WAV", "A.WAVX", false},
        {"X/A.WAV", "Y/A.WAV", false},
        {"A.WAV", "", false},
        {"A.WAV", "0", false},
        {"", "A.WAV", false},
        {"0", "X/0", false},
    };
    for (const Case& c : cases)
    {
        // A new store for each case, since an entry left from an earlier row, such as A.XML, could
        // answer a later search.
        FileStore store (newPool());
        const int32_t id = registerName (store, c.registered);
        EXPECT_EQ (store.findId (c.searched), c.found ? id : -1) << c.registered << " / " << c.searched;
    }
}

TEST (FileStoreLookup, ASimilarNameRegistersItsOwnEntry)
{
    FileStore store (newPool());
    const int32_t a = registerName (store, "A.WAV");
    const FileStore::Registration ba = store.registerEntry ("BA.WAV", Lookup::anyMatch, Indexing::byIdOnly);
    EXPECT_FALSE (ba.found);
    EXPECT_NE (ba.id, a);
    // The searched name ends in the whole component A.WAV, so the first entry answers and the
    // count stays at 2.
    const FileStore::Registration again = store.registerEntry ("vectors/a.wav", Lookup::anyMatch, Indexing::byIdOnly);
    EXPECT_TRUE (again.found);
    EXPECT_EQ (again.id, a);
    EXPECT_EQ (store.entryCount(), 2);
}

TEST (FileStoreLookup, EmptyAndAbsentNamesNeverAnswerALookup)
{
    FileStore store (newPool());
    // Names that are empty or "0" still get entries, a new one at each registration, because no
    // lookup can find the earlier ones. The third call repeats the first name and is not found
    // either.
    const FileStore::Registration first = store.registerEntry ("", Lookup::anyMatch, Indexing::byName);
    const FileStore::Registration second = store.registerEntry ("0", Lookup::anyMatch, Indexing::byName);
    const FileStore::Registration third = store.registerEntry ("", Lookup::anyMatch, Indexing::byName);
    EXPECT_FALSE (first.found || second.found || third.found);
    EXPECT_EQ (store.entryCount(), 3);
    EXPECT_EQ (store.find (""), nullptr);
    // Blanks are trimmed before the check, so this counts as "0".
    EXPECT_EQ (store.find (" 0 "), nullptr);
    EXPECT_EQ (store.find ("ANY.WAV"), nullptr);
}

TEST (FileStoreLookup, RegistrationFlagsChooseTheLookup)
{
    FileStore store (newPool());
    // exactOnly without name indexing makes a new entry every time.
    const int32_t first = store.registerEntry ("A.WAV", Lookup::exactOnly, Indexing::byIdOnly).id;
    const int32_t second = store.registerEntry ("A.WAV", Lookup::exactOnly, Indexing::byIdOnly).id;
    const int32_t third = store.registerEntry ("A.WAV", Lookup::exactOnly, Indexing::byIdOnly).id;
    EXPECT_EQ (store.entryCount(), 3);
    EXPECT_TRUE (first != second && second != third && first != third);

    // exactOnly with name indexing consults the index alone: the unindexed
    // entries above are not seen, the indexed one is.
    const FileStore::Registration indexed = store.registerEntry ("a.wav", Lookup::exactOnly, Indexing::byName);
    EXPECT_FALSE (indexed.found);
    // The trailing blank and the case vanish in the key, so this equals the "a.wav" registered
    // just before.
    const FileStore::Registration again = store.registerEntry ("A.WAV ", Lookup::exactOnly, Indexing::byName);
    EXPECT_TRUE (again.found);
    EXPECT_EQ (again.id, indexed.id);
    EXPECT_EQ (store.entryCount(), 4);
}

TEST (FileStoreLookup, TheNewestEntryOfAKeyOwnsTheNameIndex)
{
    FileStore store (newPool());
    const int32_t older = store.registerEntry ("Lib\\A.XML", Lookup::exactOnly, Indexing::byName).id;
    EXPECT_EQ (store.findId ("LIB/A.XML"), older);
    const int32_t newer = store.registerEntry ("lib/a.xml", Lookup::exactOnly, Indexing::byIdOnly).id;
    EXPECT_EQ (store.findId ("LIB/A.XML"), older); // not indexed: the old slot stays
    // With exactOnly and byName the index is asked first, and it still holds this key from the
    // first registration, so the id given back is that entry's and not the one of the unindexed
    // entry in between.
    const int32_t newest = store.registerEntry ("LIB/A.XML", Lookup::exactOnly, Indexing::byName).id;
    EXPECT_NE (newer, newest);
    EXPECT_EQ (store.findId ("lib\\a.xml"), newest);
}

TEST (FileStoreLookup, EntriesAreListedInRegistrationOrder)
{
    FileStore store (newPool());
    registerName (store, " b.wav ");
    registerName (store, "Dir\\a.xml");
    // Listed names are the stored form: trimmed and upper-cased, with the backslash kept. The
    // argument is a position in the list, not an id, and a position outside it answers with id -1.
    const FileStore::EntryListing first = store.entryName (0);
    const FileStore::EntryListing second = store.entryName (1);
    EXPECT_EQ (first.name, "B.WAV");
    EXPECT_EQ (first.id, 0);
    EXPECT_EQ (second.name, "DIR\\A.XML");
    EXPECT_EQ (second.id, 1);
    EXPECT_EQ (store.entryName (2).id, -1);
    EXPECT_EQ (store.entryName (-1).id, -1);
}

TEST (FileStoreLookup, IdsWrapToZeroAndTakeOverTheOldSlot)
{
    FileStore store (newPool());
    const int32_t firstId = registerName (store, "FIRST.WAV");
    // The name matches the entry just made, so this gives bytes to entry 0 instead of adding a
    // second one.
    memoryEntry (store, "FIRST.WAV", "first");
    EXPECT_EQ (firstId, 0);
    // The next id is the largest int32, and the one after it must become 0, not a negative number,
    // because -1 means "none" in the lookups.
    store.setNextIdForTesting (INT32_MAX);
    EXPECT_EQ (registerName (store, "LAST.WAV"), INT32_MAX);
    EXPECT_EQ (registerName (store, "WRAPPED.WAV"), 0);
    ASSERT_NE (store.entryById (0), nullptr);
    // Id 0 was still in use by FIRST.WAV; the new entry takes the slot, so an old id may lead to
    // another entry after a wrap.
    EXPECT_EQ (store.entryById (0)->name, "WRAPPED.WAV");
    EXPECT_EQ (store.entryById (INT32_MAX)->name, "LAST.WAV");
    EXPECT_EQ (registerName (store, "NEXT.WAV"), 1);
}

TEST (FileStoreLookup, ClearEmptiesTheStoreButIdsCountOn)
{
    FileStore store (newPool());
    registerName (store, "A.WAV", Indexing::byName);
    memoryEntry (store, "B.WAV", "bytes");
    store.clear();
    EXPECT_EQ (store.entryCount(), 0);
    EXPECT_EQ (store.find ("A.WAV"), nullptr);
    EXPECT_EQ (store.entryById (0), nullptr);
    // Ids 0 and 1 were given out before the clear, so the next is 2. An id kept from before the
    // clear therefore does not reach a new entry by mistake.
    EXPECT_EQ (registerName (store, "C.WAV"), 2);
}

// The lookup as a walk over every entry: the newest entry registered by
// name under the searched key, else the first entry in registration order
// whose name ends the searched name on whole path components or is ended
// by it. Registrations follow the same rules, so the model keeps the
// entries the store should hold.
class WalkingLookup
{
public:
    int32_t find (const std::string& name) const
    {
        const std::string key = pathKey (Text (name)).toStdString();
        // Without this check, an entry registered as empty or "0" could be compared with a search
        // for the same text.
        if (key.empty() || key == "0")
            return -1;
        // Runs backwards so that the newest indexed entry with this key wins.
        for (auto entry = entries.rbegin(); entry != entries.rend(); ++entry)
            if (entry->byName && entry->key == key)
                return entry->id;
        // This pass compares names, not keys, so separators must agree: an unindexed "LIB\A.WAV"
        // is not found by "LIB/A.WAV".
        const std::string searched = Text (name).trim().upper().toStdString();
        // Runs forwards so that the oldest fitting entry wins, even when a later one has exactly
        // the searched name.
        for (const Entry& entry : entries)
            if (! entry.name.empty() && entry.name != "0"
                && (endsOnWholePathComponents (searched, entry.name) || endsOnWholePathComponents (entry.name, searched)))
                return entry.id;
        return -1;
    }

    // The id the store should answer: an existing one, or -1 for a new entry.
    int32_t existingFor (const std::string& name, Lookup lookup, Indexing indexing) const
    {
        if (lookup == Lookup::anyMatch)
            return find (name);
        // This pairing asks no index and no names, so each registration makes a new entry, even
        // for a repeated name.
        if (indexing == Indexing::byIdOnly)
            return -1;
        // No check for an empty key or "0" is needed here, because append leaves byName false for
        // those.
        const std::string key = pathKey (Text (name)).toStdString();
        for (auto entry = entries.rbegin(); entry != entries.rend(); ++entry)
            if (entry->byName && entry->key == key)
                return entry->id;
        return -1;
    }

    // Call this only when existingFor answered -1, and pass the id the store gave; the model makes
    // up no ids of its own, so it stays in step when ids count on after a clear.
    void append (const std::string& name, Indexing indexing, int32_t id)
    {
        const std::string key = pathKey (Text (name)).toStdString();
        const bool byName = indexing == Indexing::byName && ! key.empty() && key != "0";
        entries.push_back ({Text (name).trim().upper().toStdString(), key, byName, id});
    }

    void clear() { entries.clear(); }

private:
    struct Entry
    {
        // Trimmed and upper-cased, with separators as they were given; used for partial matches.
        std::string name;
        // The path key, the same for either separator and either case; compared only when byName
        // is set.
        std::string key;
        bool byName;
        int32_t id;
    };
    std::vector<Entry> entries;
};

// Short names over an alphabet rich in separators, blanks, case and "0",
// so that equal keys, equal names and partial matches both ways are common.
std::string randomName (std::mt19937& random)
{
    static const char alphabet[] = {'A', 'a', 'B', '/', '\\', ' ', '0'};
    // Length 0 is included, so empty names are tried as well.
    std::uniform_int_distribution<int> length (0, 6);
    // The array is a list of characters without a closing zero, so its size is the number of
    // characters. The distribution includes its upper bound, hence the minus one.
    std::uniform_int_distribution<int> character (0, static_cast<int> (sizeof alphabet) - 1);
    std::string name;
    for (int i = length (random); i > 0; --i)
        name.push_back (alphabet[character (random)]);
    return name;
}

TEST (FileStoreLookup, LookupsAndRegistrationsAnswerAsTheWalkOverEveryEntry)
{
    struct Step
    {
        const char* name;
        Lookup lookup;
        Indexing indexing;
    };
    // Duplicates, case and separator variants, longer and shorter forms of
    // one name (in both orders), an exact name registered after a longer
    // one that already answers it, absent names, and a clear with the
    // same names registered again.
    const Step steps[] = {
        {"Lib\\A.WAV", Lookup::exactOnly, Indexing::byIdOnly},
        {"A.WAV", Lookup::exactOnly, Indexing::byIdOnly},
        {"a.wav", Lookup::anyMatch, Indexing::byIdOnly},
        {"x/lib\\a.wav", Lookup::anyMatch, Indexing::byIdOnly},
        {"LIB/A.WAV", Lookup::anyMatch, Indexing::byIdOnly},
        {"LIB/A.WAV", Lookup::exactOnly, Indexing::byName},
        {"lib\\a.wav", Lookup::exactOnly, Indexing::byName},
        {"BA.WAV", Lookup::anyMatch, Indexing::byName},
        {"", Lookup::anyMatch, Indexing::byName},
        {"0", Lookup::exactOnly, Indexing::byIdOnly},
        {"DIR/", Lookup::anyMatch, Indexing::byIdOnly},
        {"X//DIR/", Lookup::anyMatch, Indexing::byIdOnly},
        {"/DIR/", Lookup::anyMatch, Indexing::byIdOnly},
        {"//", Lookup::anyMatch, Indexing::byIdOnly},
        {"/", Lookup::anyMatch, Indexing::byIdOnly},
        {"A.WAV", Lookup::exactOnly, Indexing::byIdOnly},
    };
    const char* const searches[] = {"A.WAV", "a.wav ", "LIB/A.WAV", "LIB\\A.WAV", "X\\LIB\\A.WAV", "Y/X/LIB\\A.WAV", "BA.WAV",
                                    "CBA.WAV", "B/A.WAV", "DIR/", "X/DIR/", "DIR", "/", "//", "///", "\\", "0", "", "A.WA"};
    FileStore store (newPool());
    WalkingLookup walk;
    // The second round repeats the same steps after a clear, with higher ids, and would show
    // entries or index nodes that outlived it.
    for (int round = 0; round < 2; ++round)
    {
        // For example, in the first round step one makes entry 0, LIB\A.WAV, and step two makes
        // entry 1, A.WAV. Step three, "a.wav" with anyMatch, then gets 0 and not 1, because the
        // older entry ends in that name and comes first in the list.
        for (const Step& step : steps)
        {
            const FileStore::Registration made = store.registerEntry (Text (step.name), step.lookup, step.indexing);
            // The model must answer before append runs, while it still holds the entries that the
            // store saw when it registered the name.
            const int32_t existing = walk.existingFor (step.name, step.lookup, step.indexing);
            EXPECT_EQ (made.found, existing >= 0) << "round " << round << ": " << step.name;
            if (existing >= 0)
                EXPECT_EQ (made.id, existing) << "round " << round << ": " << step.name;
            else
                walk.append (step.name, step.indexing, made.id);
            // Every search is repeated after each step, so a wrong answer is reported at the
            // registration that brought it about.
            for (const char* searched : searches)
                EXPECT_EQ (store.findId (Text (searched)), walk.find (searched)) << "after " << step.name << ": " << searched;
        }
        store.clear();
        walk.clear();
        EXPECT_EQ (store.findId (Text ("A.WAV")), -1);
    }
}

TEST (FileStoreLookup, RandomRegistrationsAndLookupsAnswerAsTheWalkOverEveryEntry)
{
    // The fixed seed makes a failure repeat from run to run. The distributions may draw other
    // values under another standard library, so step numbers are not comparable between platforms.
    std::mt19937 random (20261215);
    std::uniform_int_distribution<int> action (0, 99);
    FileStore store (newPool());
    WalkingLookup walk;
    int mismatches = 0;
    // Stops after five mismatches, because once the store and the model hold different entries the
    // later answers differ as well.
    for (int step = 0; step < 3000 && mismatches < 5; ++step)
    {
        const std::string name = randomName (random);
        const int choice = action (random);
        // Of the values 0 to 99, 0 to 34 look a name up, 35 to 79 register with anyMatch, 80 to 98
        // register with exactOnly, and 99 clears both sides.
        if (choice < 35)
        {
            const int32_t found = store.findId (Text (name));
            if (found != walk.find (name))
            {
                ++mismatches;
                ADD_FAILURE() << "step " << step << ": \"" << name << "\" found " << found << ", the walk " << walk.find (name);
            }
            continue;
        }
        if (choice == 99)
        {
            store.clear();
            walk.clear();
            continue;
        }
        const Lookup lookup = choice < 80 ? Lookup::anyMatch : Lookup::exactOnly;
        // About a third of the registrations are indexed by name, spread over both kinds of
        // lookup.
        const Indexing indexing = choice % 3 == 0 ? Indexing::byName : Indexing::byIdOnly;
        const int32_t existing = walk.existingFor (name, lookup, indexing);
        const FileStore::Registration made = store.registerEntry (Text (name), lookup, indexing);
        if (made.found != (existing >= 0) || (existing >= 0 && made.id != existing))
        {
            ++mismatches;
            ADD_FAILURE() << "step " << step << ": registering \"" << name << "\" gave " << made.id << ", the walk " << existing;
        }
        if (existing < 0)
            walk.append (name, indexing, made.id);
    }
}

// Lookups, found registrations and hostile names cannot make the index
// hold more than the entries' own names: one node per whole-component
// suffix of a registered name at most, none at all after a clear.
TEST (FileStoreLookup, ThePartialNameIndexHoldsOnlyTheEntriesNames)
{
    FileStore store (newPool());
    // An empty index may own nodes already, so the later limits are counted from this number.
    const int32_t emptyIndex = store.partialNameNodesForTesting();
    int32_t suffixes = 0;
    for (int i = 0; i < 200; ++i)
    {
        char name[64];
        std::snprintf (name, sizeof name, "BANK%d\\V%d.WAV", i % 10, i);
        registerName (store, name);
        // Each name has two suffixes on whole components, for i = 5 "V5.WAV" and "BANK5\V5.WAV".
        // The numbers differ, so no name matches an earlier one and all 200 make an entry.
        suffixes += 2;
    }
    const int32_t filled = store.partialNameNodesForTesting();
    EXPECT_GT (filled, emptyIndex);
    EXPECT_LE (filled, emptyIndex + suffixes);

    for (int i = 0; i < 5000; ++i)
    {
        char unknown[64];
        // The V numbers start at 1000 while the registered ones end at 199, so each search misses,
        // and a miss must leave no node behind.
        std::snprintf (unknown, sizeof unknown, "X%d/BANK3\\V%d.WAV", i, i + 1000);
        EXPECT_EQ (store.find (Text (unknown)), nullptr);
    }
    for (int i = 0; i < 200; ++i)
    {
        char known[64];
        // The bare file name is the tail of a registered name, so the entry is found and neither
        // an entry nor a node is added.
        std::snprintf (known, sizeof known, "V%d.WAV", i);
        EXPECT_TRUE (store.registerEntry (Text (known), Lookup::anyMatch, Indexing::byIdOnly).found);
    }
    EXPECT_EQ (store.partialNameNodesForTesting(), filled);

    // 20,000 separators: one node each, and a lookup that walks them all.
    const std::string deep = std::string (20000, '/') + "DEEP.WAV";
    const int32_t deepId = registerName (store, deep.c_str());
    // The whole name plus one suffix after each of the 20,000 separators gives 20,001. Work that
    // recursed once per node could run out of stack at this depth.
    EXPECT_LE (store.partialNameNodesForTesting(), filled + 20001);
    // The character before the registered name is X and not a separator, so there is no match,
    // although the search has to follow the full name to find that out.
    EXPECT_EQ (store.findId (Text ("X" + deep)), -1);
    // This is a tail of the deep name with another separator in front of it, so it matches.
    EXPECT_EQ (store.findId (Text ("//DEEP.WAV")), deepId);

    store.clear();
    EXPECT_EQ (store.partialNameNodesForTesting(), emptyIndex);
}

// ---- Memory entries -------------------------------------------------------------

TEST (FileStoreMemory, ReadsAndSeeksStayInsideTheImage)
{
    FileStore store (newPool());
    const int32_t id = memoryEntry (store, "TEN.BIN", "0123456789");
    ASSERT_TRUE (store.open (id, "rb"));

    // The last argument is the origin, as in fseek: 0 for the start, 1 for the current position
    // and 2 for the end.
    EXPECT_EQ (store.seek (id, 0, 2), 0);
    EXPECT_EQ (store.tell (id), 10);
    // Being at the end is enough for a memory entry; unlike feof, no read has to fail first.
    EXPECT_NE (store.eof (id), 0);
    // A target outside 0 to 10 is refused and the position stays where it was; it is not moved to
    // the nearest end.
    EXPECT_EQ (store.seek (id, 1, 2), -1);
    EXPECT_EQ (store.seek (id, -11, 2), -1);
    EXPECT_EQ (store.tell (id), 10);

    EXPECT_EQ (store.seek (id, 8, 0), 0);
    char item[4] = {'x', 'x', 'x', 'x'};
    // Four bytes are asked for at position 8 of 10. The two that remain are copied and the
    // position moves to the end, but the result is 0 because the item is incomplete, so a 0 does
    // not mean that the buffer is unchanged.
    EXPECT_EQ (store.read (id, item, 4), 0);
    EXPECT_EQ (std::string (item, 4), "89xx");
    EXPECT_EQ (store.tell (id), 10);
    EXPECT_EQ (store.read (id, item, 1), 0); // at the end nothing is read

    EXPECT_EQ (store.seek (id, 2, 0), 0);
    EXPECT_EQ (store.seek (id, 3, 1), 0);
    EXPECT_EQ (store.tell (id), 5);
    EXPECT_EQ (store.eof (id), 0);
    EXPECT_EQ (store.read (id, item, 4), 1);
    EXPECT_EQ (std::string (item, 4), "5678");
    // The read of four bytes from 5 ended at 9, so going back 9 lands exactly on the start.
    EXPECT_EQ (store.seekRelative (id, -9), 0);
    // The extreme offsets must be refused without overflowing the sum of position and offset, and
    // the position stays at 0.
    EXPECT_EQ (store.seekRelative (id, INT64_MIN), -1);
    EXPECT_EQ (store.seekRelative (id, INT64_MAX), -1);
    EXPECT_EQ (store.tell (id), 0);
    EXPECT_EQ (store.seek (id, 0, 3), -1);

    EXPECT_EQ (store.seek (id, 4, 0), 0);
    ASSERT_TRUE (store.open (id, "rb")); // opening a memory entry rewinds it
    EXPECT_EQ (store.tell (id), 0);
}

TEST (FileStoreMemory, TextDropsZeroBytes)
{
    FileStore store (newPool());
    // The length is given because the literal would otherwise end at its zero byte and "B" would
    // be lost.
    const int32_t id = memoryEntry (store, "T.TXT", std::string ("A\0B", 3));
    EXPECT_EQ (store.entryText (id), "AB");
    EXPECT_EQ (store.entryText (registerName (store, "UNLOADED.TXT")), "");
}

TEST (FileStoreMemory, TextOfALargeImageIsBuiltInLinearTime)
{
    FileStore store (newPool());
    const std::string bytes (8 << 20, 'x');
    const int32_t id = memoryEntry (store, "BIG.TXT", bytes);
    testing_support::WorkTallyScope work;
    const Text text = store.entryText (id);
    // The text has 8,388,608 characters, so the limit below allows 16,777,216 reserved bytes,
    // twice its size.
    EXPECT_EQ (text.characterCount(), 8 << 20);
    // Stored at once: growing the text a few bytes at a time would allocate
    // (and copy) about size^2 / 16 bytes.
    EXPECT_LE (work.tally().textBytesReserved, 2u * (8u << 20));
}

TEST (FileStoreMemory, SetDataCopiesTheBytesAndKeepsOrReplacesThePackagePath)
{
    FileStore store (newPool());
    const int32_t id = registerName (store, "A.WAV");
    char bytes[] = {1, 2, 3};
    store.setData (id, bytes, 3, "LIB\\VEC.Z2V", PackagePathUpdate::replace);
    // Changing the caller's buffer after the call shows that the entry holds its own copy.
    bytes[0] = 9;
    const FileStore::EntryImage image = store.entryImage (id);
    ASSERT_TRUE (image.loaded);
    ASSERT_EQ (image.sizeBytes, 3);
    EXPECT_EQ (image.bytes[0], 1);
    EXPECT_EQ (store.entryById (id)->packagePath, "LIB\\VEC.Z2V");

    // With keep, the path passed here is ignored and the one set earlier remains.
    store.setData (id, bytes, 2, "OTHER.Z2V", PackagePathUpdate::keep);
    EXPECT_EQ (store.entryImage (id).sizeBytes, 2);
    EXPECT_EQ (store.entryImage (id).bytes[0], 9);
    EXPECT_EQ (store.entryById (id)->packagePath, "LIB\\VEC.Z2V");

    // A negative size counts as 0. The entry is then loaded but empty, which is not the same as
    // unloaded.
    store.setData (id, bytes, -5, "0", PackagePathUpdate::replace);
    EXPECT_TRUE (store.entryImage (id).loaded);
    EXPECT_EQ (store.entryImage (id).sizeBytes, 0);
}

TEST (FileStoreMemory, UnloadPackagedFreesOnlyPackagedEntriesOfTheExtension)
{
    CountedRef<MemoryPool> pool = newPool();
    FileStore store (pool);
    const int32_t packagedWave = registerName (store, "A.WAV");
    const int32_t packagedXml = registerName (store, "A.XML");
    const int32_t ownWave = registerName (store, "B.WAV");
    const std::string bytes (1000, 'x');
    store.setData (packagedWave, bytes.data(), 1000, "V.Z2V", PackagePathUpdate::replace);
    store.setData (packagedXml, bytes.data(), 1000, "V.Z2V", PackagePathUpdate::replace);
    store.setData (ownWave, bytes.data(), 1000, "0", PackagePathUpdate::replace);
    const int64_t before = pool->allocatedBytes();

    // The extension is matched without regard to blanks and case. Only A.WAV has both this
    // extension and a package path, so it alone loses its bytes.
    store.unloadPackaged (" .wav ");
    EXPECT_FALSE (store.entryImage (packagedWave).loaded);
    // The path outlives the bytes, so the entry still tells which package it came from.
    EXPECT_EQ (store.entryById (packagedWave)->packagePath, "V.Z2V");
    EXPECT_TRUE (store.entryImage (packagedXml).loaded);
    EXPECT_TRUE (store.entryImage (ownWave).loaded);
    // Being below the old figure minus 999 means that at least 1000 bytes went back to the pool,
    // the size of one image.
    EXPECT_LT (pool->allocatedBytes(), before - 999);
}

TEST (FileStoreMemory, AnUnknownIdAnswersWithFailureValues)
{
    FileStore store (newPool());
    char buffer[4] = {};
    // A negative id, the first id a new store would give out, and one beyond it; none has an entry
    // yet.
    for (const int32_t id : {-1, 0, 7})
    {
        EXPECT_FALSE (store.open (id, "rb"));
        EXPECT_EQ (store.read (id, buffer, 4), 0);
        EXPECT_EQ (store.seek (id, 0, 0), -1);
        EXPECT_EQ (store.seekRelative (id, 0), -1);
        EXPECT_EQ (store.eof (id), -1);
        EXPECT_EQ (store.tell (id), -1);
        EXPECT_FALSE (store.loadEntry (id, Reload::always));
        EXPECT_FALSE (store.entryImage (id).loaded);
        // These two return nothing to check; they must simply come back, and the count after the
        // loop shows that setData added no entry.
        store.close (id);
        store.setData (id, buffer, 4, "0", PackagePathUpdate::replace);
    }
    EXPECT_EQ (store.entryCount(), 0);
    EXPECT_EQ (store.packageNameText(), "NULL");
}

// ---- Disk entries -----------------------------------------------------------------

TEST (FileStoreDisk, LoadEntryReadsTheFileUnderTheBaseFolderWhole)
{
    testing_support::TempFolder folder;
    std::filesystem::create_directory (folder.file ("Vectors"));
    folder.writeFile ("Vectors/Hall.wav", "RIFF-bytes");
    FileStore store (newPool(), Text (folder.withSlash().c_str()));
    // The entry name is upper case with a backslash while the file is Vectors/Hall.wav, so loading
    // has to resolve the name against the real folder and file names.
    const int32_t id = registerName (store, "VECTORS\\HALL.WAV");
    ASSERT_TRUE (store.loadEntry (id, Reload::onlyIfUnloaded));
    EXPECT_EQ (store.entryText (id), "RIFF-bytes");
    EXPECT_EQ (store.entryById (id)->packagePath, "0");

    folder.writeFile ("Vectors/Hall.wav", "changed");
    // The result is false although the entry has its bytes, so a caller must ask entryImage
    // whether data is there and not rely on this value.
    EXPECT_FALSE (store.loadEntry (id, Reload::onlyIfUnloaded)); // loaded already: kept
    EXPECT_EQ (store.entryText (id), "RIFF-bytes");
    EXPECT_TRUE (store.loadEntry (id, Reload::always));
    EXPECT_EQ (store.entryText (id), "changed");
}

TEST (FileStoreDisk, LoadEntryRefusesWhatIsNoRegularFileOfLoadableSize)
{
    testing_support::TempFolder folder;
    std::filesystem::create_directory (folder.file ("folder.wav"));
    // Opening a pipe for reading blocks until a writer comes, so the file type has to be checked
    // before the open or this test would hang.
    ASSERT_EQ (::mkfifo (folder.file ("pipe.wav").c_str(), 0600), 0);
    // A sparse file of 2 GB: refused by its size before anything is read.
    folder.writeFile ("huge.wav", "");
    // The size is 2,147,483,648, one more than an int32 can hold. The shift is done in uintmax_t
    // because 1 << 31 does not fit an int.
    std::filesystem::resize_file (folder.file ("huge.wav"), uintmax_t (1) << 31);
    CountedRef<MemoryPool> pool = newPool();
    FileStore store (pool, Text (folder.withSlash().c_str()));
    for (const char* name : {"missing.wav", "folder.wav", "pipe.wav", "huge.wav"})
    {
        const int32_t id = registerName (store, name);
        EXPECT_FALSE (store.loadEntry (id, Reload::always)) << name;
        EXPECT_FALSE (store.entryImage (id).loaded) << name;
    }
    // The huge file is left out: it cannot be loaded whole, but it can still be opened and
    // streamed, as the end of this test shows.
    for (const char* name : {"missing.wav", "folder.wav", "pipe.wav"})
        EXPECT_FALSE (store.isAvailable (name)) << name;
    // The pool was never asked for memory, so each refusal came before a buffer was requested.
    EXPECT_EQ (pool->largestRequestBytes(), 0);

    // Streamed, the large file seeks past 2 GB; tell has no int32 answer there.
    const int32_t huge = store.findId ("huge.wav");
    ASSERT_TRUE (store.open (huge, "rb"));
    // This is 3 GB into a 2 GB file. A disk stream may seek past its end, where a memory entry
    // refuses.
    EXPECT_EQ (store.seekRelative (huge, int64_t (3) << 30), 0);
    // Here -1 means that 3,221,225,472 does not fit the result; the stream is still good, and the
    // next seek works from that position.
    EXPECT_EQ (store.tell (huge), -1);
    EXPECT_EQ (store.seekRelative (huge, -(int64_t (3) << 30) + 5), 0);
    EXPECT_EQ (store.tell (huge), 5);
}

TEST (FileStoreDisk, ADiskEntryStreamsThroughItsOpenFile)
{
    testing_support::TempFolder folder;
    folder.writeFile ("data.bin", "0123456789");
    FileStore store (newPool(), Text (folder.withSlash().c_str()));
    const int32_t id = registerName (store, "DATA.BIN");
    EXPECT_EQ (store.tell (id), -1); // not open yet
    ASSERT_TRUE (store.open (id, "rb"));
    EXPECT_EQ (store.entryById (id)->openMode, "rb");
    char item[4] = {};
    EXPECT_EQ (store.read (id, item, 4), 1);
    EXPECT_EQ (std::string (item, 4), "0123");
    EXPECT_EQ (store.seekRelative (id, 2), 0);
    EXPECT_EQ (store.tell (id), 6);
    // From position 6 four bytes are left, fewer than the eight of one item, so the result is 0
    // and the stream ends up at its end.
    EXPECT_EQ (store.read (id, item, 8), 0); // a short item reads as none
    EXPECT_NE (store.eof (id), 0);
    // Three before the end of ten bytes is position 7, so the next read gives "789".
    EXPECT_EQ (store.seek (id, -3, 2), 0);
    EXPECT_EQ (store.read (id, item, 3), 1);
    EXPECT_EQ (std::string (item, 3), "789");
    store.close (id);
    EXPECT_FALSE (store.entryById (id)->isOpen);
    // Once closed, a disk entry without bytes in memory has nothing to read from.
    EXPECT_EQ (store.read (id, item, 1), 0);

    ASSERT_TRUE (store.open (id, "rb"));
    store.setData (id, "ab", 2, "0", PackagePathUpdate::replace); // closes the stream
    EXPECT_FALSE (store.entryById (id)->isOpen);
    // The entry now reads from its bytes, starting at 0, and needs no open call first.
    EXPECT_EQ (store.read (id, item, 2), 1);
    EXPECT_EQ (std::string (item, 2), "ab");
}

TEST (FileStoreDisk, AvailabilityAndFolderSearch)
{
    testing_support::TempFolder folder;
    std::filesystem::create_directory (folder.file ("b"));
    folder.writeFile ("b/x.xml", "<A/>");
    const Text base (folder.withSlash().c_str());
    FileStore store (newPool(), base);
    EXPECT_TRUE (store.isAvailable ("B\\X.XML"));
    EXPECT_FALSE (store.isAvailable ("B\\Y.XML"));
    // Asking for availability registers the name, even when the answer is no, so such questions
    // make the store grow.
    EXPECT_EQ (store.entryCount(), 2); // both names were registered
    const int32_t memory = memoryEntry (store, "ONLY\\IN\\MEMORY.XML", "<A/>");
    EXPECT_GE (memory, 0);
    // No such file is on disk; the bytes in memory are enough.
    EXPECT_TRUE (store.isAvailable ("only\\in\\memory.xml"));

    EXPECT_TRUE (fileExists (base, "b/X.xml"));
    // A folder does not count as a file, although the path exists.
    EXPECT_FALSE (fileExists (base, "b"));
    CountedArray<Text> folders (2);
    folders[0] = Text ((folder.path() + "/none/").c_str());
    folders[1] = Text ((folder.path() + "/b/").c_str());
    // The file is only in the second listed folder, so the search has to go on past folders that
    // do not exist.
    const FolderSearch found = findFileInFolders ("/nonexistent/", folders, "x.xml");
    EXPECT_TRUE (found.found);
    EXPECT_EQ (found.folder, folders[1]);
    const FolderSearch missing = findFileInFolders ("/nonexistent/", folders, "z.xml");
    EXPECT_FALSE (missing.found);
    EXPECT_EQ (missing.folder, "");
    // The path is only put together: this name is neither registered nor on disk.
    EXPECT_EQ (store.diskPath ("A.XML"), base + "A.XML");
}

TEST (FileStoreDisk, EntryAsXmlParsesTheEntryText)
{
    testing_support::TempFolder folder;
    folder.writeFile ("skin.xml", "<SKIN><W>931</W></SKIN>");
    FileStore store (newPool(), Text (folder.withSlash().c_str()));
    XmlDocument document;
    const XmlNode* root = store.entryAsXml (document, "SKIN.XML");
    ASSERT_NE (root, nullptr);
    // The returned root stands above the outermost element, so SKIN is its only child, and the
    // text of an element node is its tag name.
    ASSERT_EQ (root->childCount(), 1);
    EXPECT_EQ (root->child (0)->text(), "SKIN");

    XmlDocument missing;
    const XmlNode* empty = store.entryAsXml (missing, "NONE.XML");
    ASSERT_NE (empty, nullptr); // the empty text parses as an empty tree
    EXPECT_EQ (empty->childCount(), 0);
}

} // namespace file_store_test
