// Helpers of the convolver module suites: running a module over whole
// signals in host calls of given sizes, and kernels shifted or cut as a
// composition should make them.
#pragma once

#include "convolution/partitioned/ConvolverModule.h"
#include "tests/convolution/ConvolutionReference.h"

#include <functional>
#include <vector>

namespace convolution_testing
{

struct StereoSignal
{
    std::vector<double> left, right;
};

// Called before call number `call` (starting at `at` samples); may change
// the kernels and set the changed byte.
using BeforeCall = std::function<void (int call, int64_t at)>;

struct ModuleDriver
{
    const double* kernelLeft = nullptr;
    const double* kernelRight = nullptr;
    uint8_t kernelsChanged = 0;
    bool singleKernel = false;
    bool composeNow = false;
    // The kernels are composed and published before the first call, as a
    // module's create does with the slot's first kernels; without it the
    // first calls play silence until the composer thread is done.
    bool deliverFirst = true;

    StereoSignal run (
        ConvolverModule& module, const StereoSignal& input, const std::vector<int>& callSizes, const BeforeCall& before = nullptr)
    {
        StereoSignal output { std::vector<double> (input.left.size (), 0.0), std::vector<double> (input.right.size (), 0.0) };
        int64_t at = 0;
        int call = 0;
        if (deliverFirst)
            module.deliverKernels (kernelLeft, singleKernel ? kernelLeft : kernelRight);
        for (int size : callSizes)
        {
            if (at + size > static_cast<int64_t> (input.left.size ()))
                break;
            if (before)
                before (call, at);
            module.process (input.left.data () + at, input.right.data () + at, output.left.data () + at,
                output.right.data () + at, size, kernelLeft, kernelRight, &kernelsChanged, singleKernel, composeNow);
            at += size;
            ++call;
        }
        return output;
    }
};

inline std::vector<int> constantSizes (int64_t total, int size)
{
    return std::vector<int> (static_cast<size_t> (total / size), size);
}

// kernel delayed by delay samples (negative: advanced), kept at its length.
inline std::vector<double> shifted (const std::vector<double>& kernel, int64_t delay)
{
    std::vector<double> result (kernel.size (), 0.0);
    for (int64_t i = 0; i < static_cast<int64_t> (kernel.size ()); ++i)
    {
        const int64_t from = i - delay;
        if (from >= 0 && from < static_cast<int64_t> (kernel.size ()))
            result[static_cast<size_t> (i)] = kernel[static_cast<size_t> (from)];
    }
    return result;
}

// The signal with samples outside [begin, end) set to zero.
inline std::vector<double> windowed (const std::vector<double>& signal, int64_t begin, int64_t end)
{
    std::vector<double> result (signal.size (), 0.0);
    for (int64_t i = std::max<int64_t> (begin, 0); i < std::min<int64_t> (end, static_cast<int64_t> (signal.size ())); ++i)
        result[static_cast<size_t> (i)] = signal[static_cast<size_t> (i)];
    return result;
}

inline ConvolverModuleSetup moduleSetup (
    int32_t kernelLength, int32_t zeroLatencyBlock, int32_t samplesPerCall, int16_t firstSlot = -1, int16_t lastSlot = -1)
{
    ConvolverModuleSetup setup;
    setup.kernelLength = kernelLength;
    setup.zeroLatencyBlock = zeroLatencyBlock;
    setup.samplesPerCall = samplesPerCall;
    setup.firstSlot = firstSlot;
    setup.lastSlot = lastSlot;
    return setup;
}

} // namespace convolution_testing
