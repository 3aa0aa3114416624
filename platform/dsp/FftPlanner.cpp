/*
 * Hands out shared, counted FFTW plans, one for each pair of size and form, and improves them in
 * the background. A request takes a plan from wisdom if it can, otherwise a quick estimate that is
 * queued; one thread later measures it and swaps the new plan in if it runs faster. plannerLock
 * guards the plan table, the use counts and FFTW's planner calls, which are not thread-safe;
 * stateLock guards the queue, the pending releases, the folder and the log sink. Where both are
 * held, plannerLock is taken first. Measuring runs from useWisdomFolder until stopMeasuring.
 */
#include "platform/dsp/FftPlanner.h"

#include "platform/dsp/DspMemory.h"
#include "platform/os/OsClock.h"
#include "platform/os/OsFiles.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fftw3.h>
#include <filesystem>
#include <system_error>

namespace dsp
{
namespace
{
// Raised only in measure, so a thread can check that it has made no measured plan itself; a count
// shared by the process could not tell threads apart.
thread_local int64_t measurementsHere = 0;

// Taken from the steady clock, so a change of the system time cannot stretch or cut short the
// quiet period that measuringThread waits for.
int64_t monotonicMillis ()
{
    return std::chrono::duration_cast<std::chrono::milliseconds> (std::chrono::steady_clock::now ().time_since_epoch ()).count ();
}

bool isReal (FftPlanForm form) { return form == FftPlanForm::forwardReal || form == FftPlanForm::inverseReal; }
// The real forms count as apart too: their bins need one complex slot more than their samples
// fill, so they do not fit in the first array.
bool isApart (FftPlanForm form)
{
    return form == FftPlanForm::forwardApart || form == FftPlanForm::inverseApart || isReal (form);
}
bool isUnaligned (FftPlanForm form) { return form == FftPlanForm::forwardUnaligned || form == FftPlanForm::inverseUnaligned; }
bool isForward (FftPlanForm form)
{
    return form == FftPlanForm::forwardApart || form == FftPlanForm::forwardInPlace || form == FftPlanForm::forwardUnaligned
        || form == FftPlanForm::forwardReal;
}

// Also run when the module unloads: it must not make a planner then.
void stopMeasuringAtExit () { FftPlanner::stopProcessMeasuring (); }

// Reads a wisdom text the way FFTW writes it, one token at a time.
class WisdomScanner
{
public:
    // Keeps a reference, not a copy: the text must outlive the scanner. Throughout the scan at
    // stays at or below text.size ().
    explicit WisdomScanner (const std::string& text) : text (text) {}

    bool atEnd ()
    {
        skipSpace ();
        return at == text.size ();
    }
    // On a mismatch only white space is consumed, so a caller can use a failed call as a
    // look-ahead and try another token at the same place.
    bool literal (char c)
    {
        skipSpace ();
        if (at >= text.size () || text[at] != c)
            return false;
        ++at;
        return true;
    }
    // Letters, digits, '_', '-' and '.' (solver names, the preamble).
    bool name ()
    {
        skipSpace ();
        const size_t start = at;
        while (at < text.size () && (std::isalnum (static_cast<unsigned char> (text[at])) || text[at] == '_' || text[at] == '-' || text[at] == '.'))
            ++at;
        return at > start && at - start <= 64;
    }
    // Nine digits at most, so the number fits a 32-bit int with either sign; a tenth digit makes
    // the text unacceptable.
    bool integer ()
    {
        skipSpace ();
        if (at < text.size () && text[at] == '-')
            ++at;
        const size_t start = at;
        while (at < text.size () && std::isdigit (static_cast<unsigned char> (text[at])))
            ++at;
        return at > start && at - start <= 9;
    }
    // "#x" and one to eight hex digits.
    bool hex (uint32_t& value)
    {
        skipSpace ();
        if (text.compare (at, 2, "#x") != 0)
            return false;
        at += 2;
        const size_t start = at;
        value = 0;
        while (at < text.size () && std::isxdigit (static_cast<unsigned char> (text[at])) && at - start < 8)
        {
            const char c = static_cast<char> (std::tolower (static_cast<unsigned char> (text[at])));
            value = value * 16 + static_cast<uint32_t> (c <= '9' ? c - '0' : c - 'a' + 10);
            ++at;
        }
        return at > start && (at >= text.size () || ! std::isxdigit (static_cast<unsigned char> (text[at])));
    }

private:
    void skipSpace ()
    {
        while (at < text.size () && std::isspace (static_cast<unsigned char> (text[at])))
            ++at;
    }

    const std::string& text;
    size_t at = 0;
};

// Whether FFTW can import a wisdom text without stopping the process: FFTW
// asserts (and aborts) when an entry's flags do not fit its own bit fields
// (20 bits for each of the two flag words, 9 for the time limit), so a
// damaged file must be caught here. The text must have the form FFTW
// writes: "(fftw-<version> fftw_wisdom" and four hex words, entries
// "(<solver> <id> #x<l> #x<u> #x<limit> #x<4 hex words>)", then ")".
bool isImportableWisdom (const std::string& text)
{
    WisdomScanner scan (text);
    uint32_t word = 0;
    if (! scan.literal ('(') || ! scan.name () || ! scan.name ())
        return false;
    for (int i = 0; i < 4; ++i)
        if (! scan.hex (word))
            return false;
    constexpr uint32_t flagWordLimit = 1u << 20;
    constexpr uint32_t timeLimitLimit = 1u << 9;
    // The failed look-ahead leaves the entry's opening bracket for the next check. A text that
    // breaks off ends here too: at its end neither bracket matches and the scan returns false.
    while (! scan.literal (')'))
    {
        uint32_t lower = 0, upper = 0, timeLimit = 0;
        // The limits are exclusive: a flag word of #xfffff passes and #x100000 fails, a time limit
        // of #x1ff passes and #x200 fails.
        if (! scan.literal ('(') || ! scan.name () || ! scan.integer () || ! scan.hex (lower) || ! scan.hex (upper)
            || ! scan.hex (timeLimit) || lower >= flagWordLimit || upper >= flagWordLimit || timeLimit >= timeLimitLimit)
            return false;
        for (int i = 0; i < 4; ++i)
            if (! scan.hex (word))
                return false;
        if (! scan.literal (')'))
            return false;
    }
    return scan.atEnd ();
}
} // namespace

// The arrays a plan is made on (and, when measuring, timed on): aligned as
// every caller's arrays of that form; a second one for the out-of-place
// forms (for the real ones: the samples in the first, complexSize + 1 bins
// in the second). With an estimate or from wisdom FFTW never touches them,
// so their pages are never made.
class PlanArrays
{
public:
    // For a real form of complexSize 8 the first array holds 16 samples in 8 complex slots and the
    // second 9 bins, since a real transform of 2n samples has n + 1 bins.
    PlanArrays (int complexSize, FftPlanForm form)
        : first (fftw_alloc_complex (static_cast<size_t> (complexSize)))
        , second (isApart (form) ? fftw_alloc_complex (static_cast<size_t> (complexSize + (isReal (form) ? 1 : 0))) : nullptr)
        , secondSize (complexSize + (isReal (form) ? 1 : 0))
    {
    }
    ~PlanArrays ()
    {
        fftw_free (first);
        fftw_free (second);
    }
    // The object owns two raw FFTW allocations; a copy would free them a second time.
    PlanArrays (const PlanArrays&) = delete;
    PlanArrays& operator= (const PlanArrays&) = delete;

    bool isComplete (FftPlanForm form) const { return first != nullptr && (second != nullptr || !isApart (form)); }
    // The arrays keep their roles and the direction changes: forward forms read the first and
    // write the second, inverse ones read the second and write the first. In-place and unaligned
    // forms use the first for both.
    fftw_complex* input (FftPlanForm form) const
    {
        return form == FftPlanForm::inverseApart || form == FftPlanForm::inverseReal ? second : first;
    }
    fftw_complex* output (FftPlanForm form) const
    {
        if (!isApart (form))
            return first;
        return form == FftPlanForm::forwardApart || form == FftPlanForm::forwardReal ? second : first;
    }
    // To be called after planning, because a measuring planner overwrites the arrays it is given.
    void fill (int complexSize) const
    {
        for (fftw_complex* array : { first, second })
            if (array != nullptr)
                for (int i = 0; i < (array == first ? complexSize : secondSize); ++i)
                {
                    array[i][0] = std::sin (0.1 * i);
                    array[i][1] = std::cos (0.37 * i);
                }
    }
    double* samples () const { return reinterpret_cast<double*> (first); } // the real forms' samples

private:
    fftw_complex* first;
    fftw_complex* second;
    int secondSize;
};

// Runs a plan of the form on the arrays (FFTW's new-array call for it).
void runPlan (fftw_plan plan, const PlanArrays& arrays, FftPlanForm form)
{
    if (form == FftPlanForm::forwardReal)
        fftw_execute_dft_r2c (plan, arrays.samples (), arrays.output (form));
    else if (form == FftPlanForm::inverseReal)
        fftw_execute_dft_c2r (plan, arrays.input (form), arrays.samples ());
    else
        fftw_execute_dft (plan, arrays.input (form), arrays.output (form));
}

// Nanoseconds per run of the plan on the arrays: the best of three rounds
// of at least two milliseconds (one run at the largest sizes).
static double nanosPerRun (fftw_plan plan, const PlanArrays& arrays, FftPlanForm form)
{
    using Clock = std::chrono::steady_clock;
    double best = 1e30;
    for (int round = 0; round < 3; ++round)
    {
        const auto start = Clock::now ();
        int64_t runs = 0;
        auto elapsed = Clock::duration::zero ();
        // The body runs before the time is looked at, so runs is at least 1 when it divides. A
        // plan of 5 ms is run once a round and gives 5,000,000 ns; one of 1 microsecond is run
        // about 2000 times.
        do
        {
            runPlan (plan, arrays, form);
            ++runs;
            elapsed = Clock::now () - start;
        } while (elapsed < std::chrono::milliseconds (2));
        // The fastest round counts, as other work on the machine can only make a round slower.
        best = std::min (best, std::chrono::duration<double, std::nano> (elapsed).count () / static_cast<double> (runs));
    }
    return best;
}

namespace
{
// The process planner while one is made, for the calls that must not make
// it; made and freed under processPlannerLock.
std::atomic<FftPlanner*> madeProcessPlanner { nullptr };
std::mutex processPlannerLock;
} // namespace

// The first load spares the usual caller the lock; its acquire pairs with the release store below,
// so a planner seen here is fully built. The second load, under the lock, keeps two first callers
// from making two.
FftPlanner& FftPlanner::process ()
{
    if (FftPlanner* made = madeProcessPlanner.load (std::memory_order_acquire))
        return *made;
    std::lock_guard<std::mutex> hold (processPlannerLock);
    FftPlanner* made = madeProcessPlanner.load ();
    if (made == nullptr)
    {
        made = new FftPlanner ();
        madeProcessPlanner.store (made, std::memory_order_release);
    }
    return *made;
}

void FftPlanner::stopProcessMeasuring ()
{
    if (FftPlanner* made = madeProcessPlanner.load ())
        made->stopMeasuring ();
}

// Returns true when no planner is left, also if there was none. On false the planner lives on
// because plans are still in use, but its measuring has been stopped and its folder forgotten.
bool FftPlanner::freeProcessPlannerIfUnused ()
{
    std::lock_guard<std::mutex> hold (processPlannerLock);
    FftPlanner* made = madeProcessPlanner.load ();
    if (made == nullptr)
        return true;
    // Before plannerLock is taken, since stopMeasuring takes that lock itself and joins a thread
    // that may need it.
    made->stopMeasuring ();
    {
        std::lock_guard<std::mutex> planner (made->plannerLock);
        made->releasePending ();
        if (!made->plans.empty ())
            return false;
    }
    madeProcessPlanner.store (nullptr);
    delete made;
    return true;
}

int64_t FftPlanner::measurementsOnThisThread () { return measurementsHere; }

fftw_plan_s* FftPlanner::makePlan (int complexSize, FftPlanForm form, unsigned effort)
{
    const PlanArrays arrays (complexSize, form);
    return makePlan (complexSize, form, effort, arrays);
}

// Needs plannerLock held, and returns null when an array is missing or FFTW makes no plan. With
// FFTW_WISDOM_ONLY in effort, null simply means that no wisdom fits. Lookups and measurements both
// pass through here, so they ask with the same flags for a form and one can find what the other
// stored.
fftw_plan_s* FftPlanner::makePlan (int complexSize, FftPlanForm form, unsigned effort, const PlanArrays& arrays)
{
    if (!arrays.isComplete (form))
        return nullptr;
    unsigned flags = effort;
    // Out of place, a forward plan leaves the caller's input as it was, while an inverse plan may
    // use its input as scratch space, so that input cannot be read again afterwards.
    if (form == FftPlanForm::forwardApart)
        flags |= FFTW_PRESERVE_INPUT;
    if (form == FftPlanForm::inverseApart)
        flags |= FFTW_DESTROY_INPUT;
    if (isUnaligned (form))
        flags = FFTW_ESTIMATE | FFTW_UNALIGNED; // the rare fallback: never measured
    if (form == FftPlanForm::forwardReal)
        return fftw_plan_dft_r2c_1d (2 * complexSize, arrays.samples (), arrays.output (form), flags | FFTW_PRESERVE_INPUT);
    if (form == FftPlanForm::inverseReal)
        return fftw_plan_dft_c2r_1d (2 * complexSize, arrays.input (form), arrays.samples (), flags | FFTW_DESTROY_INPUT);
    return fftw_plan_dft_1d (
        complexSize, arrays.input (form), arrays.output (form), isForward (form) ? FFTW_FORWARD : FFTW_BACKWARD, flags);
}

// Needs plannerLock held, which guards both the flag and FFTW's wisdom.
void FftPlanner::importSystemWisdomOnce ()
{
    if (systemWisdomImported)
        return;
    systemWisdomImported = true;
    fftw_import_system_wisdom (); // none on most systems: nothing to say
}

// Each successful call must be matched by one release. The entry lives on the heap, so the pointer
// stays valid while the table grows and while current changes to a better plan. Returns null if
// FFTW gives no plan.
SharedFftPlan* FftPlanner::acquire (int complexSize, FftPlanForm form)
{
    // Raised before the lock is asked for, so the measuring thread sees a request that is still
    // waiting and does not start another measurement ahead of it.
    acquiresWaiting.fetch_add (1);
    std::lock_guard<std::mutex> hold (plannerLock);
    acquiresWaiting.fetch_sub (1);
    lastAcquireMillis.store (monotonicMillis ());
    releasePending ();
    importSystemWisdomOnce ();
    // The lookup already inserts an empty slot for a new key; if planning fails below, it has to
    // be erased again, because code that walks the table expects an entry in every slot.
    std::unique_ptr<SharedFftPlan>& slot = plans[{ complexSize, form }];
    if (slot)
    {
        ++slot->users;
        return slot.get ();
    }
    auto entry = std::make_unique<SharedFftPlan> ();
    entry->complexSize = complexSize;
    entry->form = form;
    fftw_plan_s* plan = nullptr;
    if (!isUnaligned (form))
        plan = makePlan (complexSize, form, FFTW_MEASURE | FFTW_WISDOM_ONLY);
    if (plan != nullptr)
    {
        entry->final = true;
        fromWisdom.fetch_add (1);
    }
    else
    {
        plan = makePlan (complexSize, form, FFTW_ESTIMATE);
        // An estimate is final where no measurement will follow: for the unaligned forms and above
        // the size limit. Others stay open for measuring or for wisdom that arrives later.
        entry->final = isUnaligned (form) || complexSize > largestMeasuredComplexSize;
        estimated.fetch_add (1);
    }
    if (plan == nullptr)
    {
        plans.erase ({ complexSize, form });
        return nullptr;
    }
    entry->current.store (plan, std::memory_order_release);
    entry->users = 1;
    slot = std::move (entry);
    if (!slot->final)
        queueForMeasuring (slot.get ());
    return slot.get ();
}

// Does not block on the planner, so it returns quickly even during a measurement. A release put on
// the pending list is carried out by a later releasePending; until then the plan keeps its use and
// stays alive.
void FftPlanner::release (SharedFftPlan* plan)
{
    if (plan == nullptr)
        return;
    // A measurement can hold the planner for seconds: a release then waits
    // for its next holder.
    std::unique_lock<std::mutex> hold (plannerLock, std::try_to_lock);
    if (!hold.owns_lock ())
    {
        std::lock_guard<std::mutex> state (stateLock);
        pendingReleases.push_back (plan);
        return;
    }
    --plan->users;
    destroyIfUnused (plan);
}

// Needs plannerLock held. The list is swapped out under stateLock, so threads adding to it wait
// only for the swap. A plan may be listed twice: with two users the first pass leaves 1, the
// second 0, and only then is it destroyed.
void FftPlanner::releasePending ()
{
    std::vector<SharedFftPlan*> releases;
    {
        std::lock_guard<std::mutex> state (stateLock);
        releases.swap (pendingReleases);
    }
    for (SharedFftPlan* plan : releases)
    {
        --plan->users;
        destroyIfUnused (plan);
    }
}

// Needs plannerLock held. Erasing the table entry frees the object itself, so the caller must not
// touch plan after this call. A replaced plan is kept until now because a user may still have been
// running it.
void FftPlanner::destroyIfUnused (SharedFftPlan* plan)
{
    if (plan->users > 0)
        return;
    fftw_destroy_plan (plan->current.load (std::memory_order_acquire));
    if (plan->replaced != nullptr)
        fftw_destroy_plan (plan->replaced);
    plans.erase ({ plan->complexSize, plan->form });
}

void FftPlanner::queueForMeasuring (SharedFftPlan* plan)
{
    std::lock_guard<std::mutex> state (stateLock);
    if (!measuringOn)
        return; // queued when a folder is given
    // useWisdomFolder can be called again while plans are queued; a second entry would add a
    // second use and a needless measurement.
    if (std::find (waitingForMeasurement.begin (), waitingForMeasurement.end (), plan) != waitingForMeasurement.end ())
        return;
    ++plan->users; // the queue's use, until the measurement is done
    waitingForMeasurement.push_back (plan);
    stateChanged.notify_all ();
}

// The sink is copied and called without stateLock, so a slow one holds up nobody and one that
// calls back into the planner does not deadlock on that lock.
void FftPlanner::log (const std::string& line)
{
    LogLine sink;
    {
        std::lock_guard<std::mutex> state (stateLock);
        sink = logLine;
    }
    if (sink)
        sink (line);
    else
        std::fprintf (stderr, "%s\n", line.c_str ());
}

bool FftPlanner::importWisdomFile (const std::string& path)
{
    std::error_code error;
    // The overload with an error code does not throw; a path that cannot be examined is treated
    // like a missing file.
    if (!std::filesystem::exists (os::resolvePath (path), error))
    {
        log ("FFT wisdom: no file " + path + " yet; transforms are measured in the background");
        return false;
    }
    int64_t sizeBytes = 0;
    std::FILE* file = os::openRegularFile (path, sizeBytes);
    if (file == nullptr)
    {
        log ("FFT wisdom: " + path + " cannot be read; ignored");
        return false;
    }
    if (sizeBytes > largestWisdomBytes)
    {
        std::fclose (file);
        log ("FFT wisdom: " + path + " is too large (" + std::to_string (sizeBytes) + " bytes); ignored");
        return false;
    }
    std::string text (static_cast<size_t> (sizeBytes), '\0');
    const size_t read = sizeBytes > 0 ? std::fread (text.data (), 1, text.size (), file) : 0;
    std::fclose (file);
    // An empty file passes this check with 0 of 0 bytes read and is turned down by the scan below.
    if (read != text.size ())
    {
        log ("FFT wisdom: " + path + " cannot be read; ignored");
        return false;
    }
    int imported = 0;
    {
        std::lock_guard<std::mutex> hold (plannerLock);
        importSystemWisdomOnce ();
        // A wisdom text holds no zero byte; one would end it early. A
        // damaged one could stop the process inside FFTW.
        if (text.find ('\0') == std::string::npos && isImportableWisdom (text))
            imported = fftw_import_wisdom_from_string (text.c_str ());
    }
    if (imported == 0)
        log ("FFT wisdom: " + path + " is not wisdom of this FFTW; ignored, measured again");
    return imported != 0;
}

// Needs plannerLock held. Only open entries are looked at, and replaced is set only together with
// final, so the exchange cannot overwrite an older plan that still has to be destroyed.
void FftPlanner::replanFromWisdom ()
{
    for (auto& [key, entry] : plans)
    {
        if (entry->final)
            continue;
        if (fftw_plan_s* wise = makePlan (entry->complexSize, entry->form, FFTW_MEASURE | FFTW_WISDOM_ONLY))
        {
            entry->replaced = entry->current.exchange (wise, std::memory_order_acq_rel);
            entry->final = true;
            fromWisdom.fetch_add (1);
        }
        else
            queueForMeasuring (entry.get ());
    }
}

// May be called again with another folder: the running thread is kept and only the folder, the
// sink and the failure flag change.
void FftPlanner::useWisdomFolder (const std::string& wisdomFolder, LogLine logTo)
{
    {
        std::lock_guard<std::mutex> state (stateLock);
        folder = wisdomFolder;
        logLine = std::move (logTo);
        saveFailureLogged = false;
        if (!measuringOn)
        {
            // Set before the plans are gone through below, as queueForMeasuring drops plans while
            // measuring is off. This is how estimates made before any folder was known get into
            // the queue.
            measuringOn = true;
            stopRequested = false;
            if (!exitHookRegistered)
            {
                exitHookRegistered = true;
                std::atexit (&stopMeasuringAtExit);
            }
            thread = std::thread ([this] { measuringThread (); });
        }
    }
    importWisdomFile (wisdomFolder + "/" + wisdomFileName);
    std::lock_guard<std::mutex> hold (plannerLock);
    // Runs even if the file gave nothing: wisdom already in the process may fit, and the remaining
    // estimates have to be queued.
    replanFromWisdom ();
}

std::string FftPlanner::wisdomFolder ()
{
    std::lock_guard<std::mutex> state (stateLock);
    return folder;
}

// A measurement under way is finished and saved first, so this can take as long as that does.
// Afterwards the planner still hands out plans, and useWisdomFolder can start measuring again.
void FftPlanner::stopMeasuring ()
{
    {
        std::lock_guard<std::mutex> state (stateLock);
        stopRequested = true;
        stateChanged.notify_all ();
    }
    // Joined with neither lock held, since the thread needs both to finish its round.
    if (thread.joinable ())
        thread.join ();
    std::lock_guard<std::mutex> hold (plannerLock);
    std::vector<SharedFftPlan*> dropped;
    {
        std::lock_guard<std::mutex> state (stateLock);
        dropped.swap (waitingForMeasurement);
        measuringOn = false;
        stopRequested = false;
        folder.clear ();
        stateChanged.notify_all ();
    }
    // Gives back the use each queued plan was holding; a plan that its callers released in the
    // meantime is destroyed here.
    for (SharedFftPlan* plan : dropped)
    {
        --plan->users;
        destroyIfUnused (plan);
    }
    releasePending ();
}

// False means the time ran out. With measuring off nothing is queued, so it returns true at once
// although plans may still be estimates.
bool FftPlanner::waitUntilMeasured (int timeoutMillis)
{
    std::unique_lock<std::mutex> state (stateLock);
    return stateChanged.wait_for (
        state, std::chrono::milliseconds (timeoutMillis), [this] { return waitingForMeasurement.empty () && measuring == 0; });
}

// The counters are read before the lock and one by one, so they need not belong to the same moment
// as live. The call can wait for a measurement that holds the planner.
FftPlanner::Counts FftPlanner::counts ()
{
    Counts result;
    result.fromWisdom = fromWisdom.load ();
    result.estimated = estimated.load ();
    result.measured = measured.load ();
    result.swapped = swapped.load ();
    std::lock_guard<std::mutex> hold (plannerLock);
    result.live = static_cast<int64_t> (plans.size ());
    return result;
}

// Needs stateLock held and a queue that is not empty. Small sizes go first, equal ones in queue
// order: from 4096, 512, 512 it takes the first 512. The queue's use passes to the caller.
SharedFftPlan* FftPlanner::nextToMeasure ()
{
    auto smallest = std::min_element (waitingForMeasurement.begin (), waitingForMeasurement.end (),
        [] (const SharedFftPlan* a, const SharedFftPlan* b) { return a->complexSize < b->complexSize; });
    SharedFftPlan* plan = *smallest;
    waitingForMeasurement.erase (smallest);
    return plan;
}

void FftPlanner::measuringThread ()
{
    const ScopedNoDenormals noDenormals;
    std::unique_lock<std::mutex> state (stateLock);
    while (true)
    {
        stateChanged.wait (state, [this] { return stopRequested || !waitingForMeasurement.empty (); });
        // Plans asked for in one go (a host creating its instances) are all
        // made before a measurement takes the planner.
        while (!stopRequested && (acquiresWaiting.load () > 0 || monotonicMillis () - lastAcquireMillis.load () < quietMillis))
            stateChanged.wait_for (state, std::chrono::milliseconds (quietMillis / 5));
        if (stopRequested)
            break;
        SharedFftPlan* plan = nextToMeasure ();
        // Set under the same hold of stateLock that took the plan from the queue; otherwise
        // waitUntilMeasured could see an empty queue and measuring at 0 while the work is still to
        // come.
        measuring = 1;
        state.unlock ();
        measure (*plan);
        // Saved after each round, so a process that ends early loses at most the measurement in
        // progress.
        saveWisdom ();
        {
            std::lock_guard<std::mutex> hold (plannerLock);
            --plan->users;
            destroyIfUnused (plan);
            releasePending ();
        }
        state.lock ();
        measuring = 0;
        stateChanged.notify_all ();
    }
}

// The use taken over from the queue keeps the plan alive here, even if all callers release it. If
// arrays or plan cannot be made, the estimate stays in use and open, and a later useWisdomFolder
// queues it again.
void FftPlanner::measure (SharedFftPlan& plan)
{
    const int size = plan.complexSize;
    const FftPlanForm form = plan.form;
    PlanArrays arrays (size, form);
    if (!arrays.isComplete (form))
        return;
    fftw_plan_s* measuredPlan = nullptr;
    {
        std::lock_guard<std::mutex> hold (plannerLock);
        if (plan.final)
            return; // planned from wisdom meanwhile
        measuredPlan = makePlan (size, form, FFTW_MEASURE, arrays);
        ++measurementsHere;
        measured.fetch_add (1);
    }
    if (measuredPlan == nullptr)
        return;
    // Timed apart from the planner lock: running plans needs none.
    arrays.fill (size);
    // Needs no lock even if wisdom replaces the current plan during the timing, since the old one
    // is destroyed only with the last use.
    const double estimateNanos = nanosPerRun (plan.plan (), arrays, form);
    const double measuredNanos = nanosPerRun (measuredPlan, arrays, form);
    std::lock_guard<std::mutex> hold (plannerLock);
    plan.final = true;
    // There is room for one replaced plan. If wisdom swapped one in during the timing, the
    // measured plan is dropped, even if faster, so that the older one is not lost before it is
    // destroyed.
    if (measuredNanos < estimateNanos && plan.replaced == nullptr)
    {
        plan.replaced = plan.current.exchange (measuredPlan, std::memory_order_acq_rel);
        swapped.fetch_add (1);
    }
    else
        fftw_destroy_plan (measuredPlan);
}

// The folder and the text are copied under their locks and the file is written with none held, so
// a slow disk does not delay requests for plans.
void FftPlanner::saveWisdom ()
{
    std::string target;
    {
        std::lock_guard<std::mutex> state (stateLock);
        if (folder.empty ())
            return;
        target = folder + "/" + wisdomFileName;
    }
    std::string text;
    {
        std::lock_guard<std::mutex> hold (plannerLock);
        char* exported = fftw_export_wisdom_to_string ();
        if (exported != nullptr)
        {
            text = exported;
            fftw_free (exported);
        }
    }
    if (text.empty () || os::writeWholeFile (target, text))
        return;
    // Only the first failure since the last useWisdomFolder is logged; otherwise a folder that
    // cannot be written would give a line after every measurement.
    bool first = false;
    {
        std::lock_guard<std::mutex> state (stateLock);
        first = !saveFailureLogged;
        saveFailureLogged = true;
    }
    if (first)
        log ("FFT wisdom: " + target + " cannot be written; the measurements are kept for this session only");
}

} // namespace dsp
