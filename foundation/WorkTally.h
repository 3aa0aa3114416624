// WorkTally: counts of the work that grows with the size of an input (name
// comparisons, text storage growth, file-store stream calls, kernel samples
// written by the program tick, ring samples restored out of standby, player
// resets and primings), so that tests check how work grows by counting it, never by
// timing it.
#pragma once

#include <cstdint>

// The calling thread's tally, when one is installed (tests do, through
// tests/support/WorkTallyScope.h); otherwise counting is one thread-local
// pointer test.
struct WorkTally
{
    uint64_t textComparisons = 0;   // Text::compare calls: lookups and sorting by name
    uint64_t textBytesReserved = 0; // bytes (re)allocated as Text storage grows
    uint64_t storeCalls = 0;        // open, read, seek and tell calls on file-store entries
    uint64_t kernelSamplesWritten = 0; // samples a program tick wrote into kernel buffers (mix, copy, window)
    uint64_t ringSamplesRestored = 0;  // bypass-ring positions copied back into the rings out of standby
    uint64_t playerResets = 0;         // times a core's players forgot their histories
    uint64_t playerPrimings = 0;       // times a core's players heard the input before the tick position again

    static WorkTally* installedOnThisThread() { return installed; }
    static void install (WorkTally* tally) { installed = tally; }

    static void countTextComparison()
    {
        if (installed != nullptr)
            ++installed->textComparisons;
    }
    static void countTextBytesReserved (uint64_t bytes)
    {
        if (installed != nullptr)
            installed->textBytesReserved += bytes;
    }
    static void countKernelSamplesWritten (uint64_t samples)
    {
        if (installed != nullptr)
            installed->kernelSamplesWritten += samples;
    }
    static void countRingSamplesRestored (uint64_t samples)
    {
        if (installed != nullptr)
            installed->ringSamplesRestored += samples;
    }
    static void countPlayerReset()
    {
        if (installed != nullptr)
            ++installed->playerResets;
    }
    static void countPlayerPriming()
    {
        if (installed != nullptr)
            ++installed->playerPrimings;
    }
    static void countStoreCall()
    {
        if (installed != nullptr)
            ++installed->storeCalls;
    }

private:
    static inline thread_local WorkTally* installed = nullptr;
};
