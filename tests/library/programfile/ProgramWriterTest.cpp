/*
 * Checks that a program's settings in the engine reach its XML document and that the document
 * reaches the disk. A typical test parses a PROGRAM, sets engine values, runs a writer on the same
 * document and looks at the resulting nodes. The writers edit in place: a value they own loses its
 * old copies and is appended again, while elements they do not own stay where they are. Some tests
 * parse the saved text once more, since what counts is what a later load will see. The last two
 * tests cover the file itself, including a write that fails halfway.
 */
#include "library/programfile/ProgramWriter.h"

#include "foundation/XmlDocument.h"
#include "library/programfile/ProgramValues.h"

#include "tests/program/engine/EngineTestSupport.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace program_writer_test
{

// Does not escape the value, so calls can be nested to build whole trees; an empty value gives an
// element without children.
std::string tag (const std::string& name, const std::string& value)
{
    return "<" + name + ">" + value + "</" + name + ">";
}

// A slot tree whose root VECTOR holds one file leaf and the given COMMON values.
std::string slotTree (const std::string& commonValues, const std::string& more = "")
{
    // The text in more lands beside ELEMENT, at the level where a slot keeps FORCEOT2.
    return tag ("ELEMENT", tag ("VECTOR", tag ("COMMON", tag ("MINVALUE", "0") + commonValues)
                                              + tag ("ELEMENT", tag ("FILENAME", "a.wav"))))
           + more;
}

// The engine is built from parts, so parts must stay declared first: members are built in that
// order and destroyed in reverse.
struct ProgramWriterTest : ::testing::Test
{
    EngineFixtureParts parts;
    std::unique_ptr<ProgramEngine> engine = parts.makeEngine (EngineFixtureParts::defaultSetup());
    XmlDocument document;

    // The microsecond values expected from slot lengths below rest on this rate.
    ProgramWriterTest() { engine->numbers.rateHz = 44100; }

    void parse (const std::string& programChildren) { document.parseText (Text (tag ("PROGRAM", programChildren).c_str())); }

    // Finds the last PROGRAM when there are several. Call parse first, since the result is
    // dereferenced without a check.
    const XmlNode& program() const { return *document.root()->findChild ("PROGRAM"); }

    // The leaf text of a path below PROGRAM (last match per level, as the
    // reader finds it), trimmed (the writer holds a zero as " 0 "); "(none)"
    // when an element is missing.
    std::string value (std::initializer_list<const char*> path) const
    {
        const XmlNode* node = &program();
        for (const char* name : path)
        {
            node = node->findChild (name);
            if (node == nullptr)
                return "(none)";
        }
        // A node's text is its element name; the value is the text of its first child. An element
        // without children therefore gives "", which differs from the "(none)" of a missing one.
        return node->hasChildren() ? node->child (0)->text().trim().toStdString() : std::string();
    }
    // Counts direct children only and compares case exactly. It shows leftover duplicates that
    // value() would hide by taking the last match.
    int32_t count (const XmlNode& parent, const char* name) const
    {
        int32_t n = 0;
        for (int32_t i = 0; i < parent.childCount(); ++i)
            n += parent.child (i)->text() == name ? 1 : 0;
        return n;
    }
    std::string text() const { return programDocumentText (document).toStdString(); }
    // Gives the markup of the node's children without the node's own tag, in a layout free of
    // extra breaks, so that results can be compared as exact strings.
    std::string elementText (const XmlNode& node) const
    {
        return XmlDocument::writeNode (&node, 0, XmlDocument::Layout::compact, XmlDocument::ExtraBreak::no).text.toStdString();
    }

    // A loaded slot whose trains and fade-outs were changed through the engine.
    KernelSlot& changedSlot (int32_t index, int32_t train1, int32_t fadeOut1, int32_t train2, int32_t fadeOut2)
    {
        // Lengths are in samples. The slot is returned by reference so that a test can also set
        // ot2.
        KernelSlot& slot = engine->slot (index);
        slot.loaded = true;
        slot.changed = true;
        slot.dims.train1 = train1;
        slot.dims.fadeOut1 = fadeOut1;
        slot.dims.train2 = train2;
        slot.dims.fadeOut2 = fadeOut2;
        return slot;
    }
};

TEST_F (ProgramWriterTest, MixValuesOfEnabledControlsAreWrittenAndThoseOfDisabledOnesRemoved)
{
    // MIX5 stands twice to see whether removal takes every copy; X is a tag the writer does not
    // own.
    parse (tag ("MIX3", "0.7") + tag ("MIX5", "0.1") + tag ("MIX5", "0.2") + tag ("X", "1"));
    // Control index i belongs to tag MIX(i+1), so index 2 is MIX3.
    engine->controlRef (2)->setValue (0.25, BankEnable::enabled, TargetBank::bankZero);
    engine->controlRef (4)->setValue (-1.0, BankEnable::disabled, TargetBank::bankZero);
    engine->controlRef (6)->setValue (-0.5, BankEnable::enabled, TargetBank::bankZero);
    // Mix controls start enabled and would all be written, so the rest are switched off here.
    for (int32_t i : {0, 1, 3, 5, 7})
        engine->controlRef (i)->setValue (-1.0, BankEnable::disabled, TargetBank::bankZero);

    writeMixSection (*engine, document);

    EXPECT_EQ (value ({"MIX3"}), "0.25");
    EXPECT_EQ (value ({"MIX7"}), "-0.5");
    // Both copies go: the reader would take the one left behind.
    EXPECT_EQ (count (program(), "MIX5"), 0);
    for (const char* absent : {"MIX1", "MIX2", "MIX4", "MIX6", "MIX8"})
        EXPECT_EQ (value ({absent}), "(none)") << absent;
    EXPECT_EQ (value ({"X"}), "1");
}

TEST_F (ProgramWriterTest, GainsAreWrittenInDecibelsOfTwiceTheControlValue)
{
    // The written value is 20 * log10(2 * control): 0.5 gives 0 dB and 0.25 gives -6.0206. 1e-12
    // would be about -234 dB and is held at the floor of -192.64, the same as 0.
    const struct
    {
        double control;
        const char* written;
    } cases[] = {{0.5, "0"}, {1.0, "6.0206"}, {0.25, "-6.0206"}, {0.0, "-192.64"}, {1e-12, "-192.64"}};
    for (const auto& c : cases)
    {
        parse (tag ("GAININ", "3") + tag ("GAINOUT", "3"));
        engine->controlRef (8)->setValue (c.control, BankEnable::enabled, TargetBank::current);
        // The output gain gets the complement, so that mixing up the two controls shows in each
        // row but 0.5.
        engine->controlRef (9)->setValue (1.0 - c.control, BankEnable::enabled, TargetBank::current);
        writeMixSection (*engine, document);
        EXPECT_EQ (value ({"GAININ"}), c.written) << c.control;
        // The value 3 from the parsed text must be gone, not just followed by a newer one.
        EXPECT_EQ (count (program(), "GAININ"), 1);
    }
}

TEST_F (ProgramWriterTest, TheGainOfTheCurrentBankIsWritten)
{
    parse ("");
    CountedRef<ProgramControl> gain = engine->controlRef (9);
    // The banks get different values: writing bank zero would give "0", writing the selected bank
    // gives "6.0206".
    gain->setValue (0.5, BankEnable::enabled, TargetBank::bankZero);
    gain->selectBank (true);
    gain->setValue (1.0, BankEnable::enabled, TargetBank::current);
    writeMixSection (*engine, document);
    EXPECT_EQ (value ({"GAINOUT"}), "6.0206");
}

TEST_F (ProgramWriterTest, HeaderValuesAreWrittenInTheirFormats)
{
    // Both tags are there before the save: GAINPADIN to be turned into a factor of about 0.501 and
    // back into "-6", VECTORFILENAME to see what happens while the engine has no name of its own.
    parse (tag ("GAINPADIN", "-6") + tag ("VECTORFILENAME", "OLD.Z2V"));
    // The input gain pad as the reader holds a file's -6 dB.
    engine->numbers.gainPadIn = program_values::readDecibelFactor (program(), "GAINPADIN");
    engine->texts.name = "Hall";
    // The three entries go by position to CATEGORY, SUBCATEGORY1 and SUBCATEGORY2; the empty one
    // is still written.
    engine->texts.categories = {Text ("REV"), Text ("BIG"), Text ("")};
    engine->texts.description = "A long hall";
    // A factor of 0 has no decibel value and is written as the floor.
    engine->numbers.gainPadOut = 0.0;
    engine->numbers.lookaheadMicros = 2500;
    // The feedback factor is written as a percentage, 0.125 as 12.5, not in decibels.
    engine->numbers.feedbackFactor = 0.125;
    engine->setFeedbackSource ("LFO1");
    engine->setLookaheadSource ("ON");
    // Unlike the mix gains, the dry factor is not doubled first: 0.5 gives -6.0206 dB, not 0.
    engine->numbers.dryGainFactor = 0.5;
    engine->setGainDrySource ("EVF2");
    engine->numbers.smooth = -1;
    engine->flags.forceOt2 = true;
    engine->flags.invisibleThread = false;
    engine->flags.hybrid = true;
    engine->flags.mono = true;
    engine->numbers.hdim = 3;
    engine->flags.softwareBypass = true;
    // Goes out as FORCERATE. The lookahead is already held in microseconds, so this rate does not
    // change its 2500.
    engine->numbers.rateHz = 48000;
    // With only the first of the pair set the tag is still 1, so it does not take both.
    engine->flags.quad = {true, false};

    writeProgramSection (*engine, document);

    const struct
    {
        const char* tag;
        const char* written;
    } cases[] = {{"NAME", "Hall"},
                 {"CATEGORY", "REV"},
                 {"SUBCATEGORY1", "BIG"},
                 {"SUBCATEGORY2", ""},
                 {"DESCRIPTION", "A long hall"},
                 {"VECTORFILENAME", "OLD.Z2V"}, // "0": the old one stays
                 {"GAINPADIN", "-6"},
                 {"GAINPADOUT", "-192.64"},
                 {"LOOKAHEAD", "2500"},
                 {"FEEDBACKFACTOR", "12.5"},
                 {"FEEDBACKSOURCE", "LFO1"},
                 {"LOOKAHEADSOURCE", "ON"},
                 {"GAINDRYFACTOR", "-6.0206"},
                 {"GAINDRYSOURCE", "EVF2"},
                 {"SMOOTH", "-1"},
                 {"FORCEOT2", "1"},
                 {"INVISIBLETHREAD", "0"},
                 {"FORCEHYBRID", "1"},
                 {"FORCEMONO", "1"},
                 {"HDIM", "3"},
                 {"SOFTWAREBYPASS", "1"},
                 {"FORCERATE", "48000"},
                 {"FORCEQUADRORUNNING", "1"}};
    for (const auto& c : cases)
        EXPECT_EQ (value ({c.tag}), c.written) << c.tag;

    // A second save into the same document must replace what the first one wrote.
    engine->texts.vectorFileName = "NEW.Z2V";
    // 0 percent is a plain "0"; the decibel floor does not apply here.
    engine->numbers.feedbackFactor = 0.0;
    writeProgramSection (*engine, document);
    EXPECT_EQ (value ({"VECTORFILENAME"}), "NEW.Z2V");
    EXPECT_EQ (value ({"FEEDBACKFACTOR"}), "0"); // also when 0
}

TEST_F (ProgramWriterTest, RewrittenValuesMoveBehindEverythingElseInWritingOrder)
{
    // DESCRIPTION and NAME come first in the text and must end up behind X and H1, which keep
    // their places because the slot is unchanged.
    parse (tag ("DESCRIPTION", "d") + tag ("X", "1") + tag ("NAME", "n") + tag ("H1", slotTree ("")));
    writeMixSection (*engine, document);
    writeProgramSection (*engine, document);
    writeProgramRateTag (document, ProgramRate::own, 5000);

    std::vector<std::string> names;
    for (int32_t i = 0; i < program().childCount(); ++i)
        names.push_back (program().child (i)->text().toStdString());
    // The order follows the three writer calls above. VECTORFILENAME is missing because neither
    // the engine nor the document has one.
    const std::vector<std::string> expected {"X", "H1", "MIX1", "MIX2", "MIX3", "MIX4", "MIX5", "MIX6", "MIX7", "MIX8", "GAININ", "GAINOUT", "NAME", "CATEGORY", "SUBCATEGORY1",
                                             "SUBCATEGORY2", "DESCRIPTION", "GAINPADIN", "GAINPADOUT", "LOOKAHEAD",
                                             "FEEDBACKFACTOR", "FEEDBACKSOURCE", "LOOKAHEADSOURCE", "GAINDRYFACTOR",
                                             "GAINDRYSOURCE", "SMOOTH", "FORCEOT2",
                                             "INVISIBLETHREAD", "FORCEHYBRID", "FORCEMONO", "HDIM", "SOFTWAREBYPASS",
                                             "FORCERATE", "FORCEQUADRORUNNING", "PROGRAMRATE"};
    EXPECT_EQ (names, expected);
}

TEST_F (ProgramWriterTest, ChangedSlotsGetTheirTrainsAndFadeOutsAsWholeMicroseconds)
{
    // Holds the same kinds of tags that a changed slot has rewritten or removed, so any stray edit
    // of this slot would show.
    const std::string untouched = tag ("ELEMENT", tag ("VECTOR", tag ("COMMON", tag ("LENGTH", "1000") + tag ("FADEOUT", "10"))
                                                         + tag ("ELEMENT", tag ("FILENAME", "b.wav"))))
                                  + tag ("FORCEOT2", "1");
    // LENGTH, FADEOUT and OT2 directly in COMMON must all give way to the new OT1 and OT2
    // elements; MINVALUE must stay.
    parse (tag ("H1", slotTree (tag ("LENGTH", "5000") + tag ("FADEOUT", "100") + tag ("OT2", "x"), tag ("FORCEOT2", "1")))
           + tag ("H2", untouched));
    // At 44100 Hz, 4096 samples are 92879.8 us and are written as 92880, while 441 samples are
    // exactly 10000 us. Clearing ot2 must remove the FORCEOT2 already in the document.
    changedSlot (0, 4096, 441, 8192, 882).ot2 = false;
    engine->slot (1).loaded = true; // not changed
    const std::string secondBefore = elementText (*program().findChild ("H2"));

    writeProgramSection (*engine, document);

    const XmlNode& common = *program().findChild ("H1")->findChild ("ELEMENT")->findChild ("VECTOR")->findChild ("COMMON");
    // Leaf values are written with a space on each side. For zero this matters: a bare "0" would
    // count as absent on the next load.
    EXPECT_EQ (elementText (common),
               "<MINVALUE> 0 </MINVALUE><OT1><LENGTH> 92880 </LENGTH><FADEOUT> 10000 </FADEOUT></OT1>"
               "<OT2><LENGTH> 185760 </LENGTH><FADEOUT> 20000 </FADEOUT></OT2>");
    EXPECT_EQ (value ({"H1", "FORCEOT2"}), "(none)");
    EXPECT_EQ (elementText (*program().findChild ("H2")), secondBefore);
    // Each written time reads back as the samples it came from.
    const XmlNode& ot1 = *common.findChild ("OT1");
    // 92880 us * 44100 / 1000000 is 4096.008, which is cut to 4096.
    EXPECT_EQ (program_values::readMicrosAsSamples (ot1, "LENGTH", 44100), 4096);
    EXPECT_EQ (program_values::readMicrosAsSamples (ot1, "FADEOUT", 44100), 441);
}

TEST_F (ProgramWriterTest, ASlotForcedToItsSecondTrainWritesItsFlag)
{
    parse (tag ("H1", slotTree ("")) + tag ("H2", slotTree ("")));
    // Index 1 is H2. H1 stays unchanged and must not pick up the flag.
    changedSlot (1, 64, 8, 128, 16).ot2 = true;
    writeProgramSection (*engine, document);
    EXPECT_EQ (value ({"H2", "FORCEOT2"}), "1");
    EXPECT_EQ (value ({"H1", "FORCEOT2"}), "(none)");
}

TEST_F (ProgramWriterTest, TheHybridSlotGivesTheFirstSlotsSecondStage)
{
    parse (tag ("H1", slotTree ("")));
    // The slot's own second stage is 128 and 16 samples, or 2902.5 and 362.8 us, written as 2903
    // and 363.
    changedSlot (0, 64, 8, 128, 16);
    engine->flags.hybrid = true;
    // Both rounds save into the same document, so the second also shows that the hybrid's values
    // give way to the slot's own once the hybrid is not loaded.
    for (bool hybridLoaded : {true, false})
    {
        KernelSlot& hybrid = engine->slot (engine->hybridSlotIndex());
        hybrid.loaded = hybridLoaded;
        // 4410 samples at 44100 Hz are 100000 us, far from the slot's own 2903, so the source of
        // OT2 is plain.
        hybrid.dims.train2 = 4410;
        hybrid.dims.fadeOut2 = 441;
        writeProgramSection (*engine, document);
        // The first stage is the slot's own in both rounds: 64 samples are 1451.2 us, written as
        // 1452.
        EXPECT_EQ (value ({"H1", "ELEMENT", "VECTOR", "COMMON", "OT1", "LENGTH"}), "1452") << hybridLoaded;
        EXPECT_EQ (value ({"H1", "ELEMENT", "VECTOR", "COMMON", "OT2", "LENGTH"}), hybridLoaded ? "100000" : "2903");
        EXPECT_EQ (value ({"H1", "ELEMENT", "VECTOR", "COMMON", "OT2", "FADEOUT"}), hybridLoaded ? "10000" : "363");
    }
}

TEST_F (ProgramWriterTest, ASlotWithoutAVectorKeepsItsElementAndGetsOnlyItsFlag)
{
    // Neither element has a VECTOR, so there is no COMMON to take stage data, and none may be made
    // up for them.
    const std::string elementFile = tag ("ELEMENT", tag ("FILENAME", "tree.xml") + tag ("CONTROL", tag ("SOURCE", "LFO1")));
    const std::string singleFile = tag ("ELEMENT", tag ("FILENAME", "a.wav"));
    parse (tag ("H1", elementFile) + tag ("H2", singleFile));
    changedSlot (0, 64, 8, 128, 16).ot2 = true;
    changedSlot (1, 64, 8, 128, 16);
    const std::string firstBefore = elementText (*program().findChild ("H1"));
    const std::string secondBefore = elementText (*program().findChild ("H2"));
    writeProgramSection (*engine, document);
    // The flag is appended behind ELEMENT, whose text must be unchanged to the last character.
    EXPECT_EQ (elementText (*program().findChild ("H1")), firstBefore + "<FORCEOT2> 1 </FORCEOT2>");
    EXPECT_EQ (elementText (*program().findChild ("H2")), secondBefore);
}

TEST_F (ProgramWriterTest, AChangedSlotTheDocumentDoesNotHoldIsNotCreated)
{
    parse (tag ("H1", slotTree ("")));
    changedSlot (1, 64, 8, 128, 16).ot2 = true;
    writeProgramSection (*engine, document);
    EXPECT_EQ (program().findChild ("H2"), nullptr); // an H2 without ELEMENT would not load
}

TEST_F (ProgramWriterTest, StageDataGoWhereTheReaderLooks)
{
    // Two of each level: the reader takes the last H1, ELEMENT, VECTOR and COMMON.
    const std::string stale = slotTree (tag ("LENGTH", "7"));
    // The second H1 holds a stale ELEMENT and then one with two COMMON elements, so every level
    // has an earlier match that must be left alone.
    parse (tag ("H1", stale) + tag ("H1", stale + tag ("ELEMENT", tag ("VECTOR", tag ("COMMON", "") + tag ("COMMON", tag ("LENGTH", "7"))))));
    changedSlot (0, 64, 8, 128, 16);
    // Taken before the save to prove that the first H1 is not touched.
    const std::string staleBefore = elementText (*program().child (0));
    writeProgramSection (*engine, document);
    EXPECT_EQ (elementText (*program().child (0)), staleBefore);
    // Child 1 is the second H1; findChild then picks its last ELEMENT, the one with two COMMON
    // elements.
    const XmlNode& vector = *program().child (1)->findChild ("ELEMENT")->findChild ("VECTOR");
    // The first COMMON was empty and must stay so; only the last one loses its LENGTH of 7 and
    // gets the stages.
    EXPECT_EQ (elementText (*vector.child (0)), "");
    EXPECT_EQ (elementText (*vector.child (1)),
               "<OT1><LENGTH> 1452 </LENGTH><FADEOUT> 182 </FADEOUT></OT1><OT2><LENGTH> 2903 </LENGTH><FADEOUT> 363 </FADEOUT></OT2>");
}

TEST_F (ProgramWriterTest, EditsReachTheLastProgramElementAndADocumentWithoutOneGetsOne)
{
    parse (tag ("NAME", "first"));
    // addChild returns the node just added, so the chain builds PROGRAM, NAME and the text in one
    // go.
    document.root()->addChild (XmlNode::fromText ("PROGRAM"))->addChild (XmlNode::fromText ("NAME"))->addChild (XmlNode::fromText ("second"));
    engine->texts.name = "edited";
    writeProgramSection (*engine, document);
    EXPECT_EQ (document.root()->child (0)->getString ("NAME").toStdString(), "first");
    EXPECT_EQ (value ({"NAME"}), "edited");

    // Starts with no content at all: the first writer has to create PROGRAM and the second has to
    // find that same element.
    XmlDocument empty;
    writeMixSection (*engine, empty);
    writeProgramRateTag (empty, ProgramRate::own, 5000);
    EXPECT_EQ (programDocumentText (empty).toStdString().substr (0, 9), "<PROGRAM>");
    EXPECT_EQ (empty.root()->findChild ("PROGRAM")->getString ("PROGRAMRATE").toStdString(), "5000");
}

// Empty sources are written as empty elements and no dry path as the
// floor of -192.64 dB (ProgramSave.WhatASaveMendsReadsBack reads them back).
TEST_F (ProgramWriterTest, EmptySourcesAndANoDryPathAreWrittenAsEmptyElementsAndTheFloor)
{
    // The old values are not empty, so a writer that skipped empty sources would leave LFO1 and ON
    // behind.
    parse (tag ("FEEDBACKSOURCE", "LFO1") + tag ("GAINDRYFACTOR", "-3") + tag ("GAINDRYSOURCE", "ON"));
    engine->numbers.feedbackFactor = 0.5;
    engine->setFeedbackSource ("", 1.0, 1.0);
    engine->numbers.dryGainFactor = 0.0;
    engine->setGainDrySource ("", 1.0, 1.0);
    writeProgramSection (*engine, document);
    EXPECT_EQ (value ({"FEEDBACKFACTOR"}), "50");
    EXPECT_EQ (value ({"FEEDBACKSOURCE"}), "");
    EXPECT_EQ (value ({"GAINDRYFACTOR"}), "-192.64");
    EXPECT_EQ (value ({"GAINDRYSOURCE"}), "");
    // An empty element must survive the trip through text and count as present, or the reader
    // would use a fallback in its place.
    XmlDocument reread;
    reread.parseText (programDocumentText (document));
    for (const char* tag : {"FEEDBACKSOURCE", "GAINDRYSOURCE"})
        EXPECT_TRUE (program_values::isPresent (*reread.root()->findChild ("PROGRAM"), tag)) << tag;
}

TEST_F (ProgramWriterTest, AnOpeningBracketInATextIsWrittenAsAParenthesis)
{
    parse ("");
    // A '<' inside a value would open a tag when the file is parsed. Only that character is
    // replaced; '>' stays, as "((x>>" shows.
    engine->texts.name = "A<B";
    engine->texts.description = "<<x>>";
    engine->setLookaheadSource ("<ON");
    writeProgramSection (*engine, document);

    XmlDocument reread;
    reread.parseText (programDocumentText (document));
    const XmlNode& program = *reread.root()->findChild ("PROGRAM");
    EXPECT_EQ (program.getString ("NAME").toStdString(), "A(B");
    EXPECT_EQ (program.getString ("DESCRIPTION").toStdString(), "((x>>");
    EXPECT_EQ (program.getString ("LOOKAHEADSOURCE").toStdString(), "(ON");
    EXPECT_EQ (program.getString ("FORCERATE").toStdString(), "44100"); // the rest still parses
}

TEST_F (ProgramWriterTest, TheWholeSaveWritesTheModuleSectionsInItsOrderWithoutABracketInTheirTexts)
{
    // LFO1 has a shape in the document but none in the engine, which shows what a skipped module
    // leaves behind.
    parse (tag ("LFO1", tag ("SHAPE", "Sine")) + tag ("X", "1"));
    PrmSettings labelled;
    labelled.label = "a<b";
    // Index 2 is written as PRM3, and lfoRef (1) below as LFO2; both texts hold a '<' to be
    // replaced.
    engine->prmRef (2)->setUp (labelled);
    LfoSettings shaped;
    shaped.shapeKey = "S<ine";
    engine->lfoRef (1)->setUp (shaped);

    writeProgramDocument (*engine, document, ProgramRate::own, 5000);

    std::vector<std::string> modules;
    for (int32_t i = 0; i < program().childCount(); ++i)
    {
        const std::string name = program().child (i)->text().toStdString();
        // Picks a few marker tags from each writer, so the order can be checked without listing
        // every child.
        if (name == "X" || name == "LFO1" || name == "LFO2" || name == "PROGRAMRATE" || name == "FORCEQUADRORUNNING" || name == "FUN1"
            || name == "EVF1" || name == "ENV1" || name == "DNM1" || name == "DISPLAY")
            modules.push_back (name);
    }
    // An LFO without a shape is not written: LFO1 stays where it was.
    EXPECT_EQ (modules, (std::vector<std::string> {"LFO1", "X", "FORCEQUADRORUNNING", "LFO2", "PROGRAMRATE", "FUN1", "EVF1",
                                                   "ENV1", "DNM1", "DISPLAY"}));
    EXPECT_EQ (value ({"DISPLAY", "PRM3", "LABEL"}), "a(b");
    EXPECT_EQ (value ({"LFO2", "SHAPE"}), "S(ine");
    XmlDocument reread;
    reread.parseText (programDocumentText (document));
    // A bracket left in the label would break the parse of DISPLAY; all 16 children must come
    // through.
    EXPECT_EQ (reread.root()->findChild ("PROGRAM")->findChild ("DISPLAY")->childCount(), 16);
}

TEST_F (ProgramWriterTest, WhatTheTextCannotHoldIsMendedSoThatTheSaveReadsBackAsWritten)
{
    // A name with '<', and an unclosed tag at the end (a node without
    // children beside others), as a damaged file gives them.
    document.parseText ("<PROGRAM><NAME>n</NAME><A<B><X>1</X></Y><Z>");
    // Makes sure the parser took "A<B" as an element name with X inside; otherwise the checks
    // below would prove nothing.
    ASSERT_EQ (program().findChild ("A<B")->childCount(), 1);
    writeProgramDocument (*engine, document, ProgramRate::absent, 0);
    const Text saved = programDocumentText (document);

    XmlDocument reread;
    reread.parseText (saved);
    // Saving what was just read must give the same text, so a second load and save changes nothing
    // more.
    EXPECT_EQ (programDocumentText (reread).toStdString(), saved.toStdString());
    EXPECT_EQ (reread.root()->findChild ("PROGRAM")->findChild ("A(B")->getString ("X").toStdString(), "1");
    // The unclosed element is dropped. The search covers the whole text, so no other written name
    // or value may contain a capital Z.
    EXPECT_EQ (saved.toStdString().find ("Z"), std::string::npos);
}

TEST_F (ProgramWriterTest, TheProgramRateIsWrittenOnlyWhenTheProgramHadItsOwn)
{
    // Two copies again: the own rate must replace what is read, and absent must remove every copy.
    parse (tag ("PROGRAMRATE", "1000") + tag ("PROGRAMRATE", "2000"));
    writeProgramRateTag (document, ProgramRate::own, 5000);
    EXPECT_EQ (value ({"PROGRAMRATE"}), "5000");
    // The rate passed here has no effect, since absent only removes the tag.
    writeProgramRateTag (document, ProgramRate::absent, 5000);
    EXPECT_EQ (count (program(), "PROGRAMRATE"), 0);
}

TEST (ProgramFileSave, WritesTheDeclarationAndTheText)
{
    testing_support::TempFolder folder;
    const std::string path = folder.file ("P.XML");
    ASSERT_TRUE (saveProgramFile (Text (path.c_str()), "<PROGRAM><NAME> a </NAME></PROGRAM>"));
    // The comparison is byte for byte: CR LF follows the declaration, but no break follows the
    // second instruction.
    EXPECT_EQ (folder.readFile ("P.XML"),
               "<?xml version=\"1.0\" encoding=\"iso-8859-1\"?>\r\n<?generated by Zorvan2 parser?><PROGRAM><NAME> a </NAME></PROGRAM>");
}

TEST (ProgramFileSave, AFullDiskKeepsTheOldFileAndLeavesNoTemporary)
{
    testing_support::TempFolder folder;
    folder.writeFile ("P.XML", "old program");
    // At more than 10000 bytes the text cannot fit under the 4096 byte limit, so the write fails
    // partway.
    const std::string big = "<PROGRAM>" + tag ("DESCRIPTION", std::string (10000, 'd')) + "</PROGRAM>";
    {
        // The inner block ends the limit before the folder is inspected.
        testing_support::FileSizeLimit fullDisk (4096);
        // Without a working limit the large save would succeed and the test would say nothing
        // about failures.
        ASSERT_TRUE (fullDisk.isActive());
        EXPECT_FALSE (saveProgramFile (Text (folder.file ("P.XML").c_str()), Text (big.c_str())));
        // This text is small enough for the limit, so what fails here is the folder that does not
        // exist.
        EXPECT_FALSE (saveProgramFile (Text (folder.file ("MISSING/P.XML").c_str()), "<PROGRAM></PROGRAM>"));
    }
    EXPECT_EQ (folder.readFile ("P.XML"), "old program");
    std::vector<std::string> files;
    // Lists files and folders alike, so both a leftover temporary and a newly made MISSING folder
    // would show up.
    for (const auto& entry : std::filesystem::directory_iterator (folder.path()))
        files.push_back (entry.path().filename().string());
    EXPECT_EQ (files, std::vector<std::string> {"P.XML"});
}

} // namespace program_writer_test
