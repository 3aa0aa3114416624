// An instance's run as a host drives it, on a setup folder made here: the
// host's rate and block reach the engines through the router, the boot
// starts them, an impulse comes out exactly the reported latency late, and
// the state chunk moved into a second rack saves the same bytes and plays
// the same output.
#include "core/properties/PropertyIds.h"
#include "tests/core/processing/BootTestSupport.h"
#include "tests/core/rack/RackTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

namespace engine_rack_host_run_test
{

using boot_testing::BootFolder;
using boot_testing::listEntry;
using boot_testing::setupList;
using core_testing::key;
using core_testing::kernelSlot;
using core_testing::program;
using rack_testing::argumentsFor;
using rack_testing::HostAudio;
using Id = PropertyIds;

constexpr int32_t hostRate = 48000;
constexpr int32_t hostBlock = 64;

// Location 0: a one-tap unit kernel; location 1: a decaying noise kernel.
// The vectors are at the host's rate, so that no resampling blurs the tap.
struct HostRunFolder
{
    BootFolder boot;

    HostRunFolder()
        : boot (boot_testing::baseKeys() + key ("FORCEOFFSET", " 0 ") + key ("AHEADLENGTH", " 0 ")
                    + key ("FADEOUTBYPASS", " 0 ") + key ("FADEINBYPASS", " 0 "),
                setupList ({listEntry (0, "UNIT.xml"), listEntry (1, "NOISE.xml")}))
    {
        std::mt19937 random (41);
        std::uniform_real_distribution<float> value (-0.5f, 0.5f);
        std::vector<float> left (256), right (256);
        for (size_t i = 0; i < left.size(); ++i)
        {
            const float decay = std::exp (-static_cast<float> (i) / 50.0f);
            left[i] = decay * value (random);
            right[i] = decay * value (random);
        }
        boot.folder.write ("vectors/unit.wav", core_testing::floatWaveBytes ({1.0f}, {1.0f}, hostRate));
        boot.folder.write ("vectors/noise.wav", core_testing::floatWaveBytes (left, right, hostRate));
        boot.folder.write ("programs/UNIT.xml", program ("Unit", kernelSlot (1, "unit.wav")));
        boot.folder.write ("programs/NOISE.xml", program ("Noise", kernelSlot (1, "noise.wav")));
    }

    // Two engines chained in rows 0 and 1, told the host's rate and block
    // through the router, then booted.
    std::unique_ptr<EngineRack> bootedRack() const
    {
        auto rack = std::make_unique<EngineRack> (argumentsFor (boot.folder, boot.parts));
        rack->addEngine (argumentsFor (boot.folder, boot.parts));
        rack->setInt (Id::hostCallRate, hostRate, nullptr);
        rack->setInt (Id::hostBlockSize, hostBlock, nullptr);
        rack->setBool (Id::bootStep, true, nullptr);
        EXPECT_EQ (rack->getText (Id::bootStepNumber, nullptr), "STARTING...");
        return rack;
    }
};

// The input through the rack in host blocks, replacing.
HostAudio play (EngineRack& rack, const HostAudio& input)
{
    return rack_testing::runThrough (rack, input, hostBlock);
}

std::string savedChunk (EngineRack& rack)
{
    const char* text = nullptr;
    const int32_t length = rack.saveChunk (&text);
    return text != nullptr && length > 0 ? std::string (text, static_cast<size_t> (length)) : std::string();
}

TEST (RackHostRun, AnImpulsePeaksAtTheReportedLatencyAndTheChunkMovesIntact)
{
    const HostRunFolder folder;
    const std::unique_ptr<EngineRack> rack = folder.bootedRack();
    for (int e = 0; e < 2; ++e)
    {
        ProcessingCore& core = *rack->core (e);
        ASSERT_FALSE (core.isNotStarted()) << e;
        EXPECT_EQ (core.sampleRate(), hostRate) << e;
        EXPECT_EQ (core.hostBlockSize(), hostBlock) << e;
        EXPECT_EQ (core.currentLocation(), 0) << e;
        EXPECT_FALSE (core.isInStandby()) << e;
    }

    // The impulse after a settling stretch of silence: the largest output
    // sample lies exactly long 49 samples after it.
    const int32_t latency = rack->getLong (Id::latency, nullptr);
    ASSERT_GT (latency, 0);
    ASSERT_EQ (latency, rack->core (0)->latencySamples() + rack->core (1)->latencySamples());
    constexpr size_t impulseAt = 8192;
    HostAudio impulse (impulseAt + static_cast<size_t> (latency) + 4096, 2);
    impulse.channels[0][impulseAt] = 0.5;
    impulse.channels[1][impulseAt] = -0.25;
    const HostAudio heard = play (*rack, impulse);
    for (size_t c = 0; c < 2; ++c)
    {
        size_t peak = 0;
        for (size_t t = 1; t < heard.frames(); ++t)
            if (std::abs (heard.channels[c][t]) > std::abs (heard.channels[c][peak]))
                peak = t;
        EXPECT_EQ (static_cast<int64_t> (peak) - static_cast<int64_t> (impulseAt), latency) << "channel " << c;
        EXPECT_GT (std::abs (heard.channels[c][peak]), 0.0) << "channel " << c;
    }

    // The noise program on both engines; its chunk moved into a second rack.
    rack->setInt (Id::selectLocation, 1, nullptr);
    for (int e = 0; e < 2; ++e)
        ASSERT_EQ (rack->core (e)->currentLocation(), 1) << e;
    const std::string chunk = savedChunk (*rack);
    ASSERT_NE (chunk.find ("<MULTI>"), std::string::npos) << chunk;
    const std::unique_ptr<EngineRack> second = folder.bootedRack();
    second->loadChunk (chunk.data(), static_cast<int32_t> (chunk.size()));
    for (int e = 0; e < 2; ++e)
        EXPECT_EQ (second->core (e)->currentLocation(), 1) << e;
    EXPECT_EQ (savedChunk (*second), chunk);

    // The same input from silence on gives the same output.
    HostAudio input = HostAudio::noise (16384, 43, 2);
    std::fill_n (input.channels[0].begin(), 8192, 0.0);
    std::fill_n (input.channels[1].begin(), 8192, 0.0);
    const HostAudio first = play (*rack, input);
    const HostAudio moved = play (*second, input);
    double peak = 0.0;
    for (size_t t = 0; t < first.frames(); ++t)
        peak = std::max ({peak, std::abs (first.channels[0][t]), std::abs (first.channels[1][t])});
    ASSERT_GT (peak, 0.01);
    // The program text keeps the gains in decibels to six digits: the
    // restored gain (6.0206 dB) is within 1e-8 of the exact 2.
    for (size_t c = 0; c < 2; ++c)
        for (size_t t = 0; t < first.frames(); ++t)
            ASSERT_NEAR (moved.channels[c][t], first.channels[c][t], 1e-7 * peak) << "channel " << c << " frame " << t;
}

} // namespace engine_rack_host_run_test
