// The CLAP plug-in's render against the VST module's of the same input:
// every factory program (chosen by the state, before the activation, as a
// session's reload chooses it), at 44.1, 48 and 96 kHz, at blocks of 1, 64,
// 333 and 1024 frames, in 32 and 64 bits, offline; each pair equal within a
// millionth of the VST render's peak. CI renders a case per program, the
// cases spread so that every rate, block and precision is met;
// ZORVAN_LONG_FORMS=1 renders the whole table (144 cases), printing one
// line per case.
#include "tests/clap/ClapTestSupport.h"

#include <cstdio>
#include <thread>

namespace clap_render_test
{

using namespace clap_testing;

struct TableCase
{
    int32_t location;
    double rate;
    int32_t block;
    bool doublePrecision;
};

std::vector<TableCase> tableCases ()
{
    if (longForms ())
    {
        std::vector<TableCase> all;
        for (int32_t location = 0; location < 6; ++location)
            for (const double rate : { 44100.0, 48000.0, 96000.0 })
                for (const int32_t block : { 1, 64, 333, 1024 })
                    for (const bool twice : { false, true })
                        all.push_back ({ location, rate, block, twice });
        return all;
    }
    if (testing_support::underSanitizer)
        return { { 0, 44100.0, 333, false }, { 2, 48000.0, 64, true }, { 4, 96000.0, 1024, false } };
    return { { 0, 44100.0, 333, false }, { 1, 48000.0, 64, true }, { 2, 96000.0, 1024, false }, { 3, 44100.0, 1, true },
        { 4, 48000.0, 1024, true }, { 5, 96000.0, 64, false } };
}

// A second of the demo signal (its first three clicks): every program's
// response to a click, and its tail over the next ones.
TEST (ClapRender, everyFactoryProgramEqualsTheVstModulesRenderAtEachRateBlockAndPrecision)
{
    DataHome home;
    double worstShare = 0.0;
    for (const TableCase& entry : tableCases ())
    {
        const std::string name = "p" + std::to_string (entry.location) + "/" + std::to_string (static_cast<int> (entry.rate))
            + "/b" + std::to_string (entry.block) + (entry.doublePrecision ? "/64" : "/32");
        SCOPED_TRACE (name);
        const Channels input = demoSignal (entry.rate, entry.block == 1 && !longForms () ? 0.6 : 1.1);
        RenderCase plan;
        plan.rate = entry.rate;
        plan.blocks = host::BlockPattern::fixed (entry.block);
        plan.doublePrecision = entry.doublePrecision;
        plan.state = selectionState (entry.location);
        const Channels wanted = renderVst (input, plan);
        const Channels got = renderClap (input, plan);
        const double peak = peakOf (wanted);
        const double share = largestDifference (got, wanted) / peak;
        worstShare = std::max (worstShare, share);
        std::printf ("case=%s peak=%.6f largest_difference_share=%.3g\n", name.c_str (), peak, share);
        EXPECT_GT (peak, 0.01); // the program plays
        EXPECT_LE (share, peakShare);
    }
    RecordProperty ("worstShare", std::to_string (worstShare));
}

// A host that moves one instance to another rate deactivates and activates
// it again: the plug-in then renders what the VST module renders after the
// same moves (suspend, the new rate and block, resume: the effect reloads
// its program at the new rate).
TEST (ClapRender, anInstanceActivatedAgainAtAnotherRateRendersAsTheVstModuleMovedTheSameWay)
{
    DataHome home;
    const std::vector<uint8_t> state = selectionState (2);
    const Channels before = demoSignal (44100.0, 0.3);
    const Channels input = demoSignal (96000.0, 0.6);

    clap_host::ClapPluginHost plugin (clapModule ());
    ASSERT_TRUE (plugin.loadState (state));
    plugin.setRenderMode (clap::RenderMode::offline);
    ASSERT_TRUE (plugin.activate (44100.0, 1, 512));
    clap_host::ClapRenderPlan first;
    first.blocks = host::BlockPattern::fixed (512);
    clap_host::renderClap (plugin, before, std::move (first));
    plugin.deactivate ();
    ASSERT_TRUE (plugin.activate (96000.0, 1, 256));
    clap_host::ClapRenderPlan second;
    second.blocks = host::BlockPattern::fixed (256);
    const Channels got = clap_host::renderClap (plugin, input, std::move (second));

    host::HostSettings settings;
    settings.sampleRate = 44100.0;
    settings.blockSize = 512;
    settings.processLevel = vst::ProcessLevel::offline;
    settings.callLogCapacity = 0;
    std::unique_ptr<host::PluginHost> vst = host::PluginHost::loadModule (ZORVAN_MODULE_PATH, settings);
    vst->open ();
    vst->setSampleRate (44100.0);
    vst->setBlockSize (512);
    vst->setChunk (false, state);
    vst->resume ();
    const auto renderVstBlocks = [&vst] (const Channels& signal, int32_t block)
    {
        Channels output (2, std::vector<double> (signal[0].size ()));
        std::vector<float> in[2], out[2];
        for (size_t offset = 0; offset < signal[0].size (); offset += static_cast<size_t> (block))
        {
            const size_t size = std::min (signal[0].size () - offset, static_cast<size_t> (block));
            float* ins[2];
            float* outs[2];
            for (size_t c = 0; c < 2; ++c)
            {
                in[c].assign (signal[c].begin () + static_cast<std::ptrdiff_t> (offset),
                    signal[c].begin () + static_cast<std::ptrdiff_t> (offset + size));
                out[c].assign (size, 0.0f);
                ins[c] = in[c].data ();
                outs[c] = out[c].data ();
            }
            vst->processReplacing (ins, outs, static_cast<int32_t> (size));
            for (size_t c = 0; c < 2; ++c)
                std::copy (out[c].begin (), out[c].end (), output[c].begin () + static_cast<std::ptrdiff_t> (offset));
        }
        return output;
    };
    renderVstBlocks (before, 512);
    // As a VST host moves it: from its main thread, not the one that played.
    std::thread (
        [&vst]
        {
            vst->suspend ();
            vst->setSampleRate (96000.0);
            vst->setBlockSize (256);
            vst->resume ();
        })
        .join ();
    const Channels wanted = renderVstBlocks (input, 256);
    vst->suspend ();
    vst->close ();
    EXPECT_GT (peakOf (wanted), 0.01);
    EXPECT_LE (largestDifference (got, wanted), peakShare * peakOf (wanted));
}

} // namespace clap_render_test
