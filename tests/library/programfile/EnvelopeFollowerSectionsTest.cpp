/*
 * Drives EVF sections through reading, saving and rereading, and checks the settings that reach
 * the five envelope followers. Times stand in microseconds in the text and in whole samples in the
 * settings, so the sample rate given to the loaded program decides the expected numbers. Several
 * tests read two programs into one engine, because a follower whose section is missing must be
 * reset rather than keep its earlier state. The fifth follower has rules of its own: it can take
 * over the first section, and its side chain is on unless switched off.
 */
#include "library/programfile/EnvelopeFollowerSections.h"

#include "tests/library/programfile/SectionTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>

namespace envelope_follower_sections_test
{
using section_testing::LoadedProgram;
using section_testing::LogCapture;
using section_testing::RoundTrip;
using section_testing::str;

// Shared by several tests, with values that differ from what a reset leaves, so a setting that is
// not read, or not cleared, shows up. EverySettingReachesTheFollower expects these exact numbers
// and has to change along with them.
const std::string fullSection = "<EXP>3</EXP><OUTPUTBALANCE>0.25</OUTPUTBALANCE><BUSBALANCESOURCE>FUN9</BUSBALANCESOURCE>"
                                "<FILTERSOURCE>LFO2</FILTERSOURCE><FILTERFREQUENCY>800</FILTERFREQUENCY>"
                                "<FILTERORDER>4</FILTERORDER>"
                                "<DATTACKSOURCE>LFO3</DATTACKSOURCE><DRELEASESOURCE>LFO4</DRELEASESOURCE>"
                                "<ENABLEEATERT>-1</ENABLEEATERT><ENABLEEATERTKS>1</ENABLEEATERTKS><SMOOTH>0.5</SMOOTH>"
                                "<ADJUST>-6</ADJUST><OVERSHOOT>0.125</OVERSHOOT><ORDER>3</ORDER><SIDECHAIN>1</SIDECHAIN>"
                                "<OATTACKSOURCE>FUN1</OATTACKSOURCE><ORELEASESOURCE>FUN2</ORELEASESOURCE>"
                                "<MINATTACK>1000</MINATTACK><MAXATTACK>20000</MAXATTACK><ATTACKSOURCE>LFO1</ATTACKSOURCE>"
                                "<MINCHARGEATTACK>500</MINCHARGEATTACK><MINCHARGERELEASE>700</MINCHARGERELEASE>"
                                "<MINRELEASE>5000</MINRELEASE><MAXRELEASE>300000</MAXRELEASE><RELEASESOURCE>0.5</RELEASESOURCE>";

// The index counts from 0, so EVF2 is index 1. The result is a reference to the follower's
// settings, so the loaded program has to stay alive while it is used.
const EvfSettings& settingsOf (const LoadedProgram& loaded, int16_t index)
{
    return loaded.engine->evfRef (index)->settings();
}

TEST (EnvelopeFollowerSections, SectionsReadBackAfterASave)
{
    // Besides the full section, these cover zeros, a negative time, a side chain 0 with blanks on
    // the fifth follower, and source groups given only in part, which are the values a writer
    // could easily drop or turn into something else.
    const std::string programs[] = {
        "<EVF2>" + fullSection + "</EVF2>",
        "<EVF1><EXP>0</EXP><ORDER>0</ORDER><MINATTACK>-1</MINATTACK><MAXATTACK>5000</MAXATTACK></EVF1>"
        "<EVF5><EXP>7</EXP><SIDECHAIN> 0 </SIDECHAIN></EVF5>",
        "<EVF3><EXP>30</EXP><DATTACKSOURCE>LFO1</DATTACKSOURCE><OATTACKSOURCE>LFO2</OATTACKSOURCE>"
        "<FILTERSOURCE>OFF</FILTERSOURCE><FILTERORDER>6</FILTERORDER></EVF3>",
    };
    for (const std::string& program : programs)
    {
        SCOPED_TRACE (program);
        const RoundTrip trip (program);
        EXPECT_EQ (trip.difference(), "");
    }
}

TEST (EnvelopeFollowerSections, EverySettingReachesTheFollower)
{
    LoadedProgram loaded (48000);
    loaded.read ("<EVF2>" + fullSection + "</EVF2>");
    const EvfSettings& s = settingsOf (loaded, 1);
    EXPECT_EQ (s.type, 3);
    EXPECT_EQ (s.balance, 0.25);
    // These four flags are not tags of their own; each follows from the source names given in the
    // section.
    EXPECT_TRUE (s.busOn && s.filterOn && s.timeSourcesOn && s.gainSourcesOn);
    EXPECT_EQ (str (s.busSourceName), "FUN9");
    EXPECT_EQ (s.filterFrequencyHz, 800.0);
    EXPECT_EQ (s.filterOrder, 4);
    EXPECT_TRUE (s.timingOutputsOn); // -1 sets a section flag
    EXPECT_TRUE (s.counterOutputsOn);
    EXPECT_EQ (s.knee, 0.5);
    EXPECT_EQ (s.adjustDb, -6.0);
    EXPECT_EQ (s.overshoot, 0.125);
    EXPECT_EQ (s.stages, 3);
    EXPECT_TRUE (s.sideChain);
    // Microseconds at 48 kHz: 48 samples per millisecond.
    EXPECT_EQ (s.minAttackSamples, 48);
    // 20000 microseconds x 48 / 1000 = 960 samples.
    EXPECT_EQ (s.maxAttackSamples, 960);
    EXPECT_EQ (s.minChargeAttackSamples, 24);
    EXPECT_EQ (s.minChargeReleaseSamples, 33); // 33.6 truncated
    EXPECT_EQ (s.minReleaseSamples, 240);
    EXPECT_EQ (s.maxReleaseSamples, 14400);
    EXPECT_EQ (s.sampleRate, 48000.0);
    EXPECT_EQ (str (loaded.engine->evfRef (1)->attackInput()->sourceText()), "LFO1");
    // A number in place of a source name makes the input a constant instead of binding it to a
    // source.
    EXPECT_TRUE (loaded.engine->evfRef (1)->releaseInput()->isConstant());
}

TEST (EnvelopeFollowerSections, TheFifthFollowerTakesTheFirstSectionWithTheDetectorOff)
{
    struct Case
    {
        const char* sideChain;
        bool expected;
    };
    // The first follower's side chain is off in each case, but the fifth tells an unset value from
    // an explicit off. A missing child and a bare 0 both count as unset and leave the fifth on;
    // the 0 with blanks is a real zero and switches it off.
    const Case cases[] = {{"", true}, {"<SIDECHAIN>0</SIDECHAIN>", true}, {"<SIDECHAIN> 0 </SIDECHAIN>", false}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE (c.sideChain);
        LoadedProgram loaded (44100, true);
        loaded.read (std::string ("<EVF1><EXP>3</EXP><MINATTACK>1000</MINATTACK><ATTACKSOURCE>LFO1</ATTACKSOURCE>") + c.sideChain
                     + "</EVF1>");
        const EvfSettings& first = settingsOf (loaded, 0);
        const EvfSettings& fifth = settingsOf (loaded, 4);
        EXPECT_EQ (first.type, 3);
        EXPECT_FALSE (first.sideChain);
        EXPECT_EQ (fifth.type, EnvelopeDetector::offType);
        // The side chain is where the copy may differ from the first follower apart from the type;
        // times and the attack source are expected to be the same.
        EXPECT_EQ (fifth.sideChain, c.expected);
        EXPECT_EQ (fifth.minAttackSamples, first.minAttackSamples);
        EXPECT_EQ (str (loaded.engine->evfRef (4)->attackInput()->sourceText()), "LFO1");
        EXPECT_EQ (loaded.engine->last.evf, 0); // the copy raises nothing

        // The second program is built with the same rate and flag, so that the comparison below
        // sees differences made by the text alone.
        LoadedProgram reread (44100, true);
        reread.readDocument (loaded.save());
        // The detector's off type is written as 9. The copied follower thus gets a section of its
        // own in the saved document, although the program read had none for it.
        EXPECT_EQ (str (reread.program().findChild ("EVF5")->getString ("EXP")), "9");
        // The fifth follower reads back the same from its own section (the
        // last indices differ: a save writes all five followers).
        for (const std::string& field : module_comparison::moduleDifferences (*loaded.engine, *reread.engine))
            EXPECT_NE (field.rfind ("EVF", 0), 0u) << field;
    }
}

TEST (EnvelopeFollowerSections, AbsentSectionsResetTheirFollowers)
{
    LoadedProgram loaded;
    // This first read gives follower 1 a type, so the check on index 1 below proves a reset and
    // not just an untouched default.
    loaded.read ("<EVF2><EXP>3</EXP></EVF2>");
    loaded.read ("<EVF3><EXP>4</EXP></EVF3>");
    // Index 2 is left out because EVF3 is the one section of the second program.
    for (int16_t i : {0, 1, 3, 4})
    {
        EXPECT_EQ (settingsOf (loaded, i).type, EnvelopeDetector::offType) << i;
        EXPECT_FALSE (loaded.engine->evfRef (i)->isActive()) << i;
    }
    EXPECT_TRUE (loaded.engine->evfRef (2)->isActive());
}

// A follower reset by a program without its section saves what a fresh
// engine saves for that program: nothing of the program loaded before it.
TEST (EnvelopeFollowerSections, AResetFollowerKeepsNothingOfTheProgramBefore)
{
    const std::string bare = "<NAME>plain</NAME>";
    LoadedProgram fresh;
    fresh.read (bare);
    // Taken from an engine that has never held a follower section, this text is the reference for
    // the reused engine.
    const std::string expected = fresh.save();

    LoadedProgram reused;
    reused.read ("<EVF1>" + fullSection + "</EVF1><EVF2>" + fullSection + "</EVF2>");
    reused.read (bare);
    // Comparing the whole saved text also catches leftovers in settings that the loop below does
    // not look at.
    EXPECT_EQ (reused.save(), expected);
    for (int16_t i = 0; i < 4; ++i)
    {
        const EvfSettings& s = settingsOf (reused, i);
        EXPECT_EQ (s.balance, 0.0) << i;
        // One sum is enough, since the times loaded before were all positive and leftovers could
        // not cancel each other out.
        EXPECT_EQ (s.minAttackSamples + s.maxAttackSamples + s.minReleaseSamples + s.maxReleaseSamples, 0) << i;
        EXPECT_EQ (s.minChargeAttackSamples + s.minChargeReleaseSamples, 0) << i;
        EXPECT_EQ (s.filterFrequencyHz, 0.0) << i;
    }
}

TEST (EnvelopeFollowerSections, OptionalSourcesAreInUseOnlyAsAGroup)
{
    struct Case
    {
        const char* children;
        bool filterOn, timeSourcesOn;
        double filterFrequency;
        int32_t filterOrder;
        const char* writtenAttackTimeSource; // "(none)" when DATTACKSOURCE is left out
    };
    // A filter frequency and order without a filter source are ignored and read as 0. A filter
    // source alone switches the filter on, with order 1 in place of the missing one. An attack
    // time source without its release partner leaves the pair off, and it is then not written
    // either.
    const Case cases[] = {
        {"<FILTERFREQUENCY>800</FILTERFREQUENCY><FILTERORDER>4</FILTERORDER>", false, false, 0.0, 0, "(none)"},
        {"<FILTERSOURCE>LFO1</FILTERSOURCE>", true, false, 0.0, 1, "(none)"},
        {"<DATTACKSOURCE>LFO1</DATTACKSOURCE>", false, false, 0.0, 0, "(none)"},
        // Only the exact "OFF" is off: "Off" is in use, and finds "OFF".
        {"<DATTACKSOURCE>Off</DATTACKSOURCE><DRELEASESOURCE>LFO1</DRELEASESOURCE>", false, true, 0.0, 0, "Off"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE (c.children);
        const RoundTrip trip (std::string ("<EVF1>") + c.children + "</EVF1>");
        const EvfSettings& s = settingsOf (trip.first, 0);
        EXPECT_EQ (s.filterOn, c.filterOn);
        EXPECT_EQ (s.filterFrequencyHz, c.filterFrequency);
        EXPECT_EQ (s.filterOrder, c.filterOrder);
        EXPECT_EQ (s.timeSourcesOn, c.timeSourcesOn);
        const XmlNode* saved = trip.second.program().findChild ("EVF1");
        const XmlNode* attackTime = saved->findChild ("DATTACKSOURCE");
        // The child is looked up first so that a tag left out is told apart from one written with
        // an empty value.
        EXPECT_EQ (attackTime != nullptr ? str (saved->getString ("DATTACKSOURCE")) : std::string ("(none)"),
                   c.writtenAttackTimeSource);
        EXPECT_EQ (trip.difference(), "");
    }
    // The lookup finds the source despite the different case, whereas the test for being off
    // compares the exact spelling; that is why the last case above counts as in use.
    EXPECT_EQ (str (LoadedProgram().engine->sources()->find (Text ("Off"))->name()), "OFF");
}

TEST (EnvelopeFollowerSections, TimesAreWrittenAsWholeMicrosecondsThatReadBackExactly)
{
    // At 44100 Hz, 5000 microseconds are 220.5 samples, kept as 220. The 1e20 is far beyond a
    // 32-bit sample count and must still survive the save unchanged.
    const RoundTrip trip ("<EVF1><MINATTACK>5000</MINATTACK><MAXATTACK>4096</MAXATTACK><MINRELEASE>-1</MINRELEASE>"
                          "<MAXRELEASE>1e20</MAXRELEASE></EVF1>",
                          44100);
    const EvfSettings& s = settingsOf (trip.first, 0);
    EXPECT_EQ (s.minAttackSamples, 220);
    EXPECT_EQ (s.maxAttackSamples, 180);  // 180.6 truncated
    EXPECT_EQ (s.minReleaseSamples, -1); // not a time: kept
    // Rounding up is what makes the value stable: 4989 microseconds give 220.01 samples and read
    // as 220 again, while 4988 would give 219.97 and lose a sample with each save.
    EXPECT_EQ (trip.savedValue ("EVF1", "MINATTACK"), "4989"); // ceil (220 x 10^6 / 44100)
    // 180 samples are 4081.6 microseconds, rounded up; 4082 reads back as 180.
    EXPECT_EQ (trip.savedValue ("EVF1", "MAXATTACK"), "4082");
    EXPECT_EQ (trip.savedValue ("EVF1", "MINRELEASE"), "-1");
    EXPECT_EQ (trip.difference(), "");
}

TEST (EnvelopeFollowerSections, OrderZeroAndTheFifthFollowersSideChainOffAreWritten)
{
    const RoundTrip trip ("<EVF2><ORDER> 0 </ORDER><EXP>3</EXP></EVF2><EVF5><SIDECHAIN> 0 </SIDECHAIN></EVF5>");
    // Zero stages is a setting in its own right and must not be lost as if the child were missing.
    EXPECT_EQ (settingsOf (trip.second, 1).stages, 0);
    EXPECT_FALSE (settingsOf (trip.second, 4).sideChain);
    EXPECT_EQ (trip.savedValue ("EVF2", "ORDER"), "0");
    // On is the fifth follower's default, so its off state has to be written. For the other
    // followers off is the default, and the child is left out, as the check on EVF2 shows.
    EXPECT_EQ (trip.savedValue ("EVF5", "SIDECHAIN"), "0");
    EXPECT_EQ (trip.second.program().findChild ("EVF2")->findChild ("SIDECHAIN"), nullptr);
    EXPECT_EQ (trip.difference(), "");
}

TEST (EnvelopeFollowerSections, ASectionLogsItsNameAndItsValues)
{
    const LogCapture log (3);
    LoadedProgram loaded;
    loaded.read ("<EVF2><MINATTACK>1000</MINATTACK><MAXATTACK>2000</MAXATTACK><ATTACKSOURCE>LFO1</ATTACKSOURCE>"
                 "<OUTPUTBALANCE>0.5</OUTPUTBALANCE><EXP>7</EXP><SMOOTH>0.1</SMOOTH><SIDECHAIN>1</SIDECHAIN>"
                 "<FILTERSOURCE>LFO2</FILTERSOURCE><FILTERFREQUENCY>300</FILTERFREQUENCY>"
                 "<MINCHARGERELEASE>50</MINCHARGERELEASE></EVF2>");
    EXPECT_TRUE (log.holds (2, "EVF2"));
    // Times are logged in microseconds as given. Numbers missing from the section appear as 0, the
    // missing release source as nothing between two colons, and switches as their own word or OFF,
    // so SMOOTH stands there instead of 0.1. A new field in the log line shifts this whole text.
    EXPECT_TRUE (log.holds (3, "1000:2000:LFO1:0:0::0.5:7:OFF:OFF:OFF:SMOOTH:SIDECHAIN:OFF:OFF:LFO2:300:0:50:")) << log.text();
    EXPECT_FALSE (log.holds (2, "EVF1"));
}

TEST (EnvelopeFollowerSections, ExtremeNumbersLeaveTheFollowersFinite)
{
    LoadedProgram loaded;
    // The numbers lie at or beyond the limits of 16-bit and 32-bit integers and near the top of
    // the double range, some of them negative, so narrowing, sample conversion and gain
    // calculation are all pushed to their edges. No particular result is expected, only a finite
    // level.
    loaded.read ("<EVF1><EXP>32767</EXP><ORDER>-2147483648</ORDER><FILTERSOURCE>LFO1</FILTERSOURCE>"
                 "<FILTERORDER>2147483647</FILTERORDER><FILTERFREQUENCY>1e300</FILTERFREQUENCY>"
                 "<MINATTACK>1e20</MINATTACK><MAXATTACK>-1e20</MAXATTACK><ADJUST>1e300</ADJUST></EVF1>"
                 "<EVF2><EXP>-5</EXP><ORDER>99999</ORDER><SMOOTH>1e308</SMOOTH><OVERSHOOT>-1e308</OVERSHOOT>"
                 "<MINRELEASE>2147483647</MINRELEASE><MAXRELEASE>2147483647</MAXRELEASE></EVF2>"
                 "<EVF3><EXP>30</EXP><MAXRELEASE>1e20</MAXRELEASE></EVF3>");
    // Four rounds of 64 samples, each closed by an update, let an infinity or NaN that arises in
    // the running state reach the level; a check straight after reading would miss it.
    for (int32_t tick = 0; tick < 4; ++tick)
    {
        for (int32_t sample = 0; sample < 64; ++sample)
            loaded.engine->feedEnvelopeFollowers (0.5, -0.25, 0.75, 0.1, false);
        for (int16_t i = 0; i < 3; ++i)
            loaded.engine->evfRef (i)->update();
    }
    for (int16_t i = 0; i < 3; ++i)
        EXPECT_TRUE (std::isfinite (loaded.engine->evfRef (i)->level())) << i;
}

} // namespace envelope_follower_sections_test
