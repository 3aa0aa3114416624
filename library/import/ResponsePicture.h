// ResponsePicture: what the panel draws of the response that plays: per
// path (left to left, right to right; a true-stereo response's four; a
// mono response's one) its envelope in dB over the response's length, the
// length and the decay time.
//
// The envelope has columnCount columns over the frames of the longest
// path: column c covers frames floor(c N / columnCount) up to
// floor((c + 1) N / columnCount) (at least one frame; a shorter path is
// silent past its end). A column's level is the mean square of its
// frames, in dB against the loudest column of all paths (0 dB), never
// below floorDb (silence reads floorDb).
//
// The decay time is the reverberation time from the energy decay curve of
// the paths together (Schroeder's backward integral of the summed squares,
// in dB against its start): the least-squares line through the curve's
// values from where it first falls below -5 dB to where it first falls
// below -35 dB, extended to 60 dB (T30); where the curve never reaches
// -35 dB, from -5 to -25 dB (T20); none where it reaches neither (a
// response too short or too noisy to tell).
//
// Plain data and pure functions; no threads. The work is a pass or two
// over the samples.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct ResponsePicture
{
    static constexpr int32_t columnCount = 200;
    static constexpr int32_t largestPathCount = 4;
    static constexpr double floorDb = -90.0;

    int32_t pathCount = 0; // 0: no picture
    std::array<std::string, largestPathCount> pathLabels; // "L>L", "R>R" ...; "L+R" for a mono response
    std::array<std::array<float, columnCount>, largestPathCount> levelsDb {};
    int32_t rateHz = 0;
    double lengthSeconds = 0.0;
    std::optional<double> decaySeconds;
};

// One path of a response: its label and its samples.
struct PicturedPath
{
    std::string label;
    const std::vector<double>* samples = nullptr;
};

// The picture of up to largestPathCount paths at one rate (those past it
// are left out); no picture without a path, a rate or a frame.
ResponsePicture pictureOf (const std::vector<PicturedPath>& paths, int32_t rateHz);

// The decay time of the paths' energy decay curve, as the picture gives it.
std::optional<double> decaySecondsOf (const std::vector<const std::vector<double>*>& paths, int32_t rateHz);
