/*
 * Carries the program parameters between the DISPLAY element of a program document and the engine,
 * in both directions. Reading walks the parameter indices, picks one entry for each and hands it
 * over as one settings object; writing walks the same indices and builds fresh entries from the
 * parameters' getters. The flag for the tag family passes through the settings into the parameter
 * and picks the tag again on a save. Both directions share the tag constants, so renaming one
 * stops files already saved from reading back.
 */
#include "library/programfile/ParameterSections.h"

#include "foundation/DebugLog.h"
#include "library/programfile/ProgramValues.h"
#include "library/programfile/SectionPlacement.h"

namespace
{

namespace prm_tags
{
constexpr const char* family = "PRM";
constexpr const char* coreFamily = "VEXAIIPRM";
constexpr const char* visible = "VISIBLE";
constexpr const char* preLabel = "PRELABEL";
constexpr const char* label = "LABEL";
constexpr const char* preUnit = "PREUNIT";
constexpr const char* postUnit = "POSTUNIT";
constexpr const char* unit = "UNIT";
constexpr const char* minValue = "MINVALUE";
constexpr const char* maxValue = "MAXVALUE";
constexpr const char* barMinValue = "BARMINVALUE";
constexpr const char* barMaxValue = "BARMAXVALUE";
constexpr const char* a = "A";
constexpr const char* b = "B";
constexpr const char* key = "FUN";
} // namespace prm_tags

} // namespace

// Gathers the whole entry in a settings object before the single setUp call, so a read that throws
// leaves the parameter as it was.
void readPrmSection (const XmlNode& entry, ProgramParameterModule& parameter, ParameterSet set)
{
    using namespace program_values;
    namespace tags = prm_tags;
    const Text none ("");
    PrmSettings settings;
    settings.inputA = readText (entry, tags::a);
    settings.inputB = readText (entry, tags::b);
    settings.functionKey = readText (entry, tags::key);
    settings.label = readTextOr (entry, tags::label, none);
    settings.preLabel = readTextOr (entry, tags::preLabel, none);
    settings.unit = readTextOr (entry, tags::unit, none);
    settings.preUnit = readTextOr (entry, tags::preUnit, none);
    settings.postUnit = readTextOr (entry, tags::postUnit, none);
    settings.minValue = readNumberOr (entry, tags::minValue, 0.0);
    settings.maxValue = readNumberOr (entry, tags::maxValue, 0.0);
    // The value range has to be read first, being the fallback here: MINVALUE 0 and MAXVALUE 10
    // with a BARMAXVALUE of 5 give a bar from 0 to 5.
    settings.barMin = readNumberOr (entry, tags::barMinValue, settings.minValue);
    settings.barMax = readNumberOr (entry, tags::barMaxValue, settings.maxValue);
    // The presence test keeps the result independent of what readNumber gives for a missing tag.
    settings.visible = ! (isPresent (entry, tags::visible) && readNumber (entry, tags::visible) == 0.0);
    settings.coreSet = set == ParameterSet::core;
    parameter.setUp (settings);
}

void readPrmSections (ProgramEngine& engine, const XmlNode& program)
{
    const XmlNode* displayElement = presentSection (program, Text (displayTag));
    if (displayElement == nullptr)
        return;
    const XmlNode& display = *displayElement;
    for (int32_t i = 0; i < ProgramEngine::prmCount; ++i)
    {
        const CountedRef<ProgramParameterModule> parameter = engine.prmRef (static_cast<int16_t> (i));
        // Tags count from 1 and the engine from 0, so index 0 looks for VEXAIIPRM1, then PRM1.
        const Text coreTag = sectionTag (prm_tags::coreFamily, i + 1);
        const Text tag = sectionTag (prm_tags::family, i + 1);
        if (const XmlNode* coreEntry = presentSection (display, coreTag))
        {
            logLine (coreTag, 2, 3);
            readPrmSection (*coreEntry, *parameter, ParameterSet::core);
        }
        else if (const XmlNode* entry = presentSection (display, tag))
        {
            logLine (tag, 2, 3);
            readPrmSection (*entry, *parameter, ParameterSet::program);
        }
        else
            parameter->reset (false);
    }
}

// A parameter that was reset gets an entry too, so a saved program reads it back through setUp,
// hidden by VISIBLE 0, and not through reset.
void writePrmSections (const ProgramEngine& engine, XmlDocument& document)
{
    namespace tags = prm_tags;
    XmlNode& display = childForWriting (programForWriting (document), Text (displayTag));
    for (int32_t i = 0; i < ProgramEngine::prmCount; ++i)
    {
        const CountedRef<ProgramParameterModule> parameter = engine.prmRef (static_cast<int16_t> (i));
        auto entry = XmlNode::fromText (sectionTag (parameter->isCoreSet() ? tags::coreFamily : tags::family, i + 1));
        XmlNode& e = *entry;
        // An unlabelled parameter is never shown, whatever its visible flag.
        if (! (parameter->isEnabled() && parameter->isDisplayed() && parameter->isVisible()))
            appendText (e, tags::visible, "0");
        appendText (e, tags::preLabel, parameter->preLabel());
        appendText (e, tags::label, parameter->label());
        appendText (e, tags::preUnit, parameter->preUnit());
        appendText (e, tags::postUnit, parameter->postUnit());
        appendText (e, tags::unit, parameter->unit());
        appendValue (e, tags::minValue, XmlNode::fromDouble (parameter->minValue()));
        appendValue (e, tags::maxValue, XmlNode::fromDouble (parameter->maxValue()));
        // Bar limits are written even when they came from the value range, so editing MINVALUE in
        // a saved file no longer moves the bar.
        appendValue (e, tags::barMinValue, XmlNode::fromDouble (parameter->barMin()));
        appendValue (e, tags::barMaxValue, XmlNode::fromDouble (parameter->barMax()));
        appendText (e, tags::a, parameter->inputA()->text());
        appendText (e, tags::b, parameter->inputB()->text());
        appendText (e, tags::key, parameter->functionKey());
        // The entry is handed over here, so everything has to be appended before this.
        replaceSection (display, std::move (entry));
        // The reader prefers a core-set entry: one left beside a plain
        // parameter's entry (from a program that was refused, or from the
        // parameter that a swap moved away) would be read back instead.
        if (! parameter->isCoreSet())
            removeSections (display, sectionTag (tags::coreFamily, i + 1));
    }
}
