// Renderer: renders a whole input through an opened, resumed plug-in on the
// calling thread (the audio thread of the render), in blocks of a pattern,
// in single or double precision, with the plug-in's latency dropped or kept,
// and measures the CPU time it took.
#pragma once

#include "tools/host/BlockPattern.h"
#include "tools/host/PluginHost.h"

#include <cstdint>
#include <functional>
#include <vector>

namespace host
{

struct RenderPlan
{
    BlockPattern blocks = BlockPattern::fixed (512);
    bool doublePrecision = false;
    bool keepLatency = false;   // true: the output starts with the latency's samples
    int64_t tailFrames = 0;     // silence fed after the input
    int32_t latencyFrames = 0;  // dropped from the start unless kept (and as many more rendered)
};

struct RenderFigures
{
    double audioSeconds = 0.0;         // of output
    double cpuSeconds = 0.0;           // every thread of the process, around the render
    double audioThreadCpuSeconds = 0.0; // the rendering thread alone
    double wallSeconds = 0.0;
};

// Called about once a second of wall time with the audio seconds done and
// the real-time factor so far, and once more at the end.
using RenderProgress = std::function<void (double doneSeconds, double totalSeconds, double realtimeFactor)>;

// input: samples per channel (one channel feeds every plug-in input; more
// inputs than channels get silence); the caller has checked that the plug-in
// has at least as many inputs as there are channels (or one channel).
// Returns samples per plug-in output, input length plus tail.
std::vector<std::vector<double>> render (PluginHost& host, const std::vector<std::vector<double>>& input, double sampleRate,
                                         RenderPlan plan, RenderFigures& figures, const RenderProgress& progress = {});

} // namespace host
