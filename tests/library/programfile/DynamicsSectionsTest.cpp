/*
 * Reads short DNM sections into the engine's dynamics modules, saves the program and reads it
 * back, then compares both the module state and the written tags. A RoundTrip carries one program
 * through both passes: the first engine shows what the reader made of the text, the second program
 * shows what the writer produced. Tag numbers start at 1 and module indices at 0, so DNM2 is
 * dnmRef (1).
 */
#include "library/programfile/DynamicsSections.h"

#include "tests/library/programfile/SectionTestSupport.h"

#include <gtest/gtest.h>

namespace dynamics_sections_test
{
using section_testing::LoadedProgram;
using section_testing::LogCapture;
using section_testing::RoundTrip;
using section_testing::str;

TEST (DynamicsSections, TheRatioChildGivesTheModeAndTheCurveItsOrder)
{
    struct Case
    {
        const char* children;
        bool compressor;
        const char* ratio;
        bool curveOn;
        const char* writtenRatioTag;
        const char* writtenCurve;
    };
    // With both ratio children present the compressor one wins and LFO2 is dropped; with neither,
    // the module is a compressor with an empty source. A bare curve 0 counts as no curve and is
    // written as -1, while a 0 with blanks around it is order 0 and switches the curve on. Orders
    // are limited at both ends: 12 becomes 8 and -3 becomes -1.
    const Case cases[] = {
        {"<RATIOCOMSOURCE>LFO1</RATIOCOMSOURCE><RATIOEXPSOURCE>LFO2</RATIOEXPSOURCE>", true, "LFO1", false, "RATIOCOMSOURCE",
         "-1"},
        {"<RATIOEXPSOURCE>0.5</RATIOEXPSOURCE><RATIOCURVE>0</RATIOCURVE>", false, "0.5", false, "RATIOEXPSOURCE", "-1"},
        {"<RATIOEXPSOURCE>0.5</RATIOEXPSOURCE><RATIOCURVE> 0 </RATIOCURVE>", false, "0.5", true, "RATIOEXPSOURCE", "0"},
        {"<RATIOCURVE>12</RATIOCURVE>", true, "", true, "RATIOCOMSOURCE", "8"},
        {"<RATIOCURVE>-3</RATIOCURVE>", true, "", false, "RATIOCOMSOURCE", "-1"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE (c.children);
        const RoundTrip trip (std::string ("<DNM1>") + c.children + "</DNM1>");
        const CountedRef<DynamicsModule> module = trip.first.engine->dnmRef (0);
        EXPECT_EQ (module->isCompressor(), c.compressor);
        EXPECT_EQ (str (module->sourceText (2)), c.ratio);
        EXPECT_EQ (module->isCurveOn(), c.curveOn);
        const XmlNode* saved = trip.second.program().findChild ("DNM1");
        EXPECT_NE (saved->findChild (c.writtenRatioTag), nullptr);
        EXPECT_EQ (saved->childCount(), 6); // one ratio child only
        EXPECT_EQ (trip.savedValue ("DNM1", "RATIOCURVE"), c.writtenCurve);
        EXPECT_EQ (trip.difference(), "");
    }
}

TEST (DynamicsSections, AnAbsentSectionResetsItsModuleAndIsWrittenEmpty)
{
    const RoundTrip trip ("<DNM1><INPUTSOURCE>EVF1</INPUTSOURCE><RANGELIMIT>24</RANGELIMIT></DNM1>");
    EXPECT_TRUE (trip.first.engine->dnmRef (0)->isActive());
    const CountedRef<DynamicsModule> second = trip.first.engine->dnmRef (1);
    EXPECT_FALSE (second->isActive());
    EXPECT_EQ (second->curveOrder(), -1);
    for (const char* tag : {"RATIOCOMSOURCE", "THRESHOLDSOURCE", "INPUTSOURCE"})
        EXPECT_EQ (trip.savedValue ("DNM2", tag), "") << tag;
    EXPECT_EQ (trip.savedValue ("DNM2", "RATIOCURVE"), "-1");
    EXPECT_EQ (trip.savedValue ("DNM2", "RANGELIMIT"), "0");
    EXPECT_EQ (trip.savedValue ("DNM2", "GAINPADFACTOR"), "0");
    EXPECT_EQ (trip.difference(), "");
}

TEST (DynamicsSections, ASectionLogsItsValuesOnOneLine)
{
    const LogCapture log (3);
    LoadedProgram loaded;
    // The DNM1 element holding just 0 must be treated like an absent section, so its name does not
    // reach the log.
    loaded.read ("<DNM2><THRESHOLDSOURCE>LFO1</THRESHOLDSOURCE><INPUTSOURCE>EVF1</INPUTSOURCE>"
                 "<RATIOEXPSOURCE>0.5</RATIOEXPSOURCE><RANGELIMIT>24</RANGELIMIT><RATIOCURVE>12</RATIOCURVE>"
                 "<GAINPADFACTOR>-3</GAINPADFACTOR></DNM2><DNM1>0</DNM1>");
    EXPECT_TRUE (log.holds (2, "DNM2"));
    // The log shows the curve as read, 12, although the module keeps 8; E marks the expander
    // ratio.
    EXPECT_TRUE (log.holds (3, "LFO1:EVF1:E:0.5:24:12:-3")) << log.text();
    EXPECT_FALSE (log.holds (2, "DNM1"));
    EXPECT_EQ (loaded.engine->dnmRef (1)->curveOrder(), 8);
}

} // namespace dynamics_sections_test
