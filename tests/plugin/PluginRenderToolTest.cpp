/*
 * Runs the render tool as a child process through the shell and judges it by its exit code, its
 * error text and the files it leaves. Each test lays out a temporary folder of its own, because
 * what stands beside the module decides what it can play. The codes met here are 0 for a full
 * render, 5 for a render whose module has no state to give, and 1 for a data folder that does not
 * exist.
 */
#include "tests/plugin/PluginTestSupport.h"

#include <cstdlib>
#include <sys/wait.h>

namespace plugin_render_tool_test
{

// Arguments go to the shell as they stand, so callers put paths in single quotes, and environment
// must end in a blank to stay apart from the command. Each call overwrites errorFile. A child that
// did not exit by itself, such as one ended by a signal, gives -1.
int runRender (const std::string& arguments, const std::string& errorFile, const std::string& environment = "")
{
    const std::string command = environment + "'" + ZORVAN_RENDER_PATH + "' " + arguments + " > /dev/null 2> '" + errorFile + "'";
    const int status = std::system (command.c_str());
    return WIFEXITED (status) ? WEXITSTATUS (status) : -1;
}

// zorvan-render --program N through the module beside the factory library:
// the program's reverberation follows the impulse.
TEST (PluginRenderTool, RendersAFactoryProgramSelectedByItsLocation)
{
    testing_support::TempFolder folder;
    const std::filesystem::path built = plugin_testing::builtModulePath();
    std::filesystem::copy (built.parent_path() / "Zorvan", folder.file ("Zorvan"), std::filesystem::copy_options::recursive);
    std::filesystem::copy_file (built.parent_path() / "ZORVAN2.XML", folder.file ("ZORVAN2.XML"));
    std::filesystem::copy_file (built, folder.file ("zorvan.so"));
    const std::string output = folder.file ("out.wav");
    ASSERT_EQ (runRender ("--plugin '" + folder.file ("zorvan.so") + "' --signal impulse --seconds 0.5 --raw --program 1 --quiet '"
                              + output + "'",
                          folder.file ("err.txt")),
               0)
        << folder.readFile ("err.txt");
    const host::WaveAudio audio = host::readWaveFile (output);
    ASSERT_EQ (audio.channels.size(), 2u);
    double tail = 0.0;
    // Starting at frame 100 keeps a lone impulse at the very start from passing as reverberation.
    for (size_t i = 100; i < audio.channels[0].size(); ++i)
        tail = std::max (tail, std::abs (audio.channels[0][i]));
    EXPECT_GT (tail, 1e-3);
}

TEST (PluginRenderTool, ANoChunkStateAfterTheRenderIsAWarningAndExitCodeFive)
{
    const plugin_testing::ModuleFolder folder;
    // Without its setup file the module answers NOCHUNK, yet the audio is still written.
    std::filesystem::remove (folder.temp.file ("ZORVAN2.XML"));
    const std::string output = folder.temp.file ("out.wav");
    EXPECT_EQ (runRender ("--plugin '" + folder.modulePath + "' --signal impulse --seconds 0.1 --quiet '" + output + "'",
                          folder.temp.file ("err.txt")),
               5);
    EXPECT_NE (folder.read ("err.txt").find ("NOCHUNK"), std::string::npos);
    EXPECT_TRUE (std::filesystem::exists (output));
}

// --data DIR: the module, alone in its folder, runs on the setup and
// library of DIR through its host-shell descriptor.
TEST (PluginRenderTool, DataRunsTheModuleOnTheSetupAndLibraryOfAnotherFolder)
{
    const plugin_testing::ModuleFolder data;
    testing_support::TempFolder bare;
    std::filesystem::copy_file (plugin_testing::builtModulePath(), bare.file ("zorvan.so"));
    const std::string output = bare.file ("out.wav");
    // A render that plays a program makes FFT plans, which the module does
    // not free when it unloads: leak checks are left to the module's own suites.
    const std::string common = "--plugin '" + bare.file ("zorvan.so") + "' --signal impulse --seconds 0.1 --quiet ";
    // Options already set are kept, with a colon added only then: a=1 becomes a=1:detect_leaks=0,
    // while an unset variable gives just detect_leaks=0.
    const std::string noLeakCheck = "ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0 ";
    // The control run: without --data the bare folder gives code 5, so the 0 below is owed to the
    // data folder.
    EXPECT_EQ (runRender (common + "'" + output + "'", bare.file ("err.txt")), 5) << bare.readFile ("err.txt");
    ASSERT_EQ (runRender (common + "--data '" + data.temp.withSlash() + "' --save-chunk '" + bare.file ("chunk.txt") + "' '"
                              + output + "'",
                          bare.file ("err.txt"), noLeakCheck),
               0)
        << bare.readFile ("err.txt");
    EXPECT_NE (bare.readFile ("chunk.txt").find ("Room A"), std::string::npos);
    EXPECT_EQ (runRender (common + "--data '" + bare.file ("none") + "' '" + output + "'", bare.file ("err.txt")), 1);
}

} // namespace plugin_render_tool_test
