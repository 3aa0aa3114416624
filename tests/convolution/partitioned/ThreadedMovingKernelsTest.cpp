// Kernels that move faster than the composer can publish them: posted at
// every audio call, or every millisecond from another thread, with and
// without composition slots. Runs unpaced, so posts come much faster than
// one composition takes; this executable also runs under ThreadSanitizer.
#include "convolution/engine/SlotTable.h"
#include "convolution/partitioned/ConvolverModule.h"
#include "platform/dsp/DspMemory.h"
#include "tests/convolution/ConvolutionReference.h"
#include "tests/convolution/partitioned/ConvolverModuleTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace threaded_moving_kernels_test
{

using convolution_testing::decayingNoise;
using convolution_testing::directConvolutionAt;
using convolution_testing::moduleSetup;
using convolution_testing::whiteNoise;

constexpr int64_t kernelLength = 3000;
constexpr int32_t processingSize = 1024; // the largest stage's block
constexpr int64_t quarterSecond = 12000; // at 48 kHz
constexpr int kernelCount = 3; // the posts cycle through these, never rewritten
constexpr int slotResponseTaps = 5;
constexpr auto hangLimit = std::chrono::seconds (60); // about 2 s under TSan on two cores: generous for a loaded CI machine
constexpr int64_t sampleLimit = 4000000; // a hang guard too: the run keeps every sample

enum class Posting
{
    everyCall,
    everyMillisecondFromAThread
};

struct MovingCase
{
    int row;
    int block;
    int slots; // composition slots 0..slots-1; 0: no composition
    Posting posting;
};

std::string describe (const MovingCase& c)
{
    return "row " + std::to_string (c.row) + ", block " + std::to_string (c.block) + ", " + std::to_string (c.slots) + " slots, "
        + (c.posting == Posting::everyCall ? "posted every call" : "posted every 1 ms from a thread");
}

// The kernel convolved with each slot response in turn, cut to the kernel's
// length: what a composition with those slots (offsets 0, no sync offset)
// gives, in long double.
std::vector<double> composed (const std::vector<double>& kernel, const std::vector<std::vector<double>>& responses)
{
    std::vector<double> result = kernel;
    for (const std::vector<double>& response : responses)
    {
        std::vector<double> next (result.size (), 0.0);
        for (size_t t = 0; t < next.size (); ++t)
        {
            long double sum = 0.0L;
            for (size_t j = 0; j < response.size () && j <= t; ++j)
                sum += static_cast<long double> (response[j]) * result[t - j];
            next[t] = static_cast<double> (sum);
        }
        result = std::move (next);
    }
    return result;
}

// One module driven call by call over a stereo noise input, keeping every
// input and output sample of the run.
struct MovingRun
{
    MovingRun (const MovingCase& c, ConvolverModule& moduleToRun)
        : movingCase (c)
        , module (moduleToRun)
    {
        for (int k = 0; k < kernelCount; ++k)
        {
            left.push_back (decayingNoise (700 + static_cast<uint64_t> (k), kernelLength));
            right.push_back (decayingNoise (800 + static_cast<uint64_t> (k), kernelLength));
        }
    }

    void call (bool changed)
    {
        uint8_t kernelsChanged = changed ? 1 : 0;
        const size_t at = input[0].size ();
        for (int ch = 0; ch < 2; ++ch)
        {
            const std::vector<double> more = whiteNoise (900 + static_cast<uint64_t> (2 * calls + ch), movingCase.block);
            input[ch].insert (input[ch].end (), more.begin (), more.end ());
            output[ch].resize (input[ch].size ());
        }
        module.process (input[0].data () + at, input[1].data () + at, output[0].data () + at, output[1].data () + at,
            movingCase.block, left[static_cast<size_t> (posted)].data (), right[static_cast<size_t> (posted)].data (),
            &kernelsChanged, false, false);
        for (int ch = 0; ch < 2; ++ch)
            for (size_t i = at; i < output[ch].size () && firstNonZero[ch] < 0; ++i)
                if (output[ch][i] != 0.0)
                    firstNonZero[ch] = static_cast<int64_t> (i);
        ++calls;
    }

    bool composersIdle () const
    {
        return !module.kernelsDue () && module.channel (0).composer ().isIdle () && module.channel (1).composer ().isIdle ();
    }

    // The first output sample from which both channels have sounded (-1:
    // not yet).
    int64_t firstSound () const
    {
        return firstNonZero[0] >= 0 && firstNonZero[1] >= 0 ? std::max (firstNonZero[0], firstNonZero[1]) : -1;
    }

    // The longest run of zeros from `from` on, over both channels.
    int64_t longestSilence (int64_t from) const
    {
        int64_t longest = 0;
        for (int ch = 0; ch < 2; ++ch)
        {
            int64_t run = 0;
            for (size_t i = static_cast<size_t> (from); i < output[ch].size (); ++i)
            {
                run = output[ch][i] == 0.0 ? run + 1 : 0;
                longest = std::max (longest, run);
            }
        }
        return longest;
    }

    int64_t samples () const { return static_cast<int64_t> (input[0].size ()); }

    MovingCase movingCase;
    ConvolverModule& module;
    std::vector<std::vector<double>> left, right; // the kernels the posts cycle through
    int posted = 0; // the kernel the calls hand over
    int64_t calls = 0;
    std::vector<double> input[2], output[2];
    int64_t firstNonZero[2] = { -1, -1 };
};

void PrintTo (const MovingCase& c, std::ostream* out) { *out << describe (c); }

class ThreadedMovingKernels : public ::testing::TestWithParam<MovingCase>
{
};

// Kernels posted much faster than one composition (or one set of stage
// transforms) takes: something is published from the first composition on
// and keeps playing (no quarter second of silence on either channel), and
// once the posts stop, the output settles to the exact convolution with the
// last kernel posted, within a largest-stage block and a kernel length of
// the composers falling idle.
TEST_P (ThreadedMovingKernels, NeverFallSilentAndSettleToTheLastKernelPosted)
{
    const MovingCase c = GetParam ();
    SCOPED_TRACE (describe (c));
    dsp::ScopedNoDenormals noDenormals;
    CountedRef<MemoryPool> pool (new MemoryPool ());
    SlotTable slots (pool);
    slots.setSyncOffset (false);
    std::vector<std::vector<double>> responses;
    for (int s = 0; s < c.slots; ++s)
    {
        std::vector<double> response = whiteNoise (600 + static_cast<uint64_t> (s), slotResponseTaps);
        response[0] = 1.0; // a clear direct path, so that the composition never comes out near silent
        slots.writeBlock (
            static_cast<int16_t> (s), SlotTable::bothChannels, response.data (), response.data (), slotResponseTaps, 0);
        responses.push_back (response);
    }
    ConvolverModule module (pool, &slots);
    const int16_t lastSlot = static_cast<int16_t> (c.slots - 1);
    ASSERT_TRUE (module.create (moduleSetup (kernelLength, c.block, processingSize, c.slots > 0 ? 0 : -1, lastSlot),
        ConvolverModule::rowConstants (c.row)));
    MovingRun run (c, module);

    // Posting: until both channels have sounded for a second and the
    // composers have published a few kernels each.
    std::atomic<int> threadPosts { 0 };
    std::atomic<bool> stopPosting { false };
    std::thread poster;
    if (c.posting == Posting::everyMillisecondFromAThread)
        poster = std::thread (
            [&]
            {
                while (!stopPosting.load ())
                {
                    std::this_thread::sleep_for (std::chrono::milliseconds (1));
                    threadPosts.fetch_add (1);
                }
            });
    int takenPosts = 0;
    auto postForThisCall = [&]
    {
        if (c.posting == Posting::everyCall)
        {
            run.posted = (run.posted + 1) % kernelCount;
            return true;
        }
        const int posts = threadPosts.load ();
        if (posts == takenPosts)
            return false;
        takenPosts = posts;
        run.posted = posts % kernelCount;
        return true;
    };
    auto publishedAtLeast = [&] (int64_t count)
    {
        return module.channel (0).composer ().publishedCount () >= count
            && module.channel (1).composer ().publishedCount () >= count;
    };
    const auto start = std::chrono::steady_clock::now ();
    int64_t sounding = -1;
    while (sounding < 0 || run.samples () < sounding + 4 * quarterSecond || !publishedAtLeast (4))
    {
        ASSERT_TRUE (std::chrono::steady_clock::now () - start < hangLimit && run.samples () < sampleLimit)
            << "still posting after " << run.samples () << " samples: first sound at " << run.firstSound () << ", published "
            << module.channel (0).composer ().publishedCount () << " and " << module.channel (1).composer ().publishedCount ();
        run.call (postForThisCall ());
        sounding = run.firstSound ();
    }
    stopPosting.store (true);
    if (poster.joinable ())
        poster.join ();
    run.call (postForThisCall ()); // the thread's last post, if the loop has not taken it

    // Settling: the last kernel posted stays; once the composers are idle,
    // every stage takes it within its next block, and a kernel length later
    // no block of an older kernel is under way.
    while (!run.composersIdle ())
    {
        ASSERT_TRUE (std::chrono::steady_clock::now () - start < hangLimit && run.samples () < sampleLimit)
            << "the last kernel was never published";
        run.call (false);
    }
    const int64_t idleAt = run.samples ();
    while (run.samples () < idleAt + 2 * processingSize + kernelLength + 1000)
        run.call (false);

    EXPECT_LT (run.longestSilence (sounding), quarterSecond);
    const int64_t settledFrom = run.samples () - 1000;
    const std::vector<double> kernels[2] = { composed (run.left[static_cast<size_t> (run.posted)], responses),
        composed (run.right[static_cast<size_t> (run.posted)], responses) };
    for (int ch = 0; ch < 2; ++ch)
    {
        double worst = 0.0, peak = 0.0;
        for (int64_t t = settledFrom; t < run.samples (); t += 7)
        {
            const double expected = static_cast<double> (directConvolutionAt (run.input[ch], kernels[ch], t));
            worst = std::max (worst, std::fabs (run.output[ch][static_cast<size_t> (t)] - expected));
            peak = std::max (peak, std::fabs (expected));
        }
        EXPECT_LT (worst, 1e-9 * peak) << "channel " << ch;
    }
}

INSTANTIATE_TEST_SUITE_P (PostingFasterThanComposing, ThreadedMovingKernels,
    ::testing::Values (MovingCase { 18, 256, 1, Posting::everyCall }, MovingCase { 20, 64, 1, Posting::everyCall },
        MovingCase { 23, 64, 4, Posting::everyCall }, MovingCase { 20, 256, 4, Posting::everyCall },
        MovingCase { 23, 256, 0, Posting::everyCall }, MovingCase { 18, 64, 0, Posting::everyCall },
        MovingCase { 23, 64, 1, Posting::everyMillisecondFromAThread },
        MovingCase { 18, 64, 4, Posting::everyMillisecondFromAThread },
        MovingCase { 20, 256, 0, Posting::everyMillisecondFromAThread }));

} // namespace threaded_moving_kernels_test
