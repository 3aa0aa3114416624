#include "library/programfile/ProgramWriter.h"

#include "foundation/DebugLog.h"
#include "foundation/XmlText.h"
#include "library/programfile/DynamicsSections.h"
#include "library/programfile/EnvelopeFollowerSections.h"
#include "library/programfile/EnvelopeGeneratorSections.h"
#include "library/programfile/ModulationSections.h"
#include "library/programfile/ParameterSections.h"
#include "library/programfile/ProgramValues.h"
#include "library/programfile/SectionPlacement.h"

#include <cmath>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace
{

constexpr double silentDecibels = -192.64; // what a factor of 0 is written as
constexpr int32_t mixValueCount = 8;
constexpr int32_t gainInControlIndex = 8;
constexpr int32_t gainOutControlIndex = 9;

bool isNamed (const XmlNode& node, const char* tag)
{
    return node.hasName (tag);
}

// The child the reader takes: the last of that name, when present (its
// value is not exactly "0"); else null.
XmlNode* presentChild (const XmlNode& parent, const char* tag)
{
    return parent.hasChild (tag) ? parent.findChild (tag) : nullptr;
}

// Destroys every child of that name.
void removeValue (XmlNode& parent, const char* tag)
{
    for (int32_t i = parent.childCount() - 1; i >= 0; --i)
        if (parent.child (i)->hasChildren() && isNamed (*parent.child (i), tag))
            parent.detachChild (i);
}

std::unique_ptr<XmlNode> element (const char* tag, std::unique_ptr<XmlNode> leaf)
{
    auto made = XmlNode::fromText (tag);
    made->addChild (presentLeaf (std::move (leaf)));
    return made;
}

// Destroys the first child of that name and appends the new element last.
void writeValue (XmlNode& parent, const char* tag, std::unique_ptr<XmlNode> leaf)
{
    replaceSection (parent, element (tag, std::move (leaf)));
}

void writeText (XmlNode& parent, const char* tag, const Text& text)
{
    writeValue (parent, tag, XmlNode::fromText (programLeafText (tag, text)));
}

void writeFlag (XmlNode& parent, const char* tag, bool flag)
{
    writeValue (parent, tag, XmlNode::fromByte (flag ? 1 : 0));
}

// 20 log10 (factor), -192.64 for a factor that is not above 0 or denormal,
// and for a result below it.
double factorAsDecibels (double factor)
{
    if (! (factor > 0.0) || std::fpclassify (factor) == FP_SUBNORMAL)
        return silentDecibels;
    const double decibels = 20.0 * std::log10 (factor);
    return decibels < silentDecibels ? silentDecibels : decibels;
}

void writeDecibels (XmlNode& parent, const char* tag, double factor)
{
    writeValue (parent, tag, XmlNode::fromDouble (factorAsDecibels (factor)));
}

// The gain controls hold 0..1 with 0 dB at 0.5.
void writeGain (XmlNode& program, const char* tag, ProgramControl& control)
{
    writeDecibels (program, tag, 2.0 * control.normalized (TargetBank::current));
}

Text slotTag (int32_t number)
{
    return Text ("H") + Text (number);
}

std::unique_ptr<XmlNode> stageElement (const char* tag, int32_t rateHz, int32_t lengthSamples, int32_t fadeOutSamples)
{
    auto stage = XmlNode::fromText (tag);
    stage->addChild (element ("LENGTH", program_values::microsNode (rateHz, lengthSamples)));
    stage->addChild (element ("FADEOUT", program_values::microsNode (rateHz, fadeOutSamples)));
    return stage;
}

// The slot's root COMMON, where its stage data stand; null when the
// slot's ELEMENT holds no VECTOR with a COMMON.
XmlNode* rootCommon (const XmlNode& slotElement)
{
    const XmlNode* element = presentChild (slotElement, "ELEMENT");
    const XmlNode* vector = element != nullptr ? presentChild (*element, "VECTOR") : nullptr;
    return vector != nullptr ? presentChild (*vector, "COMMON") : nullptr;
}

void writeSlotStages (const ProgramEngine& engine, XmlNode& program, int32_t index)
{
    const KernelSlot& slot = engine.slot (index);
    const Text tag = slotTag (index + 1);
    XmlNode* slotElement = presentChild (program, tag.text());
    if (slotElement == nullptr)
    {
        logLine (tag + ": changed slot not in the program document, not written", 1, 2);
        return;
    }
    removeValue (*slotElement, "FORCEOT2");
    if (slot.ot2)
        writeFlag (*slotElement, "FORCEOT2", true);

    XmlNode* common = rootCommon (*slotElement);
    if (common == nullptr)
    {
        // Writing the levels would put an empty VECTOR in place of the
        // element file the slot names, and lose its tree.
        logLine (tag + ": no VECTOR in its ELEMENT, stage data not written", 1, 2);
        return;
    }
    const int32_t rateHz = engine.numbers.rateHz;
    removeValue (*common, "FADEOUT");
    removeValue (*common, "LENGTH");
    removeValue (*common, "OT1");
    common->addChild (stageElement ("OT1", rateHz, slot.dims.train1, slot.dims.fadeOut1));

    const bool fromHybrid = index == 0 && engine.flags.hybrid && engine.slot (engine.hybridSlotIndex()).loaded;
    const KernelSlot& second = fromHybrid ? engine.slot (engine.hybridSlotIndex()) : slot;
    removeValue (*common, "OT2");
    common->addChild (stageElement ("OT2", rateHz, second.dims.train2, second.dims.fadeOut2));
}

// Moves the last child of that name (the one the reader takes and the
// writers fill) to the end of parent.
void moveLastToEnd (XmlNode& parent, const char* tag)
{
    for (int32_t i = parent.childCount() - 1; i >= 0; --i)
        if (parent.child (i)->hasChildren() && isNamed (*parent.child (i), tag))
        {
            parent.addChild (parent.detachChild (i));
            return;
        }
}

// What the XML text cannot hold reads back as another tree, and the next
// load as another program: a '<' in an element name (from a file such as
// "<A<B>"), whose closing tag would read as an opening one; a name that
// starts with '?', '!' or '/', which the reader takes for an instruction or
// a closing tag; a leaf beside other nodes or at the top, which only an
// unclosed tag at the end of a file leaves and which holds no value. The
// names are written with '(' instead, the leaves left out (logged).
void mendUnwritableNodes (XmlNode& root)
{
    std::vector<XmlNode*> open {&root};
    while (! open.empty())
    {
        XmlNode* node = open.back();
        open.pop_back();
        for (int32_t i = node->childCount() - 1; i >= 0; --i)
        {
            XmlNode* child = node->child (i);
            if (! child->hasChildren())
            {
                if (node == &root || node->childCount() > 1)
                {
                    logLine (Text ("unclosed element left out: ") + child->text(), 1, 2);
                    node->detachChild (i);
                }
                continue;
            }
            // Every node of every save passes here: a copy is made only of a
            // name to mend.
            const std::string_view name = child->text().view();
            const bool startsAsMarkup = ! name.empty() && (name[0] == '?' || name[0] == '!' || name[0] == '/');
            if (startsAsMarkup || name.find ('<') != std::string_view::npos)
            {
                std::string mended (name);
                if (startsAsMarkup)
                    mended[0] = '(';
                for (char& c : mended)
                    c = c == '<' ? '(' : c;
                logLine (Text ("element name written as ") + Text (std::string_view (mended)), 1, 2);
                child->setText (Text (std::string_view (mended)));
            }
            open.push_back (child);
        }
    }
}

} // namespace

Text programLeafText (const char* tag, const Text& text)
{
    if (text.view().find ('<') == std::string_view::npos)
        return text;
    std::string mended (text.view());
    for (char& c : mended)
        if (c == '<')
            c = '(';
    logLine (Text (tag) + ": '<' written as '('", 1, 2);
    return Text (std::string_view (mended));
}

void writeMixSection (const ProgramEngine& engine, XmlDocument& document)
{
    XmlNode& program = programForWriting (document);
    for (int32_t i = 0; i < mixValueCount; ++i)
    {
        const Text tag = Text ("MIX") + Text (i + 1);
        const CountedRef<ProgramControl> control = engine.controlRef (i);
        if (control->isEnabled())
            writeValue (program, tag.text(), XmlNode::fromDouble (control->value (TargetBank::bankZero)));
        else
            removeValue (program, tag.text());
    }
    writeGain (program, "GAININ", *engine.controlRef (gainInControlIndex));
    writeGain (program, "GAINOUT", *engine.controlRef (gainOutControlIndex));
}

void writeProgramSection (const ProgramEngine& engine, XmlDocument& document)
{
    XmlNode& program = programForWriting (document);
    const ProgramTexts& texts = engine.texts;
    const ProgramNumbers& numbers = engine.numbers;
    const ProgramFlags& flags = engine.flags;

    writeText (program, "NAME", texts.name);
    writeText (program, "CATEGORY", texts.categories[0]);
    writeText (program, "SUBCATEGORY1", texts.categories[1]);
    writeText (program, "SUBCATEGORY2", texts.categories[2]);
    writeText (program, "DESCRIPTION", texts.description);
    if (texts.vectorFileName != "0")
        writeText (program, "VECTORFILENAME", texts.vectorFileName);
    writeDecibels (program, "GAINPADIN", numbers.gainPadIn);
    writeDecibels (program, "GAINPADOUT", numbers.gainPadOut);
    writeValue (program, "LOOKAHEAD", XmlNode::fromInt (numbers.lookaheadMicros));
    writeValue (program, "FEEDBACKFACTOR", XmlNode::fromDouble (numbers.feedbackFactor * 100.0));
    // An empty source text (none was given) is written as an empty element,
    // which the reader binds as it binds a missing one: the full amount.
    writeText (program, "FEEDBACKSOURCE", engine.feedbackSource());
    writeText (program, "LOOKAHEADSOURCE", engine.lookaheadSource());
    // No dry path (a factor of 0) is written as -192.64 dB; a dry path is
    // added only while its source moves it, so the empty source keeps it out.
    writeDecibels (program, "GAINDRYFACTOR", numbers.dryGainFactor);
    writeText (program, "GAINDRYSOURCE", engine.gainDrySource());
    writeValue (program, "SMOOTH", XmlNode::fromInt (numbers.smooth));
    writeFlag (program, "FORCEOT2", flags.forceOt2);
    writeFlag (program, "INVISIBLETHREAD", flags.invisibleThread);
    writeFlag (program, "FORCEHYBRID", flags.hybrid);
    writeFlag (program, "FORCEMONO", flags.mono);
    writeValue (program, "HDIM", XmlNode::fromInt (numbers.hdim));
    writeValue (program, "SOFTWAREBYPASS", XmlNode::fromInt (flags.softwareBypass ? 1 : 0));
    writeValue (program, "FORCERATE", XmlNode::fromInt (numbers.rateHz));
    writeFlag (program, "FORCEQUADRORUNNING", flags.quad[0]);

    for (int32_t i = 0; i < engine.slotCount(); ++i)
        if (engine.slot (i).loaded && engine.slot (i).changed)
            writeSlotStages (engine, program, i);
}

void writeProgramRateTag (XmlDocument& document, ProgramRate rate, int32_t rateMicros)
{
    XmlNode& program = programForWriting (document);
    if (rate == ProgramRate::own)
        writeValue (program, "PROGRAMRATE", XmlNode::fromInt (rateMicros));
    else
        removeValue (program, "PROGRAMRATE");
}

void writeProgramDocument (const ProgramEngine& engine, XmlDocument& document, ProgramRate rate, int32_t rateMicros)
{
    writeMixSection (engine, document);
    writeProgramSection (engine, document);
    writeLfoSections (engine, document);
    writeProgramRateTag (document, rate, rateMicros);
    writeFunSections (engine, document);
    writeEvfSections (engine, document);
    writeEnvSections (engine, document);
    writeDnmSections (engine, document);
    writePrmSections (engine, document);
    XmlNode& program = programForWriting (document);
    // DISPLAY is rewritten entry by entry; it goes last as a whole, as the
    // sections do, so that a second save gives the first one's text (a
    // DISPLAY the first save created would otherwise fall behind the values
    // the next save appends).
    moveLastToEnd (program, displayTag);
    mendUnwritableNodes (*document.root());
}

Text programDocumentText (const XmlDocument& document)
{
    return document.toText (XmlDocument::Layout::compact, XmlDocument::ExtraBreak::no, XmlDocument::BareZeros::kept);
}

bool saveProgramFile (const Text& path, const Text& text)
{
    if (writeXmlFile (path, text))
        return true;
    logError (Text ("program not saved: ") + path, 1);
    return false;
}
