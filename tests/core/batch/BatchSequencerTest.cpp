// The sequencer over a test library: the end of a job, the refusal rule,
// the load chains with their messages, the searches, the switches, the
// combination table, and the mended faults of the sequencer itself.
#include "tests/core/batch/BatchTestSupport.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace batch_sequencer_test
{

using batch_testing::Id;
using batch_testing::kernelSlot;
using batch_testing::packageBytes;
using batch_testing::program;
using batch_testing::tag;
using batch_testing::waveBytes;

using batch_testing::BatchLibrary;
using batch_testing::Job;
using core_testing::holdsInOrder;
using Access = ProcessingCoreTestAccess;

bool logHolds (const BatchLibrary& f, const std::string& line, size_t from)
{
    const std::vector<std::string> texts = f.log();
    return std::find (texts.begin() + static_cast<long> (std::min (from, texts.size())), texts.end(), line) != texts.end();
}

// Step names are compared with their case, so "readprogram" matches no step and ends the job just
// as END does, without loading anything.
TEST (BatchSequencer, EndNoStepOrALowerCaseNameEndsTheJobAtTheFirstPoll)
{
    for (const char* step : {"END", "", "readprogram"})
    {
        SCOPED_TRACE (step);
        BatchLibrary f;
        f.plain (3, "HALL", "Hall");
        f.select (3);
        // The core has to be out of standby here, so that the log can show the poll entering
        // standby and leaving it again.
        Access::leaveStandby (*f.core);
        Job job {{"NEWPROGRAM", "3"}};
        // The empty string covers a job without NEXTSTEP: the key is not written at all.
        if (*step != '\0')
            job.push_back ({"NEXTSTEP", step});
        f.post (job);
        // Taken after posting, so that only lines logged by the poll itself are searched.
        const size_t from = f.log().size();
        const int loads = f.loadCount();
        EXPECT_TRUE (f.poll());
        EXPECT_EQ (f.message(), "");
        EXPECT_FALSE (f.core->isInStandby());
        EXPECT_TRUE (holdsInOrder (f.log(), {std::string ("batch ") + step, "smpby starts: true", "smpby starts: false",
                                             "batch terminated"},
                                   from))
            << f.folder.log();
        EXPECT_TRUE (f.poll()); // NEXTSTEP keeps its value: the job stays ended
        EXPECT_EQ (f.loadCount(), loads);
    }
}

TEST (BatchSequencer, ALoadWithoutNewProgramIsRefusedOrKeepsTheProgram)
{
    BatchLibrary f;
    f.plain (3, "HALL", "Hall");
    f.select (3);
    const int loads = f.loadCount();

    f.post ({{"NEXTSTEP", "READPROGRAM"}});
    const size_t from = f.log().size();
    EXPECT_FALSE (f.poll());
    // The refused step stays in the record and the poll returns false, so the job is still pending
    // rather than ended.
    EXPECT_EQ (f.value ("NEXTSTEP"), "READPROGRAM");
    EXPECT_EQ (f.log().size(), from); // nothing logged, no standby switch

    f.post ({{"NEXTSTEP", "READPROGRAM_2"}});
    EXPECT_FALSE (f.poll());
    // The second step treats the missing number differently: it keeps the current program, reports
    // its name and ends the job, and the load count stays the same.
    EXPECT_EQ (f.message(), "LOADED: Hall");
    EXPECT_EQ (f.value ("NEXTSTEP"), "END");
    EXPECT_EQ (f.loadCount(), loads);
    EXPECT_TRUE (f.poll());
}

TEST (BatchSequencer, APlainLoadAnnouncesThenLoadsTheLocation)
{
    BatchLibrary f;
    f.plain (3, "HALL", "Hall");
    f.plain (17, "ROOM", "Room");
    f.select (3);
    f.post ({{"NEWPROGRAM", "17"}, {"NEXTSTEP", "READPROGRAM"}});
    EXPECT_FALSE (f.poll());
    EXPECT_EQ (f.message(), "LOADING: 17");
    EXPECT_EQ (f.value ("NEXTSTEP"), "READPROGRAM_2");
    // The first step only announces. The location must still be 3 here, because the change belongs
    // to READPROGRAM_2.
    EXPECT_EQ (f.core->currentLocation(), 3);
    EXPECT_FALSE (f.poll());
    EXPECT_EQ (f.message(), "LOADED: Room");
    EXPECT_EQ (f.core->currentLocation(), 17);
    EXPECT_TRUE (f.poll());

    f.post ({{"NEWPROGRAM", "0"}, {"NEXTSTEP", "READPROGRAM"}});
    // The announcement of location 0 ends in a space, unlike that of 17, and the comparison is
    // exact.
    EXPECT_EQ (f.runJob(), (std::vector<std::string> {"LOADING: 0 ", "LOADED: Init"}));
    EXPECT_EQ (f.core->currentLocation(), 0);
}

TEST (BatchSequencer, TheStoredProgramKeepsItsEditsWhenLeft)
{
    BatchLibrary f;
    f.plain (3, "HALL", "Hall");
    f.plain (4, "ROOM", "Room");
    f.select (3);
    f.core->setText (Id::programDescription, Text ("edited"), nullptr);
    f.post ({{"NEWPROGRAM", "4"}, {"NEXTSTEP", "READPROGRAM"}});
    f.runJob();
    // The text of location 3 is searched before 3 is loaded again, so the edit must have been
    // stored when the job left it.
    EXPECT_NE (f.core->library()->programText (3, FileSystemManager::CacheRefresh::no).view().find ("edited"),
               std::string_view::npos);
    f.post ({{"NEWPROGRAM", "3"}, {"NEXTSTEP", "READPROGRAM"}});
    f.runJob();
    EXPECT_EQ (f.core->getText (Id::programDescription, nullptr), "edited");
}

TEST (BatchSequencer, SkipInitSelectsTheNextUsedLocationAndNeverZero)
{
    BatchLibrary f;
    f.plain (3, "HALL", "Hall");
    f.plain (5, "PLATE", "Plate");
    f.plain (9, "ROOM", "Room");
    f.select (5);
    f.core->library()->clearSlot (5); // the current location need not be used
    for (const char* step : {"READPROGRAMSKIPINIT", "READPROGRAMSKIPINITNOMEMORY"})
    {
        SCOPED_TRACE (step);
        // The previous round ended at 3, so each step name needs its own start from 5.
        f.select (5);
        f.post ({{"NEWPROGRAM", "1"}, {"NEXTSTEP", step}});
        // The whole search and load is one step with an empty message. With 5 cleared, the used
        // locations are 0, 3 and 9, so the search from 5 finds 9. NEWPROGRAM 1 does not name the
        // target.
        EXPECT_EQ (f.runJob(), std::vector<std::string> {""});
        EXPECT_EQ (f.core->currentLocation(), 9);
        f.post ({{"NEWPROGRAM", "1"}, {"NEXTSTEP", step}});
        f.runJob();
        EXPECT_EQ (f.core->currentLocation(), 3); // wrapped past 0
    }
}

TEST (BatchSequencer, SkipInitWithOnlyLocationZeroUsedKeepsTheLocation)
{
    BatchLibrary f;
    f.select (0);
    const int loads = f.loadCount();
    f.post ({{"NEWPROGRAM", "1"}, {"NEXTSTEP", "READPROGRAMSKIPINIT"}});
    EXPECT_FALSE (f.poll()); // a search that could loop for ever ends
    // The step ends the job itself when the search finds nothing, and the current program is not
    // loaded again.
    EXPECT_EQ (f.value ("NEXTSTEP"), "END");
    EXPECT_TRUE (f.poll());
    EXPECT_EQ (f.core->currentLocation(), 0);
    EXPECT_EQ (f.loadCount(), loads);
    EXPECT_TRUE (f.folder.logHolds ("no used location but 0"));
}

TEST (BatchSequencer, APlainLocationIsZeroWithoutNewProgramOrTheNextUsedOne)
{
    BatchLibrary f;
    f.plain (3, "HALL", "Hall");
    f.plain (8, "ROOM", "Room");
    f.select (3);
    // Without NEWPROGRAM this step goes to location 0, whereas READPROGRAM_2 keeps the current
    // program.
    f.post ({{"NEXTSTEP", "REPLACEMEMORYLOC_2"}});
    EXPECT_FALSE (f.poll());
    EXPECT_EQ (f.core->currentLocation(), 0);
    EXPECT_EQ (f.message(), "LOADED: Init");
    EXPECT_EQ (f.value ("NEXTSTEP"), "REPLACEMEMORYLOC_3");

    // Location 5 is empty, so the search moves up to 8. CHANGEMONO_3 is the loading step of its
    // chain, entered here without the switch and the announcement.
    f.post ({{"NEWPROGRAM", "5"}, {"NEXTSTEP", "CHANGEMONO_3"}});
    f.runJob();
    EXPECT_EQ (f.core->currentLocation(), 8);
}

TEST (BatchSequencer, WithACombinationTableNewProgramIsSwappedIntoTheCurrentCombination)
{
    BatchLibrary f;
    CombinationTable& table = PropertyAccess::combinations (*f.core);
    // A location is the sum of one value from each group, and NEWPROGRAM counts the items from 1.
    // The values 10 or 20 plus 1 or 2 give the locations 11, 12, 21 and 22.
    table.registerItem (0, 10, 0); // items 1 and 2 in group 0
    table.registerItem (1, 20, 0);
    table.registerItem (2, 1, 1);  // items 3 and 4 in group 1
    table.registerItem (3, 2, 1);
    table.build();
    for (uint32_t location : {11u, 12u, 21u, 22u})
        f.plain (location, "P" + std::to_string (location), "Program " + std::to_string (location));
    f.select (11);
    f.post ({{"NEWPROGRAM", "4"}, {"NEXTSTEP", "READPROGRAM"}});
    // From 11, which is 10 + 1, item 4 replaces the 1 of its group by 2 and gives 12. The
    // announcement still shows the item number, not the location.
    EXPECT_EQ (f.runJob(), (std::vector<std::string> {"LOADING: 4", "LOADED: Program 12"}));
    EXPECT_EQ (f.core->currentLocation(), 12);
    f.post ({{"NEWPROGRAM", "2"}, {"NEXTSTEP", "READPROGRAM_2"}});
    f.runJob();
    // Item 2 replaces 10 by 20 and leaves the other group at 2, so 12 becomes 22.
    EXPECT_EQ (f.core->currentLocation(), 22);
}

TEST (BatchSequencer, HybridAndMonoSwitchOnlyForOneAndReload)
{
    BatchLibrary f;
    f.plain (3, "HALL", "Hall");
    f.select (3);
    ProgramEngine& program = *f.core->programEngine();
    program.flags.hybrid = true;
    int loads = f.loadCount();
    // Only the value 1 switches the flag on. The word "true" therefore turns hybrid off, which
    // shows because the flag was set just before.
    f.post ({{"BVFORCEHYBRID", "true"}, {"NEWPROGRAM", "3"}, {"NEXTSTEP", "CHANGEHYBRID"}});
    EXPECT_FALSE (f.poll());
    EXPECT_FALSE (program.flags.hybrid);
    EXPECT_EQ (f.message(), "HYBRID");
    EXPECT_EQ (f.runJob(), (std::vector<std::string> {"LOADING: 3", "LOADED: Hall"}));
    // Location 3 is already current, yet the chain loads it once more.
    EXPECT_EQ (f.loadCount(), loads + 1);
    EXPECT_FALSE (program.flags.hybrid);

    loads = f.loadCount();
    f.post ({{"BVFORCEMONO", "1"}, {"NEWPROGRAM", "3"}, {"NEXTSTEP", "CHANGEMONO"}});
    EXPECT_EQ (f.runJob(), (std::vector<std::string> {"MONO", "LOADING: 3", "LOADED: Hall"}));
    EXPECT_EQ (f.loadCount(), loads + 1);
    EXPECT_TRUE (program.flags.mono); // stored with the program, read again by the reload
    EXPECT_TRUE (PropertyAccess::live (*f.core).mono);
}

TEST (BatchSequencer, NoMemoryAndGainLoadsKeepTheirControls)
{
    struct Case
    {
        const char* step;
        std::string setup;
        bool mixKept;
        bool gainKept;
    };
    // Each row says which controls survive the load: control 0 is checked as the mix and control 8
    // as the input gain. A control that is not kept must take the value of the program at 4.
    const Case cases[] = {
        {"READPROGRAM", "", false, false},
        {"READPROGRAMGAINNOMEMORY", "", false, true},
        {"READPROGRAMNOMEMORY", "", true, true},
        // Without memory the reader leaves the mix as it is; the gains come with the program.
        {"READPROGRAMNOMEMORY", core_testing::key ("NOMEMORY", "1"), true, false},
    };
    for (const Case& row : cases)
    {
        SCOPED_TRACE (std::string (row.step) + row.setup);
        BatchLibrary f (row.setup);
        f.plain (3, "HALL", "Hall", tag ("MIX1", "0.2") + tag ("GAININ", "0"));
        f.plain (4, "ROOM", "Room", tag ("MIX1", "0.9") + tag ("GAININ", "0"));
        f.select (3);
        ProgramEngine& program = *f.core->programEngine();
        // The expected values are read from the controls after a direct selection of 4, so they do
        // not depend on how the text values are normalized.
        const double roomMix = [&] {
            f.select (4);
            return program.controlRef (0)->normalized (TargetBank::current);
        }();
        const double roomGain = program.controlRef (8)->normalized (TargetBank::current);
        f.select (3);
        // Set after the return to 3, since that selection loads the program again and would
        // replace them. Both numbers are exact in binary floating point.
        program.controlRef (0)->setNormalized (0.125, TargetBank::current);
        program.controlRef (8)->setNormalized (0.875, TargetBank::current);
        f.post ({{"NEWPROGRAM", "4"}, {"NEXTSTEP", row.step}});
        f.runJob();
        // If the load did not happen, the controls would look kept, so the case stops here.
        ASSERT_EQ (f.core->currentLocation(), 4);
        EXPECT_DOUBLE_EQ (program.controlRef (0)->normalized (TargetBank::current), row.mixKept ? 0.125 : roomMix);
        EXPECT_DOUBLE_EQ (program.controlRef (8)->normalized (TargetBank::current), row.gainKept ? 0.875 : roomGain);
    }
}

// A core whose library calls fail as a disk or a parser might.
class FailingEngine : public CoreBatchEngine
{
public:
    using CoreBatchEngine::CoreBatchEngine;
    // One override throws a Text and the other a standard exception, so both kinds have to be
    // caught and turned into a message.
    void clearLocation (int32_t) override { throw Text ("disk gone"); }
    void storeCurrent (StoreRule) override { throw std::runtime_error ("text not stored"); }
};

TEST (BatchSequencer, AStepThatThrowsEndsTheJobWithItsErrorAndReleasesEverything)
{
    struct Case
    {
        const char* step;
        const char* error;
    };
    // READPROGRAM fails in its first step, which shows that the current program is stored on the
    // announcing poll, before anything is loaded.
    for (const Case& row : {Case {"DELETEMEMORYLOC", "disk gone"}, Case {"READPROGRAM", "text not stored"}})
    {
        SCOPED_TRACE (row.step);
        BatchLibrary f;
        f.plain (3, "HALL", "Hall");
        f.select (3);
        Access::leaveStandby (*f.core);
        f.post ({{"PROG", "3"}, {"NEWPROGRAM", "3"}, {"NEXTSTEP", row.step}});
        // The failing engine works on the same core and record as the library helper, so the later
        // polls see the state it leaves behind.
        FailingEngine engine (*f.core);
        // A failed step returns true at once, so the poster stops polling and finds the error text
        // as the message.
        EXPECT_TRUE (runBatchStep (CoreBatchEngine::record (*f.core), engine));
        EXPECT_EQ (f.message(), row.error);
        // The core was out of standby before the step, so the failure must not leave it there.
        EXPECT_FALSE (f.core->isInStandby());
        EXPECT_TRUE (f.folder.logHolds (std::string ("batch step failed: ") + row.error));
        // Every lock is free again and the next job runs.
        EXPECT_EQ (Access::processLock (*f.core).counterValue(), 1);
        EXPECT_EQ (Access::jobLock (*f.core).counterValue(), 1);
        // The failed step is not tried again: the next poll, now through the ordinary engine,
        // still finds the job ended.
        EXPECT_TRUE (f.poll());
        f.post ({{"NEWPROGRAM", "0"}, {"NEXTSTEP", "READPROGRAM"}});
        EXPECT_EQ (f.runJob(), (std::vector<std::string> {"LOADING: 0 ", "LOADED: Init"}));
    }
}

} // namespace batch_sequencer_test
