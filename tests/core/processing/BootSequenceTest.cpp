/*
 * Checks how a ProcessingCore starts up: its boot steps run singly or all at once, what stops
 * them, which files they read, save or delete, and how its meters are set up. A test fills a
 * BootFolder with setup, list and program files, and whatever it adds there or to the parts is in
 * place before makeCore. Steps then run mostly through bootOnce, which hands back the result, step
 * number, status line and first and late flags of one bootStep call. The effects are read from the
 * core's state, its log and the setup file, and passesDelayed plays audio through a core whose
 * boot failed.
 */
#include "tests/core/processing/BootTestSupport.h"

#include "core/properties/PropertyIds.h"

#include "tests/core/processing/AudioPathTestSupport.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace boot_sequence_test
{

using boot_testing::baseKeys;
using boot_testing::bootOnce;
using boot_testing::BootFolder;
using boot_testing::listEntry;
using boot_testing::savedKey;
using boot_testing::setupList;
using boot_testing::StepResult;
using core_testing::key;
using Access = BootTestAccess;

// Output against the input delayed by the core's latency (the bypass path).
bool passesDelayed (ProcessingCore& core)
{
    // The 4096 frames are 16 whole blocks of 256. runBlock does no bounds check, so the signal
    // length has to stay a multiple of the block size.
    const audio_path_testing::Signal in = audio_path_testing::Signal::noise (4096, 3);
    audio_path_testing::Signal out (in.size());
    for (size_t at = 0; at < in.size(); at += 256)
        audio_path_testing::runBlock (core, in, out, at, 256);
    const auto delay = static_cast<size_t> (core.latencySamples());
    for (size_t t = 0; t < in.size(); ++t)
    {
        // The first `delay` samples must be silence, and after that sample t must equal input
        // sample t - delay. Only the left channel is compared.
        const double want = t >= delay ? in.left[t - delay] : 0.0;
        if (std::abs (out.left[t] - want) > 1e-12)
            return false;
    }
    return true;
}

TEST (BootSequence, EveryStepLeavesItsStatusLineInOrderAndStepTenStartsTheCore)
{
    // Runs the steps singly, so the state between two steps can be checked as well as the end
    // state.
    BootFolder f;
    CountedRef<ProcessingCore> core = f.makeCore();
    ASSERT_FALSE (core->isDead());
    // Indexed by step number. The Ok lines are compared exactly, trailing spaces included, and the
    // last two steps give the same text.
    const std::vector<std::string> expected = {
        "SONIVARA LOADER ver 1.4.006", "DEBUG level: 7", "MASTER Ok (zorvan2.xml)", "ROM MEMORY Ok (list.xml)",
        "PROGRAM MANAGER Ok ", "SSE2 supported ", "CONVOLVER ENGINE Ok ", "GRAPHICS Ok ", "PROGRAM #0 Ok (init)",
        "SETTINGS Ok ", "STARTING...", "STARTING..."};
    for (int32_t step = 0; step < 12; ++step)
    {
        SCOPED_TRACE (step);
        // Read before the call, so it shows what the earlier steps left. At step 10 the core is
        // still not started, and at step 11 it is started because step 10 has run.
        EXPECT_EQ (core->isNotStarted(), step <= 10);
        // Standby is required up to the call of step 10. Before step 11 either state is accepted,
        // and the end state is checked after the loop.
        EXPECT_TRUE (core->isInStandby() || step > 10);
        const StepResult r = bootOnce (*core, false);
        EXPECT_TRUE (r.result);
        EXPECT_EQ (r.step, step);
        EXPECT_EQ (r.status, expected[static_cast<size_t> (step)]);
        // The first flag belongs to the step just run: set for step 0 alone, while late is set
        // from step 11 on, not yet for step 10.
        EXPECT_EQ (r.first, step == 0);
        EXPECT_EQ (r.late, step >= 11);
        // The step number names the step that ran and the counter the next one, so after step 3
        // the counter is 4.
        EXPECT_EQ (core->bootStepCounter(), step + 1);
    }
    EXPECT_FALSE (core->isNotStarted());
    EXPECT_FALSE (core->isInStandby());
    EXPECT_EQ (core->currentLocation(), 0);
    EXPECT_EQ (core->programEngine()->programName(), "Init");

    // Past the last step nothing runs: the step stays, the status is empty.
    const StepResult after = bootOnce (*core, true);
    EXPECT_TRUE (after.result);
    EXPECT_EQ (after.step, -1);
    EXPECT_EQ (after.status, "");
    EXPECT_TRUE (after.late);
    EXPECT_EQ (core->bootStepCounter(), 12);
}

TEST (BootSequence, AllRunsEveryRemainingStepOnceAndASecondCallRunsNothing)
{
    BootFolder f;
    CountedRef<ProcessingCore> core = f.makeCore();
    // One call runs steps 0 to 11 but reports the last one only. That is why first is false here
    // although step 0 ran within the same call.
    const StepResult r = bootOnce (*core, true);
    EXPECT_TRUE (r.result);
    EXPECT_EQ (r.step, 11);
    EXPECT_EQ (r.status, "STARTING...");
    EXPECT_FALSE (r.first);
    EXPECT_TRUE (r.late);
    EXPECT_EQ (core->bootStepCounter(), 12);
    EXPECT_FALSE (core->isNotStarted());

    // Taken after the full boot, so an unchanged log size shows that the second call logged
    // nothing.
    const size_t loads = f.log().size();
    const StepResult again = bootOnce (*core, true);
    EXPECT_TRUE (again.result);
    EXPECT_EQ (again.status, "");
    EXPECT_EQ (f.log().size(), loads); // no step ran, nothing was loaded
    EXPECT_EQ (core->bootStepCounter(), 12);
}

// A failing step stops the boot for good: the core stays not started and in
// standby, and its audio passes with the core's delay.
TEST (BootSequence, AFailingStepLeavesItsKoLineAndEveryLaterCallFails)
{
    struct Case
    {
        const char* name;
        std::string setupText;   // the whole setup file
        std::string list;        // the setup list ("" none)
        std::string koLine;
        // A failing step is counted too. MASTER is step 2 and leaves 3, the setup list is step 3
        // and leaves 4, program #0 is step 8 and leaves 9.
        int16_t counter;
    };
    const std::string keys = baseKeys();
    // Each case breaks a later step than the one before: a setup file without a MASTER section, a
    // missing setup list, and a list whose location 0 names a file that was not written.
    const Case cases[] = {
        {"no MASTER", "<ENGINE1>" + key ("DL", "1") + "</ENGINE1>", BootFolder::defaultList(),
         "MASTER Ko: master descriptor not found (zorvan2.xml)", 3},
        {"no setup list", "<MASTER>" + keys + "</MASTER>", "", "ROM MEMORY Ko: rom descriptor not found (list.xml)", 4},
        {"empty location 0", "<MASTER>" + keys + "</MASTER>", setupList ({listEntry (0, "MISSING.xml")}), "PROGRAM #0 Ko",
         9},
    };
    for (const Case& row : cases)
    {
        SCOPED_TRACE (row.name);
        BootFolder f (keys, row.list);
        // Replaces the setup file with the text of the case. It must come before makeCore, as the
        // core is built on this folder.
        f.folder.write ("ZORVAN2.XML", row.setupText);
        CountedRef<ProcessingCore> core = f.makeCore();
        ASSERT_FALSE (core->isDead());
        const StepResult r = bootOnce (*core, true);
        EXPECT_FALSE (r.result);
        EXPECT_EQ (r.status, row.koLine);
        EXPECT_EQ (core->bootStepCounter(), row.counter);
        EXPECT_TRUE (core->hasBootFailed());
        // Both ways of calling are tried, since neither the single step nor the run of all steps
        // may go past a failure. The counter must stay where the failing step left it.
        for (bool all : {false, true})
        {
            const StepResult later = bootOnce (*core, all);
            EXPECT_FALSE (later.result);
            EXPECT_EQ (later.status, "");
        }
        EXPECT_EQ (core->bootStepCounter(), row.counter);
        EXPECT_TRUE (core->isNotStarted());
        EXPECT_TRUE (core->isInStandby());
        // Comes after the repeated calls, so it also shows that they did not disturb the standby
        // audio path.
        EXPECT_TRUE (passesDelayed (*core));
    }
}

TEST (BootSequence, ADeadCoreReturnsFalseAndWritesNoOutput)
{
    BootFolder f;
    f.parts = core_testing::deadCoreParts(); // the core cannot be built
    CountedRef<ProcessingCore> core = f.makeCore();
    ASSERT_TRUE (core->isDead());
    // Calls bootStep directly, because the test needs its own starting values. With 77, a text,
    // first true and late false, a call that reset its outputs to zero, empty or false would show
    // in the first three.
    int32_t step = 77;
    Text status ("unchanged");
    bool first = true;
    bool late = false;
    EXPECT_FALSE (core->bootStep (true, step, status, first, late));
    EXPECT_EQ (step, 77);
    EXPECT_EQ (status, "unchanged");
    EXPECT_TRUE (first);
    EXPECT_FALSE (late);
}

TEST (BootSequence, FrozenBootReadsTheScanListIntoBankTwo)
{
    BootFolder f (baseKeys() + key ("SCANBOOT", "1") + key ("FROZENBOOT", "1"));
    f.folder.write ("programs/THIRD.xml", boot_testing::mixProgram ("Third"));
    // Writes the scan list by hand, so the boot has one to read without a scan having made it. Its
    // entry 0 is expected at location 200, the start of bank two.
    f.folder.write ("setups/~scanboot.xml", setupList ({listEntry (0, "THIRD.xml")}));
    CountedRef<ProcessingCore> core = f.makeCore();
    ASSERT_TRUE (bootOnce (*core, true).result);
    EXPECT_EQ (core->library()->slotName (200), "Third");
    // The setup list's own programs keep their places: bank two is filled beside them, not over
    // them.
    EXPECT_EQ (core->library()->slotName (1), "Second");
}

// The plug-in hands every core its instance's file store: a library in a
// folder still scans it, and the list it writes is the one a frozen boot reads.
TEST (BootSequence, AScanWithTheInstancesStoreListsTheUnlistedProgramsInBankTwo)
{
    BootFolder f (baseKeys() + key ("SCANBOOT", "1"));
    // The store has to be in the parts, with its folder set, before makeCore takes them.
    f.parts.store = makeCounted<FileStore> (f.parts.pool);
    f.parts.store->setFolder (Text (f.folder.temp.withSlash().c_str()));
    f.folder.write ("programs/THIRD.xml", boot_testing::mixProgram ("Third"));
    CountedRef<ProcessingCore> core = f.makeCore();
    ASSERT_TRUE (bootOnce (*core, true).result);
    EXPECT_EQ (core->library()->slotName (200), "Third");
    // THIRD is the only unlisted program, so the scan fills one location and the next still has
    // the name "0".
    EXPECT_EQ (core->library()->slotName (201), "0");
    // The search text is exact: the written list gives the name in capitals, without the .xml
    // ending and with a space on each side.
    EXPECT_NE (f.read ("setups/~scanboot.xml").find ("<FILENAME> THIRD </FILENAME>"), std::string::npos);
    EXPECT_FALSE (f.logged ("***ERROR***"));
}

TEST (BootSequence, AnUnusableFrequencyVariantBecomesTwentyBeforeThePlayersAreSetAndIsSavedSo)
{
    for (const char* row : {"26", "3"}) // outside the table; not block-based
    {
        SCOPED_TRACE (row);
        BootFolder f (baseKeys() + key ("OFREQD", row));
        CountedRef<ProcessingCore> core = f.makeCore();
        ASSERT_TRUE (bootOnce (*core, true).result);
        EXPECT_EQ (core->settings().oFreqD, 20);
        // The corrected row must have reached the players too, not only the settings, so each slot
        // is asked for its default row.
        for (int16_t s = 0; s < core->playerSlotCount(); ++s)
            EXPECT_EQ (Access::player (*core, s).defaultRowNumber(), 20);
        EXPECT_EQ (savedKey (f.read ("ZORVAN2.XML"), "OFREQD"), "20"); // FASTBOOT was absent: saved
        EXPECT_FALSE (f.logged ("diagnostic starts"));
    }
}

TEST (BootSequence, AnAbsentDspBufferIsSavedAsTheHostBlockRoundedUpWithin512And8192)
{
    struct Case
    {
        int32_t hostBlock;
        const char* saved;
    };
    // Spells the keys out in place of baseKeys() so that DSPBUFFER is absent. FASTBOOT is given as
    // 1, and the file must still be saved with the new key.
    const std::string keys = key ("DL", "1") + key ("PROGRAMSUBPATH", "programs/") + key ("VECTORSUBPATH", "vectors/")
                             + key ("SETUPSUBPATH", "setups/") + key ("SETUPROMNAME", "List.xml")
                             + key ("SCANBOOT", " 0 ") + key ("HDIMMAX", "2") + key ("OTIMED", "3")
                             + key ("FASTBOOT", "1");
    // 100 is raised to the lower bound 512, 3000 goes up to the next power of two, 4096, 20000 is
    // held at the upper bound 8192, and 512 stays as it is.
    for (const Case row : {Case {100, "512"}, Case {3000, "4096"}, Case {20000, "8192"}, Case {512, "512"}})
    {
        SCOPED_TRACE (row.hostBlock);
        BootFolder f (keys);
        CountedRef<ProcessingCore> core = f.makeCore();
        // Kept from before the boot, to show that the derived size goes to the file only: the
        // running core goes on with the buffer size it was built with.
        const int32_t processing = core->settings().dspBufferSamples;
        core->setHostBlockSize (row.hostBlock); // before the first resume, as hosts do
        ASSERT_TRUE (bootOnce (*core, true).result);
        EXPECT_EQ (savedKey (f.read ("ZORVAN2.XML"), "DSPBUFFER"), row.saved);
        EXPECT_EQ (core->settings().dspBufferSamples, processing);
        EXPECT_EQ (savedKey (f.read ("ZORVAN2.XML"), "FASTBOOT"), "1");
    }
}

TEST (BootSequence, ASetupWithEveryKeyGivenAndNoInstallerIsNotWritten)
{
    BootFolder f (baseKeys() + key ("FASTBOOT", " 0 "));
    // The whole text is compared, so even a save that only changed the layout would show, such as
    // one that dropped the spaces in " 0 ".
    const std::string before = f.read ("ZORVAN2.XML");
    CountedRef<ProcessingCore> core = f.makeCore();
    ASSERT_TRUE (bootOnce (*core, true).result);
    EXPECT_EQ (f.read ("ZORVAN2.XML"), before);
}

// The start location marked LOAD is selected at step 8; a rate the host
// gave during the boot is adopted first.
TEST (BootSequence, TheStartLocationIsSelectedAfterTheHostRateRecordedDuringTheBoot)
{
    const std::string list = setupList ({listEntry (0, "INIT.xml"), listEntry (1, "SECOND.xml", true)});
    {
        BootFolder f (baseKeys(), list);
        CountedRef<ProcessingCore> core = f.makeCore (44100);
        // Eight calls run steps 0 to 7, so the rate below arrives just before step 8 selects the
        // program.
        for (int i = 0; i < 8; ++i)
            ASSERT_TRUE (bootOnce (*core, false).result);
        core->setSampleRate (48000);
        const StepResult r = bootOnce (*core, false);
        // The line says #0 although location 1 was selected. The name in brackets is what tells
        // which program was loaded.
        EXPECT_EQ (r.status, "PROGRAM #0 Ok (second)");
        EXPECT_TRUE (f.logged ("boots *rate:48000"));
        EXPECT_EQ (core->currentLocation(), 1);
        EXPECT_EQ (core->programEngine()->programName(), "Second");
        EXPECT_EQ (core->sampleRate(), 48000);
        // The 3 ms program rate at 48 kHz: 144 samples.
        EXPECT_EQ (Access::rates (*core).slowPeriod, 144);
    }
    {
        // The counterpart without a host rate: the start location is selected all the same, and no
        // rate line is logged.
        BootFolder f (baseKeys(), list);
        CountedRef<ProcessingCore> core = f.makeCore (44100);
        ASSERT_TRUE (bootOnce (*core, true).result);
        EXPECT_FALSE (f.logged ("boots *rate:"));
        EXPECT_EQ (core->currentLocation(), 1);
    }
}

// The display drives the boot through properties 144 to 148.
TEST (BootSequence, ThePropertyInterfaceRunsStepsAndReadsWhatTheLastCallLeft)
{
    using Id = PropertyIds;
    BootFolder f;
    CountedRef<ProcessingCore> core = f.makeCore();
    // The value written chooses the mode: false runs one step, true runs the remaining ones.
    core->setBool (Id::bootStep, false, nullptr);
    EXPECT_EQ (core->getInt (Id::bootStepNumber, nullptr), 0);
    // The same property id answers two ways: as an integer the step number, as a text the status
    // line of that step.
    EXPECT_EQ (core->getText (Id::bootStepNumber, nullptr), "SONIVARA LOADER ver 1.4.006");
    EXPECT_TRUE (core->getBool (Id::bootAtFirstStep, nullptr));
    EXPECT_FALSE (core->getBool (Id::bootPastStepTen, nullptr));
    EXPECT_TRUE (core->getBool (Id::bootCallSucceeded, nullptr));
    core->setBool (Id::bootStep, true, nullptr);
    EXPECT_EQ (core->getInt (Id::bootStepNumber, nullptr), 11);
    EXPECT_EQ (core->getText (Id::bootStepNumber, nullptr), "STARTING...");
    EXPECT_FALSE (core->getBool (Id::bootAtFirstStep, nullptr));
    EXPECT_TRUE (core->getBool (Id::bootPastStepTen, nullptr));
    EXPECT_TRUE (core->getBool (Id::bootCallSucceeded, nullptr));
    EXPECT_FALSE (core->isNotStarted());

    BootFolder bare (baseKeys(), "");
    CountedRef<ProcessingCore> failing = bare.makeCore();
    failing->setBool (Id::bootStep, true, nullptr);
    // The number is that of the step that failed, 3, not the counter, which has already moved on
    // to 4.
    EXPECT_EQ (failing->getInt (Id::bootStepNumber, nullptr), 3);
    EXPECT_EQ (failing->getText (Id::bootStepNumber, nullptr), "ROM MEMORY Ko: rom descriptor not found (list.xml)");
    EXPECT_FALSE (failing->getBool (Id::bootCallSucceeded, nullptr));
}

// ---- The installer file ----

TEST (BootInstaller, WithoutItsOwnCacheFolderNoFileOfTheDataPathIsDeleted)
{
    // The base keys name no cache folder here. Clearing the cache must then delete nothing, rather
    // than empty the data folder itself.
    BootFolder f;
    f.folder.write ("ZORVAN2_installer.XML", "<MASTER>" + key ("METERTYPE", "8") + "</MASTER>");
    f.folder.write ("notes.txt", "the user's");
    CountedRef<ProcessingCore> core = f.makeCore();
    // The installer is already noticed when the core is built. Its keys reach the saved setup, and
    // the file itself goes, during the boot.
    ASSERT_TRUE (core->settings().installerFound);
    ASSERT_TRUE (bootOnce (*core, true).result);
    EXPECT_TRUE (f.exists ("notes.txt"));
    EXPECT_TRUE (f.exists ("setups/List.xml"));
    EXPECT_EQ (savedKey (f.read ("ZORVAN2.XML"), "METERTYPE"), "8"); // merged, then saved
    EXPECT_FALSE (f.exists ("ZORVAN2_installer.XML"));
}

TEST (BootInstaller, OnlyTheCacheFolderIsEmptied)
{
    // Now a cache folder is named, so the stale entry in it must go while the files beside that
    // folder stay.
    BootFolder f (baseKeys() + key ("CACHESUBPATH", "cache/"));
    f.folder.write ("ZORVAN2_installer.XML", "<MASTER>" + key ("METERTYPE", "8") + "</MASTER>");
    f.folder.write ("cache/old.entry", "stale");
    f.folder.write ("notes.txt", "the user's");
    CountedRef<ProcessingCore> core = f.makeCore();
    ASSERT_TRUE (bootOnce (*core, true).result);
    EXPECT_FALSE (f.exists ("cache/old.entry"));
    EXPECT_TRUE (f.exists ("notes.txt"));
    EXPECT_TRUE (f.exists ("ZORVAN2.XML"));
}

TEST (BootInstaller, AFailedSetupWriteKeepsTheInstaller)
{
    BootFolder f;
    f.folder.write ("ZORVAN2_installer.XML", "<MASTER>" + key ("METERTYPE", "8") + "</MASTER>");
    const std::string before = f.read ("ZORVAN2.XML");
    CountedRef<ProcessingCore> core = f.makeCore();
    // Nine calls run steps 0 to 8, which leaves step 9, the one that saves the settings, as the
    // next to run.
    for (int i = 0; i < 9; ++i)
        ASSERT_TRUE (bootOnce (*core, false).result);
    {
        // The limit is held for this one call, so that the save is what fails. The status line
        // still reads Ok, so the failure shows only in the files.
        testing_support::FileSizeLimit limit (16);
        ASSERT_TRUE (limit.isActive());
        EXPECT_EQ (bootOnce (*core, false).status, "SETTINGS Ok ");
    }
    // The installer must outlive a failed save: its keys are not yet in the setup file, and
    // deleting it would lose them.
    EXPECT_TRUE (f.exists ("ZORVAN2_installer.XML"));
    EXPECT_EQ (f.read ("ZORVAN2.XML"), before);
}

// ---- Meters ----

TEST (BootMeters, EachMeterTypeGivesItsFollowerSettings)
{
    struct Case
    {
        int16_t type;
        int16_t detector;
        // At 44.1 kHz 2646 samples are 60 ms, 1323 are 30 ms, 13230 are 300 ms and 88200 are 2 s.
        int32_t attack; // samples at 44.1 kHz
        int32_t release;
        int32_t stages;
        double overshoot;
    };
    const Case cases[] = {
        {2, 2, 2646, 1323, 1, 0.0},
        {8, 8, 88200, 0, 1, 0.0},
        {33, 33, 13230, 13230, 2, 0.1},
        {5, 5, 13230, 13230, 1, 0.0},
    };
    BootFolder f;
    CountedRef<ProcessingCore> core = f.makeCore (44100);
    // One core goes through all the cases, so each set-up must also overwrite what the last one
    // left, such as the overshoot of 0.1 from type 33 before type 5.
    for (const Case& row : cases)
    {
        SCOPED_TRACE (row.type);
        // Forced, because type 2 is already the type in the settings and an unforced call would
        // leave the meters as built.
        core->setupMeters (row.type, true);
        EXPECT_EQ (core->settings().meterType, row.type);
        for (int32_t m = 0; m < 6; ++m)
        {
            const EvfSettings& s = Access::meter (*core, m).settings();
            // Meters 4 and 5 do not follow the meter type: they keep detector 4, 300 ms both ways,
            // one stage and no overshoot in each case.
            const bool pan = m >= 4;
            EXPECT_EQ (s.type, pan ? 4 : row.detector);
            EXPECT_EQ (s.minAttackSamples, pan ? 13230 : row.attack);
            // Minimum and maximum are equal, which leaves the attack a fixed time. The release is
            // checked in the same way.
            EXPECT_EQ (s.maxAttackSamples, s.minAttackSamples);
            EXPECT_EQ (s.minReleaseSamples, pan ? 13230 : row.release);
            EXPECT_EQ (s.maxReleaseSamples, s.minReleaseSamples);
            EXPECT_EQ (s.stages, pan ? 1 : row.stages);
            EXPECT_DOUBLE_EQ (s.overshoot, pan ? 0.0 : row.overshoot);
            EXPECT_DOUBLE_EQ (s.balance, -1.0);
            EXPECT_DOUBLE_EQ (s.adjustDb, 0.0);
            EXPECT_TRUE (Access::meter (*core, m).isActive());
        }
    }
}

TEST (BootMeters, TheSameTypeUnforcedSetsNothingUp)
{
    BootFolder f;
    CountedRef<ProcessingCore> core = f.makeCore (44100);
    // The setting already says 2 before any meter is set up. An unforced call compares types only,
    // so it returns without making the meters active.
    ASSERT_EQ (core->settings().meterType, 2);
    core->setupMeters (2, false);
    EXPECT_FALSE (Access::meter (*core, 0).isActive()); // still as built
    // A type that differs from the setting is set up without force. The repeat after it must leave
    // the setting at 8.
    core->setupMeters (8, false);
    EXPECT_EQ (Access::meter (*core, 0).settings().type, 8);
    core->setupMeters (8, false);
    EXPECT_EQ (core->settings().meterType, 8);
}

} // namespace boot_sequence_test
