/*
 * Checks that ENV sections, which nest their values in the groups CONTROL, LEVEL, TIME and CURVE,
 * reach the envelope generator modules and are written back in the same shape. Level and time each
 * have a COMMON group with equal tag names, so the tests look values up through the parent group.
 * Groups may be missing; their values then read as absent and the gap is logged. A section missing
 * altogether resets its module.
 */
#include "library/programfile/EnvelopeGeneratorSections.h"

#include "tests/library/programfile/SectionTestSupport.h"

#include <gtest/gtest.h>

namespace envelope_generator_sections_test
{
using section_testing::LoadedProgram;
using section_testing::LogCapture;
using section_testing::RoundTrip;
using section_testing::str;

// Holds two deliberate edge values: a slope time of -1, which is no time and must stay as it is,
// and a release curve of 70000, which does not fit in 16 bits.
const std::string fullSection = "<CONTROL><ACTIVSOURCE>LFO1</ACTIVSOURCE><DEACTIVSOURCE>-0.5</DEACTIVSOURCE></CONTROL>"
                                "<LEVEL><START>0.1</START><ATTACK>1</ATTACK><BREAK>0.75</BREAK><SUSTAIN>0.5</SUSTAIN>"
                                "<COMMON><MODFACTOR>0.25</MODFACTOR><MODSOURCE>FUN1</MODSOURCE></COMMON></LEVEL>"
                                "<TIME><ATTACK>2000</ATTACK><DECAY>10000</DECAY><SLOPE>-1</SLOPE><RELEASE>5000</RELEASE>"
                                "<COMMON><MODFACTOR>2</MODFACTOR><MODSOURCE>0.5</MODSOURCE></COMMON></TIME>"
                                "<CURVE><ATTACK>2</ATTACK><DECAY>0</DECAY><SLOPE>-3</SLOPE><RELEASE>70000</RELEASE></CURVE>";

TEST (EnvelopeGeneratorSections, EveryValueReachesTheModuleAndReadsBackAfterASave)
{
    const RoundTrip trip ("<ENV2>" + fullSection + "</ENV2>", 48000);
    const CountedRef<EnvelopeGeneratorModule> module = trip.first.engine->envRef (1);
    const EnvSettings& s = module->settings();
    // Control slots 0 and 1 are the two CONTROL sources, slot 2 is the level modulation source and
    // slot 3 the one for time.
    EXPECT_EQ (str (module->controlRef (0)->sourceText()), "LFO1");
    EXPECT_EQ (str (module->controlRef (1)->sourceText()), "-0.5");
    EXPECT_EQ (s.levels, (std::array<double, 4> {0.1, 1.0, 0.75, 0.5}));
    EXPECT_EQ (s.times, (std::array<int32_t, 4> {96, 480, -1, 240})); // 48 samples per millisecond
    // Only the low 16 bits remain of the last curve: 70000 - 65536 = 4464.
    EXPECT_EQ (s.curves, (std::array<int16_t, 4> {2, 0, -3, 4464}));  // 70000 kept in 16 bits
    EXPECT_EQ (s.levelFactor, 0.25);
    EXPECT_EQ (str (module->controlRef (2)->sourceText()), "FUN1");
    EXPECT_EQ (s.timeFactor, 2.0);
    EXPECT_EQ (str (module->controlRef (3)->sourceText()), "0.5");
    EXPECT_TRUE (module->isActive());

    // Each factor under its own COMMON; times back in microseconds.
    const XmlNode* saved = trip.second.program().findChild ("ENV2");
    EXPECT_EQ (str (saved->findChild ("LEVEL")->findChild ("COMMON")->getString ("MODFACTOR")), "0.25");
    EXPECT_EQ (str (saved->findChild ("TIME")->findChild ("COMMON")->getString ("MODFACTOR")), "2");
    EXPECT_EQ (str (saved->findChild ("TIME")->getString ("ATTACK")), "2000");
    EXPECT_EQ (str (saved->findChild ("TIME")->getString ("SLOPE")), "-1");
    EXPECT_EQ (trip.difference(), "");
}

TEST (EnvelopeGeneratorSections, AMissingGroupReadsAsAbsentAndIsLogged)
{
    struct Case
    {
        const char* section;
        const char* logged;
    };
    // Gaps are collected in one line. COMMON is named only when its parent group exists: the first
    // case lists TIME but not TIME/COMMON. An empty CURVE element counts as present and is not
    // listed.
    const Case cases[] = {
        {"<CONTROL><ACTIVSOURCE>LFO1</ACTIVSOURCE></CONTROL><LEVEL><SUSTAIN>0.5</SUSTAIN></LEVEL><CURVE></CURVE>",
         "ENV1 lacks LEVEL/COMMON, TIME; read as absent"},
        {"<TIME><ATTACK>1000</ATTACK></TIME>", "ENV1 lacks CONTROL, LEVEL, TIME/COMMON, CURVE; read as absent"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE (c.section);
        const LogCapture log (2);
        const RoundTrip trip (std::string ("<ENV1>") + c.section + "</ENV1>");
        EXPECT_TRUE (log.holds (3, c.logged)) << log.text();
        EXPECT_EQ (trip.difference(), "");
    }
    const RoundTrip withoutTime ("<ENV1><LEVEL><SUSTAIN>0.5</SUSTAIN></LEVEL></ENV1>");
    const EnvSettings& s = withoutTime.first.engine->envRef (0)->settings();
    // Without the TIME group the times are 0, not the -1 that a section can give explicitly.
    EXPECT_EQ (s.times, (std::array<int32_t, 4> {0, 0, 0, 0}));
    EXPECT_EQ (s.levels[3], 0.5);
}

TEST (EnvelopeGeneratorSections, AnAbsentSectionResetsItsModule)
{
    LoadedProgram loaded;
    loaded.read ("<ENV1>" + fullSection + "</ENV1><ENV2>" + fullSection + "</ENV2>");
    // Leaving ENV1 out of the second program is what triggers the reset; ENV2 is given again to
    // show that its neighbour stays active.
    loaded.read ("<ENV2>" + fullSection + "</ENV2>");
    const CountedRef<EnvelopeGeneratorModule> first = loaded.engine->envRef (0);
    EXPECT_FALSE (first->isActive());
    // The attack level was 1 after the first read, so 0 shows that it was cleared.
    EXPECT_EQ (first->settings().levels[1], 0.0);
    EXPECT_EQ (str (first->controlRef (0)->sourceText()), "");
    EXPECT_TRUE (loaded.engine->envRef (1)->isActive());
}

TEST (EnvelopeGeneratorSections, ASectionLogsOneLinePerGroup)
{
    const LogCapture log (3);
    LoadedProgram loaded (48000);
    loaded.read ("<ENV1>" + fullSection + "</ENV1>");
    EXPECT_TRUE (log.holds (2, "ENV1"));
    EXPECT_TRUE (log.holds (3, "CONTROL:LFO1:-0.5"));
    EXPECT_TRUE (log.holds (3, "LEVEL:0.1:1:0.75:0.5:0.25:FUN1"));
    // Times appear in microseconds, not in the 96, 480 and 240 samples the module holds at 48 kHz.
    EXPECT_TRUE (log.holds (3, "TIME:2000:10000:-1:5000:2:0.5"));
    // The curve is logged as stored, after the cut to 16 bits, unlike a value logged as read.
    EXPECT_TRUE (log.holds (3, "CURVE:2:0:-3:4464")) << log.text();
}

} // namespace envelope_generator_sections_test
