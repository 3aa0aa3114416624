// PartitionStage: the abstract partition stage of a channel
// convolver. Each stage convolves the input with one contiguous range of
// the kernel and adds its result to the output; the outputs of all stages
// of a channel sum to the whole convolution. Kinds: UniformStage (uniform
// partitions, caller's thread), ThreadedStage (the same with a stage thread),
// ZeroLatencyHead (the zero-latency head).
// Owner: the channel's stage list, through counted references. Every
// operation runs under the module lock: process and reset on the audio
// thread, kernel loads on a composer thread that holds the lock.
#pragma once

#include "convolution/engine/ProcessMode.h"
#include "convolution/partitioned/FftPlan.h"
#include "convolution/partitioned/KernelTable.h"
#include "convolution/partitioned/SpectrumBuffer.h"
#include "foundation/Text.h"
#include "foundation/MemoryPool.h"
#include "foundation/CountedRef.h"

#include <cstdint>

class PartitionStage;

// What a stage needs of a channel convolver: its stages by name (to share
// a partner channel's kernel table or exchange ring).
class StageDirectory
{
public:
    virtual CountedRef<PartitionStage> findStage (const Text& name) = 0; // empty reference when none

protected:
    ~StageDirectory () = default;
};


// What a stage of a channel's partition plan is.
enum class StageKind : int32_t
{
    uniform = 0,        // a uniform stage (threaded or not)
    zeroLatencyHead = 2 // the head that computes partition 0 of blocks arriving in pieces
};

class PartitionStage
{
public:
    virtual ~PartitionStage ();
    PartitionStage (const PartitionStage&) = delete;
    PartitionStage& operator= (const PartitionStage&) = delete;

    // The largest number of samples one process call may bring.
    virtual void setInputLength (int32_t samples); // [set-up]
    // Installs partitions transformed in advance (newKernelSet, transformKernel).
    virtual void copyKernelSet (const PreparedKernelSet& prepared, int32_t row); // [composer] module lock
    // Installs a kernel in the time domain (null: silence); partitions are
    // transformed at their first use.
    virtual void loadKernelRow (int32_t row, const double* samples, int32_t length); // [composer] module lock
    // Claims the row for a new kernel; false when it cannot take one now.
    virtual bool acquireRow (int32_t row); // [composer] module lock
    // A prepared array for this stage and the plan it is built on.
    virtual bool newKernelSet (PreparedKernelSet& prepared, CountedRef<FftPlan>& plan); // [composer]
    virtual void transformKernel (const double* samples, int32_t length, PreparedKernelSet& prepared); // [composer]
    // Convolves count samples of input and adds them to output.
    virtual void process (int32_t row, const double* input, double* output, int32_t count, ProcessMode mode); // [audio] no alloc
    // Silences the stage (and its kernels with clearRows); positions stay.
    virtual void reset (bool clearRows); // [audio] module lock
    // Chooses the exchange ring for a process mode (partner: the partner
    // module's channel, or null).
    virtual void shareSpectra (ProcessMode mode, StageDirectory* partner); // [control]

    const Text& name () const { return stageName; }
    int32_t partitionSize () const { return n; }

    // "<n in 8 digits, zero-filled><kind letter>", e.g. "00000256N".
    static Text makeName (int32_t partitionSize, char kindLetter);

protected:
    // n >= 1; refuses (throws Text) a size below 1.
    PartitionStage (const CountedRef<MemoryPool>& pool, int32_t partitionSize, char kindLetter);

    CountedRef<MemoryPool> pool;
    CountedRef<OverlapBuffer> overlap; // made by the derived stage
    Text stageName;
    int32_t n; // partition size
};
