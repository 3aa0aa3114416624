/*
 * Loads one program document: it empties the engine, presets the result flag and some defaults,
 * reads the PROGRAM element section by section and then has the engine load the vector files.
 * Values go straight into the engine, so a failure at any reading step is answered by emptying the
 * engine again, which also turns the result false. The steps depend on their order, as flags and
 * the sample rate read early steer later ones. One member holds the tag being read, and the
 * failure handler logs it to show where reading stopped.
 */
#include "library/programfile/ProgramReader.h"

#include "foundation/DebugLog.h"
#include "foundation/LevelCurves.h"
#include "library/programfile/DynamicsSections.h"
#include "library/programfile/EnvelopeFollowerSections.h"
#include "library/programfile/EnvelopeGeneratorSections.h"
#include "library/programfile/ModulationSections.h"
#include "library/programfile/ParameterSections.h"
#include "library/programfile/ProgramValues.h"
#include "library/programfile/SlotTreeReader.h"
#include "program/engine/ProgramEngine.h"

#include <algorithm>
#include <exception>
#include <type_traits>
#include <utility>

using namespace program_values;

namespace
{
constexpr int16_t valueLogLevel = 3;
constexpr int32_t valueLogDepth = 2;
// The mix controls take indices 0 to 7 of the engine's control numbering, directly before the two
// gain controls at 8 and 9.
constexpr int32_t mixControlCount = 8;
constexpr int32_t gainInControl = 8;
constexpr int32_t gainOutControl = 9;

// Joins without padding, so "MIX" and 3 give "MIX3". Tags count from 1, which is why callers
// looping from 0 pass their index plus one.
Text numbered (const char* prefix, int32_t n)
{
    return Text (prefix) + Text (n);
}

// "tag:value" at depth 2, level 3.
void logValue (const Text& tag, const Text& value)
{
    logLine (tag + ":" + value, valueLogDepth, valueLogLevel);
}

// One load: the document's PROGRAM element read into the engine in the
// order of the file format, then the vector files. Every reading step keeps
// the tag it reads, which a failure logs.
class ProgramDocumentReader
{
public:
    ProgramDocumentReader (ProgramEngine& engine, ProgramLoadOptions options) : engine (engine), options (options) {}

    // Emptying has to come before startLoad, because it would clear the result flag that startLoad
    // raises. The vector files are loaded only after the whole document has been read, and a
    // failure there empties the engine as a reading failure does, so the flag returned at the end
    // covers both stages.
    bool load (const XmlNode& root)
    {
        if (const auto& console = engine.console(); ! console.isEmpty())
            console->push ("Parsing");
        emptyEngine();
        logLine ("load_ starts", 1, 2);
        startLoad();
        if (readDocument (root))
            loadVectorFiles();
        logLine ("load_ ends", 1, 2);
        return engine.load.loaded;
    }

private:
    // Emptying clears the result flag too, so the load then returns false.
    void emptyEngine()
    {
        engine.clear();
        engine.releaseRawSlots();
    }

    // These are the values that hold when a tag is absent: without FEEDBACKFACTOR or GAINDRYFACTOR
    // the two factors stay at 0, while pads and trims start at 1, which changes no level.
    void startLoad()
    {
        engine.load.loaded = true;
        engine.flags.quad = {false, false};
        engine.numbers.feedbackFactor = 0.0;
        engine.numbers.dryGainFactor = 0.0;
        engine.numbers.gainPadIn = 1.0;
        engine.numbers.gainPadOut = 1.0;
        engine.load.lastInTrim = 1.0;
        engine.load.lastOutTrim = 1.0;
    }

    // False after a failure, which has been logged and has emptied the engine.
    bool readDocument (const XmlNode& root)
    {
        // Names the element itself for a failure that comes before a reading step has set its own
        // tag.
        currentTag = "PROGRAM";
        try
        {
            const XmlNode* program = root.findChild ("PROGRAM");
            // A thrown Text just ends the reading: the handler below logs currentTag and drops the
            // wording. A new throw therefore needs currentTag set beforehand, or the log names the
            // wrong tag.
            if (program == nullptr)
                throw Text ("no PROGRAM");
            readProgram (*program);
            return true;
        }
        catch (const Text&)
        {
        }
        catch (const std::exception&)
        {
            // std::bad_alloc and its kind: the program is refused like a bad file.
        }
        logTagError (currentTag);
        emptyEngine();
        return false;
    }

    // The order carries dependencies. readMemoryFlags sets what readMixValues tests,
    // readRateAndSync settles the rate that readTimes converts with, and readModes sets the hybrid
    // flag that readKernelSlots acts on. Moving one of these behind its user makes the user work
    // with a stale value.
    void readProgram (const XmlNode& program)
    {
        readTexts (program);
        readMemoryFlags (program);
        readMixValues (program);
        readGains (program);
        readTrims (program);
        readRateAndSync (program);
        readTimes (program);
        readModes (program);
        readModulePasses (program);
        readFeedbackAndDryGain (program);
        readAuxInputs (program);
        readConnectors (program);
        engine.numbers.smooth = readLoggedShort (program, "SMOOTH", -1);
        readParameterPass (program);
        readKernelSlots (program);
        readGainPadStage (program);
        // A program needs a kernel slot or a gain-pad stage; one with nothing but RAW sections is
        // refused. The test has to follow both readers, since they supply the count and the stage
        // it looks at.
        if (engine.load.loadedSlotCount == 0 && ! engine.hasGainPadStage())
        {
            currentTag = "A1";
            throw Text ("neither H1 nor A1");
        }
        readRawSlots (program);
    }

    void readTexts (const XmlNode& program)
    {
        ProgramTexts& texts = engine.texts;
        texts.name = readText (program, "NAME");
        texts.categories[0] = readTextOr (program, "CATEGORY", "");
        texts.categories[1] = readTextOr (program, "SUBCATEGORY1", "");
        texts.categories[2] = readTextOr (program, "SUBCATEGORY2", "");
        texts.description = readTextOr (program, "DESCRIPTION", "");
        texts.vectorFileName = readTextOr (program, "VECTORFILENAME", "0");
        texts.vf = readTextOr (program, "VF", "0.0.000");
        texts.vt = readTextOr (program, "VT", "9.9.999");
        texts.rt = readTextOr (program, "RT", "");
        texts.vl = readTextOr (program, "VL", "");
        engine.numbers.td = readIntegerOr (program, "TD", 0);
    }

    // emptyEngine has already run by now, so memoryBefore carries the earlier program's flag only
    // as long as engine.clear() leaves flags.memory alone.
    void readMemoryFlags (const XmlNode& program)
    {
        engine.flags.noMemory = readFlag (program, "FORCENOMEMORY");
        // The flag of the program before decides how its mix values go on.
        memoryBefore = engine.flags.memory;
        engine.flags.memory = readFlag (program, "FORCEMEMORY");
    }

    void readMixValues (const XmlNode& program)
    {
        // Mix controls are touched when the caller asks for it, or when the new program or the one
        // before it has FORCEMEMORY set. Otherwise they keep their present state and the MIX tags
        // are ignored.
        const bool runs = options.mixValues == MixValues::read || engine.flags.memory || memoryBefore;
        if (! runs)
            return;
        for (int32_t i = 0; i < mixControlCount; ++i)
        {
            const Text tag = numbered ("MIX", i + 1);
            currentTag = tag;
            const CountedRef<ProgramControl> control = engine.controlRef (i);
            // Three cases: a missing tag disables bank zero with the value -1; after a program
            // with FORCEMEMORY the number in the file is not read and bank zero is merely enabled;
            // otherwise the file's number is set in bank zero and enabled.
            if (! isPresent (program, tag))
                control->setValue (-1.0, BankEnable::disabled, TargetBank::bankZero);
            else if (memoryBefore)
                control->enableBankZero();
            else
                control->setValue (readNumber (program, tag), BankEnable::enabled, TargetBank::bankZero);
        }
    }

    void readGains (const XmlNode& program)
    {
        engine.flags.noRateConversion = readLoggedFlag (program, "FORCEDISABLERATECONVERSION");
        // The gain controls' range 0..1 spans -inf .. +6.02 dB, 0 dB at 0.5.
        for (const auto& [tag, index] : {std::pair {"GAINOUT", gainOutControl}, std::pair {"GAININ", gainInControl}})
        {
            currentTag = tag;
            if (! isPresent (program, tag))
                continue;
            const double factor = readDecibelFactor (program, tag);
            // A GAINOUT of 0 dB is the factor 1 and sets the control to 0.5; a factor of 2 sets it
            // to 1, the top of the range. The log line shows the factor, not the control value.
            // Nothing is clipped here, so a factor above 2 is passed on as it comes.
            engine.controlRef (index)->setValue (0.5 * factor, BankEnable::enabled, TargetBank::current);
            logValue (tag, Text (factor));
        }
        engine.numbers.gainPadOut = readLoggedFactor (program, "GAINPADOUT", 1.0);
        engine.numbers.gainPadIn = readLoggedFactor (program, "GAINPADIN", 1.0);
    }

    void readTrims (const XmlNode& program)
    {
        // The table stores addresses of the engine's own references, so these accessors must go on
        // returning references to lasting objects, not temporaries.
        const std::pair<const char*, const CountedRef<RangedValue>*> trims[] = {
            {"GAINPADINTRIMSOURCE", &engine.inTrim()},
            {"GAINPADOUTTRIMSOURCE", &engine.outTrim()},
            {"GAINPADINTRIMLEFTSOURCE", &engine.inTrimSide (0)},
            {"GAINPADINTRIMRIGHTSOURCE", &engine.inTrimSide (1)},
            {"GAINPADOUTTRIMLEFTSOURCE", &engine.outTrimSide (0)},
            {"GAINPADOUTTRIMRIGHTSOURCE", &engine.outTrimSide (1)},
        };
        for (const auto& [tag, control] : trims)
        {
            currentTag = tag;
            // A present source moves its trim over 0 to 1. A missing one gets the range 1 to 1,
            // which pins the trim at 1 and also removes a source bound by an earlier program.
            if (isPresent (program, tag))
            {
                const Text text = readText (program, tag);
                (*control)->setText (text, 0.0, 1.0);
                logValue (tag, text);
            }
            else
            {
                (*control)->setText ("", 1.0, 1.0);
            }
        }
        currentTag = "GAINPADTRIMRAISESTEP";
        engine.numbers.trimRaiseStep = readDecibelFactorOr (program, currentTag, 0.0);
        currentTag = "GAINIR";
        engine.numbers.irGain = readDecibelFactor (program, currentTag);
        logValue (currentTag, Text (engine.numbers.irGain));
        engine.flags.softwareBypass = readLoggedFlag (program, "SOFTWAREBYPASS");
    }

    void readRateAndSync (const XmlNode& program)
    {
        currentTag = "FORCERATE";
        // The caller has to allow a forced rate. A value above the limit is reported and ignored,
        // one from 1 up to the limit is taken, and zero or a negative number changes nothing. The
        // value logged afterwards is the rate in force, which can differ from the one in the file.
        if (options.forcedRate == ForcedRate::allow && isPresent (program, currentTag))
        {
            const int32_t rateHz = readInteger (program, currentTag);
            if (rateHz > highestForcedRateHz)
                logLine (Text ("FORCERATE ") + Text (rateHz) + " above " + Text (highestForcedRateHz) + " Hz ignored",
                         valueLogDepth, 1);
            else if (rateHz > 0)
                engine.numbers.rateHz = rateHz;
            logValue (currentTag, Text (engine.numbers.rateHz));
        }
        const bool quad = readLoggedFlag (program, "FORCEQUADRORUNNING");
        engine.flags.quad = {quad, quad};

        currentTag = "SYNCINITBEGIN";
        const CountedRef<SlotTable>& slotTable = engine.slotTableRef();
        // Both ends have to be given, and the range includes both. It is clipped to the table:
        // with 16 slots, 14 to 20 clears slots 14 and 15, and -3 to 1 clears slots 0 and 1. A
        // begin above the end clears nothing.
        if (isPresent (program, "SYNCINITBEGIN") && isPresent (program, "SYNCINITEND") && ! slotTable.isEmpty())
        {
            // Slots past the table hold nothing to clear.
            const int32_t first = std::max<int32_t> (readShort (program, "SYNCINITBEGIN"), 0);
            const int32_t last = std::min<int32_t> (readShort (program, "SYNCINITEND"), slotTable->slotCount() - 1);
            // The counter is 32 bits wide so that stepping past the highest 16-bit slot number
            // cannot wrap and restart the loop.
            for (int32_t s = first; s <= last; ++s)
                slotTable->clearSlot (static_cast<int16_t> (s));
        }
    }

    void readTimes (const XmlNode& program)
    {
        ProgramNumbers& numbers = engine.numbers;
        numbers.lookaheadMicros = readLoggedWholeNumber (program, "LOOKAHEAD", 0);
        currentTag = "LOOKAHEADSOURCE";
        // The fallback name is taken from the source table's entry, so it follows the table if
        // that entry is renamed.
        const Text lookaheadSource =
            readTextOr (program, currentTag, engine.sources()->entry (ModSourceTable::indexOn).name());
        engine.setLookaheadSource (lookaheadSource);
        logValue (currentTag, lookaheadSource);
        numbers.programRate = readLoggedWholeNumber (program, "PROGRAMRATE", -1);
        numbers.kernelPeriodMicros = readLoggedWholeNumber (program, "KERNELPROGRAMRATE", -1);
        // Uses the rate that readRateAndSync may just have replaced; at 48000 Hz a period of 1000
        // microseconds is 48 samples. A missing KERNELPROGRAMRATE sends its fallback of -1 through
        // the conversion as well, so microsToSamples has to cope with a negative period.
        numbers.kernelPeriodSamples = microsToSamples (numbers.rateHz, numbers.kernelPeriodMicros);
        currentTag = "ALIGNBALANCE";
        numbers.alignBalance = readNumberOr (program, currentTag, 0.0);
        logValue (currentTag, Text (numbers.alignBalance));
    }

    void readModes (const XmlNode& program)
    {
        ProgramFlags& flags = engine.flags;
        ProgramNumbers& numbers = engine.numbers;
        flags.trainMode = readLoggedFlag (program, "TRAINMODE");
        flags.jitterMode = readLoggedFlag (program, "JITTERMODE");
        flags.firstPeakMode = readLoggedFlag (program, "FIRSTPEAKMODE");
        // Presence of the mode tag decides here, not its value: a FIRSTPEAKMODE of 0 still has its
        // threshold read. Without the tag the threshold is left as it stands.
        if (isPresent (program, "FIRSTPEAKMODE"))
            numbers.firstPeakThreshold = readDecibelFactorOr (program, "FIRSTPEAKTHRESHOLD", 0.0);
        flags.hrtfMode = readLoggedFlag (program, "HRTFMODE");
        numbers.syncVersion = readLoggedInteger (program, "SYNCVERSION", 0);
        currentTag = "ALIGNOFFSET";
        numbers.alignOffsetMicros = readWholeNumberOr (program, currentTag, 0);
        logValue (currentTag, Text (numbers.alignOffsetMicros));
        flags.forceOt2 = readLoggedFlag (program, "FORCEOT2");
        flags.invisibleThread = readLoggedFlag (program, "INVISIBLETHREAD");
        flags.hybrid = readLoggedFlag (program, "FORCEHYBRID");
        flags.mono = readLoggedFlag (program, "FORCEMONO");
        numbers.hdim = readLoggedShort (program, "HDIM", 0);
    }

    void readModulePasses (const XmlNode& program)
    {
        const std::pair<const char*, void (*) (ProgramEngine&, const XmlNode&)> passes[] = {
            {"LFO", &readLfoSections}, {"RAWFUN", &readRawFunSections}, {"FUN", &readFunSections},
            {"EVF", &readEvfSections}, {"DNM", &readDnmSections},       {"ENV", &readEnvSections},
        };
        for (const auto& [tag, pass] : passes)
        {
            // Names the family and not the section, so a failure in the third FUN section is
            // logged as "FUN".
            currentTag = tag;
            pass (engine, program);
        }
    }

    // Without its factor, a control keeps its binding and only its text is
    // emptied; with the factor, a missing source holds the control at 1.
    void readFeedbackAndDryGain (const XmlNode& program)
    {
        engine.setFeedbackText ("");
        engine.setGainDryText ("");
        currentTag = "FEEDBACKFACTOR";
        if (isPresent (program, currentTag))
        {
            // The file holds percent: 50 becomes the factor 0.5.
            engine.numbers.feedbackFactor = readNumber (program, currentTag) / 100.0;
            logValue (currentTag, Text (engine.numbers.feedbackFactor));
            const SourceBinding source = readControlSource (program, "FEEDBACKSOURCE");
            engine.setFeedbackSource (source.text, source.lo, 1.0);
        }
        currentTag = "GAINDRYFACTOR";
        if (isPresent (program, currentTag))
        {
            // The floor of -192.64 dB is what a save writes for no dry path.
            const double decibels = readNumber (program, currentTag);
            // At or below the floor the factor becomes exactly 0. Converting -192.64 dB would
            // leave about 2.3e-10, and the dry path would no longer count as absent.
            engine.numbers.dryGainFactor = decibels <= silenceDb ? 0.0 : decibelsToFactor (decibels);
            logValue (currentTag, Text (engine.numbers.dryGainFactor));
            const SourceBinding source = readControlSource (program, "GAINDRYSOURCE");
            engine.setGainDrySource (source.text, source.lo, 1.0);
            // Read only together with GAINDRYFACTOR; without that tag the compensation flag is
            // left as it stands.
            engine.flags.dryCompensation = readFlag (program, "GAINDRYCOMPENSATION");
        }
    }

    // A control's source on 0..1, logged; without one, the empty text on
    // 1..1. An empty element is how a save writes "without one", so it binds
    // the same: on 0..1 the empty source ("OFF", -1) would hold the control
    // at 0 and a saved program would lose its feedback or dry path.
    struct SourceBinding
    {
        Text text;
        double lo = 1.0;
    };
    SourceBinding readControlSource (const XmlNode& program, const char* tag)
    {
        currentTag = tag;
        if (! isPresent (program, tag))
            return {};
        const Text text = readText (program, tag);
        logValue (tag, text);
        if (text.isEmpty())
            return {};
        return {text, 0.0};
    }

    // Each auxiliary input gets a text on each load, the empty one when AUX or its own numbered
    // child is missing, so no binding of an earlier program survives. currentTag stays "AUX"
    // throughout, so a failure does not tell which input it was.
    void readAuxInputs (const XmlNode& program)
    {
        currentTag = "AUX";
        const XmlNode* aux = isPresent (program, currentTag) ? program.findChild (currentTag) : nullptr;
        engine.flags.aux = aux != nullptr;
        for (int16_t i = 0; i < ProgramEngine::auxCount; ++i)
        {
            const Text tag = numbered ("AUX", i + 1);
            const bool present = aux != nullptr && isPresent (*aux, tag);
            const Text text = present ? readText (*aux, tag) : Text();
            engine.auxRef (i)->setText (text, 0.0, 1.0);
            if (present)
                logValue (tag, text);
        }
    }

    // Gaps are allowed here: CON1 and CON4 set up connectors 0 and 3, raise last.con to at least
    // 3, and switch off connectors 1 and 2 if they were active.
    void readConnectors (const XmlNode& program)
    {
        for (int16_t i = 0; i < ProgramEngine::conCount; ++i)
        {
            currentTag = numbered ("CON", i + 1);
            const CountedRef<ConnectorModule> connector = engine.conRef (i);
            if (isPresent (program, currentTag))
            {
                // The dereference relies on isPresent having just found a child of this name.
                const XmlNode& section = *program.findChild (currentTag);
                connector->setUp (readWholeNumberOr (section, "SYNC", 0), readTextOr (section, "A", "0"),
                                  readTextOr (section, "B", "0"));
                engine.last.con = std::max<int32_t> (engine.last.con, i);
            }
            else if (connector->isActive())
            {
                connector->deactivate();
            }
        }
    }

    void readParameterPass (const XmlNode& program)
    {
        currentTag = "DISPLAY";
        readPrmSections (engine, program);
    }

    // Slots H1 .. Hn are a run: the first missing number ends it.
    void readKernelSlots (const XmlNode& program)
    {
        // Sections numbered above the engine's slot count are not looked for.
        const int32_t slotCount = engine.slotCount();
        for (int32_t n = 1; n <= slotCount; ++n)
        {
            currentTag = numbered ("H", n);
            logValue ("H", currentTag);
            if (! isPresent (program, currentTag))
                break;
            logLine (currentTag, valueLogDepth, valueLogLevel);
            readKernelSlot (*program.findChild (currentTag), n - 1);
            ++engine.load.loadedSlotCount;
        }
    }

    void readKernelSlot (const XmlNode& section, int32_t slotIndex)
    {
        // Fetched before the slot is touched, so a section without ELEMENT is refused before its
        // slot is marked as loaded.
        const XmlNode& element = slotElement (section);
        KernelSlot& slot = engine.slot (slotIndex);
        slot.loaded = true;
        slot.root = readKernelTree (element, slotIndex);
        // Under the hybrid flag slot 0 plays the head in the time domain
        // whatever its flag says; the flag is kept for the way back to
        // classic, where it chooses the domain again.
        slot.ot2 = isPresent (section, "FORCEOT2") && readFlag (section, "FORCEOT2");
        if (isPresent (section, "FORCEOT2"))
            logLine ("FORCEOT2", valueLogDepth + 1, valueLogLevel);
        // The tree is read again with the hybrid slot's own index, giving that slot a root of its
        // own. readKernelSlots still counts H1 once, so loadedSlotCount leaves the hybrid slot
        // out.
        if (slotIndex == 0 && engine.flags.hybrid)
        {
            // The hybrid slot is a second reading of the first slot's tree.
            KernelSlot& hybrid = engine.slot (engine.hybridSlotIndex());
            hybrid.loaded = true;
            hybrid.root = readKernelTree (element, engine.hybridSlotIndex());
            hybrid.ot2 = false;
        }
        slot.swapsInputs = isPresent (section, "SWAPINPUTS") && readFlag (section, "SWAPINPUTS");
        if (slot.swapsInputs)
            logLine ("SWAPINPUTS", valueLogDepth + 1, valueLogLevel);
        // Stands apart from the hybrid block above because the flag it copies has only now been
        // read; both slots play the same tree and have to agree on the swap.
        if (slotIndex == 0 && engine.flags.hybrid)
            engine.slot (engine.hybridSlotIndex()).swapsInputs = slot.swapsInputs;
        // The pair stays at -1 unless both tags are given; a lone SYNCBEGIN or SYNCEND is ignored.
        slot.syncBegin = -1;
        slot.syncEnd = -1;
        if (isPresent (section, "SYNCBEGIN") && isPresent (section, "SYNCEND"))
        {
            slot.syncBegin = readShort (section, "SYNCBEGIN");
            slot.syncEnd = readShort (section, "SYNCEND");
        }
        slot.trainThreshold = 0.0;
        // Unlike the options above, this tag is looked up in the ELEMENT and not in the section
        // around it. The file gives decibels and the slot keeps the factor, so -20 dB is stored as
        // 0.1.
        if (isPresent (element, "TRAINTHRESHOLD"))
        {
            slot.trainThreshold = readDecibelFactor (element, "TRAINTHRESHOLD");
            logLine (Text ("TRAINTHRESHOLD:") + Text (slot.trainThreshold), valueLogDepth + 1, valueLogLevel);
        }
    }

    // Every tree starts at depth 1 with no file path, so that one slot's
    // FILEPATH never names another slot's files.
    CountedRef<VectorElement> readKernelTree (const XmlNode& element, int32_t slotIndex)
    {
        startTree();
        SlotTreeReader reader (engine);
        return reader.readKernelSlot (element, slotIndex);
    }

    // Depth and path are kept in the engine and so outlast a single SlotTreeReader. Kernel and raw
    // trees both need this call before they are read.
    void startTree()
    {
        engine.load.readerDepth = 1;
        engine.texts.elementPath = "";
    }

    // A slot section's ELEMENT; a slot without one does not read.
    const XmlNode& slotElement (const XmlNode& section) const
    {
        const XmlNode* element = section.findChild ("ELEMENT");
        if (element == nullptr)
            throw currentTag + " without ELEMENT";
        return *element;
    }

    // The group is filled completely before the engine receives it, so a read that throws halfway
    // leaves no partial stage behind. Without an A1 section no stage is set, which is what
    // readProgram tests afterwards.
    void readGainPadStage (const XmlNode& program)
    {
        currentTag = "A1";
        logValue ("A", currentTag);
        if (! isPresent (program, currentTag))
            return;
        const XmlNode& section = *program.findChild (currentTag);
        auto group = makeCounted<GainPadGroup> (engine.sources());
        // The three mutes add up: each can only set a side to 0 and none sets it back. MUTE
        // together with a MUTELEFT of 0 therefore still silences both sides, and the order of the
        // tests does not matter.
        if (isPresent (section, "MUTE") && readSectionFlag (section, "MUTE"))
        {
            group->setLeftFactor (0.0);
            group->setRightFactor (0.0);
        }
        if (isPresent (section, "MUTELEFT") && readSectionFlag (section, "MUTELEFT"))
            group->setLeftFactor (0.0);
        if (isPresent (section, "MUTERIGHT") && readSectionFlag (section, "MUTERIGHT"))
            group->setRightFactor (0.0);
        // Pads are the children named CONTROL in any case, untrimmed.
        for (int32_t i = 0; i < section.childCount(); ++i)
        {
            const XmlNode& pad = *section.child (i);
            // Other children, the mute tags among them, are passed over. A CONTROL without either
            // tag still adds a pad, with the factor 1 and the source "ON".
            if (pad.text().upper() == "CONTROL")
                group->addPad (readDecibelFactorOr (pad, "GAINPADFACTOR", 1.0), readTextOr (pad, "GAINPADSOURCE", "ON"));
        }
        engine.setGainPadStage (std::move (group));
    }

    void readRawSlots (const XmlNode& program)
    {
        // Unlike the kernel slots, raw slots need not form a run: a lone RAW2 is read into raw
        // slot 1 and raises last.raw to at least 1.
        for (int32_t r = 0; r < ProgramEngine::rawSlotCount; ++r)
        {
            currentTag = numbered ("RAW", r + 1);
            if (! isPresent (program, currentTag))
                continue;
            logLine (currentTag, valueLogDepth, valueLogLevel);
            engine.last.raw = std::max (engine.last.raw, r);
            const XmlNode& section = *program.findChild (currentTag);
            // Tells the slot reader whether the tag was there at all, which the text alone need
            // not show.
            const bool hasSingle = isPresent (section, "SINGLE");
            const Text singleText = readText (section, "SINGLE");
            const Text funText = readText (section, "FUN");
            const XmlNode& element = slotElement (section);
            startTree();
            RawSlot& raw = engine.rawSlot (r);
            raw.used = true;
            SlotTreeReader reader (engine);
            raw.root = reader.readRawSlot (element, r, hasSingle, singleText, funText);
        }
    }

    // A kernel failure empties the engine; the raw slots are then loaded
    // on the emptied engine all the same (none is left to load).
    void loadVectorFiles()
    {
        // Copied before loading, because a failure empties the engine while both error messages
        // still need the name.
        const Text programName = engine.texts.name;
        if (! tryLoad ([this] { engine.loadWaveKernels (options.fileRate == FileRate::keep); }))
        {
            logError (Text ("start ") + programName, 1);
            emptyEngine();
        }
        if (! tryLoad ([this] { engine.loadRawKernels(); }))
        {
            logError (Text ("starr ") + programName, 1);
            emptyEngine();
        }
    }

    // Turns a thrown Text or standard exception into false and does no cleanup itself, so the
    // caller has to empty the engine. An exception of another type passes through.
    template <typename Step>
    static bool tryLoad (Step step)
    {
        try
        {
            step();
            return true;
        }
        catch (const Text&)
        {
            // the loader has logged what failed
        }
        catch (const std::exception&)
        {
            // no memory for the vectors: the program is refused like a bad file
        }
        return false;
    }

    // --- Values with their log lines ---

    // A program flag (set above 0); its tag is logged when present.
    bool readLoggedFlag (const XmlNode& program, const char* tag)
    {
        currentTag = tag;
        if (! isPresent (program, tag))
            return false;
        logLine (tag, valueLogDepth, valueLogLevel);
        return readFlag (program, tag);
    }

    // The tag holds decibels but the fallback is already a linear factor: 1.0 here means 0 dB.
    double readLoggedFactor (const XmlNode& program, const char* tag, double fallbackFactor)
    {
        return readLogged (program, tag, fallbackFactor, [] (const XmlNode& n, const char* t) { return readDecibelFactor (n, t); });
    }

    int32_t readLoggedWholeNumber (const XmlNode& program, const char* tag, int32_t fallback)
    {
        return readLogged (program, tag, fallback, [] (const XmlNode& n, const char* t) { return readWholeNumber (n, t); });
    }

    int32_t readLoggedInteger (const XmlNode& program, const char* tag, int32_t fallback)
    {
        return readLogged (program, tag, fallback, [] (const XmlNode& n, const char* t) { return readInteger (n, t); });
    }

    int16_t readLoggedShort (const XmlNode& program, const char* tag, int16_t fallback)
    {
        return readLogged (program, tag, fallback, [] (const XmlNode& n, const char* t) { return readShort (n, t); });
    }

    // A value of the program: read and logged when its tag is present, else
    // the fallback (neither read nor logged).
    template <typename Value, typename Reader>
    Value readLogged (const XmlNode& program, const char* tag, Value fallback, Reader read)
    {
        currentTag = tag;
        if (! isPresent (program, tag))
            return fallback;
        const Value value = read (program, tag);
        // Widened by hand so that the choice among Text's constructors is not left to overload
        // resolution for a 16-bit number.
        if constexpr (std::is_same_v<Value, int16_t>)
            logValue (tag, Text (static_cast<int32_t> (value)));
        else
            logValue (tag, Text (value));
        return value;
    }

    // Borrowed from the caller; whatever has to outlast the load is stored there and not in this
    // object.
    ProgramEngine& engine;
    const ProgramLoadOptions options;
    Text currentTag;            // the tag being read, logged when reading fails
    bool memoryBefore = false;  // FORCEMEMORY of the program loaded before
};

} // namespace

// The reader lives for this one call, so currentTag and memoryBefore start afresh with each load.
bool loadProgramDocument (ProgramEngine& engine, const XmlNode& root, ProgramLoadOptions options)
{
    return ProgramDocumentReader (engine, options).load (root);
}
