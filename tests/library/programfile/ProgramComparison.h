// Names the first field in which two program engines differ, for round
// trips of program files (load, save, load again) in the tests and the
// program reader's fuzzer. Free of any test framework.
//
// Compared is everything a load decides: the texts, the controls (bank 0,
// the current bank and which one is current), the inputs the header binds
// (feedback, dry gain, lookahead, the six trims) and the sixteen aux inputs
// (text and range), the numbers and flags, every kernel slot (the hybrid
// one too) with its dimensions and its element tree element by element,
// the gain-pad stage, the raw slots and their trees, the connectors, the
// module settings and the last index of each family. Not compared: what
// only running or editing changes (tick state, the slots' changed marks).
//
// Fields are taken as a list first (programFields), so that one engine can
// be compared with itself before and after a load.
#pragma once

#include "program/engine/ProgramEngine.h"
#include "tests/library/programfile/ModuleComparison.h"

#include <map>
#include <string>
#include <vector>

namespace program_comparison
{

using module_comparison::Field;
using module_comparison::FieldList;

// Adds no separator and uses the index as given: callers put a space into the name where they want
// one and add 1 where the count is to start at 1.
inline std::string indexed (const char* name, int32_t index)
{
    return std::string (name) + std::to_string (index);
}

// The last three are asked from the engine, not from its texts. They are the source names alone;
// the inputs bound to them are recorded by addInputs.
inline void addTexts (const ProgramEngine& engine, FieldList& f)
{
    const ProgramTexts& t = engine.texts;
    f.module ("texts", -1);
    f.add ("NAME", t.name);
    f.add ("CATEGORY", t.categories[0]);
    f.add ("SUBCATEGORY1", t.categories[1]);
    f.add ("SUBCATEGORY2", t.categories[2]);
    f.add ("DESCRIPTION", t.description);
    f.add ("RT", t.rt);
    f.add ("VL", t.vl);
    f.add ("VECTORFILENAME", t.vectorFileName);
    f.add ("VF", t.vf);
    f.add ("VT", t.vt);
    f.add ("FEEDBACKSOURCE", engine.feedbackSource());
    f.add ("GAINDRYSOURCE", engine.gainDrySource());
    f.add ("LOOKAHEADSOURCE", engine.lookaheadSource());
}

// Bank 1 is reset whenever it is selected, so the current bank's value and
// which bank is current cover it.
inline void addControls (const ProgramEngine& engine, FieldList& f)
{
    for (int32_t i = 0; i < ProgramEngine::controlCount; ++i)
    {
        // Fields are named from 1 on, so index 0 becomes "control1.".
        const CountedRef<ProgramControl> control = engine.controlRef (i);
        f.module ("control", i);
        f.add ("bank", static_cast<int32_t> (control->currentBank()));
        f.add ("bank 0 enabled", control->isEnabled());
        f.add ("bank 0 value", control->value (TargetBank::bankZero));
        f.add ("current value", control->value (TargetBank::current));
    }
}

// Records an input as three fields, for example "AUX1 text", "AUX1 lo" and "AUX1 hi". The pointers
// from c_str() last only until the end of each statement, which is enough because FieldList::add
// copies the name into its own string.
inline void addInput (FieldList& f, const char* name, const RangedValue& input)
{
    f.add ((std::string (name) + " text").c_str(), input.sourceText());
    f.add ((std::string (name) + " lo").c_str(), input.lo());
    f.add ((std::string (name) + " hi").c_str(), input.hi());
}

// The inputs are dereferenced without a check, so the engine has to hold every one of them. The
// numbers in the names are plain text and index nothing here.
inline void addInputs (const ProgramEngine& engine, FieldList& f)
{
    f.module ("input", -1);
    addInput (f, "26 feedback", *engine.feedbackControl());
    addInput (f, "27 dry gain", *engine.gainDryControl());
    addInput (f, "28 lookahead", *engine.lookaheadControl());
    addInput (f, "29 in trim", *engine.inTrim());
    addInput (f, "30 out trim", *engine.outTrim());
    addInput (f, "31 in trim left", *engine.inTrimSide (0));
    addInput (f, "32 in trim right", *engine.inTrimSide (1));
    addInput (f, "33 out trim left", *engine.outTrimSide (0));
    addInput (f, "34 out trim right", *engine.outTrimSide (1));
    // auxRef counts from 0 and the names from 1: auxRef (0) is recorded as "AUX1".
    for (int32_t i = 0; i < ProgramEngine::auxCount; ++i)
        addInput (f, indexed ("AUX", i + 1).c_str(), *engine.auxRef (static_cast<int16_t> (i)));
}

inline void addNumbers (const ProgramEngine& engine, FieldList& f)
{
    const ProgramNumbers& n = engine.numbers;
    f.module ("numbers", -1);
    f.add ("SYNCVERSION", n.syncVersion);
    f.add ("rate", n.rateHz);
    f.add ("TD", n.td);
    // FieldList::add takes integers as int32_t; the casts here and below choose that overload
    // explicitly.
    f.add ("HDIM", static_cast<int32_t> (n.hdim));
    f.add ("SMOOTH", static_cast<int32_t> (n.smooth));
    f.add ("LOOKAHEAD", n.lookaheadMicros);
    f.add ("PROGRAMRATE", n.programRate);
    f.add ("ALIGNOFFSET", n.alignOffsetMicros);
    f.add ("KERNELPROGRAMRATE", n.kernelPeriodSamples);
    f.add ("GAINIR", n.irGain);
    f.add ("FEEDBACKFACTOR", n.feedbackFactor);
    f.add ("GAINDRYFACTOR", n.dryGainFactor);
    f.add ("GAINPADIN", n.gainPadIn);
    f.add ("GAINPADOUT", n.gainPadOut);
    f.add ("ALIGNBALANCE", n.alignBalance);
    f.add ("FIRSTPEAKTHRESHOLD", n.firstPeakThreshold);
    f.add ("GAINPADTRIMRAISESTEP", n.trimRaiseStep);

    // The load state gets a prefix of its own, which keeps "load.align offset", in samples, apart
    // from "numbers.ALIGNOFFSET", in microseconds.
    const EngineLoadState& l = engine.load;
    f.module ("load", -1);
    f.add ("result", l.loaded);
    f.add ("slots", static_cast<int32_t> (l.loadedSlotCount));
    f.add ("largest offset", l.largestSlotOffset);
    f.add ("first peak", l.firstPeak);
    f.add ("align offset", l.alignOffsetSamples);
    f.add ("load rate", l.loadRateHz);
}

inline void addFlags (const ProgramEngine& engine, FieldList& f)
{
    const ProgramFlags& g = engine.flags;
    f.module ("flags", -1);
    f.add ("TRAINMODE", g.trainMode);
    f.add ("JITTERMODE", g.jitterMode);
    f.add ("FIRSTPEAKMODE", g.firstPeakMode);
    f.add ("HRTFMODE", g.hrtfMode);
    f.add ("FORCEOT2", g.forceOt2);
    f.add ("INVISIBLETHREAD", g.invisibleThread);
    f.add ("FORCEHYBRID", g.hybrid);
    f.add ("FORCEMONO", g.mono);
    // This flag is compared like the others, so two engines with equal settings still differ if
    // only one of them has it set.
    f.add ("edited", g.edited);
    f.add ("AUX", g.aux);
    f.add ("FORCEDISABLERATECONVERSION", g.noRateConversion);
    f.add ("SOFTWAREBYPASS", g.softwareBypass);
    f.add ("GAINDRYCOMPENSATION", g.dryCompensation);
    f.add ("FORCEQUADRORUNNING 1", g.quad[0]);
    f.add ("FORCEQUADRORUNNING 2", g.quad[1]);
    f.add ("FORCENOMEMORY", g.noMemory);
    f.add ("FORCEMEMORY", g.memory);
}

inline void addControlInput (FieldList& f, const std::string& at, const char* name, const CountedRef<RangedValue>& input)
{
    addInput (f, (at + name).c_str(), *input);
}

// One element and, depth first, its children; fields are named by the
// element's path in the tree ("H1.tree.0.2" is the third child of the
// root's first child).
inline void addElement (FieldList& f, const VectorElement& e, const std::string& at)
{
    f.add ((at + " name").c_str(), e.name());
    f.add ((at + " leaf").c_str(), e.isLeaf());
    // Recorded ahead of the children on purpose of position: firstDifference walks both lists in
    // step, so a different number of children is reported here, before the fields of the two trees
    // stop lining up.
    f.add ((at + " children").c_str(), e.childCount());
    f.add ((at + " UNITVALUE").c_str(), e.unit());
    f.add ((at + " MINVALUE").c_str(), e.minimum());
    f.add ((at + " MAXVALUE").c_str(), e.maximum());
    f.add ((at + " LIQUIDFACTOR").c_str(), e.liquidFactor());
    f.add ((at + " OFFSET").c_str(), e.offset());
    f.add ((at + " FADEIN").c_str(), e.fadeIn());
    // The two stages are indexed from 0 but named from 1, as in "FADEOUT 1" and "FADEOUT 2".
    for (int32_t stage = 0; stage < 2; ++stage)
    {
        f.add ((at + " FADEOUT " + std::to_string (stage + 1)).c_str(), e.fadeOut (stage));
        f.add ((at + " LENGTH " + std::to_string (stage + 1)).c_str(), e.length (stage));
    }
    f.add ((at + " FADEINCURVE").c_str(), static_cast<int32_t> (e.fadeInCurve()));
    f.add ((at + " FADEOUTCURVE").c_str(), static_cast<int32_t> (e.fadeOutCurve()));
    f.add ((at + " SYNC").c_str(), static_cast<int32_t> (e.syncSlot()));
    const VectorElement::Settings s = e.settings();
    // Unlike the module texts recorded with addWhen, the values below are recorded whether their
    // switch is on or off. Two elements with the limiter off still differ if their GAINLIMITER
    // values do.
    f.add ((at + " vector source on").c_str(), s.hasVectorSource);
    f.add ((at + " bus source on").c_str(), s.hasBusSource);
    f.add ((at + " gain source on").c_str(), s.hasGainSource);
    f.add ((at + " limiter on").c_str(), s.hasGainLimiter);
    f.add ((at + " pan on").c_str(), s.panOn);
    f.add ((at + " PANFACTOR").c_str(), s.panFactor);
    f.add ((at + " GAINPADFACTOR").c_str(), s.gainPadFactor);
    f.add ((at + " GAINHANDLE").c_str(), s.gainHandle);
    f.add ((at + " GAINLIMITER").c_str(), s.gainLimiter);
    f.add ((at + " BUSMINVALUE").c_str(), s.busMinimum);
    f.add ((at + " BUSMAXVALUE").c_str(), s.busMaximum);
    f.add ((at + " SWITCHMODE").c_str(), s.switchMode);
    f.add ((at + " SYNCCHAN").c_str(), static_cast<int32_t> (s.syncChannel));
    f.add ((at + " mix divider").c_str(), s.mixDivider);
    f.add ((at + " child divider").c_str(), s.childDivider);
    // Compared by name, since each engine has objects of its own and their addresses would never
    // agree. An element without a bus output gives "(none)".
    f.add ((at + " bus output").c_str(), e.busOutput() ? e.busOutput()->name() : Text ("(none)"));
    addControlInput (f, at, " vector", e.vectorControl());
    addControlInput (f, at, " liquid", e.liquidControl());
    addControlInput (f, at, " gain pad", e.gainPadControl());
    addControlInput (f, at, " gain", e.gainControl());
    addControlInput (f, at, " pan", e.panControl());
    // Three numbers share one field: lengths of 480, 240 and 512 read "480/240/512", and a change
    // in one of them shows all three.
    f.add ((at + " lengths").c_str(),
           std::to_string (e.lengthA()) + "/" + std::to_string (e.lengthB()) + "/" + std::to_string (e.allocationLength()));
    // Only raw elements add these three fields. Against an element of another kind the lists
    // therefore differ in their field names even where all common values agree.
    if (const auto* raw = dynamic_cast<const RawVectorElement*> (&e))
    {
        f.add ((at + " output").c_str(), raw->hasOutput());
        f.add ((at + " output source").c_str(), raw->outputSource() ? raw->outputSource()->name() : Text ("(none)"));
        f.add ((at + " kind").c_str(), raw->envelopeKind() ? raw->envelopeKind()->key() : Text ("(none)"));
    }
    // The parent keeps the data recorded first for each child, so it is there for plain files too.
    // It is named by the child's path: "tree.0 WEIGHT" comes from the root, "tree.0 name" from the
    // child element itself.
    for (int32_t i = 0; i < e.childCount(); ++i)
    {
        const std::string child = at + "." + std::to_string (i);
        f.add ((child + " file").c_str(), e.childName (i));
        f.add ((child + " WEIGHT").c_str(), e.weight (i));
        f.add ((child + " BUSWEIGHT").c_str(), e.busWeight (i));
        f.add ((child + " SYNCDISPLACEMENT").c_str(), e.syncDisplacement (i));
        const FileShaping shaping = e.fileShaping (i);
        // The channel numbers count only when the child picks channels, for example "0 1".
        // Otherwise a fixed text stands in, and leftover numbers cause no difference.
        f.add ((child + " CHANNELS").c_str(), shaping.picksChannels ? std::to_string (shaping.leftChannel) + " " + std::to_string (shaping.rightChannel)
                                                                     : std::string ("(file's)"));
        f.add ((child + " START").c_str(), shaping.startMicros);
        f.add ((child + " PREDELAY").c_str(), shaping.predelayMicros);
        f.add ((child + " loaded").c_str(), e.childIsLoaded (i));
        f.add ((child + " gain").c_str(), e.childGain (i));
        f.add ((child + " level").c_str(), e.childLevel (i));
        f.add ((child + " trim").c_str(), std::to_string (e.childTrimStart (i)) + ".." + std::to_string (e.childTrimEnd (i)));
        // A child without an element is a plain file and ends the recursion. The mark it leaves
        // makes a file and an element at the same place differ by field name: "tree.0 element"
        // against "tree.0 name".
        if (const VectorElement* grandChild = e.child (i))
            addElement (f, *grandChild, child);
        else
            f.add ((child + " element").c_str(), "(file)");
    }
}

// An absent tree leaves the single field "tree", while a present one starts with "tree name", so
// the two cases cannot be taken for each other.
inline void addTree (FieldList& f, const VectorElement* root, const std::string& at)
{
    if (root != nullptr)
        addElement (f, *root, at + "tree");
    else
        f.add ((at + "tree").c_str(), "(none)");
}

inline void addKernelSlots (ProgramEngine& engine, FieldList& f)
{
    // The bound is inclusive: the index slotCount() reaches the hybrid slot. With four slots the
    // prefixes run from "H1." to "H4." and end with "hybrid H1.".
    for (int32_t i = 0; i <= engine.slotCount(); ++i)
    {
        const KernelSlot& s = engine.slot (i);
        f.module (i < engine.slotCount() ? "H" : "hybrid H", i < engine.slotCount() ? i : 0);
        f.add ("loaded", s.loaded);
        f.add ("ot2", s.ot2);
        f.add ("SWAPINPUTS", s.swapsInputs);
        f.add ("short", s.isShort);
        f.add ("fades ready", s.fadesReady);
        const SlotDimensions& d = s.dims;
        f.add ("offset", d.offset);
        f.add ("fade-in", d.fadeIn);
        f.add ("fade-out 1", d.fadeOut1);
        f.add ("fade-out 2", d.fadeOut2);
        f.add ("active fade-out", d.activeFadeOut);
        f.add ("time length", d.timeLength);
        f.add ("frequency length", d.frequencyLength);
        f.add ("train 1", d.train1);
        f.add ("train 2", d.train2);
        f.add ("block", d.block);
        f.add ("padded", d.padded);
        f.add ("allocation", d.allocation);
        f.add ("active length", d.activeLength);
        f.add ("SYNCBEGIN", static_cast<int32_t> (s.syncBegin));
        f.add ("SYNCEND", static_cast<int32_t> (s.syncEnd));
        f.add ("TRAINTHRESHOLD", s.trainThreshold);
        // The cast is needed: a size_t converts equally well to bool, int32_t and double, and the
        // call to add would be ambiguous.
        f.add ("leaf elements", static_cast<int32_t> (s.leaves.size()));
        f.add ("core elements", static_cast<int32_t> (s.cores.size()));
        addTree (f, s.root.get(), "");
    }
}

inline void addGainPads (const ProgramEngine& engine, FieldList& f)
{
    f.module ("A1", -1);
    f.add ("present", engine.hasGainPadStage());
    const CountedRef<GainPadGroup>& group = engine.gainPads();
    // Without a group there is nothing to read, and the calls below would go through an empty
    // reference. The section then consists of "present" alone.
    if (! group)
        return;
    f.add ("left factor", group->leftSideFactor());
    f.add ("right factor", group->rightSideFactor());
    f.add ("pads", group->padCount());
    // The pads are named from 0 on, "pad gain 0" first. Their number is recorded before them, so a
    // differing count is found before the pad fields run apart.
    for (int32_t i = 0; i < group->padCount(); ++i)
    {
        f.add (indexed ("pad gain ", i).c_str(), group->padGain (i));
        f.add (indexed ("pad source ", i).c_str(), group->padSourceText (i));
    }
}

// Unused slots are recorded as well, so the list has the same slots for any engine; only the trees
// vary in length. The RAW prefix keeps their fields apart from the equally named ones of the
// kernel slots.
inline void addRawSlots (ProgramEngine& engine, FieldList& f)
{
    for (int32_t i = 0; i < ProgramEngine::rawSlotCount; ++i)
    {
        const RawSlot& s = engine.rawSlot (i);
        f.module ("RAW", i);
        f.add ("name", s.name);
        f.add ("used", s.used);
        f.add ("leaf elements", static_cast<int32_t> (s.leaves.size()));
        f.add ("core elements", static_cast<int32_t> (s.cores.size()));
        addTree (f, s.root.get(), "");
    }
}

inline void addConnectors (const ProgramEngine& engine, FieldList& f)
{
    for (int32_t i = 0; i < ProgramEngine::conCount; ++i)
    {
        const CountedRef<ConnectorModule> con = engine.conRef (static_cast<int16_t> (i));
        f.module ("CON", i);
        f.add ("active", con->isActive());
        f.add ("sending", con->isSending());
        f.add ("SYNC", con->slot());
        f.add ("A", con->inputA()->sourceText());
        // The target is compared by name for the same reason as an element's bus output; a
        // connector without one gives "(none)".
        f.add ("B", con->target() ? con->target()->name() : Text ("(none)"));
    }
    // addLastIndices uses the same "last" prefix for the module families. The names after it must
    // stay distinct, because differingFields matches by full name.
    f.module ("last", -1);
    f.add ("con", engine.last.con);
    f.add ("raw", engine.last.raw);
}

// Runs the parts in a fixed order, which firstDifference relies on: it compares by position and
// reports the earliest difference. The values are stored as text, so the list no longer depends on
// the engine once it is returned.
inline std::vector<Field> programFields (ProgramEngine& engine)
{
    std::vector<Field> fields;
    FieldList f (fields);
    addTexts (engine, f);
    addControls (engine, f);
    addInputs (engine, f);
    addNumbers (engine, f);
    addFlags (engine, f);
    addKernelSlots (engine, f);
    addGainPads (engine, f);
    addRawSlots (engine, f);
    addConnectors (engine, f);
    // moduleFields builds a list of its own, which is appended; module settings are thus reported
    // only when everything before them agrees.
    const std::vector<Field> modules = module_comparison::moduleFields (engine);
    fields.insert (fields.end(), modules.begin(), modules.end());
    return fields;
}

// "" when the lists agree, else "<field>: <a> | <b>" for the first field
// that differs (a list that ends first differs at its end).
inline std::string firstDifference (const std::vector<Field>& a, const std::vector<Field>& b)
{
    for (size_t i = 0; i < a.size() && i < b.size(); ++i)
        if (a[i].name != b[i].name || a[i].value != b[i].value)
            return a[i].name + ": " + a[i].value + " | " + (a[i].name == b[i].name ? b[i].value : b[i].name);
    // Reached when the shorter list matches the start of the longer one; the message then gives
    // the two lengths.
    if (a.size() != b.size())
        return std::string ("(end of fields): ") + std::to_string (a.size()) + " | " + std::to_string (b.size());
    return std::string();
}

// Takes both lists afresh, so it describes the engines as they are at the call. For one engine
// before and after a change, keep the lists and use the overload above.
inline std::string firstDifference (ProgramEngine& a, ProgramEngine& b)
{
    return firstDifference (programFields (a), programFields (b));
}

// The names of every field that differs, also where the trees differ in
// shape: fields are matched by name; a field only one list holds counts.
inline std::vector<std::string> differingFields (const std::vector<Field>& a, const std::vector<Field>& b)
{
    // Holds the fields of b not yet matched. emplace keeps the first value for a repeated name, so
    // field names have to be unique for every field to be compared.
    std::map<std::string, std::string> other;
    for (const Field& field : b)
        other.emplace (field.name, field.value);
    std::vector<std::string> names;
    for (const Field& field : a)
    {
        const auto found = other.find (field.name);
        if (found == other.end() || found->second != field.value)
            names.push_back (field.name);
        // A matched field is removed even when its value differs: it is already listed, and what
        // remains afterwards is held by b alone.
        if (found != other.end())
            other.erase (found);
    }
    // With x=1, y=2 in a and x=1, y=3, z=4 in b the result is y, z. Names from a keep the order of
    // its list; those only in b follow in the map's sorted order.
    for (const auto& onlyInB : other)
        names.push_back (onlyInB.first);
    return names;
}

} // namespace program_comparison
