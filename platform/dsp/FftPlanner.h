// FftPlanner: the process's FFTW plans and wisdom. FFTW keeps one planner
// and one store of wisdom per process and neither is thread-safe, so this
// is process-wide too: one planner lock, one table of plans shared by every
// FftSpec of a size, one background thread that measures.
//
// A plan is made at once: from wisdom when the system's wisdom (imported at
// the first plan) or our wisdom file holds it, else with FFTW's estimate,
// which takes microseconds where measuring takes up to seconds. Once a
// folder is given (useWisdomFolder), our wisdom file there is imported and
// a thread of normal priority measures every estimated plan, one at a time,
// smallest first, once no plan has been asked for during quietMillis (a
// host creating its instances does so in one go: they never wait for a
// measurement), and swaps the measured plan in where the estimate runs
// slower; after each measurement the wisdom file is written again (a
// temporary file renamed over it). A measured plan rounds differently from
// the estimate: transforms agree within rounding, not to the bit, so a
// stream's last bits change at a swap; tests that compare bits run without
// a folder (no measuring), as does anything that never gives one.
//
// Threads: acquire, release and useWisdomFolder run off the audio thread
// (they take the planner lock, which the measuring thread holds for a
// whole measurement); SharedFftPlan::plan () is read by transforms on any
// thread.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

struct fftw_plan_s; // FFTW's plan (fftw_plan is a pointer to it)

namespace dsp
{

class PlanArrays; // FftPlanner.cpp

// Which plan of a size: complex ones out of place (forward keeps its
// input, inverse consumes it), in place on aligned arrays, in place on any
// array; and FFTW's real pair of 2 x complexSize samples, out of place
// (forwardReal: r2c, keeps its samples; inverseReal: c2r, consumes its
// complexSize + 1 bins).
enum class FftPlanForm
{
    forwardApart,
    inverseApart,
    forwardInPlace,
    inverseInPlace,
    forwardUnaligned,
    inverseUnaligned,
    forwardReal,
    inverseReal
};

// One FFTW plan of one form and complex size, shared by every FftSpec of
// that size. A measured plan replaces an estimated one at most once; the
// replaced plan stays until the entry goes, since a transform may still
// run it.
class SharedFftPlan
{
public:
    fftw_plan_s* plan () const { return current.load (std::memory_order_acquire); } // [any]

private:
    friend class FftPlanner;
    std::atomic<fftw_plan_s*> current { nullptr };
    fftw_plan_s* replaced = nullptr; // [planner lock]
    int complexSize = 0;
    FftPlanForm form = FftPlanForm::forwardApart;
    int users = 0; // [planner lock] FftSpec objects, and a queued or running measurement
    bool final = false; // [planner lock] from wisdom or measured (or not worth measuring)
};

class FftPlanner
{
public:
    using LogLine = std::function<void (const std::string& line)>;

    // Our wisdom file in the folder given.
    static constexpr const char* wisdomFileName = "fftw.wisdom";
    // A wisdom file larger than this is not ours: ignored.
    static constexpr int64_t largestWisdomBytes = int64_t (4) << 20;
    // Complex sizes measured (the real transform of 2^22 points, a 10 s
    // kernel composed with four slots); larger ones keep their estimate.
    static constexpr int largestMeasuredComplexSize = 1 << 21;
    // How long no plan must have been asked for before a measurement starts.
    static constexpr int quietMillis = 250;

    // The process's planner, made by the first call; its thread is stopped
    // at exit. It stays until freeProcessPlannerIfUnused frees it (FftSpec
    // objects of static objects may outlive any order of destruction).
    static FftPlanner& process ();
    // Stops the process planner's measuring thread if the planner was made;
    // it makes none (a module unloaded next would leave it behind).
    static void stopProcessMeasuring ();
    // [unload] When the planner holds no plan: stops its thread and frees
    // it (a module that unloads would otherwise leave it behind, once per
    // load); the next process () makes a new one. False, and nothing freed,
    // while a plan is in use. Makes no planner. Not while another thread
    // uses the planner.
    static bool freeProcessPlannerIfUnused ();

    // [set-up] the shared plan of that form for complexSize values (a power
    // of two; the real forms transform twice as many samples); null when
    // FFTW cannot plan it. Never measures on the caller's thread.
    SharedFftPlan* acquire (int complexSize, FftPlanForm form);
    // [set-up] null is allowed.
    void release (SharedFftPlan* plan);

    // [control] imports "<folder>/fftw.wisdom" (a missing, unreadable,
    // oversized or corrupt file is ignored with one line to log), plans
    // again from it what it holds, and from now on measures in the
    // background what no wisdom holds and saves the wisdom there. log is
    // called on the caller's and on the measuring thread.
    void useWisdomFolder (const std::string& folder, LogLine log);
    // [control] ends measuring (waits for a measurement under way) and
    // forgets the folder; plans stay as they are. Also run at exit.
    void stopMeasuring ();
    // [any] the folder given last, empty while none is in use.
    std::string wisdomFolder ();
    // [tests, benchmarks] waits until no plan waits for its measurement;
    // false after timeoutMillis.
    bool waitUntilMeasured (int timeoutMillis);

    struct Counts
    {
        int64_t fromWisdom = 0; // plans made from wisdom
        int64_t estimated = 0; // plans made with an estimate
        int64_t measured = 0; // measurements done
        int64_t swapped = 0; // measured plans swapped in for an estimate
        int64_t live = 0; // shared plans in use
    };
    Counts counts ();
    // [tests] measurements the calling thread has run (0 on every thread
    // but the measuring one).
    static int64_t measurementsOnThisThread ();

    FftPlanner (const FftPlanner&) = delete;
    FftPlanner& operator= (const FftPlanner&) = delete;

private:
    FftPlanner () = default;
    ~FftPlanner () = default;

    // [planner lock] on arrays of the form's alignment: made for the call,
    // or the given ones (a measurement times the plan on them).
    fftw_plan_s* makePlan (int complexSize, FftPlanForm form, unsigned effort);
    fftw_plan_s* makePlan (int complexSize, FftPlanForm form, unsigned effort, const PlanArrays& arrays);
    void importSystemWisdomOnce (); // [planner lock]
    void destroyIfUnused (SharedFftPlan* plan); // [planner lock]
    void releasePending (); // [planner lock] the releases that found the planner busy
    bool importWisdomFile (const std::string& path); // [planner lock not held]
    void replanFromWisdom (); // [planner lock]
    void queueForMeasuring (SharedFftPlan* plan); // [planner lock]
    void measuringThread ();
    SharedFftPlan* nextToMeasure (); // [state lock]
    void measure (SharedFftPlan& plan);
    void saveWisdom ();
    void log (const std::string& line);

    // FFTW's planner: planning, destroying plans, wisdom.
    std::mutex plannerLock;
    std::map<std::pair<int, FftPlanForm>, std::unique_ptr<SharedFftPlan>> plans; // [planner lock]
    bool systemWisdomImported = false; // [planner lock]
    std::atomic<int64_t> fromWisdom { 0 }; // see Counts
    std::atomic<int64_t> estimated { 0 };
    std::atomic<int64_t> measured { 0 };
    std::atomic<int64_t> swapped { 0 };

    // The measuring side. Lock order: planner lock, then state lock.
    std::mutex stateLock;
    std::condition_variable stateChanged;
    std::vector<SharedFftPlan*> waitingForMeasurement; // [state lock] each holds one use
    std::vector<SharedFftPlan*> pendingReleases; // [state lock] uses given back while the planner was busy
    int measuring = 0; // [state lock] 1 while a measurement runs
    bool measuringOn = false; // [state lock] a folder was given
    bool stopRequested = false; // [state lock]
    std::string folder; // [state lock]
    LogLine logLine; // [state lock]
    bool saveFailureLogged = false; // [state lock]
    std::atomic<int64_t> lastAcquireMillis { 0 }; // monotonic time of the last acquire
    std::atomic<int> acquiresWaiting { 0 }; // callers of acquire waiting for the planner lock
    std::thread thread; // the measuring thread, started with the first folder
    bool exitHookRegistered = false; // [state lock]
};

} // namespace dsp
