/*
 * Feeds a whole stereo signal through a plug-in block by block and collects its output at the same
 * positions. For each block the plan's pattern gives a size, the plan's callback fills the event
 * list, and the input is copied into work buffers for one process call. The plug-in must already
 * be activated for blocks as large as the pattern's largest.
 */
#include "tools/clap-host/ClapRenderer.h"

#include <algorithm>

namespace clap_host
{

std::vector<std::vector<double>> renderClap (
    ClapPluginHost& plugin, const std::vector<std::vector<double>>& input, ClapRenderPlan plan)
{
    const auto frames = static_cast<int64_t> (input.empty () ? 0 : input.front ().size ());
    // Buffers are sized once for the largest block and reused, so the loop never resizes them.
    const auto largest = static_cast<size_t> (plan.blocks.largest ());
    std::vector<std::vector<double>> output (2, std::vector<double> (static_cast<size_t> (frames)));
    std::vector<float> in32[2], out32[2];
    std::vector<double> in64[2], out64[2];
    for (size_t c = 0; c < 2; ++c)
    {
        in32[c].resize (largest);
        out32[c].resize (largest);
        in64[c].resize (largest);
        out64[c].resize (largest);
    }
    InputEventList events;
    OutputEventList out;
    int32_t block = 0;
    for (int64_t offset = 0; offset < frames; ++block)
    {
        // The last block is cut to what remains: 1000 frames in blocks of 512 run as 512 and 488.
        const auto size = static_cast<int32_t> (std::min<int64_t> (plan.blocks.next (), frames - offset));
        // Cleared for every block, or earlier events would be sent again.
        events.clear ();
        out.clear ();
        if (plan.events)
            plan.events (block, offset, size, events);
        float* ins32[2];
        float* outs32[2];
        double* ins64[2];
        double* outs64[2];
        for (size_t c = 0; c < 2; ++c)
        {
            // A single input channel serves both sides. An empty input never gets here, since it
            // has no frames.
            const std::vector<double>& source = input[std::min (c, input.size () - 1)];
            for (int32_t i = 0; i < size; ++i)
            {
                in32[c][static_cast<size_t> (i)] = static_cast<float> (source[static_cast<size_t> (offset + i)]);
                in64[c][static_cast<size_t> (i)] = source[static_cast<size_t> (offset + i)];
            }
            ins32[c] = in32[c].data ();
            outs32[c] = out32[c].data ();
            ins64[c] = in64[c].data ();
            outs64[c] = out64[c].data ();
        }
        // The pair of buffers not in use is passed as null, so the plug-in sees one precision per
        // call.
        if (plan.doublePrecision)
            plugin.process (nullptr, nullptr, ins64, outs64, static_cast<uint32_t> (size), events, out, offset);
        else
            plugin.process (ins32, outs32, nullptr, nullptr, static_cast<uint32_t> (size), events, out, offset);
        for (size_t c = 0; c < 2; ++c)
            for (int32_t i = 0; i < size; ++i)
                output[c][static_cast<size_t> (offset + i)]
                    = plan.doublePrecision ? out64[c][static_cast<size_t> (i)] : out32[c][static_cast<size_t> (i)];
        offset += size;
    }
    return output;
}

} // namespace clap_host
