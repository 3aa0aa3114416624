// What ties a loaded program to the core beyond its engines: the harmonic
// limit on the active slots and the ramp, the side-chain buffers the
// envelope followers listen to, and the mix controls' program parameters.
// The engines to itself (the loader lock and the job lock).
#include "core/processing/ProcessingCore.h"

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
        engine->slot (0).root->selectBuffers (0);
    return 0;
}

void ProcessingCore::syncEvfBuffers()
{
    bool wanted = false;
    if (sideChainRequested)
        for (int16_t i = 0; i < ProgramEngine::evfCount; ++i)
        {
            const CountedRef<EnvelopeFollowerModule> follower = engine->evfRef (i);
            wanted = wanted || (follower && follower->isActive() && follower->settings().sideChain);
        }
    if (wanted == sideChainActive)
        return;
    freeSideChainBuffers();
    if (! wanted)
        return;
    for (auto& buffer : sideChain)
        buffer.allocate (pool, poolDoubles, setup.workBufferSamples, "");
    sideChainActive = true;
}

void ProcessingCore::freeSideChainBuffers()
{
    for (auto& buffer : sideChain)
        buffer.release();
    sideChainActive = false;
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
