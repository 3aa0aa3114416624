// A response file loaded from the panel of an LV2 instance (its load key,
// its chooser or a drop: the effect's loader called as the panel's window
// thread calls it), the instance driven through its entry points as a host
// drives it: the host is told the file (a patch:Set of the file property on
// the atom output, as for a file it chose itself, also after one it did
// choose), the state saves it under the file property's keys, and restored
// in a fresh instance on another user's folder it plays the same. The panel
// is never open here: a load that finishes with no panel takes effect all
// the same.
#include "lv2/PortLayout.h"
#include "library/slots/FileSystemManager.h"
#include "plugin/PluginEffect.h"
#include "plugin/ResponseInChunk.h"
#include "tests/lv2/HostedInstance.h"
#include "tests/support/TempFolder.h"

#include <lv2/atom/forge.h>
#include <lv2/atom/util.h>
#include <lv2/patch/patch.h>
#include <lv2/state/state.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>

namespace lv2_instance_panel_load_test
{

using namespace lv2_instance_testing;
namespace fs = std::filesystem;

// An impulse on the left input once the program change's fades are over
// (0.75 s), and what both outputs play from there on.
std::vector<float> renderImpulse (HostedInstance& host)
{
    host.runSilence (static_cast<int32_t> (0.75 * rate / block));
    std::vector<float> impulse (block * 16, 0.0f);
    impulse[0] = 1.0f;
    std::vector<float> rendered[2];
    for (size_t at = 0; at < impulse.size (); at += block)
        host.run (impulse, {}, at, rendered);
    rendered[0].insert (rendered[0].end (), rendered[1].begin (), rendered[1].end ());
    return rendered[0];
}

// The best normalised correlation of the left output with the response
// over the lags a latency may bring.
double correlationWithResponse (const std::vector<float>& rendered, const std::vector<float>& response)
{
    double best = -1.0;
    for (size_t lag = 0; lag + response.size () <= rendered.size () / 2 && lag < 2048; ++lag)
    {
        double ab = 0.0, aa = 0.0, bb = 0.0;
        for (size_t i = 0; i < response.size (); ++i)
        {
            ab += static_cast<double> (rendered[lag + i]) * response[i];
            aa += static_cast<double> (rendered[lag + i]) * rendered[lag + i];
            bb += static_cast<double> (response[i]) * response[i];
        }
        if (aa > 0.0 && bb > 0.0)
            best = std::max (best, ab / std::sqrt (aa * bb));
    }
    return best;
}

double largestGap (const std::vector<float>& a, const std::vector<float>& b)
{
    double gap = a.size () == b.size () ? 0.0 : INFINITY;
    for (size_t i = 0; i < a.size () && i < b.size (); ++i)
        gap = std::max (gap, static_cast<double> (std::fabs (a[i] - b[i])));
    return gap;
}

TEST (Lv2InstancePanelLoad, aFileLoadedFromThePanelIsToldToTheHostAndTheStateKeepsIt)
{
    testing_support::TempFolder temp;
    const std::string hostsFile = temp.file ("chosen-in-the-host.wav");
    const std::string panelsFile = temp.file ("room.wav");
    writeResponseFile (hostsFile);
    std::vector<float> reversed = responseSamples (); // another response for the panel's file
    std::reverse (reversed.begin (), reversed.end ());
    writeResponseFile (panelsFile, reversed);

    State saved;
    std::vector<float> played;
    int32_t location = -1;
    {
        HostedInstance host (temp.file ("home-first"));
        ASSERT_TRUE (host.isValid ());
        host.runSilence (4);
        const int32_t factory = host.playing ();

        // The host's own choice first, told back as ever.
        host.chooseFile (hostsFile);
        host.runSilence (4);
        ASSERT_FALSE (host.filesTold ().empty ());
        EXPECT_EQ (host.filesTold ().back (), hostsFile);
        const int32_t hostsLocation = host.playing ();
        EXPECT_NE (hostsLocation, factory);

        // Then the panel's: its program plays, and the host is told its file.
        ASSERT_TRUE (loadFromPanel (host, panelsFile));
        host.runSilence (4);
        location = host.playing ();
        EXPECT_NE (location, hostsLocation);
        EXPECT_EQ (host.filesTold ().back (), panelsFile);
        played = renderImpulse (host);
        EXPECT_GE (correlationWithResponse (played, reversed), 0.99);

        // The state names the panel's file under the file property's keys,
        // and the chunk carries no second note of it.
        saved = host.save ();
        EXPECT_EQ (host.text (saved, zorvan_lv2::impulseResponseKey), panelsFile);
        EXPECT_EQ (host.text (saved, zorvan_lv2::responseAsChosenKey), panelsFile);
        EXPECT_FALSE (takeResponseFromChunk (host.text (saved, zorvan_lv2::chunkKey)).file.has_value ());
    }

    // Another user's fresh folder: the file imported again, the same render.
    const std::string otherHome = temp.file ("home-other");
    HostedInstance host (otherHome);
    ASSERT_TRUE (host.isValid ());
    host.runSilence (2);
    const std::string auditions = otherHome + "/zorvan/Zorvan/Vectors/Auditions";
    const auto holdsRoom = [&] {
        std::error_code error;
        for (const fs::directory_entry& entry : fs::directory_iterator (auditions, error))
            if (entry.path ().filename ().string ().rfind ("room-", 0) == 0)
                return true;
        return false;
    };
    ASSERT_FALSE (holdsRoom ());
    ASSERT_EQ (host.restore (saved), LV2_STATE_SUCCESS);
    host.runSilence (4);
    EXPECT_TRUE (holdsRoom ()); // tried again here: the audition's copy, not a program of the list
    EXPECT_TRUE (FileSystemManager::isAuditionSlot (host.playing ()) && FileSystemManager::isAuditionSlot (location));
    ASSERT_FALSE (host.filesTold ().empty ());
    EXPECT_EQ (host.filesTold ().back (), panelsFile);
    const std::vector<float> restored = renderImpulse (host);
    const double peak = largestGap (played, std::vector<float> (played.size (), 0.0f));
    EXPECT_GT (peak, 0.0);
    EXPECT_LE (largestGap (played, restored), 1e-6 * peak);
}

} // namespace lv2_instance_panel_load_test
