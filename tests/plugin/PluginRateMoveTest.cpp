// An instance that has played at 48 kHz and is moved by the host to another
// rate (suspend, setSampleRate, resume) plays its program at the new rate,
// through a copy of the module beside the factory library: location 5,
// Chamber 44k, whose 44.1 kHz response is converted to the host's rate when
// the program loads. At 44.1 and 96 kHz, offline and in real time, with the
// resume on the audio thread (a host's export starting) and on another, in
// seeded blocks of 1 to 512 frames, an impulse every 0.6 s (each response
// alone, 0.5 s long):
// - after the move no sample is above the largest the program gives at the
//   new rate (a fresh instance's response): neither kernels made for the old
//   rate nor the dry input of a standby is heard while the program loads
//   again;
// - offline the first period after the move is a fresh instance's at the new
//   rate; in real time (silence while the program loads) the first period
//   that sounds is.
#include "tests/plugin/PluginTestSupport.h"
#include "tests/support/Sanitizers.h"

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

namespace plugin_rate_move_test
{

using Render = std::vector<std::vector<double>>; // per output channel

constexpr int32_t chamber44k = 5;             // the factory location
constexpr double playedRate = 48000.0;
constexpr double periodSeconds = 0.6;         // an impulse, then silence past its response
constexpr double relativeTolerance = 1e-6;    // of the fresh response's peak
constexpr uint64_t blockSeed = 41;

struct Case
{
    double rate;
    int32_t level;
    bool resumeOnAudioThread;
};

std::string caseName (const testing::TestParamInfo<Case>& info)
{
    const Case& c = info.param;
    return std::to_string (static_cast<int32_t> (c.rate)) + (c.level == vst::ProcessLevel::offline ? "_offline" : "_realtime")
           + (c.resumeOnAudioThread ? "_resumeOnAudioThread" : "_resumeOnAnother");
}

// Under a sanitizer (module and test code several times slower) 96 kHz only.
std::vector<Case> cases()
{
    std::vector<Case> all;
    for (const double rate : { 44100.0, 96000.0 })
        for (const int32_t level : { vst::ProcessLevel::offline, vst::ProcessLevel::realtime })
            for (const bool onAudioThread : { true, false })
                if (! testing_support::underSanitizer || rate == 96000.0)
                    all.push_back ({ rate, level, onAudioThread });
    return all;
}

// One period at the rate: an impulse, then silence.
Render renderPeriod (host::PluginHost& plugin, double rate)
{
    std::vector<double> period (static_cast<size_t> (rate * periodSeconds), 0.0);
    period[0] = 1.0;
    return plugin_testing::renderThrough (plugin, period, host::BlockPattern::random (blockSeed, 512));
}

// Empty when every channel of heard is wanted's within the tolerance of
// wanted's peak, else where they first differ.
std::string difference (const Render& heard, const Render& wanted)
{
    const double allowed = relativeTolerance * plugin_testing::peakOf (wanted);
    for (size_t c = 0; c < wanted.size(); ++c)
        for (size_t i = 0; i < wanted[c].size(); ++i)
            if (! (std::abs (heard[c][i] - wanted[c][i]) <= allowed))
                return "channel " + std::to_string (c) + " frame " + std::to_string (i) + ": " + std::to_string (heard[c][i])
                       + " where " + std::to_string (wanted[c][i]) + " is due";
    return std::string();
}

class MovedToAnotherRate : public testing::TestWithParam<Case>
{
protected:
    std::unique_ptr<host::PluginHost> startWithChamber (double rate, int32_t level) const
    {
        auto plugin = factory.start (rate, 512, level);
        plugin_testing::selectProgram (*plugin, chamber44k);
        return plugin;
    }

    plugin_testing::FactoryModuleCopy factory;
};

TEST_P (MovedToAnotherRate, PlaysNothingLouderThanTheProgramAndThenItsResponseAtTheNewRate)
{
    const Case c = GetParam();
    const Render fresh = renderPeriod (*startWithChamber (c.rate, vst::ProcessLevel::offline), c.rate);
    const double bound = plugin_testing::peakOf (fresh) * (1.0 + relativeTolerance);
    ASSERT_GT (bound, 0.0);

    auto plugin = startWithChamber (playedRate, c.level);
    renderPeriod (*plugin, playedRate);
    plugin->suspend();
    plugin->setSampleRate (c.rate);
    if (c.resumeOnAudioThread)
        plugin->resume();
    else
        std::thread ([&] { plugin->resume(); }).join();

    Render heard = renderPeriod (*plugin, c.rate);
    if (c.level == vst::ProcessLevel::offline)
    {
        EXPECT_LE (plugin_testing::peakOf (heard), bound);
        EXPECT_EQ (difference (heard, fresh), "");
        return;
    }
    // In real time the periods that fall while the program loads again are
    // silent; the first that sounds is the response at the new rate.
    double largest = 0.0;
    int64_t soundingBefore = 0;
    const bool responded = plugin_testing::eventually ([&] {
        largest = std::max (largest, plugin_testing::peakOf (heard));
        if (difference (heard, fresh).empty())
            return true;
        soundingBefore += plugin_testing::peakOf (heard) > 0.0 ? 1 : 0;
        heard = renderPeriod (*plugin, c.rate);
        return false;
    });
    EXPECT_LE (largest, bound);
    EXPECT_TRUE (responded) << "no period gave the response at the new rate";
    EXPECT_EQ (soundingBefore, 0) << "periods that sounded otherwise before it";
}

INSTANTIATE_TEST_SUITE_P (RatesLevelsAndThreads, MovedToAnotherRate, testing::ValuesIn (cases()), caseName);

} // namespace plugin_rate_move_test
