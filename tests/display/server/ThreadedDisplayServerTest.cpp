// The display server with its job thread among the threads that reach it:
// the control thread's updates, the editor's events and browsed loads, and
// load requests from a thread standing in for the audio thread. Runs under
// ThreadSanitizer (label display-threaded).
#include "display/DisplayServer.h"
#include "tests/display/support/DisplayHarness.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <random>
#include <thread>

namespace threaded_display_server_test
{

using Clock = std::chrono::steady_clock;

// The fake rack behind one lock, with a job of three steps: a cleared job
// record (command 225) starts a new one, each batch-step read runs a step.
class JobRack : public RackAccess
{
    // Runs a callable with the rack's mutex held and passes its result on, which works for void as
    // well. The mutex is not recursive, so a callable must use the inner rack and never a member
    // of this class that locks again.
    template <typename F>
    auto locked (F f) -> decltype (f())
    {
        std::lock_guard<std::mutex> hold (lock);
        return f();
    }

public:
    explicit JobRack (int32_t engineCount) : rack (engineCount) {}

    // The plain overrides all follow this form: one lock for one call. Two calls in a row are
    // therefore not atomic, and another thread's call may come between them.
    double getDouble (PropertyId id, PropertyArgs* args) override { return locked ([&] { return rack.getDouble (id, args); }); }
    void setDouble (PropertyId id, double v, PropertyArgs* args) override { locked ([&] { rack.setDouble (id, v, args); }); }
    bool getBool (PropertyId id, PropertyArgs* args) override
    {
        return locked ([&] {
            // Reading 226 is what runs a step, so the read changes state. With three steps per job
            // the first three reads return false and the fourth returns true, which ends the job.
            // Any additional reader would use up steps.
            if (id == 226)
                return ++stepsRun > stepsPerJob;
            if (id == 41 || id == 147 || id == 148)
                return true; // full pages; the boot's first step finishes it
            return rack.getBool (id, args);
        });
    }
    void setBool (PropertyId id, bool v, PropertyArgs* args) override { locked ([&] { rack.setBool (id, v, args); }); }
    int32_t getLong (PropertyId id, PropertyArgs* args) override { return locked ([&] { return rack.getLong (id, args); }); }
    void setLong (PropertyId id, int32_t v, PropertyArgs* args) override { locked ([&] { rack.setLong (id, v, args); }); }
    Text getText (PropertyId id, PropertyArgs* args) override
    {
        return locked ([&] {
            if (id == 226)
                return Text ("STEP ") + Text (stepsRun);
            // Each read of 224 flips the page a finished job returns to: the first gives LIST, the
            // second PROG, and so on. That way both pages are entered again and again during a
            // long run.
            if (id == 224)
                return Text (passes++ % 2 == 0 ? "LIST" : "PROG");
            return rack.getText (id, args);
        });
    }
    void setText (PropertyId id, const Text& v, PropertyArgs* args) override { locked ([&] { rack.setText (id, v, args); }); }
    int16_t getShort (PropertyId id, PropertyArgs* args) override { return locked ([&] { return rack.getShort (id, args); }); }
    void setShort (PropertyId id, int16_t v, PropertyArgs* args) override { locked ([&] { rack.setShort (id, v, args); }); }
    int32_t getInt (PropertyId id, PropertyArgs* args) override { return locked ([&] { return rack.getInt (id, args); }); }
    void setInt (PropertyId id, int32_t v, PropertyArgs* args) override { locked ([&] { rack.setInt (id, v, args); }); }
    void doCommand (PropertyId id, PropertyArgs* args) override
    {
        locked ([&] {
            if (id == 225)
            {
                // A new record starts its steps from zero. Without this the counter would stay
                // above three, and later jobs would end on their first read.
                stepsRun = 0;
                ++jobsPosted;
                rack.clearWrites(); // the log would grow for the whole run
            }
            rack.doCommand (id, args);
        });
    }
    void setMeterType (int16_t type) override { locked ([&] { rack.setMeterType (type); }); }
    int32_t engineCount() override { return locked ([&] { return rack.engineCount(); }); }
    int32_t currentEngine() override { return locked ([&] { return rack.currentEngine(); }); }
    bool isDead (int32_t e) override { return locked ([&] { return rack.isDead (e); }); }
    void passStartLock (int32_t e) override { locked ([&] { rack.passStartLock (e); }); }
    void setEngineText (int32_t e, PropertyId id, const Text& v, PropertyArgs* args) override
    {
        locked ([&] { rack.setEngineText (e, id, v, args); });
    }
    bool getEngineBool (int32_t e, PropertyId id, PropertyArgs* args) override
    {
        return locked ([&] { return rack.getEngineBool (e, id, args); });
    }
    void selectControlBank (int32_t e, int32_t c, bool one) override { locked ([&] { rack.selectControlBank (e, c, one); }); }
    void stepControl (int32_t e, int32_t c, int32_t n) override { locked ([&] { rack.stepControl (e, c, n); }); }
    int32_t selectedControl (int32_t e) override { return locked ([&] { return rack.selectedControl (e); }); }
    void evaluatePrm (int32_t e, int32_t prm) override { locked ([&] { rack.evaluatePrm (e, prm); }); }
    int32_t sampleRate (int32_t e) override { return locked ([&] { return rack.sampleRate (e); }); }
    EngineDisplaySettings displaySettings (int32_t e) override { return locked ([&] { return rack.displaySettings (e); }); }
    int32_t folderListCount (int32_t e) override { return locked ([&] { return rack.folderListCount (e); }); }
    void setCategoryPathEntry (int32_t e, int32_t level, int32_t choice) override
    {
        locked ([&] { rack.setCategoryPathEntry (e, level, choice); });
    }
    int32_t categoryChildCount (int32_t e) override { return locked ([&] { return rack.categoryChildCount (e); }); }

    // Counts the records started by command 225. It takes the lock like the other calls, so it can
    // be read while the server is running.
    int32_t jobs() { return locked ([&] { return jobsPosted; }); }

    // Holds the batch-step read until release(): a job pass in progress.
    void holdSteps()
    {
        std::lock_guard<std::mutex> hold (gate);
        stepsHeld = true;
    }
    // The flag changes under the gate mutex, so a step that is just about to wait cannot miss it;
    // the notification follows once the mutex is free.
    void release()
    {
        {
            std::lock_guard<std::mutex> hold (gate);
            stepsHeld = false;
        }
        gateChanged.notify_all();
    }
    bool waitUntilAStepIsHeld()
    {
        std::unique_lock<std::mutex> hold (gate);
        // The predicate also covers a step that arrived before this call, whose notification
        // nobody heard. False after 30 seconds means that no step was reached.
        return gateChanged.wait_for (hold, std::chrono::seconds (30), [this] { return stepWaiting; });
    }
    bool passesStep (PropertyId id)
    {
        // Only the batch-step read stops at the gate. Other properties pass without touching its
        // mutex, so updates and drawing go on while a step is held.
        if (id != 226)
            return true;
        std::unique_lock<std::mutex> hold (gate);
        // Set only if the step really is held, so the waiting test is not told of a step that runs
        // straight through. With the gate open, the wait below returns at once.
        stepWaiting = stepsHeld;
        gateChanged.notify_all();
        gateChanged.wait (hold, [this] { return ! stepsHeld; });
        return true;
    }

private:
    static constexpr int32_t stepsPerJob = 3;
    // Guards the inner rack and the three counters. The gate below has a mutex of its own, because
    // a held step must not block the other threads' calls to the rack.
    std::mutex lock;
    FakeRack rack;
    int32_t stepsRun = 0;
    int32_t passes = 0;
    int32_t jobsPosted = 0;

    // Guards the two flags after it. The one condition variable serves both directions: the step
    // tells the test that it has arrived, and the test tells the step to go on.
    std::mutex gate;
    std::condition_variable gateChanged;
    bool stepsHeld = false;
    bool stepWaiting = false;
};

// A rack whose batch steps can be held in the middle of a pass.
class HeldJobRack : public JobRack
{
public:
    HeldJobRack() : JobRack (1) {}
    bool getBool (PropertyId id, PropertyArgs* args) override
    {
        // The gate comes before the rack's lock is taken. Waiting with that lock held would stall
        // each other call to the rack until the release.
        passesStep (id);
        return JobRack::getBool (id, args);
    }
};

// A page whose browse pop-up is open, so browsed names load.
class BrowsingPage : public DisplayPage
{
public:
    // Set on each entry, not once, because the server closes the pop-up whenever a page is left.
    void enter (DisplayServer& server, PageCycle&) override { server.browseActive = true; }
    void draw (DisplayServer&, PageCycle&) override {}
};

struct CallbackCounts
{
    // The counters are atomic because callbacks can come from the job thread as well as from the
    // updating thread. The index is the callback code, 0 to 4.
    std::atomic<int32_t> codes[5] {};
};

void countCallback (void* context, int32_t code)
{
    // The context is the counts object given to the server at construction. A code outside the
    // array is ignored, so it cannot write past the end.
    if (code >= 0 && code < 5)
        ++static_cast<CallbackCounts*> (context)->codes[code];
}

TEST (ThreadedDisplayServer, UpdatesJobPassesEditorEventsAndLoadRequestsRunTogether)
{
    JobRack rack (2);
    CallbackCounts counts;
    HostCallbackCell cell {&countCallback};
    FakePort port;
    auto queue = makeCounted<InputEventQueue>();
    // The server works on the rack, port, cell and counts declared above it, so they have to
    // outlive it. The reset after the joins ends the server while they all still exist.
    auto server = std::make_unique<DisplayServer> (rack, queue, CountedRef<BlinkClock>(), makeSkinFromText (""), &port, &cell, &counts);
    server->pages().install (DisplayMode::program, CountedRef<DisplayPage> (new BrowsingPage()));
    server->pages().install (DisplayMode::list, CountedRef<DisplayPage> (new BrowsingPage()));

    const auto runFor = std::chrono::milliseconds (2500);
    std::atomic<bool> running {true};
    std::atomic<int64_t> updates {0};

    std::thread control ([&] {
        while (running.load())
        {
            // This thread alone calls update; the other two only hand in events and load requests.
            server->update (true);
            ++updates;
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
        }
    });
    std::thread editor ([&] {
        // A fixed seed gives the same sequence of events in each run; only the interleaving of the
        // threads differs.
        std::mt19937 random (54);
        for (int32_t i = 0; running.load(); ++i)
        {
            InputEvent event;
            event.kind = static_cast<int16_t> (random() % 6);
            // Columns run from -2 to 67 and rows from 0 to 17, so some clicks fall outside the 58
            // columns on either side and have to be tolerated.
            event.a = static_cast<int32_t> (random() % 70) - 2;
            event.b = static_cast<int32_t> (random() % 18);
            event.c = static_cast<int32_t> (random());
            queue->push (event);
            // Every fifth event also loads a browsed name that begins with a program number, such
            // as "25 - Browsed". It counts only while the pop-up of the current page is open.
            if (i % 5 == 0)
                server->loadBrowsedProgram (Text (std::to_string (i % 300).append (" - Browsed").c_str()));
            std::this_thread::sleep_for (std::chrono::microseconds (700));
        }
    });
    std::thread audio ([&] {
        for (int32_t program = 0; running.load(); ++program)
        {
            // Requests arrive about as often as updates, and far more often than a job of several
            // steps can finish. Many are therefore replaced by a newer one before they are posted.
            server->requestProgramLoad (program % 500);
            std::this_thread::sleep_for (std::chrono::microseconds (900));
        }
    });

    // Watchdog: the updates must go on; a hang fails the test loudly.
    const Clock::time_point end = Clock::now() + runFor;
    int64_t seen = -1;
    Clock::time_point lastProgress = Clock::now();
    while (Clock::now() < end)
    {
        std::this_thread::sleep_for (std::chrono::milliseconds (50));
        const int64_t now = updates.load();
        if (now != seen)
        {
            seen = now;
            lastProgress = Clock::now();
        }
        else if (Clock::now() - lastProgress > std::chrono::seconds (20))
        {
            std::fprintf (stderr, "display updates stopped at %lld: a hang\n", static_cast<long long> (now));
            std::abort();
        }
    }
    running.store (false);
    // All three threads must be joined before the server is destroyed, since each still calls it
    // until it has seen the flag.
    control.join();
    editor.join();
    audio.join();
    server.reset(); // stops the job thread, a pass in progress first

    std::printf ("updates %lld, jobs %d, passes %d, loads posted %d\n", static_cast<long long> (updates.load()), rack.jobs(),
                 counts.codes[HostCallbackCode::jobPassEnded].load(), counts.codes[HostCallbackCode::programLoadPosted].load());
    // The bounds are low on purpose: how many updates and jobs fit into the run depends on the
    // scheduling, and the test asks only that each kind of work took place.
    EXPECT_GT (updates.load(), 10);
    EXPECT_GT (rack.jobs(), 0) << "loads were posted";
    EXPECT_GT (counts.codes[HostCallbackCode::jobPassEnded].load(), 0) << "the job thread ran passes";
    EXPECT_GT (counts.codes[HostCallbackCode::programLoadPosted].load(), 0);
}

TEST (ThreadedDisplayServer, DestructionDuringAJobPassWaitsForThePassToEnd)
{
    HeldJobRack rack;
    CallbackCounts counts;
    HostCallbackCell cell {&countCallback};
    auto server = std::make_unique<DisplayServer> (rack, makeCounted<InputEventQueue>(), CountedRef<BlinkClock>(), makeSkinFromText (""),
                                                   nullptr, &cell, &counts);
    // The gate is closed before the server can reach the job page. Closed later, the pass might
    // already be through its steps and there would be nothing to wait for.
    rack.holdSteps();
    server->enterMode (DisplayMode::batch);
    server->update (true); // enters the job page: wakes the job thread
    ASSERT_TRUE (rack.waitUntilAStepIsHeld()) << "the job thread never started its pass";

    std::atomic<bool> destroyed {false};
    // The destructor blocks until the pass ends, and the pass ends only after the release below.
    // It therefore needs a thread of its own, or the test would never get to the release.
    std::thread destroyer ([&] {
        server.reset();
        destroyed.store (true);
    });
    // Gives the destructor time to return early if it did not wait. The flag still being false,
    // with no pass ended, shows that it is blocked on the held step.
    std::this_thread::sleep_for (std::chrono::milliseconds (150));
    EXPECT_FALSE (destroyed.load()) << "the destructor must wait for the pass";
    EXPECT_EQ (counts.codes[HostCallbackCode::jobPassEnded].load(), 0);
    rack.release();
    destroyer.join();
    EXPECT_TRUE (destroyed.load());
    // One ended pass, counted once the destructor has returned: the remaining steps were run and
    // the callback was made, and the pass was not dropped halfway.
    EXPECT_EQ (counts.codes[HostCallbackCode::jobPassEnded].load(), 1) << "the pass ran to its end";
}

} // namespace threaded_display_server_test
