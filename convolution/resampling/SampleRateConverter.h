// SampleRateConverter: converts one channel of an impulse response to
// another sample rate by the stages of a rate plan (RatePlanTable). Each
// stage interpolates by U, decimates by D, or both, through a polyphase FIR
// filter whose prototype is a Blackman^11-windowed sinc; every phase is
// applied by FFT overlap-add. Also FilterSlot, one cached stage design.
//
// Designing a stage is costly, so the last three designs are kept: the
// right channel after the left, or the next file of the same length and
// rate, reuses them.
//
// The lead-in: a conversion starts leadInAtLowerRate periods of the lower
// of the two rates before the input's first sample (silence before it is
// converted with it), so that what the filters ring before a response's
// first sample is kept: a response whose first samples are its loudest (a
// cabinet's) keeps its onset, where cutting the filters' output at the
// first sample brightened it by up to 6 dB at 16-18 kHz. The response
// plays that much later than at its own rate (0.36 ms at 44.1 kHz).
//
// Owner: one WaveReader (through a CountedRef); used by its loading thread
// only, no locks. All buffers come from the converter's pool.
#pragma once

#include "convolution/resampling/RatePlanTable.h"
#include "foundation/MemoryPool.h"
#include "foundation/CountedRef.h"
#include "foundation/PointerArray.h"
#include "platform/dsp/DspFft.h"

#include <cstdint>
#include <memory>

// How a stage changes the rate.
enum StageMode : int16_t
{
    stageInterpolate = 0, // up by U
    stageDecimate = 1,    // down by D
    stageResample = 2     // up by U, then down by D
};

// One stage design: keys, sizes, phase filter spectra and work buffers.
struct FilterSlot
{
    uint8_t valid = 0;                // holds a design
    int16_t mode = stageInterpolate;  // StageMode
    double rate = 0.0;                // input rate in Hz (key)
    int32_t factor = 0;               // F, the number of phases: U (modes 0, 2) or D (mode 1)
    int32_t up = 0;                   // U (key)
    int32_t down = 0;                 // D (key)
    int32_t length = 0;               // L, input samples (key)
    double outputRate = 0.0;          // Hz
    int32_t upsampledLength = 0;      // U x L (mode 2)
    int32_t outputLength = 0;         // samples of output
    int32_t delay = 0;                // B = (N/2 - 1) / F
    int32_t phaseOffset = 0;          // A = (N/2 - 1) remainder F
    int32_t taps = 0;                 // T = N / F, taps per phase and overlap-add block
    int32_t fftSize = 0;              // S, the smallest power of two above 2T - 1 (0 when silent)
    int32_t filterLength = 0;         // N, prototype taps
    int32_t filteredLength = 0;       // one phase's filtered signal: T + L - 1 (modes 0, 2), T + L/D - 1 (mode 1)
    bool isSilent = false;            // too short an input for any tap: the output is zeros
    CountedArray<PoolBuffer> phaseSpectra; // F spectra of S values in the signal layer's layout
    PoolBuffer filtered;              // filteredLength values
    PoolBuffer work;                  // S values: the FFT block
    PoolBuffer gathered;              // mode 1: one phase's input, L / D values
    PoolBuffer output;                // outputLength values (at least one, zeroed)
    PoolBuffer fftWork;               // the FFT's work area
    std::unique_ptr<dsp::FftSpec> fft; // size S, forward and inverse
};

class SampleRateConverter
{
public:
    static constexpr int32_t slotCount = 3;
    static constexpr int64_t maxTapsPerPhase = 2048;
    static constexpr int64_t maxStageSamples = int64_t (1) << 27; // longest stage output or filtered signal
    static constexpr int32_t maxStageFactor = 64;                 // largest U or D a stage accepts
    static constexpr int32_t leadInAtLowerRate = 16;              // periods of the lower rate before the first sample

    SampleRateConverter (CountedRef<MemoryPool> pool, CountedRef<RatePlanTable> planTable);
    ~SampleRateConverter();
    SampleRateConverter (const SampleRateConverter&) = delete;
    SampleRateConverter& operator= (const SampleRateConverter&) = delete;

    // Converts length samples at rate with plan planIndex (-1: the table's
    // findNearest for rate and targetRate). Without a plan the input comes
    // back unchanged, outLength = length and targetRate stays; otherwise
    // targetRate receives the rate reached and the result points into the
    // last stage's slot, valid until that slot is designed again (so the
    // input must not point into this converter's own slots). The result
    // starts with the lead-in (leadInFrames silent input samples before the
    // input's first, converted with it).
    // Throws Text when a stage would exceed maxStageSamples or the pool fails.
    const double* convert (const double* input, int32_t length, int32_t& outLength, double rate, double& targetRate,
                           int16_t planIndex); // [loader]

    // The silent input samples a conversion from inputRate to outputRate
    // puts before the input.
    static int32_t leadInFrames (double inputRate, double outputRate);
    // The samples convert gives for length input samples with a plan, lead-in included.
    int64_t convertedLength (int32_t length, double rate, int16_t planIndex) const;

    // The slot holding the design for these keys, designing it when no slot does.
    int32_t designStage (int16_t mode, double rate, int32_t up, int32_t down, int32_t length); // [loader]
    // Filters slot's length input values into its output.
    void runStage (int32_t slot, const double* input); // [loader]
    void clearSlot (int32_t slot);                     // [loader]

    const FilterSlot& filterSlot (int32_t slot) const { return slots[static_cast<uint32_t> (slot)]; }
    int64_t designCount() const { return designs; } // stage designs made so far (cache misses)

private:
    void designSizes (FilterSlot& slot) const;
    void designPhaseFilters (FilterSlot& slot);
    void allocateBuffers (FilterSlot& slot);
    void overlapAddFilter (FilterSlot& slot, int32_t n, const double* input, const double* phaseSpectrum);
    void runInterpolation (FilterSlot& slot, const double* input);
    void runDecimation (FilterSlot& slot, const double* input);
    void runResampling (FilterSlot& slot, const double* input);

    int16_t nextSlot = 0;                // slot the next design replaces
    PoolBuffer leadInInput;              // the lead-in's silence, then the input
    CountedArray<FilterSlot> slots;      // slotCount designs
    CountedRef<RatePlanTable> planTable; // plans by index
    CountedRef<MemoryPool> pool;           // every buffer of the slots
    int64_t designs = 0;                 // designs made, for tests and the log
};
