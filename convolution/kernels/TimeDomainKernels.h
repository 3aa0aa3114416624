// TimeDomainKernels: the process callbacks of engine rows 0 to 5 (direct
// convolution into a mirrored ring of accumulators), the one-tap delay of
// rows 16 and 17, and the small vector primitives that the device buffer
// operations and the block kernels are built from.
//
// The mirrored ring of one channel holds 3c doubles for a kernel of c taps;
// the ring position p runs through c .. 2c-1. Slots p .. p+c-1 accumulate
// the next c output samples, and every slot written is also written c
// places lower, so a future output is found at its read position whether
// or not p has wrapped from 2c back to c in between.
//
// The six rows give the same outputs and differ in how the loop is
// written, so that the processor diagnostic can pick the fastest: row 0
// plain doubles, rows 1, 3 and 4 the x87 unit (long double, which this
// compiler keeps on the x87 stack), rows 2 and 5 two samples per call with
// packed doubles (SSE2, or AVX2 with FMA when the processor has it, chosen
// once at run time). Rows 2 and 5 need an even c and 16-byte aligned kernel
// and rings (pool buffers are).
// Threads: pure functions on the caller's buffers [audio]; no allocation.
#pragma once

#include "convolution/engine/EngineVariant.h"

#include <cstdint>

// The row callbacks (process signature of EngineVariant).
int firStereo (double* inL, double* inR, double* outL, double* outR, const double* kernelL, const double* kernelR,
               double* ringA, double* ringB, int32_t c, int32_t p, CallContext& context);
int firScatterX87 (double* inL, double* inR, double* outL, double* outR, const double* kernelL, const double* kernelR,
                   double* ringA, double* ringB, int32_t c, int32_t p, CallContext& context);
int firPairSse2 (double* inL, double* inR, double* outL, double* outR, const double* kernelL, const double* kernelR,
                 double* ringA, double* ringB, int32_t c, int32_t p, CallContext& context);
int firPairX87 (double* inL, double* inR, double* outL, double* outR, const double* kernelL, const double* kernelR,
                double* ringA, double* ringB, int32_t c, int32_t p, CallContext& context);
int firScatterX87Ascending (double* inL, double* inR, double* outL, double* outR, const double* kernelL,
                            const double* kernelR, double* ringA, double* ringB, int32_t c, int32_t p,
                            CallContext& context);
int firPairSse2Alt (double* inL, double* inR, double* outL, double* outR, const double* kernelL, const double* kernelR,
                    double* ringA, double* ringB, int32_t c, int32_t p, CallContext& context);

// Rows 16 and 17: one sample per call; the output is kernel[tap] x input
// delayed by tap samples. The tap (from a program file) is clamped into
// 0 .. c-1. Zero and denormal input samples become +0 in the input itself.
int delayTap (double* inL, double* inR, double* outL, double* outR, const double* kernelL, const double* kernelR,
              double* ringA, double* ringB, int32_t c, int32_t p, CallContext& context);

// The per-channel steps of rows 2, 3 and 5.
void firScatterSse2 (const double* twoInputs, double* twoOutputs, const double* kernel, double* ring, int32_t c, int32_t p);
void firScatterSse2Alt (const double* twoInputs, double* twoOutputs, const double* kernel, double* ring, int32_t c,
                        int32_t p);
void firScatterX87Mono (int32_t c, int32_t p, double input, const double* kernel, double* ring);

// Which packed-double form rows 2 and 5 run: chosen once from the
// processor; tests and the benchmark may force the SSE2 form.
enum class PackedForm
{
    sse2,
    avx2Fma
};
PackedForm packedForm();
void setPackedForm (PackedForm form); // only avx2Fma on a processor that has it
bool processorHasAvx2Fma();

// Vector primitives (n values).
void flushDenormals (int32_t n, double* a);                         // zero and denormal values become +0
void scaleTwo (int32_t n, double* a, double* b, const double* unused, double g);
void macTwo (int32_t n, double* a, double* b, const double* c, const double* d, double g);
void macMatrix (int32_t n, double* a, double* b, const double* c, const double* d, double g1, double g2, double g3,
                double g4);                                          // a += c g1 + d g4; b += c g2 + d g3
void complexMacFloat (int32_t n, const float* x, const float* k, float* acc); // interleaved (re, im)
void windowTwo (int32_t n, int32_t m, double* a, double* b, const double* w); // last m values times w[0..m-1]

inline bool isZeroOrDenormal (double value)
{
    uint64_t bits;
    __builtin_memcpy (&bits, &value, sizeof bits);
    return (bits & 0x7FF0000000000000ull) == 0;
}

// The value, or +0 when it is zero or denormal (so -0 becomes +0 too).
inline double flushedToZero (double value) { return isZeroOrDenormal (value) ? 0.0 : value; }
