/*
 * Loads skins from package files instead of folders and checks where a package is found and what
 * gets mounted from it. Package bytes are made with the package writer from a short item list,
 * then placed on disk or inside another package. loadPackage hands the path, an optional instance
 * store and an optional alternative path to SkinModel::load. The DISPLAYX value in each package
 * tells which one was loaded, and a package that cannot be found or mounted must give the default
 * skin.
 */
#include "library/skin/SkinModel.h"

#include "library/packages/PackageReader.h"
#include "library/packages/PackageWriter.h"
#include "tests/library/skin/SkinTestSupport.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace skin_package_test
{

using namespace skin_test;
using testing_support::TempFolder;
using Items = std::vector<std::pair<std::string, std::string>>; // name, bytes

// Registers the name first, since setData needs the id that this returns. The size is passed as a
// 32-bit signed number, so bytes must stay below 2 GiB.
void putEntry (FileStore& store, const std::string& name, const std::string& bytes)
{
    const int32_t id = store.registerEntry (Text (std::string_view (name)), FileStore::Lookup::exactOnly, FileStore::Indexing::byName).id;
    store.setData (id, bytes.data(), static_cast<int32_t> (bytes.size()), Text ("0"), FileStore::PackagePathUpdate::replace);
}

// The bytes of a package holding items, made by the package writer.
std::string packageBytes (const Items& items)
{
    FileStore store (newPool());
    for (const auto& [name, bytes] : items)
        putEntry (store, name, bytes);
    MemoryByteSink sink;
    // ASSERT_TRUE cannot be used here, because it returns without a value and this function
    // returns a string.
    EXPECT_TRUE (writePackage (store, sink));
    return sink.bytes();
}

// displayX marks the package, so a test can tell from the model which one was read.
Items skinItems (const std::string& displayX)
{
    return {{"ROM.XML", skin (tag ("GLOBAL", tag ("DISPLAYX", displayX)))}, {"KNOB.PNG", "knob bitmap"}, {"BIGKNOB.PNG", "big knob bitmap"}};
}

// Answers with a marker text when the entry is missing or not loaded, so a test fails on a
// readable comparison instead of following a null pointer.
std::string imageOf (FileStore& store, const char* name)
{
    const FileStoreEntry* entry = store.find (Text (name));
    if (entry == nullptr)
        return "<missing>";
    const FileStore::EntryImage image = store.entryImage (entry->id);
    return image.loaded ? std::string (reinterpret_cast<const char*> (image.bytes), static_cast<size_t> (image.sizeBytes)) : "<unloaded>";
}

CountedRef<SkinModel> loadPackage (const std::string& path, const CountedRef<FileStore>& instanceStore = CountedRef<FileStore>(),
                                   const std::string& alternative = "")
{
    return SkinModel::load (newPool(), Text (std::string_view (path)), instanceStore, CountedRef<PatchList>(), Text (std::string_view (alternative)));
}

// The package is written in upper case and opened in lower case, so finding it must not depend on
// case.
TEST (SkinPackage, ASkinPackageOnDiskFillsTheModelAndItsStoreOutlivesIt)
{
    TempFolder temp;
    temp.writeFile ("CLASSIC.Z2S", packageBytes (skinItems ("21")));
    CountedRef<SkinModel> model = loadPackage (temp.file ("classic.z2s"));
    EXPECT_EQ (model->settings().displayX, 21);

    // Both bitmaps mount although one name ends the other.
    CountedRef<FileStore> store = model->fileStoreRef();
    // The store reference was taken before this reset and now keeps the store alive alone, so the
    // images below must not depend on the model.
    model.reset();
    EXPECT_EQ (imageOf (*store, "KNOB.PNG"), "knob bitmap");
    EXPECT_EQ (imageOf (*store, "BIGKNOB.PNG"), "big knob bitmap");
    // The recorded package path is the one asked for, in lower case, and not the spelling on disk.
    EXPECT_EQ (str (store->find (Text ("KNOB.PNG"))->packagePath), temp.file ("classic.z2s"));
}

TEST (SkinPackage, ASkinPackageInsideADataPackageMountsThroughTheInstanceStore)
{
    TempFolder temp;
    FileStore data (newPool());
    // The whole skin package becomes the content of one entry in the data package, under a name
    // relative to that package's folder.
    putEntry (data, "SKINS/CLASSIC.Z2S", packageBytes (skinItems ("33")));
    const Text dataPath (std::string_view (temp.file ("DATA.Z2S")));
    ASSERT_TRUE (savePackage (data, dataPath));
    const CountedRef<FileStore> instanceStore = makeCounted<FileStore> (newPool());
    ASSERT_TRUE (mountPackage (*instanceStore, dataPath, Text ("0"), OnlyNew::no));

    // No such file on disk: only the instance store holds it.
    const CountedRef<SkinModel> model = loadPackage (temp.path() + "/skins/Classic.z2s", instanceStore);
    EXPECT_EQ (model->settings().displayX, 33);
    EXPECT_EQ (imageOf (*model->fileStoreRef(), "BIGKNOB.PNG"), "big knob bitmap");

    // The same path without the instance store finds nothing, which proves that the skin above
    // came through that store.
    const CountedRef<SkinModel> withoutStore = loadPackage (temp.path() + "/skins/Classic.z2s");
    expectDefaultSkin (*withoutStore);
}

TEST (SkinPackage, ASkinPackageOnDiskMountsBesideAnInstanceStoreWithItsOwnFolder)
{
    // The plug-in's instance store reads inside the data folder; the skin
    // path it is handed is the package's full path in that folder.
    TempFolder temp;
    temp.writeFile ("CLASSIC.Z2S", packageBytes (skinItems ("21")));
    // This store already has the data folder as its own, so the full skin path must not be joined
    // onto that folder a second time.
    const CountedRef<FileStore> instanceStore = makeCounted<FileStore> (newPool(), Text (std::string_view (temp.withSlash())));
    const CountedRef<SkinModel> model = loadPackage (temp.file ("CLASSIC.Z2S"), instanceStore);
    EXPECT_EQ (model->settings().displayX, 21);
    EXPECT_EQ (imageOf (*model->fileStoreRef(), "KNOB.PNG"), "knob bitmap");
}

// DISPLAYX is 1 in the main package and 2 in the alternative. The alternative wins only if it
// exists: a missing file and the absent value 0 both fall back to the main one.
TEST (SkinPackage, AnExistingAlternativePackageWins)
{
    TempFolder temp;
    temp.writeFile ("MAIN.Z2S", packageBytes (skinItems ("1")));
    temp.writeFile ("ALT.Z2S", packageBytes (skinItems ("2")));
    EXPECT_EQ (loadPackage (temp.file ("MAIN.Z2S"), CountedRef<FileStore>(), temp.file ("ALT.Z2S"))->settings().displayX, 2);
    EXPECT_EQ (loadPackage (temp.file ("MAIN.Z2S"), CountedRef<FileStore>(), temp.file ("GONE.Z2S"))->settings().displayX, 1);
    EXPECT_EQ (loadPackage (temp.file ("MAIN.Z2S"), CountedRef<FileStore>(), "0")->settings().displayX, 1);
}

TEST (SkinPackage, AnUnmountablePackageLeavesEveryDefault)
{
    TempFolder temp;
    std::string notPackage = packageBytes (skinItems ("5"));
    // Changing the first byte spoils the start of an otherwise complete package.
    notPackage[0] = 'z';
    temp.writeFile ("BAD.Z2S", notPackage);
    // Cut after its first row (ROM.XML, whole): the table is incomplete.
    const std::string whole = packageBytes (skinItems ("5"));
    // The 7 is the length of the closing ITEM tag, so the cut falls right behind it and the first
    // row stays whole.
    temp.writeFile ("CUT.Z2S", whole.substr (0, whole.find ("</ITEM>") + 7));
    temp.writeFile ("ROM.XML", skin (tag ("GLOBAL", tag ("DISPLAYX", "6")))); // beside it, not in it
    for (const char* name : {"BAD.Z2S", "CUT.Z2S", "MISSING.Z2S"})
    {
        SCOPED_TRACE (name);
        const CountedRef<SkinModel> model = loadPackage (temp.file (name));
        expectDefaultSkin (*model);
        EXPECT_EQ (model->fileStoreRef()->entryCount(), 1); // only ROM.XML, registered and not found
    }
}

} // namespace skin_package_test
