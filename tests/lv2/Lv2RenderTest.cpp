// The bundle rendered by our lilv host against the VST module: the demo
// signal at three rates and five block patterns against zorvan-render's
// render, the program control and MIDI program changes against the same
// changes sent to the VST module, each in its block.
#include "tests/lv2/Lv2TestSupport.h"

namespace lv2_render_test
{

using namespace lv2_testing;

constexpr double tolerance = 1e-6;
constexpr uint64_t varyingSeed = 7;
#ifdef ZORVAN_SANITIZED_BUILD
constexpr bool sanitized = true;
#else
constexpr bool sanitized = false;
#endif

struct Pattern
{
    const char* name;
    int32_t frames;
    bool varying;
    host::BlockPattern make () const
    {
        return varying ? host::BlockPattern::random (varyingSeed, frames) : host::BlockPattern::fixed (frames);
    }
    std::string renderOptions () const
    {
        return "--block " + std::to_string (frames)
            + (varying ? " --vary-blocks " + std::to_string (varyingSeed) : std::string ());
    }
};

double energy (const Channels& channels)
{
    double sum = 0.0;
    for (const std::vector<float>& channel : channels)
        for (const float sample : channel)
            sum += static_cast<double> (sample) * sample;
    return sum;
}

// The program the setup marks to load plays from the first block, as
// zorvan-render plays it: every rate, every block pattern. Under the
// sanitizers (a call costs ten times as much) one rate and the patterns
// beyond single frames: the same code runs, the release build runs them all.
TEST (Lv2Render, demoSignalEqualsZorvanRenderAtEveryRateAndBlockPattern)
{
    const std::vector<Pattern> patterns = sanitized
        ? std::vector<Pattern> { { "333", 333, false }, { "varying", 1024, true } }
        : std::vector<Pattern> { { "1", 1, false }, { "64", 64, false }, { "333", 333, false }, { "1024", 1024, false },
              { "varying", 1024, true } };
    const std::vector<int32_t> rates = sanitized ? std::vector<int32_t> { 48000 } : std::vector<int32_t> { 44100, 48000, 96000 };
    DataHome home;
    LilvTestHost lv2 (bundleFolder ());
    for (const int32_t rate : rates)
    {
        const Channels input = demoSignal (rate);
        const std::string inputFile = home.temp ().file ("demo-" + std::to_string (rate) + ".wav");
        writeInput (inputFile, input, rate);
        for (const Pattern& pattern : patterns)
        {
            SCOPED_TRACE (std::to_string (rate) + " Hz, blocks " + pattern.name);
            const Channels wanted = zorvanRender (inputFile, home.temp ().file ("vst.wav"), pattern.renderOptions ());
            std::unique_ptr<LilvTestInstance> instance = lv2.instantiate (rate, pattern.make ().largest ());
            ASSERT_NE (instance, nullptr);
            instance->activate ();
            const Channels got = renderLv2 (*instance, input, pattern.make ());
            instance->deactivate ();
            const double difference = largestDifference (got, wanted);
            std::printf ("case=%d/%s largest_difference=%g\n", rate, pattern.name, difference);
            EXPECT_LE (difference, tolerance);
            EXPECT_GT (largestDifference (got, input), 0.01); // the program plays, not a pass-through
            EXPECT_GT (energy (got), 1.0);
        }
    }
}

// A program control set before the first block, as lv2apply's -c sets it:
// that location plays from the first sample, as zorvan-render --program
// plays it (location 2 moves its kernel from its first period on).
TEST (Lv2Render, programControlBeforeTheFirstBlockPlaysThatLocationFromItsStart)
{
    DataHome home;
    LilvTestHost lv2 (bundleFolder ());
    const Channels input = demoSignal (48000);
    writeInput (home.temp ().file ("in.wav"), input, 48000);
    const Channels wanted = zorvanRender (home.temp ().file ("in.wav"), home.temp ().file ("vst.wav"), "--block 333 --program 2");
    std::unique_ptr<LilvTestInstance> instance = lv2.instantiate (48000, 333);
    ASSERT_NE (instance, nullptr);
    instance->setControl ("program", 2.0f);
    instance->activate ();
    const Channels got = renderLv2 (*instance, input, host::BlockPattern::fixed (333));
    EXPECT_LE (largestDifference (got, wanted), tolerance);
}

// A program control change and a MIDI program change (bank select and
// program change inside a block) land in their blocks as the same changes
// sent to the VST module do; the program control, unchanged after MIDI
// loaded another location, does not load its own value back; untouched
// parameter controls undo nothing the loads set.
TEST (Lv2Render, programControlAndMidiChangesLandInTheirBlocksAsInTheVst)
{
    constexpr int32_t block = 333;
    constexpr int32_t controlBlock = 40; // the program control moves to location 1
    constexpr int32_t midiBlock = 150; // MIDI selects location 3 at a frame inside the block
    constexpr int32_t midiFrame = 100;
    DataHome home;
    LilvTestHost lv2 (bundleFolder ());
    const Channels input = demoSignal (48000, 2.6);
    std::unique_ptr<LilvTestInstance> instance = lv2.instantiate (48000, block);
    ASSERT_NE (instance, nullptr);
    instance->activate ();
    const Channels got = renderLv2 (*instance, input, host::BlockPattern::fixed (block),
        [] (int32_t n, LilvTestInstance& plugin, std::vector<MidiAt>& midi)
        {
            if (n == controlBlock)
                plugin.setControl ("program", 1.0f);
            if (n == midiBlock)
                selectLocation (midi, midiFrame, 3);
        });
    const Channels wanted = renderVst (48000, input, host::BlockPattern::fixed (block),
        [] (int32_t n, std::vector<MidiAt>& midi)
        {
            if (n == controlBlock)
                selectLocation (midi, 0, 1);
            if (n == midiBlock)
                selectLocation (midi, midiFrame, 3);
        });
    EXPECT_LE (largestDifference (got, wanted), tolerance);
    // Each change was heard: without it the render differs from its block on.
    const Channels withoutMidi = renderVst (48000, input, host::BlockPattern::fixed (block),
        [] (int32_t n, std::vector<MidiAt>& midi)
        {
            if (n == controlBlock)
                selectLocation (midi, 0, 1);
        });
    const Channels unchanged = renderVst (48000, input, host::BlockPattern::fixed (block));
    EXPECT_LE (largestDifference (Channels { { unchanged[0].begin (), unchanged[0].begin () + controlBlock * block } },
                   Channels { { got[0].begin (), got[0].begin () + controlBlock * block } }),
        tolerance);
    EXPECT_GT (largestDifference (got, unchanged, static_cast<size_t> (controlBlock * block)), 0.01);
    EXPECT_GT (largestDifference (got, withoutMidi, static_cast<size_t> (midiBlock * block)), 0.01);
}

} // namespace lv2_render_test
