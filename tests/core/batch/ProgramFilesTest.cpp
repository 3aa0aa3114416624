// The operations on the current program's file: the next version's name,
// renaming, versions, the property file and package descriptions.
#include "tests/core/batch/BatchTestSupport.h"

#include "core/batch/ProgramFiles.h"

#include <gtest/gtest.h>

namespace program_files_test
{

using batch_testing::Id;
using batch_testing::kernelSlot;
using batch_testing::packageBytes;
using batch_testing::program;
using batch_testing::tag;
using batch_testing::waveBytes;

using batch_testing::BatchLibrary;
using batch_testing::changedFiles;
using batch_testing::packageItems;
using batch_testing::snapshot;

TEST (ProgramFiles, TheNextVersionNameNumbersTheFileName)
{
    struct Case
    {
        const char* file;
        const char* next;
    };
    for (const Case& row : {Case {"Bass_09.xml", "Bass_10"}, Case {"Bass.XML", "Bass_01"}, Case {"Vintage_07.xml", "Vintage_08"}})
    {
        SCOPED_TRACE (row.file);
        BatchLibrary f;
        f.writeProgram (row.file, program ("Bass", kernelSlot (1)));
        f.place (3, row.file);
        f.select (3);
        EXPECT_EQ (f.core->getText (Id::versionFileName, nullptr), row.next);
    }
}

TEST (ProgramFiles, RenamingAPlainLocationKeepsTheProgramAPackagedOneNamesItsVectors)
{
    BatchLibrary f;
    f.plain (3, "HALL", "Hall");
    f.packaged (6, "LEAD", "Lead");
    f.select (3);
    ProgramEngine& program = *f.core->programEngine();
    program.texts.vectorFileName = Text ("OLD.z2v");
    program.flags.edited = true;
    f.core->setText (Id::locationFileName, Text ("Big Hall"), nullptr);
    PropertyArgs three {3, 0};
    EXPECT_EQ (f.core->getText (Id::locationFileName, &three), "Big Hall.xml");
    EXPECT_EQ (program.texts.vectorFileName, "OLD.z2v");
    EXPECT_TRUE (program.flags.edited);

    f.select (6);
    program.flags.edited = true;
    f.core->setText (Id::locationFileName, Text ("Lead2"), nullptr);
    PropertyArgs six {6, 0};
    EXPECT_EQ (f.core->getText (Id::locationFileName, &six), "Lead2.z2p");
    EXPECT_EQ (program.texts.vectorFileName, f.core->library()->slotVectorFile (6, FileSystemManager::NameForm::bare));
    EXPECT_FALSE (program.flags.edited);

    f.core->setText (Id::locationFileName, Text ("../Lead3"), nullptr); // a name only, never a path
    EXPECT_EQ (f.core->getText (Id::locationFileName, &six), "Lead2.z2p");
    PropertyArgs empty {4, 0};
    EXPECT_EQ (f.core->getText (Id::locationFileName, &empty), "");
}

TEST (ProgramFiles, ThePropertyFileAnswersItsSkinEntriesOrTheAbsentValue)
{
    BatchLibrary f (core_testing::key ("PROPERTYSUBPATH", "props/"));
    f.plain (3, "HALL", "Hall");
    f.plain (4, "ROOM", "Room");
    f.folder.write ("props/HALL.XML", tag ("PROPERTY", tag ("SKIN1", "Dark") + tag ("SKIN3", "Blue")));
    f.select (3);
    PropertyArgs three {3, 0};
    EXPECT_EQ (f.core->getText (Id::propertySkinEntry, &three), "Blue");
    PropertyArgs two {2, 0};
    EXPECT_EQ (f.core->getText (Id::propertySkinEntry, &two), "0");
    f.select (4);
    EXPECT_EQ (f.core->getText (Id::propertySkinEntry, &three), "0"); // no file
    f.folder.write ("props/ROOM.XML", "</SKIN3><PROPERTY><SKIN3>x</SKIN3></PROPERTY>");
    EXPECT_EQ (f.core->getText (Id::propertySkinEntry, &three), "0"); // does not parse
}

TEST (ProgramFiles, AVersionGoesToTheNextFreeLocationWithItsOwnFile)
{
    BatchLibrary f;
    f.plain (3, "HALL", "Hall");
    f.plain (4, "ROOM", "Room");
    f.select (3);
    f.core->setText (Id::programDescription, Text ("version two"), nullptr);
    const std::string original = f.file ("programs/HALL.xml");
    f.post ({{"VERSIONINGNAME", "HALL_02"}, {"NEXTSTEP", "VERSIONING"}});
    EXPECT_EQ (f.runJob(), (std::vector<std::string> {"SAVING...", "SAVING..."}));
    // The first free location from the current one on, wrapping at the library's end, never 0.
    EXPECT_EQ (f.core->currentLocation(), 1);
    EXPECT_EQ (f.core->getInt (Id::currentLocation, nullptr), 1);
    EXPECT_EQ (f.file ("programs/HALL.xml"), original);
    EXPECT_NE (f.file ("programs/HALL_02.xml").find ("version two"), std::string::npos);
    PropertyArgs one {1, 0};
    EXPECT_EQ (f.core->getText (Id::locationFileName, &one), "HALL_02.xml");
    // The location left holds its file's program again.
    EXPECT_EQ (f.core->library()->programText (3, FileSystemManager::CacheRefresh::no).view().find ("version two"),
               std::string_view::npos);
}

TEST (ProgramFiles, AVersionIsRefusedBeforeAnythingIsCopied)
{
    struct Case
    {
        const char* name;
        const char* message;
    };
    const Case cases[] = {
        {"ROOM", "NOT SAVED: NAME NOT USABLE"},       // would overwrite another program's file
        {"room", "NOT SAVED: NAME NOT USABLE"},       // names match without case
        {"../HALL_02", "NOT SAVED: NAME NOT USABLE"},
        {"sub/HALL_02", "NOT SAVED: NAME NOT USABLE"},
        {"", "NOT SAVED: NAME NOT USABLE"},
    };
    for (const Case& row : cases)
    {
        SCOPED_TRACE (row.name);
        BatchLibrary f;
        f.plain (3, "HALL", "Hall");
        f.plain (4, "ROOM", "Room");
        f.select (3);
        const auto before = snapshot (f.folder.path());
        f.post ({{"VERSIONINGNAME", row.name}, {"NEXTSTEP", "VERSIONING_2"}});
        EXPECT_EQ (f.runJob(), std::vector<std::string> {row.message});
        EXPECT_TRUE (changedFiles (before, snapshot (f.folder.path())).empty());
        EXPECT_FALSE (f.used (1));
        EXPECT_EQ (f.core->currentLocation(), 3);
    }
}

TEST (ProgramFiles, AVersionWithOnlyLocationZeroFreeSavesNothing)
{
    BatchLibrary f;
    f.plain (3, "HALL", "Hall");
    FileSystemManager& library = *f.core->library();
    {
        LibraryLock::Scoped hold (library.lock());
        for (uint32_t location = 1; location < FileSystemManager::maxSlotCount; ++location)
            library.slotTable().at (location)->used = true;
    }
    f.select (3);
    library.clearSlot (0);
    const auto before = snapshot (f.folder.path());
    int32_t location = -1;
    EXPECT_EQ (ProgramFiles::saveVersion (*f.core, Text ("HALL_02"), location), ProgramFiles::SaveOutcome::noFreeLocation);
    EXPECT_EQ (location, 3);
    EXPECT_TRUE (changedFiles (before, snapshot (f.folder.path())).empty());
}

TEST (ProgramFiles, ADescriptionRewriteChangesOnlyThePackagesProgramEntry)
{
    BatchLibrary f;
    const std::string wave = waveBytes (30);
    // The vector entry comes first and its name contains the stem too.
    f.folder.write ("programs/LEAD.z2p", packageBytes ({{"LEAD_IR.WAV", wave}, {"LEAD.XML", program ("Lead", kernelSlot (1))}}));
    const std::string path = f.folder.temp.file ("programs/LEAD.z2p");
    f.core->setText (Id::descriptionPackage, Text (path.c_str()), nullptr);
    f.core->setText (Id::packageDescription, Text ("Big <bright> lead"), nullptr);
    const auto items = packageItems (path);
    ASSERT_EQ (items.size(), 2u);
    EXPECT_EQ (items.at ("LEAD_IR.WAV"), wave);
    XmlDocument document;
    document.parseText (Text (items.at ("LEAD.XML").c_str()));
    ASSERT_NE (document.root()->findChild (Text ("PROGRAM")), nullptr);
    EXPECT_EQ (document.root()->findChild (Text ("PROGRAM"))->getString (Text ("DESCRIPTION")), "Big (bright> lead");

    // A package that does not mount whole, or holds no entry of its name, stays as it is.
    for (const std::string& bytes : std::vector<std::string> {packageBytes ({{"OTHER.XML", program ("Other", "")}}), std::string ("no package")})
    {
        f.folder.write ("programs/LEAD.z2p", bytes);
        f.core->setText (Id::packageDescription, Text ("changed"), nullptr);
        EXPECT_EQ (f.file ("programs/LEAD.z2p"), bytes);
    }
}

} // namespace program_files_test
