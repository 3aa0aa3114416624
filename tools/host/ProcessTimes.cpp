/*
 * Counts each call under the whole microsecond it rounds up to, and answers a quantile by adding
 * up the counts from the shortest bin.
 */
#include "tools/host/ProcessTimes.h"

#include <algorithm>
#include <cmath>

namespace host
{

void ProcessTimes::record (double microseconds)
{
    const double length = std::max (microseconds, 0.0);
    const auto bin = static_cast<int64_t> (std::min (std::ceil (length), double (bins - 1)));
    counts[static_cast<size_t> (bin)] += 1;
    total += 1;
    largest = std::max (largest, length);
}

double ProcessTimes::quantileMicroseconds (double fraction) const
{
    if (total == 0)
        return 0.0;
    const auto wanted = static_cast<int64_t> (std::ceil (std::clamp (fraction, 0.0, 1.0) * double (total)));
    int64_t seen = 0;
    for (int32_t bin = 0; bin < bins; ++bin)
    {
        seen += counts[static_cast<size_t> (bin)];
        // With 10 calls and fraction 0.95, wanted is 10; fraction 0 still needs one call.
        if (seen >= std::max<int64_t> (wanted, 1))
            return std::min (double (bin), largest);
    }
    return largest;
}

} // namespace host
