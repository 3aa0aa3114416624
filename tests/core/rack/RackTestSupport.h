// Helpers of the rack tests: a setup folder with one section per engine, a
// rack built on it whose engines run the gain-pad program (every sample
// times a factor, after the engine's delay), so that what the matrix does
// with the host's buffers can be checked by formula.
#pragma once

#include "core/rack/EngineRack.h"
#include "tests/core/processing/AudioPathTestSupport.h"
#include "tests/core/processing/CoreTestSupport.h"

#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <string>
#include <vector>

class EngineRackTestAccess
{
public:
    static void replaceEngine (EngineRack& rack, int32_t index, std::unique_ptr<EngineProperties> engine)
    {
        rack.entry (index)->properties = std::move (engine);
    }
    // The lock of the rack's engine list (held while engines are added).
    static EventLock& engineListLock (EngineRack& rack) { return rack.engines.arrayLock(); }
};

namespace rack_testing
{

using core_testing::CoreFolder;
using core_testing::CoreParts;
using core_testing::key;
using core_testing::withoutFftWisdom;

// No lookahead, no fades: an engine's delay is its DSP block.
inline std::string padKeys()
{
    return key ("DSPBUFFER", "64") + key ("FORCEOFFSET", " 0 ") + key ("AHEADLENGTH", " 0 ")
           + key ("FADEOUTBYPASS", " 0 ") + key ("FADEINBYPASS", " 0 ");
}

// The section of engine n (counted from 1) holding the keys.
inline std::string section (int n, const std::string& keys)
{
    return key ("SETUP" + std::to_string (n), keys);
}

inline std::string chanFun (int n, const std::string& fun, const std::string& a)
{
    return key ("CHANFUN" + std::to_string (n), key ("FUN", fun) + key ("A", a));
}

inline EngineArguments argumentsFor (const CoreFolder& folder, const CoreParts& parts, int32_t rate = 44100)
{
    withoutFftWisdom();
    EngineArguments arguments;
    arguments.pool = parts.pool;
    arguments.setupFolder = Text (folder.path().c_str());
    arguments.sampleRate = rate;
    arguments.blinkClock = parts.blinkClock;
    arguments.instanceStore = parts.store;
    arguments.registry = parts.registry;
    return arguments;
}

// A rack of `engines` engines on MASTER keys plus per-engine sections.
struct TestRack
{
    CoreFolder folder;
    CoreParts parts;
    std::unique_ptr<EngineRack> rack;

    TestRack (int engines, const std::string& masterKeys, const std::string& sections = "")
    {
        folder.writeSetup (masterKeys + sections);
        rack = std::make_unique<EngineRack> (argumentsFor (folder, parts));
        for (int e = 1; e < engines; ++e)
            rack->addEngine (argumentsFor (folder, parts));
    }
    ProcessingCore& core (int index) { return *rack->core (index); }
};

// Every engine on the gain-pad program with its own factor, out of standby.
struct PadRack : TestRack
{
    std::deque<double> pads;

    PadRack (int engines, const std::string& sections = "", double pad = 0.5, const std::string& keys = padKeys())
        : TestRack (engines, keys, sections)
    {
        for (int e = 0; e < engines; ++e)
        {
            ProcessingCore& c = core (e);
            if (c.isDead())
                continue;
            pads.push_back (pad);
            AudioPathTestAccess::markStarted (c);
            c.setControlValue (8, 0.5, true);
            c.setControlValue (9, 0.5, true);
            AudioPathTestAccess::gainPadProgram (c, &pads.back(), &pads.back(), 64);
            c.setStandby (false, 0, true);
        }
    }
};

// Four channels of host audio.
struct HostAudio
{
    std::vector<std::vector<double>> channels;

    HostAudio (size_t frames, int count = 4) : channels (static_cast<size_t> (count), std::vector<double> (frames, 0.0)) {}

    static HostAudio noise (size_t frames, uint32_t seed, int count = 4)
    {
        HostAudio audio (frames, count);
        std::mt19937 random (seed);
        std::uniform_real_distribution<double> value (-0.5, 0.5);
        for (auto& channel : audio.channels)
            for (double& sample : channel)
                sample = value (random);
        return audio;
    }
    size_t frames() const { return channels[0].size(); }
    std::vector<double*> pointers (size_t offset = 0)
    {
        std::vector<double*> p;
        for (auto& channel : channels)
            p.push_back (channel.data() + offset);
        return p;
    }
};

// Runs the whole input through the matrix in blocks of `block` frames, the
// input copied first (the matrix may write into it).
inline HostAudio runThrough (EngineRack& rack, const HostAudio& input, int32_t block, int channels = 2,
                             bool replacing = true, HostAudio* startingOutput = nullptr)
{
    HostAudio in = input;
    HostAudio out = startingOutput != nullptr ? *startingOutput : HostAudio (input.frames(), 4);
    for (size_t at = 0; at < input.frames(); at += static_cast<size_t> (block))
    {
        const auto frames = static_cast<int32_t> (std::min<size_t> (static_cast<size_t> (block), input.frames() - at));
        std::vector<double*> inPointers = in.pointers (at);
        std::vector<double*> outPointers = out.pointers (at);
        HostBlock hostBlock;
        hostBlock.frames = frames;
        hostBlock.replacing = replacing;
        hostBlock.level = 2;
        hostBlock.channels = channels;
        rack.matrix().process (inPointers.data(), outPointers.data(), hostBlock);
        // The blocks outrun real time: each engine's kernel-mix worker keeps up as in a host.
        for (int32_t e = 0; e < rack.count(); ++e)
            if (const CountedRef<ProcessingCore> core = rack.core (e))
                ProcessingCoreTestAccess::finishKernelWrites (*core);
    }
    return out;
}

// The first frame (from `from` on) of channels 0 and 1 where out is not
// gain x in delayed by delay (zeros before), or -1.
inline long firstMismatch (const HostAudio& in, const HostAudio& out, size_t delay, double gain, size_t from = 0,
                           double tolerance = 1e-12, int inChannelOffset = 0)
{
    for (size_t t = from; t < out.frames(); ++t)
        for (int c = 0; c < 2; ++c)
        {
            const double want = t >= delay ? gain * in.channels[static_cast<size_t> (c + inChannelOffset)][t - delay] : 0.0;
            if (std::abs (out.channels[static_cast<size_t> (c)][t] - want) > tolerance)
                return static_cast<long> (t);
        }
    return -1;
}

} // namespace rack_testing
