// The CLAP plug-in's render against the VST module's of the same input:
// every factory program (chosen by the state, before the activation, as a
// session's reload chooses it), at 44.1, 48 and 96 kHz, at blocks of 1, 64,
// 333 and 1024 frames, in 32 and 64 bits, offline; each pair equal within a
// millionth of the VST render's peak. CI renders a case per program, the
// cases spread so that every rate, block and precision is met (under the
// sanitizers two of them, shorter);
// ZORVAN_LONG_FORMS=1 renders the whole table (144 cases), printing one
// line per case.
#include "tests/clap/ClapTestSupport.h"

#include <cstdio>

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
        return { { 2, 44100.0, 333, false }, { 5, 96000.0, 1024, true } };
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
        const bool short_ = !longForms () && (entry.block == 1 || testing_support::underSanitizer);
        const Channels input = demoSignal (entry.rate, short_ ? 0.6 : 1.1);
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

} // namespace clap_render_test
