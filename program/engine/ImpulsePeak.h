// Peak search of the kernel-slot loader: where each impulse response of a
// slot is aligned. Every search for a largest value starts from 0 at
// position -1 and takes the first position strictly greater, so ties keep
// the earlier position and a silent vector finds nothing.
// Threads: pure functions [any]; nothing is allocated.
#pragma once

#include <cstdint>

// The engine's options for one slot's search.
struct PeakSearchOptions
{
    double balance = 0.0;          // 0 follows the left channel, 1 the right
    bool hrtfMode = false;         // left then right channel, one running maximum
    bool trainMode = false;        // vector 0 by threshold, the others take its peak
    double trainThreshold = 0.0;   // relative to the largest value; 0 or less turns train mode off
    bool jitterMode = false;       // balance between the two channels' peak positions
    bool firstPeakMode = false;    // stop at the end of the first peak above the threshold
    double firstPeakThreshold = 0.0;
    bool positive = false;         // some vector of the slot has a dominant positive excursion
};

// True when the largest of the first n values (from 0) exceeds the absolute
// value of the smallest (from 0).
bool isPositivePolarity (const double* buffer, int32_t n);

// The peak position of one vector of n frames (left and right may be the
// same buffer). vectorIndex counts the vectors of the slot; firstPeak is
// vector 0's peak; a non-zero displacement moves the result, clamped to
// 0..n - 1. Returns -1 only for a vector where nothing was found and no
// displacement applies.
int32_t findImpulsePeak (const double* left, const double* right, int32_t n, const PeakSearchOptions& options,
                         int32_t vectorIndex, int32_t firstPeak, int32_t displacement);
