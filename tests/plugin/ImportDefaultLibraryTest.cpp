// zorvan-import without --library, as a user runs it: it writes into the
// library the installed plug-ins play and says which in its first line (a
// VST module installed from source in ~/.vst plays its own; otherwise the
// user's $XDG_DATA_HOME/zorvan/, which every format plays), and refuses,
// writing nothing, where no library can be had. The package's own layout
// (made from /usr/share/zorvan) is Lv2ReadOnlyInstallTest's.
#include "tests/plugin/ImportTestSupport.h"
#include "tests/plugin/PluginTestSupport.h"

namespace import_default_library_test
{

using namespace import_testing;
namespace fs = std::filesystem;

constexpr int exitDone = 0;
constexpr int exitRefused = 2;

// The built module's factory library copied into folder.
void copyLibrary (const std::string& folder)
{
    const fs::path built = fs::path (plugin_testing::builtModulePath ()).parent_path ();
    fs::create_directories (folder);
    for (const char* entry : { "ZORVAN2.XML", "Zorvan" })
        fs::copy (built / entry, folder + "/" + entry, fs::copy_options::recursive);
}

struct Case
{
    const char* name;
    bool vstInHome; // ~/.vst holds zorvan.so and its library
    bool userLibrary; // $XDG_DATA_HOME/zorvan/ holds a library
    bool xdgSet; // XDG_DATA_HOME given (else ~/.local/share)
    const char* writtenInto; // relative to the work folder; empty: refused
    const char* note; // a line the report holds, or empty
};

const Case cases[] = {
    { "the user's library, XDG_DATA_HOME given", false, true, true, "data/zorvan/", "" },
    { "the user's library under ~/.local/share", false, true, false, "home/.local/share/zorvan/", "" },
    { "a VST module in ~/.vst with its library", true, false, true, "home/.vst/", "" },
    { "a VST module in ~/.vst beside a user's library", true, true, true, "home/.vst/",
        "note: the LV2 plug-in and a packaged install play " },
    { "no library anywhere", false, false, true, "", "" },
};

TEST (ImportDefaultLibrary, writesIntoTheLibraryTheInstalledPlugInsPlayAndSaysWhich)
{
    for (const Case& c : cases)
    {
        SCOPED_TRACE (c.name);
        const testing_support::TempFolder work;
        const std::string home = work.file ("home");
        const std::string dataHome = c.xdgSet ? work.file ("data") : home + "/.local/share";
        fs::create_directories (home);
        if (c.vstInHome)
        {
            copyLibrary (home + "/.vst");
            fs::copy_file (plugin_testing::builtModulePath (), home + "/.vst/zorvan.so");
        }
        if (c.userLibrary)
            copyLibrary (dataHome + "/zorvan");
        const std::string response = work.file ("Hall.wav");
        host::writeWaveFile (response, { roomResponse (41, 48000, 0.2, 5, 0.9), roomResponse (42, 48000, 0.2, 9, -0.8) }, 48000,
            host::SampleFormat::float32);
        const auto before = folderFiles (work.path ());

        std::vector<std::string> environment { "HOME=" + home };
        environment.push_back (c.xdgSet ? "XDG_DATA_HOME=" + dataHome : "XDG_DATA_HOME=");
        const RunResult run = runProgram (ZORVAN_IMPORT_PATH, { response }, work.path (), "import", environment);

        if (std::string (c.writtenInto).empty ())
        {
            EXPECT_EQ (run.exitCode, exitRefused) << run.out << run.err;
            EXPECT_NE (run.err.find ("no library"), std::string::npos) << run.err;
            EXPECT_NE (run.err.find ("--library"), std::string::npos) << run.err;
            auto after = folderFiles (work.path ());
            after.erase ("import.out");
            after.erase ("import.err");
            EXPECT_TRUE (after == before);
            continue;
        }
        ASSERT_EQ (run.exitCode, exitDone) << run.err;
        const std::string library = work.path () + "/" + c.writtenInto;
        EXPECT_EQ (run.out.rfind ("library: " + library + " (", 0), 0u) << run.out;
        EXPECT_TRUE (readText (library + "Zorvan/Vectors/Hall.wav") == readText (response)) << library;
        EXPECT_NE (run.out.find ("location 6:"), std::string::npos) << run.out;
        if (std::string (c.note).empty ())
            EXPECT_EQ (run.out.find ("note: "), std::string::npos) << run.out;
        else
            EXPECT_NE (run.out.find (c.note), std::string::npos) << run.out;
    }
}

} // namespace import_default_library_test
