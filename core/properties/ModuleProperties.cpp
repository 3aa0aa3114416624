// Property rows of the modulation modules: LFO, FUN, envelope follower,
// dynamics module, envelope and program parameter (PRM). The module number
// is the low 16 bits of first (a stage number the low 16 bits of second);
// a number outside the family's count is neutral. Reads take the loader
// lock; every change takes both core locks as well, because it rebinds an
// input or re-runs a set-up that the tick reads meanwhile. LFO, FUN and PRM
// changes act at once; follower, dynamics and envelope settings wait for
// their restart command.
#include "core/processing/ProcessingCore.h"
#include "core/properties/PropertyAccess.h"
#include "core/properties/PropertyIds.h"
#include "core/properties/PropertyRows.h"
#include "core/properties/PropertyValues.h"

namespace module_properties
{

using namespace property_values;

using Id = PropertyIds;
using A = PropertyAccess;
// The rows below all use this one selection; the short name keeps each table entry readable.
constexpr Selection open = Selection::open;
// Get rows take this class. It is enough for them because their handlers only copy a value out of
// a module and change nothing.
constexpr LockClass loader = LockClass::loader;
// Set and command rows take this class, including those that only fill in pending edits. A new row
// that changes a module or a program slot belongs here too, not under loader.
constexpr LockClass both = LockClass::loaderAndCore;
// Stage numbers run from 0 to 3. The levels, times and curves of the envelope settings are indexed
// with a number checked against this bound, so it must not exceed the length of those arrays.
constexpr int32_t stageCount = 4;

// Module look-ups and the parameter swap both reach the engine through this helper, so the access
// path from a call to its program is written in one place.
ProgramEngine& programOf (const PropertyCall& call) { return A::engine (call.core); }

// ---- The module of a call; empty outside its family's count ----

CountedRef<LfoModule> lfo (const PropertyCall& c) { return programOf (c).lfoRef (c.firstIndex()); }
// The same number means a different module in each family: with 0 in first, this gives the first
// FUN while lfo gives the first LFO. The row's choice of look-up decides the family, not anything
// in the call.
CountedRef<FormulaModule> fun (const PropertyCall& c) { return programOf (c).funRef (c.firstIndex()); }
// The result is a counted reference, so the module stays alive while the caller works on it, even
// when it is only a temporary inside one expression.
CountedRef<EnvelopeFollowerModule> evf (const PropertyCall& c) { return programOf (c).evfRef (c.firstIndex()); }
// Like the follower and the envelope, this module keeps edits apart from what is in use. A value
// written through a set row is not what the matching get row answers until the restart command has
// run.
CountedRef<DynamicsModule> dnm (const PropertyCall& c) { return programOf (c).dnmRef (c.firstIndex()); }
// This checks only the module number. Rows that address one stage must also pass isStage, which
// envStage and changeEnvStage do for them.
CountedRef<EnvelopeGeneratorModule> env (const PropertyCall& c) { return programOf (c).envRef (c.firstIndex()); }
// Serves the rows that work on one parameter. The swap needs two numbers and therefore asks the
// engine directly.
CountedRef<ProgramParameterModule> prm (const PropertyCall& c) { return programOf (c).prmRef (c.firstIndex()); }

// Both ends matter. A 3 passes and a 4 fails, and a negative number has to fail here because stage
// casts to size_t, where -1 would turn into the largest possible index.
bool isStage (const PropertyCall& c) { return c.secondIndex() >= 0 && c.secondIndex() < stageCount; }
// Call it only after isStage has accepted the number. The rows keep to this by calling it inside
// the function they hand to envStage or changeEnvStage, which run that function only for a valid
// stage.
size_t stage (const PropertyCall& c) { return static_cast<size_t> (c.secondIndex()); }

// Module times are samples at the host rate; the interface speaks microseconds.
int32_t asMicros (const PropertyCall& c, int32_t samples)
{
    // Microseconds outgrow samples: at 48000 Hz, 480 samples are 10000 microseconds, but 110000000
    // samples are about 2291666667, above the int32_t maximum of 2147483647. The result therefore
    // passes through saturatedInt instead of a plain cast.
    return saturatedInt (samplesAsMicros (samples, c.core.sampleRate()));
}
// The inverse of asMicros: 10000 microseconds at 48000 Hz become 480 samples. The rate is the one
// at the time of the call, and only the sample count is stored, so a later read converts that
// count with whatever rate applies then.
int32_t asSamples (const PropertyCall& c, int32_t micros) { return microsAsSamples (micros, c.core.sampleRate()); }

// Reads a module's value, or the neutral value without the module.
template <typename Module, typename Read>
auto readOr (const CountedRef<Module>& module, decltype (std::declval<Read>() (std::declval<Module&>())) neutral, Read read)
{
    // The neutral value's type is taken from what read returns, not deduced from the argument, so
    // a plain 0 or 0.0 converts to the right type and both branches agree. The result is returned
    // by value, so a caller never holds a reference into a module whose counted reference has
    // already gone.
    return module.isEmpty() ? neutral : read (*module);
}

// Changes a module, then applies what the change needs.
template <typename Module, typename Change> void change (const CountedRef<Module>& module, Change changeIt)
{
    // Without a module the change is dropped silently. The handler has no result, so the caller
    // gets no sign that the number was outside the family's count. Follow-up work belongs inside
    // changeIt, so that it is skipped as well.
    if (! module.isEmpty())
        changeIt (*module);
}

// An existing module can still have an empty input reference, so this is a second check after the
// one for the module. Both cases give the same empty text.
Text inputText (const CountedRef<RangedValue>& input) { return input.isEmpty() ? Text ("") : input->text(); }

// The MIX controls follow the parameters' visibility, pre-labels and order.
void rebindMix (const PropertyCall& c) { c.core.rebindMixControls(); }

// ---- LFO ----

template <typename Change> void changeLfo (const PropertyCall& c, Change changeIt)
{
    // The LFO set rows go through here, so none of them has to call apply itself. A new LFO
    // setting should use this helper too; with plain change the value would be stored without
    // being applied.
    change (lfo (c),
        [&] (LfoModule& module)
        {
            // The new value must be in the module before apply runs, since apply works from what
            // the setters have left there.
            changeIt (module);
            // This runs once for each property written. Setting the minimum and then the maximum
            // rate applies twice, the first time with the new minimum and the old maximum.
            module.apply();
        });
}

// ---- Envelope stages ----

template <typename Read>
auto envStage (
    const PropertyCall& c, decltype (std::declval<Read>() (std::declval<EnvelopeGeneratorModule&>())) neutral, Read read)
{
    // Kept in a local so that the check and the read use one look-up and the module stays alive
    // through both.
    const CountedRef<EnvelopeGeneratorModule> module = env (c);
    // Either a missing module or a bad stage number gives the neutral value, and read does not
    // run. That is what lets the rows index an array with stage inside read without a check of
    // their own.
    return module.isEmpty() || ! isStage (c) ? neutral : read (*module);
}

// The write side of the stage rows. It hands over the pending settings, while envStage's readers
// look at the settings in use: after writing 0.5 to the level of stage 2, a read of that level
// still gives the old value until envRestart.
template <typename Change> void changeEnvStage (const PropertyCall& c, Change changeIt)
{
    const CountedRef<EnvelopeGeneratorModule> module = env (c);
    // Both checks come before changeIt, because the rows index levels, times or curves with stage
    // inside it. A stage number of 4 leaves all four stages as they were.
    if (! module.isEmpty() && isStage (c))
        changeIt (module->edits());
}

// The rows pass 0 for activation, 1 for deactivation, 2 for level and 3 for time. These numbers
// must stay in step with the order controlRef uses. The stage number plays no part, as the four
// inputs belong to the whole envelope.
Text envInputText (const PropertyCall& c, int32_t which)
{
    const CountedRef<EnvelopeGeneratorModule> module = env (c);
    // The text comes from the input in use. The set rows for the same four properties write the
    // pending texts instead, so a new source name shows here only after the restart.
    return module.isEmpty() ? Text ("") : inputText (module->controlRef (which));
}

// ---- PRM ----

template <typename Change> void changePrm (const PropertyCall& c, Change changeIt)
{
    // For parameter settings that need nothing further once stored, such as limits, label and
    // units. Visibility and pre-label also need the MIX controls rebound, and formula and inputs
    // change a second place, so those rows use change directly.
    change (prm (c), [&] (ProgramParameterModule& module) { changeIt (module.settingsForEdit()); });
}

// Keeps two places in step: the live input that is evaluated and the text held in the parameter's
// settings. Writing only one would leave the settings describing a different input from the one in
// use.
void setPrmInput (const PropertyCall& c, const Text& text, bool inputB)
{
    change (prm (c),
        [&] (ProgramParameterModule& module)
        {
            // The same flag chooses the live input here and the settings field below. Both choices
            // must name the same side, or the text of A would be recorded as that of B.
            const CountedRef<RangedValue>& input = inputB ? module.inputB() : module.inputA();
            // The bounds -1.0 and 1.0 match those given to the FUN inputs, so a text is set up
            // over the same range in both families. The get rows for these texts read this input,
            // not the copy in the settings.
            input->setText (text, -1.0, 1.0);
            (inputB ? module.settingsForEdit().inputB : module.settingsForEdit().inputA) = text;
        });
}

// Two parameters change places in the program; the same one twice changes nothing.
void swapPrms (const PropertyCall& c)
{
    // The two numbers are program slots, not a parameter and a stage: here the second index names
    // another parameter.
    const int16_t a = c.firstIndex();
    const int16_t b = c.secondIndex();
    ProgramEngine& program = programOf (c);
    // Both references are taken before either slot is written. Otherwise the first write would
    // replace the module that still has to go into the other slot; the counted reference also
    // keeps that module alive in between.
    CountedRef<ProgramParameterModule> first = program.prmRef (a);
    CountedRef<ProgramParameterModule> second = program.prmRef (b);
    // If either number is outside the count, neither slot changes, so a swap is never half done.
    // Equal numbers leave early too, which spares a pointless rebind.
    if (first.isEmpty() || second.isEmpty() || a == b)
        return;
    // With a = 0 holding P and b = 2 holding Q, this puts Q in slot 0 and the next line puts P in
    // slot 2. Slot 1 is not touched, so the other parameters keep their order.
    program.setPrmRef (a, std::move (second));
    program.setPrmRef (b, std::move (first));
    // This comes after both writes, because the controls follow the parameter order. Between the
    // two writes the same module sits in both slots, and a rebind there would pick up that state.
    rebindMix (c);
}

// Each row ties a property number to a selection, a lock class and a handler. The handlers capture
// nothing and find their module from the call, so one row serves all modules of a family. Read and
// write ids do not always pair up: evfBalance is written here, but the value in use is read as
// evfBalanceInUse.
const PropertyRow<GetDoubleHandler> getDoubleRows[] = {
    // LFO: the quantisation only while the last application had it on.
    {Id::lfoRateQuantize, open, loader,
        [] (const PropertyCall& c)
        { return readOr (lfo (c), 0.0, [] (LfoModule& m) { return m.isQuantizeOn() ? m.quantize() : 0.0; }); }},
    {Id::lfoPhaseFactor, open, loader,
        [] (const PropertyCall& c) { return readOr (lfo (c), 0.0, [] (LfoModule& m) { return m.phaseFactor(); }); }},
    {Id::lfoNominalRateLo, open, loader,
        [] (const PropertyCall& c)
        { return readOr (lfo (c), 0.0, [] (LfoModule& m) { return m.rateInput()->declaredLo(); }); }},
    {Id::lfoNominalRateHi, open, loader,
        [] (const PropertyCall& c)
        { return readOr (lfo (c), 0.0, [] (LfoModule& m) { return m.rateInput()->declaredHi(); }); }},
    {Id::lfoRateLo, open, loader,
        [] (const PropertyCall& c) { return readOr (lfo (c), 0.0, [] (LfoModule& m) { return m.rateInput()->lo(); }); }},
    {Id::lfoRateHi, open, loader,
        [] (const PropertyCall& c) { return readOr (lfo (c), 0.0, [] (LfoModule& m) { return m.rateInput()->hi(); }); }},
    // FUN
    {Id::funConstantA, open, loader,
        [] (const PropertyCall& c)
        { return readOr (fun (c), 0.0, [] (FormulaModule& m) { return m.inputA()->constant(); }); }},
    {Id::funConstantB, open, loader,
        [] (const PropertyCall& c)
        { return readOr (fun (c), 0.0, [] (FormulaModule& m) { return m.inputB()->constant(); }); }},
    // Envelope follower: what is in use.
    {Id::evfBalanceInUse, open, loader,
        [] (const PropertyCall& c)
        { return readOr (evf (c), 0.0, [] (EnvelopeFollowerModule& m) { return m.balanceInUse(); }); }},
    {Id::evfAttackLo, open, loader,
        [] (const PropertyCall& c) { return readOr (evf (c), 0.0, [] (EnvelopeFollowerModule& m) { return m.attackLo(); }); }},
    {Id::evfAttackHi, open, loader,
        [] (const PropertyCall& c) { return readOr (evf (c), 0.0, [] (EnvelopeFollowerModule& m) { return m.attackHi(); }); }},
    {Id::evfReleaseLo, open, loader,
        [] (const PropertyCall& c) { return readOr (evf (c), 0.0, [] (EnvelopeFollowerModule& m) { return m.releaseLo(); }); }},
    {Id::evfReleaseHi, open, loader,
        [] (const PropertyCall& c) { return readOr (evf (c), 0.0, [] (EnvelopeFollowerModule& m) { return m.releaseHi(); }); }},
    {Id::evfFilterFrequency, open, loader,
        [] (const PropertyCall& c)
        { return readOr (evf (c), 0.0, [] (EnvelopeFollowerModule& m) { return m.settings().filterFrequencyHz; }); }},
    // Dynamics: in use.
    {Id::dnmRangeLimit, open, loader,
        [] (const PropertyCall& c) { return readOr (dnm (c), 0.0, [] (DynamicsModule& m) { return m.rangeLimit(); }); }},
    {Id::dnmGainPad, open, loader,
        [] (const PropertyCall& c) { return readOr (dnm (c), 0.0, [] (DynamicsModule& m) { return m.offset(); }); }},
    // Envelope: in use.
    {Id::envLevel, open, loader,
        [] (const PropertyCall& c)
        { return envStage (c, 0.0, [&c] (EnvelopeGeneratorModule& m) { return m.settings().levels[stage (c)]; }); }},
    {Id::envLevelFactor, open, loader,
        [] (const PropertyCall& c)
        { return readOr (env (c), 0.0, [] (EnvelopeGeneratorModule& m) { return m.settings().levelFactor; }); }},
    {Id::envTimeFactor, open, loader,
        [] (const PropertyCall& c)
        { return readOr (env (c), 0.0, [] (EnvelopeGeneratorModule& m) { return m.settings().timeFactor; }); }},
    // PRM
    {Id::prmBarPosition, open, loader,
        [] (const PropertyCall& c)
        { return readOr (prm (c), 0.0, [] (ProgramParameterModule& m) { return m.barPosition(); }); }},
    {Id::prmDisplayValue, open, loader,
        [] (const PropertyCall& c)
        { return readOr (prm (c), 0.0, [] (ProgramParameterModule& m) { return m.displayValue(); }); }},
    {Id::prmConstantA, open, loader,
        [] (const PropertyCall& c)
        { return readOr (prm (c), 0.0, [] (ProgramParameterModule& m) { return m.inputA()->constant(); }); }},
    {Id::prmConstantB, open, loader,
        [] (const PropertyCall& c)
        { return readOr (prm (c), 0.0, [] (ProgramParameterModule& m) { return m.inputB()->constant(); }); }},
    {Id::prmMinValue, open, loader,
        [] (const PropertyCall& c) { return readOr (prm (c), 0.0, [] (ProgramParameterModule& m) { return m.minValue(); }); }},
    {Id::prmMaxValue, open, loader,
        [] (const PropertyCall& c) { return readOr (prm (c), 0.0, [] (ProgramParameterModule& m) { return m.maxValue(); }); }},
    {Id::prmBarMinValue, open, loader,
        [] (const PropertyCall& c) { return readOr (prm (c), 0.0, [] (ProgramParameterModule& m) { return m.barMin(); }); }},
    {Id::prmBarMaxValue, open, loader,
        [] (const PropertyCall& c) { return readOr (prm (c), 0.0, [] (ProgramParameterModule& m) { return m.barMax(); }); }},
};

// The helper in a row shows when its value takes effect. changeLfo applies at once and changePrm
// writes the parameter's settings directly, while the follower, dynamics and envelope rows fill in
// edits. Only the level row looks at the stage number; the two envelope factors hold for all
// stages.
const PropertyRow<SetDoubleHandler> setDoubleRows[] = {
    {Id::lfoRateQuantize, open, both,
        [] (const PropertyCall& c, double v) { changeLfo (c, [v] (LfoModule& m) { m.setQuantize (v); }); }},
    {Id::lfoPhaseFactor, open, both,
        [] (const PropertyCall& c, double v) { changeLfo (c, [v] (LfoModule& m) { m.setPhaseFactor (v); }); }},
    {Id::lfoMinRate, open, both,
        [] (const PropertyCall& c, double v) { changeLfo (c, [v] (LfoModule& m) { m.setMinRate (v); }); }},
    {Id::lfoMaxRate, open, both,
        [] (const PropertyCall& c, double v) { changeLfo (c, [v] (LfoModule& m) { m.setMaxRate (v); }); }},
    {Id::evfBalance, open, both,
        [] (const PropertyCall& c, double v) { change (evf (c), [v] (EnvelopeFollowerModule& m) { m.setBalance (v); }); }},
    {Id::evfFilterFrequency, open, both,
        [] (const PropertyCall& c, double v)
        { change (evf (c), [v] (EnvelopeFollowerModule& m) { m.edits().filterFrequencyHz = v; }); }},
    {Id::dnmRangeLimit, open, both,
        [] (const PropertyCall& c, double v) { change (dnm (c), [v] (DynamicsModule& m) { m.setRangeEdit (v); }); }},
    {Id::dnmGainPad, open, both,
        [] (const PropertyCall& c, double v) { change (dnm (c), [v] (DynamicsModule& m) { m.setOffsetEdit (v); }); }},
    {Id::envLevel, open, both,
        [] (const PropertyCall& c, double v) { changeEnvStage (c, [&c, v] (EnvSettings& s) { s.levels[stage (c)] = v; }); }},
    {Id::envLevelFactor, open, both,
        [] (const PropertyCall& c, double v)
        { change (env (c), [v] (EnvelopeGeneratorModule& m) { m.edits().levelFactor = v; }); }},
    {Id::envTimeFactor, open, both,
        [] (const PropertyCall& c, double v)
        { change (env (c), [v] (EnvelopeGeneratorModule& m) { m.edits().timeFactor = v; }); }},
    {Id::prmMinValue, open, both,
        [] (const PropertyCall& c, double v) { changePrm (c, [v] (PrmSettings& s) { s.minValue = v; }); }},
    {Id::prmMaxValue, open, both,
        [] (const PropertyCall& c, double v) { changePrm (c, [v] (PrmSettings& s) { s.maxValue = v; }); }},
    {Id::prmBarMinValue, open, both,
        [] (const PropertyCall& c, double v) { changePrm (c, [v] (PrmSettings& s) { s.barMin = v; }); }},
    {Id::prmBarMaxValue, open, both,
        [] (const PropertyCall& c, double v) { changePrm (c, [v] (PrmSettings& s) { s.barMax = v; }); }},
};

// A missing module answers false, the same as an input that is not constant or a parameter that is
// hidden. A false alone therefore does not show that the module exists.
const PropertyRow<GetBoolHandler> getBoolRows[] = {
    {Id::funIsConstantA, open, loader,
        [] (const PropertyCall& c)
        { return readOr (fun (c), false, [] (FormulaModule& m) { return m.inputA()->isConstant(); }); }},
    {Id::funIsConstantB, open, loader,
        [] (const PropertyCall& c)
        { return readOr (fun (c), false, [] (FormulaModule& m) { return m.inputB()->isConstant(); }); }},
    {Id::prmShown, open, loader,
        [] (const PropertyCall& c) { return readOr (prm (c), false, [] (ProgramParameterModule& m) { return m.isShown(); }); }},
    {Id::prmIsConstantA, open, loader,
        [] (const PropertyCall& c)
        { return readOr (prm (c), false, [] (ProgramParameterModule& m) { return m.inputA()->isConstant(); }); }},
    {Id::prmIsConstantB, open, loader,
        [] (const PropertyCall& c)
        { return readOr (prm (c), false, [] (ProgramParameterModule& m) { return m.inputB()->isConstant(); }); }},
};

// Visibility is the one switch that can be written here. The constant flags have only get rows, as
// they follow from the text given to an input.
const PropertyRow<SetBoolHandler> setBoolRows[] = {
    {Id::prmShown, open, both,
        [] (const PropertyCall& c, bool v)
        {
            // Uses change rather than changePrm because the handler needs the module's own
            // setVisible and a rebind afterwards. The rebind sits inside the function, so a number
            // without a module does not trigger one.
            change (prm (c),
                [&c, v] (ProgramParameterModule& m)
                {
                    m.setVisible (v);
                    // Must follow setVisible: the controls are bound by visibility, so a rebind
                    // before it would still use the old state.
                    rebindMix (c);
                });
        }},
};

// The modules hold these times as sample counts, and each handler converts with the current host
// rate. A missing module or stage gives 0, which a time of zero samples gives as well.
const PropertyRow<GetLongHandler> getLongRows[] = {
    {Id::evfMinAttack, open, loader,
        [] (const PropertyCall& c) {
            // The call is captured by reference because asMicros needs its sample rate. That is
            // sound here since readOr runs the function before it returns and does not keep it.
            return readOr (evf (c), 0, [&c] (EnvelopeFollowerModule& m) { return asMicros (c, m.settings().minAttackSamples); });
        }},
    {Id::evfMaxAttack, open, loader,
        [] (const PropertyCall& c) {
            return readOr (evf (c), 0, [&c] (EnvelopeFollowerModule& m) { return asMicros (c, m.settings().maxAttackSamples); });
        }},
    {Id::evfMinRelease, open, loader,
        [] (const PropertyCall& c) {
            return readOr (
                evf (c), 0, [&c] (EnvelopeFollowerModule& m) { return asMicros (c, m.settings().minReleaseSamples); });
        }},
    {Id::evfMaxRelease, open, loader,
        [] (const PropertyCall& c) {
            return readOr (
                evf (c), 0, [&c] (EnvelopeFollowerModule& m) { return asMicros (c, m.settings().maxReleaseSamples); });
        }},
    {Id::envTime, open, loader,
        [] (const PropertyCall& c)
        { return envStage (c, 0, [&c] (EnvelopeGeneratorModule& m) { return asMicros (c, m.settings().times[stage (c)]); }); }},
};

// Times are stored as whole samples, so a value may read back slightly changed even after a
// restart. At 44100 Hz, 100 microseconds are 4.41 samples; a stored 4 reads back as about 91
// microseconds and a stored 5 as about 113. At 48000 Hz, 5000 microseconds are exactly 240
// samples.
const PropertyRow<SetLongHandler> setLongRows[] = {
    {Id::evfMinAttack, open, both,
        [] (const PropertyCall& c, int32_t v)
        { change (evf (c), [&c, v] (EnvelopeFollowerModule& m) { m.edits().minAttackSamples = asSamples (c, v); }); }},
    {Id::evfMaxAttack, open, both,
        [] (const PropertyCall& c, int32_t v)
        { change (evf (c), [&c, v] (EnvelopeFollowerModule& m) { m.edits().maxAttackSamples = asSamples (c, v); }); }},
    {Id::evfMinRelease, open, both,
        [] (const PropertyCall& c, int32_t v)
        { change (evf (c), [&c, v] (EnvelopeFollowerModule& m) { m.edits().minReleaseSamples = asSamples (c, v); }); }},
    {Id::evfMaxRelease, open, both,
        [] (const PropertyCall& c, int32_t v)
        { change (evf (c), [&c, v] (EnvelopeFollowerModule& m) { m.edits().maxReleaseSamples = asSamples (c, v); }); }},
    {Id::envTime, open, both,
        [] (const PropertyCall& c, int32_t v)
        { changeEnvStage (c, [&c, v] (EnvSettings& s) { s.times[stage (c)] = asSamples (c, v); }); }},
};

// The texts come from different places. Follower attack and release, dynamics and envelope sources
// are asked of the live input through inputText, which allows for an empty one. The follower's
// time and filter sources are names in its settings, and FUN and PRM give the source text of their
// inputs.
const PropertyRow<GetTextHandler> getTextRows[] = {
    {Id::lfoRateSource, open, loader,
        [] (const PropertyCall& c) { return readOr (lfo (c), Text (""), [] (LfoModule& m) { return m.rateSource(); }); }},
    {Id::lfoShape, open, loader,
        [] (const PropertyCall& c) { return readOr (lfo (c), Text (""), [] (LfoModule& m) { return m.shapeName(); }); }},
    {Id::lfoPhaseSource, open, loader,
        [] (const PropertyCall& c) { return readOr (lfo (c), Text (""), [] (LfoModule& m) { return m.phaseSource(); }); }},
    {Id::funFormula, open, loader,
        [] (const PropertyCall& c) { return readOr (fun (c), Text (""), [] (FormulaModule& m) { return m.functionKey(); }); }},
    {Id::funTextA, open, loader,
        [] (const PropertyCall& c)
        { return readOr (fun (c), Text (""), [] (FormulaModule& m) { return m.inputA()->sourceText(); }); }},
    {Id::funTextB, open, loader,
        [] (const PropertyCall& c)
        { return readOr (fun (c), Text (""), [] (FormulaModule& m) { return m.inputB()->sourceText(); }); }},
    {Id::evfAttackSource, open, loader,
        [] (const PropertyCall& c)
        { return readOr (evf (c), Text (""), [] (EnvelopeFollowerModule& m) { return inputText (m.attackInput()); }); }},
    {Id::evfReleaseSource, open, loader,
        [] (const PropertyCall& c)
        { return readOr (evf (c), Text (""), [] (EnvelopeFollowerModule& m) { return inputText (m.releaseInput()); }); }},
    {Id::evfAttackTimeSource, open, loader,
        [] (const PropertyCall& c)
        { return readOr (evf (c), Text (""), [] (EnvelopeFollowerModule& m) { return m.settings().attackTimeSourceName; }); }},
    {Id::evfReleaseTimeSource, open, loader,
        [] (const PropertyCall& c)
        { return readOr (evf (c), Text (""), [] (EnvelopeFollowerModule& m) { return m.settings().releaseTimeSourceName; }); }},
    {Id::evfFilterSource, open, loader,
        [] (const PropertyCall& c)
        { return readOr (evf (c), Text (""), [] (EnvelopeFollowerModule& m) { return m.settings().filterSourceName; }); }},
    {Id::dnmInputSource, open, loader,
        [] (const PropertyCall& c)
        { return readOr (dnm (c), Text (""), [] (DynamicsModule& m) { return inputText (m.levelInput()); }); }},
    {Id::dnmThresholdSource, open, loader,
        [] (const PropertyCall& c)
        { return readOr (dnm (c), Text (""), [] (DynamicsModule& m) { return inputText (m.thresholdInput()); }); }},
    {Id::dnmRatioSource, open, loader,
        [] (const PropertyCall& c)
        { return readOr (dnm (c), Text (""), [] (DynamicsModule& m) { return inputText (m.ratioInput()); }); }},
    {Id::envActivationSource, open, loader, [] (const PropertyCall& c) { return envInputText (c, 0); }},
    {Id::envDeactivationSource, open, loader, [] (const PropertyCall& c) { return envInputText (c, 1); }},
    {Id::envLevelSource, open, loader, [] (const PropertyCall& c) { return envInputText (c, 2); }},
    {Id::envTimeSource, open, loader, [] (const PropertyCall& c) { return envInputText (c, 3); }},
    {Id::prmPreLabel, open, loader,
        [] (const PropertyCall& c)
        { return readOr (prm (c), Text (""), [] (ProgramParameterModule& m) { return m.preLabel(); }); }},
    {Id::prmLabel, open, loader,
        [] (const PropertyCall& c)
        { return readOr (prm (c), Text (""), [] (ProgramParameterModule& m) { return m.label(); }); }},
    {Id::prmPreUnit, open, loader,
        [] (const PropertyCall& c)
        { return readOr (prm (c), Text (""), [] (ProgramParameterModule& m) { return m.preUnit(); }); }},
    {Id::prmPostUnit, open, loader,
        [] (const PropertyCall& c)
        { return readOr (prm (c), Text (""), [] (ProgramParameterModule& m) { return m.postUnit(); }); }},
    {Id::prmUnit, open, loader,
        [] (const PropertyCall& c)
        { return readOr (prm (c), Text (""), [] (ProgramParameterModule& m) { return m.unit(); }); }},
    {Id::prmFormula, open, loader,
        [] (const PropertyCall& c)
        { return readOr (prm (c), Text (""), [] (ProgramParameterModule& m) { return m.functionKey(); }); }},
    {Id::prmTextA, open, loader,
        [] (const PropertyCall& c)
        { return readOr (prm (c), Text (""), [] (ProgramParameterModule& m) { return m.inputA()->sourceText(); }); }},
    {Id::prmTextB, open, loader,
        [] (const PropertyCall& c)
        { return readOr (prm (c), Text (""), [] (ProgramParameterModule& m) { return m.inputB()->sourceText(); }); }},
};

// Some texts are written under another id than they are read: lfoSetRateSource against
// lfoRateSource, and funInputA against funTextA, while prmTextA serves both ways. The dynamics
// rows pass 1 for the input, 0 for the threshold and 2 for the ratio, so the numbers do not follow
// the row order. The envelope sources use change, not changeEnvStage, because they belong to the
// whole module.
const PropertyRow<SetTextHandler> setTextRows[] = {
    {Id::lfoShape, open, both,
        [] (const PropertyCall& c, const Text& v) { changeLfo (c, [&v] (LfoModule& m) { m.setShapeKey (v); }); }},
    {Id::lfoPhaseSource, open, both,
        [] (const PropertyCall& c, const Text& v) { changeLfo (c, [&v] (LfoModule& m) { m.setPhaseSource (v); }); }},
    {Id::lfoSetRateSource, open, both,
        [] (const PropertyCall& c, const Text& v) { changeLfo (c, [&v] (LfoModule& m) { m.setRateSource (v); }); }},
    {Id::funFormula, open, both,
        [] (const PropertyCall& c, const Text& v) { change (fun (c), [&v] (FormulaModule& m) { m.setFunction (v); }); }},
    {Id::funInputA, open, both,
        [] (const PropertyCall& c, const Text& v)
        { change (fun (c), [&v] (FormulaModule& m) { m.inputA()->setText (v, -1.0, 1.0); }); }},
    {Id::funInputB, open, both,
        [] (const PropertyCall& c, const Text& v)
        { change (fun (c), [&v] (FormulaModule& m) { m.inputB()->setText (v, -1.0, 1.0); }); }},
    {Id::evfAttackSource, open, both,
        [] (const PropertyCall& c, const Text& v)
        { change (evf (c), [&v] (EnvelopeFollowerModule& m) { m.setAttackEditText (v); }); }},
    {Id::evfReleaseSource, open, both,
        [] (const PropertyCall& c, const Text& v)
        { change (evf (c), [&v] (EnvelopeFollowerModule& m) { m.setReleaseEditText (v); }); }},
    {Id::evfAttackTimeSource, open, both,
        [] (const PropertyCall& c, const Text& v)
        { change (evf (c), [&v] (EnvelopeFollowerModule& m) { m.edits().attackTimeSourceName = v; }); }},
    {Id::evfReleaseTimeSource, open, both,
        [] (const PropertyCall& c, const Text& v)
        { change (evf (c), [&v] (EnvelopeFollowerModule& m) { m.edits().releaseTimeSourceName = v; }); }},
    {Id::evfFilterSource, open, both,
        [] (const PropertyCall& c, const Text& v)
        { change (evf (c), [&v] (EnvelopeFollowerModule& m) { m.edits().filterSourceName = v; }); }},
    {Id::dnmInputSource, open, both,
        [] (const PropertyCall& c, const Text& v) { change (dnm (c), [&v] (DynamicsModule& m) { m.setSourceText (1, v); }); }},
    {Id::dnmThresholdSource, open, both,
        [] (const PropertyCall& c, const Text& v) { change (dnm (c), [&v] (DynamicsModule& m) { m.setSourceText (0, v); }); }},
    {Id::dnmRatioSource, open, both,
        [] (const PropertyCall& c, const Text& v) { change (dnm (c), [&v] (DynamicsModule& m) { m.setSourceText (2, v); }); }},
    {Id::envActivationSource, open, both,
        [] (const PropertyCall& c, const Text& v)
        { change (env (c), [&v] (EnvelopeGeneratorModule& m) { m.edits().activationText = v; }); }},
    {Id::envDeactivationSource, open, both,
        [] (const PropertyCall& c, const Text& v)
        { change (env (c), [&v] (EnvelopeGeneratorModule& m) { m.edits().deactivationText = v; }); }},
    {Id::envLevelSource, open, both,
        [] (const PropertyCall& c, const Text& v)
        { change (env (c), [&v] (EnvelopeGeneratorModule& m) { m.edits().levelText = v; }); }},
    {Id::envTimeSource, open, both,
        [] (const PropertyCall& c, const Text& v)
        { change (env (c), [&v] (EnvelopeGeneratorModule& m) { m.edits().timeText = v; }); }},
    {Id::prmPreLabel, open, both,
        [] (const PropertyCall& c, const Text& v)
        {
            // The pre-label is the one text setting that also shapes the MIX controls, so it does
            // not go through changePrm as the label and the units do.
            change (prm (c),
                [&c, &v] (ProgramParameterModule& m)
                {
                    m.settingsForEdit().preLabel = v;
                    // The rebind reads the pre-labels, so it has to come after the new one is
                    // stored.
                    rebindMix (c);
                });
        }},
    {Id::prmLabel, open, both,
        [] (const PropertyCall& c, const Text& v) { changePrm (c, [&v] (PrmSettings& s) { s.label = v; }); }},
    {Id::prmPreUnit, open, both,
        [] (const PropertyCall& c, const Text& v) { changePrm (c, [&v] (PrmSettings& s) { s.preUnit = v; }); }},
    {Id::prmPostUnit, open, both,
        [] (const PropertyCall& c, const Text& v) { changePrm (c, [&v] (PrmSettings& s) { s.postUnit = v; }); }},
    {Id::prmUnit, open, both,
        [] (const PropertyCall& c, const Text& v) { changePrm (c, [&v] (PrmSettings& s) { s.unit = v; }); }},
    {Id::prmFormula, open, both,
        [] (const PropertyCall& c, const Text& v)
        {
            // The formula lives both in the module and in its settings, so this row updates the
            // two together, as setPrmInput does for the input texts.
            change (prm (c),
                [&v] (ProgramParameterModule& m)
                {
                    m.setFunction (v);
                    // Stores the key the module reports after the change rather than the text
                    // passed in. The settings thus agree with what the get row for the formula
                    // answers, even where the module's key differs from the given text. It must
                    // therefore follow setFunction.
                    m.settingsForEdit().functionKey = m.functionKey();
                });
        }},
    {Id::prmTextA, open, both, [] (const PropertyCall& c, const Text& v) { setPrmInput (c, v, false); }},
    {Id::prmTextB, open, both, [] (const PropertyCall& c, const Text& v) { setPrmInput (c, v, true); }},
};

// The neutral values are written as int16_t to match the handler's type. For the compressor flag,
// 0 stands for an expander and also for a missing module.
const PropertyRow<GetShortHandler> getShortRows[] = {
    {Id::evfType, open, loader,
        [] (const PropertyCall& c)
        { return readOr (evf (c), int16_t {0}, [] (EnvelopeFollowerModule& m) { return m.settings().type; }); }},
    {Id::dnmCompressor, open, loader,
        [] (const PropertyCall& c)
        { return readOr (dnm (c), int16_t {0}, [] (DynamicsModule& m) { return int16_t {m.isCompressor()}; }); }},
    // RATIOCURVE + 1 while the curve is on, else 0.
    {Id::dnmCurve, open, loader,
        [] (const PropertyCall& c)
        {
            // Adding 1 keeps an active curve apart from an inactive one: order 2 answers 3, order
            // 0 still answers 1, and only a curve that is off, or a missing module, answers 0. The
            // sum is an int, hence the cast back.
            return readOr (dnm (c), int16_t {0},
                [] (DynamicsModule& m) { return m.isCurveOn() ? static_cast<int16_t> (m.curveOrder() + 1) : int16_t {0}; });
        }},
    {Id::envCurve, open, loader,
        [] (const PropertyCall& c)
        { return envStage (c, int16_t {0}, [&c] (EnvelopeGeneratorModule& m) { return m.settings().curves[stage (c)]; }); }},
};

// Two rows translate their value. The compressor flag is turned round because the module's edit
// asks for an expander: 0 becomes 1, and any other number, negative ones included, becomes 0. For
// the curve, 0 and negative numbers become -1, while a positive number is passed on unchanged.
const PropertyRow<SetShortHandler> setShortRows[] = {
    {Id::evfType, open, both,
        [] (const PropertyCall& c, int16_t v) { change (evf (c), [v] (EnvelopeFollowerModule& m) { m.edits().type = v; }); }},
    // 1 compresses, 0 expands, as get short 129 answers.
    {Id::dnmCompressor, open, both,
        [] (const PropertyCall& c, int16_t v)
        { change (dnm (c), [v] (DynamicsModule& m) { m.setExpanderEdit (v == 0 ? 1 : 0); }); }},
    // As get short 130 answers: 0 off, else the curve order + 1.
    {Id::dnmCurve, open, both,
        [] (const PropertyCall& c, int16_t v)
        { change (dnm (c), [v] (DynamicsModule& m) { m.setCurveEdit (v <= 0 ? int16_t {-1} : v); }); }},
    {Id::envCurve, open, both,
        [] (const PropertyCall& c, int16_t v) { changeEnvStage (c, [&c, v] (EnvSettings& s) { s.curves[stage (c)] = v; }); }},
};

// Reads the order in use, so it can differ from the last one written until evfRestart has run.
const PropertyRow<GetIntHandler> getIntRows[] = {
    {Id::evfFilterOrder, open, loader,
        [] (const PropertyCall& c)
        { return readOr (evf (c), 0, [] (EnvelopeFollowerModule& m) { return m.settings().filterOrder; }); }},
};

// Only the pending order changes here. It can be set along with the filter frequency and source in
// any sequence, since one restart afterwards takes up all three.
const PropertyRow<SetIntHandler> setIntRows[] = {
    {Id::evfFilterOrder, open, both,
        [] (const PropertyCall& c, int32_t v)
        { change (evf (c), [v] (EnvelopeFollowerModule& m) { m.edits().filterOrder = v; }); }},
};

// To change several follower settings together, write each of them, for example the minimum and
// maximum attack, and then send evfRestart once. LFO and FUN have no command because their set
// rows already act at once. The swap stands as a plain function, since it works on two modules
// instead of the one the helpers look up.
const PropertyRow<CommandHandler> commandRows[] = {
    {Id::evfRestart, open, both,
        [] (const PropertyCall& c) { change (evf (c), [] (EnvelopeFollowerModule& m) { m.restart(); }); }},
    {Id::dnmRestart, open, both, [] (const PropertyCall& c) { change (dnm (c), [] (DynamicsModule& m) { m.restart(); }); }},
    {Id::envRestart, open, both,
        [] (const PropertyCall& c) { change (env (c), [] (EnvelopeGeneratorModule& m) { m.restart(); }); }},
    {Id::prmEvaluate, open, both,
        [] (const PropertyCall& c) { change (prm (c), [] (ProgramParameterModule& m) { m.evaluate(); }); }},
    {Id::prmSwap, open, both, swapPrms},
};

// Gathers the tables in the order the constructor expects, so a new table has to go in at its
// matching place. It is defined after the tables because objects in one source file are
// initialised from top to bottom.
const PropertyRowSet rowSet {getDoubleRows, setDoubleRows, getBoolRows, setBoolRows, getLongRows, setLongRows, getTextRows,
    setTextRows, getShortRows, setShortRows, getIntRows, setIntRows, commandRows};

} // namespace module_properties

// The set is const at namespace scope and so has internal linkage, which makes this function the
// way to reach it from other sources. It lives as long as the program, so the reference may be
// kept.
const PropertyRowSet& modulePropertyRows() { return module_properties::rowSet; }
