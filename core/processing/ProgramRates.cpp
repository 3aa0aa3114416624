// Program rates: the requested rate in microseconds as the slow (real-time)
// and fast (offline export) periods in samples, rounded up to whole engine
// blocks, and the ramp tables over which the tick cross-fades from the old
// to the new kernels. The tables of both periods are made on the caller's
// thread, so that a change of quality mode on the audio path only switches.
#include "core/processing/ProcessingCore.h"

#include "core/processing/CoreLogLevels.h"
#include "foundation/DebugLog.h"
#include "foundation/LevelCurves.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace
{

using core_log_levels::rateLogLevel;
// Periods beyond this many samples (about 24 s at 44.1 kHz) are cut to it:
// a program's rate sizes the ramp tables.
constexpr int32_t maxPeriodSamples = 1 << 20;

int32_t microsAsSamples (int32_t micros, int32_t rateHz)
{
    return micros > 0 ? static_cast<int32_t> (std::min<int64_t> (int64_t {rateHz} * micros / 1000000,
                                                                 std::numeric_limits<int32_t>::max()))
                      : micros;
}

// Up to a whole number of engine blocks, in single precision; at least 1.
int32_t roundToEngineBlocks (int32_t period, int32_t engineBlock)
{
    if (period > 0 && engineBlock > 1)
    {
        const float blocks = std::ceil (static_cast<float> (period) / static_cast<float> (engineBlock));
        period = static_cast<int32_t> (std::min<double> (static_cast<double> (blocks * static_cast<float> (engineBlock)),
                                                         std::numeric_limits<int32_t>::max()));
    }
    return std::max (period, 1);
}

} // namespace

ProcessingCore::PreparedRates ProcessingCore::prepareProgramRate (int32_t requestedMicros, const EngineLayout& layout)
{
    PreparedRates prepared;
    ProgramRates& r = prepared.rates;
    const int32_t engineBlock = layout.engineBlock;
    r.requestedMicros = requestedMicros;
    int32_t slow = roundToEngineBlocks (microsAsSamples (requestedMicros, rate), engineBlock);
    if (slow > maxPeriodSamples)
    {
        logError (Text ("PROGRAMRATE ") + Text (requestedMicros) + " too long, period cut to "
                      + Text (maxPeriodSamples), 1);
        slow = maxPeriodSamples;
    }
    r.slowPeriod = slow;
    r.fastPeriod = roundToEngineBlocks (slow / setup.exportAudioQuality, engineBlock);
    r.periodInUse = slow;
    r.processPeriod = std::max (slow, microsAsSamples (setup.processRateMicros, rate));
    r.mixPeriod = microsAsSamples (setup.mixRateMicros, rate);
    r.lastQualityMode = 0;
    if (engineBlock > 1)
        r.effectiveMicros = rate > 0 ? static_cast<int32_t> (int64_t {slow} * 1000000 / rate) : slow;
    else
        r.effectiveMicros = requestedMicros;

    if (layout.rampShape >= 0)
    {
        fillRampTables (prepared.slow, r.slowPeriod, layout.rampShape);
        if (r.fastPeriod != r.slowPeriod)
            fillRampTables (prepared.fast, r.fastPeriod, layout.rampShape);
    }
    logLine (Text ("slow PROG RATE ") + Text (r.slowPeriod), 0, rateLogLevel);
    logLine (Text ("fast PROG RATE ") + Text (r.fastPeriod), 0, rateLogLevel);
    return prepared;
}

void ProcessingCore::fillRampTables (RampTables& tables, int32_t periodSamples, int16_t shape)
{
    const int32_t count = periodSamples + 1;
    tables.a.allocate (pool, poolDoubles, count, "");
    tables.b.allocate (pool, poolDoubles, count, "");
    fillFadeCurve (count, tables.a.doubles(), shape);
    fillFadeCurve (count, tables.b.doubles(), shape);
    invertCurve (count, tables.b.doubles());
    tables.period = periodSamples;
}

// Under both core locks: the periods take effect, the countdowns restart
// and the new tables replace the old ones (freed by the caller afterwards).
void ProcessingCore::installRates (PreparedRates& prepared)
{
    rates = prepared.rates;
    std::fill (std::begin (tickCountdowns), std::end (tickCountdowns), 0);
    nextTick.periodInUse = rates.periodInUse;
    nextTick.processPeriod = rates.processPeriod;
    nextTick.mixPeriod = rates.mixPeriod;
    EventLock::Scoped hold (rampLock);
    retiredSlowRamp = std::move (slowRamp);
    retiredFastRamp = std::move (fastRamp);
    slowRamp = std::move (prepared.slow);
    fastRamp = std::move (prepared.fast);
    if (slowRamp.isReady())
        pointRampsAt (slowRamp);
    else
    {
        rampFirst = nullptr;
        rampSecond = nullptr;
        bufferPairIndex = 0;
        rampKernelPosted = false;
    }
}

// The tables an install replaced, freed after the core locks. Every install
// writes them under the ramp lock, so they are taken out under it too: two
// threads may install one after the other (engine work, the host's rate).
void ProcessingCore::freeRetiredRamps()
{
    RampTables slow;
    RampTables fast;
    {
        EventLock::Scoped hold (rampLock);
        slow = std::move (retiredSlowRamp);
        fast = std::move (retiredFastRamp);
    }
}

// Under the ramp lock: the first kernel slot plays its buffer pair 0 and the
// ramp pointers start at A and B.
void ProcessingCore::pointRampsAt (const RampTables& tables)
{
    if (engine && engine->slot (0).root)
    {
        engine->slot (0).root->selectBuffers (0);
        engine->followRootBuffers();
    }
    rampFirst = tables.a.doubles();
    rampSecond = tables.b.doubles();
    bufferPairIndex = 0;
    rampKernelPosted = false; // selectBuffers took over the kernel it waited for
}

// Under the ramp lock: the pair that rose last keeps table A (it plays on at
// full weight from the table's end); nothing is copied.
void ProcessingCore::pointRampsKeepingPairs (const RampTables& tables)
{
    rampFirst = bufferPairIndex == 0 ? tables.a.doubles() : tables.b.doubles();
    rampSecond = bufferPairIndex == 0 ? tables.b.doubles() : tables.a.doubles();
}

void ProcessingCore::setProgramRate (int32_t requestedMicros)
{
    PreparedRates prepared = prepareProgramRate (requestedMicros, live);
    installRates (prepared);
    freeRetiredRamps();
}

void ProcessingCore::setProgramRateLocked (int32_t requestedMicros)
{
    const EditNote noteEdit (*this);
    EventLock::Scoped loader (loaderLock);
    PreparedRates prepared = prepareProgramRate (requestedMicros, live);
    lockBoth();
    installRates (prepared);
    unlockBoth();
    freeRetiredRamps();
}

void ProcessingCore::allocateRampTables (int32_t slowPeriodSamples, int32_t fastPeriodSamples)
{
    releaseRampTables();
    const int16_t shape = std::max<int16_t> (live.rampShape, 0);
    fillRampTables (slowRamp, slowPeriodSamples, shape);
    if (fastPeriodSamples != slowPeriodSamples)
        fillRampTables (fastRamp, fastPeriodSamples, shape);
    EventLock::Scoped hold (rampLock);
    pointRampsAt (slowRamp);
}

void ProcessingCore::releaseRampTables()
{
    {
        EventLock::Scoped hold (rampLock);
        rampFirst = nullptr;
        rampSecond = nullptr;
        rampKernelPosted = false;
    }
    slowRamp = RampTables();
    fastRamp = RampTables();
}

bool ProcessingCore::selectRampTables (int32_t periodSamples, bool keepPairs)
{
    const RampTables* tables = nullptr;
    if (fastRamp.isReady() && fastRamp.period == periodSamples)
        tables = &fastRamp;
    else if (slowRamp.isReady() && slowRamp.period == periodSamples)
        tables = &slowRamp;
    if (tables == nullptr)
        return false;
    EventLock::Scoped hold (rampLock);
    if (keepPairs)
        pointRampsKeepingPairs (*tables);
    else
        pointRampsAt (*tables);
    return true;
}
