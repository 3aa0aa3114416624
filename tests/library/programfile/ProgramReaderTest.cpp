/*
 * Builds small programs as XML strings, loads them with loadProgramDocument and checks the engine,
 * the log and the shared slot table afterwards. The helpers nest tags from the inside out, and the
 * fixture keeps a few tiny files in its store for the programs to name. Many tests load several
 * programs in a row into the same engine, because what a program leaves to the next one is part of
 * what they check; the order of those loads matters. The log also grows over all loads of a test,
 * so tests that load repeatedly count the errors beforehand and look only at the new ones.
 */
#include "library/programfile/ProgramReader.h"

#include "foundation/XmlDocument.h"
#include "program/engine/ProgramEngine.h"

#include "tests/library/slots/ProgramLoadingSupport.h"
#include "tests/program/engine/EngineTestSupport.h"
#include "tests/program/vectors/WaveFixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

namespace program_reader_test
{

// Nothing is escaped, so a value may itself be a run of tags; that is how the helpers below nest.
std::string tag (const std::string& name, const std::string& value)
{
    return "<" + name + ">" + value + "</" + name + ">";
}
std::string program (const std::string& children) { return tag ("PROGRAM", children); }
std::string fileLeaf (const std::string& name, const std::string& more = "")
{
    return tag ("ELEMENT", tag ("FILENAME", name) + more);
}
// An ELEMENT whose VECTOR mixes the given children.
std::string vectorElement (const std::string& children, const std::string& more = "")
{
    // The extra tags go inside the ELEMENT but after its VECTOR, so they belong to the element and
    // not to the mix.
    return tag ("ELEMENT", tag ("VECTOR", tag ("COMMON", tag ("MINVALUE", "-1") + tag ("MAXVALUE", "1")) + children) + more);
}
// "H" + n, appended step by step (GCC 12 warns falsely on a literal added
// before a temporary string).
std::string numbered (const char* prefix, int n)
{
    std::string name = prefix;
    name += std::to_string (n);
    return name;
}
// A kernel slot of one file.
std::string slot (int n, const std::string& file = "v.wav", const std::string& more = "")
{
    // Here the extra tags stand beside the ELEMENT, directly under the slot's tag.
    // ValuesReadAsTheFileFormatDefinesThem depends on this difference from vectorElement.
    return tag (numbered ("H", n), vectorElement (fileLeaf (file)) + more);
}
std::string rawSlot (int n, const std::string& file = "r.csv")
{
    return tag (numbered ("RAW", n), vectorElement (fileLeaf (file)));
}
// A program that loads without any kernel slot or file. Tests of settings add their tags to it, so
// that nothing but the stage and those tags is read.
const std::string gainPadsOnly = tag ("A1", tag ("CONTROL", tag ("GAINPADFACTOR", "-6")));

// A 16-sample mono wave of 16-bit samples, an impulse at the start.
std::string waveFile (int rateHz = 44100)
{
    using namespace wave_fixtures;
    std::vector<int64_t> samples (16, 0);
    // As parts of 16-bit full scale the two samples are 0.5 and -0.25; the other fourteen stay
    // zero.
    samples[0] = 16384;
    samples[5] = -8192;
    return riffFile (riffChunk ("fmt ", formatPayload (1, 1, rateHz, 16)) + riffChunk ("data", rawIntegers (samples, 2)));
}

// Members are destroyed in reverse order, so the engine goes before the parts it was made from.
// The log capture is in place before the constructor body runs and therefore also covers the
// making of the engine.
struct ProgramReaderTest : ::testing::Test
{
    EngineFixtureParts parts;
    std::unique_ptr<ProgramEngine> engine;
    loading_testing::LogCapture log {3};

    ProgramReaderTest()
    {
        // The files go into the store owned by parts, not into the engine, so a test can call
        // makeEngine again and still load them.
        makeEngine (false);
        addFile ("v.wav", waveFile());
        addFile ("a.wav", waveFile());
        addFile ("p/b.wav", waveFile());
        addFile ("r.csv", "0.5;0.25;-1;");
    }

    void makeEngine (bool freeze)
    {
        // Destroys the old engine first. Assignment alone would build the new one while the old
        // one still existed on the same parts.
        engine.reset();
        EngineSetup setup = EngineFixtureParts::defaultSetup (freeze);
        setup.engineName = "";
        // Enough for H4, which one test places after a gap in the numbering.
        setup.slotCount = 4;
        setup.forceOffsetMicros = -1;
        setup.timeLimitMicros = 10000;
        setup.frequencyLimitMicros = 10000;
        engine = parts.makeEngine (setup);
        // Loading leaves this rate alone unless a forced rate is allowed, so setting it once holds
        // for the programs that follow.
        engine->numbers.rateHz = 44100;
        engine->load.minimumBlock = 16;
    }

    void addFile (const std::string& name, const std::string& bytes) const
    {
        // The entry has to be registered first, since the data is stored under the id this
        // returns.
        const int32_t id = parts.store->registerEntry (Text (name.c_str()), FileStore::Lookup::exactOnly,
                                                        FileStore::Indexing::byName).id;
        // The length is passed along because wave bytes contain zeros, at which a C string would
        // end.
        parts.store->setData (id, bytes.data(), static_cast<int32_t> (bytes.size()), Text ("0"),
                              FileStore::PackagePathUpdate::replace);
    }

    // Text that does not parse fails the test and returns false, so a typing error in a test's XML
    // is not taken for a program the loader refused. The document lives only as long as this call.
    bool load (const std::string& xml, ProgramLoadOptions options = {})
    {
        XmlDocument document;
        const XmlNode* root = document.parseText (Text (xml.c_str()));
        EXPECT_NE (root, nullptr) << xml;
        return root != nullptr && loadProgramDocument (*engine, *root, options);
    }

    // The log's texts without thread prefix and depth marks, from line `from` on.
    std::vector<std::string> logTexts (size_t from = 0) const
    {
        std::vector<std::string> texts;
        std::istringstream text (log.text());
        for (std::string line; std::getline (text, line);)
        {
            if (! line.empty() && line.back() == '\r')
                line.pop_back();
            // Cuts everything up to the first space. Without a space find returns npos, npos + 1
            // wraps to 0 and the line stays whole.
            line = line.substr (line.find (' ') + 1);
            // Strips the leading marks and also the last character: ">-abc<" has its first other
            // character at 2 and a size of 6, so 6 - 2 - 1 = 3 characters remain, "abc". A marked
            // line must have some text after its marks. Error lines start with asterisks and pass
            // through unchanged.
            if (line.rfind (">", 0) == 0)
                line = line.substr (line.find_first_not_of (">-"), line.size() - line.find_first_not_of (">-") - 1);
            texts.push_back (line);
        }
        // Clamping the start gives an empty list, not an invalid range, when fewer lines were
        // logged.
        return {texts.begin() + static_cast<std::ptrdiff_t> (std::min (from, texts.size())), texts.end()};
    }
    std::vector<std::string> errors() const
    {
        std::vector<std::string> found;
        // rfind with position 0 can match only at the start, so a line that merely mentions the
        // mark further on is not counted.
        for (const std::string& line : logTexts())
            if (line.rfind ("***ERROR***", 0) == 0)
                found.push_back (line);
        return found;
    }

    // The index counts from zero: MIX1 is 0. A mix that is absent from a program whose mixes are
    // read stands at -1.
    double mixValue (int32_t index) const { return engine->controlRef (index)->value (TargetBank::bankZero); }
    bool mixEnabled (int32_t index) const { return engine->controlRef (index)->isEnabled(); }
};

using Lines = std::vector<std::string>;

TEST_F (ProgramReaderTest, ADocumentNeedsAProgramAndAKernelSlotOrTheGainPadStage)
{
    struct Case
    {
        std::string xml;
        bool loads;
        std::string error;
    };
    // The first case holds a valid slot but under the wrong top tag. The second shows that A2 does
    // not replace A1; the error names A1 because neither H1 nor A1 was found.
    const Case cases[] = {
        {tag ("PROGRAMS", slot (1)), false, "***ERROR***>Error in tag PROGRAM"},
        {program (tag ("NAME", "x") + tag ("A2", "1")), false, "***ERROR***>Error in tag A1"},
        {program (gainPadsOnly), true, ""},
        {program (slot (1)), true, ""},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE (c.xml);
        // The log still holds the errors of earlier cases, so only those after this count belong
        // to the current one.
        const size_t before = errors().size();
        EXPECT_EQ (load (c.xml), c.loads);
        const Lines found = errors();
        EXPECT_EQ (Lines (found.begin() + static_cast<std::ptrdiff_t> (before), found.end()),
                   c.error.empty() ? Lines {} : Lines {c.error});
        EXPECT_EQ (engine->load.loaded, c.loads);
        // Only the third program has a stage. The fourth runs on the same engine, so it also shows
        // that the stage does not outlive its program.
        EXPECT_EQ (engine->hasGainPadStage(), c.loads && c.xml.find ("A1") != std::string::npos);
    }
}

TEST_F (ProgramReaderTest, AGainPadOnlyProgramLogsItsDefaultsAndTellsTheConsole)
{
    auto console = makeCounted<ConsoleLines> (4, 40);
    engine->setConsole (console);
    ASSERT_TRUE (load (program (gainPadsOnly)));
    // The whole log is compared, from the making of the engine on, so an added message or a
    // changed order fails here.
    EXPECT_EQ (logTexts(), (Lines {"load_ starts", "GAINIR:1", "LOOKAHEADSOURCE:ON", "ALIGNBALANCE:0", "ALIGNOFFSET:0",
                                   "H:H1", "A:A1", "load_ ends"}));
    EXPECT_EQ (console->usedLines(), 1);
    EXPECT_EQ (console->line (0), "Parsing");
}

TEST_F (ProgramReaderTest, SettingsWithDefaultsReturnToThemAndOnlyTheKeptOnesStay)
{
    // Every setting of an earlier program, as reading or the user left it.
    ProgramFlags& flags = engine->flags;
    // Each setting gets a value unlike its default, such as true, 7, 0.7 or "old". A value that
    // survives the load can then be told from one that was reset.
    for (bool* flag : {&flags.trainMode, &flags.jitterMode, &flags.firstPeakMode, &flags.hrtfMode, &flags.forceOt2,
                       &flags.invisibleThread, &flags.hybrid, &flags.mono, &flags.aux, &flags.noRateConversion,
                       &flags.softwareBypass, &flags.dryCompensation, &flags.noMemory, &flags.memory})
        *flag = true;
    flags.quad = {true, true};
    ProgramNumbers& numbers = engine->numbers;
    numbers.rateHz = 96000;
    numbers.syncVersion = numbers.td = numbers.lookaheadMicros = numbers.programRate = numbers.alignOffsetMicros = 7;
    numbers.kernelPeriodMicros = numbers.kernelPeriodSamples = 7;
    numbers.hdim = numbers.smooth = 7;
    numbers.irGain = numbers.feedbackFactor = numbers.dryGainFactor = numbers.gainPadIn = numbers.gainPadOut = 7.0;
    numbers.alignBalance = numbers.trimRaiseStep = 0.7;
    numbers.firstPeakThreshold = 0.7;
    ProgramTexts& texts = engine->texts;
    texts.vectorFileName = texts.vf = texts.vt = texts.rt = texts.vl = texts.description = "old";
    engine->controlRef (8)->setValue (0.25, BankEnable::enabled, TargetBank::current);
    engine->controlRef (9)->setValue (0.75, BankEnable::enabled, TargetBank::current);
    engine->setFeedbackSource ("LFO1", 0.0, 1.0);
    engine->setGainDrySource ("LFO2", 0.0, 1.0);
    engine->setLookaheadSource ("LFO3");
    engine->inTrimSide (1)->setText ("LFO4", 0.0, 1.0);
    engine->auxRef (15)->setText ("EVF1", 0.0, 1.0);
    PrmSettings parameter;
    parameter.label = "Size";
    engine->prmRef (2)->setUp (parameter);

    // The program names none of the settings changed above, so what is found afterwards is either
    // a default or a leftover.
    ASSERT_TRUE (load (program (gainPadsOnly), {FileRate::convert, ForcedRate::allow, MixValues::read}));

    // dryCompensation was switched on above but is not in this list; it is one of the settings
    // that stay and is checked further down.
    EXPECT_FALSE (flags.trainMode || flags.jitterMode || flags.firstPeakMode || flags.hrtfMode || flags.forceOt2
                  || flags.invisibleThread || flags.hybrid || flags.mono || flags.aux || flags.noRateConversion
                  || flags.softwareBypass || flags.noMemory || flags.memory || flags.quad[0] || flags.quad[1]);
    EXPECT_EQ (numbers.syncVersion, 0);
    EXPECT_EQ (numbers.td, 0);
    EXPECT_EQ (numbers.hdim, 0);
    // The defaults are not all zero: smooth, programRate and kernelPeriodSamples go back to -1,
    // while irGain and the two pad gains go back to 1.
    EXPECT_EQ (numbers.smooth, -1);
    EXPECT_EQ (numbers.lookaheadMicros, 0);
    EXPECT_EQ (numbers.programRate, -1);
    EXPECT_EQ (numbers.alignOffsetMicros, 0);
    EXPECT_EQ (numbers.kernelPeriodSamples, -1);
    EXPECT_EQ (numbers.irGain, 1.0);
    EXPECT_EQ (numbers.feedbackFactor, 0.0);
    EXPECT_EQ (numbers.dryGainFactor, 0.0);
    EXPECT_EQ (numbers.gainPadIn, 1.0);
    EXPECT_EQ (numbers.gainPadOut, 1.0);
    EXPECT_EQ (numbers.alignBalance, 0.0);
    EXPECT_EQ (numbers.trimRaiseStep, 0.0);
    EXPECT_EQ (texts.vectorFileName, "0");
    EXPECT_EQ (texts.vf, "0.0.000");
    EXPECT_EQ (texts.vt, "9.9.999");
    EXPECT_EQ (texts.rt, "");
    EXPECT_EQ (texts.vl, "");
    EXPECT_EQ (texts.description, "");
    // Lookahead has a source by default, so its control rests at 1 without being named in the
    // program.
    EXPECT_EQ (engine->lookaheadSource(), "ON");
    EXPECT_EQ (engine->lookaheadControl()->value(), 1.0);
    // A trim without source rests on 1..1 and follows nothing.
    EXPECT_EQ (engine->inTrimSide (1)->sourceText(), "");
    EXPECT_EQ (engine->inTrimSide (1)->lo(), 1.0);
    EXPECT_FALSE (engine->inTrimSide (1)->isModulated());
    EXPECT_EQ (engine->auxRef (15)->sourceText(), "");
    EXPECT_EQ (engine->auxRef (15)->hi(), 1.0);
    EXPECT_EQ (engine->feedbackSource(), "");
    EXPECT_EQ (engine->gainDrySource(), "");

    // What a program leaves to its successor.
    EXPECT_EQ (engine->controlRef (8)->value (TargetBank::current), 0.25);
    EXPECT_EQ (engine->controlRef (9)->value (TargetBank::current), 0.75);
    // feedbackSource and gainDrySource were found empty above, yet the controls still hold the old
    // texts. The two are stored apart, and a load without these tags clears only the first.
    EXPECT_EQ (engine->feedbackControl()->sourceText(), "LFO1");
    EXPECT_EQ (engine->gainDryControl()->sourceText(), "LFO2");
    EXPECT_TRUE (flags.dryCompensation);
    EXPECT_EQ (numbers.rateHz, 96000);
    EXPECT_EQ (numbers.firstPeakThreshold, 0.7);
    // A parameter set up earlier keeps both its label and its enabled state when the program has
    // no such section.
    EXPECT_TRUE (engine->prmRef (2)->isEnabled());
    EXPECT_EQ (engine->prmRef (2)->label(), "Size");
}

TEST_F (ProgramReaderTest, ValuesReadAsTheFileFormatDefinesThem)
{
    // H1 carries TRAINTHRESHOLD beside its ELEMENT and H2 inside it, which is why only H2 takes
    // the value. H4 comes after a gap, since there is no H3.
    ASSERT_TRUE (load (program (tag ("NAME", " Hall ") + slot (1, "v.wav", tag ("TRAINTHRESHOLD", "-6"))
                                + tag ("H2", vectorElement (fileLeaf ("v.wav"), tag ("TRAINTHRESHOLD", "-6")))
                                + slot (4) + tag ("MIX3", "0") + tag ("MIX4", " 0 ") + tag ("GAININ", " 0 ")
                                + tag ("GAINOUT", "6") + tag ("GAINPADIN", "-6") + tag ("FEEDBACKFACTOR", "50"))));
    EXPECT_EQ (engine->texts.name, "Hall");
    // A run of slots ends at the first missing number.
    EXPECT_EQ (engine->load.loadedSlotCount, 2);
    EXPECT_TRUE (engine->slot (1).loaded);
    EXPECT_FALSE (engine->slot (3).loaded);
    // The train threshold is read from the slot's ELEMENT only.
    EXPECT_EQ (engine->slot (0).trainThreshold, 0.0);
    // -6 dB as a factor: 10^(-6/20) = 0.50119.
    EXPECT_DOUBLE_EQ (engine->slot (1).trainThreshold, 0.5011872336272722);
    // A bare "0" is absent; the writer's " 0 " is a zero.
    EXPECT_EQ (mixValue (2), -1.0);
    EXPECT_FALSE (mixEnabled (2));
    EXPECT_EQ (mixValue (3), 0.0);
    EXPECT_TRUE (mixEnabled (3));
    // These two controls hold half the gain factor. 0 dB is a factor of 1 and gives 0.5; 6 dB is
    // 1.99526 and gives 0.99763. The pad gain below is stored without halving.
    EXPECT_EQ (engine->controlRef (8)->value (TargetBank::current), 0.5);
    EXPECT_DOUBLE_EQ (engine->controlRef (9)->value (TargetBank::current), 0.9976311574844398);
    EXPECT_DOUBLE_EQ (engine->numbers.gainPadIn, 0.5011872336272722);
    // A feedback factor without a source: the control stands at 1.
    EXPECT_EQ (engine->numbers.feedbackFactor, 0.5);
    EXPECT_EQ (engine->feedbackControl()->value(), 1.0);
    EXPECT_EQ (engine->feedbackSource(), "");
}

// With keepUnlessMemory the mixes are read when the program itself has FORCEMEMORY. If only the
// program before had it, a mix tag decides about on and off but its value is ignored. If neither
// had it, the mixes are left as they are. The loads form one chain on one engine, and each
// expectation builds on the state left by the load before.
TEST_F (ProgramReaderTest, KeptMixValuesFollowTheMemoryFlagOfThisAndThePreviousProgram)
{
    const ProgramLoadOptions keep {FileRate::convert, ForcedRate::ignore, MixValues::keepUnlessMemory};
    const std::string mixes = tag ("MIX1", "0.3") + tag ("MIX2", "0.4");

    ASSERT_TRUE (load (program (gainPadsOnly + mixes), keep)); // neither flag: the mixes stay
    EXPECT_EQ (mixValue (0), 0.0);

    // With the flag the mixes that the program lacks are reset as well, which puts MIX3 at -1.
    // That value turns up again in the next load.
    ASSERT_TRUE (load (program (gainPadsOnly + mixes + tag ("FORCEMEMORY", "1")), keep));
    EXPECT_EQ (mixValue (0), 0.3);
    EXPECT_EQ (mixValue (1), 0.4);
    EXPECT_EQ (mixValue (2), -1.0);

    // The user turns MIX1 off; the next program, without the flag, keeps the
    // value of a present MIX but enables it, and turns the absent ones off.
    engine->controlRef (0)->setValue (0.7, BankEnable::disabled, TargetBank::bankZero);
    ASSERT_TRUE (load (program (gainPadsOnly + tag ("MIX1", "0.9") + tag ("MIX3", "0.2")), keep));
    // The program asks for 0.9, but the 0.7 set by hand stays; only the enabling is taken over.
    EXPECT_EQ (mixValue (0), 0.7);
    EXPECT_TRUE (mixEnabled (0));
    EXPECT_EQ (mixValue (1), -1.0);
    EXPECT_FALSE (mixEnabled (1));
    EXPECT_EQ (mixValue (2), -1.0); // held at the value the program before gave it
    EXPECT_TRUE (mixEnabled (2));

    ASSERT_TRUE (load (program (gainPadsOnly + mixes), keep)); // both flags clear again
    EXPECT_EQ (mixValue (0), 0.7);
    // The default options read the mixes, so 0.3 now replaces the 0.7 that outlasted two programs.
    ASSERT_TRUE (load (program (gainPadsOnly + mixes)));        // read whatever the flags
    EXPECT_EQ (mixValue (0), 0.3);
}

TEST_F (ProgramReaderTest, RatesTakeOnlyForcedRatesTheCallerAllowsAndThatAreSound)
{
    const ProgramLoadOptions allow {FileRate::convert, ForcedRate::allow, MixValues::read};
    struct Case
    {
        const char* forcedRate;
        ProgramLoadOptions options;
        int32_t rateHz;
    };
    // The same 48000 counts only if the options allow it; the default options ignore it. Zero, a
    // negative rate and 1000000000 are refused even when allowed, while 768000 is still accepted.
    const Case cases[] = {
        {"48000", allow, 48000}, {"48000", {}, 44100}, {"0", allow, 44100},
        {"-5", allow, 44100},    {"1000000000", allow, 44100}, {"768000", allow, 768000},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE (c.forcedRate);
        // A rate accepted in one case would stay for the next, so each case starts from 44100
        // again.
        engine->numbers.rateHz = 44100;
        ASSERT_TRUE (load (program (gainPadsOnly + tag ("FORCERATE", c.forcedRate)), c.options));
        EXPECT_EQ (engine->numbers.rateHz, c.rateHz);
    }
    engine->numbers.rateHz = 44100;
    ASSERT_TRUE (load (program (gainPadsOnly + tag ("KERNELPROGRAMRATE", "10000"))));
    // 10000 microseconds at 44100 Hz are 441 samples.
    EXPECT_EQ (engine->numbers.kernelPeriodSamples, 441);
    ASSERT_TRUE (load (program (gainPadsOnly + tag ("KERNELPROGRAMRATE", "-3"))));
    // A negative value is not converted to samples but taken over as it stands.
    EXPECT_EQ (engine->numbers.kernelPeriodSamples, -3);
}

TEST_F (ProgramReaderTest, TheHybridSlotReadsTheFirstSlotsTreeWithItsOwnFilePath)
{
    // Only the second file has a FILEPATH, so "p/" must appear before b.wav and must not spread to
    // a.wav.
    const std::string tree = vectorElement (fileLeaf ("a.wav") + fileLeaf ("b.wav", tag ("FILEPATH", "p/")));
    ASSERT_TRUE (load (program (tag ("FORCEHYBRID", "1") + tag ("H1", tree + tag ("FORCEOT2", "1")))));
    const KernelSlot& first = engine->slot (0);
    const KernelSlot& hybrid = engine->slot (engine->hybridSlotIndex());
    ASSERT_TRUE (first.root && hybrid.root);
    // The slots must not share one tree: each root belongs to its own slot, as the slot index
    // checked below shows.
    EXPECT_NE (first.root.get(), hybrid.root.get());
    for (const KernelSlot* s : {&first, &hybrid})
    {
        EXPECT_TRUE (s->loaded);
        EXPECT_EQ (s->root->childName (0), "a.wav");
        EXPECT_EQ (s->root->childName (1), "p/b.wav");
    }
    // Slot 0 keeps its flag for the way back to classic; the hybrid slot
    // always plays in the frequency domain.
    EXPECT_TRUE (first.ot2);
    EXPECT_FALSE (hybrid.ot2);
    // A tree merely taken over from slot 0 would still carry index 0.
    EXPECT_EQ (hybrid.root->kernelSlotIndex(), engine->hybridSlotIndex());

    // Without the hybrid, the slot's own FORCEOT2 counts.
    ASSERT_TRUE (load (program (tag ("H1", tree + tag ("FORCEOT2", "1")))));
    EXPECT_TRUE (engine->slot (0).ot2);
    // The load before had filled the hybrid slot, so this also shows that it is emptied again.
    EXPECT_FALSE (engine->slot (engine->hybridSlotIndex()).loaded);
}

// SWAPINPUTS marks a slot as the cross paths of a true-stereo response;
// a later program without it clears the mark.
TEST_F (ProgramReaderTest, ASlotsSwapInputsMarkIsReadAndDoesNotOutliveItsProgram)
{
    const std::string tree = vectorElement (fileLeaf ("a.wav"));
    ASSERT_TRUE (load (program (tag ("H1", tree) + tag ("H2", tree + tag ("SWAPINPUTS", "1")))));
    // Both slots have the same tree, so the mark belongs to the slot and not to its files.
    EXPECT_FALSE (engine->slot (0).swapsInputs);
    EXPECT_TRUE (engine->slot (1).swapsInputs);
    ASSERT_TRUE (load (program (tag ("H1", tree) + tag ("H2", tree))));
    EXPECT_FALSE (engine->slot (1).swapsInputs);
}

TEST_F (ProgramReaderTest, GainPadsConnectorsAndSlotTableRanges)
{
    // The lower-case control tag makes a pad as well, which gives two. MUTE must win over the -6
    // of the first pad.
    ASSERT_TRUE (load (program (tag ("A1", tag ("MUTE", "1") + tag ("CONTROL", tag ("GAINPADFACTOR", "-6"))
                                              + tag ("control", tag ("GAINPADSOURCE", "LFO1"))))));
    const GainPadGroup& pads = *engine->gainPads();
    EXPECT_EQ (pads.padCount(), 2);
    // Called for its effect, since the left and right gains are read after it. The call goes
    // through the engine because pads is a const reference.
    engine->gainPads()->productGain();
    EXPECT_EQ (pads.leftGain(), 0.0);
    EXPECT_EQ (pads.rightGain(), 0.0);

    SlotTable& table = *parts.slotTable;
    // Values other than zero make visible which entries the next load clears.
    for (int16_t s = 0; s < 4; ++s)
        table.writeScalar (s, 0.5);
    // The begin of -3 is cut to 0 and the end of 2 is included, so entries 0 to 2 are cleared. The
    // connector sends to entry 3, outside that range.
    ASSERT_TRUE (load (program (gainPadsOnly + tag ("SYNCINITBEGIN", "-3") + tag ("SYNCINITEND", "2")
                                + tag ("CON1", tag ("SYNC", "3") + tag ("A", "0.25")))));
    for (int16_t s = 0; s < 3; ++s)
        EXPECT_EQ (table.readScalar (s), 0.0) << s;
    // The value is checked after an explicit update, which makes the connector write its 0.25 to
    // the table.
    engine->conRef (0)->update();
    EXPECT_EQ (table.readScalar (3), 0.25);
    // The sender goes with the program that had it.
    ASSERT_TRUE (load (program (gainPadsOnly)));
    // Entry 3 goes back to zero although this program names no range to clear; removing the sender
    // does it.
    EXPECT_EQ (table.readScalar (3), 0.0);
    EXPECT_FALSE (engine->conRef (0)->isActive());
}

// The indices count from zero, so CON3 gives 2 and RAW2 gives 1. Unlike kernel slots, these
// sections need not start at number one: RAW2 is used although there is no RAW1.
TEST_F (ProgramReaderTest, WithFrozenResourcesPresentSectionsRaiseTheLastIndices)
{
    makeEngine (true);
    ASSERT_TRUE (load (program (slot (1) + tag ("CON3", tag ("SYNC", "5")) + rawSlot (2))));
    EXPECT_EQ (engine->last.con, 2);
    EXPECT_EQ (engine->last.raw, 1);
    EXPECT_TRUE (engine->rawSlot (1).used);
    EXPECT_FALSE (engine->rawSlot (0).used);
}

TEST_F (ProgramReaderTest, TimesBeyondAnySlotSizeNoBuffer)
{
    // Fades, offsets and an alignment offset at the ends of 32 bits: the
    // slot stays within its 10 ms limits (441 samples at 44100 Hz).
    const std::string huge = "2147483647";
    const std::string common = tag ("MINVALUE", "0") + tag ("OFFSET", huge) + tag ("FADEIN", huge)
                               + tag ("OT1", tag ("FADEOUT", huge) + tag ("LENGTH", huge))
                               + tag ("OT2", tag ("FADEOUT", huge) + tag ("LENGTH", huge));
    // Both signs are tried because adding such an offset to another huge time leaves the range of
    // 32 bits at either end.
    for (const char* alignOffset : {"2147483647", "-2147483648"})
    {
        SCOPED_TRACE (alignOffset);
        EXPECT_TRUE (load (program (tag ("ALIGNOFFSET", alignOffset)
                                    + tag ("H1", tag ("ELEMENT", tag ("VECTOR", tag ("COMMON", common) + fileLeaf ("v.wav")))))));
        // Read as microseconds, 2147483647 would be about 94.7 million samples at 44100 Hz, so a
        // time that escaped the limits would go far beyond these bounds.
        EXPECT_LE (engine->slot (0).dims.allocation, 2048);
        EXPECT_LT (parts.pool->largestRequestBytes(), 65536);
    }
}

TEST_F (ProgramReaderTest, AFailedLoadEmptiesTheEngineAndTheNextProgramLoads)
{
    addFile ("bad.xml", "<MATRIX><COMMON><MINVALUE>0</MINVALUE></COMMON></MATRIX>"); // no VECTOR at the top
    const std::string badElementFile = tag ("ELEMENT", tag ("FILENAME", "bad.xml") + tag ("CONTROL", tag ("SOURCE", "LFO1")));
    struct Case
    {
        std::string name;
        std::string xml;
        Lines errors;
    };
    // A missing kernel file is logged with "start" and a missing raw file with "starr", each
    // followed by the program's NAME. The bad element file is reported from the inside out, from
    // the file itself up to H2. In that case H1 is sound and the hybrid is on, so trees may
    // already exist when H2 fails.
    const Case cases[] = {
        {"missing kernel file", program (tag ("NAME", "P") + slot (1, "none.wav")), {"***ERROR***> start P"}},
        {"missing raw file", program (tag ("NAME", "P") + slot (1) + rawSlot (1, "none.csv")), {"***ERROR***> starr P"}},
        {"bad element file",
         program (tag ("FORCEHYBRID", "1") + slot (1) + tag ("H2", vectorElement (badElementFile))),
         {"***ERROR***>Error in file bad.xml", "***ERROR***>Error in tag ELEMENT", "***ERROR***>Error in tag VECTOR",
          "***ERROR***>Error in tag ELEMENT", "***ERROR***>Error in tag H2"}},
        {"slot without ELEMENT", program (slot (1) + tag ("H2", tag ("FORCEOT2", "1"))), {"***ERROR***>Error in tag H2"}},
    };
    const std::string good = program (slot (1) + slot (2) + rawSlot (1));
    for (const Case& c : cases)
    {
        SCOPED_TRACE (c.name);
        // A second failure of the same program frees everything the first
        // one kept (only the file store keeps its images).
        EXPECT_FALSE (load (c.xml));
        // Measured after a first failure, because the file store may keep images from it. From
        // then on the same failure must leave the pool at the same size.
        const int64_t poolBytes = parts.pool->allocatedBytes();
        const size_t before = errors().size();
        EXPECT_FALSE (load (c.xml));
        EXPECT_EQ (parts.pool->allocatedBytes(), poolBytes);
        const Lines found = errors();
        const Lines logged (found.begin() + static_cast<std::ptrdiff_t> (before), found.end());
        // Each expected line is searched from the start of the new errors, so their order and
        // number are not compared and other errors may stand between them.
        for (const std::string& line : c.errors)
            EXPECT_NE (std::find (logged.begin(), logged.end(), line), logged.end()) << line;
        EXPECT_FALSE (engine->load.loaded);
        EXPECT_EQ (engine->load.loadedSlotCount, 0);
        // H1 is sound in all four programs, so its tree and the hybrid's must be dropped even
        // though the fault lies elsewhere in three of them.
        EXPECT_FALSE (engine->slot (0).root || engine->slot (engine->hybridSlotIndex()).root);
        EXPECT_FALSE (engine->rawSlot (0).used);

        // Loading on the same engine shows that the failure left nothing in the way. It also means
        // that the next case starts with a loaded engine, which its failing program has to empty.
        EXPECT_TRUE (load (good));
        EXPECT_EQ (engine->load.loadedSlotCount, 2);
        EXPECT_NE (engine->slot (1).workingLeft, nullptr);
    }
}

} // namespace program_reader_test
