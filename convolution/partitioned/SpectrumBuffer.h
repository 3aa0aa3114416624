// SpectrumBuffer: one block of n samples zero-padded to 2n, or its
// spectrum of 2n doubles in its plan's layout (the stages': split).
// SpectrumRing: a named ring of them (a stage's
// accumulators "C_<stage>" and exchange ring "Y+<stage>"). OverlapBuffer
// and BlockOverlap: the overlap-add output of the head and of a uniform
// stage.
// Owner: shared by counted reference within one stage, kernel table or
// composer; no lock of their own (the module lock or the composer lock
// guards them). Set-up may throw the pool's Text; the rest never
// allocates.
#pragma once

#include "convolution/partitioned/FftPlan.h"
#include "convolution/partitioned/SpectrumStorage.h"
#include "foundation/CountedRef.h"
#include "foundation/MemoryPool.h"
#include "foundation/PointerArray.h"
#include "foundation/Text.h"

#include <cstdint>
#include <memory>
#include <utility>

class SpectrumBuffer
{
public:
    // What a buffer is made for: a block and its spectrum (2n doubles), or
    // only the n samples of a block, never transformed (a time copy).
    enum class Holds
    {
        samplesAndSpectrum,
        samplesOnly
    };

    // Initialises plan with 2n (the first buffer fixes the plan's size; a
    // plan of another size refuses with a Text) and takes 2n zeroed
    // doubles (n for samplesOnly).
    SpectrumBuffer (const CountedRef<MemoryPool>& pool, int32_t n, const CountedRef<FftPlan>& plan,
        Holds holds = Holds::samplesAndSpectrum); // [set-up]
    // The same over doublesFor (n, holds) zeroed doubles at storage, which
    // the owner keeps (a SpectrumStorage): no pool bytes of its own.
    SpectrumBuffer (double* storage, int32_t n, const CountedRef<FftPlan>& plan,
        Holds holds = Holds::samplesAndSpectrum); // [set-up]
    // Doubles a buffer of block length n holds.
    static int32_t doublesFor (int32_t n, Holds holds) { return holds == Holds::samplesAndSpectrum ? 2 * n : n; }
    SpectrumBuffer (const SpectrumBuffer&) = delete;
    SpectrumBuffer& operator= (const SpectrumBuffer&) = delete;

    void toSpectrum (); // samples -> spectrum (zeroes the upper half first); else (and samplesOnly) nothing
    void toSamples (); // spectrum -> samples (inverse, divided by 2n); else nothing
    void clear (); // empty and all zeros
    // Empty, contents left as they are: for an accumulator, whose next
    // product is then written, not added (no clearing pass).
    void markEmpty ()
    {
        holdsSamplesFlag = false;
        holdsSpectrumFlag = false;
    }
    void markSamples ()
    {
        holdsSamplesFlag = true;
        holdsSpectrumFlag = false;
    }
    void markSpectrum ()
    {
        holdsSamplesFlag = false;
        holdsSpectrumFlag = true;
    }
    // Copies flags and doubles of a buffer of the same size and kind.
    void copyFrom (const SpectrumBuffer& other);
    // The weighted sum of count buffers of the same size and kind, which
    // all hold the same form (samples or spectrum): the transform is
    // linear, so a sum of spectra is the spectrum of the summed samples.
    void mixFrom (const SpectrumBuffer* const* sources, const double* weights, int32_t count);
    // Samples (zero-padded to the buffer's size) from kernel[start,
    // start + n), as far as kernel has length samples; null kernel gives
    // zeros.
    void loadKernelSamples (const double* kernel, int32_t length, int32_t start);

    bool isEmpty () const { return !holdsSamplesFlag && !holdsSpectrumFlag; }
    bool holdsSamples () const { return holdsSamplesFlag; }
    bool holdsSpectrum () const { return holdsSpectrumFlag; }
    int32_t blockLength () const { return n; }
    int32_t transformSize () const { return 2 * n; }
    int32_t doubleCount () const { return values.count (); } // 2n, or n for samplesOnly
    double* data () const { return values.data (); }
    const CountedRef<FftPlan>& plan () const { return fftPlan; }
    int64_t poolBytes () const { return values.poolBytes (); } // 0 for a view

private:
    int32_t n; // block length
    CountedRef<MemoryPool> pool;
    SampleBuffer values; // 2n doubles, or n for samplesOnly
    bool transforms; // not samplesOnly
    bool holdsSamplesFlag = false; // written together with holdsSpectrumFlag
    bool holdsSpectrumFlag = false;
    CountedRef<FftPlan> fftPlan; // of size 2n
};

class SpectrumRing
{
public:
    SpectrumRing (
        const CountedRef<MemoryPool>& pool, int32_t n, int32_t partitions, const Text& name, const CountedRef<FftPlan>& plan);
    SpectrumRing (const SpectrumRing&) = delete;
    SpectrumRing& operator= (const SpectrumRing&) = delete;

    // Length blocks + partitions, new empty buffers in one storage (the
    // old ones go).
    void resize (int32_t blocks); // [set-up] may throw the pool's Text
    void clear ();

    int32_t length () const { return ringLength; }
    int32_t lastIndex () const { return ringLength - 1; }
    SpectrumBuffer& at (int32_t index) const { return *buffers[static_cast<uint32_t> (index)]; }
    // Puts buffer (of the ring's block length) in entry index and hands back
    // the one the entry held: a result formed apart takes the entry's place
    // without a copy. [the ring owner's lock]
    void exchange (int32_t index, CountedRef<SpectrumBuffer>& buffer)
    {
        std::swap (buffers[static_cast<uint32_t> (index)], buffer);
    }
    const Text& name () const { return ringName; }
    int64_t poolBytes () const;

private:
    Text ringName;
    CountedRef<MemoryPool> pool;
    int32_t n; // block length
    int32_t partitions; // P
    int32_t ringLength = 0; // L = blocks + P; 0 before resize
    std::unique_ptr<SpectrumStorage> storage; // the buffers' doubles; declared first, so it goes last
    CountedArray<CountedRef<SpectrumBuffer>> buffers; // L buffers of block length n, viewing storage
    CountedRef<FftPlan> fftPlan;
};

// Output of the zero-latency head: it keeps its output position pos (0 to
// 2n) and adds each chunk's inverse transform (2n doubles) anywhere below
// 2n, so the buffer holds 4n doubles. Only what was added is moved, drained
// or zeroed: a head that computes nothing (whole host blocks) costs nothing
// here.
class OverlapBuffer
{
public:
    OverlapBuffer (const CountedRef<MemoryPool>& pool, int32_t n);
    OverlapBuffer (const OverlapBuffer&) = delete;
    OverlapBuffer& operator= (const OverlapBuffer&) = delete;

    // When pos >= 2n: the doubles from pos on move to the start, the rest
    // is zero and pos becomes 0.
    void shiftIfNeeded (int32_t& position);
    void addBlock (const double* block, int32_t position); // 2n doubles at position (cut at the end of the buffer)
    // output[0, count) += buffer[pos, pos + count); pos += count.
    void drainInto (double* output, int32_t count, int32_t& position);
    void clear ();

    double* data () const { return values.data (); }
    int32_t size () const { return sizeDoubles; }
    int32_t blockLength () const { return n; }
    int64_t poolBytes () const { return values.poolBytes (); }

private:
    int32_t n;
    int32_t twoN; // also the position from which shiftIfNeeded shifts
    int32_t sizeDoubles; // 4n
    int32_t heldEnd = 0; // every double from here on is zero
    SampleBuffer values; // sizeDoubles
    CountedRef<MemoryPool> pool;
};

// Output of a uniform stage, whose blocks start every n samples: a ring of
// three halves of n doubles, the one being output (a block's first half
// plus the kept second half of the block before), the newest block's second
// half, kept for the next start, and a spare. Nothing moves or is zeroed:
// a block's first half is added into the kept half, which is output next,
// and its second half is copied into the spare, which is kept next. A stage
// whose next output is complete before its block start adds it ahead
// (addAhead) in an earlier call; the start then only moves on. A half known
// to hold zeros is neither zeroed again nor drained: a stage that outputs
// silence costs nothing here.
class BlockOverlap
{
public:
    BlockOverlap (const CountedRef<MemoryPool>& pool, int32_t n); // [set-up]
    BlockOverlap (const BlockOverlap&) = delete;
    BlockOverlap& operator= (const BlockOverlap&) = delete;

    // A block start: block is the block's inverse transform (2n doubles),
    // or null for silence; ignored when the block was added ahead. Output
    // goes on from the start of the new block.
    void startBlock (const double* block);
    // The next block start's inverse transform (null: silence), added
    // before that start, while the current block is still output.
    void addAhead (const double* block);
    bool addedAhead () const { return aheadAdded; }
    // output[0, count) += the block's next count samples (at most up to
    // its end).
    void drainInto (double* output, int32_t count);
    // Samples of the current block already output (a stage whose first
    // block began before the stream starts part-way into it).
    void setPosition (int32_t samples) { position = samples < 0 ? 0 : (samples > n ? n : samples); }
    void clear ();

    int32_t blockLength () const { return n; }
    int64_t poolBytes () const { return values.poolBytes (); }

private:
    static constexpr int32_t halves = 3;
    double* half (int32_t index) const { return values.data () + (index % halves) * n; }
    void add (const double* block);

    int32_t n;
    int32_t outputHalf = 0; // the half being output; the next one is kept, the one after is spare
    int32_t position = 0; // samples of the current block output, 0..n
    bool aheadAdded = false; // the next start's block is in the kept and spare halves
    bool zeroHalf[halves] = { true, true, true }; // the half is known to hold zeros only
    SampleBuffer values; // 3n
    CountedRef<MemoryPool> pool;
};
