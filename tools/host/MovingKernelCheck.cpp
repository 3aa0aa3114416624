#include "tools/host/MovingKernelCheck.h"

#include <algorithm>
#include <cstdio>
#include <numbers>

namespace host
{

namespace
{

double shareOfSine (const SineCrossfade& crossfade, double sine)
{
    const double share = crossfade.shareAtLowest + (crossfade.shareAtHighest - crossfade.shareAtLowest) * (1.0 + sine) / 2.0;
    return std::clamp (share, 0.0, 1.0);
}

// Whether offset + k * 2pi lies in [from, to] for some whole k.
bool reachesAngle (double from, double to, double offset)
{
    constexpr double turn = 2.0 * std::numbers::pi;
    const double k = std::ceil ((from - offset) / turn);
    return offset + k * turn <= to;
}

const char* channelName (size_t channel)
{
    return channel == 0 ? "left" : "right";
}

double sampleAt (const std::vector<double>& signal, int64_t i)
{
    return i >= 0 && i < static_cast<int64_t> (signal.size()) ? signal[static_cast<size_t> (i)] : 0.0;
}

struct Window
{
    int64_t start = 0;
    int64_t end = 0; // one past the last frame
};

// Short windows at the head, where the partitions are short, then longer
// ones after headFrames.
std::vector<Window> mixWindows (int64_t frames, const MixLimits& limits)
{
    std::vector<Window> windows;
    for (int64_t start = 0; start < frames;)
    {
        const int64_t length = start < limits.headFrames ? limits.headWindowFrames : limits.windowFrames;
        const int64_t end = std::min (start + length, frames);
        windows.push_back ({start, end});
        start = end;
    }
    return windows;
}

// A stretch of a band-limited signal: its values from frame `from` on.
struct Stretch
{
    int64_t from = 0;
    std::vector<double> values;
};

int64_t halfLength (const std::vector<double>& taps)
{
    return static_cast<int64_t> (taps.size() / 2);
}

// The band-limited signal over [0, frames) of the input's frames in
// [inputFrom, inputTo) (the rest taken as 0); without taps, the input.
std::vector<double> bandLimited (const std::vector<double>& input, int64_t inputFrom, int64_t inputTo, int64_t frames,
                                 const std::vector<double>& taps)
{
    std::vector<double> out (static_cast<size_t> (frames), 0.0);
    const int64_t half = halfLength (taps);
    const int64_t from = std::max<int64_t> (inputFrom - half, 0);
    const int64_t to = std::min (inputTo + half, frames);
    for (int64_t n = from; n < to; ++n)
    {
        if (taps.empty())
        {
            out[static_cast<size_t> (n)] = sampleAt (input, n);
            continue;
        }
        double sum = 0.0;
        for (int64_t k = 0; k < static_cast<int64_t> (taps.size()); ++k)
        {
            const int64_t i = n + half - k;
            if (i >= inputFrom && i < inputTo)
                sum += taps[static_cast<size_t> (k)] * sampleAt (input, i);
        }
        out[static_cast<size_t> (n)] = sum;
    }
    return out;
}

// The band-limited stretch of the input's frames in one window.
Stretch bandLimitedWindow (const std::vector<double>& input, const Window& window, int64_t frames, const std::vector<double>& taps)
{
    const int64_t half = halfLength (taps);
    Stretch stretch;
    stretch.from = std::max<int64_t> (window.start - half, 0);
    const int64_t to = std::min (window.end + half, frames);
    const std::vector<double> whole = bandLimited (input, window.start, window.end, to, taps);
    stretch.values.assign (whole.begin() + stretch.from, whole.end());
    return stretch;
}

std::vector<double> differenceOf (const std::vector<double>& second, const std::vector<double>& first, int64_t frames)
{
    std::vector<double> difference (static_cast<size_t> (frames));
    for (int64_t i = 0; i < frames; ++i)
        difference[static_cast<size_t> (i)] = sampleAt (second, i) - sampleAt (first, i);
    return difference;
}

// Whether the files' difference over the window has at least the given
// share of their RMS there.
bool differsClearly (const std::vector<double>& first, const std::vector<double>& second, const Window& window, double share)
{
    double differenceEnergy = 0.0, filesEnergy = 0.0;
    for (int64_t i = window.start; i < window.end; ++i)
    {
        const double a = sampleAt (first, i), b = sampleAt (second, i);
        differenceEnergy += (b - a) * (b - a);
        filesEnergy += (a * a + b * b) / 2.0;
    }
    return differenceEnergy > 0.0 && differenceEnergy >= share * share * filesEnergy;
}

struct WindowShare
{
    Window window;
    Stretch heard;                    // the files' difference over the window, as compared
    std::pair<double, double> range;  // the shares the LFO gives there
    double newestSeconds = 0.0;       // the newest kernel's LFO time
    bool clear = false;               // the files differ clearly there
    double value = 0.0;               // the share found (or kept)
    double tolerance = 0.0;           // how far the share may lie outside the range
};

// How far a window's share can be told: against the largest difference
// over the peak, a share off by d changes the window by d times the files'
// largest difference there, which goes unseen below the residual limit. So
// where the files differ by little (a response's quiet tail) a share
// cannot be told more finely than the rounding of the loud part allows.
double shareToleranceOf (const std::vector<double>& first, const std::vector<double>& second, const Window& window, double peak,
                         const MixLimits& limits)
{
    if (limits.residual != ResidualMeasure::largestOverPeak)
        return limits.shareTolerance;
    double largestDifference = 0.0;
    for (int64_t i = window.start; i < window.end; ++i)
        largestDifference = std::max (largestDifference, std::abs (sampleAt (second, i) - sampleAt (first, i)));
    return limits.shareTolerance + (largestDifference > 0.0 ? limits.residualLimit * peak / largestDifference : 0.0);
}

double overlapProduct (const Stretch& a, const Stretch& b)
{
    const int64_t from = std::max (a.from, b.from);
    const int64_t to = std::min (a.from + static_cast<int64_t> (a.values.size()), b.from + static_cast<int64_t> (b.values.size()));
    double sum = 0.0;
    for (int64_t i = from; i < to; ++i)
        sum += a.values[static_cast<size_t> (i - a.from)] * b.values[static_cast<size_t> (i - b.from)];
    return sum;
}

// The least-squares shares of the clear windows (the others keep theirs):
// the normal equations, solved by elimination with partial pivoting.
void fitShares (std::vector<WindowShare>& shares, const std::vector<double>& target, int64_t frames)
{
    std::vector<double> rest = target; // the target less the kept windows' mixes
    std::vector<WindowShare*> unknown;
    for (WindowShare& share : shares)
    {
        if (share.clear)
        {
            unknown.push_back (&share);
            continue;
        }
        for (size_t i = 0; i < share.heard.values.size(); ++i)
            rest[static_cast<size_t> (share.heard.from) + i] -= share.value * share.heard.values[i];
    }
    const size_t n = unknown.size();
    std::vector<std::vector<double>> system (n, std::vector<double> (n + 1, 0.0));
    const Stretch whole {0, std::vector<double> (rest.begin(), rest.begin() + frames)};
    for (size_t j = 0; j < n; ++j)
    {
        for (size_t k = 0; k < n; ++k)
            system[j][k] = overlapProduct (unknown[j]->heard, unknown[k]->heard);
        system[j][n] = overlapProduct (unknown[j]->heard, whole);
    }
    for (size_t column = 0; column < n; ++column)
    {
        size_t pivot = column;
        for (size_t row = column + 1; row < n; ++row)
            if (std::abs (system[row][column]) > std::abs (system[pivot][column]))
                pivot = row;
        std::swap (system[column], system[pivot]);
        if (system[column][column] == 0.0)
            continue;
        for (size_t row = column + 1; row < n; ++row)
        {
            const double factor = system[row][column] / system[column][column];
            if (factor != 0.0)
                for (size_t k = column; k <= n; ++k)
                    system[row][k] -= factor * system[column][k];
        }
    }
    for (size_t j = n; j-- > 0;)
    {
        double value = system[j][n];
        for (size_t k = j + 1; k < n; ++k)
            value -= system[j][k] * unknown[k]->value;
        unknown[j]->value = system[j][j] != 0.0 ? value / system[j][j] : NAN;
    }
}
} // namespace

double SineCrossfade::shareAt (double seconds) const
{
    return shareOfSine (*this, std::sin (std::numbers::pi * (startPhase + 2.0 * rateHz * seconds)));
}

std::pair<double, double> SineCrossfade::shareRange (double fromSeconds, double toSeconds) const
{
    double from = std::numbers::pi * (startPhase + 2.0 * rateHz * fromSeconds);
    double to = std::numbers::pi * (startPhase + 2.0 * rateHz * toSeconds);
    if (from > to)
        std::swap (from, to);
    double lowest = std::min (std::sin (from), std::sin (to));
    double highest = std::max (std::sin (from), std::sin (to));
    if (reachesAngle (from, to, std::numbers::pi / 2.0))
        highest = 1.0;
    if (reachesAngle (from, to, -std::numbers::pi / 2.0))
        lowest = -1.0;
    const double a = shareOfSine (*this, lowest);
    const double b = shareOfSine (*this, highest);
    return {std::min (a, b), std::max (a, b)};
}

MixVerdict checkMovingMix (const Channels& response, const Channels& first, const Channels& second, int64_t frames,
                           const SineCrossfade& crossfade, const KernelTimes& times, const MixLimits& limits,
                           const std::vector<double>& bandLimit)
{
    MixVerdict verdict;
    const double rate = times.sampleRate;
    // The oldest kernel is no older than the load, whatever the bound says.
    const double oldestSeconds = static_cast<double> (std::max<int64_t> (times.impulseAfterLoad - times.oldestAge, 0)) / rate;
    // The band limit reads past the compared frames: windows there take part
    // in the fit, but their shares are not judged.
    const int64_t inputFrames = frames + halfLength (bandLimit);
    const std::vector<Window> windows = mixWindows (inputFrames, limits);
    double peak = 0.0, largest = 0.0, errorEnergy = 0.0, mixEnergy = 0.0;
    for (size_t c = 0; c < 2; ++c)
    {
        const std::vector<double> difference = differenceOf (second[c], first[c], inputFrames);
        double filesPeak = 0.0;
        for (int64_t i = 0; i < frames; ++i)
            filesPeak = std::max ({filesPeak, std::abs (sampleAt (first[c], i)), std::abs (sampleAt (second[c], i))});
        const std::vector<double> firstHeard = bandLimited (first[c], 0, inputFrames, frames, bandLimit);
        std::vector<double> target = bandLimited (response[c], 0, inputFrames, frames, bandLimit);
        for (int64_t i = 0; i < frames; ++i)
            target[static_cast<size_t> (i)] -= firstHeard[static_cast<size_t> (i)];

        // Each window's share of the second file, found together; a window
        // where the files hardly differ keeps the middle of its range.
        std::vector<WindowShare> shares;
        for (const Window& window : windows)
        {
            WindowShare share;
            share.window = window;
            // A kernel that reaches the window's last frame was made by then.
            share.newestSeconds = static_cast<double> (times.impulseAfterLoad + window.end - 1 + times.tickLead) / rate;
            share.range = crossfade.shareRange (oldestSeconds, share.newestSeconds);
            share.clear = differsClearly (first[c], second[c], window, limits.clearDifference);
            share.tolerance = shareToleranceOf (first[c], second[c], window, filesPeak, limits);
            share.value = (share.range.first + share.range.second) / 2.0;
            share.heard = bandLimitedWindow (difference, window, frames, bandLimit);
            shares.push_back (std::move (share));
        }
        fitShares (shares, target, frames);

        std::vector<double> fitted (static_cast<size_t> (frames), 0.0);
        for (const WindowShare& share : shares)
        {
            for (size_t i = 0; i < share.heard.values.size(); ++i)
                fitted[static_cast<size_t> (share.heard.from) + i] += share.value * share.heard.values[i];
            const bool outside = share.value < share.range.first - share.tolerance
                                 || share.value > share.range.second + share.tolerance || std::isnan (share.value);
            if (share.clear && outside && share.window.start < frames && verdict.fault.empty())
            {
                char text[256];
                std::snprintf (text, sizeof text,
                               "the %s channel's frames %lld-%lld mix the files at %.4f where the LFO gives %.4f-%.4f "
                               "(kernels made %.3f-%.3f s after the load)",
                               channelName (c), static_cast<long long> (share.window.start),
                               static_cast<long long> (share.window.end - 1), share.value, share.range.first,
                               share.range.second, oldestSeconds, share.newestSeconds);
                verdict.fault = text;
            }
        }
        for (int64_t i = 0; i < frames; ++i)
        {
            const auto n = static_cast<size_t> (i);
            const double mix = firstHeard[n] + fitted[n];
            const double left = target[n] - fitted[n];
            peak = std::max (peak, std::abs (mix));
            largest = std::max (largest, std::isnan (left) ? INFINITY : std::abs (left));
            errorEnergy += left * left;
            mixEnergy += mix * mix;
        }
    }
    if (limits.residual == ResidualMeasure::rmsOverReference)
        verdict.error = mixEnergy > 0.0 ? std::sqrt (errorEnergy / mixEnergy) : INFINITY;
    else
        verdict.error = peak > 0.0 ? largest / peak : INFINITY;
    if (std::isnan (verdict.error))
        verdict.error = INFINITY;
    return verdict;
}

} // namespace host
