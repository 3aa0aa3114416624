// The settings that change the slot engines while audio runs (the variant
// rows, the host buffer, the slot counts and the smooth slot) and the slot
// queries the host and the panel ask. Every change that reconfigures runs
// as a program load does: the loader lock, the fade into the bypass, the
// job lock for the configuration, a short install under both core locks,
// and the bypass left unless it was on before, once the new engines have
// published their kernels. The audio path never waits for the work.
#include "core/processing/ProcessingCore.h"

#include "foundation/DebugLog.h"

#include <algorithm>

namespace
{

constexpr int16_t hostBufferLogLevel = 3;

} // namespace

// The engines to itself. The active slots and the ramp follow HDIM and the
// smooth slot; every slot is configured on the row and shares anew.
bool ProcessingCore::rebuildSlotEngines (int16_t row)
{
    applyHarmonicLimit();
    next.rampActive = ! next.hybrid && next.rampShape >= 0 && next.slotCount > 0 && smoothBuffersExist();
    const bool adjusted = adjustOptimization (row);
    return assignSlotBuffers() && adjusted;
}

bool ProcessingCore::prepareOfflineRender()
{
    if (dead || isNotStarted())
        return false;
    renderingOffline.store (true);
    bool staggered = false;
    {
        EventLock::Scoped loader (loaderLock);
        for (int16_t slot = 0; slot < playerSlotCount(); ++slot)
            if (const ConvolverModule* module = convolverModuleOf (slot))
                staggered = staggered || module->channelsStaggered();
    }
    if (! staggered)
        return false;
    reconfigureEngines();
    return true;
}

bool ProcessingCore::smoothBuffersExist() const
{
    return engine->slot (0).loaded && engine->slot (0).secondLeft != nullptr && engine->slot (0).secondRight != nullptr;
}

void ProcessingCore::setOptimization (int16_t row)
{
    if (dead)
        return;
    withEnginesReserved (Standby::restoreAfterKernels, [this, row] { return rebuildSlotEngines (row < 1 ? setup.oTimed : row); });
}

bool ProcessingCore::setFrequencyVariant (int16_t row)
{
    if (dead)
        return false;
    {
        EventLock::Scoped loader (loaderLock);
        if (! isVariantUsable (row))
            return false;
    }
    withEnginesReserved (Standby::restoreAfterKernels, [this, row] {
        {
            EventLock::Scoped settings (propertyState.settingsLock);
            setup.oFreqD = row;
        }
        for (PlayerSlot& slot : slots)
            slot.player->setDefaultRow (row);
        return rebuildSlotEngines (setup.oTimed);
    });
    return true;
}

void ProcessingCore::setHostBuffer (int32_t samples)
{
    if (dead)
        return;
    bool reconfigure = false;
    {
        EventLock::Scoped loader (loaderLock);
        int32_t wanted = samples;
        if (wanted <= 0)
            wanted = setup.hostBufferSamples > 0 ? setup.hostBufferSamples : live.engineBlock;
        if (wanted == setup.hostBufferSamples)
            return;
        setup.hostBufferSamples = wanted;
        reconfigure = setup.zeroLatency;
        if (reconfigure)
            logLine (Text ("beanhostbuffer *hostdim: ") + Text (wanted), 0, hostBufferLogLevel);
    }
    // Zero-latency engines are dimensioned for the host's block.
    if (reconfigure)
        reconfigureEngines();
}

int32_t ProcessingCore::hostBuffer()
{
    if (dead)
        return 0;
    EventLock::Scoped loader (loaderLock);
    return setup.hostBufferSamples;
}

void ProcessingCore::setHarmonicDimension (int16_t hDim)
{
    if (dead)
        return;
    withEnginesReserved (Standby::restoreAfterKernels, [this, hDim] {
        {
            EventLock::Scoped settings (propertyState.settingsLock);
            setup.hDim = hDim;
        }
        return rebuildSlotEngines (setup.oTimed);
    });
}

void ProcessingCore::setProgramSlotLimit (int16_t limit)
{
    if (dead)
        return;
    withEnginesReserved (Standby::restoreAfterKernels, [this, limit] {
        engine->numbers.hdim = limit;
        next.slotLimit = limit >= 1 && limit <= next.slotCount ? limit : next.slotCount;
        return rebuildSlotEngines (setup.oTimed);
    });
}

bool ProcessingCore::selectSmoothSlot (int16_t slot)
{
    const EditNote noteEdit (*this);
    if (dead)
        return false;
    bool result = true;
    bool rebuild = false;
    {
        EventLock::Scoped loader (loaderLock);
        const bool ready = smoothBuffersExist();
        if (live.hybrid && slot >= 0)
        {
            // The hybrid slot plays its own kernel: no smoothing beside it.
            engine->numbers.smooth = -1;
            rebuild = live.rampShape >= 0;
            result = false;
        }
        else if (! ready)
        {
            // Taken with the next load, which makes the smooth buffers.
            if (slot >= 0)
                engine->numbers.smooth = slot;
            result = slot < 0;
        }
        else
        {
            engine->numbers.smooth = slot < 0 ? int16_t (-1) : slot;
            rebuild = true;
        }
    }
    if (! rebuild)
        return result;
    // New ramp tables for the current period come with the rates the
    // adjustment asks for; slot 0 plays its first buffer pair again without.
    withEnginesReserved (Standby::restoreAfterKernels, [this] {
        if (engine->numbers.smooth < 0 && engine->slot (0).root)
        {
            engine->slot (0).root->selectBuffers (0);
            engine->followRootBuffers();
        }
        return rebuildSlotEngines (setup.oTimed);
    });
    return result;
}

int16_t ProcessingCore::smoothSlot()
{
    if (dead)
        return -1;
    EventLock::Scoped loader (loaderLock);
    return live.rampShape;
}

int32_t ProcessingCore::maxSlotDimension()
{
    if (dead || isNotStarted() || standbyFlag())
        return 0;
    // The loader lock keeps a load out while the slots are read.
    EventLock::Scoped loader (loaderLock);
    int32_t largest = 0;
    const int32_t active = std::min<int32_t> (live.activeSlots, engine->slotCount());
    for (int32_t s = 0; s < active; ++s)
        if (engine->slot (s).loaded)
            largest = std::max (largest, engine->slot (s).dims.train2);
    return largest;
}
