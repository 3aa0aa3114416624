/*
 * Checks which items of a complete package reach a FileStore, which entry each one lands in, and
 * how unloaded items come back. The tests build package bytes by hand or save them from a store,
 * write them to a temporary folder, mount them and compare the entries' bytes. With OnlyNew::yes
 * an item first looks for an entry that answers to its name, and a loaded one keeps its bytes;
 * with OnlyNew::no the bytes are replaced. A package may also be read out of another store's
 * entry, and a reload depends on the package path that mounting recorded in the entry.
 */
#include "library/packages/PackageReader.h"

#include "library/packages/PackageWriter.h"
#include "tests/library/packages/PackageTestSupport.h"
#include "tests/support/TempFolder.h"
#include "tests/support/WorkTallyScope.h"

#include <gtest/gtest.h>

#include <snappy.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace package_reader_test
{

using namespace package_test;

// GoogleTest builds a new fixture for each test, so neither files nor pool contents carry over
// from one test to the next.
class PackageReaderTest : public ::testing::Test
{
protected:
    // Writing under a name already used replaces that file and returns the same path, which lets a
    // test change a package behind a path it has mounted before.
    Text writePackage (const char* name, const std::string& bytes)
    {
        temp.writeFile (name, bytes);
        return Text (temp.file (name).c_str());
    }

    testing_support::TempFolder temp;
    CountedRef<MemoryPool> pool = newPool();
};

TEST_F (PackageReaderTest, AFilterSelectsItemsOnWholeTrailingPathComponents)
{
    const Text path = writePackage ("P.Z2P", package ("abcBBBBBAAAAAVVVVV", toc (row ("A.XML", 0, 3) + row ("B.WAV", 3, 5)
                                                                                + row ("AB.WAV", 8, 5) + row ("Vectors\\B.wav", 13, 5))));
    FileStore store (pool);
    // Blanks around the filter and letter case do not count. AB.WAV ends in the same letters as
    // B.WAV, but the match would start inside a path component, so it stays out; Vectors\B.wav
    // matches after its separator.
    ASSERT_TRUE (mountPackage (store, path, Text (" b.wav "), OnlyNew::no));
    EXPECT_EQ (imageOf (store, "B.WAV"), "BBBBB");
    EXPECT_EQ (imageOf (store, "VECTORS\\B.WAV"), "VVVVV");
    EXPECT_EQ (store.entryCount(), 2); // neither A.XML nor AB.WAV

    // The text "0" stands for no filter, so all four rows mount.
    FileStore all (pool);
    ASSERT_TRUE (mountPackage (all, path, Text ("0"), OnlyNew::no));
    EXPECT_EQ (all.entryCount(), 4);
    EXPECT_EQ (imageOf (all, "A.XML"), "abc");
}

TEST_F (PackageReaderTest, OnlyNewKeepsLoadedImagesOtherwiseTheyAreReplaced)
{
    const Text path = writePackage ("P.Z2P", package ("one", toc (row ("A.XML", 0, 3))));
    FileStore store (pool);
    // OnlyNew::yes still loads here because the store has no entry for A.XML yet.
    ASSERT_TRUE (mountPackage (store, path, Text ("0"), OnlyNew::yes));
    EXPECT_EQ (imageOf (store, "A.XML"), "one");

    // The new image differs in length as well as in bytes, so replacing it must also update the
    // stored size, from 3 to 4.
    writePackage ("P.Z2P", package ("two!", toc (row ("A.XML", 0, 4))));
    ASSERT_TRUE (mountPackage (store, path, Text ("0"), OnlyNew::yes));
    EXPECT_EQ (imageOf (store, "A.XML"), "one");
    ASSERT_TRUE (mountPackage (store, path, Text ("0"), OnlyNew::no));
    EXPECT_EQ (imageOf (store, "A.XML"), "two!");
    EXPECT_EQ (store.entryCount(), 1);
}

// KNOB.PNG is the plain text ending of BIGKNOB.PNG. A lookup that ignored component borders would
// find KNOB.PNG already loaded and skip the second item.
TEST_F (PackageReaderTest, OnlyNewLoadsBothKnobAndBigKnob)
{
    const Text path = writePackage ("SKIN.Z2S", package ("knobBIGKNOB", toc (row ("KNOB.PNG", 0, 4) + row ("BIGKNOB.PNG", 4, 7))));
    FileStore store (pool);
    ASSERT_TRUE (mountPackage (store, path, Text ("0"), OnlyNew::yes));
    EXPECT_EQ (imageOf (store, "KNOB.PNG"), "knob");
    EXPECT_EQ (imageOf (store, "BIGKNOB.PNG"), "BIGKNOB");
}

// Every entry in registration order as NAME=bytes (or NAME=<unloaded>).
std::string listing (FileStore& store)
{
    std::string text;
    for (int32_t index = 0; index < store.entryCount(); ++index)
    {
        // Entries are walked by index, but images are fetched by id, so the id has to come from
        // the listing.
        const FileStore::EntryListing entry = store.entryName (index);
        const FileStore::EntryImage image = store.entryImage (entry.id);
        if (! text.empty())
            text += ' ';
        text += entry.name.toStdString();
        text += '=';
        // Tests the loaded flag and not the size, so an empty loaded item prints as NAME= and
        // stays distinct from an unloaded one. The size is passed on because the bytes may contain
        // zeros.
        if (image.loaded)
            text.append (reinterpret_cast<const char*> (image.bytes), static_cast<size_t> (image.sizeBytes));
        else
            text += "<unloaded>";
    }
    return text;
}

// A package whose item k (from 1) holds the one byte '0' + k.
std::string packageOfOneByteItems (const std::vector<std::string>& names)
{
    std::string area;
    std::string rows;
    for (const std::string& name : names)
    {
        // The area's size before the byte is added is this item's address: 0 for the first, 1 for
        // the second.
        rows += row (name, static_cast<long long> (area.size()), 1);
        // The size is read before the push, so the first item gets '1'. Past nine items the bytes
        // would no longer be digits.
        area.push_back (static_cast<char> ('1' + area.size()));
    }
    return package (area, toc (rows));
}

// An only-new item goes into the first entry that the store's lookup finds
// for its name (by key among entries indexed by name, else the first entry
// in registration order whose name ends it on whole path components or
// that it ends so), is skipped when that entry is loaded, and otherwise
// gets a new entry under its name.
TEST_F (PackageReaderTest, OnlyNewPutsEachItemIntoTheEntryTheLookupFindsFirst)
{
    struct Existing
    {
        const char* name;
        const char* bytes; // null: registered only, not loaded
        FileStore::Indexing indexing;
    };
    struct Case
    {
        const char* what;
        std::vector<Existing> before;
        std::vector<std::string> items;
        const char* expected;
    };
    // Entries registered by id alone are found by the walk in registration order; those indexed by
    // name are found by key before that walk.
    const auto byId = FileStore::Indexing::byIdOnly;
    const auto byName = FileStore::Indexing::byName;
    // Items are placed one after another, so an entry made by one item can answer for a later one.
    // In the separator case, item 2 matches X/A.WAV by key and item 3 ends in it on a component,
    // so both are skipped; item 4 ends in X\A.WAV, whose inner separator differs, and gets its own
    // entry. In the last case X/DIR/ fills DIR/, while IR/ and / would match only inside the
    // component DIR and so get new entries.
    const Case cases[] = {
        {"a duplicate item", {}, {"A.WAV", "A.WAV"}, "A.WAV=1"},
        {"names differing in case", {}, {"a.wav", "A.WAV", "A.Wav"}, "A.WAV=1"},
        {"a shorter name after a longer one", {}, {"VECTORS\\A.WAV", "A.WAV"}, "VECTORS\\A.WAV=1"},
        {"a longer name after a shorter one", {}, {"A.WAV", "LIB/VECTORS\\A.WAV"}, "A.WAV=1"},
        {"names that only share their end", {}, {"KNOB.PNG", "BIGKNOB.PNG", "A.WAV", "A.WAVX"},
         "KNOB.PNG=1 BIGKNOB.PNG=2 A.WAV=3 A.WAVX=4"},
        {"one key, and separators that differ inside", {}, {"X/A.WAV", "X\\A.WAV", "Y\\X/A.WAV", "Y\\X\\A.WAV"},
         "X/A.WAV=1 Y\\X\\A.WAV=4"},
        {"an earlier longer entry answers before an equal later one", {{"LIB\\A.WAV", nullptr, byId}, {"A.WAV", nullptr, byId}},
         {"A.WAV"}, "LIB\\A.WAV=1 A.WAV=<unloaded>"},
        {"an entry indexed by name answers first", {{"LIB\\A.WAV", nullptr, byId}, {"A.WAV", nullptr, byName}},
         {"A.WAV"}, "LIB\\A.WAV=<unloaded> A.WAV=1"},
        {"a loaded entry keeps its bytes", {{"A.WAV", "old", byName}}, {"VECTORS\\A.WAV", "B.WAV"}, "A.WAV=old B.WAV=2"},
        {"entries without a name answer nothing", {{"", nullptr, byName}, {"0", nullptr, byId}}, {"A.WAV"},
         "=<unloaded> 0=<unloaded> A.WAV=1"},
        {"entries ending on a separator", {{"DIR/", nullptr, byId}}, {"X/DIR/", "IR/", "/"}, "DIR/=1 IR/=2 /=3"},
    };
    for (const Case& c : cases)
    {
        FileStore store (pool);
        for (const Existing& existing : c.before)
        {
            // Exact lookup is needed here: a looser one could answer A.WAV with the LIB\A.WAV
            // registered just before, and the case would start with one entry instead of two.
            const int32_t id = store.registerEntry (Text (existing.name), FileStore::Lookup::exactOnly, existing.indexing).id;
            if (existing.bytes != nullptr)
                store.setData (id, existing.bytes, static_cast<int32_t> (std::strlen (existing.bytes)), Text ("0"),
                               FileStore::PackagePathUpdate::replace);
        }
        ASSERT_TRUE (mountPackage (store, writePackage ("CASE.Z2S", packageOfOneByteItems (c.items)), Text ("0"), OnlyNew::yes));
        // Compares names, order and bytes at once, so an extra entry or an item put into the wrong
        // one shows up.
        EXPECT_EQ (listing (store), c.expected) << c.what;
    }
}

// Unloading the items, or clearing the store, and mounting again gives the
// entries of the first mount back: the index follows the store.
TEST_F (PackageReaderTest, OnlyNewAfterUnloadingOrClearingMountsTheSameEntriesAgain)
{
    // Items 2 and 4 find the entries of items 1 and 3 already loaded and are skipped, which leaves
    // the bytes 1, 3 and 5.
    const Text path = writePackage ("P.Z2V", packageOfOneByteItems ({"V\\A.WAV", "A.WAV", "B.WAV", "W/V\\B.WAV", "C.XML"}));
    FileStore store (pool);
    ASSERT_TRUE (mountPackage (store, path, Text ("0"), OnlyNew::yes));
    const std::string first = listing (store);
    EXPECT_EQ (first, "V\\A.WAV=1 B.WAV=3 C.XML=5");

    // Unloading keeps the entries registered, so the next mount must fill them again in table
    // order. Item 1 has to reach V\A.WAV before item 2, or the entry would hold 2.
    store.unloadPackaged (Text (".WAV"));
    EXPECT_EQ (listing (store), "V\\A.WAV=<unloaded> B.WAV=<unloaded> C.XML=5");
    ASSERT_TRUE (mountPackage (store, path, Text ("0"), OnlyNew::yes));
    EXPECT_EQ (listing (store), first);

    // Clearing removes the entries themselves; an index that still remembered them would send
    // items to entries that are gone.
    store.clear();
    ASSERT_TRUE (mountPackage (store, path, Text ("0"), OnlyNew::yes));
    EXPECT_EQ (listing (store), first);
}

// New items cost a few name comparisons each in the indexes (a tree, so
// n log n in all), never a walk over every entry, which made about 8e8
// comparisons at 40,000 items and took 15 s. The time is
// package_mount_bench's; here the work of 10,000 and 40,000 items is counted.
TEST_F (PackageReaderTest, AnOnlyNewMountOfManyItemsMakesWorkInProportionToThem)
{
    // Builds a package of itemCount one-byte items with distinct names, mounts it into an empty
    // store and returns the text comparisons this took.
    const auto comparisonsToMount = [this] (int itemCount, const char* fileName) {
        std::string area;
        std::string rows;
        for (int i = 0; i < itemCount; ++i)
        {
            char name[32];
            std::snprintf (name, sizeof name, "VECTORS\\V%05d.WAV", i);
            rows += row (name, i, 1);
            area.push_back ('v');
        }
        const Text path = writePackage (fileName, package (area, toc (rows)));
        FileStore store (pool);
        // Opened after the package is written, so building it is not counted.
        testing_support::WorkTallyScope work;
        EXPECT_TRUE (mountPackage (store, path, Text ("0"), OnlyNew::yes));
        // Read before the checks below, since looking up the last item may compare names too.
        const uint64_t comparisons = work.tally().textComparisons;
        EXPECT_EQ (store.entryCount(), itemCount);
        char last[32];
        // Leaves out the VECTORS folder, so the last item must also be found by its trailing
        // component.
        std::snprintf (last, sizeof last, "V%05d.WAV", itemCount - 1);
        EXPECT_EQ (imageOf (store, last), "v");
        return static_cast<double> (comparisons);
    };
    const double small = comparisonsToMount (10000, "SMALL.Z2S");
    const double large = comparisonsToMount (40000, "MANY.Z2S");
    // Bounds the cost per item as well as its growth: a walk over the entries so far would average
    // about 20,000 comparisons per item at 40,000 items.
    EXPECT_LE (large / 40000.0, 1000.0);
    EXPECT_LE (large / small, 6.0); // n log n gives 4.6; a walk per item 16
}

// Both altered packages keep their length and table and differ only within the first eight bytes,
// so a refusal can come only from the signature. The unaltered bytes mount at the end, which shows
// that the base package was good.
TEST_F (PackageReaderTest, OnlyTheExactSignatureIdentifiesAPackage)
{
    const std::string good = package ("abc", toc (row ("A.XML", 0, 3)));
    std::string shouted = good;
    shouted.replace (0, 8, "ZORVAN2 ");
    std::string zeroed = good;
    zeroed[7] = '\0';
    FileStore store (pool);
    EXPECT_FALSE (mountPackage (store, writePackage ("S.Z2P", shouted), Text ("0"), OnlyNew::no));
    EXPECT_FALSE (mountPackage (store, writePackage ("Z.Z2P", zeroed), Text ("0"), OnlyNew::no));
    EXPECT_FALSE (mountPackage (store, Text (temp.file ("MISSING.Z2P").c_str()), Text ("0"), OnlyNew::no));
    EXPECT_EQ (store.entryCount(), 0);
    EXPECT_TRUE (mountPackage (store, writePackage ("G.Z2P", good), Text ("0"), OnlyNew::no));
}

TEST_F (PackageReaderTest, ASnappyItemMountsExactlyAndACorruptBlockIsRefused)
{
    std::string wave (100000, '\0');
    // The largest value is 99 * 2 + 19 = 217, so it fits in a byte without wrapping. The pattern
    // repeats every 100 bytes and shifts by one every 5000.
    for (size_t i = 0; i < wave.size(); ++i)
        wave[i] = static_cast<char> ((i % 100) * 2 + i / 5000); // periodic, so it compresses
    std::string block;
    snappy::Compress (wave.data(), wave.size(), &block);
    ASSERT_LT (block.size(), wave.size());
    // DIM is the packed size in the area and COMPDIM the unpacked one, so SMALL.WAV starts at the
    // block's packed size, not at 100000.
    const std::string table = toc (row ("BIG.WAV", 0, static_cast<long long> (block.size()), "<COMPDIM>100000</COMPDIM>")
                                   + row ("SMALL.WAV", static_cast<long long> (block.size()), 4));

    FileStore store (pool);
    ASSERT_TRUE (mountPackage (store, writePackage ("V.Z2V", package (block + "tiny", table)), Text ("0"), OnlyNew::no));
    // Compared as a bool, so a mismatch does not print 100,000 bytes.
    EXPECT_TRUE (imageOf (store, "BIG.WAV") == wave);
    EXPECT_EQ (imageOf (store, "SMALL.WAV"), "tiny");

    // 100000 is a three-byte length; the byte after it is the first tag,
    // which flipped becomes a copy from before the start.
    std::string corrupt = block;
    // A block's first tag is a literal, with low bits 00; flipping turns them into 11, a copy with
    // a four-byte offset, while nothing has been unpacked yet.
    corrupt[3] = static_cast<char> (corrupt[3] ^ 0xFF);
    FileStore refused (pool);
    // The table is sound, so the mount succeeds and only the damaged item stays unloaded.
    ASSERT_TRUE (mountPackage (refused, writePackage ("C.Z2V", package (corrupt + "tiny", table)), Text ("0"), OnlyNew::no));
    EXPECT_EQ (imageOf (refused, "BIG.WAV"), "<unloaded>");
    EXPECT_EQ (imageOf (refused, "SMALL.WAV"), "tiny");
}

TEST_F (PackageReaderTest, APackageInsideAnotherMountsThroughThatStoreAsFromDisk)
{
    const std::string skin = package ("<ROM/>png", toc (row ("ROM.XML", 0, 6) + row ("Bitmaps\\Knob.png", 6, 3)));
    // The skin starts at address 2 of the outer area, so its own addresses must be counted from
    // its own start and not from that of the outer package.
    const Text outerPath = writePackage ("DATA.Z2S", package ("xx" + skin, toc (row ("SKIN.Z2S", 2, static_cast<long long> (skin.size())))));
    CountedRef<FileStore> instance = makeCounted<FileStore> (pool);
    ASSERT_TRUE (mountPackage (*instance, outerPath, Text ("0"), OnlyNew::yes));

    FileStore fromMemory (pool);
    // SKIN.Z2S has not been written to disk yet; its bytes can only come from the instance's
    // entry.
    ASSERT_TRUE (mountPackage (fromMemory, Text ("SKIN.Z2S"), Text ("0"), OnlyNew::yes, instance));
    FileStore fromDisk (pool);
    ASSERT_TRUE (mountPackage (fromDisk, writePackage ("SKIN.Z2S", skin), Text ("0"), OnlyNew::yes));
    for (FileStore* store : {&fromMemory, &fromDisk})
    {
        EXPECT_EQ (store->entryCount(), 2);
        EXPECT_EQ (imageOf (*store, "ROM.XML"), "<ROM/>");
        EXPECT_EQ (imageOf (*store, "BITMAPS\\KNOB.PNG"), "png");
    }
    // The recorded path is the name the package was mounted under, here an entry of the reader
    // store and not a file.
    EXPECT_EQ (fromMemory.find (Text ("ROM.XML"))->packagePath, "SKIN.Z2S");
    EXPECT_EQ (imageOf (*instance, "SKIN.Z2S"), skin); // the reader's entry stays loaded
    EXPECT_TRUE (mountPackage (fromMemory, Text ("SKIN.Z2S"), Text ("0"), OnlyNew::no, instance)); // and can be read again
}

TEST_F (PackageReaderTest, UnloadedPackagedEntriesAreRestoredFromTheirPackage)
{
    const Text path = writePackage ("P.Z2P", package ("abc12345", toc (row ("A.XML", 0, 3) + row ("B.WAV", 3, 5))));
    FileStore store (pool);
    ASSERT_TRUE (mountPackage (store, path, Text ("0"), OnlyNew::no));
    memoryEntry (store, "C.WAV", "caller");
    // Kept to compare addresses later, because equal bytes would not reveal that a loaded image
    // had been read again.
    const uint8_t* xmlImage = store.entryImage (store.findId ("A.XML")).bytes;

    store.unloadPackaged (Text (".WAV"));
    EXPECT_EQ (imageOf (store, "B.WAV"), "<unloaded>");
    EXPECT_EQ (imageOf (store, "C.WAV"), "caller"); // not from a package

    reloadPackaged (store, Text (" .wav "));
    EXPECT_EQ (imageOf (store, "B.WAV"), "12345");
    // The path must survive unloading, as it tells the reload which package to open.
    EXPECT_EQ (store.find (Text ("B.WAV"))->packagePath, path);
    EXPECT_EQ (store.entryImage (store.findId ("A.XML")).bytes, xmlImage); // loaded entries are left alone
    EXPECT_EQ (store.entryCount(), 3);
}

// The source store has a pool of its own, so the listing pool's peak counts only what listing
// needs. One item alone is 10,000,000 bytes, far above the limit of 1 << 20, or 1048576.
TEST_F (PackageReaderTest, ListingReadsOnlyTheTable)
{
    FileStore source (newPool());
    memoryEntry (source, "A.Z2P", "program a");
    memoryEntry (source, "B.Z2P", "program b");
    memoryEntry (source, "ROM.XML", "<ROM/>");
    memoryEntry (source, "VECTORS.Z2V", std::string (10 * 1000 * 1000, 'v'));
    // Differs from A.Z2P only in case, and the listing must still give that name once.
    const int32_t again = source.registerEntry (Text ("a.z2p"), FileStore::Lookup::exactOnly, FileStore::Indexing::byIdOnly).id;
    source.setData (again, "same key", 8, Text ("0"), FileStore::PackagePathUpdate::replace);
    const Text path (temp.file ("ARCHIVE.Z2S").c_str());
    ASSERT_TRUE (savePackage (source, path));

    const auto listingPool = newPool();
    const CountedArray<Text> names = listArchiveEntries (listingPool, path, Text (".Z2P"));
    ASSERT_EQ (names.size(), 2u);
    EXPECT_EQ (names[0], "A.Z2P");
    EXPECT_EQ (names[1], "B.Z2P");
    EXPECT_LT (listingPool->peakBytes(), 1 << 20);
    EXPECT_EQ (listArchiveEntries (listingPool, path, Text (".z2v")).size(), 1u);
    // A missing archive gives an empty list.
    EXPECT_EQ (listArchiveEntries (listingPool, Text (temp.file ("NONE.Z2S").c_str()), Text (".Z2P")).size(), 0u);
}

} // namespace package_reader_test
