/*
 * Finds the chain of up and down factors that turns one sample rate into another. The constructor
 * copies the constant listed plans into one array and leaves room behind them for a small ring of
 * built plans. A request goes first to a one-entry cache, then to the nearest listed plan, and, if
 * that is too far off, to an exhaustive search for an exact chain. The answer is an index into the
 * array, read back through plan(). A built plan's index stays good until the ring comes round and
 * overwrites its entry.
 */
#include "convolution/resampling/RatePlanTable.h"

#include "foundation/Text.h"
#include "foundation/DebugLog.h"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <vector>

namespace
{

struct ListedPlan
{
    double source;
    double target;
    int16_t count;
    uint8_t flag;
    int32_t factors[RatePlan::maxFactors];
};

// Source and target rates in Hz, factor count, flag and factors, in index
// order. The plans from and to 352800 Hz use factors exact for that rate.
constexpr ListedPlan listedPlans[RatePlanTable::listedPlanCount] = {
    /* 0 */ {44100, 6000, 4, 1, {4, 21, 5, 7, -1, -1}},
    /* 1 */ {44100, 8000, 4, 1, {4, 21, 20, 21, -1, -1}},
    /* 2 */ {44100, 11025, 1, 0, {4, -1, -1, -1, -1, -1}},
    /* 3 */ {44100, 14000, 4, 1, {4, 9, 5, 7, -1, -1}},
    /* 4 */ {44100, 16000, 6, 1, {4, 7, 5, 7, 8, 9}},
    /* 5 */ {44100, 18000, 4, 1, {4, 7, 5, 7, -1, -1}},
    /* 6 */ {44100, 22050, 1, 0, {2, -1, -1, -1, -1, -1}},
    /* 7 */ {44100, 24000, 4, 1, {4, 7, 20, 21, -1, -1}},
    /* 8 */ {44100, 32000, 6, 1, {4, 3, 8, 7, 10, 21}},
    /* 9 */ {44100, 48000, 4, 1, {8, 7, 20, 21, -1, -1}},
    /* 10 */ {44100, 60000, 4, 1, {10, 7, 20, 21, -1, -1}},
    /* 11 */ {44100, 64000, 6, 1, {4, 3, 8, 7, 20, 21}},
    /* 12 */ {44100, 70000, 6, 1, {4, 3, 5, 3, 5, 7}},
    /* 13 */ {44100, 77000, 4, 1, {10, 9, 11, 7, -1, -1}},
    /* 14 */ {44100, 88200, 1, 1, {2, -1, -1, -1, -1, -1}},
    /* 15 */ {44100, 96000, 6, 1, {4, 3, 8, 7, 10, 7}},
    /* 16 */ {44100, 176400, 1, 1, {4, -1, -1, -1, -1, -1}},
    /* 17 */ {44100, 192000, 6, 1, {8, 7, 8, 7, 10, 3}},
    /* 18 */ {44100, 352800, 1, 1, {8, -1, -1, -1, -1, -1}},
    /* 19 */ {44100, 384000, 6, 1, {8, 7, 10, 7, 16, 3}},
    /* 20 */ {96000, 6000, 1, 0, {16, -1, -1, -1, -1, -1}},
    /* 21 */ {96000, 8000, 1, 0, {12, -1, -1, -1, -1, -1}},
    /* 22 */ {96000, 11025, 4, 1, {7, 32, 21, 40, -1, -1}},
    /* 23 */ {96000, 14000, 2, 1, {7, 48, -1, -1, -1, -1}},
    /* 24 */ {96000, 16000, 1, 0, {6, -1, -1, -1, -1, -1}},
    /* 25 */ {96000, 18000, 2, 1, {3, 16, -1, -1, -1, -1}},
    /* 26 */ {96000, 22050, 4, 1, {7, 20, 21, 32, -1, -1}},
    /* 27 */ {96000, 24000, 1, 0, {4, -1, -1, -1, -1, -1}},
    /* 28 */ {96000, 32000, 1, 0, {3, -1, -1, -1, -1, -1}},
    /* 29 */ {96000, 44100, 6, 1, {3, 5, 7, 8, 7, 8}},
    /* 30 */ {96000, 48000, 4, 1, {2, 3, 3, 4, -1, -1}},
    /* 31 */ {96000, 60000, 2, 1, {5, 8, -1, -1, -1, -1}},
    /* 32 */ {96000, 64000, 2, 1, {2, 3, -1, -1, -1, -1}},
    /* 33 */ {96000, 70000, 4, 1, {5, 6, 7, 8, -1, -1}},
    /* 34 */ {96000, 77000, 4, 1, {7, 8, 11, 12, -1, -1}},
    /* 35 */ {96000, 88200, 6, 1, {3, 2, 7, 10, 7, 8}},
    /* 36 */ {96000, 176400, 6, 1, {3, 2, 7, 5, 7, 8}},
    /* 37 */ {96000, 192000, 1, 1, {2, -1, -1, -1, -1, -1}},
    /* 38 */ {96000, 352800, 6, 1, {3, 2, 7, 5, 7, 4}},
    /* 39 */ {96000, 384000, 1, 1, {4, -1, -1, -1, -1, -1}},
    /* 40 */ {48000, 44100, 6, 1, {3, 2, 7, 10, 7, 8}},
    /* 41 */ {176400, 44100, 1, 0, {4, -1, -1, -1, -1, -1}},
    /* 42 */ {176400, 48000, 6, 1, {2, 7, 4, 3, 5, 7}},
    /* 43 */ {176400, 60000, 6, 1, {2, 3, 5, 7, 5, 7}},
    /* 44 */ {176400, 64000, 6, 1, {4, 7, 5, 7, 8, 9}},
    /* 45 */ {176400, 70000, 4, 1, {5, 9, 5, 7, -1, -1}},
    /* 46 */ {176400, 77000, 4, 1, {5, 9, 11, 14, -1, -1}},
    /* 47 */ {176400, 88200, 1, 0, {2, -1, -1, -1, -1, -1}},
    /* 48 */ {176400, 96000, 6, 1, {4, 7, 4, 3, 5, 7}},
    /* 49 */ {176400, 192000, 4, 1, {8, 7, 20, 21, -1, -1}},
    /* 50 */ {176400, 352800, 1, 1, {2, -1, -1, -1, -1, -1}},
    /* 51 */ {176400, 384000, 6, 1, {4, 3, 8, 7, 10, 7}},
    /* 52 */ {192000, 44100, 6, 1, {3, 10, 7, 8, 7, 8}},
    /* 53 */ {192000, 88200, 6, 1, {3, 5, 7, 8, 7, 8}},
    /* 54 */ {192000, 48000, 1, 0, {4, -1, -1, -1, -1, -1}},
    /* 55 */ {192000, 96000, 1, 0, {2, -1, -1, -1, -1, -1}},
    /* 56 */ {192000, 176400, 6, 1, {3, 5, 7, 4, 7, 8}},
    /* 57 */ {192000, 352800, 6, 1, {7, 4, 7, 5, 3, 4}},
    /* 58 */ {192000, 384000, 1, 1, {2, -1, -1, -1, -1, -1}},
    /* 59 */ {48000, 88200, 6, 1, {3, 5, 7, 4, 7, 4}},
    /* 60 */ {48000, 96000, 1, 1, {2, -1, -1, -1, -1, -1}},
    /* 61 */ {48000, 176400, 6, 1, {3, 5, 7, 4, 7, 2}},
    /* 62 */ {48000, 192000, 1, 1, {4, -1, -1, -1, -1, -1}},
    /* 63 */ {48000, 352800, 6, 1, {7, 2, 7, 2, 3, 5}},
    /* 64 */ {48000, 384000, 1, 1, {8, -1, -1, -1, -1, -1}},
    /* 65 */ {88200, 44100, 4, 1, {2, 3, 3, 4, -1, -1}},
    /* 66 */ {88200, 48000, 6, 1, {4, 3, 5, 7, 4, 7}},
    /* 67 */ {88200, 96000, 6, 1, {4, 3, 5, 7, 8, 7}},
    /* 68 */ {88200, 176400, 1, 1, {2, -1, -1, -1, -1, -1}},
    /* 69 */ {88200, 192000, 6, 1, {5, 3, 8, 7, 8, 7}},
    /* 70 */ {88200, 352800, 1, 1, {4, -1, -1, -1, -1, -1}},
    /* 71 */ {88200, 384000, 6, 1, {10, 3, 8, 7, 8, 7}},
    /* 72 */ {352800, 44100, 1, 0, {8, -1, -1, -1, -1, -1}},
    /* 73 */ {352800, 48000, 4, 1, {4, 7, 5, 21, -1, -1}},
    /* 74 */ {352800, 88200, 1, 0, {4, -1, -1, -1, -1, -1}},
    /* 75 */ {352800, 96000, 6, 1, {2, 3, 4, 7, 5, 7}},
    /* 76 */ {352800, 176400, 1, 0, {2, -1, -1, -1, -1, -1}},
    /* 77 */ {352800, 192000, 6, 1, {4, 3, 4, 7, 5, 7}},
    /* 78 */ {352800, 384000, 6, 1, {8, 7, 4, 3, 5, 7}},
    /* 79 */ {384000, 44100, 6, 1, {3, 5, 7, 16, 7, 16}},
    /* 80 */ {384000, 48000, 1, 0, {8, -1, -1, -1, -1, -1}},
    /* 81 */ {384000, 88200, 6, 1, {3, 10, 7, 8, 7, 8}},
    /* 82 */ {384000, 96000, 1, 0, {4, -1, -1, -1, -1, -1}},
    /* 83 */ {384000, 176400, 6, 1, {3, 5, 7, 8, 7, 8}},
    /* 84 */ {384000, 192000, 1, 0, {2, -1, -1, -1, -1, -1}},
    /* 85 */ {384000, 352800, 6, 1, {7, 8, 7, 10, 3, 2}},
};

bool isWholeRate (double rate)
{
    // A NaN fails the first comparison and so is refused. The upper bound, 2 to the 31st, together
    // with the floor test keeps the later casts to int64_t exact.
    return rate >= 1.0 && rate < 2147483648.0 && std::floor (rate) == rate;
}

// Every ordered tuple of `length` factors in 1..maxFactor whose product is `product`.
void collectFactorTuples (int64_t product, int32_t length, int32_t maxFactor, std::vector<int32_t>& current,
                          std::vector<std::vector<int32_t>>& tuples)
{
    // Each level fixes one factor and hands the remaining quotient down, so a finished tuple
    // counts only if the quotient has reached 1. Product 6 with length 2 and maxFactor 10 gives
    // (1, 6), (2, 3), (3, 2) and (6, 1).
    if (length == 0)
    {
        if (product == 1)
            tuples.push_back (current);
        return;
    }
    for (int32_t factor = 1; factor <= maxFactor; ++factor)
    {
        if (product % factor != 0)
            continue;
        // The whole recursion shares current, so each push must be undone before the next factor
        // is tried.
        current.push_back (factor);
        collectFactorTuples (product / factor, length - 1, maxFactor, current, tuples);
        current.pop_back();
    }
}

// A cheap test ahead of the search, necessary but not sufficient: 1024 passes with maxFactor 10,
// yet three factors of at most 10 reach no more than 1000.
bool hasOnlySmallPrimes (int64_t value, int32_t maxFactor)
{
    // Composite values of prime divide nothing, since their own prime factors are already gone by
    // then.
    for (int64_t prime = 2; prime <= maxFactor && value > 1; ++prime)
        while (value % prime == 0)
            value /= prime;
    return value == 1;
}

} // namespace

RateStageChain findExactStageChain (int64_t up, int64_t down, int32_t maxFactor, int32_t maxStages)
{
    RateStageChain best;
    // The result has room for maxBuiltStages stages, so a longer limit is refused here instead of
    // being written past its arrays.
    if (up < 1 || down < 1 || maxStages > RatePlanTable::maxBuiltStages || ! hasOnlySmallPrimes (up, maxFactor)
        || ! hasOnlySmallPrimes (down, maxFactor))
        return best;

    // A rate below the lower of the two end rates would cut the band that
    // the conversion keeps; among chains that avoid it, the least work
    // (sum over stages of input rate x up factor) wins.
    const double lowerEnd = std::min (1.0, static_cast<double> (up) / static_cast<double> (down));
    for (int32_t stages = 1; stages <= maxStages; ++stages)
    {
        std::vector<std::vector<int32_t>> upTuples, downTuples;
        std::vector<int32_t> current;
        collectFactorTuples (up, stages, maxFactor, current, upTuples);
        collectFactorTuples (down, stages, maxFactor, current, downTuples);
        bool found = false, bestKeepsBand = false;
        double bestCost = 0.0;
        for (const auto& ups : upTuples)
            for (const auto& downs : downTuples)
            {
                bool usable = true, keepsBand = true;
                double rate = 1.0, cost = 0.0;
                for (int32_t i = 0; i < stages && usable; ++i)
                {
                    // A stage such as 4/2 is refused because it can be reduced. 1/1 passes the
                    // divisor test and needs its own check, as it would change nothing.
                    usable = std::gcd (ups[i], downs[i]) == 1 && ! (ups[i] == 1 && downs[i] == 1);
                    cost += rate * ups[i];
                    rate = rate * ups[i] / downs[i];
                    // The last stage is left out because it lands on the target ratio itself. The
                    // small margin keeps rounding from condemning a rate that equals the lower
                    // end.
                    if (i + 1 < stages && rate < lowerEnd * (1.0 - 1e-12))
                        keepsBand = false;
                }
                if (! usable)
                    continue;
                // Keeping the band outranks any saving in work; cost decides between chains that
                // are equal in that respect. The strict comparison lets the first of equally cheap
                // chains stand.
                const bool better = ! found || (keepsBand && ! bestKeepsBand)
                                    || (keepsBand == bestKeepsBand && cost < bestCost);
                if (! better)
                    continue;
                found = true;
                bestKeepsBand = keepsBand;
                bestCost = cost;
                best.stageCount = stages;
                for (int32_t i = 0; i < stages; ++i)
                {
                    best.up[i] = ups[i];
                    best.down[i] = downs[i];
                }
            }
        // The first length with a usable chain ends the search, even if that chain dips below the
        // lower end and a longer one would not.
        if (found)
            return best;
    }
    return best;
}

RatePlanTable::RatePlanTable (CountedRef<MemoryPool> poolToKeep) : pool (std::move (poolToKeep))
{
    plans.create (listedPlanCount + maxBuiltPlans);
    fillListedPlans();
}

RatePlanTable::~RatePlanTable() = default;

void RatePlanTable::fillListedPlans()
{
    for (int32_t i = 0; i < listedPlanCount; ++i)
    {
        const ListedPlan& row = listedPlans[i];
        setPlan (plans[static_cast<uint32_t> (i)], row.source, row.target, row.count, row.flag, row.factors);
    }
}

void RatePlanTable::setPlan (RatePlan& plan, double source, double target, int16_t count, uint8_t flag,
                             const int32_t (&factors)[RatePlan::maxFactors])
{
    // Also runs on an entry that the ring reuses, so each field is written anew and nothing of the
    // former plan remains.
    plan.source = source;
    plan.target = target;
    plan.count = count;
    plan.flag = flag;
    plan.factors.create (RatePlan::maxFactors);
    for (uint32_t k = 0; k < RatePlan::maxFactors; ++k)
        plan.factors[k] = factors[k];
    // Even positions multiply, odd positions divide; a flag-0 plan's
    // single factor divides.
    double product = 1.0;
    // Plan 9 (8, 7, 20, 21) gives 8/7 x 20/21 = 1.0884, which takes 44100 to 48000 Hz.
    for (int32_t k = 0; k < count && k < RatePlan::maxFactors; ++k)
        product = (k % 2 == 0) ? product * factors[k] : product / factors[k];
    // Plan 2 has flag 0 and the factor 4: the loop leaves 4, and its inverse 0.25 takes 44100 to
    // 11025 Hz.
    plan.ratio = flag == 1 ? product : 1.0 / product;
}

const RatePlan& RatePlanTable::plan (int32_t index) const
{
    return plans[static_cast<uint32_t> (index)];
}

int32_t RatePlanTable::findNearest (double source, double target)
{
    // A cached built plan cannot be stale, because the ring is written only on a cache miss, which
    // replaces the cached answer too.
    if (source == cachedSource && target == cachedTarget)
        return cachedIndex;
    cachedSource = source;
    cachedTarget = target;
    ++searches;

    int32_t answer = -1;
    if (source != target)
    {
        const int32_t nearest = searchListed (source, target);
        // A listed plan within tolerance is used with its own ratio: 44000 to 48000 Hz takes plan
        // 9 and really gives about 47891 Hz. 48000 to 32000 Hz is nearest to plan 8, but 48000 is
        // too far from 44100, so an exact 2/3 plan is built.
        answer = nearest >= 0 && isWithinTolerance (nearest, source, target) ? nearest
                                                                              : findOrBuildExactPlan (source, target);
        if (answer < 0)
            logLine (Text ("RatePlanTable: no plan converts ") + Text (source) + " Hz to " + Text (target)
                         + " Hz, the file keeps its rate",
                     0, 2);
    }
    // A failure is cached as -1 too, so asking for the same pair again neither searches nor logs.
    cachedIndex = answer;
    return answer;
}

// The listed pair nearest to (source, target) by the sum of the two rate
// distances, if it is nearer than the rates are to each other; ties keep
// the earlier plan.
int32_t RatePlanTable::searchListed (double source, double target) const
{
    int32_t best = -1;
    // Starting from the gap between the two rates rules out plans farther off than no conversion
    // at all: for 44100 to 44000 Hz no plan lies within 100 Hz, and the result is -1.
    double bestDistance = std::fabs (target - source);
    for (int32_t i = 0; i < listedPlanCount; ++i)
    {
        const RatePlan& candidate = plan (i);
        const double distance = std::fabs (target - candidate.target) + std::fabs (source - candidate.source);
        if (distance < bestDistance)
        {
            best = i;
            bestDistance = distance;
        }
    }
    return best;
}

bool RatePlanTable::isWithinTolerance (int32_t index, double source, double target) const
{
    // Each rate is tested on its own: for plan 9 the source may be off by 220.5 Hz and the target
    // by 240 Hz.
    const RatePlan& candidate = plan (index);
    return std::fabs (source - candidate.source) <= listedTolerance * candidate.source
           && std::fabs (target - candidate.target) <= listedTolerance * candidate.target;
}

int32_t RatePlanTable::findOrBuildExactPlan (double source, double target)
{
    // Reusing an earlier build keeps pairs that are asked for in turn from filling the ring with
    // copies.
    for (int32_t i = 0; i < builtCount; ++i)
    {
        const RatePlan& built = plan (listedPlanCount + i);
        if (built.source == source && built.target == target)
            return listedPlanCount + i;
    }
    if (! isWholeRate (source) || ! isWholeRate (target))
        return -1;

    const int64_t sourceHz = static_cast<int64_t> (source);
    const int64_t targetHz = static_cast<int64_t> (target);
    // Both rates are at least 1 here, so the divisor is not zero. 48000 to 32000 Hz has the
    // divisor 16000, hence up 2 and down 3.
    const int64_t divisor = std::gcd (sourceHz, targetHz);
    const RateStageChain chain = findExactStageChain (targetHz / divisor, sourceHz / divisor, maxStageFactor, maxBuiltStages);
    if (chain.stageCount == 0)
        return -1;

    int32_t factors[RatePlan::maxFactors] = {-1, -1, -1, -1, -1, -1};
    int16_t count = 0;
    uint8_t flag = 1;
    // A pure decimation takes the flag-0 form: 48000 to 16000 Hz is stored as the single factor 3.
    // As the pair 1, 3 it would run as a resampling stage instead.
    if (chain.stageCount == 1 && chain.up[0] == 1)
    {
        flag = 0;
        factors[0] = chain.down[0];
        count = 1;
    }
    else
    {
        for (int32_t i = 0; i < chain.stageCount; ++i)
        {
            factors[2 * i] = chain.up[i];
            factors[2 * i + 1] = chain.down[i];
        }
        count = static_cast<int16_t> (2 * chain.stageCount);
        // Only a trailing 1 can be dropped, since a factor's position decides whether it
        // multiplies or divides. 8000 to 48000 Hz yields the pair 6, 1 and is stored as 6 with
        // count 1.
        if (chain.down[chain.stageCount - 1] == 1)
        {
            factors[count - 1] = -1; // a final pure interpolation
            --count;
        }
    }

    // The ninth build returns to index 86 and replaces the oldest one; builtCount then stays at 8
    // while nextBuilt goes round.
    const int32_t index = listedPlanCount + nextBuilt;
    setPlan (plans[static_cast<uint32_t> (index)], source, target, count, flag, factors);
    builtCount = std::max (builtCount, nextBuilt + 1);
    nextBuilt = (nextBuilt + 1) % maxBuiltPlans;
    return index;
}
