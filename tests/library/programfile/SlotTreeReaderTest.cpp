/*
 * Feeds SlotTreeReader with XML put together from strings and checks the element tree it returns,
 * the slot's leaf and core lists, the log lines and the text thrown on failure. The string helpers
 * nest into one another to form an ELEMENT; the fixture parses it, resets the per-slot reading
 * state and hands it to a fresh reader over an engine that lives on between reads. Element files
 * are written into a temporary folder, which is the root of the engine's file store. Slot lists
 * and read files therefore outlast a read, and tests call engine->clear() or makeEngine() where
 * leftovers would count.
 */
#include "library/programfile/SlotTreeReader.h"

#include "foundation/XmlDocument.h"
#include "program/engine/ProgramEngine.h"

#include "tests/library/slots/ProgramLoadingSupport.h"
#include "tests/program/engine/EngineTestSupport.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

namespace slot_tree_reader_test
{

// XML fragments of slot trees.
std::string tag (const std::string& name, const std::string& value)
{
    // The value goes in verbatim, without escaping, which is what lets a whole fragment be passed
    // as the value of an outer tag.
    return "<" + name + ">" + value + "</" + name + ">";
}
std::string element (const std::string& inner) { return tag ("ELEMENT", inner); }
// The extra tags land inside the ELEMENT beside FILENAME, so a WEIGHT or FILEPATH given here
// belongs to this leaf.
std::string fileLeaf (const std::string& name, const std::string& more = "") { return element (tag ("FILENAME", name) + more); }
// COMMON is written even when it is empty, because a VECTOR without one is refused. Tests that
// want that failure build the VECTOR with tag() instead.
std::string vector (const std::string& common, const std::string& children)
{
    return tag ("VECTOR", tag ("COMMON", common) + children);
}
// An ELEMENT whose VECTOR holds the given children, with a plain COMMON.
std::string inner (const std::string& children, const std::string& more = "")
{
    // The extra tags follow the VECTOR inside the ELEMENT; they are not part of the VECTOR.
    return element (vector (tag ("MINVALUE", "-1") + tag ("MAXVALUE", "1"), children) + more);
}
// An element file in place of a VECTOR.
std::string elementFile (const std::string& name, const std::string& control = tag ("GAINPADSOURCE", "ON"))
{
    // The CONTROL is all that sets this shape apart from fileLeaf(). The tests expect the file
    // named here to be opened, while a plain leaf only has its name recorded.
    return element (tag ("FILENAME", name) + tag ("CONTROL", control));
}

// Members are destroyed in reverse order, so the engine goes before the parts and the folder it
// was built on. Keep the engine declared after both.
struct SlotTreeReaderTest : ::testing::Test
{
    testing_support::TempFolder folder;
    EngineFixtureParts parts;
    std::unique_ptr<ProgramEngine> engine;
    loading_testing::LogCapture log {3};
    std::vector<std::unique_ptr<XmlDocument>> documents; // the trees read stay alive

    SlotTreeReaderTest() { makeEngine (-1); }

    // Builds a new engine over a new file store, so slot lists and files read earlier do not carry
    // over. The constructor's -1 means no forced offset.
    void makeEngine (int32_t forceOffsetMicros)
    {
        // The old engine is dropped first, so the store is not exchanged under an engine still in
        // use.
        engine.reset();
        parts.store = makeCounted<FileStore> (parts.pool, Text (folder.withSlash().c_str()));
        EngineSetup setup = EngineFixtureParts::defaultSetup();
        // This is the sub-path that precedes file names: a.wav is reported as VEC/a.wav, and an
        // element file must be written below VEC/ to be found.
        setup.engineName = "VEC/";
        setup.forceOffsetMicros = forceOffsetMicros;
        engine = parts.makeEngine (setup);
        engine->numbers.rateHz = 48000;
    }

    // The text must parse and have an ELEMENT at its top, since both pointers are dereferenced at
    // once.
    const XmlNode& parseElement (const std::string& xml)
    {
        // The returned node belongs to this document. Holding documents by pointer keeps nodes
        // handed out earlier valid when the list grows.
        documents.push_back (std::make_unique<XmlDocument>());
        const XmlNode* root = documents.back()->parseText (Text (xml.c_str()));
        return *root->findChild ("ELEMENT");
    }

    // As the program reader does before each slot.
    void startSlot()
    {
        // Reading has to bring the depth back to this value, also when it throws; several tests
        // check for 1 afterwards. The emptied path keeps a FILEPATH of one slot out of the next.
        engine->load.readerDepth = 1;
        engine->texts.elementPath = "";
    }

    // The caller must hold the returned reference while it looks at the slot's lists, which
    // contain plain pointers to the elements.
    CountedRef<VectorElement> readKernel (const std::string& xml, int32_t slot = 0)
    {
        startSlot();
        SlotTreeReader reader (*engine);
        return reader.readKernelSlot (parseElement (xml), slot);
    }

    // The last three arguments are what the slot itself contributes; the raw tree test finds the
    // output and the RMULTI envelope again on the root.
    CountedRef<RawVectorElement> readRaw (const std::string& xml, int32_t raw = 0)
    {
        startSlot();
        SlotTreeReader reader (*engine);
        return reader.readRawSlot (parseElement (xml), raw, true, "RAW1", "RMULTI");
    }

    // The text a failing read throws; "" when it does not fail.
    std::string kernelFailure (const std::string& xml, int32_t slot = 0)
    {
        // Only Text is caught, so an exception of another type still fails the test. On success
        // the returned root is discarded here, so callers can check the outcome but not the tree.
        try
        {
            readKernel (xml, slot);
        }
        catch (const Text& error)
        {
            return error.toStdString();
        }
        return "";
    }

    // The name may contain folders, which are created first. It is relative to the temporary
    // folder, so the VEC/ has to be spelled out.
    void writeFile (const std::string& name, const std::string& contents) const
    {
        std::filesystem::create_directories (std::filesystem::path (folder.file (name)).parent_path());
        folder.writeFile (name, contents);
    }

    // The log's lines without their thread prefix.
    std::vector<std::string> logLines() const
    {
        std::vector<std::string> lines;
        std::istringstream text (log.text());
        for (std::string line; std::getline (text, line);)
        {
            if (! line.empty() && line.back() == '\r')
                line.pop_back();
            // Cuts through the first space. In a line without one, find() gives npos, and npos + 1
            // wraps to 0, which keeps the whole line.
            lines.push_back (line.substr (line.find (' ') + 1));
        }
        return lines;
    }
    std::vector<std::string> errorLines() const
    {
        std::vector<std::string> errors;
        // rfind() with position 0 can match only at the start of the line, so the marker further
        // along does not count.
        for (const std::string& line : logLines())
            if (line.rfind ("***ERROR***", 0) == 0)
                errors.push_back (line);
        return errors;
    }
    // Compares whole lines, so a value with extra characters at either end is not taken for a
    // match.
    bool logged (const std::string& line) const
    {
        const std::vector<std::string> lines = logLines();
        return std::find (lines.begin(), lines.end(), line) != lines.end();
    }
};

// A child built from a VECTOR shows as an empty string, while a file leaf or an element file shows
// its full path. The list therefore also tells which kind of child sits at which index.
std::vector<std::string> childNames (const VectorElement& element)
{
    std::vector<std::string> names;
    for (int32_t i = 0; i < element.childCount(); ++i)
        names.push_back (element.childName (i).toStdString());
    return names;
}

using Names = std::vector<std::string>;

// "f" + i + ".xml", appended step by step (GCC 12 warns falsely on a
// literal added before a temporary string).
std::string chainFile (int32_t i)
{
    std::string name = "f";
    name += std::to_string (i);
    name += ".xml";
    return name;
}

TEST_F (SlotTreeReaderTest, AVectorIsReadBeforeAFileNameOfTheSameElement)
{
    const auto root = readKernel (element (vector ("", fileLeaf ("inside.wav")) + tag ("FILENAME", "outside.wav")));
    // A root alone proves that the VECTOR won, because an element read as a lone file leaf has
    // none. The assertion also stops the test before the root is dereferenced.
    ASSERT_TRUE (root);
    EXPECT_EQ (childNames (*root), Names {"VEC/inside.wav"});
    EXPECT_FALSE (log.holds ("outside"));
}

TEST_F (SlotTreeReaderTest, FileNamesJoinTheSubPathTheSlotsLastFilePathAndTheName)
{
    // The Part's case: a FILEPATH stays for later leaves of the slot, and
    // the next slot starts without one.
    auto root = readKernel (inner (fileLeaf ("a.wav", tag ("FILEPATH", "hall/")) + fileLeaf ("b.wav")));
    // The hall/ of a.wav is still in force for b.wav, which has no FILEPATH of its own: VEC/ +
    // hall/ + b.wav.
    EXPECT_EQ (childNames (*root), (Names {"VEC/hall/a.wav", "VEC/hall/b.wav"}));
    root = readKernel (fileLeaf ("b.wav"), 1);
    EXPECT_TRUE (root.isEmpty()); // a slot that is a lone file leaf has no root
    // Without a root to look into, the log line is the evidence that hall/ is gone.
    EXPECT_TRUE (logged (">---FILENAME:VEC/b.wav<"));

    // A FILEPATH deep in a nested element also names the parent's later siblings.
    root = readKernel (inner (fileLeaf ("a.wav") + inner (fileLeaf ("b.wav", tag ("FILEPATH", "room/"))) + fileLeaf ("c.wav")));
    // Document order decides: a.wav is read before room/ is met and stays plain, c.wav comes after
    // it and takes it over. The unnamed entry between them is the nested element.
    EXPECT_EQ (childNames (*root), (Names {"VEC/a.wav", "", "VEC/room/c.wav"}));
    EXPECT_EQ (childNames (*root->child (1)), Names {"VEC/room/b.wav"});
}

TEST_F (SlotTreeReaderTest, ElementsGoToTheLeafOrCoreListChildrenBeforeParents)
{
    // Three file leaves make one leaf element.
    KernelSlot& slot = engine->slot (0);
    auto root = readKernel (inner (fileLeaf ("1.wav") + fileLeaf ("2.wav") + fileLeaf ("3.wav")));
    // An element counts as a leaf when none of its children is an element itself. It then goes to
    // the leaf list and stays out of the core list.
    EXPECT_TRUE (root->isLeaf());
    EXPECT_EQ (childNames (*root), (Names {"VEC/1.wav", "VEC/2.wav", "VEC/3.wav"}));
    EXPECT_EQ (slot.leaves, std::vector<VectorElement*> {root.get()});
    EXPECT_TRUE (slot.cores.empty());

    // A nested VECTOR: the child first (in the leaf list), then its parent.
    engine->clear();
    root = readKernel (inner (inner (fileLeaf ("1.wav") + fileLeaf ("2.wav")) + inner ("")));
    EXPECT_FALSE (root->isLeaf());
    ASSERT_EQ (slot.leaves.size(), 2u);
    // The two children stand in the leaf list in document order. Their parent has elements below
    // it and so goes to the core list.
    EXPECT_EQ (slot.leaves[0], root->child (0));
    EXPECT_EQ (slot.leaves[1], root->child (1)); // no children at all is a leaf too
    EXPECT_EQ (slot.cores, std::vector<VectorElement*> {root.get()});

    // Mixed children: an inner element whose file child has a name and no element.
    engine->clear();
    root = readKernel (inner (fileLeaf ("1.wav") + inner (fileLeaf ("2.wav"))));
    EXPECT_FALSE (root->isLeaf());
    // A file child takes up an index although it has no element, so the inner element is child 1
    // and callers must expect null at child 0.
    EXPECT_EQ (root->child (0), nullptr);
    EXPECT_EQ (childNames (*root), (Names {"VEC/1.wav", ""}));
    EXPECT_EQ (slot.leaves, std::vector<VectorElement*> {root->child (1)});
    EXPECT_EQ (slot.cores, std::vector<VectorElement*> {root.get()});
    // The depth is back at the value startSlot() set, so nested elements have undone what they
    // added.
    EXPECT_EQ (engine->load.readerDepth, 1);
}

TEST_F (SlotTreeReaderTest, TheForcedOffsetLimitsOffsetsAndTheOffsetLimitsTheFadeIn)
{
    struct Case
    {
        int32_t forcedOffset;
        int32_t offset;
        int32_t fadeIn;
    };
    // The offset is the smaller of 3000 and the forced value, and the fade-in is the smaller of
    // 500 and that result. With 200, offset and fade-in both become 200; with 5000 nothing is cut.
    // A forced 0 removes both, while -1 switches the limit off.
    const Case cases[] = {{0, 0, 0}, {-1, 3000, 500}, {1000, 1000, 500}, {200, 200, 200}, {5000, 3000, 500}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE (c.forcedOffset);
        // The limit is part of the engine's setup, so each case needs its own engine. The root is
        // local to the loop body and is released before the next engine replaces this one.
        makeEngine (c.forcedOffset);
        const auto root = readKernel (element (vector (tag ("OFFSET", "3000") + tag ("FADEIN", "500"), fileLeaf ("a.wav"))));
        EXPECT_EQ (root->offset(), c.offset);
        EXPECT_EQ (root->fadeIn(), c.fadeIn);
    }
}

TEST_F (SlotTreeReaderTest, StageFadeOutsAndLengthsComeFromOtElementsOrFromCommon)
{
    // The first member is only a label for the trace; the XML stands in commons at the same index.
    // The suffixes 1 and 2 are stages 0 and 1 of the element.
    struct Case
    {
        const char* common;
        int32_t fadeOut1, length1, fadeOut2, length2;
    };
    const std::string ot1 = tag ("OT1", tag ("FADEOUT", "100") + tag ("LENGTH", "1000"));
    const std::string ot2 = tag ("OT2", tag ("FADEOUT", "200") + tag ("LENGTH", "2000"));
    const std::string own = tag ("FADEOUT", "300") + tag ("LENGTH", "3000");
    const std::string commons[] = {ot2, ot1, ot1 + ot2 + own, own, tag ("FADEOUT", "300"), ""};
    // As soon as either OT element is present, COMMON's own values are ignored and the missing
    // stage reads 0 for both numbers. Without OT elements COMMON's own values go to the first
    // stage, and a LENGTH that is not given is -1. So a length of 0 and one of -1 come from
    // different cases. The order must match commons, which the loop indexes in step.
    const Case expected[] = {
        {"OT2 alone", 0, 0, 200, 2000},
        {"OT1 alone", 100, 1000, 0, 0},
        {"both, COMMON's own ignored", 100, 1000, 200, 2000},
        {"COMMON's own", 300, 3000, 0, -1},
        {"no LENGTH", 300, -1, 0, -1},
        {"nothing", 0, -1, 0, -1},
    };
    for (size_t i = 0; i < std::size (expected); ++i)
    {
        const Case& c = expected[i];
        SCOPED_TRACE (c.common);
        const auto root = readKernel (element (vector (commons[i], fileLeaf ("a.wav"))));
        EXPECT_EQ (root->fadeOut (0), c.fadeOut1);
        EXPECT_EQ (root->length (0), c.length1);
        EXPECT_EQ (root->fadeOut (1), c.fadeOut2);
        EXPECT_EQ (root->length (1), c.length2);
    }
}

TEST_F (SlotTreeReaderTest, CommonValuesReachTheElementWithTheirDefaults)
{
    const auto plain = readKernel (element (vector ("", fileLeaf ("a.wav") + fileLeaf ("b.wav"))));
    // -1 stands for a curve or sync slot that was not given, so it can be told from a value that
    // was read.
    EXPECT_EQ (plain->fadeInCurve(), -1);
    EXPECT_EQ (plain->fadeOutCurve(), -1);
    EXPECT_EQ (plain->syncSlot(), -1);
    EXPECT_EQ (plain->liquidSourceText(), "ON");
    EXPECT_EQ (plain->liquidFactor(), 0.01); // 0 %, held at the element's lowest

    const auto full = readKernel (element (vector (tag ("MINVALUE", "-2") + tag ("MAXVALUE", "4") + tag ("UNITVALUE", " st ")
                                                       + tag ("LIQUIDFACTOR", "25") + tag ("LIQUIDSOURCE", "LFO3")
                                                       + tag ("FADEINCURVE", "3") + tag ("FADEOUTCURVE", "70000"),
                                                   fileLeaf ("a.wav") + fileLeaf ("b.wav"))));
    // The numbers pass through as they are, the unit loses its surrounding blanks, and the liquid
    // factor turns from percent into a fraction: 25 becomes 0.25.
    EXPECT_EQ (full->minimum(), -2.0);
    EXPECT_EQ (full->maximum(), 4.0);
    EXPECT_EQ (full->unit(), "st");
    EXPECT_EQ (full->liquidFactor(), 0.25);
    EXPECT_EQ (full->liquidSourceText(), "LFO3");
    EXPECT_EQ (full->fadeInCurve(), 3);
    // 70000 - 65536 = 4464. A SYNC of the same size is treated differently and counts as none.
    EXPECT_EQ (full->fadeOutCurve(), 4464); // a short keeps the low 16 bits
}

TEST_F (SlotTreeReaderTest, SyncSlotsBeyondSixteenBitsCountAsNone)
{
    struct Case
    {
        const char* common;
        int16_t syncSlot;
    };
    // 32767 is the largest 16-bit value and is still taken. Cut to 16 bits, 70000 would become
    // 4464 and -40000 would become 25536, both plausible slot numbers, so they have to end as -1
    // instead.
    const Case cases[] = {
        {"", -1},
        {"<SYNC>3</SYNC>", 3},
        {"<SYNC>32767</SYNC>", 32767},
        {"<SYNC>70000</SYNC>", -1},
        {"<SYNC>-40000</SYNC>", -1},
        {"<SYNC>0</SYNC>", -1}, // "0" is absent
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE (c.common);
        EXPECT_EQ (readKernel (element (vector (c.common, fileLeaf ("a.wav"))))->syncSlot(), c.syncSlot);
    }
}

TEST_F (SlotTreeReaderTest, ControlRangesPanAndSourcesFollowTheirPresence)
{
    const std::string common = tag ("MINVALUE", "0") + tag ("MAXVALUE", "2");
    const std::string leaves = fileLeaf ("a.wav") + fileLeaf ("b.wav");
    // COMMON's range of 0 to 2 and the leaves are the same for each call, so differences in the
    // results come from the CONTROL alone.
    const auto withControl = [&] (const std::string& control) {
        return readKernel (element (vector (common, leaves) + tag ("CONTROL", control)));
    };

    // MINVALUE without SOURCE: COMMON's range stays.
    withControl (tag ("MINVALUE", "0.5") + tag ("MAXVALUE", "1.5"));
    // The 0:2 is COMMON's range; the 0.5 and 1.5 of the CONTROL are left out because no SOURCE
    // accompanies them.
    EXPECT_TRUE (logged (">---CONTROL:-:0:2::-::1:ON:0:-:1:0:OFF<"));

    // SOURCE and MINVALUE without MAXVALUE: up to 0.
    auto root = withControl (tag ("SOURCE", "LFO1") + tag ("MINVALUE", "0.5"));
    EXPECT_EQ (root->vectorSourceText(), "LFO1");
    EXPECT_EQ (root->vectorControl()->lo(), 0.5);
    // Once SOURCE and MINVALUE are both there, the CONTROL replaces the whole range. The missing
    // MAXVALUE reads 0 and does not fall back to COMMON's 2.
    EXPECT_EQ (root->vectorControl()->hi(), 0.0);

    // PANSOURCE is read only with PANFACTOR.
    root = withControl (tag ("PANSOURCE", "LFO2"));
    EXPECT_EQ (root->panSourceText(), "OFF");
    root = withControl (tag ("PANFACTOR", "45") + tag ("PANSOURCE", "LFO2") + tag ("GAINSOURCE", "LFO4")
                        + tag ("GAINPADFACTOR", "-6") + tag ("GAINHANDLE", "1.5") + tag ("GAINLIMITER", "0"));
    EXPECT_EQ (root->panSourceText(), "LFO2");
    EXPECT_EQ (root->gainSourceText(), "LFO4");
    // The pad factor is in decibels: 10^(-6/20) = 0.501187. The pan factor of 45 shows as 0.5.
    EXPECT_TRUE (logged (">---CONTROL:-:0:2::-::0.501187:ON:1.5:LFO4:1:0.5:LFO2<")); // a bare "0" limiter is absent
}

TEST_F (SlotTreeReaderTest, LogsTheCommonAndControlLinesOfALeaf)
{
    readKernel (element (vector (tag ("MINVALUE", "0") + tag ("MAXVALUE", "2") + tag ("UNITVALUE", "dB")
                                     + tag ("LIQUIDFACTOR", "50") + tag ("OFFSET", "3000") + tag ("FADEIN", "500")
                                     + tag ("FADEOUT", "2000") + tag ("LENGTH", "100000"),
                                 fileLeaf ("1.wav") + fileLeaf ("2.wav", tag ("WEIGHT", "1")) + fileLeaf ("3.wav"))
                         + tag ("CONTROL", tag ("SOURCE", "LFO1") + tag ("MINVALUE", "0.5") + tag ("MAXVALUE", "1.5")
                                               + tag ("PANFACTOR", "45") + tag ("PANSOURCE", "LFO2"))));
    // The leading dashes grow with the nesting. The COMMON line follows the children although
    // COMMON precedes them in the XML; it begins with the number of children, 3, and L for a leaf
    // (T in a parent of elements). WEIGHT and BUSWEIGHT are logged even when absent, a
    // SYNCDISPLACEMENT only when it was given.
    const std::vector<std::string> expected = {
        ">--ELEMENT<",
        ">---VECTOR<",
        ">----ELEMENT<",
        ">-----FILENAME:VEC/1.wav<",
        ">-----WEIGHT:0<",
        ">-----BUSWEIGHT:0<",
        ">----ELEMENT<",
        ">-----FILENAME:VEC/2.wav<",
        ">-----WEIGHT:1<",
        ">-----BUSWEIGHT:0<",
        ">----ELEMENT<",
        ">-----FILENAME:VEC/3.wav<",
        ">-----WEIGHT:0<",
        ">-----BUSWEIGHT:0<",
        ">----COMMON:3:L:0:2:0:0:dB:0.5:ON:3000:500:2000:100000:0<",
        ">---WEIGHT:0<",
        ">---BUSWEIGHT:0<",
        ">---CONTROL:S:0.5:1.5:LFO1:-::1:ON:0:-:1:0.5:LFO2<",
    };
    // The whole log is compared, so a line added to or dropped from the reader's output has to be
    // changed here too.
    EXPECT_EQ (logLines(), expected);
}

TEST_F (SlotTreeReaderTest, WeightsBusWeightsAndDisplacementsGoToTheParent)
{
    // The parent keeps these values by child index, since a file leaf has no element to hold them.
    // A decimal comma is read like a point, and a BUSWEIGHT of nan ends up as 0.
    const auto root = readKernel (inner (fileLeaf ("a.wav", tag ("WEIGHT", "-0,5") + tag ("SYNCDISPLACEMENT", "12"))
                                         + inner ("", tag ("WEIGHT", "0.75") + tag ("BUSWEIGHT", "nan"))));
    EXPECT_EQ (root->weight (0), -0.5);
    EXPECT_EQ (root->syncDisplacement (0), 12);
    EXPECT_EQ (root->weight (1), 0.75);
    EXPECT_EQ (root->syncDisplacement (1), 0);
    EXPECT_TRUE (logged (">-----SYNCDISPLACEMENT:12<"));
    EXPECT_TRUE (logged (">-----BUSWEIGHT:0<"));
}

// A file leaf's CHANNELS (from 1, 0 silent), START and PREDELAY go to its
// parent; a bad CHANNELS fails the tree.
TEST_F (SlotTreeReaderTest, AFileLeafsChannelsStartAndPredelayGoToTheParent)
{
    const auto root = readKernel (inner (fileLeaf ("a.wav", tag ("CHANNELS", " 3  0 ") + tag ("START", "1500") + tag ("PREDELAY", "20000"))
                                         + fileLeaf ("b.wav", tag ("PREDELAY", "-5")) + fileLeaf ("c.wav")));
    // Channels count from 1 in the XML and from 0 in the element, so 3 becomes 2, while 0 selects
    // silence instead of becoming -1.
    const FileShaping a = root->fileShaping (0);
    EXPECT_TRUE (a.picksChannels);
    EXPECT_EQ (a.leftChannel, 2);
    EXPECT_EQ (a.rightChannel, FileShaping::silent);
    EXPECT_EQ (a.startMicros, 1500);
    EXPECT_EQ (a.predelayMicros, 20000);
    EXPECT_EQ (root->fileShaping (1).predelayMicros, 0); // below 0 counts as 0
    EXPECT_TRUE (root->fileShaping (2).isDefault());
    // The logged text loses its outer blanks but keeps the two between the numbers.
    EXPECT_TRUE (logged (">-----CHANNELS:3  0<"));
    // In turn: too few numbers, too many, no numbers, a negative one, trailing characters, and a
    // channel above the upper bound.
    for (const char* bad : {"1", "1 2 3", "a b", "-1 2", "1 2x", "1 1025"})
    {
        SCOPED_TRACE (bad);
        EXPECT_NE (kernelFailure (inner (fileLeaf ("a.wav", tag ("CHANNELS", bad)))).find ("CHANNELS"), std::string::npos);
        engine->clear();
    }
}

TEST_F (SlotTreeReaderTest, RawTreesConvertTheirPeriodsAndTakeTheSlotsOutput)
{
    engine->numbers.rateHz = 48000;
    const auto root = readRaw (element (vector (tag ("MINVALUE", "-1") + tag ("MAXVALUE", "1") + tag ("PROGRAMRATE", "1000")
                                                    + tag ("SPOTOFFPROGRAMRATE", "-5"),
                                                fileLeaf ("a.csv") + element (vector (tag ("PROGRAMRATE", "1e999"), fileLeaf ("b.csv"))))
                                        + tag ("CONTROL", tag ("SOURCE", "LFO1") + tag ("BUSSOURCE", "BUS1")
                                                              + tag ("PANFACTOR", "45"))));
    ASSERT_TRUE (root);
    // The nested VECTOR is finished first, so its COMMON line comes before its parent's.
    EXPECT_TRUE (logged (">------COMMON:1:L:0:0:0:0:0:ON:0:-1:0<")); // a number that is no number reads 0
    // At 48000 Hz the PROGRAMRATE of 1000 becomes 48, while the negative -5 passes through
    // unconverted. The line starts with 2 children and T, as one of them is an element.
    EXPECT_TRUE (logged (">----COMMON:2:T:-1:1:0:0:0:ON:48:-5:0<"));
    // With a SOURCE but no MINVALUE the range stays COMMON's -1 to 1.
    EXPECT_TRUE (logged (">---CONTROL:S:-1:1:LFO1:B:BUS1:<"));
    EXPECT_EQ (root->vectorSourceText(), "LFO1");
    EXPECT_TRUE (root->hasOutput());
    EXPECT_EQ (root->envelopeKind()->key(), "RMULTI");
    EXPECT_EQ (childNames (*root), (Names {"VEC/a.csv", ""}));
    const RawSlot& raw = engine->rawSlot (0);
    // child() does not return the raw type, so the pointer is cast to make the two lists
    // comparable.
    EXPECT_EQ (raw.leaves, std::vector<RawVectorElement*> {static_cast<RawVectorElement*> (root->child (1))});
    EXPECT_EQ (raw.cores, std::vector<RawVectorElement*> {root.get()});
}

TEST_F (SlotTreeReaderTest, AnElementFileIsReadInPlaceOfAVectorAndOnceFromDisk)
{
    // An element file has a bare VECTOR at its root, which takes the place of the VECTOR the
    // naming ELEMENT would otherwise hold.
    writeFile ("VEC/hall/shared.xml", vector (tag ("MINVALUE", "-3") + tag ("MAXVALUE", "3"),
                                              fileLeaf ("x.wav") + fileLeaf ("y.wav")));
    const std::string slotTree = inner (elementFile ("shared.xml", tag ("SOURCE", "LFO1")), tag ("FILEPATH", "hall/"));
    // A FILEPATH beside a VECTOR is not read: the path stays empty.
    EXPECT_EQ (kernelFailure (slotTree), "VEC/shared.xml");


    const std::string tree = inner (element (tag ("FILEPATH", "hall/") + tag ("FILENAME", "shared.xml")
                                             + tag ("CONTROL", tag ("SOURCE", "LFO1")) + tag ("WEIGHT", "1")));
    auto root = readKernel (tree, 0);
    VectorElement* fromFile = root->child (0);
    ASSERT_NE (fromFile, nullptr);
    EXPECT_EQ (root->childName (0), "VEC/hall/shared.xml");
    // The hall/ that led to the file stays in force while the file is read, so the names inside it
    // get the same folder.
    EXPECT_EQ (childNames (*fromFile), (Names {"VEC/hall/x.wav", "VEC/hall/y.wav"}));
    // The naming element's CONTROL has a SOURCE but no MINVALUE, so the range is taken from
    // COMMON, here the one in the file.
    EXPECT_EQ (fromFile->vectorControl()->lo(), -3.0); // the file's COMMON range
    EXPECT_EQ (fromFile->vectorControl()->hi(), 3.0);

    // The second slot finds the file in the store, though it left the disk.
    std::filesystem::remove (folder.file ("VEC/hall/shared.xml"));
    root = readKernel (tree, 1);
    EXPECT_EQ (childNames (*root->child (0)), (Names {"VEC/hall/x.wav", "VEC/hall/y.wav"}));

    // A missing file fails, and is read once it exists.
    const std::string late = inner (elementFile ("late.xml"));
    // The failed attempt must not be remembered by the store, or the second read would fail as
    // well.
    EXPECT_EQ (kernelFailure (late, 2), "VEC/late.xml");
    writeFile ("VEC/late.xml", vector ("", fileLeaf ("z.wav")));
    EXPECT_EQ (kernelFailure (late, 2), "");
}

TEST_F (SlotTreeReaderTest, AFailingElementFileIsLoggedForTheFileAndEachEnclosingTag)
{
    // The root is an ELEMENT where a VECTOR is required, so the file parses but cannot be used.
    writeFile ("VEC/bad.xml", element (fileLeaf ("a.wav")));
    EXPECT_EQ (kernelFailure (inner (elementFile ("bad.xml"))), "VEC/bad.xml");
    // The lines run from the inside out: the file, the ELEMENT that names it, the VECTOR around
    // that, and the outer ELEMENT. Each level adds its line while the error passes through, and
    // the thrown text stays the file's name.
    const std::vector<std::string> expected = {
        "***ERROR***>Error in file VEC/bad.xml",
        "***ERROR***>Error in tag ELEMENT",
        "***ERROR***>Error in tag VECTOR",
        "***ERROR***>Error in tag ELEMENT",
    };
    EXPECT_EQ (errorLines(), expected);
    EXPECT_EQ (engine->load.readerDepth, 1);
}

TEST_F (SlotTreeReaderTest, MalformedTreesAndFilesFail)
{
    // Correct up to the surplus closing tag at the end, so the parser has to notice what follows a
    // complete root.
    writeFile ("VEC/unparsable.xml", "<VECTOR><COMMON></COMMON></VECTOR></VECTOR>");
    writeFile ("VEC/absent.xml", "0");
    writeFile ("VEC/nocommon.xml", tag ("VECTOR", fileLeaf ("a.wav")));
    struct Case
    {
        std::string tree;
        std::string thrown;
    };
    // A fault inside an element file is reported by the file's name, whatever it was: nocommon.xml
    // does not give the text that the same fault gives in the tree itself. A FILENAME of 0 counts
    // as absent, so that ELEMENT has neither a VECTOR nor a name.
    const Case cases[] = {
        {element (tag ("VECTOR", fileLeaf ("a.wav"))), "VECTOR without COMMON"},
        {element (""), "ELEMENT without VECTOR or FILENAME"},
        {element (tag ("CONTROL", tag ("SOURCE", "LFO1")) + tag ("WEIGHT", "1")), "ELEMENT without VECTOR or FILENAME"},
        {inner (element (tag ("FILENAME", "0"))), "ELEMENT without VECTOR or FILENAME"},
        {inner (elementFile ("unparsable.xml")), "VEC/unparsable.xml"},
        {inner (elementFile ("absent.xml")), "VEC/absent.xml"},
        {inner (elementFile ("nocommon.xml")), "VEC/nocommon.xml"},
        {inner (elementFile ("")), "VEC/"}, // an empty name is a name: the folder, no file
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE (c.tree);
        EXPECT_EQ (kernelFailure (c.tree), c.thrown);
        EXPECT_EQ (engine->load.readerDepth, 1);
        engine->clear();
    }
}

TEST_F (SlotTreeReaderTest, ElementFilesThatIncludeThemselvesOrNestTooDeepFail)
{
    initLog (1); // 600 levels of tree lines would only slow the test
    // Three ways to go too deep: a file that names itself, two that name each other, and a chain
    // of 600 different files.
    writeFile ("VEC/self.xml", vector ("", elementFile ("self.xml")));
    writeFile ("VEC/a.xml", vector ("", fileLeaf ("x.wav") + elementFile ("b.xml")));
    writeFile ("VEC/b.xml", vector ("", elementFile ("a.xml")));
    const int32_t chainLength = 600;
    for (int32_t i = 0; i < chainLength; ++i)
    {
        // The last file ends in an ordinary leaf, so nothing but its length is wrong with the
        // chain.
        const std::string next = i + 1 < chainLength ? elementFile (chainFile (i + 1)) : fileLeaf ("end.wav");
        writeFile ("VEC/" + chainFile (i), vector ("", next));
    }
    // Each chain is fine while it is short enough: a file used twice side by side is no cycle.
    writeFile ("VEC/twice.xml", vector ("", elementFile ("leaf.xml") + elementFile ("leaf.xml")));
    writeFile ("VEC/leaf.xml", vector ("", fileLeaf ("x.wav")));
    EXPECT_EQ (kernelFailure (inner (elementFile ("twice.xml"))), "");

    for (const char* first : {"self.xml", "a.xml", "f0.xml"})
    {
        SCOPED_TRACE (first);
        engine->clear();
        // The thrown text names the first file of the chain, not the one at which reading stopped,
        // because each enclosing file puts its own name in.
        EXPECT_EQ (kernelFailure (inner (elementFile (first))), std::string ("VEC/") + first);
        EXPECT_EQ (engine->load.readerDepth, 1);
        const std::vector<std::string> errors = errorLines();
        EXPECT_NE (std::find (errors.begin(), errors.end(), std::string ("***ERROR***>Error in file VEC/") + first), errors.end());
    }
    // A chain that stays below the limit reads.
    engine->clear();
    // From f500 to f599 the chain has 100 files, against 600 when it starts at f0.
    EXPECT_EQ (kernelFailure (inner (elementFile ("f500.xml"))), "");
}

// Every ELEMENT of a tree of three levels, and of the element file it
// names, in turn replaced by an empty one: each read fails, frees what it
// built once, and leaves lists that clear() empties; the whole tree reads.
TEST_F (SlotTreeReaderTest, AFailureAtAnyPlaceOfATreeFreesEveryElementOnce)
{
    // A # marks a place that may become the empty ELEMENT, and an @ is replaced by the number of
    // the case.
    const std::string fileShape = vector ("", fileLeaf ("p.wav") + "#");
    const std::string shape = inner (inner (fileLeaf ("a.wav") + "#" + fileLeaf ("b.wav")) + "#"
                                     + inner (inner (std::string ("#") + fileLeaf ("c.wav")) + elementFile ("part@.xml")) + "#");
    // The shape has four holes and the file's own makes the fifth, hence the + 1.
    const int holes = static_cast<int> (std::count (shape.begin(), shape.end(), '#') + 1);
    // The last pass uses a number that no hole has, so nothing is replaced and the complete tree
    // is read.
    for (int hole = 0; hole <= holes; ++hole)
    {
        SCOPED_TRACE (hole);
        // Holes are numbered through the tree, then the file (one file per case:
        // the store keeps what it read).
        int position = 0;
        // position is shared by both calls and moves on at each #. The tree must be filled before
        // the file, so that the file's hole gets the last number, 4.
        const auto fill = [&] (const std::string& text) {
            std::string filled;
            for (const char c : text)
            {
                if (c == '@')
                    filled += std::to_string (hole);
                else if (c == '#')
                    filled += position++ == hole ? element ("") : fileLeaf ("f.wav");
                else
                    filled += c;
            }
            return filled;
        };
        const std::string tree = fill (shape);
        writeFile ("VEC/part" + std::to_string (hole) + ".xml", fill (fileShape));
        const bool fails = hole < holes;

        EXPECT_EQ (kernelFailure (tree).empty(), ! fails);
        engine->clear();
        EXPECT_TRUE (engine->slot (0).leaves.empty());
        EXPECT_TRUE (engine->slot (0).cores.empty());

        engine->rawSlot (1).used = true; // as the program reader marks it before reading
        try
        {
            // Giving the root to the slot keeps the tree alive until releaseRawSlots(). When the
            // read throws, nothing is assigned and the slot has no root to release.
            engine->rawSlot (1).root = readRaw (tree, 1);
            EXPECT_FALSE (fails);
            // The five are the root, its two inner elements, the one nested in the second of them,
            // and the element file: three leaves and two cores.
            EXPECT_EQ (engine->rawSlot (1).leaves.size() + engine->rawSlot (1).cores.size(), 5u);
        }
        catch (const Text&)
        {
            EXPECT_TRUE (fails);
        }
        engine->releaseRawSlots();
        EXPECT_TRUE (engine->rawSlot (1).leaves.empty());
        EXPECT_TRUE (engine->rawSlot (1).cores.empty());
    }
}

} // namespace slot_tree_reader_test
