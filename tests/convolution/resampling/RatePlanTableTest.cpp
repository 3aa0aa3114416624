/*
 * Checks that a rate plan, a chain of small up/down ratios, takes one sample rate exactly to
 * another. Plans come from two places: a fixed list at the lowest indices, and a bounded set built
 * on demand for unlisted pairs, indexed after the list. The tests look a pair up with findNearest,
 * fetch the plan by the returned index, unpack its factors into stages and multiply these out in
 * integers. A negative index means there is nothing to run, so it has to be ruled out before the
 * plan is fetched.
 */
#include "convolution/resampling/RatePlanTable.h"

#include "foundation/DebugLog.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace rate_plan_table_test
{

// One step of a plan: the rate leaving it is the rate entering times up / down.
struct Stage
{
    int64_t up;
    int64_t down;
};

// The stages a plan runs: flag 0 is one decimation; flag 1 walks up/down
// pairs, a trailing single factor being an interpolation.
std::vector<Stage> stagesOf (const RatePlan& plan)
{
    // Flag 0 has to be handled before the loop. Its factor is a divisor, while the loop reads a
    // lone factor as a multiplier: the 4 of 44100 to 11025 would turn into 176400. In the loop,
    // factors 7, 2, 3 would give 7/2 and then 3/1.
    std::vector<Stage> stages;
    if (plan.flag == 0)
        return {{1, plan.factors[0]}};
    for (int i = 0; i < plan.count;)
    {
        if (i + 1 < plan.count)
        {
            stages.push_back ({plan.factors[static_cast<uint32_t> (i)], plan.factors[static_cast<uint32_t> (i + 1)]});
            i += 2;
        }
        else
        {
            stages.push_back ({plan.factors[static_cast<uint32_t> (i)], 1});
            i += 1;
        }
    }
    return stages;
}

// Exact in integers: source x (product of ups) == target x (product of downs).
void expectStagesMultiplyExactly (const RatePlan& plan, const std::string& what)
{
    // Cross-multiplying avoids any division and its rounding. For 44100 to 48000 by 8/7 and 20/21,
    // both 44100 x 160 and 48000 x 147 give 7056000.
    int64_t ups = 1, downs = 1;
    for (const Stage& stage : stagesOf (plan))
    {
        ups *= stage.up;
        downs *= stage.down;
    }
    // The casts drop any fraction, so this check holds only for plans between whole rates.
    const auto source = static_cast<int64_t> (plan.source);
    const auto target = static_cast<int64_t> (plan.target);
    EXPECT_EQ (source * ups, target * downs) << what;
    EXPECT_NEAR (plan.ratio, plan.target / plan.source, 1e-12 * plan.ratio) << what;
}

struct RateTableFixture : ::testing::Test
{
    // The pool must stay declared before the table, since members are initialised in order and the
    // table is constructed from it.
    CountedRef<MemoryPool> pool = makeCounted<MemoryPool>();
    // Each test gets a fresh fixture, so no cached answer, search count or built plan carries over
    // from another test.
    RatePlanTable table {pool};
};

TEST_F (RateTableFixture, EveryListedPlanConvertsExactlyFromItsSourceToItsTarget)
{
    ASSERT_EQ (table.count(), 86);
    for (int32_t i = 0; i < table.count(); ++i)
    {
        const RatePlan& plan = table.plan (i);
        expectStagesMultiplyExactly (plan, "plan " + std::to_string (i));
        // Entries past the plan's count must hold -1.
        for (int k = plan.count; k < RatePlan::maxFactors; ++k)
            EXPECT_EQ (plan.factors[static_cast<uint32_t> (k)], -1) << "plan " << i;
    }
}

TEST_F (RateTableFixture, PlansHoldTheirListedStages)
{
    struct Expected
    {
        int32_t index;
        double source, target;
        std::vector<Stage> stages;
    };
    // Stages are compared in stored order, not just by product: 2/3 then 3/4 and 3/4 then 2/3 both
    // halve 96000, but only the first matches plan 30. The indices are fixed too, so inserting a
    // plan in mid-list shifts the later cases.
    const Expected cases[] = {
        {2, 44100, 11025, {{1, 4}}},
        {9, 44100, 48000, {{8, 7}, {20, 21}}},
        {14, 44100, 88200, {{2, 1}}},
        {29, 96000, 44100, {{3, 5}, {7, 8}, {7, 8}}},
        {30, 96000, 48000, {{2, 3}, {3, 4}}},
        {49, 176400, 192000, {{8, 7}, {20, 21}}},
        {85, 384000, 352800, {{7, 8}, {7, 10}, {3, 2}}},
        // The plans at 352800 Hz.
        {57, 192000, 352800, {{7, 4}, {7, 5}, {3, 4}}},
        {63, 48000, 352800, {{7, 2}, {7, 2}, {3, 5}}},
        {70, 88200, 352800, {{4, 1}}},
        {72, 352800, 44100, {{1, 8}}},
        {73, 352800, 48000, {{4, 7}, {5, 21}}},
        {74, 352800, 88200, {{1, 4}}},
        {75, 352800, 96000, {{2, 3}, {4, 7}, {5, 7}}},
        {76, 352800, 176400, {{1, 2}}},
        {77, 352800, 192000, {{4, 3}, {4, 7}, {5, 7}}},
        {78, 352800, 384000, {{8, 7}, {4, 3}, {5, 7}}},
    };
    for (const Expected& expected : cases)
    {
        const RatePlan& plan = table.plan (expected.index);
        EXPECT_EQ (plan.source, expected.source) << expected.index;
        EXPECT_EQ (plan.target, expected.target) << expected.index;
        const std::vector<Stage> stages = stagesOf (plan);
        // Guards the indexing below; a mismatch ends the whole test, not just this case.
        ASSERT_EQ (stages.size(), expected.stages.size()) << expected.index;
        for (size_t s = 0; s < stages.size(); ++s)
        {
            EXPECT_EQ (stages[s].up, expected.stages[s].up) << expected.index << " stage " << s;
            EXPECT_EQ (stages[s].down, expected.stages[s].down) << expected.index << " stage " << s;
        }
    }
}

TEST_F (RateTableFixture, NearestPlanAnswersForListedAndEqualRates)
{
    EXPECT_EQ (table.findNearest (44100, 48000), 9);
    EXPECT_EQ (table.findNearest (48000, 48000), -1);
    EXPECT_EQ (table.findNearest (96000, 96000), -1);
    EXPECT_EQ (table.findNearest (44300, 48000), 9);   // 0.45 per cent off the listed source
    EXPECT_EQ (table.findNearest (44100, 47800), 9);   // 0.42 per cent off the listed target
    // This also proves that the listed pairs are distinct and that the tolerance never lets one
    // plan answer for another.
    for (int32_t i = 0; i < table.count(); ++i)
        EXPECT_EQ (table.findNearest (table.plan (i).source, table.plan (i).target), i);
}

TEST_F (RateTableFixture, RepeatedPairIsAnsweredFromTheCache)
{
    EXPECT_EQ (table.findNearest (44100, 48000), 9);
    // The baseline is taken after the first lookup, so only the repeat is measured. The new pair
    // at the end must add exactly one, which shows that the counter does move.
    const int64_t searches = table.searchCount();
    EXPECT_EQ (table.findNearest (44100, 48000), 9);
    EXPECT_EQ (table.searchCount(), searches);
    EXPECT_EQ (table.findNearest (48000, 44100), 40);
    EXPECT_EQ (table.searchCount(), searches + 1);
}

TEST_F (RateTableFixture, UnlistedPairGetsAnExactPlanOfAtMostThreeSmallStages)
{
    // The limits bite here: 8000 to 44100 is 441/80, and 441 needs three factors of at most 10,
    // such as 7 x 7 x 9.
    const std::pair<double, double> pairs[] = {
        {32000, 48000}, {22050, 48000}, {48000, 24000}, {45000, 48000}, {8000, 44100}, {88200, 64000},
        {11025, 48000}, {48000, 32000},
    };
    for (const auto& [source, target] : pairs)
    {
        const std::string what = std::to_string (source) + " to " + std::to_string (target);
        const int32_t index = table.findNearest (source, target);
        // An index below count() would be a listed plan, accepted by tolerance and so not exact
        // for this pair.
        ASSERT_GE (index, table.count()) << what;
        const RatePlan& plan = table.plan (index);
        EXPECT_EQ (plan.source, source) << what;
        EXPECT_EQ (plan.target, target) << what;
        expectStagesMultiplyExactly (plan, what);
        const std::vector<Stage> stages = stagesOf (plan);
        EXPECT_LE (stages.size(), 3u) << what;
        double rate = source;
        for (size_t s = 0; s < stages.size(); ++s)
        {
            EXPECT_LE (stages[s].up, 10) << what;
            EXPECT_LE (stages[s].down, 10) << what;
            rate = rate * static_cast<double> (stages[s].up) / static_cast<double> (stages[s].down);
            // Going from 48000 to 32000 by 1/3 and then 2/1 would pass through 16000 and lose
            // everything above 8000 Hz. The last stage is left out because it lands on the target
            // itself, where rounding alone could fall just below the limit.
            if (s + 1 < stages.size())
            {
                EXPECT_GE (rate, std::min (source, target)) << what << ": an intermediate rate cuts the band";
            }
        }
    }
}

TEST_F (RateTableFixture, ThirtyTwoToFortyEightKilohertzIsOneThreeHalvesStage)
{
    const RatePlan& plan = table.plan (table.findNearest (32000, 48000));
    EXPECT_EQ (plan.ratio, 1.5);
    const std::vector<Stage> stages = stagesOf (plan);
    ASSERT_EQ (stages.size(), 1u);
    EXPECT_EQ (stages[0].up, 3);
    EXPECT_EQ (stages[0].down, 2);
}

TEST_F (RateTableFixture, PairWithoutAnExactPlanIsLeftUnconvertedAndLogged)
{
    testing_support::TempFolder folder;
    // The log level is set through free functions and outlives the fixture, so it is saved here
    // and put back before the checks.
    const int16_t oldLevel = logLevel();
    initLog (2);
    setLogFolder (Text (folder.withSlash().c_str()));
    // Equal rates also give -1, so the return value alone doesn't tell "no plan exists" from
    // "nothing to convert"; the log message does that for these pairs.
    EXPECT_EQ (table.findNearest (44100, 44101), -1);   // 44101 is prime
    EXPECT_EQ (table.findNearest (48000, 48100), -1);   // 481 = 13 x 37
    EXPECT_EQ (table.findNearest (30000.5, 48000), -1); // not a whole rate
    EXPECT_EQ (table.findNearest (0, 48000), -1);
    setLogFolder (Text (""));
    initLog (oldLevel);
    const std::string log = folder.readFile (logFileName);
    EXPECT_NE (log.find ("no plan converts 44100 Hz to 44101 Hz"), std::string::npos) << log;
    EXPECT_NE (log.find ("no plan converts 48000 Hz to 48100 Hz"), std::string::npos) << log;
}

TEST_F (RateTableFixture, BuiltPlansAreReusedAndRecycledWithoutGoingStale)
{
    // Kept to show that a second request returns the same index instead of building the plan
    // again.
    const int32_t first = table.findNearest (32000, 48000);
    table.findNearest (44100, 48000);
    EXPECT_EQ (table.findNearest (32000, 48000), first); // found again among the built plans
    // More unlisted pairs than the ring holds: every answer stays exact.
    for (int32_t i = 0; i < 3 * RatePlanTable::maxBuiltPlans; ++i)
    {
        // Sources cycle through 8000 to 48000 while targets keep rising by 1000, so the pairs
        // don't repeat: 8000 to 12000, 16000 to 13000, 24000 to 14000.
        const double source = 8000.0 * (1 + i % 6);
        const double target = 12000.0 + 1000.0 * i;
        const int32_t index = table.findNearest (source, target);
        // Some pairs have no chain: 16000 to 13000 is 13/16, and the prime 13 exceeds the largest
        // factor.
        if (index < 0)
            continue;
        ASSERT_LT (index, table.planCount());
        // A reused slot must describe the pair just asked for, not its former one. An index held
        // across many later lookups can therefore come to mean another plan.
        EXPECT_EQ (table.plan (index).source, source);
        EXPECT_EQ (table.plan (index).target, target);
        expectStagesMultiplyExactly (table.plan (index), std::to_string (source) + " to " + std::to_string (target));
    }
    EXPECT_LE (table.planCount(), table.count() + RatePlanTable::maxBuiltPlans);
}

TEST (RateStageChain, NoChainForLargePrimesOrTooManyStages)
{
    // A stage count of 0 means no chain was found. 11 is a prime above the factor limit of 10,
    // while 1000 = 10 x 10 x 10 just meets both limits.
    EXPECT_EQ (findExactStageChain (11, 1, 10, 3).stageCount, 0);
    EXPECT_EQ (findExactStageChain (2000, 1, 10, 3).stageCount, 0); // 2000 needs four factors of at most 10
    EXPECT_EQ (findExactStageChain (1000, 1, 10, 3).stageCount, 3);
    EXPECT_EQ (findExactStageChain (3, 2, 10, 3).stageCount, 1);
}

} // namespace rate_plan_table_test
