#include "tests/core/processing/BootTestSupport.h"

#include "tests/core/processing/AudioPathTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace threaded_boot_test
{

using boot_testing::bootOnce;
using boot_testing::BootFolder;
using core_testing::key;

// Engines of one plug-in boot side by side; each diagnostic pins its
// thread to one processor, so they must not time each other.
TEST (ThreadedBoot, TheDiagnosticsOfCoresBootingAtOnceDoNotOverlap)
{
    const std::string keys = boot_testing::baseKeys (false) + key ("LTIMED", "100");
    BootFolder first (keys);
    BootFolder second (keys);
    CountedRef<ProcessingCore> a = first.makeCore();
    CountedRef<ProcessingCore> b = second.makeCore(); // the debug log now goes to its folder
    std::atomic<bool> go {false};
    std::vector<std::thread> booting;
    for (ProcessingCore* core : {a.get(), b.get()})
        booting.emplace_back ([core, &go] {
            while (! go.load())
                std::this_thread::yield();
            EXPECT_TRUE (bootOnce (*core, true).result);
        });
    go = true;
    for (auto& thread : booting)
        thread.join();

    std::vector<std::string> marks;
    for (const std::string& line : second.log())
        if (line == "diagnostic starts" || line == "diagnostic ends")
            marks.push_back (line);
    ASSERT_EQ (marks.size(), 4u);
    EXPECT_EQ (marks, (std::vector<std::string> {"diagnostic starts", "diagnostic ends", "diagnostic starts",
                                                 "diagnostic ends"}));
}

// Records whether the saving thread ever held the process lock.
class SaverWatch : public ProcessLockObserver
{
public:
    std::atomic<std::thread::id> saver {};
    std::atomic<int64_t> saverHolds {0};
    std::atomic<int64_t> holds {0};

    void processLockHeld (bool, int64_t, uint64_t) override
    {
        holds.fetch_add (1);
        if (std::this_thread::get_id() == saver.load())
            saverHolds.fetch_add (1);
    }
};

// A host that saves its project over and over while the program plays:
// building the chunk never takes the audio path's lock.
TEST (ThreadedBoot, ChunksTakenWhileAProgramPlaysNeverHoldTheProcessLock)
{
    BootFolder f;
    CountedRef<ProcessingCore> core = f.makeCore();
    ASSERT_TRUE (bootOnce (*core, true).result);
    core->selectProgram (1, ProcessingCore::Standby::restoreAfter, ForcedRate::ignore, MixValues::read);
    ASSERT_FALSE (core->isInStandby());
    SaverWatch watch;
    core->setProcessLockObserver (&watch);

    std::atomic<bool> playing {true};
    std::atomic<int32_t> chunks {0};
    std::thread saving ([&] {
        watch.saver = std::this_thread::get_id();
        while (playing.load())
        {
            if (boot_testing::chunkBytes (*core).size() > 8)
                chunks.fetch_add (1);
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
        }
    });
    // Ten seconds of audio at 44.1 kHz in host blocks of 512, longer until
    // a few chunks were taken meanwhile.
    const audio_path_testing::Signal in = audio_path_testing::Signal::noise (441000, 5);
    audio_path_testing::Signal out (in.size());
    for (size_t at = 0; at + 512 <= in.size() || chunks.load() < 3; at += 512)
    {
        if (at + 512 > in.size())
            at = 0;
        audio_path_testing::runBlock (*core, in, out, at, 512);
    }
    playing = false;
    saving.join();
    core->setProcessLockObserver (nullptr);

    EXPECT_GT (chunks.load(), 0);
    EXPECT_GT (watch.holds.load(), 0);
    EXPECT_EQ (watch.saverHolds.load(), 0);
}

} // namespace threaded_boot_test
