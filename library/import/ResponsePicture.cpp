/*
 * Reduces a response's sample paths to one dB envelope per path and a single decay time for all of
 * them. pictureOf filters the paths first, and both the envelope and decaySecondsOf work from that
 * filtered list. The envelope takes two passes because its 0 dB reference, the loudest column of
 * all paths, is known only after the first. decaySecondsOf can be called alone, but it
 * dereferences each pointer, so none may be null.
 */
#include "library/import/ResponsePicture.h"

#include <algorithm>
#include <cmath>

namespace
{

constexpr double firstDb = -5.0;
constexpr double t30EndDb = -35.0;
constexpr double t20EndDb = -25.0;

size_t longestLength (const std::vector<const std::vector<double>*>& paths)
{
    size_t longest = 0;
    for (const std::vector<double>* path : paths)
        longest = std::max (longest, path->size ());
    return longest;
}

// The slope in dB per second of the least-squares line through the curve's
// values from first to end (frame indices, end excluded).
double fittedSlope (const std::vector<double>& curveDb, size_t first, size_t end, int32_t rateHz)
{
    const auto count = static_cast<double> (end - first);
    double meanX = 0.0;
    double meanY = 0.0;
    for (size_t k = first; k < end; ++k)
        meanX += static_cast<double> (k), meanY += curveDb[k];
    meanX /= count;
    meanY /= count;
    double sxy = 0.0;
    double sxx = 0.0;
    for (size_t k = first; k < end; ++k)
    {
        const double dx = static_cast<double> (k) - meanX;
        sxy += dx * (curveDb[k] - meanY);
        sxx += dx * dx;
    }
    // The fit is in dB per frame, and the rate makes it dB per second: -0.00125 at 48000 Hz is
    // -60. A single point leaves sxx at 0 and reads as flat.
    return sxx > 0.0 ? sxy / sxx * rateHz : 0.0;
}

} // namespace

std::optional<double> decaySecondsOf (const std::vector<const std::vector<double>*>& paths, int32_t rateHz)
{
    const size_t frames = longestLength (paths);
    if (frames < 2 || rateHz <= 0)
        return std::nullopt;
    // Schroeder's backward integral of the summed squares.
    std::vector<double> curveDb (frames, 0.0);
    double remaining = 0.0;
    // Going backwards, each value is the energy from that frame to the end, so the curve never
    // rises with k. Decrementing inside the test lets the unsigned index reach 0.
    for (size_t k = frames; k-- > 0;)
    {
        for (const std::vector<double>* path : paths)
            if (k < path->size ())
                remaining += (*path)[k] * (*path)[k];
        curveDb[k] = remaining;
    }
    const double total = curveDb.front ();
    // The negated test also turns away NaN, along with silence.
    if (!(total > 0.0) || !std::isfinite (total))
        return std::nullopt;
    // Frames with no energy left get minus infinity, below both end levels, so the fit stops
    // before reaching one.
    for (double& value : curveDb)
        value = value > 0.0 ? 10.0 * std::log10 (value / total) : -HUGE_VAL;
    const auto firstBelow = [&] (double db) -> std::optional<size_t>
    {
        for (size_t k = 0; k < frames; ++k)
            if (curveDb[k] < db)
                return k;
        return std::nullopt;
    };
    const std::optional<size_t> start = firstBelow (firstDb);
    if (!start)
        return std::nullopt;
    // T30, else T20: the line extended to 60 dB either way.
    for (const double endDb : { t30EndDb, t20EndDb })
    {
        const std::optional<size_t> end = firstBelow (endDb);
        // A line needs two points. Samples 1, 0, 0 drop from 0 dB to minus infinity at frame 1, so
        // start and end coincide and no decay time results.
        if (!end || *end < *start + 2)
            continue;
        const double slope = fittedSlope (curveDb, *start, *end, rateHz);
        if (slope < 0.0)
            return -60.0 / slope;
    }
    return std::nullopt;
}

ResponsePicture pictureOf (const std::vector<PicturedPath>& paths, int32_t rateHz)
{
    ResponsePicture picture;
    std::vector<const std::vector<double>*> samples;
    for (const PicturedPath& path : paths)
        if (path.samples != nullptr && samples.size () < static_cast<size_t> (ResponsePicture::largestPathCount))
        {
            picture.pathLabels[samples.size ()] = path.label;
            samples.push_back (path.samples);
        }
    const size_t frames = longestLength (samples);
    // Returns a fresh picture because labels may already have been written into this one.
    if (samples.empty () || frames == 0 || rateHz <= 0)
        return ResponsePicture {};
    picture.pathCount = static_cast<int32_t> (samples.size ());
    picture.rateHz = rateHz;
    picture.lengthSeconds = static_cast<double> (frames) / rateHz;
    // Mean squares per column, then dB against the loudest.
    constexpr auto columns = static_cast<size_t> (ResponsePicture::columnCount);
    std::vector<std::array<double, columns>> meanSquares (samples.size ());
    double loudest = 0.0;
    for (size_t p = 0; p < samples.size (); ++p)
        for (size_t c = 0; c < columns; ++c)
        {
            // With 100 frames, columns 0 and 1 both start at frame 0, and the minimum width of one
            // frame makes them show the same sample instead of dividing by zero.
            const size_t first = c * frames / columns;
            const size_t end = std::max ((c + 1) * frames / columns, first + 1);
            double sum = 0.0;
            for (size_t k = first; k < end && k < samples[p]->size (); ++k)
                sum += (*samples[p])[k] * (*samples[p])[k];
            meanSquares[p][c] = sum / static_cast<double> (end - first);
            loudest = std::max (loudest, meanSquares[p][c]);
        }
    for (size_t p = 0; p < samples.size (); ++p)
        for (size_t c = 0; c < columns; ++c)
        {
            const double db = loudest > 0.0 && meanSquares[p][c] > 0.0 ? 10.0 * std::log10 (meanSquares[p][c] / loudest)
                                                                       : ResponsePicture::floorDb;
            picture.levelsDb[p][c] = static_cast<float> (std::clamp (db, ResponsePicture::floorDb, 0.0));
        }
    picture.decaySeconds = decaySecondsOf (samples, rateHz);
    return picture;
}
