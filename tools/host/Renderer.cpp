/*
 * Drives the plug-in block by block over the input followed by silence, collects what it returns
 * and measures the time spent. render sizes the output, works out how many leading frames to drop
 * and picks the sample type, then renderBlocks runs the loop on the calling thread. After each
 * block the loop calls back into render, which passes progress on at a limited rate. The time
 * figures are filled in only once the loop has ended.
 */
#include "tools/host/Renderer.h"

#include <algorithm>
#include <cstring>
#include <ctime>

namespace host
{

namespace
{

double clockSeconds (clockid_t clock)
{
    timespec now {};
    clock_gettime (clock, &now);
    return static_cast<double> (now.tv_sec) + static_cast<double> (now.tv_nsec) * 1e-9;
}

// The plug-in's channel buffers for one block size, in the chosen precision.
template <typename Sample>
struct BlockBuffers
{
    BlockBuffers (size_t inputs, size_t outputs, size_t frames)
        : in (inputs, std::vector<Sample> (frames)), out (outputs, std::vector<Sample> (frames))
    {
        // Pointers are taken once the channels have their final size. Resizing a channel later
        // could leave its pointer dangling, and a copy of the struct would still point into the
        // original's channels.
        for (auto& channel : in)
            inPointers.push_back (channel.data());
        for (auto& channel : out)
            outPointers.push_back (channel.data());
    }

    std::vector<std::vector<Sample>> in, out;
    std::vector<Sample*> inPointers, outPointers;
};

template <typename Sample>
void renderBlocks (PluginHost& host, const std::vector<std::vector<double>>& input, RenderPlan& plan, int64_t skipFrames,
                   std::vector<std::vector<double>>& output, const std::function<void (int64_t)>& blockDone)
{
    const size_t inputs = static_cast<size_t> (std::max (host.effect().numInputs, 0));
    const size_t outputs = output.size();
    // The first channel's length stands for all, so no channel may be shorter than it.
    const int64_t inputFrames = input.empty() ? 0 : static_cast<int64_t> (input.front().size());
    const int64_t outputFrames = output.empty() ? 0 : static_cast<int64_t> (output.front().size());
    // The dropped frames are rendered on top of the output. With 1000 output frames and 100 to
    // skip, 1100 are processed, so the output still has its full length.
    const int64_t processFrames = outputFrames + skipFrames;
    // One set of buffers serves every block, so next() must not give more than largest().
    BlockBuffers<Sample> buffers (inputs, outputs, static_cast<size_t> (plan.blocks.largest()));

    for (int64_t position = 0; position < processFrames;)
    {
        // The last block is cut to what remains: 1100 frames in blocks of 512 go as 512, 512 and
        // 76.
        const int32_t frames = static_cast<int32_t> (std::min<int64_t> (plan.blocks.next(), processFrames - position));
        for (size_t c = 0; c < inputs; ++c)
        {
            Sample* target = buffers.in[c].data();
            const size_t source = input.size() == 1 ? 0 : c;
            // Frames of this block that the input still covers. With 1000 input frames, position
            // 512 and a block of 512, 488 are copied and 24 become silence; past the end the clamp
            // gives 0.
            const int64_t available = source < input.size() ? std::clamp<int64_t> (inputFrames - position, 0, frames) : 0;
            for (int64_t i = 0; i < available; ++i)
                target[i] = static_cast<Sample> (input[source][static_cast<size_t> (position + i)]);
            // The buffers still hold the previous block, so the uncovered part has to be cleared.
            std::fill (target + available, target + frames, Sample (0));
        }
        // Output samples the plug-in leaves unwritten then read as silence, not as the previous
        // block's.
        for (auto& channel : buffers.out)
            std::fill (channel.begin(), channel.begin() + frames, Sample (0));

        if constexpr (std::is_same_v<Sample, double>)
            host.processDoubleReplacing (buffers.inPointers.data(), buffers.outPointers.data(), frames);
        else
            host.processReplacing (buffers.inPointers.data(), buffers.outPointers.data(), frames);

        // Output frame position + i is rendered frame position + i - skipFrames.
        const int64_t first = std::max<int64_t> (skipFrames - position, 0);
        // With 600 frames to skip and blocks of 512, the first block copies nothing; in the
        // second, first is 88 and lands on output frame 0.
        for (size_t c = 0; c < outputs; ++c)
            for (int64_t i = first; i < frames; ++i)
                output[c][static_cast<size_t> (position + i - skipFrames)] = static_cast<double> (buffers.out[c][static_cast<size_t> (i)]);
        position += frames;
        // Stays at 0 while the skipped frames are still being rendered.
        blockDone (std::max<int64_t> (position - skipFrames, 0));
    }
}

} // namespace

std::vector<std::vector<double>> render (PluginHost& host, const std::vector<std::vector<double>>& input, double sampleRate,
                                         RenderPlan plan, RenderFigures& figures, const RenderProgress& progress)
{
    const int64_t inputFrames = input.empty() ? 0 : static_cast<int64_t> (input.front().size());
    const int64_t outputFrames = inputFrames + std::max<int64_t> (plan.tailFrames, 0);
    // When the latency is kept, no extra frames are rendered, so the end of the response is lost
    // unless the tail is long enough to hold it.
    const int64_t skipFrames = plan.keepLatency ? 0 : std::max (plan.latencyFrames, 0);
    std::vector<std::vector<double>> output (static_cast<size_t> (std::max (host.effect().numOutputs, 0)),
                                             std::vector<double> (static_cast<size_t> (outputFrames), 0.0));
    const double totalSeconds = static_cast<double> (outputFrames) / sampleRate;

    const double wallStart = clockSeconds (CLOCK_MONOTONIC);
    double lastReport = wallStart;
    const auto blockDone = [&] (int64_t framesDone) {
        if (! progress)
            return;
        const double now = clockSeconds (CLOCK_MONOTONIC);
        if (now - lastReport < 1.0)
            return;
        // Moves only when a report is made, so a block that takes longer than a second just delays
        // the next report.
        lastReport = now;
        const double done = static_cast<double> (framesDone) / sampleRate;
        // 30 seconds of audio done in 2 seconds of wall time is a factor of 15. The floor keeps
        // the divisor above zero.
        progress (done, totalSeconds, done / std::max (now - wallStart, 1e-9));
    };

    const double processStart = clockSeconds (CLOCK_PROCESS_CPUTIME_ID);
    // Counts the calling thread only; work done on other threads shows up in the process figure
    // alone.
    const double threadStart = clockSeconds (CLOCK_THREAD_CPUTIME_ID);
    if (plan.doublePrecision)
        renderBlocks<double> (host, input, plan, skipFrames, output, blockDone);
    else
        renderBlocks<float> (host, input, plan, skipFrames, output, blockDone);
    // Read inside out, so that the process's span holds the thread's.
    figures.audioThreadCpuSeconds = clockSeconds (CLOCK_THREAD_CPUTIME_ID) - threadStart;
    figures.cpuSeconds = clockSeconds (CLOCK_PROCESS_CPUTIME_ID) - processStart;
    figures.wallSeconds = clockSeconds (CLOCK_MONOTONIC) - wallStart;
    figures.audioSeconds = totalSeconds;
    // Not held back by the one-second limit, so even a very short render reports once.
    if (progress)
        progress (totalSeconds, totalSeconds, totalSeconds / std::max (figures.wallSeconds, 1e-9));
    return output;
}

} // namespace host
