// EnginePlayer: runs one kernel slot's convolution on one engine variant.
// Holds its own copy of the 26-row variant table, the selected row and
// copies of its callbacks, two rings (one per channel: delay lines for the
// direct rows, overlap-add buffers for the block rows), and the two records
// every callback receives. Chooses a row with a fallback, sets the variant
// up, and wraps its process callback in the five forms the program tick
// uses. Around the calls of a GPU row the elapsed time moves from the
// core's first TimingAccumulator to its second.
// Owner: the processing core (one per kernel slot, "H1", "H2", ..., the last
// for the hybrid slot). The player has no lock: the core serialises
// configuration [control]/[worker] and processing [audio].
#pragma once

#include "convolution/engine/EngineVariant.h"

#include "foundation/Text.h"
#include "foundation/MemoryPool.h"
#include "foundation/WorkerThread.h"

#include <cstdint>

class EnginePlayer
{
public:
    EnginePlayer (const Text& name, CountedRef<MemoryPool> pool, GpuBridge* bridge, SlotTable* slotTable);
    ~EnginePlayer(); // frees the rings; neither stops nor releases the variant (the core does that first)
    EnginePlayer (const EnginePlayer&) = delete;
    EnginePlayer& operator= (const EnginePlayer&) = delete;

    // --- Configuration [control] [worker] ---

    // Usable under the demand: (no zero latency, or latency class 1) and
    // the row's check passes. False for rows outside 0..25.
    bool variantUsable (int row, bool zeroLatency) const;
    // Chooses the row (falling back to the default row for a block-based
    // request or one outside the table, else row 3), copies its callbacks and
    // facts; returns samples per call, or -1 (nothing changed) for a
    // processing block below 1.
    int32_t selectVariant (int16_t row, int32_t processingBlock, int32_t length, int32_t c, int32_t d, int32_t e,
                           int16_t firstSlot, int16_t lastSlot, int32_t zeroLatencyBlock, bool zeroLatency);
    // Sets the variant up, sizes and zeroes the rings (3 x block each) and
    // logs "player <name>: <length>:<c>:<block>". False when the variant's
    // init fails (rings and geometry unchanged). Throws Text when the
    // pool is exhausted.
    bool init();
    // Stops a started variant, then starts it with the shared buffer, mode
    // and size set just before; true without a start callback.
    bool restart();
    void release();                   // the row's release, when it has one
    void stop();                      // the row's stop, when started
    void reset (bool clearKernels);   // zeroes both rings, then the row's reset
    void freeBuffers();
    // After the core stopped and released the variant: no callbacks, no
    // fall-back, CPU-timed and block-based flags, no rings. The row stays.
    void clearVariant();

    void setDefaultRow (int16_t row) { defaultRow = row; }
    void setSharedStart (void* buffer, ProcessMode mode, int32_t size); // read by restart()
    // Replaces the detected capabilities (tests, processor diagnostics).
    void setCapabilities (const VariantCapabilities& replacement) { capabilities = replacement; }

    // --- Process forms [audio]: no allocation ---

    int32_t process (double* inL, double* inR, double* outL, double* outR, const double* kernelL, const double* kernelR,
                     TimingAccumulator& a, TimingAccumulator& b, int16_t firstSlot, int16_t lastSlot, int32_t n);
    void processWindowed (bool copy, double* inL, double* inR, double* outL, double* outR, const double* kernelL,
                          const double* kernelR, double* tempL, double* tempR, const double* window,
                          int32_t* windowIndex, TimingAccumulator& a, TimingAccumulator& b, int32_t n);
    void processBlock (bool first, double* inL, double* inR, double* outL, double* outR, const double* kernelL,
                       const double* kernelR, double* preL, double* preR, double* tempL, double* tempR, int32_t count,
                       TimingAccumulator& a, TimingAccumulator& b, int16_t firstSlot, int16_t lastSlot, int32_t sub);
    void processBlockSplit (bool restartGroup, bool first, double* inL, double* inR, double* outL, double* outR,
                            const double* kernelL, const double* kernelR, double* preL, double* preR, double* tempL,
                            double* tempR, int32_t count, TimingAccumulator& a, TimingAccumulator& b, int32_t sub);
    void processBlockWindowed (bool copy, double* inL, double* inR, double* outL, double* outR, const double* kernelL,
                               const double* kernelR, double* preL, double* preR, double* tempL, double* tempR,
                               const double* window, int32_t* windowIndex, int32_t count, TimingAccumulator& a,
                               TimingAccumulator& b, int32_t sub);
    // Whether the variant rests (VariantRests): its next calls of silence
    // may be made by passSilence.
    bool restsInSilence () const { return restsCallback != nullptr && restsCallback (callContext); }
    // The calls process (asBlocks false: n as its sample count) or
    // processBlock and processBlockSplit (true: count samples in calls of
    // the player's size, sub as theirs) would make for silent input, made
    // with null buffers: the same positions, kernel posts and call counts,
    // nothing read or written. Only while the variant rests.
    void passSilence (bool asBlocks, const double* kernelL, const double* kernelR, int32_t count, int32_t sub);

    // --- Queries ---

    Text deviceText() const { return device; }
    const Text& name() const { return playerName; }
    int16_t row() const { return currentRow; }
    int16_t defaultRowNumber() const { return defaultRow; }
    bool fellBack() const { return didFallBack; }
    bool isStarted() const { return started; }
    int32_t samplesPerCall() const { return callSamples; }
    int32_t block() const { return blockSamples; }
    // The delay, in samples, between an input sample and its convolution at
    // the output, which the core reports to the host. Every row outputs each
    // sample's convolution in the call that brings the sample (the module
    // rows whatever the call sizes, the block rows for any processing block
    // their init accepts): 0.
    int32_t latencySamples() const { return 0; }
    int32_t ringIndex() const { return ringPosition; }
    int32_t ringSize() const { return ringSamples; }
    int32_t allocatedRingSize() const { return allocatedRingSamples; }
    const double* ringA() const { return ringLeft; }
    const double* ringB() const { return ringRight; }
    const EngineVariant& variant (int row) const { return table[row]; } // row 0..25
    const VariantCapabilities& variantCapabilities() const { return capabilities; }
    VariantSettings& settings() { return variantSettings; }
    CallContext& context() { return callContext; }
    DeviceContext deviceContext() const { return &variantSettings.gpuBridge; }
    // [the thread that runs the process calls] whether the variant may still
    // read the kernel buffer after its calls (on a thread of its own), so
    // that the buffer must not be written; false for variants that read
    // kernels only inside their calls.
    bool kernelBufferInUse (const double* kernel) const
    {
        return kernelInUseCallback != nullptr && kernelInUseCallback (callContext, kernel);
    }
    bool readsKernelsLater() const { return kernelInUseCallback != nullptr; }

private:
    // Back by one block, so that the position keeps its place modulo the
    // block whatever the samples per call (a reset to the ring start would
    // only line up for calls that divide the block).
    void wrap() { ringPosition = ringPosition >= ringEnd ? ringPosition - (ringEnd - ringStart) : ringPosition; }
    void callProcess (double* inL, double* inR, double* outL, double* outR, const double* kernelL, const double* kernelR);
    void switchClock (TimingAccumulator& from, TimingAccumulator& to) const;
    void runBlockCalls (double* fromL, double* fromR, double* toL, double* toR, const double* kernelL,
                        const double* kernelR, int32_t count, int32_t sub, bool countCalls);

    Text playerName;
    double* ringLeft = nullptr;         // ring A: ringSamples doubles from the pool
    double* ringRight = nullptr;        // ring B
    void* sharedBuffer = nullptr;       // handed to start by restart()
    ProcessMode startMode = ProcessMode::outputOwn;
    int16_t currentRow = -1;            // -1 before the first selection
    int16_t defaultRow = defaultEngineRow;
    int32_t callSamples = 0;            // samples per call
    int32_t ringPosition = 0;           // ring index, in [ringStart, ringEnd) before each call
    int32_t blockSamples = 0;           // the player's block
    int32_t ringSamples = 0;            // 3 x block
    int32_t ringStart = 0;              // block
    int32_t ringEnd = 0;                // 2 x block
    int32_t length = 0;                 // the length passed to the selection
    int32_t allocatedRingSamples = 0;
    int32_t startSize = 0;
    bool didFallBack = false;
    bool cpuTimed = true;
    bool buffersAllocated = false;
    bool started = false;
    EngineVariant table[engineVariantCount];
    VariantProcess processCallback = nullptr;
    VariantInit initCallback = nullptr;
    VariantRelease releaseCallback = nullptr;
    VariantReset resetCallback = nullptr;
    VariantStart startCallback = nullptr;
    VariantStop stopCallback = nullptr;
    VariantKernelInUse kernelInUseCallback = nullptr;
    VariantRests restsCallback = nullptr;
    CallContext callContext;
    VariantSettings variantSettings;
    VariantCapabilities capabilities;
    Text device;                    // "N/A" without a usable bridge
    CountedRef<MemoryPool> pool;
};
