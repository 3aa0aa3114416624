// The panel's pictures: named lookup through the cache (skin store, the
// alternative package, the built-in resource of the default id), the keys,
// sharing, and the clean-up.
#include "editor/PanelBitmap.h"
#include "foundation/MemoryPool.h"
#include "platform/gui/PngCodec.h"
#include "tests/support/TempFolder.h"
#include "tools/panel-art/BuiltinPanelArt.h"

#include <gtest/gtest.h>

namespace panel_bitmap_test
{

// Looks pictures up by name and default id against a temporary skin folder that holds one good PNG
// and one unreadable file. Each lookup passes the store, the editor's list of used pictures, a
// name and an id; the returned size tells which source answered, and snapshots of the cache show
// the key it was filed under. GoogleTest builds a new fixture for each test, so counts and entry
// indexes start from an empty cache. The last test needs no fixture and works on a bare
// NamedBitmapList.
std::vector<uint8_t> pngOf (int32_t width, int32_t height, gui::Colour colour)
{
    return gui::encodePng (gui::Image (width, height, colour));
}

class PanelBitmaps : public testing::Test
{
protected:
    void SetUp() override
    {
        // Ids 100, 200, 201 and 202 must resolve to built-in pictures, so these are registered
        // before the first lookup; 300 is expected to have none.
        panel_art::registerBuiltinPictures();
        // No default picture expected below measures 30 by 300, so the size alone proves that the
        // file was used.
        const std::vector<uint8_t> knob = pngOf (30, 300, {200, 10, 10, 255});
        folder.writeFile ("Knob.png", std::string (knob.begin(), knob.end()));
        folder.writeFile ("Broken.png", "not a picture at all");
        store = makeCounted<FileStore> (pool, Text (folder.withSlash().c_str()));
    }

    // A package's entries, as a mount leaves them: memory entries of a store without folder.
    CountedRef<FileStore> packageWith (const char* name, const std::vector<uint8_t>& bytes)
    {
        auto package = makeCounted<FileStore> (pool);
        // The entry has to exist first, because setData addresses it by the id returned here.
        const int32_t id = package->registerEntry (Text (name), FileStore::Lookup::exactOnly, FileStore::Indexing::byName).id;
        package->setData (id, bytes.data(), static_cast<int32_t> (bytes.size()), Text ("SKIN.Z2S"), FileStore::PackagePathUpdate::replace);
        return package;
    }

    Text storeKeyPrefix() const { return Text (folder.withSlash().c_str()).upper(); }

    // Declared first and so destroyed last: the folder outlives the store that reads from it.
    testing_support::TempFolder folder;
    CountedRef<MemoryPool> pool = makeCounted<MemoryPool>();
    CountedRef<FileStore> store;
    BitmapCache cache;
    NamedBitmapList used;
};

TEST_F (PanelBitmaps, ANameThatIsNoNameGivesTheDefaultResourceUnderTheStoreTextTwoUnderscoresAndTheId)
{
    for (const char* name : {"0", "NULL", ""})
    {
        const gui::Ref<PanelBitmap> background = cache.lookup (store, used, Text (name), 100);
        EXPECT_EQ (background->width(), 931) << name;
        EXPECT_EQ (background->height(), 279) << name;
    }
    const std::vector<NamedBitmap> entries = cache.entries().snapshot();
    ASSERT_EQ (entries.size(), 1u); // all three share one entry
    // A key is the store text, the name and the id joined by underscores. With an empty name the
    // two underscores meet: folder /tmp/ab/ gives /TMP/AB/__100.
    EXPECT_EQ (entries[0].key, storeKeyPrefix() + "__100");
    EXPECT_EQ (entries[0].name, "");
    EXPECT_EQ (entries[0].id, 100);
}

TEST_F (PanelBitmaps, AStoredNameWinsOverTheDefaultAndIsFoundAgainInOtherLetterCase)
{
    const gui::Ref<PanelBitmap> first = cache.lookup (store, used, Text ("Knob.png"), 100);
    const gui::Ref<PanelBitmap> second = cache.lookup (store, used, Text ("KNOB.PNG"), 100);
    EXPECT_EQ (first->width(), 30);
    EXPECT_EQ (first->height(), 300);
    EXPECT_EQ (first.get(), second.get()); // decoded once, shared
    const std::vector<NamedBitmap> entries = cache.entries().snapshot();
    ASSERT_EQ (entries.size(), 1u);
    // The id part is 0 although 100 was asked for: the default id stays out of the key once the
    // name is found.
    EXPECT_EQ (entries[0].key, storeKeyPrefix() + "_KNOB.PNG_0");
    EXPECT_EQ (entries[0].id, 0);
    EXPECT_EQ (used.count(), 1);
    EXPECT_EQ (used.snapshot()[0].bitmap.get(), first.get()); // the editor's own reference
}

TEST_F (PanelBitmaps, TheAlternativePackageReplacesOnlyPicturesTheSkinStoreHolds)
{
    const CountedRef<FileStore> package = packageWith ("KNOB.PNG", pngOf (12, 34, {0, 0, 255, 255}));
    const gui::Ref<PanelBitmap> replaced = cache.lookup (store, used, Text ("Knob.png"), 100, &package);
    EXPECT_EQ (replaced->width(), 12);
    EXPECT_EQ (replaced->image().pixel (0, 0), (gui::Colour {0, 0, 255, 255}));

    const CountedRef<FileStore> onlyThere = packageWith ("EXTRA.PNG", pngOf (5, 5, {1, 2, 3, 255}));
    const gui::Ref<PanelBitmap> fallback = cache.lookup (store, used, Text ("Extra.png"), 200, &onlyThere);
    EXPECT_EQ (fallback->width(), 6); // the built-in glyph strip 200
    EXPECT_EQ (fallback->height(), 1296);
    // In byte order '_' (0x5F) comes after 'K' (0x4B), so __200 sorts behind _KNOB after the same
    // prefix and is the last entry.
    EXPECT_EQ (cache.entries().snapshot().back().key, storeKeyPrefix() + "__200");
}

TEST_F (PanelBitmaps, MissingAndUnreadablePicturesAreEmptyNeverAnError)
{
    const gui::Ref<PanelBitmap> noResource = cache.lookup (store, used, Text ("Absent.png"), 300);
    EXPECT_TRUE (noResource->isEmpty());
    // The empty result is cached too, under the default's key.
    EXPECT_EQ (cache.entries().snapshot()[0].key, storeKeyPrefix() + "__300");

    const gui::Ref<PanelBitmap> broken = cache.lookup (store, used, Text ("Broken.png"), 100);
    EXPECT_TRUE (broken->isEmpty()); // found in the store, so no fallback: an empty picture
    const gui::Ref<PanelBitmap> climbing = cache.lookup (store, used, Text ("../Knob.png"), 201);
    EXPECT_EQ (climbing->height(), 1128); // never a file outside the skin: the default
    const gui::Ref<PanelBitmap> noStore = cache.lookup (CountedRef<FileStore>(), used, Text ("Knob.png"), 202);
    EXPECT_EQ (noStore->height(), 2256);
}

TEST_F (PanelBitmaps, ReleaseUnusedKeepsOnlyPicturesAViewStillHolds)
{
    gui::Ref<PanelBitmap> heldByAView = cache.lookup (store, used, Text ("Knob.png"), 0);
    // The returned reference is dropped at once, leaving only the cache and the used list as
    // holders.
    cache.lookup (store, used, Text ("0"), 100);
    cache.lookup (store, used, Text ("0"), 200);
    ASSERT_EQ (cache.entries().count(), 3);

    // The used list is handed over to be emptied as well; its own references would otherwise keep
    // all three pictures in use.
    cache.releaseUnused (used);
    EXPECT_EQ (used.count(), 0);
    {
        // The snapshot holds references of its own, so it must go out of scope before the second
        // release, or its copy would keep the knob alive.
        const std::vector<NamedBitmap> left = cache.entries().snapshot();
        ASSERT_EQ (left.size(), 1u);
        EXPECT_EQ (left[0].bitmap.get(), heldByAView.get());
    }

    heldByAView.reset();
    cache.releaseUnused (used);
    EXPECT_EQ (cache.entries().count(), 0);
}

TEST (NamedBitmapList, KeepsByteOrderOfKeysAndFindsOnlyFullMatches)
{
    NamedBitmapList list;
    // The repeated key is kept as a second entry, which makes four.
    for (const char* key : {"B_X_0", "A__100", "a__5", "B_X_0"})
        list.insertByKey ({Text (key), Text ("X"), Text ("B"), 0, {}});
    const std::vector<NamedBitmap> entries = list.snapshot();
    ASSERT_EQ (entries.size(), 4u);
    EXPECT_EQ (entries[0].key, "A__100");
    EXPECT_EQ (entries[1].key, "B_X_0");
    EXPECT_EQ (entries[3].key, "a__5"); // lower case sorts after upper case in byte order
    // Name and store text match in either letter case.
    EXPECT_TRUE (list.find (Text ("B_X_0"), Text ("x"), Text ("b"), 0));
    EXPECT_FALSE (list.find (Text ("B_X_0"), Text ("X"), Text ("B"), 7)); // same key, other id
    // Index 4 is one past the last of four entries: refused, and nothing is removed.
    EXPECT_FALSE (list.removeAt (4));
    EXPECT_TRUE (list.removeAt (0));
    EXPECT_EQ (list.count(), 3);
}

} // namespace panel_bitmap_test
