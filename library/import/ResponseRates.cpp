/*
 * Decides at which rate a response is kept by asking the engine's own plan table instead of
 * assuming which conversions exist. copyRateFor tries the file's rate through
 * reachesEveryHostRate, then puts each studio rate to the same test, and every such test builds a
 * new table.
 */
#include "library/import/ResponseRates.h"

#include "convolution/resampling/RatePlanTable.h"
#include "foundation/CountedRef.h"
#include "foundation/MemoryPool.h"

#include <cmath>
#include <cstdlib>

namespace response_rates
{

namespace
{

constexpr int32_t hostRateList[] = { 44100, 48000, 88200, 96000, 176400, 192000 };
constexpr int32_t levelRateList[] = { 44100, 48000, 88200, 96000 };
constexpr int32_t studioRates[] = { 44100, 48000, 88200, 96000, 176400, 192000, 352800, 384000 };

// The plan the engine takes for source to target converts exactly: from
// this very rate to that one, at their ratio.
bool convertsExactly (RatePlanTable& plans, int32_t source, int32_t target)
{
    // The nearest plan may belong to other rates, so finding one is not enough: its source, target
    // and ratio are compared below.
    const int32_t index = plans.findNearest (source, target);
    if (index < 0)
        return false;
    const RatePlan& plan = plans.plan (index);
    const double wanted = static_cast<double> (target) / source;
    return plan.source == source && plan.target == target && std::abs (plan.ratio - wanted) <= 1e-12 * wanted;
}

} // namespace

std::span<const int32_t> hostRates () { return hostRateList; }

std::span<const int32_t> levelRates () { return levelRateList; }

bool reachesEveryHostRate (int32_t rateHz)
{
    if (rateHz <= 0)
        return false;
    RatePlanTable plans (makeCounted<MemoryPool> ());
    for (const int32_t host : hostRateList)
        if (host != rateHz && !convertsExactly (plans, rateHz, host))
            return false;
    return true;
}

int32_t copyRateFor (int32_t fileRateHz)
{
    if (reachesEveryHostRate (fileRateHz))
        return fileRateHz;
    // 0 marks that no rate has qualified yet, and is returned if none does. For 46050 Hz, 44100
    // and 48000 are both 1950 away, so 48000 wins if both qualify.
    int32_t best = 0;
    for (const int32_t rate : studioRates)
        if (reachesEveryHostRate (rate)
            && (best == 0 || std::abs (rate - fileRateHz) < std::abs (best - fileRateHz)
                || (std::abs (rate - fileRateHz) == std::abs (best - fileRateHz) && rate > best)))
            best = rate;
    return best;
}

} // namespace response_rates
