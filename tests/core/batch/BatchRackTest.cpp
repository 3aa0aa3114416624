// A job on a rack of three engines: one poll runs one step on every engine.
#include "tests/core/batch/BatchTestSupport.h"
#include "tests/core/rack/RackTestSupport.h"

#include <gtest/gtest.h>

namespace batch_rack_test
{

using Id = PropertyIds;

// Posts one job to the whole rack. It adds no display texts and does not reorder the entries, so
// the caller must supply the message prefixes it expects and put NEXTSTEP last.
void post (EngineRack& rack, const std::vector<std::pair<std::string, std::string>>& job)
{
    rack.doCommand (Id::clearJob, nullptr);
    for (const auto& [key, value] : job)
    {
        // The key goes first, because the value that follows is stored under it.
        rack.setText (Id::jobKey, Text (key.c_str()), nullptr);
        rack.setText (Id::jobValue, Text (value.c_str()), nullptr);
    }
}

TEST (BatchRack, OnePollRunsOneStepOnEveryEngineAndAnyEndingEndsTheJob)
{
    rack_testing::TestRack r (3, "");
    ASSERT_EQ (r.rack->count(), 3);
    for (int e = 0; e < 3; ++e)
        r.core (e).library()->storeProgramText (7, Text ("<PROGRAM><NAME>Seven</NAME></PROGRAM>"));
    post (*r.rack, {{"DELETED", "DELETED:"}, {"PROG", "7"}, {"NEXTSTEP", "DELETEMEMORYLOC"}});
    // No engine was at its end when this poll began, so it answers false although every record
    // says END afterwards.
    EXPECT_FALSE (r.rack->getBool (Id::batchStep, nullptr));
    for (int e = 0; e < 3; ++e)
    {
        SCOPED_TRACE (e);
        EXPECT_FALSE (r.core (e).library()->slotInfo (7).used);
        EXPECT_EQ (r.core (e).getText (Id::batchStep, nullptr), "DELETED: 7");
        EXPECT_EQ (CoreBatchEngine::record (r.core (e)).value (Text ("NEXTSTEP")), "END");
    }
    EXPECT_TRUE (r.rack->getBool (Id::batchStep, nullptr));

    // One engine at its end ends the job for the poster.
    post (*r.rack, {{"DELETED", "DELETED:"}, {"PROG", "7"}, {"NEXTSTEP", "DELETEMEMORYLOC"}});
    CoreBatchEngine::record (r.core (1)).setValue (Text ("NEXTSTEP"), Text ("END"));
    EXPECT_TRUE (r.rack->getBool (Id::batchStep, nullptr));
    // Engine 0 comes before the ended engine and engine 2 after it. Both still report their step,
    // so the poll does not stop at the first end it meets.
    EXPECT_EQ (r.core (0).getText (Id::batchStep, nullptr), "DELETED: 7");
    EXPECT_EQ (r.core (2).getText (Id::batchStep, nullptr), "DELETED: 7");
}

} // namespace batch_rack_test
