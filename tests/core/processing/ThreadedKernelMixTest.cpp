// A slot's kernel that moves with a control while a composing row plays it:
// the tick mixes each new kernel beside the buffers the composer threads
// may still read (ThreadSanitizer checks that no buffer is read and written
// at once), and once the control rests the slot plays the kernel a core that
// never moved plays.
#include "tests/core/processing/AudioPathTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

namespace threaded_kernel_mix_test
{

using audio_path_testing::runBlock;
using audio_path_testing::Signal;
using core_testing::key;
using core_testing::Loader;
using core_testing::program;
using core_testing::tag;

constexpr int32_t block = 256;
constexpr double finalMix = 0.8;

// One kernel slot whose level follows MIX1, without smoothing, on row 20.
struct MovingCore
{
    Loader loader;

    MovingCore()
        : loader (key ("DSPBUFFER", "256") + key ("FORCEOFFSET", " 0 ") + key ("AHEADLENGTH", " 0 ")
                  + key ("FADEOUTBYPASS", " 0 ") + key ("OTIMED", "20"))
    {
        loader.folder.write ("vectors/ir.wav", core_testing::waveBytes (20000, 2));
        const std::string vector
            = tag ("VECTOR", tag ("COMMON", tag ("MINVALUE", "-1") + tag ("MAXVALUE", "1") + tag ("LIQUIDSOURCE", "OFF")
                                                + tag ("LENGTH", "1000000"))
                                 + tag ("ELEMENT", tag ("FILENAME", "ir.wav")));
        const std::string slot = tag ("H1", tag ("ELEMENT", vector + tag ("CONTROL", tag ("GAINSOURCE", "MIX1"))));
        loader.writeProgram ("MOVE.xml", program ("Move", tag ("MIX1", "1") + slot));
        loader.place (1, "MOVE");
        EXPECT_TRUE (loader.load (1));
        audio_path_testing::startAtUnityGain (*loader.core);
    }
    ProcessingCore& core() { return *loader.core; }
};

TEST (ThreadedKernelMix, AMovingKernelIsNeverMixedIntoABufferTheComposersRead)
{
    MovingCore moving;
    MovingCore still;
    ASSERT_EQ (ProcessingCoreTestAccess::slot (moving.core(), 0).variantRow, 20);
    still.core().setControlValue (0, finalMix, true);

    const Signal in = Signal::noise (100 * block, 3);
    Signal movingOut (in.size());
    Signal stillOut (in.size());
    size_t at = 0;
    // Every block moves the kernel: each tick mixes a new one and posts it.
    for (int i = 0; i < 40; ++i, at += block)
    {
        moving.core().setControlValue (0, 0.55 + 0.01 * i, true);
        runBlock (moving.core(), in, movingOut, at, block);
        runBlock (still.core(), in, stillOut, at, block);
    }
    moving.core().setControlValue (0, finalMix, true);
    runBlock (moving.core(), in, movingOut, at, block);
    runBlock (still.core(), in, stillOut, at, block);
    at += block;
    audio_path_testing::waitForPublishedKernels (moving.core());
    audio_path_testing::waitForPublishedKernels (still.core());
    // Each stage takes the kernel at its next block start (8192 samples at most).
    for (; at < in.size(); at += block)
    {
        runBlock (moving.core(), in, movingOut, at, block);
        runBlock (still.core(), in, stillOut, at, block);
    }
    const size_t compared = 8 * block;
    double peak = 0.0;
    for (size_t t = in.size() - compared; t < in.size(); ++t)
        peak = std::max (peak, std::abs (stillOut.left[t]));
    ASSERT_GT (peak, 0.01);
    for (size_t t = in.size() - compared; t < in.size(); ++t)
    {
        ASSERT_NEAR (movingOut.left[t], stillOut.left[t], 1e-9 * peak) << t;
        ASSERT_NEAR (movingOut.right[t], stillOut.right[t], 1e-9 * peak) << t;
    }
}

} // namespace threaded_kernel_mix_test
