// An envelope follower's attack time through the processing core, with the
// factory's Level Room (its program file and vectors as committed): the
// follower takes the input's RMS with the attack time the file gives in
// microseconds, and its level, 18 dB up, places the kernel between the
// plate (quiet) and the small room (loud). A step of the input from -40 to
// -10 dBFS (both inputs held at that level) moves the kernel to the small
// room alone once the RMS follower has risen to -18 dBFS: at the time a
// one-pole smoother of the squared input with that time constant gives,
// t = tau x ln ((x2^2 - s0) / (x2^2 - 10^(-18/10))). The kernel's place is
// read after every host block from the follower's output, the source the
// slot is placed by; it moves once per program period, so the switch is
// expected within one period (and one host block) after that time.
//
// The property interface gives the time in microseconds (150000), and an
// edit through it to 40000, as the follower page writes a 40 ms edit, is
// saved as 40000 and switches after 40 ms once read again.
#include "tests/core/processing/AudioPathTestSupport.h"

#include <gtest/gtest.h>

#include "core/properties/PropertyIds.h"

#include <cmath>
#include <fstream>
#include <sstream>
#include <string>

namespace follower_time_test
{

using audio_path_testing::runBlock;
using audio_path_testing::Signal;
using core_testing::key;
using core_testing::Loader;

std::string factoryFile (const std::string& path)
{
    std::ifstream in (std::string (ZORVAN_FACTORY_LIBRARY) + path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf ();
    return bytes.str ();
}

constexpr double quietLevel = 0.01; // -40 dBFS
constexpr double loudLevel = 0.31622776601683794; // -10 dBFS
constexpr double followerGain = 7.9432823472428150; // 10^(18/20): ADJUST -18 dB
constexpr int32_t hostBlock = 16;

// The sample, counted from the step, at which the smoother of the squared
// input first reaches the level that puts the kernel at the small room
// alone, for a time constant of tau samples: quiet since the load for
// quietSamples, then loud.
double expectedSwitchSamples (double tauSamples, int32_t quietSamples)
{
    const double a = std::exp (-1.0 / tauSamples);
    const double before = quietLevel * quietLevel * (1.0 - std::pow (a, quietSamples));
    const double loud = loudLevel * loudLevel;
    const double wanted = 1.0 / (followerGain * followerGain);
    return std::log ((loud - wanted) / (loud - before)) / std::log (a);
}

// The host samples from the step to the end of the first block after which
// the follower places the kernel at the small room alone; -1 when it never
// does within a second.
int32_t measuredSwitchSamples (ProcessingCore& core, int32_t rateHz, int32_t quietSamples)
{
    const CountedRef<ModSource> place = core.programEngine ()->sources ()->find (Text ("EVF1"));
    const auto frames = static_cast<size_t> (quietSamples + rateHz);
    Signal in (frames);
    for (size_t i = 0; i < frames; ++i)
        in.left[i] = in.right[i] = i < static_cast<size_t> (quietSamples) ? quietLevel : loudLevel;
    Signal out (frames);
    for (size_t at = 0; at + hostBlock <= frames; at += hostBlock)
    {
        runBlock (core, in, out, at, hostBlock);
        const auto end = static_cast<int32_t> (at) + hostBlock;
        if (end > quietSamples && place->value () >= 1.0)
            return end - quietSamples;
    }
    return -1;
}

// A loader at the rate with Level Room's file and vectors in its library
// (location 1), as the factory's master setup plays it.
struct LevelRoomCore
{
    explicit LevelRoomCore (int32_t rateHz)
        : loader (key ("DSPBUFFER", "256") + key ("OTIMED", "3") + key ("OFREQD", "20") + key ("ZEROLATENCY", "1")
                + key ("RATECONVERSION", "9000000") + key ("LFREQD", "10000000"),
            rateHz)
    {
        for (const char* vector : { "BrightPlate.wav", "SmallRoom.wav" })
            loader.folder.write (std::string ("vectors/") + vector, factoryFile (std::string ("Vectors/") + vector));
        loader.writeProgram ("LevelRoom.xml", factoryFile ("Programs/LevelRoom.xml"));
        loader.place (1, "LevelRoom");
    }

    // Loads location and starts the core; the follower's attack time then.
    void play (int32_t location)
    {
        ASSERT_TRUE (loader.load (location));
        audio_path_testing::startAtUnityGain (*loader.core);
    }

    Loader loader;
};

TEST (FollowerTime, LevelRoomSwitchesItsKernelAfterTheFilesAttackAndAfterAnEditOf40MsSavedAndReadAgain)
{
    for (const int32_t rateHz : { 48000, 96000 })
    {
        SCOPED_TRACE (rateHz);
        LevelRoomCore level (rateHz);
        level.play (1);
        ProcessingCore& core = *level.loader.core;
        PropertyArgs follower { 0, 0 };
        EXPECT_EQ (core.getLong (PropertyIds::evfMinAttack, &follower), 150000);
        EXPECT_EQ (core.getLong (PropertyIds::evfMaxAttack, &follower), 150000);

        const int32_t period = ProcessingCoreTestAccess::rates (core).periodInUse;
        const int32_t quiet = rateHz / 10;
        const auto check = [&] (double attackMs)
        {
            const double expected = expectedSwitchSamples (attackMs * 0.001 * rateHz, quiet);
            const int32_t measured = measuredSwitchSamples (core, rateHz, quiet);
            std::printf ("follower attack_ms=%g rate=%d period_samples=%d switch_expected_samples=%.1f measured=%d\n", attackMs,
                rateHz, period, expected, measured);
            EXPECT_GE (measured, expected - hostBlock);
            EXPECT_LE (measured, expected + period + hostBlock);
        };
        check (150.0);

        // The page's edit: both attack times as microseconds, then a restart.
        core.setLong (PropertyIds::evfMinAttack, 40000, &follower);
        core.setLong (PropertyIds::evfMaxAttack, 40000, &follower);
        core.doCommand (PropertyIds::evfRestart, &follower);
        EXPECT_EQ (core.getLong (PropertyIds::evfMinAttack, &follower), 40000);
        const std::string saved = core.getText (PropertyIds::programXml, nullptr).toStdString ();
        EXPECT_NE (saved.find ("<MINATTACK> 40000 </MINATTACK>"), std::string::npos) << saved;

        level.loader.writeProgram ("LevelRoom40.xml", saved);
        level.loader.place (2, "LevelRoom40");
        level.play (2);
        EXPECT_EQ (core.getLong (PropertyIds::evfMinAttack, &follower), 40000);
        check (40.0);
    }
}

} // namespace follower_time_test
