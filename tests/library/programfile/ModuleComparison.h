// Names the first module setting in which two program engines differ, for
// round trips of program files (load, save, load again). Free of any test
// framework, so that other checks (the program comparer, fuzzers) can use it.
//
// Compared is what a save writes and a load sets: the settings each module
// keeps, the texts of its inputs, the on/off states derived from them, and
// the last index of each family. A text of a group that is not in use is
// not compared (the writer leaves it out), nor are module states a load
// does not decide (an oscillator's phase, a follower's level).
#pragma once

#include "program/engine/ProgramEngine.h"

#include <cstdio>
#include <string>
#include <vector>

namespace module_comparison
{

struct Field
{
    std::string name;  // "EVF2.MINATTACK"
    std::string value; // as text; doubles with all their digits
};

class FieldList
{
public:
    explicit FieldList (std::vector<Field>& target) : fields (target) {}

    // Fields named "EVF2." on: family and index + 1; a negative index names the family alone.
    void module (const char* family, int32_t index)
    {
        prefix = std::string (family) + (index >= 0 ? std::to_string (index + 1) : std::string()) + ".";
    }
    void add (const char* name, const std::string& value) { fields.push_back ({prefix + name, value}); }
    void add (const char* name, const Text& value)
    {
        std::string quoted (1, '"');
        quoted.append (value.view());
        quoted.push_back ('"');
        add (name, quoted);
    }
    void add (const char* name, const char* value) { add (name, std::string (value)); }
    void add (const char* name, bool value) { add (name, std::string (value ? "on" : "off")); }
    void add (const char* name, int32_t value) { add (name, std::to_string (value)); }
    void add (const char* name, double value)
    {
        char text[40];
        std::snprintf (text, sizeof text, "%.17g", value);
        add (name, std::string (text));
    }
    // A text that only counts while its group is in use.
    void addWhen (bool inUse, const char* name, const Text& value)
    {
        if (inUse)
            add (name, value);
        else
            add (name, "(not in use)");
    }

private:
    std::vector<Field>& fields;
    std::string prefix;
};

inline void addLfos (const ProgramEngine& engine, FieldList& f)
{
    for (int32_t i = 0; i < ProgramEngine::lfoCount; ++i)
    {
        const CountedRef<LfoModule> lfo = engine.lfoRef (static_cast<int16_t> (i));
        f.module ("LFO", i);
        f.add ("MINRATE", lfo->rateInput()->lo());
        f.add ("MAXRATE", lfo->rateInput()->hi());
        f.add ("SOURCE", lfo->rateSource());
        f.add ("SHAPE", lfo->shapeName());
        f.add ("PHASEFACTOR", lfo->phaseFactor());
        f.add ("PHASESOURCE", lfo->phaseSource());
        f.add ("quantize on", lfo->isQuantizeOn());
        f.add ("RATEQUANTIZE", lfo->isQuantizeOn() ? lfo->quantize() : 0.0);
    }
}

inline void addFunctions (const ProgramEngine& engine, FieldList& f)
{
    for (int32_t i = 0; i < ProgramEngine::rawFunCount; ++i)
    {
        const CountedRef<RawFormulaModule> raw = engine.rawFunRef (static_cast<int16_t> (i));
        f.module ("RAWFUN", i);
        f.add ("A", raw->inputA()->text());
        f.add ("B", raw->inputB()->text());
        f.add ("C", raw->dataName (0));
        f.add ("D", raw->dataName (1));
        f.add ("FUN", raw->kindKey());
    }
    for (int32_t i = 0; i < ProgramEngine::funCount; ++i)
    {
        const CountedRef<FormulaModule> function = engine.funRef (static_cast<int16_t> (i));
        f.module ("FUN", i);
        f.add ("A", function->inputA()->text());
        f.add ("B", function->inputB()->text());
        f.add ("FUN", function->functionKey());
    }
}

inline void addFollowers (const ProgramEngine& engine, FieldList& f)
{
    for (int32_t i = 0; i < ProgramEngine::evfCount; ++i)
    {
        const CountedRef<EnvelopeFollowerModule> follower = engine.evfRef (static_cast<int16_t> (i));
        const EvfSettings& s = follower->settings();
        f.module ("EVF", i);
        f.add ("active", follower->isActive());
        f.add ("EXP", static_cast<int32_t> (s.type));
        f.add ("OUTPUTBALANCE", s.balance);
        f.add ("bus on", s.busOn);
        f.addWhen (s.busOn, "BUSBALANCESOURCE", s.busSourceName);
        f.add ("filter on", s.filterOn);
        f.addWhen (s.filterOn, "FILTERSOURCE", s.filterSourceName);
        f.add ("FILTERFREQUENCY", s.filterOn ? s.filterFrequencyHz : 0.0);
        f.add ("FILTERORDER", s.filterOn ? s.filterOrder : 0);
        f.add ("dynamic sources on", s.timeSourcesOn);
        f.addWhen (s.timeSourcesOn, "DATTACKSOURCE", s.attackTimeSourceName);
        f.addWhen (s.timeSourcesOn, "DRELEASESOURCE", s.releaseTimeSourceName);
        f.add ("ENABLEEATERT", s.timingOutputsOn);
        f.add ("ENABLEEATERTKS", s.counterOutputsOn);
        f.add ("SMOOTH", s.knee);
        f.add ("ADJUST", s.adjustDb);
        f.add ("OVERSHOOT", s.overshoot);
        f.add ("ORDER", s.stages);
        f.add ("SIDECHAIN", s.sideChain);
        f.add ("override sources on", s.gainSourcesOn);
        f.addWhen (s.gainSourcesOn, "OATTACKSOURCE", s.risingGainSourceName);
        f.addWhen (s.gainSourcesOn, "ORELEASESOURCE", s.fallingGainSourceName);
        f.add ("MINATTACK", s.minAttackSamples);
        f.add ("MAXATTACK", s.maxAttackSamples);
        f.add ("ATTACKSOURCE", follower->attackInput()->sourceText());
        f.add ("MINCHARGEATTACK", s.minChargeAttackSamples);
        f.add ("MINCHARGERELEASE", s.minChargeReleaseSamples);
        f.add ("MINRELEASE", s.minReleaseSamples);
        f.add ("MAXRELEASE", s.maxReleaseSamples);
        f.add ("RELEASESOURCE", follower->releaseInput()->sourceText());
    }
}

inline void addDynamics (const ProgramEngine& engine, FieldList& f)
{
    for (int32_t i = 0; i < ProgramEngine::dnmCount; ++i)
    {
        const CountedRef<DynamicsModule> module = engine.dnmRef (static_cast<int16_t> (i));
        f.module ("DNM", i);
        f.add ("active", module->isActive());
        f.add ("compressor", module->isCompressor());
        f.add ("ratio source", module->sourceText (2));
        f.add ("THRESHOLDSOURCE", module->sourceText (0));
        f.add ("INPUTSOURCE", module->sourceText (1));
        f.add ("curve on", module->isCurveOn());
        f.add ("RATIOCURVE", module->isCurveOn() ? static_cast<int32_t> (module->curveOrder()) : -1);
        f.add ("RANGELIMIT", module->rangeLimit());
        f.add ("GAINPADFACTOR", module->offset());
    }
}

inline void addEnvelopes (const ProgramEngine& engine, FieldList& f)
{
    static const char* const levelNames[] = {"LEVEL/START", "LEVEL/ATTACK", "LEVEL/BREAK", "LEVEL/SUSTAIN"};
    static const char* const timeNames[] = {"TIME/ATTACK", "TIME/DECAY", "TIME/SLOPE", "TIME/RELEASE"};
    static const char* const curveNames[] = {"CURVE/ATTACK", "CURVE/DECAY", "CURVE/SLOPE", "CURVE/RELEASE"};
    for (int32_t i = 0; i < ProgramEngine::envCount; ++i)
    {
        const CountedRef<EnvelopeGeneratorModule> module = engine.envRef (static_cast<int16_t> (i));
        const EnvSettings& s = module->settings();
        f.module ("ENV", i);
        f.add ("active", module->isActive());
        f.add ("ACTIVSOURCE", module->controlRef (0)->sourceText());
        f.add ("DEACTIVSOURCE", module->controlRef (1)->sourceText());
        for (size_t stage = 0; stage < 4; ++stage)
        {
            f.add (levelNames[stage], s.levels[stage]);
            f.add (timeNames[stage], s.times[stage]);
            f.add (curveNames[stage], static_cast<int32_t> (s.curves[stage]));
        }
        f.add ("LEVEL/COMMON/MODFACTOR", s.levelFactor);
        f.add ("LEVEL/COMMON/MODSOURCE", module->controlRef (2)->sourceText());
        f.add ("TIME/COMMON/MODFACTOR", s.timeFactor);
        f.add ("TIME/COMMON/MODSOURCE", module->controlRef (3)->sourceText());
    }
}

inline void addParameters (const ProgramEngine& engine, FieldList& f)
{
    for (int32_t i = 0; i < ProgramEngine::prmCount; ++i)
    {
        const CountedRef<ProgramParameterModule> parameter = engine.prmRef (static_cast<int16_t> (i));
        f.module ("PRM", i);
        f.add ("enabled", parameter->isEnabled());
        f.add ("labelled", parameter->isDisplayed());
        f.add ("visible", parameter->isVisible());
        f.add ("core set", parameter->isCoreSet());
        f.add ("PRELABEL", parameter->preLabel());
        f.add ("LABEL", parameter->label());
        f.add ("PREUNIT", parameter->preUnit());
        f.add ("POSTUNIT", parameter->postUnit());
        f.add ("UNIT", parameter->unit());
        f.add ("MINVALUE", parameter->minValue());
        f.add ("MAXVALUE", parameter->maxValue());
        f.add ("BARMINVALUE", parameter->barMin());
        f.add ("BARMAXVALUE", parameter->barMax());
        f.add ("A", parameter->inputA()->text());
        f.add ("B", parameter->inputB()->text());
        f.add ("FUN", parameter->functionKey());
    }
}

inline void addLastIndices (const ProgramEngine& engine, FieldList& f)
{
    f.module ("last", -1);
    f.add ("lfo", engine.last.lfo);
    f.add ("rawFun", engine.last.rawFun);
    f.add ("fun", engine.last.fun);
    f.add ("evf", engine.last.evf);
    f.add ("dnm", engine.last.dnm);
    f.add ("env", engine.last.env);
}

inline std::vector<Field> moduleFields (const ProgramEngine& engine)
{
    std::vector<Field> fields;
    FieldList list (fields);
    addLfos (engine, list);
    addFunctions (engine, list);
    addFollowers (engine, list);
    addDynamics (engine, list);
    addEnvelopes (engine, list);
    addParameters (engine, list);
    addLastIndices (engine, list);
    return fields;
}

// "" when the module settings agree, else "<field>: <a> | <b>" for the first
// field that differs.
inline std::string firstModuleDifference (const ProgramEngine& a, const ProgramEngine& b)
{
    const std::vector<Field> left = moduleFields (a);
    const std::vector<Field> right = moduleFields (b);
    for (size_t i = 0; i < left.size() && i < right.size(); ++i)
        if (left[i].value != right[i].value)
            return left[i].name + ": " + left[i].value + " | " + right[i].value;
    return std::string();
}

// A difference every load, save and load shows: a parameter that was reset
// (or left disabled without DISPLAY) is written as an entry, and an entry
// read is enabled.
inline bool isKeptDifference (const Field& before, const Field& after)
{
    const std::string suffix = ".enabled";
    return before.name.rfind ("PRM", 0) == 0 && before.name.size() > suffix.size()
           && before.name.compare (before.name.size() - suffix.size(), suffix.size(), suffix) == 0 && before.value == "off"
           && after.value == "on";
}

// firstModuleDifference for a load and the load of its save: the kept
// differences do not count.
inline std::string firstRoundTripDifference (const ProgramEngine& loaded, const ProgramEngine& reloaded)
{
    const std::vector<Field> left = moduleFields (loaded);
    const std::vector<Field> right = moduleFields (reloaded);
    for (size_t i = 0; i < left.size() && i < right.size(); ++i)
        if (left[i].value != right[i].value && ! isKeptDifference (left[i], right[i]))
            return left[i].name + ": " + left[i].value + " | " + right[i].value;
    return std::string();
}

// Every differing field, one per line (for tests that expect a known few).
inline std::vector<std::string> moduleDifferences (const ProgramEngine& a, const ProgramEngine& b)
{
    const std::vector<Field> left = moduleFields (a);
    const std::vector<Field> right = moduleFields (b);
    std::vector<std::string> differences;
    for (size_t i = 0; i < left.size() && i < right.size(); ++i)
        if (left[i].value != right[i].value)
            differences.push_back (left[i].name);
    return differences;
}

} // namespace module_comparison
