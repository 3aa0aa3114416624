/*
 * Follows the level of up to four audio inputs and offers it as a level and as modulation sources.
 * The feeds mix each frame to one sample and gather the samples in a small buffer; process runs
 * the detector over them when the buffer is full or a tick comes. update then refreshes the
 * coefficients, reads the level and writes the sources. setUp must choose a detector type first,
 * as an inactive follower drops its feeds. The lane feeds step several detectors together and
 * empty each joining follower's buffer beforehand, which keeps the samples in order.
 */
#include "program/modulation/EnvelopeFollowerModule.h"

#include "convolution/kernels/TimeDomainKernels.h"
#include "foundation/DebugLog.h"
#include "foundation/LevelCurves.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <numbers>
#include <utility>

namespace
{

constexpr double silentSample = 1e-150; // mixed samples this small count as 0

// A feed sample: zero, denormal and non-finite values count as 0, so that
// nothing out of range reaches the detector's state. Written as the range of
// normal magnitudes (not a number falls outside), inline: no call per
// sample into another file.
double cleanSample (double x)
{
    const double magnitude = std::abs (x);
    return magnitude >= std::numeric_limits<double>::min() && magnitude <= std::numeric_limits<double>::max() ? x : 0.0;
}

// One frame of the two pairs as the detector's input: the weighted sum of
// the clean samples, 0 when it is not a number or below silentSample.
inline double mixedFrame (double firstWeight, double secondWeight, double a, double b, double c, double d)
{
    const double x = firstWeight * (cleanSample (a) + cleanSample (b)) + secondWeight * (cleanSample (c) + cleanSample (d));
    return std::abs (x) > silentSample && std::isfinite (x) ? x : 0.0;
}

// A level as a bipolar source value: level * 2 - 1, flushed at each step.
double bipolarFromLevel (double level) { return flushedToZero (flushedToZero (level) * 2.0 - 1.0); }

// ln (u) * unit / ln (k): how long a smoother of coefficient k takes to
// cover the share u, in units of 1/100 s. 0 when it has no answer.
double chargeTime (double u, double k, double unit)
{
    u = flushedToZero (u);
    k = flushedToZero (k);
    // Written as negated comparisons so that a share or coefficient that is not a number also ends
    // here with 0.
    if (! (u > 0.0) || ! (k > 0.0))
        return 0.0;
    const double logK = std::log (k);
    // A coefficient of 1 has the logarithm 0, which cannot serve as the divisor below.
    if (logK == 0.0)
        return 0.0;
    // A share of 0.5 with the coefficient 0.99 gives about 68.97 samples, which unit then scales.
    const double time = flushedToZero (std::log (u) * unit / logK);
    return std::isfinite (time) ? time : 0.0;
}

// Level factors that bring each detector family's reading of a full-scale
// sine to about its peak.
constexpr double meanPeakGain = 1.5689347391281367;   // type 3
constexpr double rootMeanSquareGain = 1.4125375446227544; // types 4, 6, 8, 15-19, 31

// The types for which detectedLevel takes the square root of the detector's level. Type 6 shares
// the gain of type 4 in typeGain but is not in this set, so the two lists must be kept apart.
bool isSquareType (int16_t type)
{
    return type == 1 || type == 4 || type == 8 || (type >= 15 && type <= 19) || type == 30 || type == 31;
}

double typeGain (int16_t type)
{
    if (type == 3)
        return meanPeakGain;
    if (type == 4 || type == 6 || type == 8 || (type >= 15 && type <= 19) || type == 31)
        return rootMeanSquareGain;
    // Comes to about 1.565, close to the factor of type 3.
    if (type == 7)
        return (std::numbers::pi / 2.0) / std::sqrt (1.2) * std::pow (10.0, 0.76 / 20.0);
    return 1.0;
}

} // namespace

EnvelopeFollowerModule::EnvelopeFollowerModule (CountedRef<MemoryPool> memoryPool, Text name, bool isModulated,
                                                CountedRef<ModSourceTable> table, CountedRef<ModSource> outputSource,
                                                CountedRef<ModSource> eatSource, CountedRef<ModSource> ertSource,
                                                CountedRef<ModSource> ectSource)
    : moduleName (std::move (name)), modulated (isModulated), pool (std::move (memoryPool)),
      sourceTable (std::move (table))
{
    feedBuffer.allocate (pool, poolDoubles, feedBlockSamples, "");
    // A plain follower gets no time inputs, filter or output sources, and the sources handed in
    // are not kept. Code that touches attack, release or filter therefore has to test modulated,
    // or a flag that depends on it such as filterOn, first.
    if (modulated)
    {
        attack = makeCounted<RangedValue> (Text ("Attack"), Text ("Attack"), Text ("t"), declaredTimeLo,
                                           declaredTimeHi, sourceTable);
        release = makeCounted<RangedValue> (Text ("Release"), Text ("Release"), Text ("t"), declaredTimeLo,
                                            declaredTimeHi, sourceTable);
        output = std::move (outputSource);
        eatOutput = std::move (eatSource);
        ertOutput = std::move (ertSource);
        ectOutput = std::move (ectSource);
        filter = makeCounted<SectionCascade>();
    }
    // Comes last because reset sets the texts of attack and release, which have to exist by then
    // in a modulated follower.
    reset();
}

// Factor from a time in the settings to the time the detector is given, by type: about 0.455 for
// types 5 and 6, 1.0003 for type 7 and 25 to 29, and 0.217 for the types of the ln (0.01) group.
// In that last group 480 samples become about 104.
double EnvelopeFollowerModule::timeScale (int16_t type)
{
    if ((type >= 0 && type <= 4) || type == 8 || type == 30)
        return 1.0;
    if (type == 5 || type == 6)
        return 1.0 / std::log (9.0);
    if (type == 7 || (type >= 25 && type <= 29))
        return -1.0 / std::log (0.368);
    if ((type >= 9 && type <= 24) || (type >= 31 && type <= 33))
        return -1.0 / std::log (0.01);
    return 1.0;
}

void EnvelopeFollowerModule::setTimeRanges()
{
    const double scale = timeScale (stored.type);
    attackRangeLo = stored.minAttackSamples * scale;
    attackRangeHi = stored.maxAttackSamples * scale;
    releaseRangeLo = stored.minReleaseSamples * scale;
    releaseRangeHi = stored.maxReleaseSamples * scale;
    // The low ends are lifted first and the high ends then follow them, so a range cannot end up
    // reversed: a minimum and a maximum of 0 both become 1.
    if (attackRangeLo <= 0.0)
        attackRangeLo = 1.0;
    if (releaseRangeLo <= 0.0)
        releaseRangeLo = 1.0;
    if (attackRangeHi < attackRangeLo)
        attackRangeHi = attackRangeLo;
    if (releaseRangeHi < releaseRangeLo)
        releaseRangeHi = releaseRangeLo;
}

void EnvelopeFollowerModule::setPairWeights()
{
    appliedBalance = stored.balance;
    // A balance of 0.25 gives the first pair 0.375 per sample and the second 0.125, so four equal
    // samples of 1 mix to 1. A negative balance is no mixing position: it adds all four samples at
    // full weight.
    if (stored.balance >= 0.0)
    {
        secondPairWeight = stored.balance * 0.5;
        firstPairWeight = (1.0 - stored.balance) * 0.5;
    }
    else
    {
        secondPairWeight = 1.0;
        firstPairWeight = 1.0;
    }
}

CountedRef<ModSource> EnvelopeFollowerModule::find (const Text& sourceName) const
{
    if (sourceTable.isEmpty())
        return CountedRef<ModSource>();
    return sourceTable->find (sourceName);
}

bool EnvelopeFollowerModule::isOff (const CountedRef<ModSource>& source) const
{
    // A missing source or table counts as off too, so a caller that gets false may write to the
    // source.
    return source.isEmpty() || sourceTable.isEmpty() || source.get() == &sourceTable->entry (ModSourceTable::indexOff);
}

void EnvelopeFollowerModule::unbindOptionalSources()
{
    busSource.reset();
    attackTimeSource.reset();
    releaseTimeSource.reset();
    risingGainSource.reset();
    fallingGainSource.reset();
    filterSource.reset();
    busWritable = false;
}

void EnvelopeFollowerModule::bindOptionalSources()
{
    // Starting with nothing bound keeps an option that has been switched off since the last setUp
    // from holding on to its old source.
    unbindOptionalSources();
    // The tick uses the filter, time and gain sources without testing for an empty reference. It
    // relies on their flags being on only when there is a table to find them in, so flags and
    // bindings have to change together.
    if (filterOn)
        filterSource = find (stored.filterSourceName);
    if (busOn)
    {
        busSource = find (stored.busSourceName);
        busWritable = ! isOff (busSource); // "OFF" keeps its -1
        lastBusLevel = 0.0;
    }
    if (timeSourcesOn)
    {
        attackTimeSource = find (stored.attackTimeSourceName);
        releaseTimeSource = find (stored.releaseTimeSourceName);
    }
    if (gainSourcesOn)
    {
        risingGainSource = find (stored.risingGainSourceName);
        fallingGainSource = find (stored.fallingGainSourceName);
    }
}

void EnvelopeFollowerModule::setUp (const EvfSettings& settings)
{
    stored = settings;
    active = false;
    setPairWeights();
    // Has to precede the texts below, which are set on the ranges worked out here.
    setTimeRanges();

    const bool hasTable = ! sourceTable.isEmpty();
    filterOn = false;
    if (modulated)
    {
        attack->setText (stored.attackText, attackRangeLo, attackRangeHi);
        release->setText (stored.releaseText, releaseRangeLo, releaseRangeHi);
        filterOn = stored.filterOn && hasTable;
    }
    // Without a positive rate both units are 0, so the timing and counter outputs show a time of
    // 0, that is -1.
    chargeTimeUnit = stored.sampleRate > 0.0 ? 0.01 / stored.sampleRate : 0.0;
    countTimeUnit = stored.sampleRate > 0.0 ? 0.001 / stored.sampleRate : 0.0;

    // The detector starts afresh; type 30 takes room for the longest window
    // its release range allows, so that the tick never allocates.
    envelope.setType (stored.type);
    if (stored.type == 30)
    {
        // The bound of 1e18 keeps the value inside int64 before the cast, which would be undefined
        // for a larger double.
        if (envelope.reserveRing (pool, static_cast<int64_t> (std::min (releaseRangeHi, 1e18))))
            logLine (moduleName + " window capped at " + Text (static_cast<int32_t> (EnvelopeDetector::maxRingCells))
                         + " samples",
                     0, 2);
    }
    else
        envelope.releaseRing();
    envelope.clear();
    // setTimeRanges keeps the low ends above 0, so 0 differs from the times of a plain follower
    // and the update at the end hands both to the detector again.
    lastAttackTime = 0.0;
    lastReleaseTime = 0.0;
    // The off type leaves the follower inactive with level 0; update counts on that 0, because it
    // goes on scaling the level while inactive.
    if (stored.type == EnvelopeDetector::offType)
        currentLevel = 0.0;
    else
        active = true;
    // Samples gathered under the previous settings are dropped, not run through the new detector.
    buffered = 0;
    fedBySideChain = false;

    busOn = stored.busOn && hasTable;
    timeSourcesOn = stored.timeSourcesOn && hasTable;
    timingOutputsOn = stored.timingOutputsOn;
    gainSourcesOn = stored.gainSourcesOn && hasTable;
    counterOutputsOn = stored.counterOutputsOn;
    sideChain = stored.sideChain;
    // Reads the option flags, so it must come after they are all set.
    bindOptionalSources();
    if (gainSourcesOn)
    {
        envelope.setRising (true);
        previousRising = true;
        gainInput = 0.0;
    }

    // An adjustment that is no finite number adjusts nothing: its factor
    // would be NaN, 0 or infinite in every output.
    const bool noAdjustment = isZeroOrDenormal (stored.adjustDb) || ! std::isfinite (stored.adjustDb);
    // The sign is turned: an adjustment of 6 dB scales the output by about 0.501, one of -6 dB by
    // about 1.995.
    outputGainFactor = noAdjustment ? 1.0 : std::pow (10.0, -stored.adjustDb / 20.0);
    // The decay per sample that falls to 1/e over the given count: 100 samples give about 0.990. A
    // count of 0 or less gives the coefficient 0 and avoids the division.
    const double holdCoefficient =
        stored.minChargeReleaseSamples > 0 ? std::exp (-1.0 / stored.minChargeReleaseSamples) : 0.0;
    envelope.setShape (stored.stages, stored.knee, stored.overshoot, outputGainFactor, holdCoefficient);
    envelope.resetTracker (stored.minChargeAttackSamples, stored.minChargeReleaseSamples);
    // Hands the times to the detector and sets the outputs at once, without waiting for the next
    // tick.
    update();
}

void EnvelopeFollowerModule::reset()
{
    active = false;
    // Every stored setting goes back to a fresh follower's (the rate stays
    // the engine's): the writer saves them, and a program without this
    // section must not save the balance and times of the one before it.
    const double rateHz = stored.sampleRate;
    stored = EvfSettings {};
    stored.sampleRate = rateHz;
    stored.type = EnvelopeDetector::offType;
    if (modulated)
    {
        attack->setText (Text (""), declaredTimeLo, declaredTimeLo);
        release->setText (Text (""), declaredTimeLo, declaredTimeLo);
    }
    busOn = timeSourcesOn = gainSourcesOn = timingOutputsOn = counterOutputsOn = false;
    filterOn = sideChain = fedBySideChain = false;
    unbindOptionalSources();

    envelope.setType (EnvelopeDetector::offType);
    envelope.releaseRing();
    envelope.clear();
    envelope.setShape (1, 0.0, 0.0, 1.0, 0.0);
    firstPairWeight = secondPairWeight = 0.0;
    // The output source is not written here; the next update of a modulated follower sends it -1
    // from this level.
    currentLevel = 0.0;
    buffered = 0;
    outputGainFactor = 1.0;
}

void EnvelopeFollowerModule::restart()
{
    // Starts from a copy of the stored settings, with the bus, the timing outputs and the gain
    // sources turned off. The filter and the time sources are switched by their names instead, and
    // the latter need both names, since updateCoefficients reads the two together.
    EvfSettings settings = stored;
    settings.busOn = false;
    settings.busSourceName = Text ("0");
    settings.timingOutputsOn = false;
    settings.gainSourcesOn = false;
    settings.risingGainSourceName = Text ("0");
    settings.fallingGainSourceName = Text ("0");
    settings.timeSourcesOn = settings.attackTimeSourceName != "OFF" && settings.releaseTimeSourceName != "OFF";
    settings.filterOn = settings.filterSourceName != "OFF";
    setUp (settings);
}

void EnvelopeFollowerModule::feedMain (double a, double b, double c, double d, bool sideChainPresent)
{
    // Main and side-chain feeds use opposite tests on the same two flags, so a caller can offer
    // both signals for a frame and just one of them is taken.
    if (sideChain && sideChainPresent)
        return;
    fedBySideChain = false;
    append (a, b, c, d);
}

void EnvelopeFollowerModule::feedSideChain (double a, double b, double c, double d, bool sideChainPresent)
{
    if (! (sideChain && sideChainPresent))
        return;
    fedBySideChain = true;
    append (a, b, c, d);
}

void EnvelopeFollowerModule::feedMainBlock (const double* a, const double* b, const double* c, const double* d,
                                            int32_t count, bool sideChainPresent)
{
    if ((sideChain && sideChainPresent) || count <= 0)
        return;
    fedBySideChain = false;
    appendBlock (a, b, c, d, count);
}

void EnvelopeFollowerModule::feedSideChainBlock (const double* a, const double* b, const double* c, const double* d,
                                                 int32_t count, bool sideChainPresent)
{
    if (! (sideChain && sideChainPresent) || count <= 0)
        return;
    fedBySideChain = true;
    appendBlock (a, b, c, d, count);
}

double EnvelopeFollowerModule::mixedSample (double a, double b, double c, double d) const
{
    return mixedFrame (firstPairWeight, secondPairWeight, a, b, c, d);
}

void EnvelopeFollowerModule::append (double a, double b, double c, double d)
{
    if (! active)
        return;
    // The index stays in range because a full buffer is processed before append or appendBlock
    // returns, so there is room for at least one sample on entry.
    feedBuffer.doubles()[buffered++] = mixedSample (a, b, c, d);
    if (buffered >= feedBlockSamples)
        process();
}

void EnvelopeFollowerModule::appendBlock (const double* a, const double* b, const double* c, const double* d,
                                          int32_t count)
{
    if (! active)
        return;
    // A missing pair member reads one zero again and again (stride 0), so
    // that the loop below has no branch and vectorises.
    static constexpr double zero = 0.0;
    const auto stride = [] (const double* samples) { return samples != nullptr ? 1 : 0; };
    const int32_t strideA = stride (a), strideB = stride (b), strideC = stride (c), strideD = stride (d);
    a = a != nullptr ? a : &zero;
    b = b != nullptr ? b : &zero;
    c = c != nullptr ? c : &zero;
    d = d != nullptr ? d : &zero;
    const double firstWeight = firstPairWeight;
    const double secondWeight = secondPairWeight;
    // One input and three zeros (the meters' feed): the same frames, in a
    // loop without strides and with the zeros as constants.
    const bool firstAlone = strideA == 1 && strideB == 0 && strideC == 0 && strideD == 0;
    double* const buffer = feedBuffer.doubles();
    for (int32_t done = 0; done < count;)
    {
        // Fills up what an earlier feed began: with 10 of 16 samples buffered, a block of 100 is
        // taken as 6, five times 16, and 14 that wait for the next feed or tick.
        const int32_t take = std::min (count - done, feedBlockSamples - buffered);
        double* const to = buffer + buffered;
        if (firstAlone)
            mixFirstAlone (a + done, take, to);
        else
            for (int32_t i = 0, n = done; i < take; ++i, ++n)
                to[i] = mixedFrame (firstWeight, secondWeight, a[n * strideA], b[n * strideB], c[n * strideC],
                                    d[n * strideD]);
        buffered += take;
        done += take;
        if (buffered >= feedBlockSamples)
            process();
    }
}

// mixedFrame (firstWeight, secondWeight, a, 0, 0, 0) two frames at a time,
// as a vector of two doubles (the compilers' vector extension) whose
// comparisons give masks, not branches; the last odd frame alone.
void EnvelopeFollowerModule::mixFirstAlone (const double* a, int32_t count, double* to) const
{
    using FeedPair = double __attribute__ ((vector_size (2 * sizeof (double))));
    using FeedPairBits = int64_t __attribute__ ((vector_size (2 * sizeof (int64_t))));
    static constexpr double zero = 0.0;
    const double firstWeight = firstPairWeight;
    const double secondWeight = secondPairWeight;
    const double secondPart = secondWeight * (zero + zero); // the zero pair's share (not a number for an infinite weight)
    // All bits except the sign bit, so that the AND in magnitude yields the absolute value of both
    // doubles at once.
    const FeedPairBits magnitudeBits = {std::numeric_limits<int64_t>::max(), std::numeric_limits<int64_t>::max()};
    const auto magnitude = [&magnitudeBits] (FeedPair v) {
        return __builtin_bit_cast (FeedPair, __builtin_bit_cast (FeedPairBits, v) & magnitudeBits);
    };
    const auto keptWhere = [] (FeedPairBits mask, FeedPair v) {
        return __builtin_bit_cast (FeedPair, mask & __builtin_bit_cast (FeedPairBits, v));
    };
    constexpr double largest = std::numeric_limits<double>::max();
    constexpr double smallestNormal = std::numeric_limits<double>::min();
    int32_t i = 0;
    for (; i + 1 < count; i += 2)
    {
        const FeedPair x = {a[i], a[i + 1]};
        const FeedPair m = magnitude (x);
        // Comparisons with a value that is not a number are false and give an all-zero mask, so
        // such a sample turns into 0 just as in cleanSample.
        const FeedPair clean = keptWhere ((m >= smallestNormal) & (m <= largest), x);
        const FeedPair mixed = firstWeight * (clean + zero) + secondPart;
        const FeedPair mixedMagnitude = magnitude (mixed);
        const FeedPair kept = keptWhere ((mixedMagnitude > silentSample) & (mixedMagnitude <= largest), mixed);
        to[i] = kept[0];
        to[i + 1] = kept[1];
    }
    if (i < count)
        to[i] = mixedFrame (firstWeight, secondWeight, a[i], zero, zero, zero);
}

bool EnvelopeFollowerModule::stepsAsLane() const
{
    // Only a modulated follower shows its charge counts; a bus level would
    // need the last sample of every block.
    return active && ! modulated && ! filterOn && ! busOn && envelope.stepsAsLane();
}

void EnvelopeFollowerModule::feedMainLanes (std::span<EnvelopeFollowerModule* const> followers,
                                            std::span<const double* const> inputs, int32_t count)
{
    std::array<EnvelopeFollowerModule*, EnvelopeDetector::maxLanes> laneFollowers {};
    std::array<const double*, EnvelopeDetector::maxLanes> laneInputs {};
    size_t lanes = 0;
    for (size_t k = 0; k < std::min (followers.size(), inputs.size()); ++k)
    {
        EnvelopeFollowerModule& follower = *followers[k];
        // The arrays hold maxLanes entries; a follower beyond that number, or one that cannot step
        // as a lane, is fed on its own with the same samples.
        if (lanes < laneFollowers.size() && follower.stepsAsLane())
        {
            // The buffer must also be empty because the loop below reuses it from its start as the
            // lane's mixing space.
            follower.process(); // what an earlier feed left buffered goes first
            follower.fedBySideChain = false;
            laneFollowers[lanes] = &follower;
            laneInputs[lanes++] = inputs[k];
        }
        else
            follower.feedMainBlock (inputs[k], nullptr, nullptr, nullptr, count, false);
    }
    if (lanes == 0)
        return;

    std::array<EnvelopeDetector*, EnvelopeDetector::maxLanes> detectors {};
    std::array<const double*, EnvelopeDetector::maxLanes> mixed {};
    for (size_t k = 0; k < lanes; ++k)
    {
        detectors[k] = &laneFollowers[k]->envelope;
        mixed[k] = laneFollowers[k]->feedBuffer.doubles();
    }
    for (int32_t done = 0; done < count;)
    {
        const int32_t take = std::min (count - done, feedBlockSamples);
        for (size_t k = 0; k < lanes; ++k)
            laneFollowers[k]->mixFirstAlone (laneInputs[k] + done, take, laneFollowers[k]->feedBuffer.doubles());
        // The detectors take the mixed samples directly, so buffered stays 0 and the next tick
        // does not run them a second time.
        EnvelopeDetector::processLanes (std::span (detectors.data(), lanes), std::span (mixed.data(), lanes), take);
        done += take;
    }
}

// Silence mixes to 0 whatever the weights (a product that is not a number
// counts as 0 too, mixedFrame). The buffered samples go first, as the next
// process would take them; the detector then steps through the zeros. Where
// the blocks of 16 fall changes nothing a follower shows: each sample is
// one step of the recurrence, and the bus level is read after a process.
void EnvelopeFollowerModule::feedSilence (int32_t count, bool sideChainPresent)
{
    if ((sideChain && sideChainPresent) || count <= 0)
        return;
    appendSilence (count, false);
}

void EnvelopeFollowerModule::feedSideChainSilence (int32_t count, bool sideChainPresent)
{
    if (!(sideChain && sideChainPresent) || count <= 0)
        return;
    appendSilence (count, true);
}

void EnvelopeFollowerModule::appendSilence (int32_t count, bool bySideChain)
{
    // Where passesSilence refuses, the zeros take the ordinary path through the buffer, and so
    // through the filter if it is on.
    if (!passesSilence ())
    {
        fedBySideChain = bySideChain;
        appendBlock (nullptr, nullptr, nullptr, nullptr, count);
        return;
    }
    // Goes before fedBySideChain changes: process reads that flag to decide on the filter, and the
    // samples still waiting belong to the earlier feed.
    process ();
    fedBySideChain = bySideChain;
    envelope.passSilence (count);
    // process is bypassed for these zeros, so the bus level that a last sample of 0 would leave is
    // set by hand.
    if (busOn)
        lastBusLevel = 0.0;
}

void EnvelopeFollowerModule::feedSilenceLanes (std::span<EnvelopeFollowerModule* const> followers, int32_t count)
{
    std::array<EnvelopeDetector*, EnvelopeDetector::maxLanes> detectors {};
    size_t lanes = 0;
    for (EnvelopeFollowerModule* follower : followers)
    {
        if (lanes < detectors.size () && follower->stepsAsLane () && follower->passesSilence ())
        {
            follower->process (); // what an earlier feed left buffered goes first
            follower->fedBySideChain = false;
            detectors[lanes++] = &follower->envelope;
        }
        else
            follower->feedMainBlock (nullptr, nullptr, nullptr, nullptr, count, false);
    }
    EnvelopeDetector::passSilenceLanes (std::span (detectors.data (), lanes), count);
}

void EnvelopeFollowerModule::silence ()
{
    // Unlike feedSilence, this throws the waiting samples away without running them through the
    // detector.
    buffered = 0;
    envelope.silence ();
}

void EnvelopeFollowerModule::process()
{
    double* const samples = feedBuffer.doubles();
    // Filters in place and for the main signal alone; side-chain samples reach the detector as
    // they were mixed.
    if (filterOn && ! fedBySideChain)
        for (int32_t i = 0; i < buffered; ++i)
            samples[i] = filter->process (samples[i]);
    envelope.process (samples, buffered);
    // The bus gets the magnitude of the last sample in the buffer, not the detected level. With
    // nothing buffered the earlier value stands.
    if (busOn && buffered > 0)
        lastBusLevel = std::abs (samples[buffered - 1]);
    buffered = 0;
}

void EnvelopeFollowerModule::updateCoefficients()
{
    if (timeSourcesOn)
    {
        // Coefficients given directly: the sources' -1..1 as 0.5..1.
        envelope.setCoefficients (bipolarToUnit (attackTimeSource->value()) + 0.5,
                                  bipolarToUnit (releaseTimeSource->value()) + 0.5);
        return;
    }
    const double attackTime = modulated ? attack->value() : attackRangeLo;
    // The detector is told of a time only when it has moved, so a steady input costs one
    // comparison per tick.
    if (attackTime != lastAttackTime)
    {
        lastAttackTime = attackTime;
        envelope.setAttackTime (attackTime);
    }
    const double releaseTime = modulated ? release->value() : releaseRangeLo;
    if (releaseTime != lastReleaseTime)
    {
        lastReleaseTime = releaseTime;
        envelope.setReleaseTime (releaseTime);
    }
}

double EnvelopeFollowerModule::detectedLevel() const
{
    double level = envelope.level();
    if (modulated && gainSourcesOn)
    {
        // The source's value is used as a share of gainInput: -1 gives 0, 0 gives half and 1 the
        // whole.
        const ModSource& gainSource = envelope.isRising() ? *risingGainSource : *fallingGainSource;
        level = bipolarToUnit (gainSource.value()) * gainInput;
    }
    // The test for a positive level keeps the root from a negative or undefined argument. For type
    // 4 a detector level of 0.5 becomes 0.7071 * 1.4125, about 0.9988.
    if (isSquareType (stored.type))
        level = envelope.level() > 0.0 ? std::sqrt (envelope.level()) : 0.0;
    return level * typeGain (stored.type);
}

void EnvelopeFollowerModule::update()
{
    if (active)
    {
        // Retuned before process, so that the samples still waiting pass at this tick's frequency.
        // The source spans 0 Hz at -1 to the full filterFrequencyHz at 1.
        if (filterOn)
            filter->setUp (bipolarToUnit (filterSource->value()) * stored.filterFrequencyHz, 0.0, stored.sampleRate,
                           stored.filterOrder);
        // Takes in a partly filled buffer, so the level read below includes the samples fed up to
        // this tick.
        process();
        if (busOn && busWritable)
            busSource->setValue (bipolarFromLevel (lastBusLevel));
        // Follows process, so new times act on the samples after this tick, while the timing
        // outputs below already read the new coefficients.
        updateCoefficients();
        currentLevel = detectedLevel();
    }
    // Limited before the adjustment, so a negative adjustDb can still lift the level above 1.
    if (modulated && currentLevel > 1.0)
        currentLevel = 1.0;
    currentLevel *= outputGainFactor;
    if (! modulated)
        return;
    if (output)
        output->setValue (bipolarFromLevel (currentLevel));
    if (timingOutputsOn)
        writeTimingOutputs();
    if (counterOutputsOn)
        writeCounterOutputs();
}

void EnvelopeFollowerModule::writeTimingOutputs()
{
    const double input = flushedToZero (envelope.input());
    // The share of the input that the level has reached. The attack output uses what is left, 1 -
    // q, and the release output q itself. A level above the input makes 1 - q negative, and
    // chargeTime answers 0; with no input both outputs show -1.
    const double q = input == 0.0 ? 0.0 : envelope.level() / input;
    if (eatOutput)
        eatOutput->setValue (
            flushedToZero (2.0 * chargeTime (1.0 - q, envelope.attackCoefficient(), chargeTimeUnit) - 1.0));
    if (ertOutput)
        ertOutput->setValue (flushedToZero (2.0 * chargeTime (q, envelope.releaseCoefficient(), chargeTimeUnit) - 1.0));
    previousRising = envelope.isRising();
    gainInput = input;
}

void EnvelopeFollowerModule::writeCounterOutputs()
{
    // Writes the same two sources as writeTimingOutputs and runs after it, so with both options on
    // the counters are what remains in them.
    const ChargeTracker& tracker = envelope.chargeTracker();
    auto counted = [this] (int64_t samples) {
        // At 48000 Hz a run of 48000 samples scales to 0.001 and goes out as -0.998.
        return bipolarFromLevel (flushedToZero (static_cast<double> (samples) * countTimeUnit));
    };
    if (eatOutput)
        eatOutput->setValue (counted (tracker.riseRun()));
    if (ertOutput)
        ertOutput->setValue (counted (tracker.fallRun()));
    if (ectOutput)
        ectOutput->setValue (counted (tracker.chargeCount()));
}
