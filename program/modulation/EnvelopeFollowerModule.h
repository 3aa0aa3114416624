// EnvelopeFollowerModule: an envelope follower. Takes one mono sample per audio frame,
// mixed from two stereo pairs, gathers 16 at a time for its detector
// (optionally through a side-chain filter) and once per modulation tick
// turns the detected level into a level and, when modulated, into the
// sources "EVF" + n and the timing figures "EAT", "ERT" and "ECT" + n.
// Every engine holds five modulated followers; the processing core builds
// its own, unmodulated ones for its meters and reads level() directly.
// Owner: the program engine (or the processing core), through a CountedRef.
// Threads: feeds, process and update run on the audio thread and never
// allocate; setUp, reset and restart run under the engine's locking.
#pragma once

#include "foundation/CountedRef.h"
#include "foundation/MemoryPool.h"
#include "foundation/Text.h"
#include "program/detectors/EnvelopeDetector.h"
#include "program/detectors/SectionCascade.h"
#include "program/modulation/ModSource.h"
#include "program/modulation/RangedValue.h"

#include <cstdint>
#include <span>

// What a program (section "EVF" + n) or the processing core gives a follower.
struct EvfSettings
{
    int32_t minAttackSamples = 0;     // "MINATTACK"
    int32_t maxAttackSamples = 0;     // "MAXATTACK"
    Text attackText;                  // "ATTACKSOURCE": source or constant of the attack input
    int32_t minReleaseSamples = 0;    // "MINRELEASE"
    int32_t maxReleaseSamples = 0;    // "MAXRELEASE"
    Text releaseText;                 // "RELEASESOURCE"
    double balance = 0.0;             // "OUTPUTBALANCE": share of the second pair; negative sums both pairs whole
    int16_t type = 0;                 // "EXP": detector type 0..33, 9 is off
    bool busOn = false;               // publish the input level
    Text busSourceName;               // "BUSBALANCESOURCE"
    bool timeSourcesOn = false;       // coefficients straight from two sources
    Text attackTimeSourceName;        // "DATTACKSOURCE"
    Text releaseTimeSourceName;       // "DRELEASESOURCE"
    bool timingOutputsOn = false;     // "ENABLEEATERT": charge times into EAT and ERT
    double sampleRate = 48000.0;      // Hz
    bool gainSourcesOn = false;       // level from a rising and a falling gain source
    Text risingGainSourceName;        // "OATTACKSOURCE"
    Text fallingGainSourceName;       // "ORELEASESOURCE"
    bool filterOn = false;            // side-chain filter moved by the filter source
    double filterFrequencyHz = 0.0;   // "FILTERFREQUENCY"
    int32_t filterOrder = 0;          // "FILTERORDER"
    Text filterSourceName;            // "FILTERSOURCE"
    bool counterOutputsOn = false;    // "ENABLEEATERTKS": run counters into EAT, ERT and ECT
    double knee = 0.0;                // "SMOOTH"
    double adjustDb = 0.0;            // "ADJUST": output gain 10^(-adjust/20)
    double overshoot = 0.0;           // "OVERSHOOT": prediction of types 7 and 33
    int32_t stages = 1;               // "ORDER": stages of types 7, 31-33 (used as 1..6)
    bool sideChain = false;           // "SIDECHAIN": listen to the side-chain feed only
    int32_t minChargeAttackSamples = 0;  // "MINCHARGEATTACK"
    int32_t minChargeReleaseSamples = 0; // "MINCHARGERELEASE"
};

class EnvelopeFollowerModule
{
public:
    static constexpr int32_t feedBlockSamples = 16;
    static constexpr double declaredTimeLo = 1.0;
    static constexpr double declaredTimeHi = 1000000.0;

    // Outputs may be empty references for an unmodulated follower, whose
    // source table may be empty too. Starts reset (inactive, type 9).
    // May throw Text when the pool is exhausted.
    EnvelopeFollowerModule (CountedRef<MemoryPool> pool, Text name, bool modulated, CountedRef<ModSourceTable> sourceTable,
                            CountedRef<ModSource> output, CountedRef<ModSource> eatOutput, CountedRef<ModSource> ertOutput,
                            CountedRef<ModSource> ectOutput);
    EnvelopeFollowerModule (const EnvelopeFollowerModule&) = delete;
    EnvelopeFollowerModule& operator= (const EnvelopeFollowerModule&) = delete;

    // [setup] Applies the settings and runs one update. Type 30 takes room
    // for its window here (for the upper end of the release range); may
    // throw Text when the pool is exhausted.
    void setUp (const EvfSettings& settings);
    // [setup] Inactive as type 9, every switch off, every optional source unbound.
    void reset();
    // [setup] Sets up again from the stored settings and the edits, with the
    // bus, timing outputs and gain sources off.
    void restart();
    // [setup] Edits that the next restart applies.
    void setAttackEditText (Text text) { stored.attackText = std::move (text); }
    void setReleaseEditText (Text text) { stored.releaseText = std::move (text); }
    void setBalance (double balance) { stored.balance = balance; }
    // [setup] Every stored setting, changed in place; restart applies them.
    EvfSettings& edits() { return stored; }

    // [audio] One frame of the main pairs (a, b) and (c, d); ignored by a
    // side-chain follower while a side chain is present.
    void feedMain (double a, double b, double c, double d, bool sideChainPresent);
    // [audio] One frame of the side-chain pairs; taken only by a side-chain
    // follower while a side chain is present. Such samples skip the filter.
    void feedSideChain (double a, double b, double c, double d, bool sideChainPresent);
    // [audio] count frames at once, as feedMain and feedSideChain frame by
    // frame; a null pointer reads as a pair member of 0.
    void feedMainBlock (const double* a, const double* b, const double* c, const double* d, int32_t count,
                        bool sideChainPresent);
    void feedSideChainBlock (const double* a, const double* b, const double* c, const double* d, int32_t count,
                             bool sideChainPresent);
    // [audio] Several followers, each fed count frames of its own input as
    // feedMainBlock (inputs[k], nullptr, nullptr, nullptr, count, false)
    // would: the same levels, the detectors of unmodulated, unfiltered
    // followers of the one-stage types stepped side by side (their charge
    // counts, which such a follower never shows, are not kept).
    static void feedMainLanes (std::span<EnvelopeFollowerModule* const> followers, std::span<const double* const> inputs,
                               int32_t count);
    // [audio] count frames of silence, as feedMainBlock with every input 0
    // would give them (every feed then mixes to 0): a follower whose
    // detector passes silence (EnvelopeDetector::passesSilence) and has no
    // side-chain filter takes them by its detector's recurrence alone, in
    // a few steps once its level is 0; the others as zeros.
    void feedSilence (int32_t count, bool sideChainPresent);
    // [audio] Silence moves only its counts, in any split the same: off,
    // or passing silence with its detector at rest at 0 and nothing buffered.
    bool restsAtZero () const { return !active || (passesSilence () && buffered == 0 && envelope.restsAtZero ()); }
    // [audio] The same from the side chain, as feedSideChainBlock with
    // every input 0.
    void feedSideChainSilence (int32_t count, bool sideChainPresent);
    // [audio] The same for several followers, as feedMainLanes with zero
    // inputs would give them: the lane followers that pass silence side by
    // side.
    static void feedSilenceLanes (std::span<EnvelopeFollowerModule* const> followers, int32_t count);
    // [audio] Forgets what it heard: its detector as one that has only
    // heard silence, nothing buffered (the next update shows that level).
    void silence ();
    // [audio] Runs the buffered samples through the filter and the detector.
    void process();
    // [audio] The tick: retunes the filter, processes, updates the
    // coefficients and the level, writes the outputs.
    void update();

    double level() const { return currentLevel; } // [audio, meters]
    const Text& name() const { return moduleName; }
    bool isActive() const { return active; }
    bool isModulated() const { return modulated; }
    const EvfSettings& settings() const { return stored; }
    double outputGain() const { return outputGainFactor; }
    double balanceInUse() const { return appliedBalance; } // the balance of the last set-up
    double attackLo() const { return attackRangeLo; }
    double attackHi() const { return attackRangeHi; }
    double releaseLo() const { return releaseRangeLo; }
    double releaseHi() const { return releaseRangeHi; }
    double busLevel() const { return lastBusLevel; }
    int32_t bufferedSamples() const { return buffered; }
    const EnvelopeDetector& detector() const { return envelope; }
    CountedRef<RangedValue> attackInput() const { return attack; }
    CountedRef<RangedValue> releaseInput() const { return release; }

    // The factor that turns a type's time into its time constant in samples:
    // 1, 1 / ln 9 (10-90 % time), -1 / ln 0.368 or -1 / ln 0.01 (time to 1 %).
    static double timeScale (int16_t type);

private:
    void setTimeRanges();
    void setPairWeights();
    void bindOptionalSources();
    void unbindOptionalSources();
    double mixedSample (double a, double b, double c, double d) const; // the detector's input of one frame
    void append (double a, double b, double c, double d);
    void appendBlock (const double* a, const double* b, const double* c, const double* d, int32_t count);
    void appendSilence (int32_t count, bool bySideChain); // feedSilence and feedSideChainSilence past their gates
    void mixFirstAlone (const double* a, int32_t count, double* to) const; // one input, three zeros
    bool stepsAsLane() const;
    bool passesSilence () const { return active && !filterOn && envelope.passesSilence (); }
    void updateCoefficients();
    double detectedLevel() const;
    void writeTimingOutputs();
    void writeCounterOutputs();
    bool isOff (const CountedRef<ModSource>& source) const;
    CountedRef<ModSource> find (const Text& sourceName) const;

    Text moduleName;                       // "EVF" + n, or the core's own name
    bool modulated;                        // has inputs and output sources
    CountedRef<MemoryPool> pool;
    CountedRef<ModSourceTable> sourceTable; // may be empty when not modulated
    CountedRef<ModSource> output;          // "EVF" + n
    CountedRef<ModSource> eatOutput;       // "EAT" + n
    CountedRef<ModSource> ertOutput;       // "ERT" + n
    CountedRef<ModSource> ectOutput;       // "ECT" + n
    CountedRef<RangedValue> attack;        // "Attack", unit "t"; empty when not modulated
    CountedRef<RangedValue> release;       // "Release", unit "t"; empty when not modulated
    CountedRef<SectionCascade> filter;     // empty when not modulated

    // Bound only while their switch is on.
    CountedRef<ModSource> busSource;
    CountedRef<ModSource> attackTimeSource;
    CountedRef<ModSource> releaseTimeSource;
    CountedRef<ModSource> risingGainSource;
    CountedRef<ModSource> fallingGainSource;
    CountedRef<ModSource> filterSource;

    EvfSettings stored;                    // the last settings, with the edits restart applies
    PoolBuffer feedBuffer;                 // feedBlockSamples doubles; [audio]
    int32_t buffered = 0;                  // samples in feedBuffer, 0..16
    EnvelopeDetector envelope;

    double attackRangeLo = 1.0, attackRangeHi = 1.0;   // samples, scaled for the type
    double releaseRangeLo = 1.0, releaseRangeHi = 1.0;
    double appliedBalance = 0.0;           // the balance the pair weights came from
    double secondPairWeight = 0.0;         // share of (c + d)
    double firstPairWeight = 0.0;          // share of (a + b)
    double lastAttackTime = 0.0;           // times of the current coefficients (samples)
    double lastReleaseTime = 0.0;
    double currentLevel = 0.0;             // after post-processing and output gain
    double lastBusLevel = 0.0;             // magnitude of the last processed sample
    double chargeTimeUnit = 0.0;           // 0.01 / sample rate
    double countTimeUnit = 0.0;            // 0.001 / sample rate
    double gainInput = 0.0;                // detector input at the last timing update
    double outputGainFactor = 1.0;         // 10^(-adjust / 20)
    bool active = false;                   // 0 for type 9 and after reset
    bool busOn = false;
    bool busWritable = false;              // the bus source is not "OFF"
    bool timeSourcesOn = false;
    bool gainSourcesOn = false;
    bool timingOutputsOn = false;
    bool counterOutputsOn = false;
    bool filterOn = false;
    bool sideChain = false;
    bool fedBySideChain = false;           // the last feed came from the side chain
    bool previousRising = false;
};
