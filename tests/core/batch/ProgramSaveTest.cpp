// Saving the current program: a plain file, a program package, location 0,
// the refusals, and a save that cannot be written whole.
#include "tests/core/batch/BatchTestSupport.h"

#include "library/programfile/ProgramWriter.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

namespace program_save_test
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
using Access = ProcessingCoreTestAccess;

// Saves whatever program is current, so a test selects and edits before calling this. The messages
// come back in the order they were reported, which lets a test tell a refusal before SAVING...
// from one after it.
std::vector<std::string> saveJob (const BatchLibrary& f)
{
    f.post ({{"NEXTSTEP", "SAVEPROGRAM"}});
    return f.runJob();
}

// The text of a program document without the file header.
std::string documentText (const std::string& text)
{
    // The text is parsed and written out again instead of being cut after its header, so a
    // comparison sees the document in the same form as the core's own text.
    XmlDocument document;
    document.parseText (Text (text.c_str()));
    return document.toText().toStdString();
}

TEST (ProgramSave, APlainSaveWritesOnlyTheProgramsFileWhichReadsBackEqual)
{
    BatchLibrary f;
    f.plain (3, "HALL", "Hall");
    f.packaged (6, "LEAD", "Lead");
    f.select (3);
    f.core->setText (Id::programDescription, Text ("Warm hall"), nullptr);
    const auto before = snapshot (f.folder.path());
    EXPECT_EQ (saveJob (f), (std::vector<std::string> {"SAVING...", "SAVED AT 3: HALL.xml"}));
    // The package LEAD lies in the same folder, so a list of one name also shows that other
    // programs' files are left alone.
    EXPECT_EQ (changedFiles (before, snapshot (f.folder.path())), std::vector<std::string> {"programs/HALL.xml"});

    const std::string saved = f.file ("programs/HALL.xml");
    // With position 0, rfind can match only at the very start, so this requires the file to begin
    // with the XML header.
    EXPECT_EQ (saved.rfind ("<?xml", 0), 0u);
    EXPECT_EQ (documentText (saved), f.core->getText (Id::programXml, nullptr).toStdString());
    // Another core reading the file has the same program.
    BatchLibrary other;
    // The second library receives nothing but the saved bytes, so the edited description can reach
    // it only through the file.
    other.folder.write ("programs/HALL.xml", saved);
    other.place (3, "HALL");
    other.select (3);
    EXPECT_EQ (other.core->getText (Id::programDescription, nullptr), "Warm hall");
    EXPECT_EQ (other.core->getText (Id::programXml, nullptr), f.core->getText (Id::programXml, nullptr));
}

TEST (ProgramSave, APackagedSaveReplacesOnlyTheProgramEntryOfItsPackage)
{
    BatchLibrary f;
    const std::string element = waveBytes (40);
    f.packaged (6, "LEAD", "Lead", {{"TAIL.WAV", element}});
    f.select (6);
    f.core->setText (Id::programDescription, Text ("Bright"), nullptr);
    const auto before = snapshot (f.folder.path());
    EXPECT_EQ (saveJob (f), (std::vector<std::string> {"SAVING...", "SAVED AT 6: LEAD.z2p"}));
    const std::vector<std::string> changed = changedFiles (before, snapshot (f.folder.path()));
    // This must stop the test on failure, because the next check reads changed[0].
    ASSERT_EQ (changed.size(), 1u);
    EXPECT_EQ (std::filesystem::path (changed[0]).filename().string(), "LEAD.z2p"); // the path resolves without case

    const auto items = packageItems (f.folder.temp.file ("programs/LEAD.z2p"));
    ASSERT_EQ (items.size(), 2u);
    EXPECT_EQ (items.at ("TAIL.WAV"), element); // an element file of the program stays with it
    // The entry equals the program's text directly, whereas the plain file above has to lose its
    // header first.
    EXPECT_EQ (items.at ("LEAD.XML"), f.core->getText (Id::programXml, nullptr).toStdString());
}

TEST (ProgramSave, LocationZeroSavesTheInitProgram)
{
    BatchLibrary f;
    // The test places no program of its own: location 0 saves to INIT.xml, and an edit there is
    // written like that of another location.
    f.select (0);
    f.core->setText (Id::programDescription, Text ("Start"), nullptr);
    const auto before = snapshot (f.folder.path());
    saveJob (f);
    EXPECT_EQ (changedFiles (before, snapshot (f.folder.path())), std::vector<std::string> {"programs/INIT.xml"});
    EXPECT_NE (f.file ("programs/INIT.xml").find ("Start"), std::string::npos);
}

TEST (ProgramSave, NothingIsWrittenForAnArchivedOrAFallenBackProgram)
{
    BatchLibrary f;
    f.plain (3, "HALL", "Hall");
    // The kernel names a wave file that this test does not write, so the program at location 4
    // cannot load.
    f.writeProgram ("BROKEN.xml", program ("Broken", kernelSlot (1, "nothere.wav")));
    f.place (4, "BROKEN");

    // Before any load the program in memory is no location's.
    auto before = snapshot (f.folder.path());
    // This refusal comes without SAVING..., unlike the one for an archived program further down,
    // which is reported after it.
    EXPECT_EQ (saveJob (f), std::vector<std::string> {"NOT SAVED: PROGRAM DID NOT LOAD"});
    EXPECT_TRUE (changedFiles (before, snapshot (f.folder.path())).empty());

    f.select (4); // falls back to location 0
    ASSERT_TRUE (f.core->hasFallenBack());
    before = snapshot (f.folder.path());
    EXPECT_EQ (saveJob (f), std::vector<std::string> {"NOT SAVED: PROGRAM DID NOT LOAD"});
    EXPECT_TRUE (changedFiles (before, snapshot (f.folder.path())).empty());
    // Program 0 is stored over location 4 neither by the refused save nor by leaving it.
    f.post ({{"NEWPROGRAM", "3"}, {"NEXTSTEP", "READPROGRAM"}});
    f.runJob();
    EXPECT_EQ (f.core->currentLocation(), 3);
    // Program 0 would bring its name Init into the text of location 4, so finding it there would
    // mean that the fallback had overwritten the broken program.
    EXPECT_EQ (f.core->library()->programText (4, FileSystemManager::CacheRefresh::no).view().find ("Init"),
               std::string_view::npos);

    // The flag is set by hand on HALL, which the job above loaded normally, so the refusal comes
    // from the flag and not from a failed load.
    Access::setCameFromArchive (*f.core, true);
    before = snapshot (f.folder.path());
    EXPECT_EQ (saveJob (f), (std::vector<std::string> {"SAVING...", "NOT SAVED: ARCHIVED PROGRAM"}));
    EXPECT_TRUE (changedFiles (before, snapshot (f.folder.path())).empty());
}

TEST (ProgramSave, ASaveThatCannotBeWrittenWholeKeepsTheOldFile)
{
    BatchLibrary f;
    f.plain (3, "HALL", "Hall");
    f.packaged (6, "LEAD", "Lead");
    // Both ways of writing are tried: location 3 writes a plain file, location 6 rewrites a
    // package.
    for (int32_t location : {3, 6})
    {
        SCOPED_TRACE (location);
        f.select (location);
        // The long description makes the program far larger than the limit set below, so the write
        // cannot be completed.
        f.core->setText (Id::programDescription, Text (std::string (4000, 'x').c_str()), nullptr);
        const auto before = snapshot (f.folder.path());
        std::vector<std::string> messages;
        {
            // The limit holds only for the inner scope round the save, so the snapshot that
            // follows runs without it.
            testing_support::FileSizeLimit limit (100);
            // Without an active limit the save would simply succeed, and the checks below would
            // say nothing about a failed write.
            ASSERT_TRUE (limit.isActive());
            messages = saveJob (f);
        }
        EXPECT_EQ (messages, (std::vector<std::string> {"SAVING...", "NOT SAVED: FILE NOT WRITTEN"}));
        EXPECT_TRUE (changedFiles (before, snapshot (f.folder.path())).empty());
    }
}

} // namespace program_save_test
