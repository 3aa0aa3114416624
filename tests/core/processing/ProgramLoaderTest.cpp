/*
 * Checks loading a program from a numbered location into the core, from reading plain or packaged
 * files to the engine state that results. A test writes program and vector files into the
 * fixture's folder, places a name at a location and loads that location. It then reads the outcome
 * from the core, from `Access` for internal state, and from the log, whose lines show how far a
 * load came. A load that fails is followed by one of location 0, so a true result alone does not
 * prove that the requested program is playing; that is why `hasFallenBack` or the program name is
 * checked as well.
 */
#include "core/processing/ProcessingCore.h"

#include "tests/core/processing/CoreTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>
#include <mutex>
#include <string>
#include <vector>

namespace program_loader_test
{

using core_testing::CoreFolder;
using core_testing::CoreParts;
using core_testing::holdsInOrder;
using core_testing::kernelSlot;
using core_testing::Loader;
using core_testing::program;
using core_testing::tag;
using core_testing::key;
using core_testing::logTexts;
using core_testing::makeCore;
using core_testing::packageBytes;
using core_testing::waveBytes;
using Access = ProcessingCoreTestAccess;
using Standby = ProcessingCore::Standby;

// The texts from the first one starting with `from` up to (not with) the next
// one starting with `to`.
std::vector<std::string> between (const std::vector<std::string>& texts, const std::string& from, const std::string& to)
{
    // `rfind (from, 0) == 0` can match only at position 0, so it is a prefix test. Without a line
    // that starts with `from` the result is empty; without a later one that starts with `to` it
    // runs to the end of the log.
    auto first = std::find_if (texts.begin(), texts.end(), [&] (const std::string& t) { return t.rfind (from, 0) == 0; });
    if (first == texts.end())
        return {};
    auto last = std::find_if (first + 1, texts.end(), [&] (const std::string& t) { return t.rfind (to, 0) == 0; });
    return std::vector<std::string> (first, last);
}

bool holds (const std::vector<std::string>& texts, const std::string& start)
{
    return std::any_of (texts.begin(), texts.end(), [&] (const std::string& t) { return t.rfind (start, 0) == 0; });
}

TEST (ProgramLoader, APlainAndAPackagedLoadLogTheirStepsInOrder)
{
    Loader f;
    f.writeProgram ("PLAIN.xml", program ("Plain", kernelSlot (1)));
    f.place (5, "PLAIN");
    // The log already holds lines from setting up the fixture. Its size before the load is passed
    // on as the starting point, so that older lines cannot satisfy the expected order; it is taken
    // again before the second load.
    size_t from = f.log().size();
    ASSERT_TRUE (f.load (5));
    EXPECT_FALSE (f.core->hasFallenBack());
    EXPECT_EQ (f.programName(), "Plain");
    EXPECT_TRUE (holdsInOrder (f.log(),
                               {"ldpsm starts: 5", "file-system manager starts", "loader starts", "load_ starts", "load_ ends",
                                "buffers allocation starts", "optimization adjustment starts", "CONVOLUTION:",
                                "optimization adjustment ends", "name: Plain", "buffers allocation ends", "ldpsm ends"},
                               from))
        << f.folder.log();

    // The vectors of a packaged program come from its vector package only.
    f.folder.write ("programs/LEAD.z2p", packageBytes ({{"LEAD.XML", program ("Lead", kernelSlot (1, "w.wav"))}}));
    // The program asks for `w.wav` while the package entry is `W.WAV`, so the load also shows that
    // the difference in case does not keep the vector from being found.
    f.folder.write ("vectors/LEAD.z2v", packageBytes ({{"W.WAV", waveBytes (32)}}));
    f.place (6, "LEAD");
    from = f.log().size();
    ASSERT_TRUE (f.load (6));
    EXPECT_FALSE (f.core->hasFallenBack());
    EXPECT_EQ (f.programName(), "Lead");
    EXPECT_TRUE (holdsInOrder (f.log(),
                               {"ldpsm starts: 6", "file-system manager starts", "file-system manager loads (program)",
                                "files checked", "file-system manager loads (vector)", "files checked", "loader starts",
                                "load_ starts", "load_ ends", "buffers allocation starts", "CONVOLUTION:", "name: Lead",
                                "buffers allocation ends", "ldpsm ends"},
                               from))
        << f.folder.log();
}

TEST (ProgramLoader, SlotsPlayOnTheTimedRowOrTheDefaultBlockRow)
{
    Loader f;
    f.writeProgram ("TIMED.xml", program ("Timed", kernelSlot (1)));
    // FORCEOT2 takes this program off the timed row: its slot is expected on row 20, although the
    // setting stays at 3 for the whole test.
    f.writeProgram ("BLOCK.xml", program ("Block", tag ("FORCEOT2", "1") + kernelSlot (1)));
    f.place (3, "TIMED");
    f.place (4, "BLOCK");
    ASSERT_EQ (f.core->settings().oTimed, 3);
    ASSERT_TRUE (f.load (3));
    EXPECT_EQ (f.core->playerSlot (0).variantRow, 3);
    EXPECT_EQ (f.core->playerSlot (0).player->row(), 3);
    EXPECT_TRUE (f.core->slotEngineState (0, 0));
    ASSERT_TRUE (f.load (4));
    EXPECT_FALSE (f.core->hasFallenBack());
    EXPECT_EQ (f.core->playerSlot (0).variantRow, 20);
    EXPECT_EQ (f.core->playerSlot (0).player->row(), 20);
    // The first load is checked with 0 as the second argument and this one with 1, so the
    // expectation depends on exactly two loads having been made in this order.
    EXPECT_TRUE (f.core->slotEngineState (0, 1));
    EXPECT_EQ (Access::live (*f.core).engineBlock, f.core->programEngine()->slot (0).dims.block);
}

TEST (ProgramLoader, PathMacrosInTheProgramAreExpanded)
{
    Loader f;
    // The separator after a macro may be a backslash or a slash. In both cases the expected text
    // is the folder path followed directly by `x` or `y`, with no separator added by the test.
    f.writeProgram ("MACRO.xml",
                    program ("Macro", tag ("DESCRIPTION", "$CODENAME at $DATAPATH\\x and $CODEPATH/y") + kernelSlot (1)));
    f.place (3, "MACRO");
    ASSERT_TRUE (f.load (3));
    EXPECT_EQ (f.core->programEngine()->description(),
               Text (("ZORVAN2 at " + f.folder.path() + "x and " + f.folder.path() + "y").c_str()));
}

TEST (ProgramLoader, BadInputFallsBackToLocationZero)
{
    struct Case
    {
        const char* name;
        std::string file;
        std::string contents;
    };
    // Each row breaks a different step: finding a file name, reading the vector, parsing the XML
    // (`</H1>` closes an element that was never opened), reading the slot, or opening a package.
    // All of them must end in the same fallback.
    const Case cases[] = {
        {"an empty location", "", ""},
        {"no location", "-", ""},
        {"a missing vector file", "MISSING.xml", program ("Missing", kernelSlot (1, "nothere.wav"))},
        {"a malformed program", "BROKEN.xml", "<PROGRAM><NAME>Broken</NAME></H1></PROGRAM>"},
        {"a slot without its element", "EMPTY.xml", program ("Empty", tag ("H1", ""))},
        {"a program package without its vector package", "NOVEC.z2p",
         packageBytes ({{"NOVEC.XML", program ("No vectors", kernelSlot (1))}})},
        {"a file that is no package", "JUNK.z2p", "not a package at all"},
    };
    for (const Case& row : cases)
    {
        SCOPED_TRACE (row.name);
        Loader f;
        // The file name doubles as a switch. "-" asks for location -9, while an empty name asks
        // for location 9 with nothing placed there. Both are shorter than two characters, so the
        // size test below skips writing a file for them.
        const int32_t location = row.file == "-" ? -9 : 9;
        if (row.file.size() > 1)
        {
            f.writeProgram (row.file, row.contents);
            f.place (9, row.file);
        }
        // The load reports success because location 0 could be loaded in place of the requested
        // one; only the flag, the name "Init" and the second "ldpsm starts" line reveal the
        // failure.
        EXPECT_TRUE (f.load (location));
        EXPECT_TRUE (f.core->hasFallenBack());
        EXPECT_EQ (f.programName(), "Init");
        EXPECT_TRUE (holdsInOrder (f.log(), {"ldpsm starts: " + std::to_string (location), "ldpsm starts: 0",
                                             "file-system manager starts (INIT)", "name: Init", "ldpsm ends"}));
    }
}

TEST (ProgramLoader, TheVersionWindowIsComparedAsText)
{
    struct Case
    {
        std::string vf;
        std::string vt;
        bool accepted;
    };
    // VF is the lower and VT the upper end of the window, and both ends are included: the second
    // row accepts with 1.4.006 on both sides. In the last row the third character decides, as '1'
    // sorts before '4'; compared as numbers, 10 would be above 4 and the program would be refused.
    const Case cases[] = {
        {"1.4.007", "9.9.999", false},
        {"1.4.006", "1.4.006", true},
        {"0.0.000", "1.4.005", false},
        {"1.10.0", "2", true}, // text order: "1.10.0" sorts before "1.4.006"
    };
    for (const Case& row : cases)
    {
        SCOPED_TRACE (row.vf + " " + row.vt);
        Loader f;
        f.writeProgram ("V.xml", program ("Versioned", tag ("VF", row.vf) + tag ("VT", row.vt) + kernelSlot (1)));
        f.place (7, "V");
        EXPECT_TRUE (f.load (7));
        EXPECT_EQ (f.core->hasFallenBack(), ! row.accepted);
        // The fallback writes the same kinds of lines, including its own "ldpsm ends", so the log
        // is cut where location 0 starts. When the program is accepted there is no such line and
        // the cut reaches the end of the log.
        const std::vector<std::string> load = between (f.log(), "ldpsm starts: 7", "ldpsm starts: 0");
        // The window is checked after the buffers allocation has started, so a refused program
        // still logs that start but neither of the two end lines.
        EXPECT_TRUE (holds (load, "buffers allocation starts"));
        EXPECT_EQ (holds (load, "buffers allocation ends"), row.accepted);
        EXPECT_EQ (holds (load, "ldpsm ends"), row.accepted);
    }
}

TEST (ProgramLoader, AVectorPackageUnderTheProgramFolderNameIsFound)
{
    Loader f;
    f.writeProgram ("KIT.z2p", packageBytes ({{"KIT.XML", program ("Kit", kernelSlot (1, "k.wav"))}}));
    // The vector package lies in `programs` here, not in `vectors` as for the packaged load
    // further up.
    f.folder.write ("programs/KIT.z2v", packageBytes ({{"K.WAV", waveBytes (20)}}));
    f.place (4, "KIT");
    EXPECT_TRUE (f.load (4));
    EXPECT_FALSE (f.core->hasFallenBack());
    EXPECT_EQ (f.programName(), "Kit");
}

TEST (ProgramLoader, ARateTemplateMountsThePackageOfTheCoresRateAndIsDropped)
{
    Loader f ("", 48000);
    // Packages for both rates exist and both are complete, so picking the wrong one would load
    // without an error and show only in the program name.
    for (const char* rate : {"44", "48"})
    {
        const std::string stem = std::string ("LEAD_") + rate;
        f.writeProgram (stem + ".z2p", packageBytes ({{stem + ".XML", program ("Lead " + std::string (rate), kernelSlot (1))}}));
        f.folder.write ("vectors/" + stem + ".z2v", packageBytes ({{"V.WAV", waveBytes (16, 1, 48000)}}));
    }
    f.place (8, "LEAD_44");
    FileSystemManager& library = *f.core->library();
    {
        LibraryLock::Scoped hold (library.lock());
        library.slotTable().at (8)->rateTemplate = "LEAD_$RATEKHZ.z2p";
    }
    ASSERT_TRUE (f.load (8));
    EXPECT_FALSE (f.core->hasFallenBack());
    EXPECT_EQ (f.programName(), "Lead 48");
    // The template gave `LEAD_48.z2p` for the 48000 Hz core, and that name has replaced both the
    // placed `LEAD_44` and the template, so the slot now holds an ordinary file name.
    const FileSystemManager::SlotFileName name = library.slotFileName (8, FileSystemManager::NameForm::bare);
    EXPECT_EQ (name.name, "LEAD_48.z2p");
    EXPECT_FALSE (name.rateTemplated);
}

TEST (ProgramLoader, TheProgramsSlotLimitWithinTheSlotsRead)
{
    struct Case
    {
        const char* hdim;
        int16_t active;
    };
    // Only a limit from 1 up to the number of slots read has an effect: 2 leaves two of the three
    // slots active. With 0, -1 or 12 all three stay active. The number of slots read is 3 in every
    // row.
    const Case cases[] = {{"0", 3}, {"12", 3}, {"2", 2}, {"-1", 3}};
    for (const Case& row : cases)
    {
        SCOPED_TRACE (row.hdim);
        Loader f (key ("HDIM", "10"));
        f.writeProgram ("THREE.xml", program ("Three", tag ("HDIM", row.hdim) + kernelSlot (1) + kernelSlot (2) + kernelSlot (3)));
        f.place (3, "THREE");
        ASSERT_TRUE (f.load (3));
        EXPECT_FALSE (f.core->hasFallenBack());
        EXPECT_EQ (Access::live (*f.core).slotCount, 3);
        EXPECT_EQ (Access::live (*f.core).activeSlots, row.active);
        // Slot indexes start at 0, so index 2 is the third slot, the one that the limit of 2
        // switches off; it has a time above zero only while it is active.
        EXPECT_EQ (f.core->slotTime (2, 0) > 0.0, row.active == 3);
    }
}

TEST (ProgramLoader, SkippingDuplicatesLoadsAProgramOnce)
{
    Loader f (key ("SKIPDUPLICATES", "1"));
    f.writeProgram ("PLAIN.xml", program ("Plain", kernelSlot (1)));
    f.place (5, "PLAIN");
    const size_t from = f.log().size();
    const auto select = [&] {
        return f.core->selectProgram (5, Standby::restoreAfter, ForcedRate::ignore, MixValues::read);
    };
    EXPECT_EQ (select(), 5);
    EXPECT_EQ (select(), 5);
    const std::vector<std::string> texts = f.log();
    // Counting the prefix without a location number includes a fallback to location 0, so exactly
    // one line means one load and no failure.
    EXPECT_EQ (std::count_if (texts.begin() + static_cast<std::ptrdiff_t> (from), texts.end(),
                              [] (const std::string& t) { return t.rfind ("ldpsm starts:", 0) == 0; }),
               1);
    EXPECT_EQ (f.core->currentLocation(), 5);
    EXPECT_TRUE (f.core->isProgramSelected());
}

TEST (ProgramLoader, TheAlignmentOffsetMovesTheInputWritePositionAndTheLatencyStays)
{
    // 5 ms forced offset: room for offsets of 100 and 40 samples (2268 and 908 us at 44100 Hz).
    Loader f (key ("FORCEOFFSET", "5000"));
    // 2268 us x 44100 / 1000000 is 100.02 and 908 us gives 40.04, hence the offsets of 100 and 40
    // samples expected below.
    f.writeProgram ("LATE.xml", program ("Late", kernelSlot (1, "v.wav", tag ("OFFSET", "2268"))));
    f.writeProgram ("EARLY.xml", program ("Early", kernelSlot (1, "v.wav", tag ("OFFSET", "908"))));
    f.place (3, "LATE");
    f.place (20, "EARLY");
    ProcessingCore& core = *f.core;
    const int32_t ring = Access::workBuffer (core);
    const int32_t start = Access::rings (core).inputWrite;
    // Latency is the distance round the ring from the output read position to the input write
    // position, plus the program's offset. An offset of 100 moves the write position back by 100,
    // so the sum stays the same.
    const auto latency = [&] {
        const RingPositions& rings = Access::rings (core);
        return wrapRingPosition (rings.inputWrite, -rings.outputRead, ring) + Access::live (core).programOffset;
    };
    EXPECT_EQ (latency(), core.latencySamples());

    ASSERT_TRUE (f.load (3));
    EXPECT_EQ (Access::live (core).programOffset, 100);
    EXPECT_EQ (Access::rings (core).inputWrite, wrapRingPosition (start, -100, ring));
    EXPECT_EQ (latency(), core.latencySamples());

    ASSERT_TRUE (f.load (20));
    EXPECT_EQ (Access::live (core).programOffset, 40);
    // The position is measured from `start`, taken before the first load, not from where the
    // previous program left it. Offsets must not add up: 40 after 100 gives -40, not -140.
    EXPECT_EQ (Access::rings (core).inputWrite, wrapRingPosition (start, -40, ring));
    EXPECT_EQ (latency(), core.latencySamples());
    const RingPositions& rings = Access::rings (core);
    // The tick position has to move along with the input write position, or the lookahead would
    // change with each program's offset.
    EXPECT_EQ (wrapRingPosition (rings.inputWrite, -rings.tickPosition, ring), core.settings().lookaheadSamples);
}

TEST (ProgramLoader, GainPadsWorkSampleBySampleAtTheirOwnRate)
{
    Loader f;
    // The program has a gain pad but no kernel slot, so there is no convolution to dictate a block
    // size: the block is one sample, the rate ratio 1 and the offset 0.
    f.writeProgram ("PADS.xml", program ("Pads", tag ("A1", tag ("CONTROL", tag ("GAINPADFACTOR", "-6")))));
    f.place (2, "PADS");
    ASSERT_TRUE (f.load (2));
    EXPECT_FALSE (f.core->hasFallenBack());
    const EngineLayout& live = Access::live (*f.core);
    EXPECT_TRUE (live.gainPadMode);
    EXPECT_EQ (live.engineBlock, 1);
    EXPECT_EQ (live.rateRatio, 1.0);
    EXPECT_EQ (live.programOffset, 0);
    ASSERT_NE (live.padLeft, nullptr);
}

TEST (ProgramLoader, WithoutAnyProgramTheCoreStaysInStandbyUntilALoadSucceeds)
{
    // The third argument replaces the program at location 0 with one whose slot lacks its element,
    // so the fallback fails as well and nothing is left to play.
    Loader f ("", 44100, program ("Bad init", tag ("H1", "")));
    f.writeProgram ("BAD.xml", "<PROGRAM><NAME>Bad</NAME></H1></PROGRAM>");
    f.writeProgram ("GOOD.xml", program ("Good", kernelSlot (1)));
    f.place (4, "BAD");
    f.place (5, "GOOD");
    // The core is taken out of standby by hand first; otherwise the standby seen after the failed
    // load could be the one it started in.
    Access::leaveStandby (*f.core);
    ASSERT_FALSE (f.core->isInStandby());

    EXPECT_FALSE (f.load (4));
    EXPECT_TRUE (f.core->isInStandby());
    EXPECT_TRUE (f.folder.logHolds ("the core stays in standby")) << f.folder.log();
    EXPECT_FALSE (f.core->lastLoadSucceeded());
    // A failed load must leave no player slot set up; -1 marks a slot without a variant row.
    for (int16_t s = 0; s < f.core->playerSlotCount(); ++s)
        EXPECT_EQ (f.core->playerSlot (s).variantRow, -1) << s;

    EXPECT_TRUE (f.load (5));
    EXPECT_FALSE (f.core->isInStandby());
    EXPECT_EQ (f.programName(), "Good");
}

TEST (ProgramLoader, ARampProgramKeepsTablesOfPeriodPlusOneValuesUntilALoadWithoutARamp)
{
    // Tables exist only while a program with a ramp is loaded: released at the
    // start of every load, made again for a ramp program, gone after a failed one.
    Loader f ("", 44100, program ("Bad init", tag ("H1", "")));
    f.writeProgram ("RAMP.xml", program ("Ramp", tag ("SMOOTH", "1") + kernelSlot (1)));
    f.writeProgram ("FLAT.xml", program ("Flat", kernelSlot (1)));
    f.writeProgram ("BAD.xml", "<PROGRAM><NAME>Bad</NAME></H1></PROGRAM>");
    f.place (3, "RAMP");
    f.place (4, "FLAT");
    f.place (5, "BAD");
    ProcessingCore& core = *f.core;
    // The ASSERT leaves only this lambda, not the test, and keeps the table checks from running on
    // tables that are not ready. The active ramp must point at the values of the slow table
    // itself, not at a copy.
    const auto expectRamp = [&] {
        const RampTables& slow = Access::slowRamp (core);
        ASSERT_TRUE (slow.isReady());
        const int32_t period = Access::rates (core).slowPeriod;
        EXPECT_EQ (slow.period, period);
        EXPECT_EQ (slow.a.count(), period + 1);
        EXPECT_EQ (slow.b.count(), period + 1);
        EXPECT_TRUE (Access::live (core).rampActive);
        EXPECT_EQ (Access::rampFirst (core), slow.a.doubles());
    };
    const auto expectNoRamp = [&] {
        EXPECT_FALSE (Access::slowRamp (core).isReady());
        EXPECT_FALSE (Access::fastRamp (core).isReady());
        EXPECT_FALSE (Access::live (core).rampActive);
        EXPECT_EQ (Access::rampFirst (core), nullptr);
    };

    ASSERT_TRUE (f.load (3));
    expectRamp();
    ASSERT_TRUE (f.load (4));
    EXPECT_EQ (f.programName(), "Flat");
    expectNoRamp();
    ASSERT_TRUE (f.load (3));
    expectRamp();
    // Loading the ramp program again just before this matters: the tables exist at this point, so
    // finding them gone shows that the failed load released them.
    EXPECT_FALSE (f.load (5)); // and location 0 fails too
    expectNoRamp();
}

// Records every non-audio hold of the process lock.
class HoldRecorder final : public ProcessLockObserver
{
public:
    // Holds may be reported from several threads, so the totals are changed under the recorder's
    // own mutex. Holds by the audio thread are left out, since the test is about what makes that
    // thread wait.
    void processLockHeld (bool audioThread, int64_t heldMicros, uint64_t poolRequests) override
    {
        std::lock_guard<std::mutex> hold (mutex);
        if (audioThread)
            return;
        ++holds;
        longestMicros = std::max (longestMicros, heldMicros);
        requests += poolRequests;
    }
    std::mutex mutex;
    int64_t holds = 0;
    int64_t longestMicros = 0;
    uint64_t requests = 0;
};

TEST (ProgramLoader, LongLoadsAndResizesDoNoWorkUnderTheProcessLock)
{
    Loader f (key ("LFREQD", "10000000") + key ("DL", "2"));
    // 441000 samples are ten seconds at 44100 Hz, long enough that reading or allocating under the
    // lock would involve a large amount of data.
    f.folder.write ("vectors/long.wav", waveBytes (441000, 2));
    f.writeProgram ("LONG.xml", program ("Long", kernelSlot (1, "long.wav")));
    f.place (5, "LONG");
    HoldRecorder recorder;
    f.core->setProcessLockObserver (&recorder);
    ASSERT_TRUE (f.load (5));
    EXPECT_FALSE (f.core->hasFallenBack());
    f.core->resizeSlot (0, 1, 5000000.0);
    f.core->resizeSlot (0, 0, 5000.0);
    // The recorder is declared after `f` and so is destroyed before it; detaching it here keeps
    // the core from holding a pointer to a dead object, and the totals can then be read without
    // the mutex.
    f.core->setProcessLockObserver (nullptr);
    // Without at least one recorded hold, the zero requests checked next would prove nothing. The
    // longest hold depends on the machine, so it is only printed and recorded, not compared with a
    // limit.
    EXPECT_GT (recorder.holds, 0);
    EXPECT_EQ (recorder.requests, 0U); // nothing is allocated (nor read) while the audio path waits
    std::cout << "process-lock holds: " << recorder.holds << ", longest " << recorder.longestMicros << " us\n";
    RecordProperty ("longestProcessLockHoldMicros", static_cast<int> (recorder.longestMicros));
}

} // namespace program_loader_test
