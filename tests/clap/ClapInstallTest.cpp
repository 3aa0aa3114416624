// Where the CLAP plug-in is installed and where it finds its factory
// library: `cmake --install` without a prefix puts zorvan.clap, the skin
// and the factory library into ~/.clap/ (under DESTDIR here, with a home of
// the test's own); a plug-in installed read-only for every user the way a
// package lays it out (<prefix>/lib/clap/zorvan.clap, the library in
// <prefix>/share/zorvan/) runs on the user's data folder made from it, and
// renders as the built one does.
#include "tests/clap/ClapTestSupport.h"

#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace clap_install_test
{

using namespace clap_testing;
namespace fs = std::filesystem;

std::string quoted (const std::string& path) { return "'" + path + "'"; }

std::string bytesOfFile (const std::string& path)
{
    std::ifstream file (path, std::ios::binary);
    std::ostringstream bytes;
    bytes << file.rdbuf ();
    return bytes.str ();
}

void setModes (const fs::path& root, fs::perms folders, fs::perms files)
{
    std::vector<fs::path> found { root };
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator (root))
        found.push_back (entry.path ());
    for (auto path = found.rbegin (); path != found.rend (); ++path) // deepest first
        fs::permissions (*path, fs::is_directory (*path) ? folders : files);
}

TEST (ClapInstall, withoutAPrefixThePlugInAndItsFactoryLibraryGoToTheUsersClapFolder)
{
#ifndef ZORVAN_INSTALLS_TO_HOME
    GTEST_SKIP () << "this build was configured with a prefix of its own";
#endif
    const testing_support::TempFolder stage;
    const std::string home = "/home/someone";
    const std::string command = "env DESTDIR=" + quoted (stage.path ()) + " HOME=" + home + " " + quoted (ZORVAN_CMAKE_COMMAND)
        + " --install " + quoted (ZORVAN_BUILD_DIR) + " > " + quoted (stage.file ("install.log")) + " 2>&1";
    const int status = std::system (command.c_str ());
    ASSERT_TRUE (WIFEXITED (status) && WEXITSTATUS (status) == 0) << stage.readFile ("install.log");
    const std::string clapFolder = stage.path () + home + "/.clap/";
    const std::string built = fs::path (ZORVAN_CLAP_PATH).parent_path ().string () + "/";
    for (const char* file : { "zorvan.clap", "ZORVAN.Z2S", "ZORVAN2.XML", "Zorvan/Setups/Factory.xml",
             "Zorvan/Programs/SwayingRoom.xml", "Zorvan/Vectors/Chamber44k.wav" })
    {
        SCOPED_TRACE (file);
        ASSERT_TRUE (fs::is_regular_file (clapFolder + file));
        EXPECT_TRUE (bytesOfFile (clapFolder + file) == bytesOfFile (built + file));
    }
    // It runs from there: its user's folder is made from that library.
    DataHome dataHome;
    std::unique_ptr<clap_host::ClapModule> module = clap_host::ClapModule::load (clapFolder + "zorvan.clap");
    clap_host::ClapPluginHost plugin (*module);
    EXPECT_TRUE (fs::is_regular_file (dataHome.userFolder () + "Zorvan/Setups/Factory.xml"));
}

TEST (ClapInstall, aReadOnlyPackageLayoutRunsOnTheUsersDataFolderAndRendersAsTheBuiltPlugIn)
{
    const testing_support::TempFolder temp;
    const fs::path prefix = temp.file ("usr");
    const fs::path built = fs::path (ZORVAN_CLAP_PATH).parent_path ();
    fs::create_directories (prefix / "lib" / "clap");
    fs::create_directories (prefix / "share" / "zorvan");
    fs::copy_file (ZORVAN_CLAP_PATH, prefix / "lib" / "clap" / "zorvan.clap");
    for (const char* entry : { "ZORVAN2.XML", "ZORVAN.Z2S", "Zorvan" })
        fs::copy (built / entry, prefix / "share" / "zorvan" / entry, fs::copy_options::recursive);
    setModes (prefix, fs::perms (0555), fs::perms (0444));
    const std::string installed = (prefix / "lib" / "clap" / "zorvan.clap").string ();

    RenderCase plan;
    plan.blocks = host::BlockPattern::fixed (512);
    plan.state = selectionState (4);
    const Channels input = demoSignal (plan.rate, 0.6);
    Channels fromPackage;
    {
        DataHome home;
        std::unique_ptr<clap_host::ClapModule> module = clap_host::ClapModule::load (installed);
        clap_host::ClapPluginHost plugin (*module);
        ASSERT_TRUE (plugin.loadState (plan.state));
        plugin.setRenderMode (clap::RenderMode::offline);
        ASSERT_TRUE (plugin.activate (plan.rate, 1, 512));
        clap_host::ClapRenderPlan render;
        render.blocks = plan.blocks;
        fromPackage = clap_host::renderClap (plugin, input, std::move (render));
        plugin.deactivate ();
        EXPECT_TRUE (fs::is_regular_file (home.userFolder () + "Zorvan/Programs/RoomBlend.xml"));
        EXPECT_EQ (
            fs::status (home.userFolder () + "ZORVAN2.XML").permissions () & fs::perms::owner_write, fs::perms::owner_write);
    }
    setModes (prefix, fs::perms (0755), fs::perms (0644)); // for the folder's removal
    DataHome home;
    const Channels fromBuild = renderClap (input, plan);
    EXPECT_GT (peakOf (fromBuild), 0.01);
    EXPECT_LE (largestDifference (fromPackage, fromBuild), peakShare * peakOf (fromBuild));
}

} // namespace clap_install_test
