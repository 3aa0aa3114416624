/*
 * Holds the name and partition size of a convolution stage and answers the remaining stage calls
 * with neutral bodies that do nothing or return false.
 */
#include "convolution/CoreFrts.h"

#include <cstdio>

CoreFrts::CoreFrts (const CountedRef<CorePool>& poolToUse, int32_t partitionSize, char kindLetter)
    : pool (poolToUse)
    , stageName (makeName (partitionSize, kindLetter))
    , n (partitionSize)
{
    // Sizes below 1 throw, so no constructed stage has an n of zero or less.
    if (partitionSize < 1)
        throw CoreAnsx ("Stage partition size refused: ") + CoreAnsx (partitionSize);
}

CoreFrts::~CoreFrts () = default;

CoreAnsx CoreFrts::makeName (int32_t partitionSize, char kindLetter)
{
    char text[24];
    // Pads to eight digits: 512 with 'T' gives "00000512T". Even a negative 32-bit size with its
    // letter fits the 24 bytes.
    std::snprintf (text, sizeof text, "%08d%c", static_cast<int> (partitionSize), kindLetter);
    return CoreAnsx (text);
}

void CoreFrts::setInputLength (int32_t) { }
void CoreFrts::copyKernelSet (const PreparedKernelSet&, int32_t) { }
void CoreFrts::loadKernelRow (int32_t, const double*, int32_t) { }
bool CoreFrts::acquireRow (int32_t) { return false; }
bool CoreFrts::newKernelSet (PreparedKernelSet&, CountedRef<FftPlan>&) { return false; }
void CoreFrts::transformKernel (const double*, int32_t, PreparedKernelSet&) { }
void CoreFrts::process (int32_t, const double*, double*, int32_t, int32_t) { }
void CoreFrts::reset (bool) { }
void CoreFrts::shareSpectra (int32_t, StageDirectory*) { }
