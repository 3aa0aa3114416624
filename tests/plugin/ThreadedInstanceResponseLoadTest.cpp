// Response files loaded from the panel while everything else runs: the
// host's audio thread processes blocks and moves parameter 0, the window's
// thread hands files over (good ones and a refused one) and reads the LCD,
// the host's thread saves the state chunk, the control thread updates the
// display and the display's thread loads each program; the loader imports
// on its own thread and writes the recent files. Nothing may race
// (ThreadSanitizer), hang or play a sample that is not finite, and every
// load ends with the file's program playing.
#include "core/properties/PropertyIds.h"
#include "editor/EditorPanel.h"
#include "plugin/PluginEffect.h"
#include "plugin/ResponseInChunk.h"
#include "tests/plugin/InstancePageSupport.h"
#include "tests/plugin/InstanceTestSupport.h"
#include "tools/host/WaveFile.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace threaded_instance_response_load_test
{

using plugin_testing::AutomatedAudioThread;
using plugin_testing::effectOf;
using plugin_testing::eventually;

// A short stereo response made here: a tap and a decaying sine.
std::string writeResponse (const testing_support::TempFolder& folder, const std::string& name, double frequency)
{
    std::vector<std::vector<double>> channels (2, std::vector<double> (4800, 0.0));
    for (size_t i = 0; i < channels[0].size(); ++i)
    {
        const double decay = std::exp (-static_cast<double> (i) / 800.0);
        channels[0][i] = 0.5 * decay * std::sin (frequency * static_cast<double> (i));
        channels[1][i] = 0.4 * decay * std::cos (frequency * static_cast<double> (i));
    }
    const std::string path = folder.file (name);
    host::writeWaveFile (path, channels, 48000, host::SampleFormat::float32);
    return path;
}

TEST (ThreadedInstanceResponseLoad, FilesLoadWhileAudioPlaysAndTheStateIsSaved)
{
    plugin_testing::KeyedFactoryFolder folder;
    testing_support::TempFolder files;
    const std::string recent = files.file ("recent-responses");
    InstanceOptions options = folder.options();
    options.recentResponsesFile = recent.c_str();
    options.editorInHostWindow = false;
    auto plugin = plugin_testing::startInstance (options);
    PluginEffect& effect = effectOf (*plugin);
    ResponseDropTarget& panel = *effect.editorPanel()->responseDropTarget();
    const std::string responses[] {writeResponse (files, "One.wav", 0.01), writeResponse (files, "Two.wav", 0.03)};
    files.writeFile ("bad.wav", "not a sound");

    AutomatedAudioThread audio (*plugin);
    uint64_t handed = 0;
    for (int round = 0; round < 2; ++round)
        for (const std::string& path : {responses[0], files.file ("bad.wav"), responses[1]})
        {
            panel.dropped ({path}, {});
            ++handed;
            // Meanwhile the host saves and the editor reads the LCD.
            for (int k = 0; k < 3; ++k)
            {
                const std::vector<uint8_t> chunk = plugin->getChunk (false);
                EXPECT_FALSE (chunk.empty());
                EXPECT_FALSE (plugin_testing::lcdText (effect).empty());
            }
            ASSERT_TRUE (eventually ([&] { return effect.responseLoader()->loadsDone() >= handed; }));
        }
    ASSERT_TRUE (eventually ([&] {
        return effect.responseLoader()->isIdle() && ! effect.displayServer()->isLoadUnderWay()
               && effect.rackRef()->getText (PropertyIds::programName, nullptr).trim() == "Two";
    }));
    const std::vector<uint8_t> bytes = plugin->getChunk (false);
    const ChunkResponse note = takeResponseFromChunk (std::string (bytes.begin(), bytes.end()));
    ASSERT_TRUE (note.file.has_value());
    EXPECT_EQ (note.file->path, responses[1]);
    audio.stop();
    EXPECT_TRUE (audio.allFinite());
    EXPECT_GT (audio.blocks(), 20);
}

} // namespace threaded_instance_response_load_test
