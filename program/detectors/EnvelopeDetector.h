// EnvelopeDetector: the detector of an envelope follower. Turns blocks of
// mono samples into a level (s0) by one of 34 types: one-pole smoothing with
// separate attack and release on the magnitude or the square, a peak hold,
// a moving mean square (type 30), chains of up to six stages and soft-knee
// stages. A ChargeTracker follows the rise and fall runs alongside.
// The follower (EnvelopeFollowerModule) gives the times; the detector turns them into
// coefficients, hold lengths and the window of type 30.
// Owner: one EnvelopeFollowerModule. Set-up calls ([setup]: reserveRing, clear, setType,
// setShape, resetTracker) run under the engine's locking; the rest runs on
// the audio thread and never allocates.
#pragma once

#include "foundation/MemoryPool.h"
#include "program/detectors/ChargeTracker.h"

#include <array>
#include <cstdint>
#include <span>

// (sqrt ((u - w)^2 + knee^2) - knee + u + w) / 2 for a knee above 0, else
// the larger of u and w: a maximum rounded over the knee.
double smoothMax (double u, double w, double knee);
// (u + w - (sqrt ((w - u)^2 + knee^2) - knee)) / 2 for a knee above 0, else
// the smaller of u and w.
double smoothMin (double u, double w, double knee);

class EnvelopeDetector
{
public:
    static constexpr int16_t typeCount = 34;      // types 0 .. 33
    static constexpr int16_t offType = 9;         // detects nothing
    static constexpr int32_t maxStages = 6;       // the state holds six values
    static constexpr int64_t maxRingCells = int64_t (1) << 22; // 32 MiB of doubles for type 30

    EnvelopeDetector() = default;
    EnvelopeDetector (const EnvelopeDetector&) = delete;
    EnvelopeDetector& operator= (const EnvelopeDetector&) = delete;

    // [setup] Any int16 is accepted; 9 and values outside 0..33 detect nothing.
    void setType (int16_t detectorType) { type = detectorType; }
    // [setup] stages is clamped to 1..6 here (the caller keeps its value).
    void setShape (int32_t stages, double knee, double overshoot, double overshootLimit, double holdCoefficient);
    // [setup] State, maxima, coefficients and every ring cell 0; hold length
    // and countdown 1. The ring keeps its size.
    void clear();
    // [audio] The state of a detector that has only ever heard silence; the
    // coefficients, the hold length and the ring's size stay.
    void silence ();
    void resetTracker (int64_t minRiseSamples, int64_t minFallSamples) { tracker.reset (minRiseSamples, minFallSamples); }
    void setRising (bool isRisingNow) { rising = isRisingNow; } // [setup]
    // [setup] Makes room for a type-30 window of up to cells (capped at
    // maxRingCells; true when capped) and starts the window empty: the
    // next release time sets its size. Keeps a larger room it already has.
    // May throw Text.
    bool reserveRing (const CountedRef<MemoryPool>& pool, int64_t cells);
    void releaseRing(); // [setup] no room and no window

    // [audio] Times in samples (below 1 counts as 1) turned into the type's
    // coefficients: a = exp (-1 / time), or 1 / time for type 8; types 2
    // and 10-14 also take the attack time as the hold length, type 30
    // the release time as its window, which only grows.
    void setAttackTime (double samples);
    void setReleaseTime (double samples);
    // [audio] Coefficients given directly, kept within 0..1 (above 1 the
    // smoothing diverges; not a number counts as 0).
    void setCoefficients (double attack, double release);

    // [audio] Runs every sample through the type's recurrence.
    void process (const double* samples, int32_t count);

    // Types 0 to 6, the one-stage detectors, can step as lanes.
    bool stepsAsLane() const { return type >= 0 && type <= 6; }
    // [audio] Up to maxLanes detectors that step as lanes, count samples
    // each (samples[k] for detectors[k]), side by side: each lane's
    // recurrence runs alongside the others instead of after them. Each ends
    // as process would leave it, except that its charge tracker keeps its
    // counts (it only follows the direction): for followers whose counts
    // nobody reads.
    static constexpr size_t maxLanes = 8;
    static void processLanes (std::span<EnvelopeDetector* const> detectors, std::span<const double* const> samples,
                              int32_t count);

    // The one-stage types (0 to 6) step through silence by their recurrence
    // alone, the peak hold's windows included: a level above 0 falls by the
    // release coefficient per sample (the very products process computes)
    // and, once at 0 with nothing held, stays there, where only the charge
    // count and the hold's countdown move.
    bool passesSilence () const { return type >= 0 && type <= 6 && state[0] >= 0.0; }
    // At level 0 and not a peak hold (whose window counts by its hold
    // time): silence moves only counts that no setting changes, so any
    // split of it into passes leaves the same state.
    bool restsAtZero () const { return type != 2 && passesSilence () && state[0] == 0.0; }
    // [audio] As process over count zeros, for a detector that passesSilence.
    void passSilence (int32_t count);
    // [audio] As processLanes over count zeros each, for detectors that
    // pass silence (their charge counts kept, as processLanes keeps them).
    static void passSilenceLanes (std::span<EnvelopeDetector* const> detectors, int32_t count);

    double level() const { return state[0]; }          // s0
    double stateValue (int32_t index) const { return state[static_cast<size_t> (index)]; } // 0..5
    double input() const { return latestInput; }       // the detector input of the latest sample
    bool isRising() const { return rising; }
    const ChargeTracker& chargeTracker() const { return tracker; }
    double attackCoefficient() const { return attack; }
    double releaseCoefficient() const { return release; }
    int32_t holdLength() const { return holdSamples; }
    double heldPeak() const { return heldPeakValue; }
    std::span<const double> ringCells() const { return {ring.doubles(), static_cast<size_t> (ringUsedCells)}; }
    int64_t ringCapacity() const { return ring.count(); }

private:
    template <typename DetectorInput>
    void smoothingRun (const double* samples, int32_t count, DetectorInput detectorInput); // types 0, 1, 3-6
    void peakHoldRun (const double* samples, int32_t count); // type 2
    // Lanes in pairs, as vectors of two doubles (the compilers' vector
    // extension), and the masks that comparing two pairs gives.
    using LanePair = double __attribute__ ((vector_size (2 * sizeof (double))));
    using LanePairMask = int64_t __attribute__ ((vector_size (2 * sizeof (int64_t))));
    static constexpr size_t lanePairs = maxLanes / 2;
    using LaneVectors = std::array<LanePair, lanePairs>;
    using LaneMasks = std::array<LanePairMask, lanePairs>;
    static constexpr int32_t laneStretch = 16; // samples whose inputs are gathered at once
    using LaneStretch = std::array<LaneVectors, laneStretch>;
    void laneInputs (const double* samples, int32_t count, size_t k, LaneStretch& inputs);
    void step (double x);
    void holdStep (double x);
    // The countdown of the peak hold after count samples in which no window
    // takes a peak (nothing held, nothing to hold).
    void advanceHoldCountdown (int64_t count);
    void smoothingStep (double v);          // types 0, 1, 3-6
    void peakHoldStep (double x);           // type 2
    void slowMeanStep (double x);           // type 8
    void windowStep (double x);             // type 30
    void chainStep (double x);              // types 10-29
    void multiStageStep (double x);         // types 7, 33
    void softKneeStep (double x);           // types 31, 32
    void setHoldLength (double samples);
    void growRing (double cells);

    int16_t type = offType;
    int32_t stageCount = 1;                // 1 .. maxStages
    double knee = 0.0;                     // "SMOOTH"
    double overshoot = 0.0;                // prediction factor of types 7 and 33
    double overshootLimit = 1.0;           // a prediction may not take the input above this
    double holdCoefficient = 0.0;          // release of the first stage of type 32
    double attack = 0.0;                   // coefficient, 0..1
    double release = 0.0;                  // coefficient, 0..1
    std::array<double, maxStages> state {}; // s0 (the level) .. s5
    double runningMax = 0.0;               // largest magnitude of the current hold window
    double heldPeakValue = 0.0;            // largest magnitude of the previous window
    int32_t holdSamples = 1;               // window of the peak hold, at least 1
    int32_t countdown = 1;                 // samples left in the current hold window
    PoolBuffer ring;                       // type 30: room for the window; cells at and past ringUsedCells are 0
    int64_t ringUsedCells = 0;             // the window; only grows until the next reserveRing or releaseRing
    int64_t ringIndex = 0;                 // the cell written last
    double latestInput = 0.0;
    bool rising = false;                   // the last rise/fall decision
    ChargeTracker tracker;
};
