// GpuKernels: the callbacks of engine rows 12 to 16, which run through the
// GPU bridge library. Row 12 is the partitioned convolution of row 10 in
// single precision with its transforms made and run by the bridge and the
// spectral products done here on bridge memory (which the CPU can read);
// rows 13 to 15 hand each channel's whole convolution to the bridge (row
// 13 alone, row 14 with the spectrum exchange of row 11, row 15 the
// bridge's second family with exchange; row 16 shares row 15's callbacks
// but is never usable).
// Threads: as the block rows: set-up where the core configures the player
// [control] [worker], process on the program tick's thread [audio].
#pragma once

#include "convolution/engine/EngineVariant.h"

#include "foundation/MemoryPool.h"

#include <cstdint>

// The working storage of rows 12 to 15 (the call context points at it).
struct GpuKernelState
{
    GpuBridge* bridge = nullptr;
    int32_t n = 0;                  // transform size N (the player's block)
    int32_t bins = 0;               // row 12: N/2+1; rows 13, 14: N/2+1; row 15: N
    double inverseN = 0.0;          // row 12: 1/N
    int32_t partitionSize = 0;      // P
    int32_t kernelLength = 0;       // L
    int32_t partitionCount = 0;
    PoolBuffer partitionLengths;    // int32 per partition
    int32_t rotation = 0;
    // Row 12: bridge memory and plans.
    float* spectrum = nullptr;      // 4B floats: output region, then input region
    float* kernels[2] = {nullptr, nullptr};      // count x B complex floats per channel
    float* accumulators[2] = {nullptr, nullptr};
    void* inputPlan = nullptr;
    void* outputPlan = nullptr;
    void* kernelPlans[2] = {nullptr, nullptr};
    // Rows 13 to 15: the bridge's handle and the exchange holder.
    void* handle = nullptr;
    void* exchangeHolder = nullptr;
    bool secondFamily = false;      // row 15: the af entries

    float* outputRegion() const { return spectrum; }
    float* inputRegion() const { return spectrum + 2 * bins; }
};

// Row 12.
bool gpuPartitionedInit (int32_t setting, VariantSettings& settings, CallContext& context, int32_t samplesPerCall,
                         int32_t* block);
int gpuPartitionedProcess (double* inL, double* inR, double* outL, double* outR, const double* kernelL,
                           const double* kernelR, double* ringA, double* ringB, int32_t block, int32_t p,
                           CallContext& context);
void gpuPartitionedRelease (VariantSettings& settings, CallContext& context);
void gpuPartitionedReset (VariantSettings& settings, CallContext& context, bool clearKernels);

// Rows 13 and 14 (first family) and 15, 16 (second family).
bool bridgeInit (int32_t setting, VariantSettings& settings, CallContext& context, int32_t samplesPerCall, int32_t* block);
bool bridgeSharedInit (int32_t setting, VariantSettings& settings, CallContext& context, int32_t samplesPerCall,
                       int32_t* block);
bool bridgeAltInit (int32_t setting, VariantSettings& settings, CallContext& context, int32_t samplesPerCall,
                    int32_t* block);
int bridgeProcess (double* inL, double* inR, double* outL, double* outR, const double* kernelL, const double* kernelR,
                   double* ringA, double* ringB, int32_t block, int32_t p, CallContext& context);
int bridgeSharedProcess (double* inL, double* inR, double* outL, double* outR, const double* kernelL,
                         const double* kernelR, double* ringA, double* ringB, int32_t block, int32_t p,
                         CallContext& context);
int bridgeAltProcess (double* inL, double* inR, double* outL, double* outR, const double* kernelL, const double* kernelR,
                      double* ringA, double* ringB, int32_t block, int32_t p, CallContext& context);
// Release, reset, start and stop serve both families: the state records which one it runs.
void bridgeRelease (VariantSettings& settings, CallContext& context);
void bridgeReset (VariantSettings& settings, CallContext& context, bool clearKernels);
bool bridgeStart (VariantSettings& settings, CallContext& context, void* buffer, ProcessMode mode, int32_t size);
void bridgeStop (VariantSettings& settings, CallContext& context);
