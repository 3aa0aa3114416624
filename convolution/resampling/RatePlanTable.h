// RatePlanTable: the rate plans, chains of integer interpolation and
// decimation stages that carry an impulse response from its file's rate to
// the engine's rate, and the search for the plan that fits a pair of rates.
// Also RatePlan, one entry of the table.
//
// The table lists 86 plans for the common studio rates. A pair that no
// listed plan covers (within 0.5 per cent on both rates) gets an exact plan
// built from the reduced ratio target/source (at most three stages, every
// factor at most 10); such built plans follow the listed ones at indices
// 86, 87, ... and are read like them. When no exact plan exists the search
// answers -1 and the file keeps its own rate.
//
// Owner: one WaveReader (through a CountedRef); used by its loading thread
// only, no locks.
#pragma once

#include "foundation/MemoryPool.h"
#include "foundation/CountedRef.h"
#include "foundation/PointerArray.h"

#include <cstdint>

struct RatePlan
{
    static constexpr int maxFactors = 6;

    double source = 0.0;             // input rate in Hz
    double target = 0.0;             // output rate in Hz
    int16_t count = 0;               // factors in use
    uint8_t flag = 0;                // 1: up/down pairs (a trailing single factor is "up"); 0: factor[0] is one decimation
    CountedArray<int32_t> factors;   // maxFactors entries; unused ones hold -1
    double ratio = 0.0;              // target/source as the factors give it
};

class RatePlanTable
{
public:
    static constexpr int32_t listedPlanCount = 86;
    static constexpr int32_t maxBuiltPlans = 8;       // ring of exact plans for unlisted pairs
    static constexpr double listedTolerance = 0.005;  // relative distance to a listed pair's rates
    static constexpr int32_t maxStageFactor = 10;     // largest factor of a built plan's stage
    static constexpr int32_t maxBuiltStages = 3;

    explicit RatePlanTable (CountedRef<MemoryPool> pool);
    ~RatePlanTable();
    RatePlanTable (const RatePlanTable&) = delete;
    RatePlanTable& operator= (const RatePlanTable&) = delete;

    // Stores one plan and computes its ratio; factors beyond count should be -1.
    static void setPlan (RatePlan& plan, double source, double target, int16_t count, uint8_t flag,
                         const int32_t (&factors)[RatePlan::maxFactors]);

    // The index of the plan that converts source to target, or -1 when the
    // rates are equal or no plan converts them (logged). Repeating the last
    // pair answers from the cache without a search.
    int32_t findNearest (double source, double target); // [loader]

    int32_t count() const { return listedPlanCount; }                  // listed plans
    int32_t planCount() const { return listedPlanCount + builtCount; } // listed and built
    bool isValidIndex (int32_t index) const { return index >= 0 && index < planCount(); }
    const RatePlan& plan (int32_t index) const; // index must be valid
    int64_t searchCount() const { return searches; } // searches made (cache misses)

private:
    int32_t searchListed (double source, double target) const;
    bool isWithinTolerance (int32_t index, double source, double target) const;
    int32_t findOrBuildExactPlan (double source, double target);
    void fillListedPlans();

    int32_t cachedIndex = -1;       // answer for the cached pair
    double cachedSource = -1.0;     // Hz
    double cachedTarget = -1.0;     // Hz
    CountedArray<RatePlan> plans;   // listedPlanCount listed, then maxBuiltPlans built
    int32_t builtCount = 0;         // built plans in use (at most maxBuiltPlans)
    int32_t nextBuilt = 0;          // ring position the next built plan replaces
    int64_t searches = 0;           // cache misses, for tests
    CountedRef<MemoryPool> pool;      // kept with the table
};

// Stage factors (up, down) for an exact conversion by the reduced ratio
// up/down with every factor at most maxFactor and at most maxStages
// stages; empty when none exists. Ordering keeps every intermediate rate at
// or above the lower of the two rates where possible, then minimises work.
struct RateStageChain
{
    int32_t stageCount = 0;
    int32_t up[RatePlanTable::maxBuiltStages] = {};
    int32_t down[RatePlanTable::maxBuiltStages] = {};
};
RateStageChain findExactStageChain (int64_t up, int64_t down, int32_t maxFactor, int32_t maxStages);
