// What ties a loaded program to the core beyond its engines: the harmonic
// limit on the active slots and the ramp, the side-chain buffers the
// envelope followers listen to, and the mix controls' program parameters.
// The engines to itself (the loader lock and the job lock).
#include "core/processing/ProcessingCore.h"

#include "foundation/DebugLog.h"
#include "program/modulation/ProgramParameterModule.h"

#include <algorithm>

int16_t ProcessingCore::applyHarmonicLimit()
{
    next.activeSlots = std::max<int16_t> (std::min (setup.hDim, next.slotLimit), 0);
    if (setup.hDim != 0)
    {
        next.rampShape = engine->numbers.smooth;
        return next.rampShape;
    }
    next.rampShape = -1;
    next.rampActive = false;
    if (engine->slot (0).root)
    {
        engine->slot (0).root->selectBuffers (0);
        engine->followRootBuffers();
    }
    return 0;
}

namespace
{

// Whether one of the program's envelope followers listens to a side chain.
bool followerWantsSideChain (const ProgramEngine& program)
{
    for (int16_t i = 0; i < ProgramEngine::evfCount; ++i)
    {
        const CountedRef<EnvelopeFollowerModule> follower = program.evfRef (i);
        if (follower && follower->isActive() && follower->settings().sideChain)
            return true;
    }
    return false;
}

} // namespace

void ProcessingCore::syncEvfBuffers()
{
    const bool wanted = sideChainRequested && followerWantsSideChain (*engine);
    if (wanted != sideChainActive.load())
    {
        freeSideChainBuffers();
        if (wanted)
        {
            for (auto& buffer : sideChain)
                buffer.allocate (pool, poolDoubles, setup.workBufferSamples, "");
            sideChainActive = true;
        }
    }
    engine->flags.fourChannel = sideChainActive.load();
}

void ProcessingCore::freeSideChainBuffers()
{
    for (auto& buffer : sideChain)
        buffer.release();
    sideChainActive = false;
}

// The audio path and the tick read the buffers under the core locks: they
// are made before those locks are taken and the replaced ones freed after.
void ProcessingCore::requestSideChain (bool on)
{
    const EditNote noteEdit (*this);
    if (dead)
        return;
    EventLock::Scoped loader (loaderLock);
    sideChainRequested = on;
    const bool wanted = on && followerWantsSideChain (*engine);
    std::array<PoolBuffer, channelCount> swapped;
    if (wanted != sideChainActive.load() && wanted)
    {
        try
        {
            for (auto& buffer : swapped)
                buffer.allocate (pool, poolDoubles, setup.workBufferSamples, "");
        }
        catch (const Text& error)
        {
            logError (Text ("side-chain buffers not made: ") + error, 1);
            return;
        }
    }
    lockBoth();
    if (wanted != sideChainActive.load())
    {
        std::swap (swapped, sideChain);
        sideChainActive = wanted;
    }
    engine->flags.fourChannel = wanted;
    unlockBoth();
}

void ProcessingCore::rebindMixControls()
{
    if (dead)
        return;
    std::array<CountedRef<ProgramControl>, ProgramEngine::controlCount> controls;
    for (int32_t i = 0; i < ProgramEngine::controlCount; ++i)
        controls[static_cast<size_t> (i)] = engine->controlRef (i);
    std::array<CountedRef<ProgramParameterModule>, ProgramEngine::prmCount> parameters;
    for (int16_t i = 0; i < ProgramEngine::prmCount; ++i)
        parameters[static_cast<size_t> (i)] = engine->prmRef (i);
    linkMixControls (controls, parameters);
}
