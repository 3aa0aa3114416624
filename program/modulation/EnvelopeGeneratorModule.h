// EnvelopeGeneratorModule: a triggered envelope generator. A rising edge of its activation
// input (to 0 or above) starts an attack, a decay and a slope segment to a
// sustain level, which holds until the deactivation input has risen; a
// release segment then falls to 0. Each segment has a target level, a
// duration in samples and a curve order; a level control and a time
// control scale every level and every duration. Publishes the source
// "ENV" + n as abs(value) * 2 - 1.
// Owner: the program engine. update() runs in the modulation tick on the
// audio thread and never allocates; setUp, reset and restart run under the
// engine's locking.
#pragma once

#include "foundation/CountedRef.h"
#include "foundation/Text.h"
#include "program/modulation/ModSource.h"
#include "program/modulation/RangedValue.h"

#include <array>
#include <cstdint>

// What a program (section "ENV" + n) gives an envelope generator.
struct EnvSettings
{
    Text activationText;                 // "ACTIVSOURCE"
    Text deactivationText;               // "DEACTIVSOURCE"
    std::array<double, 4> levels {};     // start, attack target, break, sustain
    std::array<int32_t, 4> times {};     // attack, decay, slope, release in samples
    std::array<int16_t, 4> curves {};    // curve orders of the four segments
    double levelFactor = 0.0;            // scales every level
    Text levelText;                      // level control source ("MODSOURCE" of the level group)
    double timeFactor = 0.0;             // scales every duration
    Text timeText;                       // time control source
};

class EnvelopeGeneratorModule
{
public:
    enum Stage : int16_t
    {
        attackStage = 0,
        decayStage = 1,
        slopeStage = 2,
        sustainStage = 3,
        releaseStage = 4,
        finishedStage = 5
    };

    EnvelopeGeneratorModule (Text name, CountedRef<ModSourceTable> sourceTable, CountedRef<ModSource> output);
    EnvelopeGeneratorModule (const EnvelopeGeneratorModule&) = delete;
    EnvelopeGeneratorModule& operator= (const EnvelopeGeneratorModule&) = delete;

    // [setup] Idle at value 0; active when the activation follows a source
    // (a constant activation leaves active as it was). The settings also
    // become the edits that restart applies. Levels and factors that are
    // not finite numbers are applied as 0.
    void setUp (const EnvSettings& settings);
    void reset();   // [setup] inactive, value 0, factors and arrays 0, empty texts
    void restart(); // [setup] setUp with the edits
    EnvSettings& edits() { return editSettings; } // [setup] written by the property interface
    // The settings in force (what a program save writes): as set up, with
    // levels and factors that were no finite number as 0; the source texts
    // are those given, the controls' own texts are behind controlRef.
    const EnvSettings& settings() const { return inForce; }

    // [audio] One tick of tickSamples samples (truncated to whole samples).
    void update (double tickSamples);

    // The activation (0), deactivation (1), level control (2) or time
    // control (3); an empty reference for any other value.
    CountedRef<RangedValue> controlRef (int32_t which) const;

    double value() const { return currentValue; }
    int16_t stage() const { return currentStage; }
    bool isRunning() const { return running; }
    bool isActive() const { return active; }
    int64_t time() const { return timeSamples; }
    const Text& name() const { return moduleName; }

private:
    void trigger();
    void advance();
    void startSegment (int16_t curve, double durationSamples, double target);
    double levelScale();
    double timeScale();
    double segmentValue() const;

    Text moduleName;                  // "ENV" + n
    EnvSettings inForce;              // as set up, levels and factors made finite
    EnvSettings editSettings;         // applied by restart
    int64_t timeSamples = 0;          // since the trigger
    int16_t currentStage = attackStage;
    int16_t curve = 0;                // curve order of the running segment
    int64_t segmentStart = 0;         // samples
    int64_t segmentEnd = 0;           // samples; follows the clock while the sustain holds
    double currentValue = 0.0;
    double segmentStartLevel = 0.0;
    double segmentTarget = 0.0;
    bool previousActivation = false;  // the input was at 0 or above at the last tick
    bool previousDeactivation = false;
    bool running = false;
    bool releaseRequested = false;    // the deactivation rose since the trigger
    bool active = false;
    CountedRef<RangedValue> activation;   // "Activ Control", -1..1
    CountedRef<RangedValue> deactivation; // "Deactiv Control", -1..1
    CountedRef<RangedValue> levelControl; // "Level Control", 0..1
    CountedRef<RangedValue> timeControl;  // "Source Control", 0..1
    CountedRef<ModSource> output;         // "ENV" + n
};
