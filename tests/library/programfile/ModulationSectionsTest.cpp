/*
 * Checks how LFO, FUN and RAWFUN sections are read into their modules and written back. The kinds
 * differ on saving: an LFO without a section stays unwritten, the ten FUN sections are always
 * written, and a RAWFUN section is kept as the very element that was read. Much of the rest is
 * about source texts, where an empty text, a bare 0, a 0 with blanks and NULL must not be mixed
 * up.
 */
#include "library/programfile/ModulationSections.h"

#include "tests/library/programfile/SectionTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>

namespace modulation_sections_test
{
using section_testing::LoadedProgram;
using section_testing::RoundTrip;
using section_testing::str;

// What an element holds, as the writer lays it out.
std::string contentText (const XmlNode* element)
{
    // The compact layout gives two elements with equal content the same text, so they can be
    // compared as strings.
    return str (XmlDocument::writeNode (element, 0, XmlDocument::Layout::compact, XmlDocument::ExtraBreak::no).text);
}

TEST (ModulationSections, LfoFunAndRawFunSectionsReadBackAfterASave)
{
    // The odd entries matter most here: an unknown shape and function name, a negative quantize
    // value, zeros with blanks, and functions with some of their inputs missing.
    const char* const programs[] = {
        "<LFO1><MINRATE>0.5</MINRATE><MAXRATE>4</MAXRATE><SOURCE>FUN2</SOURCE><SHAPE>Triang</SHAPE>"
        "<PHASEFACTOR>90</PHASEFACTOR><PHASESOURCE>LFO2</PHASESOURCE><RATEQUANTIZE>0.25</RATEQUANTIZE></LFO1>"
        "<LFO3><MINRATE>1</MINRATE><MAXRATE>2</MAXRATE><SHAPE>Wobble</SHAPE><RATEQUANTIZE>-1</RATEQUANTIZE></LFO3>",
        "<LFO2><MINRATE>3</MINRATE><SOURCE> 0 </SOURCE><SHAPE>Sine</SHAPE><PHASESOURCE> 0 </PHASESOURCE></LFO2>",
        "<FUN1><A>LFO1</A><B>0.25</B><FUN>a+b</FUN></FUN1><FUN10><A>-0.75</A><FUN>nothing</FUN></FUN10>",
        "<RAWFUN2><A>LFO1</A><B>0.5</B><FUN>RMULTI</FUN><C>RAW1</C><D>RAW2</D></RAWFUN2>",
    };
    for (const char* program : programs)
    {
        SCOPED_TRACE (program);
        const RoundTrip trip (program);
        EXPECT_EQ (trip.difference(), "");
    }
}

TEST (ModulationSections, AnLfoWithoutSectionIsStillAndIsNotWritten)
{
    LoadedProgram loaded;
    // A section for the second LFO alone shows that the save goes by LFO and does not write both
    // as soon as one is present.
    loaded.read ("<LFO2><SHAPE>Square</SHAPE></LFO2>");
    const CountedRef<LfoModule> lfo = loaded.engine->lfoRef (0);
    EXPECT_EQ (lfo->rateInput()->lo(), 0.0);
    EXPECT_EQ (lfo->rateInput()->hi(), 0.0);
    EXPECT_EQ (str (lfo->shapeName()), "");
    const std::string saved = loaded.save();
    EXPECT_EQ (saved.find ("<LFO1>"), std::string::npos);
    EXPECT_NE (saved.find ("<LFO2>"), std::string::npos);
}

TEST (ModulationSections, AnEmptyRateSourceRunsAtTheLowRateAlsoAfterItIsSavedAsNull)
{
    // Four spellings of having no source; the last is the one the writer itself uses, so it has to
    // mean the same when read.
    for (const char* source : {"", "<SOURCE></SOURCE>", "<SOURCE>0</SOURCE>", "<SOURCE>NULL</SOURCE>"})
    {
        SCOPED_TRACE (source);
        const RoundTrip trip (std::string ("<LFO1><MINRATE>2</MINRATE><MAXRATE>10</MAXRATE>") + source
                              + "<SHAPE>Sine</SHAPE></LFO1>");
        for (const LoadedProgram* loaded : {&trip.first, &trip.second})
        {
            const CountedRef<RangedValue> rate = loaded->engine->lfoRef (0)->rateInput();
            EXPECT_FALSE (rate->isConstant()); // bound to "OFF"
            // The low rate tells this state from a constant 0, which would run at the middle of
            // the range, (2 + 10) / 2 = 6.
            EXPECT_EQ (rate->value(), 2.0);
        }
        EXPECT_EQ (trip.savedValue ("LFO1", "SOURCE"), "NULL");
    }
}

TEST (ModulationSections, AZeroWithBlanksIsTheConstantZeroAndABareZeroIsNoSource)
{
    struct Case
    {
        const char* phaseSource;
        bool isConstant;
        const char* written; // "" when PHASESOURCE is left out
    };
    const Case cases[] = {{"<PHASESOURCE>0</PHASESOURCE>", false, ""}, {"<PHASESOURCE> 0 </PHASESOURCE>", true, "0"}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE (c.phaseSource);
        const RoundTrip trip (std::string ("<LFO1><SOURCE> 0 </SOURCE><SHAPE>Sine</SHAPE>") + c.phaseSource + "</LFO1>");
        EXPECT_EQ (trip.difference(), "");
        // Taken from the second engine, so the constant zero has to survive the save and not come
        // back as a missing source.
        const CountedRef<LfoModule> lfo = trip.second.engine->lfoRef (0);
        EXPECT_EQ (lfo->phaseInput()->isConstant(), c.isConstant);
        EXPECT_TRUE (lfo->rateInput()->isConstant()); // the constant 0: the middle of the rate range
        EXPECT_EQ (trip.savedValue ("LFO1", "SOURCE"), "0");
        const bool written = trip.second.program().findChild ("LFO1")->findChild ("PHASESOURCE") != nullptr;
        // A non-empty expected text means that the child must be present.
        EXPECT_EQ (written, *c.written != 0);
    }
}

TEST (ModulationSections, ARateThatIsNoFiniteNumberReadsAsZero)
{
    LoadedProgram loaded;
    // An overflowing number, an infinity and a NaN, one for each of the three values.
    loaded.read ("<LFO1><MINRATE>1e999</MINRATE><MAXRATE>-inf</MAXRATE><SHAPE>Sine</SHAPE><PHASEFACTOR>nan</PHASEFACTOR></LFO1>");
    const CountedRef<LfoModule> lfo = loaded.engine->lfoRef (0);
    EXPECT_EQ (lfo->rateInput()->lo(), 0.0);
    EXPECT_EQ (lfo->rateInput()->hi(), 0.0);
    EXPECT_EQ (lfo->phaseFactor(), 0.0);
    // A NaN or infinity would stay in the phase once it got there, so a few steps are enough to
    // reveal one.
    for (int32_t tick = 0; tick < 3; ++tick)
        lfo->step (0.01, 120.0);
    EXPECT_TRUE (std::isfinite (lfo->phase()));
}

TEST (ModulationSections, UnknownKeysSelectTheFirstEntryAndConstantsAreWrittenWithTenDecimals)
{
    const RoundTrip trip ("<LFO1><SHAPE>Wobble</SHAPE></LFO1><FUN1><A>LFO3</A><B>0.25</B><FUN>nothing</FUN></FUN1>");
    // An unknown shape name is kept as text and saved again, while an unknown function name is
    // replaced by the first key, a, so the original word is gone after a save.
    EXPECT_EQ (str (trip.first.engine->lfoRef (0)->shapeName()), "Wobble");
    EXPECT_EQ (trip.savedValue ("LFO1", "SHAPE"), "Wobble");
    EXPECT_EQ (str (trip.first.engine->funRef (0)->functionKey()), "a");
    EXPECT_EQ (trip.savedValue ("FUN1", "FUN"), "a");
    EXPECT_EQ (trip.savedValue ("FUN1", "A"), "LFO3");
    EXPECT_EQ (trip.savedValue ("FUN1", "B"), "0.2500000000");
    EXPECT_EQ (trip.savedValue ("FUN2", "FUN"), "a"); // all ten are written
}

TEST (ModulationSections, RawFunctionSectionsAreKeptAsReadThroughASave)
{
    const char* section = "<RAWFUN2><A> LFO1 </A><FUN>RMULTI</FUN><C>RAW1</C><X>kept</X></RAWFUN2>";
    LoadedProgram loaded;
    loaded.read (std::string ("<NAME>n</NAME>") + section);
    const XmlNode* before = loaded.program().findChild ("RAWFUN2");
    // The text has to be taken before the save: the element stays the same object, so reading it
    // later would compare it with itself.
    const std::string beforeText = contentText (before);
    EXPECT_EQ (str (loaded.engine->rawFunRef (1)->kindKey()), "RMULTI");
    loaded.save();
    const XmlNode* after = loaded.program().findChild ("RAWFUN2");
    // Equal pointers show that the save left the element in place instead of building a new one;
    // the blanks around LFO1 and the unknown child X survive for that reason.
    EXPECT_EQ (before, after);
    EXPECT_EQ (contentText (after), beforeText);
    EXPECT_EQ (loaded.program().findChild ("RAWFUN1"), nullptr);
}

TEST (ModulationSections, OfTwoSameNamedSectionsTheLaterIsReadAndTheEarlierReplaced)
{
    LoadedProgram loaded;
    loaded.read ("<FUN3><FUN>a+b</FUN></FUN3><FUN3><FUN>a-b</FUN></FUN3>");
    EXPECT_EQ (str (loaded.engine->funRef (2)->functionKey()), "a-b");
    // Changing the function after the read makes the newly written section differ from both old
    // ones, so the reread shows which one counts.
    loaded.engine->funRef (2)->setFunction ("a");
    LoadedProgram reread;
    reread.readDocument (loaded.save());
    int32_t count = 0;
    for (int32_t i = 0; i < reread.program().childCount(); ++i)
        count += reread.program().child (i)->name() == "FUN3" ? 1 : 0;
    EXPECT_EQ (count, 2); // the old later one and the new one
    // The later section wins on reading, so getting a here means that the new section was placed
    // behind the old one with a-b.
    EXPECT_EQ (str (reread.engine->funRef (2)->functionKey()), "a");
}

} // namespace modulation_sections_test
