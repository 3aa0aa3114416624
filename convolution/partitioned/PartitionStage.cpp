#include "convolution/partitioned/PartitionStage.h"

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
    char text[24];
    std::snprintf (text, sizeof text, "%08d%c", static_cast<int> (partitionSize), kindLetter);
    return Text (text);
}

void PartitionStage::setInputLength (int32_t) { }
void PartitionStage::copyKernelSet (const PreparedKernelSet&, int32_t) { }
void PartitionStage::loadKernelRow (int32_t, const double*, int32_t) { }
bool PartitionStage::acquireRow (int32_t) { return false; }
bool PartitionStage::newKernelSet (PreparedKernelSet&, CountedRef<FftPlan>&) { return false; }
void PartitionStage::transformKernel (const double*, int32_t, PreparedKernelSet&) { }
void PartitionStage::process (int32_t, const double*, double*, int32_t, ProcessMode) { }
void PartitionStage::reset (bool) { }
void PartitionStage::shareSpectra (ProcessMode, StageDirectory*) { }
