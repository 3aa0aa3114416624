/*
 * Carries a new kernel from claim to publication and gives stages defaults that do nothing.
 * claimFrom records the row's set in claimedSets, the copy, transform and mix steps look it up
 * there, and publishTo hands it to the row and empties the entry. Without a claimed set those
 * steps return quietly, so only the claim reports failure. Apart from this, a per-thread depth and
 * one shared counter tally kernel bytes filled inside audio calls.
 */
#include "convolution/partitioned/PartitionStage.h"

#include <atomic>
#include <cstdio>

PartitionStage::PartitionStage (const CountedRef<MemoryPool>& poolToUse, int32_t partitionSize, char kindLetter)
    : pool (poolToUse)
    , stageName (makeName (partitionSize, kindLetter))
    , n (partitionSize)
{
    if (partitionSize < 1)
        throw Text ("Stage partition size refused: ") + Text (partitionSize);
}

PartitionStage::~PartitionStage () = default;

Text PartitionStage::makeName (int32_t partitionSize, char kindLetter)
{
    // Eight digits is a minimum width: the longest 32-bit value takes 11 characters, so with the
    // letter and the terminator 13 of the 24 are used.
    char text[24];
    std::snprintf (text, sizeof text, "%08d%c", static_cast<int> (partitionSize), kindLetter);
    return Text (text);
}

void PartitionStage::setInputLength (int32_t) { }
namespace
{
std::atomic<int64_t> audioCallKernelBytes { 0 };
// A depth, not a flag, so leaving an inner scope keeps the outer one in force; per thread, so a
// composer filling meanwhile on another thread isn't counted.
thread_local int audioCallDepth = 0;
} // namespace

PartitionStage::AudioCallScope::AudioCallScope () { ++audioCallDepth; }
PartitionStage::AudioCallScope::~AudioCallScope () { --audioCallDepth; }

int64_t PartitionStage::kernelBytesFilledInAudioCalls () { return audioCallKernelBytes.load (std::memory_order_relaxed); }

void PartitionStage::countFilledBytes (int64_t bytes)
{
    if (audioCallDepth > 0)
        audioCallKernelBytes.fetch_add (bytes, std::memory_order_relaxed);
}

bool PartitionStage::claimKernel (int32_t, KernelFill) { return false; }
void PartitionStage::publishKernel (int32_t) { }

void PartitionStage::copyKernel (int32_t row, const double* samples, int32_t length)
{
    KernelSet* const set = claimedSet (row);
    if (set == nullptr)
        return;
    set->loadKernel (samples, length);
    // A null kernel still overwrites the set with zeros, but leaves it marked as holding none.
    set->setHoldsKernel (samples != nullptr);
}

void PartitionStage::setClaimedKernelSerial (int32_t row, uint64_t postSerial)
{
    if (KernelSet* const set = claimedSet (row))
        set->setKernelSerial (postSerial);
}

void PartitionStage::transformKernel (int32_t row)
{
    KernelSet* const set = claimedSet (row);
    if (set == nullptr)
        return;
    set->transformPartitions ();
    // Counted here and not in copyKernel, so a copy followed by its transform counts the set once.
    countFilledBytes (set->kernelBytes ());
}

void PartitionStage::fillKernel (int32_t row, const double* samples, int32_t length)
{
    copyKernel (row, samples, length);
    transformKernel (row);
}

CountedRef<KernelSet> PartitionStage::makeDetachedKernelSet () const
{
    const KernelTable* table = kernelVersions ();
    // Row 0 can stand for every row, since a table builds all its sets with one shape.
    const KernelRow* row = table != nullptr ? table->row (0) : nullptr;
    if (row == nullptr || row->setCount () < 1)
        return CountedRef<KernelSet> ();
    return row->set (0).makeAlike ();
}

void PartitionStage::mixKernel (int32_t row, const KernelSet* const* sets, const double* weights, int32_t count)
{
    KernelSet* const set = claimedSet (row);
    if (set == nullptr)
        return;
    set->mixFrom (sets, weights, count);
    set->setHoldsKernel (true);
    countFilledBytes (set->kernelBytes ());
}

void PartitionStage::addPoolBytes (ConvolverMemory& /*memory*/) const { }

bool PartitionStage::loadKernelRow (int32_t row, const double* samples, int32_t length)
{
    if (!claimKernel (row))
        return false;
    fillKernel (row, samples, length);
    publishKernel (row);
    return true;
}

bool PartitionStage::claimFrom (KernelTable& table, int32_t row, bool mayTakeBack)
{
    KernelRow* const kernelRow = table.row (row);
    if (kernelRow == nullptr)
        return false;
    // Checked before the claim, which may withdraw a publication that could then not be recorded.
    if (row >= static_cast<int32_t> (claimedSets.size ()))
        return false;
    KernelSet* const set = kernelRow->claim (mayTakeBack);
    // A failed claim stores null, so later fills do nothing. A claim adds no hold: claiming again
    // before publishing can return the same set.
    claimedSets[static_cast<uint32_t> (row)] = set;
    return set != nullptr;
}

void PartitionStage::publishTo (KernelTable& table, int32_t row)
{
    KernelRow* const kernelRow = table.row (row);
    KernelSet* const set = claimedSet (row);
    if (kernelRow == nullptr || set == nullptr)
        return;
    // Forgotten before publication, since the audio thread may read the set from then on and a
    // late fill must not reach it.
    claimedSets[static_cast<uint32_t> (row)] = nullptr;
    kernelRow->publish (set);
}
void PartitionStage::process (int32_t, const double*, double*, int32_t, ProcessMode) { }
void PartitionStage::reset (bool) { }
void PartitionStage::shareSpectra (ProcessMode, StageDirectory*) { }
