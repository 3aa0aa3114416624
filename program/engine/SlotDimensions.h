// SlotDimensions: the lengths of one kernel slot (all in samples at the
// engine rate) and the computation of its two trains: train 1 the
// time-domain part of the kernel, train 2 the whole kernel that the FFT
// stages convolve, its block and the size of every vector buffer of the slot.
// Threads: the loader and the property interface, under the processing
// core's engine lock.
#pragma once

#include <cstdint>

struct SlotDimensions
{
    int32_t offset = 0;              // common start of the slot's vectors (-1: one sample after the peak)
    int32_t fadeIn = 0;
    int32_t fadeOut1 = 0;            // fade-out of train 1
    int32_t fadeOut2 = 0;            // fade-out of train 2 (the effective fade-out)
    int32_t activeFadeOut = 0;       // fade-out of the train in use
    int32_t timeLimit = 0;           // LTIMED in samples
    int32_t frequencyLimit = 0;      // LFREQD in samples
    int32_t timeLength = 0;          // asked length of train 1
    int32_t frequencyLength = 0;     // asked length of train 2
    int32_t longestVector = 0;       // as loaded
    int32_t alignedLength = 0;       // longest vector after alignment
    int32_t timeNeed = 0;            // fade-out 1 + 1 + max(offset, fade-in)
    int32_t frequencyNeed = 0;       // fade-out 2 + 1 + max(offset, fade-in)
    int32_t timeCap = 0;
    int32_t frequencyCap = 0;
    int32_t train1 = 0;              // dimension of train 1, a multiple of 4
    int32_t train2 = 0;              // dimension of train 2
    int32_t block = 0;               // FFT block of train 2, a power of two (or 0)
    int32_t padded = 0;              // power of two for block - 1 + train 2
    int32_t allocation = 0;          // size of every vector buffer of the slot
    int32_t activeLength = 0;        // length of the train in use

    // Where the slot's vectors begin in the fade-in table. Its first point
    // (0) falls on the sample that an offset of 1 keeps before the peak; a
    // slot with no delay to take that sample from (offset 0, zero latency)
    // starts at the second point, so the peak is not faded out.
    int32_t fadeInStart() const { return offset == 0 ? 1 : 0; }
};

// The block limits that the engine gives every slot.
struct BlockLimits
{
    int32_t minimumBlock = 0; // largest granule of the engine variants in use
    int32_t blockLimit = 0;   // "DSPBUFFER"
};

// Stores the two asked lengths and recomputes the trains, block, padded
// dimension, allocation, needs and caps; logs the five dimensions. Returns
// whether either length differs from the one stored before. A dimension
// beyond the largest power-of-two size throws Text after a log line (the
// lengths are stored, the dimensions left as they were).
bool computeSlotDimensions (SlotDimensions& slot, int32_t timeLength, int32_t frequencyLength, BlockLimits limits);

// The FFT block for a train-2 dimension before the limits apply: a quarter
// of it made a power of two (1 becomes 2), 0 when the quarter is below 1.
int32_t blockForTrain (int32_t train2);
