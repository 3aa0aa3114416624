// The engine, setup and program scalars: plain stores read back, times in
// microseconds kept in samples, and the side effects of the sets.
#include "tests/core/processing/AudioPathTestSupport.h"
#include "tests/core/properties/PropertyTestSupport.h"

#include "foundation/DebugLog.h"

#include <gtest/gtest.h>

#include <vector>

namespace scalar_properties_test
{

using namespace property_testing;
using core_testing::key;
using Access = ProcessingCoreTestAccess;

// One row of the bool table below. It carries no value, because the loop writes both bool values
// to each id.
struct BoolStore
{
    PropertyId id;
};
// One row for the long and short tables. The value is kept as int32_t and narrowed where a short
// is set, so rows of the short table must stay within 16 bits.
struct NumberStore
{
    PropertyId id;
    // Passed as the first index of PropertyArgs by the long loop; it tells the two
    // diagnosticLength rows apart.
    int32_t first;
    int32_t value;
};
// One text row. The same string is the input and the expected answer, so it must be a text that
// the store gives back unaltered.
struct TextStore
{
    PropertyId id;
    int32_t first;
    const char* value;
};

// Each row is written and read back at once through the same id and type. The checks after the
// tables lean on what the tables left behind, such as the 48000 in rateConversion, so they have to
// stay after them.
TEST (ScalarProperties, PlainStoresReadBackWhatWasWritten)
{
    PropertyCore core;
    core.finishBoot();
    // The sequence false, true, false crosses the value in both directions, so a set that does
    // nothing fails whatever the flag held at first.
    for (const BoolStore& store : std::vector<BoolStore> {{Id::scanBoot}, {Id::fastBoot}, {Id::autoThread}, {Id::mode}})
        for (bool value : {false, true, false})
        {
            core->setBool (store.id, value, nullptr);
            EXPECT_EQ (core->getBool (store.id, nullptr), value) << store.id;
        }
    for (const NumberStore& store : std::vector<NumberStore> {{Id::rateConversion, 0, 48000},
                                                              {Id::guiRate, 0, 25000},
                                                              {Id::forceOffset, 0, 1500},
                                                              {Id::diagnosticLength, 0, 12000},
                                                              {Id::diagnosticLength, 1, 700000},
                                                              {Id::configuredDspBuffer, 0, 4096}})
    {
        // One args object serves both the set and the get, so both address the same index.
        PropertyArgs args {store.first, 0};
        core->setLong (store.id, store.value, &args);
        EXPECT_EQ (core->getLong (store.id, &args), store.value) << store.id << " " << store.first;
    }
    for (const NumberStore& store : std::vector<NumberStore> {{Id::fontColour, 0, 3}, {Id::loaderPriority, 0, 4}})
    {
        core->setShort (store.id, static_cast<int16_t> (store.value), nullptr);
        EXPECT_EQ (core->getShort (store.id, nullptr), store.value) << store.id;
    }
    // The short and the bool property of this id share one state, and the short is reduced to a
    // flag: 9 goes in, 1 and true come out.
    core->setShort (Id::fastBoot, 9, nullptr);
    EXPECT_EQ (core->getShort (Id::fastBoot, nullptr), 1);
    EXPECT_TRUE (core->getBool (Id::fastBoot, nullptr));
    for (const TextStore& store : std::vector<TextStore> {{Id::setupRomName, 0, "ROM2.XML"},
                                                          {Id::feedbackSource, 0, "LFO1"},
                                                          {Id::gainDrySource, 0, "0.25"},
                                                          {Id::lookaheadSource, 0, "ENV2"},
                                                          {Id::programName, 0, "Hall A"},
                                                          {Id::programDescription, 0, "Large and dark"},
                                                          {Id::programCategory, 0, "REV"},
                                                          {Id::programCategory, 2, "DRK"}})
    {
        // For programCategory the first index picks the category, here 0 and 2; the other rows use
        // index 0.
        PropertyArgs args {store.first, 0};
        core->setText (store.id, Text (store.value), &args);
        EXPECT_EQ (std::string (core->getText (store.id, &args).text()), store.value) << store.id;
    }
    EXPECT_TRUE (core->getBool (Id::programModified, nullptr)); // the name was set

    // Set long 158 serves only the two lengths; a negative RATECONVERSION is not stored.
    PropertyArgs third {2, 0};
    // Index 2 is past the two lengths (0 and 1), so the 5 is dropped and the get answers the
    // neutral 0.
    core->setLong (Id::diagnosticLength, 5, &third);
    EXPECT_EQ (core->getLong (Id::diagnosticLength, &third), 0);
    core->setLong (Id::rateConversion, -1, nullptr);
    EXPECT_EQ (core->getLong (Id::rateConversion, nullptr), 48000);
    // The limit also lives in the program's load data, and the refused -1 must not have reached it
    // there either.
    EXPECT_EQ (core.program().load.rateConversionLimitMicros, 48000);
}

// The setting is held as a sample count, so what a get answers is worked back from samples. 10000
// microseconds is chosen because it is exactly 441 samples at 44100, which makes the way back
// exact.
TEST (ScalarProperties, LookaheadLengthIsKeptInSamplesAndReadInMicroseconds)
{
    PropertyCore core;
    core.finishBoot();
    core->setDouble (Id::aheadLength, 10000.7, nullptr);
    EXPECT_EQ (core->settings().lookaheadSamples, 441); // 44100 x 10000 / 1,000,000
    EXPECT_DOUBLE_EQ (core->getDouble (Id::aheadLength, nullptr), 10000.0);
    core->setDouble (Id::aheadLength, -5.0, nullptr); // not above 0: stored as it is
    // The -5 is taken as a sample count without conversion; converted as microseconds it would
    // have come out as 0.
    EXPECT_EQ (core->settings().lookaheadSamples, -5);
    // Past 2147 samples x 1,000,000 the product no longer fits 32 bits.
    core->setDouble (Id::aheadLength, 3.0e9, nullptr);
    // 3.0e9 is above the int32_t range and is held at 2147483647 before the conversion, which
    // gives 94704028 samples. The expectation multiplies in 64 bits for the same reason.
    EXPECT_EQ (core->settings().lookaheadSamples, int32_t (44100LL * 2147483647LL / 1000000));
}

// The value already in the setup has to be set first: once 6000 has raised ownProgramRate, the
// flag could no longer show that 3000 left it alone.
TEST (ScalarProperties, TheStoredSetupProgramRateChangesNothingANewOneRaisesFlagElevenAndNewPeriods)
{
    PropertyCore core (key ("PROGRAMRATE", "3000"));
    core.finishBoot();
    const int32_t slowBefore = Access::rates (*core).slowPeriod;
    core->setLong (Id::setupProgramRate, 3000, nullptr);
    EXPECT_FALSE (core->getBool (Id::ownProgramRate, nullptr));
    core->setLong (Id::setupProgramRate, 6000, nullptr);
    EXPECT_TRUE (core->getBool (Id::ownProgramRate, nullptr));
    EXPECT_EQ (core->getLong (Id::setupProgramRate, nullptr), 6000);
    EXPECT_EQ (Access::rates (*core).requestedMicros, 6000);
    // A longer program period in microseconds means more samples per slow period, hence greater
    // than before.
    EXPECT_GT (Access::rates (*core).slowPeriod, slowBefore);
}

// The new rate is checked against a second core built at 96000, so no period numbers are written
// down here.
TEST (ScalarProperties, ANewHostRateIsLoggedWithTheOldOneAndGivesThePeriodsOfThatRate)
{
    PropertyCore core;
    core.finishBoot();
    // Log folder and level are set by free functions, not on the core. They are set back right
    // after the one call of interest, so that later tests do not log into this test's folder.
    setLogFolder (Text (core.folder.path().c_str()));
    initLog (3);
    core->setInt (Id::hostRate, 96000, nullptr);
    initLog (0);
    setLogFolder (Text (""));
    EXPECT_TRUE (core.folder.logHolds ("beanrate *rate: 44100"));
    EXPECT_EQ (core->getInt (Id::hostRate, nullptr), 96000);

    PropertyCore reference ("", 96000); // a core that started at the new rate
    // The periods depend on the program rate as well as on the host rate, so the reference is
    // given its program rate explicitly before the two are compared.
    reference->setProgramRateLocked (3000);
    EXPECT_EQ (Access::rates (*core).slowPeriod, Access::rates (*reference).slowPeriod);
    EXPECT_EQ (Access::rates (*core).fastPeriod, Access::rates (*reference).fastPeriod);
}

TEST (ScalarProperties, ANewExportQualityMakesTheAudioPathChooseItsRateAgain)
{
    PropertyCore core;
    core.finishBoot();
    // A planted marker: it must survive a set of the stored quality and turn to -1 on a changed
    // one.
    PropertyAccess::rates (*core).lastQualityMode = 1;
    core->setShort (Id::exportAudioQuality, 1, nullptr); // the stored value
    EXPECT_EQ (Access::rates (*core).lastQualityMode, 1);
    core->setShort (Id::exportAudioQuality, 4, nullptr);
    EXPECT_EQ (Access::rates (*core).lastQualityMode, -1);
    EXPECT_EQ (core->getShort (Id::exportAudioQuality, nullptr), 4);
    // The relation already holds when the set returns, with no audio block run in between.
    EXPECT_EQ (Access::rates (*core).fastPeriod, Access::rates (*core).slowPeriod / 4);
}

// The offset is the lookahead time in samples scaled by the source, whose range -1..1 is mapped to
// 0..1. Source 1 gives the full 88 (88.2 cut down), source 0 gives half of it, 44.
TEST (ScalarProperties, LookaheadTimeSetsTheLookaheadDelayFromTheControl)
{
    PropertyCore core (key ("FORCEOFFSET", "1000") + key ("AHEADLENGTH", "3000"));
    core.finishBoot();
    core->setText (Id::lookaheadSource, Text ("1"), nullptr); // a constant at the top of 0..1
    core->setLong (Id::lookahead, 2000, nullptr);
    EXPECT_EQ (core->getLong (Id::lookahead, nullptr), 2000);
    EXPECT_EQ (Access::live (*core).lookaheadOffsetSamples, 88); // 44100 x 2000 / 1,000,000
    // Changing the source alone moves the offset; the lookahead time is not set again.
    core->setText (Id::lookaheadSource, Text ("0"), nullptr); // the middle
    EXPECT_EQ (Access::live (*core).lookaheadOffsetSamples, 44);
}

// These sets also switch flags in the live state. The invisible thread is turned on first so that
// clearing noDrop has something to undo: it takes both invisibleThread and noPacing down with it.
TEST (ScalarProperties, FlagSidesOfFeedbackNoDropAndInvisibleThread)
{
    PropertyCore core;
    core.finishBoot();
    core->setDouble (Id::feedbackFactor, 0.3, nullptr);
    EXPECT_TRUE (Access::live (*core).feedback);
    core->setDouble (Id::feedbackFactor, 0.0, nullptr);
    EXPECT_FALSE (Access::live (*core).feedback);

    core->setBool (Id::invisibleThread, true, nullptr);
    EXPECT_TRUE (core->getBool (Id::invisibleThread, nullptr));
    EXPECT_TRUE (Access::live (*core).noPacing);
    core->setBool (Id::noDrop, false, nullptr);
    EXPECT_FALSE (core->getBool (Id::noDrop, nullptr));
    EXPECT_FALSE (core->getBool (Id::invisibleThread, nullptr));
    EXPECT_FALSE (Access::live (*core).noPacing);
}

TEST (ScalarProperties, TheUsersBypassIsIgnoredUnderNoBypass)
{
    PropertyCore core (key ("NOBYPASS", "1"));
    core.finishBoot();
    // The shown state is read first and its opposite written, so the set would be a real change
    // whichever state the core starts in.
    const bool shown = core->getBool (Id::softwareBypass, nullptr);
    core->setBool (Id::softwareBypass, ! shown, nullptr);
    EXPECT_EQ (core->getBool (Id::softwareBypass, nullptr), shown);
    EXPECT_FALSE (core.program().flags.softwareBypass);
}

TEST (ScalarProperties, VersionSkinNameAndAlternativeSkinPath)
{
    PropertyCore plain;
    EXPECT_EQ (plain->getText (Id::version, nullptr), "1.4.006");
    plain->setText (Id::skinFile, Text ("/elsewhere/skins/Night.z2s"), nullptr);
    // Of a full path just the file name is kept as the skin name.
    EXPECT_EQ (plain->settings().skinName, "Night.z2s");
    EXPECT_EQ (plain->getText (Id::alternativeSkinPath, nullptr), "");

    PropertyCore alternative (key ("ALTERNATIVESKINNAME", "Day.z2s"));
    const Text path = alternative->getText (Id::alternativeSkinPath, nullptr);
    // The answer is the setup folder's path and the configured name joined with nothing in
    // between; without the key, as above, it is empty.
    EXPECT_EQ (std::string (path.text()), alternative.folder.path() + "Day.z2s");
}

// The steps build on one another, since the tick count runs on through the whole test and each
// expectation includes the ticks before it.
TEST (ScalarProperties, TickRowsRunOutsideStandbyOnlyAndCommand285RestartsTheMixCycles)
{
    PropertyCore core (key ("MIXRATECYCLES", "7"));
    core.finishBoot();
    const int32_t period = Access::rates (*core).periodInUse;
    ASSERT_GT (period, 0);
    ASSERT_TRUE (core->isInStandby()); // as after construction
    // Three periods' worth of samples and a tick command are both without effect in standby. They
    // are not saved up either, as the count of 4 after leaving it shows.
    core->setLong (Id::advanceTicks, 3 * period, nullptr);
    core->doCommand (Id::tickWithReset, nullptr);
    EXPECT_EQ (AudioPathTestAccess::modulationTicks (*core), 0);

    Access::leaveStandby (*core);
    core->setLong (Id::advanceTicks, 3 * period, nullptr);
    EXPECT_EQ (AudioPathTestAccess::modulationTicks (*core), 4); // the countdown starts at 0: one tick more
    // After ticks at 0, 1, 2 and 3 periods the next is due at 4, and this advance stops one sample
    // short of it.
    core->setLong (Id::advanceTicks, period - 1, nullptr);
    EXPECT_EQ (AudioPathTestAccess::modulationTicks (*core), 4);
    // The command ticks at once, without waiting for that last sample.
    core->doCommand (Id::tickWithReset, nullptr);
    EXPECT_EQ (AudioPathTestAccess::modulationTicks (*core), 5);

    // The counter stands at 0 here although the setup says 7, so the 7 read afterwards can only
    // come from the command.
    EXPECT_EQ (PropertyAccess::mixRateCycles (*core).load(), 0);
    core->doCommand (Id::restartMixCycles, nullptr);
    EXPECT_EQ (PropertyAccess::mixRateCycles (*core).load(), 7);
}

// Sets change the values in memory; the file takes them over on the command. The file is therefore
// read before and after it.
TEST (ScalarProperties, Command79WritesTheSetupValuesIntoTheSetupFile)
{
    PropertyCore core (key ("FONTCOLOUR", "1") + key ("GUIRATE", "40000"));
    core->setShort (Id::fontColour, 3, nullptr);
    core->setLong (Id::guiRate, 25000, nullptr);
    EXPECT_EQ (core.folder.temp.readFile ("ZORVAN2.XML").find ("<FONTCOLOUR> 3 </FONTCOLOUR>"), std::string::npos);
    core->doCommand (Id::saveSetup, nullptr);
    const std::string saved = core.folder.temp.readFile ("ZORVAN2.XML");
    // The spaces around the value are part of the written form, so the search text needs them too.
    // On failure the whole file is printed.
    EXPECT_NE (saved.find ("<FONTCOLOUR> 3 </FONTCOLOUR>"), std::string::npos) << saved;
    EXPECT_NE (saved.find ("<GUIRATE> 25000 </GUIRATE>"), std::string::npos) << saved;
}

} // namespace scalar_properties_test
