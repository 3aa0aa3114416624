// CoreState: the plain records of a processing core's run-time state: one
// player slot per kernel slot, the work buffers slots share, what the
// engines and the program give the audio path (EngineLayout), the
// program-rate periods, the ramp tables of one period, the ring positions
// and the values the audio path hands each program-rate tick.
// Owner: the ProcessingCore; its locks guard every field (see there).
#pragma once

#include "convolution/engine/EnginePlayer.h"
#include "foundation/CountedRef.h"
#include "foundation/MemoryPool.h"

#include <cstdint>

// The player of one kernel slot and what engine configuration records for it.
struct PlayerSlot
{
    static constexpr int16_t aloneMode = 3;

    CountedRef<EnginePlayer> player;  // "H" + slot number from 1
    int16_t variantRow = -1;          // the row the slot was configured on; -1: no engine set up
    int16_t sharedBufferIndex = -1;   // the group whose work buffer it uses; -1: none
    int16_t sharingMode = aloneMode;  // 0 owner, 1 member, 2 last member, 3 alone
    int32_t sharingKey = -1;          // the variant's exchange size while grouping; -1: does not share
    int32_t blockSamples = 1;         // the player's block while grouping
    bool oneTap = false;              // the kernel slot's impulses are shorter than 16 samples
    int32_t fadeInSamples = 0;        // copies of the kernel slot's fade sizes
    int32_t fadeOutSamples = 0;
    int32_t kernelIndex = -1;         // the kernel slot the player plays (handKernelToPlayer); -1: none
    int16_t kernelPair = 0;           // and its buffer pair
};

// One group's shared work buffer: the owner's start provides it, members take it.
struct SharedWorkBuffer
{
    bool inUse = false;
    void* buffer = nullptr;
    int32_t lengthSamples = 0;
};

// What the engines and the loaded program give the audio path and the tick.
struct EngineLayout
{
    // From the slot engines.
    int32_t engineBlock = 0;          // E: the largest samples per call of the slots' players
    int32_t processingBlock = 0;      // the DSP block the audio path gathers before a tick
    int32_t largestGranule = 0;       // of the slots' variants; the program's smallest FFT block
    bool gpuInUse = false;
    bool tickOffload = false;         // the worker runs the ticks (threaded mode, large blocks or a GPU)
    // From the program.
    bool gainPadMode = false;         // the gain-pad stage replaces the kernel slots
    const double* padLeft = nullptr;  // the stage's output gains, valid while the program lives
    const double* padRight = nullptr;
    bool noPacing = false;            // NODROP, or the program's INVISIBLETHREAD
    bool hybrid = false;              // FORCEHYBRID
    bool mono = false;                // FORCEMONO
    int16_t slotCount = 0;            // kernel slots read
    int16_t slotLimit = 0;            // the program's HDIM within 1 .. slotCount, else slotCount
    int16_t activeSlots = 0;          // min (setup HDIM, slotLimit)
    uint64_t swappedSlots = 0;        // bit s: slot s swaps its inputs (SWAPINPUTS); slots from 64 never do
    int16_t rampShape = -1;           // the program's SMOOTH: the ramp's fade shape; below 0 no ramp
    bool rampActive = false;          // slot 0 is played twice, cross-faded over a period
    double rateRatio = 1.0;           // vector file rate / load rate
    bool ratesDiffer = false;
    int32_t programOffset = 0;        // the largest alignment offset of the kernel slots, samples
    bool feedback = false;            // FEEDBACKFACTOR above 0
    bool inTrimModulated = false;
    bool inTrimSidesModulated = false;   // both the left and the right in-trim
    bool outTrimModulated = false;
    bool outTrimSidesModulated = false;
    bool dryGainModulated = false;
    int32_t lookaheadSpanSamples = 0;
    double lookaheadValue = 0.0;      // the lookahead control's value, 0 .. 1
    int32_t lookaheadOffsetSamples = 0;
    bool ownProgramRate = false;      // the program gives its own PROGRAMRATE

    bool swapsInputs (int32_t slot) const { return slot >= 0 && slot < 64 && ((swappedSlots >> slot) & 1u) != 0; }
};

// The program-rate periods in samples and the rate they came from.
struct ProgramRates
{
    int32_t requestedMicros = 0;      // what setProgramRate was last given
    int32_t effectiveMicros = 0;      // the slow period as microseconds (the request when E is 1)
    int32_t slowPeriod = 1;           // real time
    int32_t fastPeriod = 1;           // offline export: slow / EXPORTAUDIOQUALITY
    int32_t periodInUse = 1;
    int32_t processPeriod = 1;        // at least the slow period (PROCESSRATE)
    int32_t mixPeriod = 0;            // MIXRATE in samples
    int32_t lastQualityMode = 0;      // the host's process level last taken
};

// The two ramp tables of one period: A falls from 1 to 0 over period + 1
// values, B = 1 - A. The tick reads them backwards from its ramp position.
struct RampTables
{
    PoolBuffer a;
    PoolBuffer b;
    int32_t period = 0;               // 0: none

    bool isReady() const { return ! a.isEmpty(); }
};

// Positions in the rings of WORKBUFFER samples per channel. The input ring
// is written at W; the tick reads it and writes the output ring from T
// (tickPosition; tickWritten runs with W), the output is read at R. The
// rule: (W - R) + program offset = the core's latency, and the tick
// positions stay at least the lookahead behind W.
struct RingPositions
{
    int32_t inputWrite = 0;           // W
    int32_t tickPosition = 0;         // T0: where the next tick starts
    int32_t tickWritten = 0;          // T1: advances with W
    int32_t workerPosition = 0;       // P: output written up to here
    int32_t outputRead = 0;           // R
    int32_t bypassWrite = 0;          // BW
    int32_t bypassRead = 0;           // BR
};

// What the audio path prepares for the next tick and the tick reads.
struct TickValues
{
    int32_t frames = 0;               // S
    int32_t startPosition = 0;        // T: the tick's first ring position (set by the snapshot)
    int32_t periodInUse = 1;
    int32_t processPeriod = 1;
    int32_t mixPeriod = 0;
    double outputGainLeft = 1.0;
    double outputGainRight = 1.0;
    double gainOut = 1.0;
    double wetFactor = 1.0;
    int32_t latencySamples = 0;
    int32_t offsetSamples = 0;
    bool sideChainPresent = false;
    bool withinFade = false;
    bool periodChanged = false;
    bool offline = false;             // host level 4: kernels are written in the tick, renders stay exact
    double tempoBpm = 120.0;
    // The input ring when the block took the snapshot: its write position W
    // and how many samples before W are zeros (quietInputSamples). The
    // block writes only from W on, and never past what the ticks still
    // read, so the claim holds for the whole tick, inline or on the worker.
    int32_t inputWrite = 0;
    int32_t quietInputSamples = 0;
    // The engine rests (ProcessingCore::restReady) and the samples are
    // silence: the players move on without buffers.
    bool resting = false;
};

// position + delta brought into 0 .. length - 1 (length above 0).
int32_t wrapRingPosition (int64_t position, int64_t delta, int32_t length);
