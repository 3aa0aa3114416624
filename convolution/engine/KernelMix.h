// KernelMix: a kernel given as the weighted sum of fixed source kernels (a
// moving kernel that mixes fixed responses), optionally windowed:
// kernel[i] = window (sum of weights[j] * sources[j][i]). A window is a
// product by fixed gains, so the windowed sum is the weighted sum of the
// windowed sources: a reader may keep each source's windowed form and mix
// those. The program's vector elements describe their kernels so; the
// convolver module takes them in place of whole kernels.
// Lifetime: each source and window table holds its samples unchanged while
// a mix naming it may be read (the reader's contract says how long). A
// source whose samples change, or a new window, is a new source: the stamp
// tells a reader that keeps sources by address that they are new.
#pragma once

#include <cstdint>

// The gains a kernel is multiplied by, as the window operation of the
// engine variants applies them: the first fadeInCount samples by fadeIn,
// the fadeOutCount samples that end at length by fadeOut. Samples at and
// beyond length are not described: a reader that needs more takes the
// whole kernel instead.
struct KernelWindow
{
    int32_t length = -1; // below 0: no window, the sources' samples as they are
    int32_t fadeInCount = 0;
    const double* fadeIn = nullptr;
    int32_t fadeOutCount = 0;
    const double* fadeOut = nullptr;

    bool covers (int32_t samples) const { return length < 0 || length >= samples; }
};

struct KernelMix
{
    static constexpr int32_t maxSources = 8;
    int32_t count = 0; // 0: no mix is described
    const double* sources[maxSources] = {};
    double weights[maxSources] = {};
    KernelWindow window;
    // Sources with another stamp are other sources, whatever their address.
    uint64_t stamp = 0;
};
