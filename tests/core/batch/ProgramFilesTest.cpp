// The operations on the current program's file: the next version's name,
// renaming, versions, the property file and package descriptions.
#include "tests/core/batch/BatchTestSupport.h"

#include "core/batch/ProgramFiles.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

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
    // The digits after the underscore are counted up with their width kept: 09 gives 10 and 07
    // gives 08. A name without a number starts at _01, and the extension is dropped in either case
    // of letters. The program inside is named "Bass" in each row, so Vintage_08 shows that the
    // file name counts and not the program's name.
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
    // A made-up vector file name and a set edited flag serve as markers in the loaded program. The
    // rename of the plain location must leave both alone.
    program.texts.vectorFileName = Text ("OLD.z2v");
    program.flags.edited = true;
    // With null arguments the rename applies to the current location, while the reads name theirs
    // in PropertyArgs. The new name is given without an extension, and the location's kind
    // supplies it: .xml here, .z2p for the package below.
    f.core->setText (Id::locationFileName, Text ("Big Hall"), nullptr);
    PropertyArgs three {3, 0};
    EXPECT_EQ (f.core->getText (Id::locationFileName, &three), "Big Hall.xml");
    EXPECT_EQ (program.texts.vectorFileName, "OLD.z2v");
    EXPECT_TRUE (program.flags.edited);

    f.select (6);
    // The flag is set again after the select, so that finding it false below can only be the work
    // of the packaged rename.
    program.flags.edited = true;
    f.core->setText (Id::locationFileName, Text ("Lead2"), nullptr);
    PropertyArgs six {6, 0};
    EXPECT_EQ (f.core->getText (Id::locationFileName, &six), "Lead2.z2p");
    EXPECT_EQ (program.texts.vectorFileName, f.core->library()->slotVectorFile (6, FileSystemManager::NameForm::bare));
    EXPECT_FALSE (program.flags.edited);

    f.core->setText (Id::locationFileName, Text ("../Lead3"), nullptr); // a name only, never a path
    EXPECT_EQ (f.core->getText (Id::locationFileName, &six), "Lead2.z2p");
    // This test puts nothing at location 4, and its file name reads as empty text.
    PropertyArgs empty {4, 0};
    EXPECT_EQ (f.core->getText (Id::locationFileName, &empty), "");
}

TEST (ProgramFiles, ThePropertyFileAnswersItsSkinEntriesOrTheAbsentValue)
{
    BatchLibrary f (core_testing::key ("PROPERTYSUBPATH", "props/"));
    f.plain (3, "HALL", "Hall");
    f.plain (4, "ROOM", "Room");
    // The file is named after the stem of the program's file, so HALL.xml finds HALL.XML in
    // props/. SKIN2 is missing between the two entries, which makes the request for entry 2 a miss
    // in a file that does parse.
    f.folder.write ("props/HALL.XML", tag ("PROPERTY", tag ("SKIN1", "Dark") + tag ("SKIN3", "Blue")));
    f.select (3);
    PropertyArgs three {3, 0};
    // The first number of the arguments picks the entry, here 3 for SKIN3. The absent value is the
    // text "0" and not empty text.
    EXPECT_EQ (f.core->getText (Id::propertySkinEntry, &three), "Blue");
    PropertyArgs two {2, 0};
    EXPECT_EQ (f.core->getText (Id::propertySkinEntry, &two), "0");
    f.select (4);
    EXPECT_EQ (f.core->getText (Id::propertySkinEntry, &three), "0"); // no file
    // The stray closing tag comes before the root element, and a complete SKIN3 follows it. The
    // answer "0" therefore shows that no entry is picked out of a text that fails to parse.
    f.folder.write ("props/ROOM.XML", "</SKIN3><PROPERTY><SKIN3>x</SKIN3></PROPERTY>");
    EXPECT_EQ (f.core->getText (Id::propertySkinEntry, &three), "0"); // does not parse
}

// A core whose setup list (Boot.xml) lists INIT and the programs given,
// placed where the boot places them: location k holds the list's k-th.
struct ListedLibrary : BatchLibrary
{
    // Stem k goes to location k + 1 and is listed under the same SEQUENCE, with INIT at 0. For
    // {"HALL", "ROOM"} that gives HALL 1 and ROOM 2 and leaves 3 as the next place. The program's
    // name is made from the stem, as in "Hound HALL", so it differs from the file's name.
    explicit ListedLibrary (const std::vector<std::string>& stems) : BatchLibrary (core_testing::key ("SETUPROMNAME", "Boot.xml"))
    {
        std::string list = "<SETUP><PROGRAM><SEQUENCE> 0 </SEQUENCE><FILENAME> INIT.xml </FILENAME></PROGRAM>";
        for (size_t k = 0; k < stems.size(); ++k)
        {
            plain (static_cast<uint32_t> (k + 1), stems[k], stems[k].substr (0, 1) + "ound " + stems[k]);
            list += "<PROGRAM><SEQUENCE> " + std::to_string (k + 1) + " </SEQUENCE><FILENAME> " + stems[k]
                    + ".xml </FILENAME></PROGRAM>";
        }
        // The base is constructed with the list's name alone, and the file follows here, once the
        // entries are complete. A test can still replace it before it posts a job.
        folder.write ("setups/Boot.xml", list + "</SETUP>");
    }
    // The file each location of bank 5 holds when the list is read there
    // by the boot's own reader.
    std::vector<std::string> listedFiles() const
    {
        // Although the method is const, it changes the core's library: bank 5 is cleared and
        // filled from the list. Call it after the checks that depend on what that bank holds.
        FileSystemManager& library = *core->library();
        library.loadSetup ("Boot.xml", 5, FileSystemManager::ClearBank::yes, 0, FileSystemManager::RateTemplates::keep);
        std::vector<std::string> files;
        // Bank 5 begins at location 500. The walk ends at the first location not in use, so
        // entries behind a gap would be missing from the result.
        for (uint32_t location = 500; library.slotInfo (location).used; ++location)
            files.push_back (library.slotBareFileName (location).toStdString());
        return files;
    }
};

TEST (ProgramFiles, AVersionGoesWhereTheSetupListPlacesItsNextProgramWithItsOwnFileAndEntry)
{
    ListedLibrary f ({"HALL", "ROOM"});
    f.select (1);
    f.core->setText (Id::programDescription, Text ("version two"), nullptr);
    // Both texts are read after the edit, which so far exists only in memory. They are therefore
    // the state on disk that the version must leave as it is, apart from the new list entry.
    const std::string original = f.file ("programs/HALL.xml");
    const std::string list = f.file ("setups/Boot.xml");
    // The blanks round the name are dropped. A job that starts at VERSIONING reports SAVING...
    // before its result, while the jobs below that start at VERSIONING_2 report the result alone.
    f.post ({{"VERSIONINGNAME", " HALL_02 "}, {"NEXTSTEP", "VERSIONING"}});
    EXPECT_EQ (f.runJob(), (std::vector<std::string> {"SAVING...", "SAVED AT 3: HALL_02.xml"}));
    // The list holds sequences 0 to 2, so the version goes to 3, and the core moves there with it.
    EXPECT_EQ (f.core->currentLocation(), 3);
    EXPECT_EQ (f.core->getInt (Id::currentLocation, nullptr), 3);
    EXPECT_EQ (f.file ("programs/HALL.xml"), original);
    EXPECT_NE (f.file ("programs/HALL_02.xml").find ("version two"), std::string::npos);
    PropertyArgs three {3, 0};
    EXPECT_EQ (f.core->getText (Id::locationFileName, &three), "HALL_02.xml");
    // The location left holds its file's program again.
    EXPECT_EQ (f.core->library()->programText (1, FileSystemManager::CacheRefresh::no).view().find ("version two"),
               std::string_view::npos);
    // The list names it last, every entry before as it was.
    const std::string listed = f.file ("setups/Boot.xml");
    // The last 8 characters of the old list are its closing </SETUP> tag, and the new entry goes
    // in front of it. Everything before that point must match byte for byte.
    EXPECT_EQ (listed.substr (0, list.size() - 8), list.substr (0, list.size() - 8));
    EXPECT_EQ (f.listedFiles(), (std::vector<std::string> {"INIT.xml", "HALL.xml", "ROOM.xml", "HALL_02.xml"}));
}

TEST (ProgramFiles, AVersionIsRefusedBeforeAnythingIsCopiedOrWritten)
{
    struct Case
    {
        std::string name;
        const char* message;
    };
    const Case cases[] = {
        {"ROOM", "NOT SAVED: ROOM.xml EXISTS"},
        {"room", "NOT SAVED: ROOM.xml EXISTS"}, // names match without case, as the library keys programs
        {"gone", "NOT SAVED: GONE.xml EXISTS"}, // a location's file, though not in the folder
        {"lead", "NOT SAVED: LEAD.z2p EXISTS"}, // a package of the name
        {"plat\xE9", "NOT SAVED: Plat\xE9.xml EXISTS"}, // on disk in UTF-8, named in Latin-1
        {"../HALL_02", "NOT SAVED: NAME NOT USABLE"},
        {"sub/HALL_02", "NOT SAVED: NAME NOT USABLE"},
        {"", "NOT SAVED: NO NAME GIVEN"},
        {"   ", "NOT SAVED: NO NAME GIVEN"},
        {"\x1A" "uro", "NOT SAVED: A LETTER OF THE NAME IS NOT IN LATIN-1"}, // the window's stand-in for a letter Latin-1 lacks
        {"\xE2\x82\xAC" "uro", "NOT SAVED: A LETTER OF THE NAME IS NOT IN LATIN-1"}, // UTF-8 bytes taken for Latin-1
        {std::string (33, 'n'), "NOT SAVED: NAME LONGER THAN 32 CHARACTERS"},
    };
    for (const Case& row : cases)
    {
        SCOPED_TRACE (row.name);
        // Each row gets a library of its own, so a row that did write something could not make a
        // later name count as existing.
        ListedLibrary f ({"HALL", "ROOM"});
        f.folder.write ("programs/LEAD.z2p", "a package");
        f.folder.write ("programs/Plat\xC3\xA9.xml", "a program file");
        {
            // Location 40 is marked used by hand, with a file name but no file behind it. The slot
            // table is changed under the library's lock, and the inner scope releases the lock
            // before the job runs.
            FileSystemManager& library = *f.core->library();
            LibraryLock::Scoped hold (library.lock());
            ProgramSlot& gone = *library.slotTable().at (40);
            gone.used = true;
            gone.fileName = "GONE.xml";
        }
        f.select (1);
        // The snapshot comes after the select and all the set-up, so only what the job itself
        // writes can show as a change.
        const auto before = snapshot (f.folder.path());
        f.post ({{"VERSIONINGNAME", row.name}, {"NEXTSTEP", "VERSIONING_2"}});
        EXPECT_EQ (f.runJob(), std::vector<std::string> {row.message});
        EXPECT_TRUE (changedFiles (before, snapshot (f.folder.path())).empty());
        // Location 3 is the next place in this list. A version that was placed before the refusal
        // would have left it in use.
        EXPECT_FALSE (f.used (3));
        EXPECT_EQ (f.core->currentLocation(), 1);
    }
}

TEST (ProgramFiles, AVersionOfThirtyTwoCharactersIsSaved)
{
    ListedLibrary f ({"HALL"});
    f.select (1);
    // This is the longest name accepted, as the row of 33 above is refused. The limit counts the
    // bare name: with .xml the file name has 36 characters. The list holds only INIT and HALL, so
    // the version lands at 2.
    const std::string name (32, 'n');
    f.post ({{"VERSIONINGNAME", name}, {"NEXTSTEP", "VERSIONING_2"}});
    EXPECT_EQ (f.runJob(), std::vector<std::string> {"SAVED AT 2: " + name + ".xml"});
    EXPECT_EQ (f.listedFiles().back(), name + ".xml");
}

// The list cannot take the version, or the location it gives holds another
// program in this session: nothing is written, and the program stays where
// it was with its edits.
TEST (ProgramFiles, AVersionTheListCannotTakeLeavesEverythingAsItWas)
{
    struct Case
    {
        const char* label;
        // This runs on a finished library, just before the select, so it can replace or lock the
        // list that the constructor wrote.
        std::function<void (ListedLibrary&)> arrange;
        const char* message;
    };
    // A list that parses but has no entries gives NO FREE LOCATION, which is a different refusal
    // from that of a text that does not parse.
    const Case cases[] = {
        {"a list that does not parse", [] (ListedLibrary& f) { f.folder.write ("setups/Boot.xml", "</SETUP>"); },
         "NOT SAVED: SETUP LIST Boot.xml NOT WRITTEN"},
        {"a read-only list",
         [] (ListedLibrary& f) { std::filesystem::permissions (f.folder.temp.file ("setups/Boot.xml"), std::filesystem::perms::owner_read); },
         "NOT SAVED: SETUP LIST Boot.xml NOT WRITTEN"},
        {"the list's next location in use", [] (ListedLibrary& f) { f.plain (3, "ROOM", "Room"); },
         "NOT SAVED: LOCATION 3 HOLDS ANOTHER PROGRAM"},
        {"a list naming no program", [] (ListedLibrary& f) { f.folder.write ("setups/Boot.xml", "<SETUP></SETUP>"); },
         "NOT SAVED: NO FREE LOCATION"},
    };
    for (const Case& row : cases)
    {
        SCOPED_TRACE (row.label);
        ListedLibrary f ({"HALL", "ROOM"});
        row.arrange (f);
        f.select (1);
        f.core->setText (Id::programDescription, Text ("edited"), nullptr);
        // The program's text is taken from memory with the edit in it. Comparing it again after
        // the refusal would reveal a reload from HALL.xml, which lacks the edit.
        const std::string edited = f.core->getText (Id::programXml, nullptr).toStdString();
        const auto before = snapshot (f.folder.path());
        f.post ({{"VERSIONINGNAME", "HALL_02"}, {"NEXTSTEP", "VERSIONING_2"}});
        EXPECT_EQ (f.runJob(), std::vector<std::string> {row.message});
        EXPECT_TRUE (changedFiles (before, snapshot (f.folder.path())).empty());
        EXPECT_EQ (f.core->currentLocation(), 1);
        PropertyArgs one {1, 0};
        EXPECT_EQ (f.core->getText (Id::locationFileName, &one), "HALL.xml");
        EXPECT_EQ (f.core->getText (Id::programXml, nullptr).toStdString(), edited);
        // Only one row fills location 3, and it does so itself in its set-up. That row is
        // recognised by its label, so a change to the label must be made here and in the table
        // alike.
        EXPECT_EQ (f.used (3), std::string (row.label) == "the list's next location in use");
    }
}

TEST (ProgramFiles, ADescriptionRewriteChangesOnlyThePackagesProgramEntry)
{
    BatchLibrary f;
    const std::string wave = waveBytes (30);
    // The vector entry comes first and its name contains the stem too.
    f.folder.write ("programs/LEAD.z2p", packageBytes ({{"LEAD_IR.WAV", wave}, {"LEAD.XML", program ("Lead", kernelSlot (1))}}));
    const std::string path = f.folder.temp.file ("programs/LEAD.z2p");
    // The package is chosen by its path, with no location selected, and the choice holds for the
    // descriptions set after it. The loop at the end relies on that.
    f.core->setText (Id::descriptionPackage, Text (path.c_str()), nullptr);
    f.core->setText (Id::packageDescription, Text ("Big <bright> lead"), nullptr);
    const auto items = packageItems (path);
    ASSERT_EQ (items.size(), 2u);
    EXPECT_EQ (items.at ("LEAD_IR.WAV"), wave);
    XmlDocument document;
    document.parseText (Text (items.at ("LEAD.XML").c_str()));
    ASSERT_NE (document.root()->findChild (Text ("PROGRAM")), nullptr);
    // The "<" is stored as "(", so it cannot open a tag in the program's text, while the ">" stays
    // as given.
    EXPECT_EQ (document.root()->findChild (Text ("PROGRAM"))->getString (Text ("DESCRIPTION")), "Big (bright> lead");

    // A package that does not mount whole, or holds no entry of its name, stays as it is.
    for (const std::string& bytes : std::vector<std::string> {packageBytes ({{"OTHER.XML", program ("Other", "")}}), std::string ("no package")})
    {
        // Only the file behind the chosen path is swapped. The first try is a package without
        // LEAD.XML, the second is no package at all.
        f.folder.write ("programs/LEAD.z2p", bytes);
        f.core->setText (Id::packageDescription, Text ("changed"), nullptr);
        EXPECT_EQ (f.file ("programs/LEAD.z2p"), bytes);
    }
}

} // namespace program_files_test
