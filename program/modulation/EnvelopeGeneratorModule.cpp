/*
 * Turns an activation and a deactivation control into a staged level curve, written out at every
 * update. setUp loads the settings and binds the four controls. From then on update moves the
 * sample clock, lets advance pass to the next stage once the clock is beyond the segment's end,
 * and takes the level from segmentValue. trigger and advance set a segment's start before
 * startSegment derives its end from it. Edits wait in a second copy of the settings until restart
 * applies them.
 */
#include "program/modulation/EnvelopeGeneratorModule.h"

#include "convolution/kernels/TimeDomainKernels.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

namespace
{

// Samples as a whole count, truncated and saturated within int64 (not a
// number counts as 0), so that long sustains and huge ticks cannot overflow.
int64_t wholeSamples (double samples)
{
    constexpr double largest = 9.2e18; // below 2^63, exactly representable
    // Negated so that NaN, which fails every comparison, also leaves here; casting it to an
    // integer would be undefined.
    if (! (samples > -largest))
        return std::isnan (samples) ? 0 : static_cast<int64_t> (-largest);
    if (samples >= largest)
        return static_cast<int64_t> (largest);
    return static_cast<int64_t> (samples);
}

int64_t saturatedSum (int64_t a, int64_t b)
{
    int64_t sum = 0;
    // Overflow needs both operands of the same sign, so the sign of b tells which limit was
    // passed.
    if (__builtin_add_overflow (a, b, &sum))
        return b > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
    return sum;
}

double finiteOrZero (double x) { return std::isfinite (x) ? x : 0.0; }

} // namespace

EnvelopeGeneratorModule::EnvelopeGeneratorModule (Text name, CountedRef<ModSourceTable> sourceTable,
                                                  CountedRef<ModSource> outputSource)
    : moduleName (std::move (name)),
      activation (makeControlInput (Text ("Activ Control"), sourceTable)),
      deactivation (makeControlInput (Text ("Deactiv Control"), sourceTable)),
      levelControl (makeControlInput (Text ("Level Control"), sourceTable)),
      timeControl (makeControlInput (Text ("Source Control"), sourceTable)),
      output (std::move (outputSource))
{
}

void EnvelopeGeneratorModule::setUp (const EnvSettings& newSettings)
{
    inForce = newSettings;
    editSettings = newSettings;
    // A level or factor that is no number would carry a NaN into every
    // segment and the output; the edits keep what was given.
    for (double& level : inForce.levels)
        level = finiteOrZero (level);
    inForce.levelFactor = finiteOrZero (inForce.levelFactor);
    inForce.timeFactor = finiteOrZero (inForce.timeFactor);
    activation->setText (inForce.activationText, -1.0, 1.0);
    deactivation->setText (inForce.deactivationText, -1.0, 1.0);
    levelControl->setText (inForce.levelText, 0.0, 1.0);
    timeControl->setText (inForce.timeText, 0.0, 1.0);
    // With both cleared, a control already at or above 0 counts as a fresh edge on the next active
    // update.
    previousActivation = previousDeactivation = false;
    running = releaseRequested = false;
    currentValue = 0.0;
    timeSamples = 0;
    if (activation->isModulated())
        active = true;
}

void EnvelopeGeneratorModule::reset()
{
    active = false;
    currentValue = 0.0;
    running = false;
    inForce = EnvSettings();
    editSettings = EnvSettings();
    activation->setText (Text (""), -1.0, 1.0);
    deactivation->setText (Text (""), -1.0, 1.0);
    levelControl->setText (Text (""), 0.0, 1.0);
    timeControl->setText (Text (""), 0.0, 1.0);
}

void EnvelopeGeneratorModule::restart()
{
    // setUp assigns to editSettings while it still reads its argument, so it gets a copy instead
    // of the member.
    const EnvSettings applied = editSettings;
    setUp (applied);
}

CountedRef<RangedValue> EnvelopeGeneratorModule::controlRef (int32_t which) const
{
    switch (which)
    {
        case 0: return activation;
        case 1: return deactivation;
        case 2: return levelControl;
        case 3: return timeControl;
        default: return CountedRef<RangedValue>();
    }
}

// Read only when a segment starts, so a control moved in mid-segment takes effect from the next
// one.
double EnvelopeGeneratorModule::levelScale() { return levelControl->value() * inForce.levelFactor; }
double EnvelopeGeneratorModule::timeScale() { return timeControl->value() * inForce.timeFactor; }

void EnvelopeGeneratorModule::startSegment (int16_t segmentCurve, double durationSamples, double target)
{
    curve = segmentCurve;
    segmentEnd = saturatedSum (segmentStart, wholeSamples (durationSamples));
    segmentTarget = target;
}

void EnvelopeGeneratorModule::trigger()
{
    running = true;
    releaseRequested = false;
    timeSamples = 0;
    currentStage = attackStage;
    // Without a positive first level the attack starts from the value held now, so a retrigger
    // does not jump.
    if (inForce.levels[0] > 0.0)
        currentValue = inForce.levels[0];
    segmentStart = 0;
    segmentStartLevel = currentValue;
    const double level = levelScale();
    startSegment (inForce.curves[0], inForce.times[0] * timeScale(), level * inForce.levels[1]);
}

void EnvelopeGeneratorModule::advance()
{
    ++currentStage;
    const double level = levelScale();
    const double scale = timeScale();
    if (currentStage >= finishedStage)
    {
        currentStage = finishedStage;
        currentValue = 0.0;
        running = false;
        return;
    }
    segmentStartLevel = segmentTarget;
    // The next segment starts at the planned end, not at the clock, so a tick's overshoot is kept.
    // With an end at 100, ticks of 64 and a decay of 200, the advance comes at 128 with the decay
    // 28 samples in: f = (300 - 128) / 200 = 0.86.
    segmentStart = segmentEnd;
    const size_t stage = static_cast<size_t> (currentStage);
    // Sustain sets no target: the previous one stays and equals the start level, so the value
    // holds whatever f is.
    if (currentStage == decayStage || currentStage == slopeStage)
        startSegment (inForce.curves[stage], inForce.times[stage] * scale, level * inForce.levels[stage + 1]);
    else if (currentStage == sustainStage)
        segmentEnd = timeSamples;
    else
        startSegment (inForce.curves[3], inForce.times[3] * scale, 0.0);
}

double EnvelopeGeneratorModule::segmentValue() const
{
    const double end = static_cast<double> (segmentEnd);
    const double span = end - static_cast<double> (segmentStart);
    double f = span == 0.0 ? 0.0 : (end - static_cast<double> (timeSamples)) / span;
    // A tick longer than what is left of a segment ends it at its target
    // rather than running past it.
    f = std::clamp (f, 0.0, 1.0);
    // Going from 0 to 1, the halfway point f = 0.5 gives 0.5 when linear, but p = 0.25 and a value
    // of 0.75 with curve 2.
    const double p = curve < 2 ? f : std::pow (f, curve);
    return segmentTarget - (segmentTarget - segmentStartLevel) * p;
}

void EnvelopeGeneratorModule::update (double tickSamples)
{
    if (active)
    {
        const bool isActivated = activation->value() >= 0.0;
        const bool isDeactivated = deactivation->value() >= 0.0;
        if (isDeactivated && ! previousDeactivation)
            releaseRequested = true;
        if (running)
        {
            timeSamples = saturatedSum (timeSamples, wholeSamples (tickSamples));
            // A release requested early waits for the sustain stage; the stages before it run to
            // their ends. One update passes at most one stage.
            if (currentStage == sustainStage && ! releaseRequested)
                segmentEnd = timeSamples; // the sustain follows the clock
            else if (timeSamples > segmentEnd || currentStage == sustainStage)
                advance();
            if (running)
                currentValue = segmentValue();
        }
        // Comes after the clock has moved, so the new attack is put out at time 0. trigger also
        // drops a release requested in this same tick.
        if (isActivated && ! previousActivation)
            trigger();
        previousActivation = isActivated;
        previousDeactivation = isDeactivated;
    }
    // Written even when inactive; a level of 0.25 becomes -0.5 and 0 becomes -1.
    if (output)
        output->setValue (flushedToZero (flushedToZero (std::abs (currentValue)) * 2.0 - 1.0));
}
