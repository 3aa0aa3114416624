/*
 * Runs readMasterSetup against real files in a temporary folder and checks whose keys end up in
 * the settings: those of the setup file, of an installer file beside it, of a redirect target, or
 * the defaults. A test puts its files on disk and then reads through readFolder; several rewrite a
 * file and read again to compare the two results. The log folder is state outside the reader, so
 * the tests that search Zorvan3.log first call setLogFolder with an empty name.
 */
#include "core/settings/MasterSetupReader.h"

#include "foundation/DebugLog.h"
#include "foundation/FileStore.h"
#include "foundation/MemoryPool.h"
#include "library/packages/PackageWriter.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace master_setup_files_test
{

// A constant time keeps the random skin draw repeatable. At 1000 ms the formula in the last test
// gives seed 115 and a first value of 414.
uint32_t fixedClock () { return 1000; }

// The first "0" stands for no file name, which leads to ZORVAN2.XML, and the second for no setup
// text, which makes the reader go to the disk. The folder has to end with a slash.
MasterSetupReading readFolder (
    const std::string& folder, const CountedRef<FileStore>& store = CountedRef<FileStore> (), MillisecondClock clock = fixedClock)
{
    return readMasterSetup (Text (folder.c_str ()), "0", "0", 1, 44100, store, clock);
}

// Puts the byte order mark FF FE first and a zero byte after each character. This is right for
// ASCII text only; other bytes would need a real conversion.
std::string utf16Le (const std::string& text)
{
    std::string bytes = "\xFF\xFE";
    for (const char c : text)
    {
        bytes.push_back (c);
        bytes.push_back ('\0');
    }
    return bytes;
}

TEST (MasterSetupFiles, AMissingFileGivesTheDefaults)
{
    testing_support::TempFolder temp;
    const MasterSetupReading reading = readFolder (temp.withSlash ());
    EXPECT_FALSE (reading.settings.masterFound);
    EXPECT_EQ (reading.settings.hDim, 1);
    // The document object exists even when no file was read, so it can be asked for its root
    // without a null check.
    EXPECT_FALSE (reading.document->hasRoot ());
}

TEST (MasterSetupFiles, AUtf16LeFileReadsAsEightBitText)
{
    testing_support::TempFolder temp;
    temp.writeFile ("ZORVAN2.XML", utf16Le ("<MASTER>\r\n  <HDIM> 7 </HDIM>\r\n</MASTER>\r\n"));
    const MasterSetup setup = readFolder (temp.withSlash ()).settings;
    EXPECT_TRUE (setup.masterFound);
    EXPECT_EQ (setup.hDim, 7);
}

TEST (MasterSetupFiles, InstallerKeysWinAndABadInstallerIsIgnored)
{
    testing_support::TempFolder temp;
    temp.writeFile ("ZORVAN2.XML", "<MASTER><DL>1</DL><HDIM>2</HDIM><METERTYPE>5</METERTYPE></MASTER>");
    EXPECT_FALSE (readFolder (temp.withSlash ()).settings.installerFound);

    temp.writeFile ("ZORVAN2_installer.xml", utf16Le ("<MASTER><HDIM>4</HDIM><SKINNAME>Blue</SKINNAME></MASTER>"));
    MasterSetup setup = readFolder (temp.withSlash ()).settings;
    EXPECT_TRUE (setup.installerFound);
    // The path ends in .XML although the file was written as .xml, so it is not the spelling found
    // on disk.
    EXPECT_EQ (setup.installerFilePath, Text (temp.file ("ZORVAN2_installer.XML").c_str ()));
    // The installer's 4 replaces the 2 of the setup file, while METERTYPE, which the installer
    // does not name, keeps its 5.
    EXPECT_EQ (setup.hDim, 4);
    EXPECT_EQ (setup.meterType, 5);
    EXPECT_EQ (setup.skinName, Text ("Blue"));

    // The second closing tag makes the installer file unreadable. It still counts as found, but
    // HDIM falls back to the setup file's 2.
    temp.writeFile ("ZORVAN2_installer.xml", "<MASTER><HDIM>4</HDIM></MASTER></MASTER>");
    setup = readFolder (temp.withSlash ()).settings;
    setLogFolder ("");
    EXPECT_TRUE (setup.installerFound);
    EXPECT_TRUE (setup.masterFound);
    EXPECT_EQ (setup.hDim, 2);
    EXPECT_NE (temp.readFile ("Zorvan3.log").find ("installer file ignored"), std::string::npos);
}

// One level up from A/B/ is A/, and the folder that was left gives the file its name: A/B.xml.
// Name, folder and data path follow the target, whereas setupFileName keeps the name first looked
// for.
TEST (MasterSetupFiles, ARedirectReadsTheParentLevelFile)
{
    testing_support::TempFolder temp;
    std::filesystem::create_directories (temp.file ("A/B"));
    temp.writeFile (
        "A/B/ZORVAN2.XML", "<MASTER><REDIRECTPARENTLEVEL>1</REDIRECTPARENTLEVEL><HDIM>2</HDIM><METERTYPE>5</METERTYPE></MASTER>");
    temp.writeFile ("A/B.xml", "<MASTER><HDIM>6</HDIM></MASTER>");

    const MasterSetupReading reading = readFolder (temp.file ("A/B/"));
    const MasterSetup& setup = reading.settings;
    EXPECT_TRUE (setup.masterFound);
    EXPECT_EQ (setup.hDim, 6);
    EXPECT_EQ (setup.meterType, 2); // nothing of the first file
    EXPECT_EQ (setup.setupFilePath, Text (temp.file ("A/B.xml").c_str ()));
    EXPECT_EQ (setup.setupName, Text ("B"));
    EXPECT_EQ (setup.setupFolder, Text (temp.file ("A/").c_str ()));
    EXPECT_EQ (setup.setupFileName, Text ("ZORVAN2.XML"));
    EXPECT_EQ (setup.dataPath, Text (temp.file ("A/").c_str ()));
    EXPECT_EQ (reading.document->root ()->findChild ("MASTER")->getIntOr ("HDIM", 0), 6);
}

// A target that cannot be found leaves HDIM at the first file's 2. One that is found but has no
// MASTER replaces the first file, so HDIM is the default 1. In both cases masterFound is false.
TEST (MasterSetupFiles, AFailedRedirectKeepsTheFirstFilesKeys)
{
    testing_support::TempFolder temp;
    temp.writeFile ("other.xml", "<OTHER><HDIM>9</HDIM></OTHER>");
    struct Case
    {
        const char* name;
        std::string redirect;
        int16_t expectedHDim;
    };
    const Case cases[] = {
        { "missing target", "<REDIRECT>" + temp.file ("missing.xml") + "</REDIRECT>", 2 },
        { "more levels than folders", "<REDIRECTPARENTLEVEL>99</REDIRECTPARENTLEVEL>", 2 },
        { "target without MASTER", "<REDIRECT>" + temp.file ("other.xml") + "</REDIRECT>", 1 }, // nothing to read
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE (c.name);
        temp.writeFile ("ZORVAN2.XML", "<MASTER>" + c.redirect + "<HDIM>2</HDIM></MASTER>");
        const MasterSetup setup = readFolder (temp.withSlash ()).settings;
        EXPECT_FALSE (setup.masterFound);
        EXPECT_EQ (setup.hDim, c.expectedHDim);
    }
}

// An unreadable setup reads as one without MASTER; an unreadable redirect
// target as one not found (the first file's keys, the miss reported).
TEST (MasterSetupFiles, AnUnreadableSetupOrRedirectTargetReadsAsNoneAndIsLogged)
{
    testing_support::TempFolder temp;
    temp.writeFile ("ZORVAN2.XML", "<MASTER><HDIM>2</HDIM></MASTER></SETUP1>");
    EXPECT_FALSE (readFolder (temp.withSlash ()).settings.masterFound);

    temp.writeFile ("ZORVAN2.XML", "<MASTER><HDIM>2</HDIM><REDIRECT>" + temp.file ("bad.xml") + "</REDIRECT></MASTER>");
    temp.writeFile ("bad.xml", "</MASTER>");
    setLogFolder (Text (temp.withSlash ().c_str ()));
    const MasterSetup redirected = readFolder (temp.withSlash ()).settings;
    setLogFolder ("");
    EXPECT_FALSE (redirected.masterFound);
    EXPECT_EQ (redirected.hDim, 2);
    EXPECT_NE (temp.readFile ("Zorvan3.log").find ("Error in file " + temp.file ("bad.xml")), std::string::npos);
}

// The package is saved as DATA.Z2S and named Data.z2s in the key; the resulting paths use the
// key's spelling. The skin package name is the data path with _SKIN put before the extension.
TEST (MasterSetupFiles, APackageDataPathIsMountedAndNamesTheSkinPackage)
{
    testing_support::TempFolder temp;
    const auto pool = makeCounted<MemoryPool> ();
    {
        FileStore maker (pool);
        const int32_t id = maker.registerEntry ("ROM.XML", FileStore::Lookup::exactOnly, FileStore::Indexing::byName).id;
        // 13 is the length of the text without its terminating zero.
        maker.setData (id, "<SKIN></SKIN>", 13, "0", FileStore::PackagePathUpdate::replace);
        ASSERT_TRUE (savePackage (maker, Text (temp.file ("DATA.Z2S").c_str ())));
    }
    temp.writeFile ("ZORVAN2.XML", "<MASTER><DATAPATH>Data.z2s</DATAPATH></MASTER>");
    const auto store = makeCounted<FileStore> (pool);
    const MasterSetup setup = readFolder (temp.withSlash (), store).settings;

    EXPECT_EQ (setup.dataPath, Text (temp.file ("Data.z2s").c_str ()));
    EXPECT_TRUE (setup.dataPackageMounted); // the library reads through the store
    EXPECT_EQ (store->folder (), Text (temp.withSlash ().c_str ()));
    const FileStoreEntry* entry = store->find ("ROM.XML");
    ASSERT_NE (entry, nullptr);
    EXPECT_TRUE (entry->loaded);
    EXPECT_EQ (setup.alternateSkinName, Text (temp.file ("Data_SKIN.z2s").c_str ()));
}

TEST (MasterSetupFiles, WithoutASkinNameOneIsDrawnFromTheSkinFolder)
{
    testing_support::TempFolder temp;
    std::filesystem::create_directories (temp.file ("skins"));
    temp.writeFile ("ZORVAN2.XML", "<MASTER><SKINSUBPATH>skins\\</SKINSUBPATH></MASTER>");
    // An empty skin folder leaves nothing to draw, so the name in use stays empty.
    EXPECT_EQ (readFolder (temp.withSlash ()).settings.skinNameInUse, Text (""));

    for (const char* name : { "A.Z2S", "B.Z2S", "C.Z2S" })
        temp.writeFile (std::string ("skins/") + name, "");
    // The draw: seed = trunc (ms x 0.001 / 86400 x 10^7), then the Windows
    // C library's first rand() r, index = trunc (r / 32767 x (count - 1)).
    // A clock whose first value lands on the middle entry shows the formula.
    static uint32_t clockMillis = 1000;
    auto drawnIndex = [] (uint32_t millis)
    {
        const auto seed = static_cast<uint32_t> (millis * 0.001 / 86400.0 * 10000000.0);
        const uint32_t state = seed * 214013u + 2531011u;
        const auto first = static_cast<int32_t> ((state >> 16) & 0x7FFF);
        // With three skins the factor is 2, so index 1 needs a first value from 16384 to 32766,
        // and only 32767 itself gives index 2.
        return static_cast<int32_t> (first / 32767.0 * 2);
    };
    while (drawnIndex (clockMillis) != 1)
        clockMillis += 977;
    const MasterSetup setup = readFolder (temp.withSlash (), CountedRef<FileStore> (), [] { return clockMillis; }).settings;
    EXPECT_EQ (setup.skinNameInUse, Text ("B.Z2S"));
    // The drawn name goes to skinNameInUse alone; the setting still shows that no name was given.
    EXPECT_EQ (setup.skinName, Text (""));
}

} // namespace master_setup_files_test
