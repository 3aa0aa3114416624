// `cmake --install` of this build into a temporary plug-in folder, twice: the
// module, the factory skin and the factory library only (with the LV2 bundle
// and the CLAP plug-in beside them); the user's edits and saved programs
// survive the second install, and the module is replaced by a rename, so a
// host holding the old file keeps what it mapped.
#include "tests/plugin/PluginTestSupport.h"

#include <algorithm>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

namespace factory_install_test
{

std::string quoted (const std::string& path) { return "'" + path + "'"; }

int runQuietly (const std::string& command, const std::string& logFile)
{
    const int status = std::system ((command + " > " + quoted (logFile) + " 2>&1").c_str());
    return WIFEXITED (status) ? WEXITSTATUS (status) : -1;
}

int install (const testing_support::TempFolder& prefix, const testing_support::TempFolder& work)
{
    return runQuietly ("env -u DESTDIR " + quoted (ZORVAN_CMAKE_COMMAND) + " --install " + quoted (ZORVAN_BUILD_DIR) + " --prefix "
                           + quoted (prefix.path()),
                       work.file ("install.log"));
}

std::string readBytes (const std::string& path)
{
    // Through the stream buffer at once: a character iterator is a call per
    // byte in the unoptimised test code of the sanitizer builds, and the
    // files read here include the module.
    std::ifstream file (path, std::ios::binary);
    std::ostringstream bytes;
    bytes << file.rdbuf();
    return bytes.str();
}

// Every file under folder, by its path relative to it.
std::vector<std::string> filesUnder (const std::string& folder)
{
    std::vector<std::string> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator (folder))
        if (entry.is_regular_file())
            files.push_back (std::filesystem::relative (entry.path(), folder).string());
    std::sort (files.begin(), files.end());
    return files;
}

// A short render of noise through a module, as file bytes.
std::string renderBytes (const std::string& module, const testing_support::TempFolder& work, const std::string& name)
{
    ::setenv ("ZORVAN_FFT_WISDOM", "0", 1);
    const std::string output = work.file (name);
    EXPECT_EQ (runQuietly (quoted (ZORVAN_RENDER_PATH) + " --plugin " + quoted (module)
                               + " --signal noise:4 --seconds 0.05 --quiet " + quoted (output),
                           work.file (name + ".log")),
               0)
        << work.readFile (name + ".log");
    return readBytes (output);
}

TEST (FactoryInstall, TwoInstallsKeepTheUsersFilesAndRenameTheNewModuleOverTheOld)
{
    const std::string built = std::filesystem::path (plugin_testing::builtModulePath()).parent_path().string();
    const testing_support::TempFolder prefix;
    const testing_support::TempFolder work;

    ASSERT_EQ (install (prefix, work), 0) << work.readFile ("install.log");
    const std::vector<std::string> factory = {
        "ZORVAN.Z2S", "ZORVAN2.XML", "Zorvan/Programs/BrightPlate.xml", "Zorvan/Programs/Chamber44k.xml", "Zorvan/Programs/LevelRoom.xml",
        "Zorvan/Programs/RoomBlend.xml", "Zorvan/Programs/SmallRoom.xml", "Zorvan/Programs/SwayingRoom.xml",
        "Zorvan/Setups/Factory.xml", "Zorvan/Vectors/BrightPlate.wav", "Zorvan/Vectors/Chamber44k.wav",
        "Zorvan/Vectors/SmallRoom.wav", "Zorvan/Vectors/SwayBright.wav", "Zorvan/Vectors/SwayDark.wav", "zorvan.so" };
    // The LV2 bundle beside the module, whole.
    std::vector<std::string> installed = factory;
#ifdef ZORVAN_LV2_BUNDLE
    for (const std::string& file : filesUnder (ZORVAN_LV2_BUNDLE))
    {
        installed.push_back ("zorvan.lv2/" + file);
        EXPECT_TRUE (readBytes (prefix.file ("zorvan.lv2/" + file)) == readBytes (std::string (ZORVAN_LV2_BUNDLE) + "/" + file)) << file;
    }
#endif
    // The CLAP plug-in beside the module, sharing its factory library.
    installed.push_back ("zorvan.clap");
    EXPECT_TRUE (readBytes (prefix.file ("zorvan.clap")) == readBytes (ZORVAN_CLAP_PLUGIN));
    std::sort (installed.begin(), installed.end());
    EXPECT_EQ (filesUnder (prefix.path()), installed); // nothing else
    for (const std::string& file : factory)
        EXPECT_TRUE (readBytes (prefix.file (file)) == readBytes (built + "/" + file)) << file;
    EXPECT_TRUE (renderBytes (prefix.file ("zorvan.so"), work, "installed.wav")
                 == renderBytes (plugin_testing::builtModulePath(), work, "built.wav"));

    // The user edits the setup and a program, saves one of their own and
    // loses a vector; a host holds the module open.
    const std::string editedSetup = readBytes (prefix.file ("ZORVAN2.XML")) + "<!-- my buffer -->\n";
    prefix.writeFile ("ZORVAN2.XML", editedSetup);
    prefix.writeFile ("Zorvan/Programs/SmallRoom.xml", "<PROGRAM> edited </PROGRAM>");
    prefix.writeFile ("Zorvan/Programs/Mine.xml", "<PROGRAM> mine </PROGRAM>");
    std::filesystem::remove (prefix.file ("Zorvan/Vectors/BrightPlate.wav"));
    prefix.writeFile ("zorvan.so", "an older module");
    prefix.writeFile ("ZORVAN.Z2S", "an older skin");
#ifdef ZORVAN_LV2_BUNDLE
    prefix.writeFile ("zorvan.lv2/zorvan.so", "an older LV2 module");
#endif
    prefix.writeFile ("zorvan.clap", "an older CLAP plug-in");
    const int held = ::open (prefix.file ("zorvan.so").c_str(), O_RDONLY);
    ASSERT_GE (held, 0);

    ASSERT_EQ (install (prefix, work), 0) << work.readFile ("install.log");
    EXPECT_EQ (readBytes (prefix.file ("ZORVAN2.XML")), editedSetup);
    EXPECT_EQ (readBytes (prefix.file ("Zorvan/Programs/SmallRoom.xml")), "<PROGRAM> edited </PROGRAM>");
    EXPECT_EQ (readBytes (prefix.file ("Zorvan/Programs/Mine.xml")), "<PROGRAM> mine </PROGRAM>");
    EXPECT_TRUE (readBytes (prefix.file ("Zorvan/Vectors/BrightPlate.wav")) == readBytes (built + "/Zorvan/Vectors/BrightPlate.wav"));
    EXPECT_TRUE (readBytes (prefix.file ("zorvan.so")) == readBytes (plugin_testing::builtModulePath()));
    EXPECT_TRUE (readBytes (prefix.file ("ZORVAN.Z2S")) == readBytes (built + "/ZORVAN.Z2S")); // ours, not the user's
#ifdef ZORVAN_LV2_BUNDLE
    EXPECT_TRUE (readBytes (prefix.file ("zorvan.lv2/zorvan.so")) == readBytes (std::string (ZORVAN_LV2_BUNDLE) + "/zorvan.so"));
#endif
    EXPECT_TRUE (readBytes (prefix.file ("zorvan.clap")) == readBytes (ZORVAN_CLAP_PLUGIN));
    // The held file is the old one, whole: the new module came by rename.
    char old[32] = {};
    EXPECT_EQ (::pread (held, old, sizeof old, 0), 15);
    EXPECT_EQ (std::string (old), "an older module");
    ::close (held);
    // No temporary file left beside them.
    std::vector<std::string> expected = installed;
    expected.push_back ("Zorvan/Programs/Mine.xml");
    std::sort (expected.begin(), expected.end());
    EXPECT_EQ (filesUnder (prefix.path()), expected);
}

} // namespace factory_install_test
