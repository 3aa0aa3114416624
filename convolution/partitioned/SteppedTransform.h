// SteppedTransform: a stage's transform of N = 2n points (FftPlan's, split
// layout) spread over several calls, for host blocks whose period is too
// short for a whole one beside the rest of a call (a transform of 16384
// points takes about half the period of a host block of 16).
// The complex transform of M = N/2 values is split once by decimation in
// time into R = 4 transforms of M/4 values over every fourth value (one
// step each), then a pass of twiddles and radix-4 butterflies (two steps
// over halves of the bins) and the pair pass to or from the split layout
// (one step): the same transform as FftPlan's, within rounding.
// A forward step leaves the buffer's samples as they are until its last
// step writes the spectrum; an inverse step writes the buffer from its
// second step on. Whoever needs the buffer meanwhile finishes the
// transform first (finish).
// Owner: a uniform stage; every call runs under the module lock [audio],
// set-up on the control thread.
#pragma once

#include "convolution/partitioned/FftPlan.h"
#include "convolution/partitioned/SpectrumBuffer.h"
#include "foundation/CountedRef.h"
#include "foundation/MemoryPool.h"

#include <cstdint>

class SteppedTransform
{
public:
    static constexpr int32_t radix = 4;
    static constexpr int32_t combineSteps = 2;
    static constexpr int32_t stepsPerTransform = 1 + radix + combineSteps;

    // [set-up] For buffers of plan's size; may throw the pool's Text or the
    // plan's. Check suits () first.
    SteppedTransform (const CountedRef<MemoryPool>& pool, const CountedRef<FftPlan>& plan);
    SteppedTransform (const SteppedTransform&) = delete;
    SteppedTransform& operator= (const SteppedTransform&) = delete;

    // Whether a transform of that many points is split (its quarter has the
    // layer's complex transforms and a split pair pass).
    static bool suits (int32_t transformSize);

    enum class Direction
    {
        toSpectrum,
        toSamples
    };
    // Starts the transform of buffer (which holds samples for toSpectrum,
    // a spectrum for toSamples) and runs its first step. A transform under
    // way is finished first.
    void begin (SpectrumBuffer& buffer, Direction direction);
    bool busy () const { return target != nullptr; }
    const SpectrumBuffer* buffer () const { return target; }
    Direction direction () const { return way; }
    // Runs the next step; true when that was the last (the buffer then
    // holds the other form).
    bool step ();
    void finish ();
    // [reset] Forgets the transform under way; the buffer's contents are
    // then undefined (the caller clears it).
    void abandon () { target = nullptr; }
    int64_t poolBytes () const;

private:
    void forwardStep (int32_t index);
    void inverseStep (int32_t index);
    void subTransform (int32_t r, const double* values, double* rows, bool inverse);
    void butterflies (double* rows, int32_t from, int32_t to, bool inverse) const;

    CountedRef<FftPlan> wholePlan; // N points: its pair passes
    CountedRef<FftPlan> quarterPlan; // N / 4 points: complex transforms of M / 4 values
    int32_t values = 0; // M
    int32_t quarter = 0; // M / 4
    SampleBuffer rows; // 2M doubles: the four partial transforms, then the bins
    SampleBuffer gathered; // 2M / 4 doubles: every fourth value
    SampleBuffer twiddles; // (radix - 1) * M / 4 complex: exp(-2 pi i r k / M)
    SpectrumBuffer* target = nullptr;
    Direction way = Direction::toSpectrum;
    int32_t nextStep = 0;
};
