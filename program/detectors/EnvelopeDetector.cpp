#include "program/detectors/EnvelopeDetector.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace
{

// The largest share of a prediction that steers the rise/fall decision.
constexpr double predictionShare = 0.99;

// (old - v) * coefficient + v: one step of a one-pole smoother from old towards v.
double smooth (double v, double old, double coefficient) { return (old - v) * coefficient + v; }

double unitCoefficient (double k)
{
    if (! (k > 0.0)) // also not a number
        return 0.0;
    return std::min (k, 1.0);
}

// A time in samples as a count: at least 1, saturated at the int32 range.
double atLeastOneSample (double samples) { return samples >= 1.0 ? samples : 1.0; }

int32_t saturatedCount (double samples)
{
    constexpr double largest = std::numeric_limits<int32_t>::max();
    return samples >= largest ? std::numeric_limits<int32_t>::max() : static_cast<int32_t> (samples);
}

// sqrt (v^2 + knee^2) - knee: a magnitude rounded near 0 by the knee.
double kneeMagnitude (double v, double knee) { return knee > 0.0 ? std::sqrt (v * v + knee * knee) - knee : std::abs (v); }

} // namespace

double smoothMax (double u, double w, double knee)
{
    if (knee > 0.0)
        return (std::sqrt ((u - w) * (u - w) + knee * knee) - knee + u + w) / 2.0;
    return std::max (u, w);
}

double smoothMin (double u, double w, double knee)
{
    if (knee > 0.0)
        return (u + w - (std::sqrt ((w - u) * (w - u) + knee * knee) - knee)) / 2.0;
    return std::min (u, w);
}

void EnvelopeDetector::setShape (int32_t stages, double kneeValue, double overshootValue, double limit,
                                 double holdCoefficientValue)
{
    stageCount = std::clamp (stages, 1, maxStages);
    knee = kneeValue;
    overshoot = overshootValue;
    overshootLimit = limit;
    holdCoefficient = unitCoefficient (holdCoefficientValue);
}

void EnvelopeDetector::silence ()
{
    state.fill (0.0);
    runningMax = 0.0;
    heldPeakValue = 0.0;
    countdown = holdSamples;
    ringIndex = 0;
    if (ringUsedCells > 0)
        std::memset (ring.doubles (), 0, static_cast<size_t> (ringUsedCells) * sizeof (double));
    latestInput = 0.0;
    rising = false;
}

void EnvelopeDetector::clear()
{
    attack = 0.0;
    release = 0.0;
    holdSamples = 1;
    silence ();
}

bool EnvelopeDetector::reserveRing (const CountedRef<MemoryPool>& pool, int64_t cells)
{
    const bool capped = cells > maxRingCells;
    const int64_t wanted = std::min (cells, maxRingCells);
    if (ringUsedCells > 0)
        std::memset (ring.doubles(), 0, static_cast<size_t> (ringUsedCells) * sizeof (double));
    ringUsedCells = 0;
    ringIndex = 0;
    if (wanted > ring.count())
        ring.allocate (pool, poolDoubles, wanted, "");
    return capped;
}

void EnvelopeDetector::releaseRing()
{
    ring.release();
    ringUsedCells = 0;
    ringIndex = 0;
}

void EnvelopeDetector::setHoldLength (double samples) { holdSamples = std::max (saturatedCount (samples), 1); }

void EnvelopeDetector::growRing (double cells)
{
    // The room was made at set-up; cells past the used ones are still 0.
    const int64_t wanted = std::min (static_cast<int64_t> (std::min (cells, double (maxRingCells))), ring.count());
    ringUsedCells = std::max (ringUsedCells, wanted);
}

void EnvelopeDetector::setAttackTime (double samples)
{
    const double time = atLeastOneSample (samples);
    if (type == 8)
        attack = 1.0 / time;
    else
        attack = std::exp (-1.0 / time);
    if (type == 2 || (type >= 10 && type <= 14))
        setHoldLength (time);
}

void EnvelopeDetector::setReleaseTime (double samples)
{
    const double time = atLeastOneSample (samples);
    if (type == 30)
    {
        setHoldLength (time);
        growRing (time);
    }
    release = std::exp (-1.0 / time);
}

void EnvelopeDetector::setCoefficients (double attackValue, double releaseValue)
{
    attack = unitCoefficient (attackValue);
    release = unitCoefficient (releaseValue);
}

void EnvelopeDetector::process (const double* samples, int32_t count)
{
    if (count <= 0)
        return;
    // The common one-stage types run a loop of their own, the type chosen
    // once per block; the rest step sample by sample.
    switch (type)
    {
        case 0: case 3: case 5: case 6:
            smoothingRun (samples, count, [] (double x) { return std::abs (x); });
            break;
        case 1: case 4:
            smoothingRun (samples, count, [] (double x) { return x * x; });
            break;
        case 2:
            peakHoldRun (samples, count);
            break;
        default:
            for (int32_t i = 0; i < count; ++i)
                step (samples[i]);
            break;
    }
}

// smoothingStep over a block: the state is held in locals, which the
// compiler keeps in registers (a member may alias the samples).
template <typename DetectorInput>
void EnvelopeDetector::smoothingRun (const double* samples, int32_t count, DetectorInput detectorInput)
{
    ChargeTracker runs = tracker;
    const double up = attack;
    const double down = release;
    double level = state[0];
    bool isRisingNow = rising;
    double v = latestInput;
    for (int32_t i = 0; i < count; ++i)
    {
        v = detectorInput (samples[i]);
        isRisingNow = runs.track (v, level);
        level = smooth (v, level, isRisingNow ? up : down);
    }
    tracker = runs;
    state[0] = level;
    rising = isRisingNow;
    latestInput = v;
}

// peakHoldStep over a block, the state in locals as in smoothingRun.
void EnvelopeDetector::peakHoldRun (const double* samples, int32_t count)
{
    ChargeTracker runs = tracker;
    const double down = release;
    const int32_t window = holdSamples;
    int32_t left = countdown;
    double windowMax = runningMax;
    double held = heldPeakValue;
    double level = state[0];
    bool isRisingNow = rising;
    for (int32_t i = 0; i < count; ++i)
    {
        if (--left == 0)
        {
            left = window;
            held = windowMax;
            windowMax = 0.0;
        }
        windowMax = std::max (windowMax, std::abs (samples[i]));
        isRisingNow = runs.track (held, level);
        level = isRisingNow ? held : smooth (held, level, down);
    }
    tracker = runs;
    countdown = left;
    runningMax = windowMax;
    heldPeakValue = held;
    state[0] = level;
    rising = isRisingNow;
    latestInput = held;
}

// Each lane's detector input first (its magnitude, square or held peak),
// then the recurrences of every lane at once for each sample, in vectors of
// two lanes with the choices made by masks, not branches (unused lanes idle
// on zeros). A lane's direction is the tracker's: up when the input exceeds
// the level, down when below, unchanged when equal (or not a number). A
// peak-hold lane rises with a coefficient of 0, which gives the held peak
// itself: its level is always finite, so (level - v) * 0 + v is v.
void EnvelopeDetector::processLanes (std::span<EnvelopeDetector* const> detectors,
                                     std::span<const double* const> samples, int32_t count)
{
    const size_t laneCount = std::min ({detectors.size(), samples.size(), maxLanes});
    LaneVectors up {}, down {}, level {}, latest {};
    LaneMasks rising {};
    for (size_t k = 0; k < laneCount; ++k)
    {
        const EnvelopeDetector& d = *detectors[k];
        const size_t pair = k / 2, member = k % 2;
        up[pair][member] = d.type == 2 ? 0.0 : d.attack;
        down[pair][member] = d.release;
        level[pair][member] = d.state[0];
        rising[pair][member] = d.tracker.isRising() ? -1 : 0;
        latest[pair][member] = d.latestInput;
    }
    for (int32_t done = 0; done < count; done += laneStretch)
    {
        const int32_t take = std::min (count - done, laneStretch);
        LaneStretch inputs {};
        for (size_t k = 0; k < laneCount; ++k)
            detectors[k]->laneInputs (samples[k] + done, take, k, inputs);
        for (int32_t i = 0; i < take; ++i)
            for (size_t pair = 0; pair < lanePairs; ++pair)
            {
                const LanePair v = inputs[static_cast<size_t> (i)][pair];
                LanePair& l = level[pair];
                LanePairMask& r = rising[pair];
                r = (v > l) | (r & ~(v < l));
                const LanePairMask coefficient = (r & __builtin_bit_cast (LanePairMask, up[pair]))
                                                 | (~r & __builtin_bit_cast (LanePairMask, down[pair]));
                l = (l - v) * __builtin_bit_cast (LanePair, coefficient) + v;
            }
        if (take > 0)
            latest = inputs[static_cast<size_t> (take - 1)];
    }
    for (size_t k = 0; k < laneCount; ++k)
    {
        EnvelopeDetector& d = *detectors[k];
        const size_t pair = k / 2, member = k % 2;
        d.state[0] = level[pair][member];
        d.latestInput = latest[pair][member];
        d.rising = rising[pair][member] != 0;
        d.tracker.setDirection (d.rising);
    }
}

// The input of the smoothing types in silence is |0| or 0 * 0, which is 0:
// a level above 0 falls (the tracker sees the input below it) and is
// smoothed towards 0 with the release coefficient, (level - 0) * release
// + 0, which is level * release to the bit; a level of 0 meets an equal
// input, so it stays, and only the charge count moves. Below the smallest
// normal magnitude the product is flushed to 0 (the audio thread's
// flush-to-zero), so a falling level reaches 0 in finitely many steps. The
// peak hold's input is its held peak, which is 0 from the second window
// end on; until then, and while its level falls, it steps sample by
// sample, as process would.
void EnvelopeDetector::passSilence (int32_t count)
{
    if (count <= 0)
        return;
    if (type == 2)
    {
        int32_t i = 0;
        for (; i < count && (state[0] != 0.0 || heldPeakValue != 0.0 || runningMax != 0.0); ++i)
            peakHoldStep (0.0);
        advanceHoldCountdown (count - i);
        tracker.holdFor (count - i);
        if (i < count)
            latestInput = 0.0;
        return;
    }
    ChargeTracker runs = tracker;
    double level = state[0];
    bool isRisingNow = rising;
    int32_t i = 0;
    for (; i < count && level != 0.0; ++i)
    {
        isRisingNow = runs.track (0.0, level);
        level = smooth (0.0, level, isRisingNow ? attack : release);
    }
    runs.holdFor (count - i);
    tracker = runs;
    state[0] = level;
    rising = isRisingNow;
    latestInput = 0.0;
}

void EnvelopeDetector::advanceHoldCountdown (int64_t count)
{
    const int64_t window = std::max (holdSamples, 1);
    int64_t left = (int64_t (countdown) - 1 - count) % window;
    if (left < 0)
        left += window;
    countdown = static_cast<int32_t> (left + 1);
}

// processLanes over zeros, in the same arithmetic. A lane's input in
// silence is constant between the peak hold's window ends: 0 for the
// smoothing types, the held peak for a peak hold (laneInputs takes it at
// each window end). With a constant input v a lane's direction is the same
// from its first step on (a level above v falls towards v and never passes
// it, one below rises to it, and one equal to it keeps its direction), so
// each stretch between window ends is one product chain per lane, the
// lanes side by side without a branch. Once no lane moves (every level at
// 0, no peak held or still to hold) only the countdowns go on.
void EnvelopeDetector::passSilenceLanes (std::span<EnvelopeDetector* const> detectors, int32_t count)
{
    if (count <= 0)
        return;
    const size_t laneCount = std::min (detectors.size (), maxLanes);
    // Unused lanes idle on zeros.
    std::array<double, maxLanes> level {}, input {}, coefficient {};
    const auto moving = [&]
    {
        for (size_t k = 0; k < laneCount; ++k)
        {
            const EnvelopeDetector& d = *detectors[k];
            if (level[k] != 0.0 || (d.type == 2 && (d.heldPeakValue != 0.0 || d.runningMax != 0.0)))
                return true;
        }
        return false;
    };
    for (size_t k = 0; k < laneCount; ++k)
        level[k] = detectors[k]->state[0];
    int32_t done = 0;
    while (done < count && moving ())
    {
        // The next sample that ends a window takes a new held peak: the
        // stretch runs up to and including it.
        int32_t stretch = count - done;
        for (size_t k = 0; k < laneCount; ++k)
            if (detectors[k]->type == 2)
                stretch = std::min (stretch, detectors[k]->countdown);
        for (size_t k = 0; k < laneCount; ++k)
        {
            EnvelopeDetector& d = *detectors[k];
            input[k] = d.type == 2 ? d.heldPeakValue : 0.0;
            if (d.type == 2)
                d.countdown -= stretch - 1; // the stretch's last sample may end the window (below)
        }
        // Every sample before the last: the lanes' inputs are constant, and
        // the first step decides the direction of the stretch.
        if (stretch > 1)
        {
            for (size_t k = 0; k < laneCount; ++k)
            {
                EnvelopeDetector& d = *detectors[k];
                d.rising = (input[k] > level[k]) || (d.rising && !(input[k] < level[k]));
                coefficient[k] = d.rising ? (d.type == 2 ? 0.0 : d.attack) : d.release;
            }
            for (int32_t i = 0; i + 1 < stretch; ++i)
                for (size_t k = 0; k < maxLanes; ++k)
                    level[k] = (level[k] - input[k]) * coefficient[k] + input[k];
        }
        // The last sample, where a peak hold's window may end.
        for (size_t k = 0; k < laneCount; ++k)
        {
            EnvelopeDetector& d = *detectors[k];
            if (d.type == 2)
            {
                if (d.countdown == 1)
                {
                    d.countdown = d.holdSamples;
                    d.heldPeakValue = d.runningMax;
                    d.runningMax = 0.0;
                }
                else
                    --d.countdown;
                input[k] = d.heldPeakValue;
            }
            d.rising = (input[k] > level[k]) || (d.rising && !(input[k] < level[k]));
            level[k] = (level[k] - input[k]) * (d.rising ? (d.type == 2 ? 0.0 : d.attack) : d.release) + input[k];
            d.latestInput = input[k];
        }
        done += stretch;
    }
    for (size_t k = 0; k < laneCount; ++k)
    {
        EnvelopeDetector& d = *detectors[k];
        d.state[0] = level[k];
        if (d.type == 2)
            d.advanceHoldCountdown (count - done);
        if (done < count)
            d.latestInput = 0.0;
        d.tracker.setDirection (d.rising);
    }
}

// This detector's inputs to its lane k of the next stretch. A peak hold's
// input is its held peak, which changes only where a window ends: between
// two ends the window's largest magnitude is taken in four running maxima
// (the largest of the same values in any order), not one chain of steps.
void EnvelopeDetector::laneInputs (const double* samples, int32_t count, size_t k, LaneStretch& inputs)
{
    const auto put = [&inputs, k] (int32_t i, double v) { inputs[static_cast<size_t> (i)][k / 2][k % 2] = v; };
    if (type == 1 || type == 4)
        for (int32_t i = 0; i < count; ++i)
            put (i, samples[i] * samples[i]);
    else if (type != 2)
        for (int32_t i = 0; i < count; ++i)
            put (i, std::abs (samples[i]));
    else
        for (int32_t i = 0; i < count;)
        {
            if (countdown == 1)
            {
                // This sample ends the window (holdStep's countdown reaches 0).
                countdown = holdSamples;
                heldPeakValue = runningMax;
                runningMax = std::abs (samples[i]);
                put (i++, heldPeakValue);
                continue;
            }
            const int32_t run = std::min (count - i, countdown - 1);
            std::array<double, 4> largest {runningMax, 0.0, 0.0, 0.0};
            for (int32_t j = 0; j < run; ++j)
            {
                double& m = largest[static_cast<size_t> (j % 4)];
                m = std::max (m, std::abs (samples[i + j]));
                put (i + j, heldPeakValue);
            }
            runningMax = std::max (std::max (largest[0], largest[1]), std::max (largest[2], largest[3]));
            countdown -= run;
            i += run;
        }
}

void EnvelopeDetector::step (double x)
{
    switch (type)
    {
        case 0: case 3: case 5: case 6:
            smoothingStep (std::abs (x));
            break;
        case 1: case 4:
            smoothingStep (x * x);
            break;
        case 2:
            peakHoldStep (x);
            break;
        case 8:
            slowMeanStep (x);
            break;
        case 30:
            windowStep (x);
            break;
        case 7: case 33:
            multiStageStep (x);
            break;
        case 31: case 32:
            softKneeStep (x);
            break;
        default:
            if (type >= 10 && type <= 29)
                chainStep (x);
            break; // 9 and anything outside 0..33 detect nothing
    }
}

void EnvelopeDetector::holdStep (double x)
{
    if (--countdown == 0)
    {
        countdown = holdSamples;
        heldPeakValue = runningMax;
        runningMax = 0.0;
    }
    runningMax = std::max (runningMax, std::abs (x));
}

void EnvelopeDetector::smoothingStep (double v)
{
    latestInput = v;
    rising = tracker.track (v, state[0]);
    state[0] = smooth (v, state[0], rising ? attack : release);
}

void EnvelopeDetector::peakHoldStep (double x)
{
    holdStep (x);
    const double v = heldPeakValue;
    latestInput = v;
    rising = tracker.track (v, state[0]);
    state[0] = rising ? v : smooth (v, state[0], release);
}

void EnvelopeDetector::slowMeanStep (double x)
{
    const double v = x * x;
    latestInput = v;
    rising = tracker.track (v, state[0]);
    state[0] += (v - state[0]) * attack;
}

void EnvelopeDetector::windowStep (double x)
{
    if (ringUsedCells == 0)
        return;
    const double v = x * x;
    latestInput = v;
    rising = tracker.track (v, state[0]);
    ringIndex = (ringIndex + 1) % ringUsedCells;
    double& cell = ring.doubles()[ringIndex];
    state[0] -= cell;
    cell = v / static_cast<double> (ringUsedCells);
    state[0] += cell;
}

void EnvelopeDetector::chainStep (double x)
{
    // The entry stage s1, k middle stages s2 .. s(k+1), then s0.
    int32_t middleStages = 0;
    if (type <= 14)
    {
        holdStep (x);
        const double v = heldPeakValue;
        latestInput = v;
        rising = tracker.track (v, state[1]);
        state[1] = v > state[1] ? v : smooth (v, state[1], release);
        middleStages = type - 10;
    }
    else if (type <= 19)
    {
        const double v = x * x;
        latestInput = v;
        rising = tracker.track (v, state[1]);
        state[1] = smooth (v, state[1], rising ? attack : release);
        middleStages = type - 15;
    }
    else
    {
        const double v = std::abs (x);
        latestInput = v;
        rising = tracker.track (v, state[1]);
        state[1] = rising ? v : smooth (v, state[1], release);
        middleStages = type <= 24 ? type - 20 : type - 25;
    }
    for (int32_t i = 1; i <= middleStages; ++i)
    {
        const double u = std::abs (state[static_cast<size_t> (i)]);
        double& next = state[static_cast<size_t> (i + 1)];
        next = smooth (u, next, u > next ? attack : release);
    }
    const double u = std::abs (state[static_cast<size_t> (middleStages + 1)]);
    state[0] = smooth (u, state[0], state[0] < u ? attack : release);
}

void EnvelopeDetector::multiStageStep (double x)
{
    // Stage j reads s_j (x for j = 0) and writes s_(j+1); the last writes s0.
    for (int32_t j = 0; j < stageCount; ++j)
    {
        double v = 0.0;
        bool up = false;
        if (j == 0)
        {
            v = std::abs (x);
            up = tracker.trackWithOvershoot (v, state[0], overshoot, predictionShare, overshootLimit);
            rising = up;
            latestInput = v;
        }
        else
        {
            v = std::abs (state[static_cast<size_t> (j)]);
            up = v > state[0];
        }
        const bool holdsFirstStage = type == 33 && j == 0 && stageCount >= 2;
        const double attackHere = holdsFirstStage ? 0.0 : attack;
        double& target = state[static_cast<size_t> (j == stageCount - 1 ? 0 : j + 1)];
        target = smooth (v, target, up ? attackHere : release);
    }
}

void EnvelopeDetector::softKneeStep (double x)
{
    for (int32_t j = 0; j < stageCount; ++j)
    {
        double v = 0.0;
        if (j == 0)
        {
            v = type == 31 ? x * x : kneeMagnitude (x, knee);
            latestInput = v;
        }
        else
            v = kneeMagnitude (state[static_cast<size_t> (j)], knee);

        const bool isLast = j == stageCount - 1;
        const bool holdsFirstStage = type == 32 && j == 0 && stageCount >= 2;
        const double p = holdsFirstStage ? 0.0 : attack;
        const double q = holdsFirstStage ? holdCoefficient : release;

        double& target = state[static_cast<size_t> (isLast ? 0 : j + 1)];
        const double old = target;
        const double g = smooth (smoothMax (v, old, knee), old, p);
        const double f = smoothMin (v, g, knee);
        target = (g - f) * q + f;

        if ((type == 31 && j == 0) || (type == 32 && isLast))
            rising = tracker.track (target, old);
    }
}
