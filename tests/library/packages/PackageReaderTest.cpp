#include "library/packages/PackageReader.h"

#include "library/packages/PackageWriter.h"
#include "tests/library/packages/PackageTestSupport.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <snappy.h>

#include <string>
#include <vector>

namespace
{

using namespace package_test;

class PackageReaderTest : public ::testing::Test
{
protected:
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
    ASSERT_TRUE (mountPackage (store, path, Text (" b.wav "), OnlyNew::no));
    EXPECT_EQ (imageOf (store, "B.WAV"), "BBBBB");
    EXPECT_EQ (imageOf (store, "VECTORS\\B.WAV"), "VVVVV");
    EXPECT_EQ (store.entryCount(), 2); // neither A.XML nor AB.WAV

    FileStore all (pool);
    ASSERT_TRUE (mountPackage (all, path, Text ("0"), OnlyNew::no));
    EXPECT_EQ (all.entryCount(), 4);
    EXPECT_EQ (imageOf (all, "A.XML"), "abc");
}

TEST_F (PackageReaderTest, OnlyNewKeepsLoadedImagesOtherwiseTheyAreReplaced)
{
    const Text path = writePackage ("P.Z2P", package ("one", toc (row ("A.XML", 0, 3))));
    FileStore store (pool);
    ASSERT_TRUE (mountPackage (store, path, Text ("0"), OnlyNew::yes));
    EXPECT_EQ (imageOf (store, "A.XML"), "one");

    writePackage ("P.Z2P", package ("two!", toc (row ("A.XML", 0, 4))));
    ASSERT_TRUE (mountPackage (store, path, Text ("0"), OnlyNew::yes));
    EXPECT_EQ (imageOf (store, "A.XML"), "one");
    ASSERT_TRUE (mountPackage (store, path, Text ("0"), OnlyNew::no));
    EXPECT_EQ (imageOf (store, "A.XML"), "two!");
    EXPECT_EQ (store.entryCount(), 1);
}

TEST_F (PackageReaderTest, OnlyNewLoadsBothKnobAndBigKnob)
{
    const Text path = writePackage ("SKIN.Z2S", package ("knobBIGKNOB", toc (row ("KNOB.PNG", 0, 4) + row ("BIGKNOB.PNG", 4, 7))));
    FileStore store (pool);
    ASSERT_TRUE (mountPackage (store, path, Text ("0"), OnlyNew::yes));
    EXPECT_EQ (imageOf (store, "KNOB.PNG"), "knob");
    EXPECT_EQ (imageOf (store, "BIGKNOB.PNG"), "BIGKNOB");
}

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
    for (size_t i = 0; i < wave.size(); ++i)
        wave[i] = static_cast<char> ((i % 100) * 2 + i / 5000); // periodic, so it compresses
    std::string block;
    snappy::Compress (wave.data(), wave.size(), &block);
    ASSERT_LT (block.size(), wave.size());
    const std::string table = toc (row ("BIG.WAV", 0, static_cast<long long> (block.size()), "<COMPDIM>100000</COMPDIM>")
                                   + row ("SMALL.WAV", static_cast<long long> (block.size()), 4));

    FileStore store (pool);
    ASSERT_TRUE (mountPackage (store, writePackage ("V.Z2V", package (block + "tiny", table)), Text ("0"), OnlyNew::no));
    EXPECT_TRUE (imageOf (store, "BIG.WAV") == wave);
    EXPECT_EQ (imageOf (store, "SMALL.WAV"), "tiny");

    // 100000 is a three-byte length; the byte after it is the first tag,
    // which flipped becomes a copy from before the start.
    std::string corrupt = block;
    corrupt[3] = static_cast<char> (corrupt[3] ^ 0xFF);
    FileStore refused (pool);
    ASSERT_TRUE (mountPackage (refused, writePackage ("C.Z2V", package (corrupt + "tiny", table)), Text ("0"), OnlyNew::no));
    EXPECT_EQ (imageOf (refused, "BIG.WAV"), "<unloaded>");
    EXPECT_EQ (imageOf (refused, "SMALL.WAV"), "tiny");
}

TEST_F (PackageReaderTest, APackageInsideAnotherMountsThroughThatStoreAsFromDisk)
{
    const std::string skin = package ("<ROM/>png", toc (row ("ROM.XML", 0, 6) + row ("Bitmaps\\Knob.png", 6, 3)));
    const Text outerPath = writePackage ("DATA.Z2S", package ("xx" + skin, toc (row ("SKIN.Z2S", 2, static_cast<long long> (skin.size())))));
    CountedRef<FileStore> instance = makeCounted<FileStore> (pool);
    ASSERT_TRUE (mountPackage (*instance, outerPath, Text ("0"), OnlyNew::yes));

    FileStore fromMemory (pool);
    ASSERT_TRUE (mountPackage (fromMemory, Text ("SKIN.Z2S"), Text ("0"), OnlyNew::yes, instance));
    FileStore fromDisk (pool);
    ASSERT_TRUE (mountPackage (fromDisk, writePackage ("SKIN.Z2S", skin), Text ("0"), OnlyNew::yes));
    for (FileStore* store : {&fromMemory, &fromDisk})
    {
        EXPECT_EQ (store->entryCount(), 2);
        EXPECT_EQ (imageOf (*store, "ROM.XML"), "<ROM/>");
        EXPECT_EQ (imageOf (*store, "BITMAPS\\KNOB.PNG"), "png");
    }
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
    const uint8_t* xmlImage = store.entryImage (store.findId ("A.XML")).bytes;

    store.unloadPackaged (Text (".WAV"));
    EXPECT_EQ (imageOf (store, "B.WAV"), "<unloaded>");
    EXPECT_EQ (imageOf (store, "C.WAV"), "caller"); // not from a package

    reloadPackaged (store, Text (" .wav "));
    EXPECT_EQ (imageOf (store, "B.WAV"), "12345");
    EXPECT_EQ (store.find (Text ("B.WAV"))->packagePath, path);
    EXPECT_EQ (store.entryImage (store.findId ("A.XML")).bytes, xmlImage); // loaded entries are left alone
    EXPECT_EQ (store.entryCount(), 3);
}

TEST_F (PackageReaderTest, ListingReadsOnlyTheTable)
{
    FileStore source (newPool());
    memoryEntry (source, "A.Z2P", "program a");
    memoryEntry (source, "B.Z2P", "program b");
    memoryEntry (source, "ROM.XML", "<ROM/>");
    memoryEntry (source, "VECTORS.Z2V", std::string (10 * 1000 * 1000, 'v'));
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
    EXPECT_EQ (listArchiveEntries (listingPool, Text (temp.file ("NONE.Z2S").c_str()), Text (".Z2P")).size(), 0u);
}

} // namespace
