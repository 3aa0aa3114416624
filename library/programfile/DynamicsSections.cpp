/*
 * Turns each numbered DNM section into one DnmSettings for a dynamics module, and rebuilds such
 * sections from the modules' current state. On loading, readDnmSections walks the module indexes,
 * looks up the section for each and either passes it to readDnmSection or resets the module. On
 * saving, writeDnmSections asks each module for its source texts and values, builds a fresh
 * section and puts it into the program element. Loading also raises engine.last.dnm to cover the
 * indexes that had a section.
 */
#include "library/programfile/DynamicsSections.h"

#include "foundation/DebugLog.h"
#include "library/programfile/ProgramValues.h"
#include "library/programfile/SectionPlacement.h"

#include <algorithm>

namespace
{

namespace dnm_tags
{
constexpr const char* family = "DNM";
constexpr const char* expanderRatioSource = "RATIOEXPSOURCE";
constexpr const char* compressorRatioSource = "RATIOCOMSOURCE";
constexpr const char* thresholdSource = "THRESHOLDSOURCE";
constexpr const char* inputSource = "INPUTSOURCE";
constexpr const char* ratioCurve = "RATIOCURVE";
constexpr const char* rangeLimit = "RANGELIMIT";
constexpr const char* gainPadFactor = "GAINPADFACTOR";
} // namespace dnm_tags

// DynamicsModule::sourceText's inputs.
constexpr int32_t thresholdInput = 0;
constexpr int32_t levelInput = 1;
constexpr int32_t ratioInput = 2;

} // namespace

void readDnmSection (const XmlNode& section, DynamicsModule& module)
{
    using namespace program_values;
    namespace tags = dnm_tags;
    DnmSettings settings;
    settings.thresholdText = readText (section, tags::thresholdSource);
    settings.inputText = readText (section, tags::inputSource);
    Text modeMark; // "C:" or "E:" in the value line when a ratio child was given
    // The compressor child is tested first, so it wins when a section gives both. When neither is
    // there, ratioText and compressor keep the defaults of DnmSettings and modeMark stays empty.
    if (isPresent (section, tags::compressorRatioSource))
    {
        settings.ratioText = readText (section, tags::compressorRatioSource);
        settings.compressor = true;
        modeMark = "C:";
    }
    else if (isPresent (section, tags::expanderRatioSource))
    {
        settings.ratioText = readText (section, tags::expanderRatioSource);
        settings.compressor = false;
        modeMark = "E:";
    }
    settings.rangeLimitDb = readNumber (section, tags::rangeLimit);
    settings.curveOrder = readShortOr (section, tags::ratioCurve, -1);
    // The -1 default and this test work together: order 0 is a curve too and must count as on, so
    // a test for nonzero would be wrong here.
    settings.curveOn = settings.curveOrder >= 0;
    settings.offsetDb = readNumber (section, tags::gainPadFactor);

    // With the sources a, b and c, a compressor section logs a:b:C:c: before the numbers. Without
    // a ratio child the C: field is missing, so the later fields move one place to the left.
    logLine (settings.thresholdText + ":" + settings.inputText + ":" + modeMark + settings.ratioText + ":"
                 + Text (settings.rangeLimitDb) + ":" + Text (static_cast<int32_t> (settings.curveOrder)) + ":"
                 + Text (settings.offsetDb),
             3, 3);
    module.setUp (settings);
}

void readDnmSections (ProgramEngine& engine, const XmlNode& program)
{
    for (int32_t i = 0; i < ProgramEngine::dnmCount; ++i)
    {
        const Text tag = sectionTag (dnm_tags::family, i + 1);
        const CountedRef<DynamicsModule> module = engine.dnmRef (static_cast<int16_t> (i));
        if (const XmlNode* section = presentSection (program, tag))
        {
            logLine (tag, 2, 3);
            readDnmSection (*section, *module);
            // The index is one below the tag's number, so DNM2 raises this to 1; a higher value
            // already there is kept.
            engine.last.dnm = std::max (engine.last.dnm, i);
        }
        else
            module->reset();
    }
}

void writeDnmSections (const ProgramEngine& engine, XmlDocument& document)
{
    namespace tags = dnm_tags;
    XmlNode& program = programForWriting (document);
    for (int32_t i = 0; i < ProgramEngine::dnmCount; ++i)
    {
        const CountedRef<DynamicsModule> module = engine.dnmRef (static_cast<int16_t> (i));
        auto section = XmlNode::fromText (sectionTag (tags::family, i + 1));
        // Just one ratio child is written, and its tag is what carries the mode; there is no
        // separate child for the compressor flag.
        const char* ratioTag = module->isCompressor() ? tags::compressorRatioSource : tags::expanderRatioSource;
        appendText (*section, ratioTag, module->sourceText (ratioInput));
        appendText (*section, tags::thresholdSource, module->sourceText (thresholdInput));
        appendText (*section, tags::inputSource, module->sourceText (levelInput));
        appendValue (*section, tags::ratioCurve, XmlNode::fromInt (module->isCurveOn() ? module->curveOrder() : -1));
        appendValue (*section, tags::rangeLimit, XmlNode::fromDouble (module->rangeLimit()));
        appendValue (*section, tags::gainPadFactor, XmlNode::fromDouble (module->offset()));
        replaceSection (program, std::move (section));
    }
}
