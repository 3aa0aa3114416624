// GpuBridgeApi: the binary interface of the optional GPU bridge library, our
// own definition of its thirty "cudabridge_" entries (C linkage), written
// from what the GPU engine rows expect of them. Shared by the loader and by
// our CPU stand-in bridge.
//
// Conventions: results are int, non-zero for success. Memory from mallc is
// readable and writable by the CPU. plan_ makes an in-place or out-of-place
// real FFT of n floats: direction -1 is real to complex (n/2+1 interleaved
// complex bins, the real array padded to 2(n/2+1) floats per batch item),
// +1 complex to real; neither direction scales. The channel entries (cnm15
// to cnm17) run a partitioned convolution of one channel block into the
// caller's mirrored ring at position ringIndex, write the block's output
// and clear the kernels-changed byte once they have taken the kernels.
#pragma once

#include <cstdint>

extern "C" {
// Devices and texts; a text entry writes a zero-terminated text of at most
// 255 characters into the caller's 256-byte buffer *text.
typedef int (*CudabridgeDevcs) ();
typedef int (*CudabridgeInit) (int flags);
typedef void (*CudabridgeStop) ();
typedef int (*CudabridgeCudav) (int flags, char** text);
typedef int (*CudabridgeCheck) ();
typedef int (*CudabridgeVersn) (char** text);
// Memory and transforms (row 12).
typedef int (*CudabridgeMallc) (void** pointer, int64_t bytes);
typedef void (*CudabridgeFree) (void* pointer);
typedef int (*CudabridgePlan) (int32_t n, void* input, void* output, int32_t direction, int32_t batch, void** plan);
typedef void (*CudabridgeDespl) (void* plan);
typedef void (*CudabridgeExect) (void* plan);
// Whole-channel convolution (rows 13 to 15). The record holds seven int32:
// partition count, samples per call, N, bin count, kernel length L,
// partition size P, N.
typedef int (*CudabridgeCreate) (const int32_t* record, void** handle);
typedef void (*CudabridgeDestroy) (void* handle);
typedef void (*CudabridgeReset) (void* handle, void* context, int32_t clearKernels);
typedef int (*CudabridgeShare) (void* handle, void** exchangeHolder, int16_t mode, int32_t size);
typedef void (*CudabridgeUnshare) (void* handle, void* context);
typedef void (*CudabridgeChannel) (void* handle, const double* input, double* output, const double* kernel, double* ring,
                                   int32_t ringIndex, int16_t channel, uint8_t* kernelsChanged);
typedef void (*CudabridgeSharedChannel) (void* handle, const double* input, double* output, const double* kernel,
                                         double* ring, int32_t ringIndex, int16_t kernelSet, int16_t accumulator,
                                         uint8_t* kernelsChanged, int16_t callCounter);
// Device buffers of a never-usable row; present but never called.
typedef void* (*CudabridgeAvNew) (int32_t n);
typedef void (*CudabridgeAvCopy) (void* destination, const void* source, int32_t n, int32_t offset);
typedef void (*CudabridgeAvAdd) (void* destination, const void* source, int32_t n, float gain);
typedef void (*CudabridgeAvFree) (void* buffer);
typedef void (*CudabridgeAvMix) (void* left, void* right, const void* const* sources, int32_t count, int32_t n);
typedef int (*CudabridgeSpare) ();
}

namespace gpu
{

// The entries in resolving order; each name is "cudabridge_" + the short name.
struct BridgeEntries
{
    CudabridgeDevcs devcs = nullptr;
    CudabridgeInit init = nullptr;
    CudabridgeStop stop = nullptr;
    CudabridgeCudav cudav = nullptr;
    CudabridgeCheck check = nullptr;
    CudabridgeVersn versn = nullptr;
    CudabridgeMallc mallc = nullptr;
    CudabridgeFree free = nullptr;
    CudabridgePlan plan = nullptr;
    CudabridgeDespl despl = nullptr;
    CudabridgeExect exect = nullptr;
    CudabridgeCreate op32p = nullptr;
    CudabridgeDestroy op32d = nullptr;
    CudabridgeReset op32c = nullptr;
    CudabridgeShare opchp = nullptr;
    CudabridgeUnshare opchd = nullptr;
    CudabridgeChannel cnm15 = nullptr;
    CudabridgeSharedChannel cnm16 = nullptr;
    CudabridgeCreate af32p = nullptr;
    CudabridgeDestroy af32d = nullptr;
    CudabridgeReset af32c = nullptr;
    CudabridgeShare afchp = nullptr;
    CudabridgeUnshare afchd = nullptr;
    CudabridgeSharedChannel cnm17 = nullptr;
    CudabridgeAvNew avnwe = nullptr;
    CudabridgeAvCopy avcpe = nullptr;
    CudabridgeAvAdd avade = nullptr;
    CudabridgeAvFree avfde = nullptr;
    CudabridgeAvMix avvmx = nullptr;
    CudabridgeSpare cnm18 = nullptr;
};

inline constexpr int bridgeEntryCount = 30;
inline constexpr const char* bridgeEntryNames[bridgeEntryCount] = {
    "cudabridge_devcs", "cudabridge_init_", "cudabridge_stop_", "cudabridge_cudav", "cudabridge_check",
    "cudabridge_versn", "cudabridge_mallc", "cudabridge_free_", "cudabridge_plan_", "cudabridge_despl",
    "cudabridge_exect", "cudabridge_op32p", "cudabridge_op32d", "cudabridge_op32c", "cudabridge_opchp",
    "cudabridge_opchd", "cudabridge_cnm15", "cudabridge_cnm16", "cudabridge_af32p", "cudabridge_af32d",
    "cudabridge_af32c", "cudabridge_afchp", "cudabridge_afchd", "cudabridge_cnm17", "cudabridge_avnwe",
    "cudabridge_avcpe", "cudabridge_avade", "cudabridge_avfde", "cudabridge_avvmx", "cudabridge_cnm18"};

// The size of the text buffers the text entries fill.
inline constexpr int bridgeTextBytes = 256;

} // namespace gpu
