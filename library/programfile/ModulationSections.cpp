/*
 * Sets up the LFO and function modules from their LFO, RAWFUN and FUN sections, and writes LFO and
 * FUN sections back. Each load calls setUp on every one of these modules, with or without a
 * section: readLfoSection returns default settings for a missing one, and the function readers
 * read from an empty element instead. Only a section that is there raises the matching index in
 * engine.last. On saving, each FUN module gets a section, while an LFO without a shape is passed
 * over.
 */
#include "library/programfile/ModulationSections.h"

#include "library/programfile/ProgramValues.h"
#include "library/programfile/SectionPlacement.h"

#include <algorithm>

namespace
{

namespace lfo_tags
{
constexpr const char* family = "LFO";
constexpr const char* minRate = "MINRATE";
constexpr const char* maxRate = "MAXRATE";
constexpr const char* source = "SOURCE";
constexpr const char* shape = "SHAPE";
constexpr const char* phaseFactor = "PHASEFACTOR";
constexpr const char* phaseSource = "PHASESOURCE";
constexpr const char* rateQuantize = "RATEQUANTIZE";
} // namespace lfo_tags

namespace function_tags
{
constexpr const char* rawFamily = "RAWFUN";
constexpr const char* family = "FUN";
constexpr const char* a = "A";
constexpr const char* b = "B";
// The same text as the family tag, but used without a number: inside the section FUN1, the child
// named FUN holds the function key.
constexpr const char* key = "FUN";
constexpr const char* c = "C";
constexpr const char* d = "D";
} // namespace function_tags

// What the writer puts for an empty rate source; the reader takes it back
// as empty (read as a text it would name no source and make the constant
// 0, the middle of the rate range instead of its low end).
constexpr const char* noRateSource = "NULL";

// Trims first, so a text of nothing but spaces counts as blank too.
bool isBlank (const Text& text)
{
    return text.trim().isEmpty();
}

// Never lowers the value: sections at indexes 0 and 2 leave it at 2, or higher if it already was.
void raiseLastIndex (int32_t& last, int32_t index)
{
    last = std::max (last, index);
}

// The settings an LFO section gives; the defaults for a missing one.
LfoSettings readLfoSection (const XmlNode* section)
{
    using namespace program_values;
    LfoSettings settings;
    if (section == nullptr)
        return settings;
    settings.minRate = readNumber (*section, lfo_tags::minRate);
    settings.maxRate = readNumber (*section, lfo_tags::maxRate);
    settings.rateSource = readText (*section, lfo_tags::source);
    // Turns the writer's mark back into an empty text. The comparison is exact, so the same word
    // in lower case stays a source name.
    if (settings.rateSource == noRateSource)
        settings.rateSource = "";
    settings.shapeKey = readText (*section, lfo_tags::shape);
    // A section may leave out these last three. PHASEFACTOR and RATEQUANTIZE then give 0.0 and
    // PHASESOURCE an empty text, which fits the writer leaving out a blank phase source.
    settings.phaseFactor = readNumberOr (*section, lfo_tags::phaseFactor, 0.0);
    settings.phaseSource = readTextOr (*section, lfo_tags::phaseSource, Text (""));
    settings.quantize = readNumberOr (*section, lfo_tags::rateQuantize, 0.0);
    return settings;
}

} // namespace

void readLfoSections (ProgramEngine& engine, const XmlNode& program)
{
    for (int32_t i = 0; i < ProgramEngine::lfoCount; ++i)
    {
        const XmlNode* section = presentSection (program, sectionTag (lfo_tags::family, i + 1));
        engine.lfoRef (static_cast<int16_t> (i))->setUp (readLfoSection (section));
        if (section != nullptr)
            raiseLastIndex (engine.last.lfo, i);
    }
}

void readRawFunSections (ProgramEngine& engine, const XmlNode& program)
{
    using namespace program_values;
    for (int32_t i = 0; i < ProgramEngine::rawFunCount; ++i)
    {
        const Text tag = sectionTag (function_tags::rawFamily, i + 1);
        // A named object, because section below may refer to it until setUp has its texts.
        // Building it inside the conditional expression instead would make the result a temporary
        // and copy the present node.
        const XmlNode empty (tag);
        const XmlNode* present = presentSection (program, tag);
        const XmlNode& section = present != nullptr ? *present : empty;
        // The module holds its initial output -1 as the unipolar 0.
        engine.rawFunRef (static_cast<int16_t> (i))
            ->setUp (readText (section, function_tags::a), readText (section, function_tags::b),
                     readText (section, function_tags::c), readText (section, function_tags::d),
                     readText (section, function_tags::key), static_cast<double> (engine.numbers.rateHz), -1.0);
        if (present != nullptr)
            raiseLastIndex (engine.last.rawFun, i);
    }
}

void readFunSections (ProgramEngine& engine, const XmlNode& program)
{
    using namespace program_values;
    for (int32_t i = 0; i < ProgramEngine::funCount; ++i)
    {
        const Text tag = sectionTag (function_tags::family, i + 1);
        const XmlNode empty (tag);
        const XmlNode* present = presentSection (program, tag);
        const XmlNode& section = present != nullptr ? *present : empty;
        // Inputs come first and the key last, as for the raw functions but without C, D, the rate
        // and the initial output. The three arguments are all texts, so a swapped pair would still
        // compile.
        engine.funRef (static_cast<int16_t> (i))
            ->setUp (readText (section, function_tags::a), readText (section, function_tags::b),
                     readText (section, function_tags::key));
        if (present != nullptr)
            raiseLastIndex (engine.last.fun, i);
    }
}

void writeLfoSections (const ProgramEngine& engine, XmlDocument& document)
{
    XmlNode& program = programForWriting (document);
    for (int32_t i = 0; i < ProgramEngine::lfoCount; ++i)
    {
        const CountedRef<LfoModule> lfo = engine.lfoRef (static_cast<int16_t> (i));
        // Without a shape the LFO was never given one: an element already in
        // the document stays as it is.
        if (isBlank (lfo->shapeName()) || lfo->shapeName() == "0")
            continue;
        auto section = XmlNode::fromText (sectionTag (lfo_tags::family, i + 1));
        appendValue (*section, lfo_tags::minRate, XmlNode::fromDouble (lfo->rateInput()->lo()));
        appendValue (*section, lfo_tags::maxRate, XmlNode::fromDouble (lfo->rateInput()->hi()));
        const Text& rateSource = lfo->rateSource();
        // An empty source is written as NULL, which readLfoSection reads back as empty. A source
        // of spaces is blank as well and becomes NULL too.
        appendText (*section, lfo_tags::source, isBlank (rateSource) ? Text (noRateSource) : rateSource);
        appendText (*section, lfo_tags::shape, lfo->shapeName());
        appendValue (*section, lfo_tags::phaseFactor, XmlNode::fromDouble (lfo->phaseFactor()));
        // The text "0" is the constant 0 (read from " 0 "), so only an empty
        // source is left out.
        if (! isBlank (lfo->phaseSource()))
            appendText (*section, lfo_tags::phaseSource, lfo->phaseSource());
        // With quantizing off, 0.0 is written whatever value the module still holds, and 0.0 is
        // also what the reader takes for an absent child.
        appendValue (*section, lfo_tags::rateQuantize, XmlNode::fromDouble (lfo->isQuantizeOn() ? lfo->quantize() : 0.0));
        replaceSection (program, std::move (section));
    }
}

// No index is skipped, even where the program gave no section, so a function set up from absent
// values is written as well. The texts come from the module's two inputs and its key, the same
// three that readFunSections passes to setUp.
void writeFunSections (const ProgramEngine& engine, XmlDocument& document)
{
    XmlNode& program = programForWriting (document);
    for (int32_t i = 0; i < ProgramEngine::funCount; ++i)
    {
        const CountedRef<FormulaModule> function = engine.funRef (static_cast<int16_t> (i));
        auto section = XmlNode::fromText (sectionTag (function_tags::family, i + 1));
        appendText (*section, function_tags::a, function->inputA()->text());
        appendText (*section, function_tags::b, function->inputB()->text());
        appendText (*section, function_tags::key, function->functionKey());
        replaceSection (program, std::move (section));
    }
}
