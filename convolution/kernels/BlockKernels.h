// BlockKernels: the callbacks of engine rows 9 to 11, which convolve a
// processing block at a time with FFTs of doubles: row 9 with one transform
// of the whole kernel, row 10 with a uniformly partitioned kernel and a
// rotating ring of spectral accumulators, row 11 like row 10 plus kernel
// composition from the slot table and the exchange of spectra between the
// slots of a group, so that the last slot pays for the only inverse
// transform. Also the never-usable rows 6 to 8 (they do nothing).
// The overlap-add output goes through the player's mirrored ring of 3N
// doubles at ring position p (N .. 2N-1).
// Threads: init, release, reset, start and stop run where the processing
// core configures the player [control] [worker]; process runs on the thread
// of the program tick [audio] and never allocates.
#pragma once

#include "convolution/engine/EngineVariant.h"

#include "foundation/MemoryPool.h"
#include "platform/dsp/DspFft.h"

#include <cstdint>
#include <memory>

// A real FFT of N doubles with its work buffer.
struct FftBlockTransform
{
    std::unique_ptr<dsp::FftSpec> spec;
    PoolBuffer workBuffer; // bytes from the pool, zeroed

    bool create (const CountedRef<MemoryPool>& pool, int32_t n); // n a power of two of at least 2
    void forward (double* data) const { spec->forward (data, workBuffer.data()); }
    void inverse (double* data) const { spec->inverse (data, workBuffer.data()); }
};

// The working storage of rows 9 to 11 (the call context points at it).
struct BlockKernelState
{
    int32_t n = 0;                    // transform size N (the player's block)
    int32_t partitionSize = 0;        // P
    int32_t kernelLength = 0;         // L (row 9: the kernel samples read, setting c)
    int32_t partitionCount = 0;       // ceil (L / P)
    PoolBuffer partitionLengths;      // int32 per partition
    PoolBuffer work;                  // 3N doubles: work, input spectrum X (row 9: kernel spectra), product
    FftBlockTransform transform;      // for N
    PoolBuffer kernelSpectra[2];      // per channel (row 11: kernel set) count x N doubles
    PoolBuffer accumulators[2];       // per channel (row 11: accumulator) count x N doubles
    int32_t rotation = 0;             // ring part that the next output takes
    // Composition (row 11 with composition slots).
    int32_t compositionSize = 0;      // M
    PoolBuffer composition[2];        // C1, C2: M doubles each
    FftBlockTransform compositionTransform;
    // Spectrum exchange (row 11).
    int32_t exchangeSize = 0;         // the start size; the buffer holds 2 x size doubles
    double* exchange = nullptr;       // the buffer in use
    PoolBuffer ownExchange;           // the buffer made in mode 0

    double* workPart (int part) const { return work.doubles() + static_cast<int64_t> (part) * n; }
};

// The power of two of a block value: a power of two of 2 or more stays,
// any other value above 0 becomes 2 to the number of its bits, below 1 gives 0.
int32_t blockPowerOfTwo (int32_t value);

// Rows 6 to 8.
int doNothingProcess (double*, double*, double*, double*, const double*, const double*, double*, double*, int32_t,
                      int32_t, CallContext&);

// Row 9.
bool fftBlockInit (int32_t setting, VariantSettings& settings, CallContext& context, int32_t samplesPerCall, int32_t* block);
int fftBlockProcess (double* inL, double* inR, double* outL, double* outR, const double* kernelL, const double* kernelR,
                     double* ringA, double* ringB, int32_t block, int32_t p, CallContext& context);
void fftBlockRelease (VariantSettings& settings, CallContext& context);
void fftBlockReset (VariantSettings& settings, CallContext& context, bool clearKernels);

// Row 10.
bool partitionedInit (int32_t setting, VariantSettings& settings, CallContext& context, int32_t samplesPerCall,
                      int32_t* block);
int partitionedProcess (double* inL, double* inR, double* outL, double* outR, const double* kernelL,
                        const double* kernelR, double* ringA, double* ringB, int32_t block, int32_t p,
                        CallContext& context);
void partitionedRelease (VariantSettings& settings, CallContext& context);
void partitionedReset (VariantSettings& settings, CallContext& context, bool clearKernels);

// Row 11.
bool sharedPartitionedInit (int32_t setting, VariantSettings& settings, CallContext& context, int32_t samplesPerCall,
                            int32_t* block);
int sharedPartitionedProcess (double* inL, double* inR, double* outL, double* outR, const double* kernelL,
                              const double* kernelR, double* ringA, double* ringB, int32_t block, int32_t p,
                              CallContext& context);
void sharedPartitionedRelease (VariantSettings& settings, CallContext& context);
bool sharedBufferStart (VariantSettings& settings, CallContext& context, void* buffer, ProcessMode mode, int32_t size);
void sharedBufferStop (VariantSettings& settings, CallContext& context);

// The kernel of kernel set k composed with the blocks of the call's
// composition slots (products of their spectra); returns a pointer into the
// composition buffer, valid until the next composition. [audio]
const double* composeKernel (CallContext& context, const double* h, int k);

// Overlap-adds the N values of work into ring R at p (and N lower) and
// takes the n outputs from p into y, clearing their slots (clearOutputSlots).
void overlapAddOutput (const double* work, double* y, double* ring, int32_t n, int32_t bigN, int32_t p);

// Zeroes every copy of the n ring slots just output from p. The ring holds
// three copies of N slots and each call writes the two copies within N of
// p; when p + n passes 2N (a block that does not divide N), the reads reach
// the third copy, which must not keep the values of N samples earlier.
void clearOutputSlots (double* ring, int32_t n, int32_t bigN, int32_t p);
