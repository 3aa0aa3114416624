/*
 * Reads each ENV section into one EnvSettings for an envelope generator and writes it back as four
 * nested groups. readEnvSection first finds all the groups, using an empty element for a missing
 * one so that the later reads need no checks; it then logs one line per group, converts the stage
 * times and calls setUp once. writeEnvSections takes the numbers from the module's settings but
 * the source texts from its control inputs. Stage values are tied to their tags by array index, so
 * reader and writer have to share levelStages and timeStages.
 */
#include "library/programfile/EnvelopeGeneratorSections.h"

#include "foundation/DebugLog.h"
#include "library/programfile/ProgramValues.h"
#include "library/programfile/SectionPlacement.h"

#include <algorithm>
#include <array>

namespace
{

namespace env_tags
{
constexpr const char* family = "ENV";
constexpr const char* control = "CONTROL";
constexpr const char* activationSource = "ACTIVSOURCE";
constexpr const char* deactivationSource = "DEACTIVSOURCE";
constexpr const char* level = "LEVEL";
constexpr const char* time = "TIME";
constexpr const char* curve = "CURVE";
constexpr const char* common = "COMMON";
constexpr const char* modFactor = "MODFACTOR";
constexpr const char* modSource = "MODSOURCE";
} // namespace env_tags

// The four stages as LEVEL names them, and as TIME and CURVE do.
constexpr std::array<const char*, 4> levelStages {"START", "ATTACK", "BREAK", "SUSTAIN"};
// The same index means different stages in the two arrays: ATTACK is 1 among the levels but 0
// among the times and curves. The arrays in EnvSettings are filled in these orders, so reordering
// one here would hand values to the wrong stage.
constexpr std::array<const char*, 4> timeStages {"ATTACK", "DECAY", "SLOPE", "RELEASE"};

// EnvelopeGeneratorModule::controlRef's inputs.
constexpr int32_t activationInput = 0;
constexpr int32_t deactivationInput = 1;
constexpr int32_t envelopeLevelInput = 2;
constexpr int32_t timeInput = 3;

// A group of the section, or an empty element in its place (whose values
// all read as absent) with its path added to the missing list; a group
// inside a missing one is not listed again.
const XmlNode& group (const XmlNode& parent, const char* tag, const Text& path, const XmlNode& empty, Text& missing)
{
    if (const XmlNode* found = parent.findChild (tag))
        return *found;
    // Comparing addresses tells whether the parent is itself the empty element. Without a LEVEL
    // group only LEVEL is listed, because the look-up of its COMMON then gets empty as its parent;
    // with LEVEL there but no COMMON, the entry is LEVEL/COMMON. A section lacking CONTROL and
    // TIME gives the list "CONTROL, TIME".
    if (&parent != &empty)
        missing += missing.isEmpty() ? path : Text (", ") + path;
    // This refers to the caller's object, so empty has to outlive each group taken from it.
    return empty;
}

// The modulation factor and source of a COMMON group.
struct Modulation
{
    double factor;
    Text source;
};

Modulation readModulation (const XmlNode& common)
{
    return {program_values::readNumber (common, env_tags::modFactor), program_values::readText (common, env_tags::modSource)};
}

void appendModulation (XmlNode& group, double factor, const Text& source)
{
    // The returned pointer reaches the new COMMON node inside the tree, so its two children can be
    // appended after it has been handed over.
    XmlNode* common = group.addChild (XmlNode::fromText (env_tags::common));
    appendValue (*common, env_tags::modFactor, XmlNode::fromDouble (factor));
    appendText (*common, env_tags::modSource, source);
}

// Asks the control input for its text instead of using the copy that readEnvSection put into
// EnvSettings.
Text sourceOf (const EnvelopeGeneratorModule& module, int32_t input)
{
    return module.controlRef (input)->sourceText();
}

} // namespace

void readEnvSection (const XmlNode& section, EnvelopeGeneratorModule& module, int32_t rateHz)
{
    using namespace program_values;
    namespace tags = env_tags;
    // One empty element serves all six look-ups. The function group recognises it by address, so a
    // separate one for each call would make a missing group's COMMON be listed as well.
    const XmlNode empty (section.name());
    Text missing;
    const XmlNode& control = group (section, tags::control, Text (tags::control), empty, missing);
    const XmlNode& level = group (section, tags::level, Text (tags::level), empty, missing);
    const XmlNode& levelCommon = group (level, tags::common, Text ("LEVEL/COMMON"), empty, missing);
    const XmlNode& time = group (section, tags::time, Text (tags::time), empty, missing);
    const XmlNode& timeCommon = group (time, tags::common, Text ("TIME/COMMON"), empty, missing);
    const XmlNode& curve = group (section, tags::curve, Text (tags::curve), empty, missing);
    // Logged after the last look-up, so that a single line can name all the missing groups.
    if (! missing.isEmpty())
        logLine (section.name().trim() + " lacks " + missing + "; read as absent", 3, 2);

    EnvSettings settings;
    settings.activationText = readText (control, tags::activationSource);
    settings.deactivationText = readText (control, tags::deactivationSource);
    logLine (Text ("CONTROL:") + settings.activationText + ":" + settings.deactivationText, 3, 3);

    Text line ("LEVEL");
    for (size_t i = 0; i < levelStages.size(); ++i)
    {
        settings.levels[i] = readNumber (level, levelStages[i]);
        line += Text (":") + Text (settings.levels[i]);
    }
    const Modulation levelModulation = readModulation (levelCommon);
    settings.levelFactor = levelModulation.factor;
    settings.levelText = levelModulation.source;
    logLine (line + ":" + Text (settings.levelFactor) + ":" + settings.levelText, 3, 3);

    line = "TIME";
    // Kept apart from settings.times so that the log shows the file's microseconds; the loop
    // before setUp turns them into samples.
    std::array<int32_t, 4> micros {};
    for (size_t i = 0; i < timeStages.size(); ++i)
    {
        micros[i] = readWholeNumber (time, timeStages[i]);
        line += Text (":") + Text (micros[i]);
    }
    const Modulation timeModulation = readModulation (timeCommon);
    settings.timeFactor = timeModulation.factor;
    settings.timeText = timeModulation.source;
    logLine (line + ":" + Text (settings.timeFactor) + ":" + settings.timeText, 3, 3);

    line = "CURVE";
    for (size_t i = 0; i < timeStages.size(); ++i)
    {
        settings.curves[i] = readShort (curve, timeStages[i]);
        line += Text (":") + Text (static_cast<int32_t> (settings.curves[i]));
    }
    logLine (line, 3, 3);

    for (size_t i = 0; i < micros.size(); ++i)
        settings.times[i] = microsToSamples (rateHz, micros[i]);
    module.setUp (settings);
}

void readEnvSections (ProgramEngine& engine, const XmlNode& program)
{
    for (int32_t i = 0; i < ProgramEngine::envCount; ++i)
    {
        const Text tag = sectionTag (env_tags::family, i + 1);
        const CountedRef<EnvelopeGeneratorModule> module = engine.envRef (static_cast<int16_t> (i));
        if (const XmlNode* section = presentSection (program, tag))
        {
            logLine (tag, 2, 3);
            readEnvSection (*section, *module, engine.numbers.rateHz);
            // With ENV2 as the only section, module 0 is reset, module 1 is set up and this
            // becomes at least 1.
            engine.last.env = std::max (engine.last.env, i);
        }
        else
            module->reset();
    }
}

void writeEnvSections (const ProgramEngine& engine, XmlDocument& document)
{
    namespace tags = env_tags;
    XmlNode& program = programForWriting (document);
    const int32_t rateHz = engine.numbers.rateHz;
    for (int32_t i = 0; i < ProgramEngine::envCount; ++i)
    {
        const CountedRef<EnvelopeGeneratorModule> module = engine.envRef (static_cast<int16_t> (i));
        const EnvSettings& settings = module->settings();
        auto section = XmlNode::fromText (sectionTag (tags::family, i + 1));

        // The group pointers lead into the tree that section owns, so everything is appended
        // before the section is moved away at the end of the pass.
        XmlNode* control = section->addChild (XmlNode::fromText (tags::control));
        appendText (*control, tags::activationSource, sourceOf (*module, activationInput));
        appendText (*control, tags::deactivationSource, sourceOf (*module, deactivationInput));

        XmlNode* level = section->addChild (XmlNode::fromText (tags::level));
        for (size_t stage = 0; stage < levelStages.size(); ++stage)
            appendValue (*level, levelStages[stage], XmlNode::fromDouble (settings.levels[stage]));
        appendModulation (*level, settings.levelFactor, sourceOf (*module, envelopeLevelInput));

        XmlNode* time = section->addChild (XmlNode::fromText (tags::time));
        // The times are the one group that needs converting, from samples back to microseconds at
        // the engine rate; levels and curve orders are written as the settings hold them.
        for (size_t stage = 0; stage < timeStages.size(); ++stage)
            appendValue (*time, timeStages[stage], program_values::microsNode (rateHz, settings.times[stage]));
        appendModulation (*time, settings.timeFactor, sourceOf (*module, timeInput));

        XmlNode* curve = section->addChild (XmlNode::fromText (tags::curve));
        for (size_t stage = 0; stage < timeStages.size(); ++stage)
            appendValue (*curve, timeStages[stage], XmlNode::fromInt (settings.curves[stage]));

        replaceSection (program, std::move (section));
    }
}
