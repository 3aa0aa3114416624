// The processor diagnostic: times the time-domain engine variants on this
// processor and keeps the fastest as OTIMED.
#include "core/processing/ProcessorDiagnostic.h"

#include "core/processing/CoreLogLevels.h"
#include "core/processing/ProcessingCore.h"
#include "foundation/DebugLog.h"
#include "platform/os/OsThread.h"

#include <algorithm>

namespace
{

// Picks the time-domain variant by running each candidate over silent buffers and comparing
// counter readings taken just before and just after. runDiagnostic takes the gate and the locks
// and pins the thread, then has timeVariantsOnFirstSlot wrap slot 0's player in VariantTiming
// callbacks and hand them to fastestVariant. The callbacks run in a fixed order per candidate:
// configure, counter, processOnce repeatedly, counter again. The winner ends up in setup.oTimed,
// and slot 0 is left with its engine released.
constexpr int16_t diagnosticLogLevel = 3;
using core_log_levels::errorLevel;
constexpr int32_t callsPerDspBufferSample = 20;
constexpr int16_t firstTimedVariant = 1;
constexpr int16_t lastTimedVariant = 5;

// The thread goes to the lowest of its processors (the first that accepts
// it), so that the counter readings come from one processor.
void pinToLowestProcessor (uint64_t processors)
{
    // Bits 0 to 31 are tried, lowest first: a mask of 12 (binary 1100) tries bit 2 before bit 3.
    // If none is accepted, or the mask is 0, the thread keeps the affinity it had.
    for (int bit = 0; bit < 32; ++bit)
    {
        const uint64_t one = uint64_t {1} << bit;
        if ((processors & one) == 0)
            continue;
        if (os::setCurrentThreadAffinity (one))
        {
            os::yieldProcessor();
            return;
        }
    }
}

} // namespace

int32_t diagnosticImpulseLength (int32_t rateHz, int32_t lTimedMicros)
{
    // The product needs 64 bits: 48000 Hz x 100000 microseconds is 4,800,000,000 before the
    // division.
    const int64_t n = int64_t {rateHz} * lTimedMicros / 1000000;
    if (n <= 0)
        return 0;
    // A power of two has a single bit set, so n & (n - 1) is 0. The test would also pass 1, which
    // n >= 2 sends on to the loop to become 2.
    if (n >= 2 && (n & (n - 1)) == 0)
        return static_cast<int32_t> (std::min<int64_t> (n, 1 << 30));
    int64_t power = 2;
    // A length of 2400 (48000 Hz, 50000 microseconds) climbs 2, 4, 8 and on to 4096. The climb
    // stops at 2^30, so the result fits an int32_t.
    while (power <= n && power < (1 << 30))
        power <<= 1;
    return static_cast<int32_t> (power);
}

int16_t fastestVariant (const std::vector<int16_t>& candidates, int32_t dspBuffer, const VariantTiming& timing)
{
    // While best is negative nothing has been measured, so the first count is accepted without
    // being compared with the initial 0 in bestCount.
    int16_t best = -1;
    uint64_t bestCount = 0;
    for (const int16_t variant : candidates)
    {
        const int32_t samplesPerCall = timing.configure (variant);
        // The check on samplesPerCall also keeps a failed set-up (0 or less) from reaching the
        // division.
        const int32_t k = samplesPerCall > 0 ? dspBuffer / samplesPerCall : 0;
        if (k <= 0)
        {
            timing.log (Text ("variant ") + Text (static_cast<int32_t> (variant)) + " not measured");
            continue;
        }
        // With a DSP buffer of 1024 and 256 samples per call, k is 4 and the variant runs 80
        // times, which is 20480 samples.
        const int64_t calls = int64_t {callsPerDspBufferSample} * k;
        // The set-up is already done here, so its cost stays out of the count.
        const uint64_t before = timing.counter();
        for (int64_t i = 0; i < calls; ++i)
            timing.processOnce();
        const uint64_t count = timing.counter() - before;
        timing.log (Text ("result ") + Text (static_cast<double> (count)));
        if (best < 0 || count < bestCount)
        {
            best = variant;
            bestCount = count;
        }
    }
    return best;
}

std::mutex& diagnosticGate()
{
    // A function-local static is built on first use, and the language makes that safe when several
    // threads arrive together.
    static std::mutex gate;
    return gate;
}

// ---- The core's diagnostic ----

// Holds the loader lock and both core locks for its run: the core is in
// standby, so the audio path plays its bypass meanwhile.
void ProcessingCore::runDiagnostic()
{
    if (dead)
        return;
    // Taken before this core's own locks, so a core waiting for its turn does not block its own
    // loader and audio path.
    std::lock_guard<std::mutex> oneAtATime (diagnosticGate());
    int16_t best = -1;
    {
        EventLock::Scoped loader (loaderLock);
        lockBoth();
        logLine ("diagnostic starts", 0, diagnosticLogLevel);
        const uint64_t processors = os::currentThreadAffinity();
        pinToLowestProcessor (processors);
        try
        {
            best = timeVariantsOnFirstSlot();
        }
        catch (const Text& error)
        {
            logError (Text ("diagnostic failed: ") + error, errorLevel);
        }
        // Runs after a failure too: the variant tried last may still be set up on slot 0.
        releaseEngine (0);
        if (processors != 0)
            os::setCurrentThreadAffinity (processors);
        unlockBoth();
    }
    // The settings lock is taken only after the loader and core locks have been given back.
    EventLock::Scoped settings (propertyState.settingsLock);
    if (best > 0)
        setup.oTimed = best;
    else
        logError (Text ("diagnostic: no variant measured, OTIMED stays ") + Text (static_cast<int32_t> (setup.oTimed)),
                  errorLevel);
    logLine ("diagnostic ends", 0, diagnosticLogLevel);
}

// Variants 1 to 5 that slot 0's player can run and that are not
// block-based, each set up for the test impulse and run on silent buffers
// of WORKBUFFER samples.
int16_t ProcessingCore::timeVariantsOnFirstSlot()
{
    EnginePlayer& player = *slots[0].player;
    std::vector<int16_t> candidates;
    for (int16_t v = firstTimedVariant; v <= lastTimedVariant; ++v)
        if (! player.variant (v).blockBased && player.variantUsable (v, false))
            candidates.push_back (v);

    const int32_t n = diagnosticImpulseLength (rate, setup.lTimedMicros);
    const int32_t ring = setup.workBufferSamples;
    PoolBuffer buffers[4];
    for (PoolBuffer& buffer : buffers)
        buffer.allocate (pool, poolDoubles, ring, "");
    PoolBuffer impulse;
    // With n = 0 one sample is still allocated, but configure then returns 0 and each candidate is
    // logged as not measured.
    impulse.allocate (pool, poolDoubles, std::max (n, 1), "");
    TimingAccumulator callTime;
    TimingAccumulator deviceTime;

    VariantTiming timing;
    // The callbacks capture locals by reference, so timing must not outlive this call.
    timing.configure = [&] (int16_t variant)
    {
        logLine (Text ("testing optimization ") + Text (static_cast<int32_t> (variant)), 0, diagnosticLogLevel);
        const int32_t samplesPerCall = n > 0 ? configureEngine (0, variant, n, n, n, n, n, -1, -1) : 0;
        // Clearing all four buffers gives each variant the same silent start, whatever the one
        // before it wrote.
        for (PoolBuffer& buffer : buffers)
            std::fill_n (buffer.doubles(), ring, 0.0);
        return samplesPerCall;
    };
    timing.processOnce = [&]
    {
        player.process (buffers[0].doubles(), buffers[1].doubles(), buffers[2].doubles(), buffers[3].doubles(),
                        impulse.doubles(), impulse.doubles(), callTime, deviceTime, -1, -1, 0);
    };
    timing.counter = &readTimeStamp;
    timing.log = [] (const Text& line) { logLine (line, 0, diagnosticLogLevel); };
    return fastestVariant (candidates, setup.dspBufferSamples, timing);
}
