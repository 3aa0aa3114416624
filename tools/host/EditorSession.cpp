/*
 * Plays the part of a plug-in host with two threads: the caller's thread runs the X window and the
 * editor, and a second one calls the plug-in's process function at the pace of real time and
 * measures each call. run() opens the window, starts the audio thread, then alternates between
 * idleOnce() and pollInput() until a stop request or the time limit. While both threads run they
 * hand each other flags, the pending program and the mark figures through atomics; the time
 * histograms are the audio thread's and are printed after it is joined. Lock figures are collected
 * just before the editor opens or closes, so that they count for the state that ends.
 */
#include "tools/host/EditorSession.h"

#include "tools/host/HostDropArea.h"

#include <algorithm>
#include <cmath>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <dirent.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <poll.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>
#include <vector>

// Last: Xlib's macros (None, Bool, Status) would break the headers above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace host
{

namespace
{

// Static, because a signal handler has no session to go to. Nothing sets it back to false, so
// after a stop request a further run() in the same process would leave its loop at once.
std::atomic<bool> stopRequested {false};

using Clock = std::chrono::steady_clock;

// Counts the names that do not begin with a dot, and gives 0 when the folder cannot be opened. For
// /proc/self/fd the count includes the descriptor that opendir() itself holds, so compare two
// counts rather than reading one alone.
int32_t countEntries (const char* folder)
{
    int32_t count = 0;
    if (DIR* entries = opendir (folder))
    {
        while (const dirent* entry = readdir (entries))
            count += entry->d_name[0] != '.' ? 1 : 0;
        closedir (entries);
    }
    return count;
}

} // namespace

// Defined here so that the header needs no Xlib include, whose macros would reach every file that
// includes it.
struct EditorSession::XState
{
    Display* display = nullptr;
    Window window = 0;
    Atom deleteWindow = 0;
};

struct EditorSession::DropState
{
    std::unique_ptr<HostDropArea> area;
};

EditorSession::EditorSession (PluginHost& host, EditorSessionOptions sessionOptions)
    : plugin (host), options (sessionOptions)
{
}

// The order matters. The audio thread stops first because it uses the plug-in and this object's
// members, the editor closes before its parent window is destroyed, and the drop area goes while
// its display is still connected. After a full run() the first two steps find nothing to do.
EditorSession::~EditorSession()
{
    audioRunning.store (false);
    if (audio.joinable())
        audio.join();
    if (editorShown)
        closeEditor();
    delete drops;
    if (x != nullptr)
    {
        // Null when XOpenDisplay() failed; then no window was made either and only the struct is
        // left to free.
        if (x->display != nullptr)
        {
            XDestroyWindow (x->display, x->window);
            XCloseDisplay (x->display);
        }
        delete x;
    }
}

void EditorSession::requestStop() { stopRequested.store (true); }

bool EditorSession::openWindow()
{
    vst::EditorRect rect {};
    // An empty or inverted rectangle counts as no editor, which also keeps the sizes below
    // positive before they are cast to unsigned.
    if (! plugin.editorGetRect (rect) || rect.right <= rect.left || rect.bottom <= rect.top)
    {
        std::fprintf (stderr, "the plug-in has no editor (no rectangle)\n");
        return false;
    }
    x = new XState();
    x->display = XOpenDisplay (nullptr);
    if (x->display == nullptr)
    {
        std::fprintf (stderr, "cannot open the X display (is DISPLAY set?)\n");
        return false;
    }
    const int screen = DefaultScreen (x->display);
    // The strip adds to the window's height and starts where the editor ends: with an editor 400
    // high it begins at y 400.
    const int areaHeight = options.dropArea ? HostDropArea::height : 0;
    x->window = XCreateSimpleWindow (x->display, RootWindow (x->display, screen), 0, 0, static_cast<unsigned> (rect.right - rect.left),
                                     static_cast<unsigned> (rect.bottom - rect.top + areaHeight), 0, BlackPixel (x->display, screen),
                                     BlackPixel (x->display, screen));
    XStoreName (x->display, x->window, "zorvan editor host");
    x->deleteWindow = XInternAtom (x->display, "WM_DELETE_WINDOW", False);
    // With this protocol the window manager sends a message when the user closes the window, which
    // idleOnce() turns into a stop request. Without it the manager may cut the X connection, and
    // Xlib would then end the process.
    XSetWMProtocols (x->display, x->window, &x->deleteWindow, 1);
    XSelectInput (x->display, x->window, StructureNotifyMask | (options.dropArea ? ExposureMask : 0));
    XMapWindow (x->display, x->window);
    // Waits until the server has handled the requests, so that the window exists before its id
    // goes to the plug-in, even if the editor uses a connection of its own.
    XSync (x->display, False);
    if (options.dropArea)
    {
        drops = new DropState();
        drops->area = std::make_unique<HostDropArea> (x->display, x->window, rect.bottom - rect.top, rect.right - rect.left);
        drops->area->paint();
        std::printf ("host drop area y %d to %d\n", rect.bottom - rect.top, rect.bottom - rect.top + areaHeight);
    }
    std::printf ("host window 0x%lx size %dx%d\n", static_cast<unsigned long> (x->window), rect.right - rect.left, rect.bottom - rect.top);
    return true;
}

// XQueryTree lists children from bottom to top and a new window starts on top, so the last one is
// taken for the editor's. Gives 0 when there is no child or the query fails.
uint64_t EditorSession::editorWindowId() const
{
    Window root = 0;
    Window up = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    uint64_t last = 0;
    if (XQueryTree (x->display, x->window, &root, &up, &children, &count) != 0)
    {
        if (count > 0)
            last = children[count - 1];
        XFree (children);
    }
    return last;
}

int32_t EditorSession::childWindowCount() const
{
    Window root = 0;
    Window up = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    // -1 keeps a failed query apart from a window without children, which gives 0.
    if (XQueryTree (x->display, x->window, &root, &up, &children, &count) == 0)
        return -1;
    XFree (children);
    return static_cast<int32_t> (count);
}

bool EditorSession::openEditor()
{
    if (editorShown)
        return true;
    // Has to come before editorShown changes, since that flag decides which part the waits so far
    // are added to.
    collectLockWaits();
    // The X window id is a number, not an address; it only travels in the pointer argument.
    if (! plugin.editorOpen (reinterpret_cast<void*> (static_cast<uintptr_t> (x->window)), x->display))
    {
        std::printf ("editor open refused\n");
        return false;
    }
    editorShown = true;
    // Set after editorOpen() has returned, so process calls that start while the editor is still
    // opening count as closed ones.
    editorOpenForAudio.store (true);
    std::printf ("editor window 0x%llx\n", static_cast<unsigned long long> (editorWindowId()));
    return true;
}

void EditorSession::closeEditor()
{
    if (! editorShown)
        return;
    // Collected while editorShown is still true, so these waits go to the open part; waits during
    // the closing itself come with the next report and count as closed.
    collectLockWaits();
    plugin.editorClose();
    editorShown = false;
    editorOpenForAudio.store (false);
    std::printf ("editor closed\n");
}

void EditorSession::idleOnce()
{
    if (editorShown)
    {
        // Only the plug-in's idle call is timed, not the handling of the window's events below.
        const auto start = Clock::now();
        plugin.editorIdle();
        const double micros = std::chrono::duration<double, std::micro> (Clock::now() - start).count();
        ++idleCalls;
        idleLargestMicros = std::max (idleLargestMicros, micros);
    }
    // XNextEvent() blocks on an empty queue, so XPending() is asked before each one.
    while (XPending (x->display) > 0)
    {
        XEvent event {};
        XNextEvent (x->display, &event);
        if (drops != nullptr && drops->area->handle (event))
            continue;
        if (drops != nullptr && event.type == Expose)
            drops->area->paint();
        if (event.type == ClientMessage && static_cast<Atom> (event.xclient.data.l[0]) == x->deleteWindow)
            requestStop();
    }
}

void EditorSession::printState()
{
    XSync (x->display, False);
    std::printf ("state editor=%s children=%d threads=%d descriptors=%d\n", editorShown ? "open" : "closed", childWindowCount(),
                 countEntries ("/proc/self/task"), countEntries ("/proc/self/fd"));
}

// Runs on the GUI thread between two idle calls, so a slow command holds up the editor but not the
// audio. rfind() with position 0 can match only at the start of the line, which makes it a prefix
// test.
void EditorSession::handleCommand (const std::string& line)
{
    if (line == "open")
        openEditor();
    else if (line == "close")
        closeEditor();
    else if (line == "state")
        printState();
    else if (line == "quit")
        requestStop();
    else if (line.rfind ("cycle ", 0) == 0)
    {
        // The offset is the length of "cycle ". Text that is no number gives 0 cycles, and then
        // only the state is printed.
        const int32_t cycles = std::clamp (std::atoi (line.c_str() + 6), 0, 1000);
        for (int32_t i = 0; i < cycles && ! stopRequested.load(); ++i)
        {
            if (! openEditor())
                break;
            // Two idle calls with a 20 ms pause after each keep the editor open for at least 40 ms
            // a cycle. An editor that was already open is closed by the first cycle, and the
            // command ends with it closed.
            for (int32_t k = 0; k < 2; ++k)
            {
                idleOnce();
                std::this_thread::sleep_for (std::chrono::duration<double> (options.idlePeriodSeconds));
            }
            closeEditor();
        }
        printState();
    }
    else if (line.rfind ("program ", 0) == 0)
    {
        // As a host sends MIDI: with the audio, before its next call.
        const int32_t location = std::clamp (std::atoi (line.c_str() + 8), 0, 12799);
        // There is one slot, not a queue: a second program command that comes before the audio
        // thread's next block replaces the first.
        programToSend.store (location, std::memory_order_release);
        std::printf ("program change %d sent\n", location);
    }
    else if (line.rfind ("save-chunk ", 0) == 0)
        saveChunk (line.substr (11));
    else if (line.rfind ("load-chunk ", 0) == 0)
        loadChunk (line.substr (11));
    else if (line.rfind ("mark ", 0) == 0)
        printMark (line.substr (5));
    else if (! line.empty())
        std::printf ("unknown command \"%s\" (open, close, cycle N, program N, save-chunk FILE, load-chunk FILE, mark NAME, state, quit)\n",
                     line.c_str());
}

bool EditorSession::pollInput()
{
    if (! inputOpen)
        return false;
    // The timeout of 0 makes poll() return at once, so waiting for commands never delays the
    // editor. The descriptor is read directly because a buffered stream could hold lines that
    // poll() does not know of.
    pollfd input {STDIN_FILENO, POLLIN, 0};
    if (poll (&input, 1, 0) <= 0)
        return false;
    char bytes[512];
    const ssize_t got = read (STDIN_FILENO, bytes, sizeof bytes);
    if (got <= 0)
    {
        if (got == 0 || errno != EINTR)
            inputOpen = false; // the end of the input: the time limit or a signal ends the run
        return false;
    }
    pendingInput.append (bytes, static_cast<size_t> (got));
    size_t end = 0;
    // Runs each complete line and keeps the rest for the next read: "mark a\nsta" runs "mark a"
    // and leaves "sta" waiting. A last line without a newline is not run.
    while ((end = pendingInput.find ('\n')) != std::string::npos)
    {
        std::string line = pendingInput.substr (0, end);
        pendingInput.erase (0, end + 1);
        if (! line.empty() && line.back() == '\r')
            line.pop_back();
        handleCommand (line);
    }
    return true;
}

void EditorSession::audioLoop()
{
    const vst::Effect& effect = plugin.effect();
    const int32_t frames = options.blockFrames;
    // At least one channel each way gets a buffer, even when the effect declares none.
    const auto inputCount = static_cast<size_t> (std::clamp (effect.numInputs, 1, 8));
    const auto outputCount = static_cast<size_t> (std::clamp (effect.numOutputs, 1, 8));
    std::vector<std::vector<float>> inputs (inputCount, std::vector<float> (static_cast<size_t> (frames), 0.0f));
    std::vector<std::vector<float>> outputs (outputCount, std::vector<float> (static_cast<size_t> (frames), 0.0f));
    // The pointers stay valid for the whole loop because the channel vectors are not resized after
    // this.
    std::vector<float*> inputPointers;
    std::vector<float*> outputPointers;
    for (auto& channel : inputs)
        inputPointers.push_back (channel.data());
    for (auto& channel : outputs)
        outputPointers.push_back (channel.data());
    // Silence in (the engines convolve it all the same, and the meters stay
    // dark), or seeded noise at -18 dBFS RMS (uniform, so its peak is
    // sqrt(3) times that). Steady noise lights the same segments look after
    // look; swelling noise crosses a meter's segments several times a
    // second, so that a look tells meters redrawn from meters held.
    uint32_t seed = 0x5eed;
    // Uniform noise with peak p has an RMS of p / sqrt(3). For -18 dB that gives 0.126 * 1.732 =
    // 0.218, and for the swell's top of -6 dB about 0.87, still below full scale.
    const auto noisePeakAt = [] (double rmsDb) { return static_cast<float> (std::sqrt (3.0) * std::pow (10.0, rmsDb / 20.0)); };
    constexpr double swellSeconds = 2.0;
    int64_t framesPlayed = 0;
    const double periodMicros = 1e6 * frames / options.sampleRate;
    const auto period = std::chrono::duration_cast<Clock::duration> (std::chrono::duration<double> (frames / options.sampleRate));
    auto next = Clock::now();
    const auto settled = next + std::chrono::duration_cast<Clock::duration> (std::chrono::duration<double> (options.settleSeconds));
    while (audioRunning.load (std::memory_order_acquire))
    {
        const bool editorOpen = editorOpenForAudio.load (std::memory_order_acquire);
        // Takes the program and clears the slot in one step, so a command that arrives in between
        // cannot be wiped out unsent.
        const int32_t program = programToSend.exchange (-1, std::memory_order_acq_rel);
        if (program >= 0)
            sendProgramChange (program);
        if (options.noiseIn)
        {
            double rmsDb = -18.0;
            if (options.noiseSwells)
            {
                const double phase = std::fmod (framesPlayed / options.sampleRate, swellSeconds) / swellSeconds; // 0 .. 1
                // A triangle over the phase: 0 gives -36 dB, 0.25 gives -21, 0.5 gives -6, and
                // then it falls back. The level holds for a whole block.
                rmsDb = -36.0 + 30.0 * (1.0 - std::abs (2.0 * phase - 1.0));
            }
            const float noisePeak = noisePeakAt (rmsDb);
            for (auto& channel : inputs)
                for (float& sample : channel)
                {
                    // The unsigned product wraps at 32 bits by design, and the fixed seed gives
                    // every run the same noise. The upper 24 bits fit a float exactly and are
                    // scaled to the range from -1 to just under 1.
                    seed = seed * 1664525u + 1013904223u;
                    sample = noisePeak * (static_cast<float> (seed >> 8) / 8388608.0f - 1.0f);
                }
        }
        framesPlayed += frames;
        // The thread's own counts across the call tell why a late one was
        // late: its processor time (the call's own work), its waits, the
        // processor taken by another thread, page faults.
        rusage before {};
        rusage after {};
        timespec cpuBefore {};
        timespec cpuAfter {};
        getrusage (RUSAGE_THREAD, &before);
        clock_gettime (CLOCK_THREAD_CPUTIME_ID, &cpuBefore);
        // The wall clock is read innermost, so the cost of the other counters stays out of the
        // measured time.
        const auto start = Clock::now();
        plugin.processReplacing (inputPointers.data(), outputPointers.data(), frames);
        const double micros = std::chrono::duration<double, std::micro> (Clock::now() - start).count();
        clock_gettime (CLOCK_THREAD_CPUTIME_ID, &cpuAfter);
        getrusage (RUSAGE_THREAD, &after);
        // The nanosecond difference may be negative when a second turns over; the sum is still
        // right: from 1.9999 s to 2.0001 s is 1000000 - 999800 = 200 microseconds.
        const double cpuMicros = 1e6 * static_cast<double> (cpuAfter.tv_sec - cpuBefore.tv_sec)
                                 + 1e-3 * static_cast<double> (cpuAfter.tv_nsec - cpuBefore.tv_nsec);
        allTimes.record (micros);
        markCalls.fetch_add (1, std::memory_order_relaxed);
        if (micros > periodMicros)
        {
            markOverPeriod.fetch_add (1, std::memory_order_relaxed);
            // A voluntary switch means the thread gave up the processor to wait, an involuntary
            // one below that it was taken away. One late call can count under several causes.
            if (after.ru_nvcsw > before.ru_nvcsw)
                markOverSlept.fetch_add (1, std::memory_order_relaxed);
            if (after.ru_nivcsw > before.ru_nivcsw)
                markOverPreempted.fetch_add (1, std::memory_order_relaxed);
            if (after.ru_minflt + after.ru_majflt > before.ru_minflt + before.ru_majflt)
                markOverFaulted.fetch_add (1, std::memory_order_relaxed);
        }
        double largestCpu = markLargestCpuMicros.load (std::memory_order_relaxed);
        // A plain store could bring back an old maximum after printMark() has reset it to 0. A
        // failed exchange reloads largestCpu, and the loop tests again.
        while (cpuMicros > largestCpu && ! markLargestCpuMicros.compare_exchange_weak (largestCpu, cpuMicros, std::memory_order_relaxed))
        {
        }
        double largest = markLargestMicros.load (std::memory_order_relaxed);
        while (micros > largest && ! markLargestMicros.compare_exchange_weak (largest, micros, std::memory_order_relaxed))
        {
        }
        if (start >= settled)
            (editorOpen ? openTimes : closedTimes).record (micros);
        next += period;
        const auto now = Clock::now();
        // Deadlines are absolute, so small sleep errors do not add up. At a period of 5.33 ms, a
        // call that ends after 7 ms moves the deadline to 7 and the next block starts at once.
        if (next < now)
            next = now; // late: no burst of calls to catch up
        std::this_thread::sleep_until (next);
    }
}

void EditorSession::sendProgramChange (int32_t location)
{
    vst::MidiEvent events[2] {};
    // Controller 32 carries the bank and the program change the place in it, 100 to a bank:
    // location 305 becomes bank 3, program 5. The limit of 12799 gives 127 and 99, so both stay
    // within MIDI's seven bits.
    const uint8_t messages[2][3] = {{0xB0, 32, static_cast<uint8_t> (location / 100)}, {0xC0, static_cast<uint8_t> (location % 100), 0}};
    // The list ends in an array of event pointers, so raw bytes with room for two more are laid
    // out on the stack. That avoids an allocation on the audio thread, and the list and its events
    // live only until this method returns.
    alignas (vst::EventList) uint8_t listBytes[sizeof (vst::EventList) + 2 * sizeof (vst::Event*)] {};
    auto* list = reinterpret_cast<vst::EventList*> (listBytes);
    list->count = 2;
    for (int i = 0; i < 2; ++i)
    {
        events[i].type = vst::EventType::midi;
        events[i].byteSize = static_cast<int32_t> (sizeof (vst::MidiEvent));
        std::copy (messages[i], messages[i] + 3, events[i].midiData);
        list->events[i] = reinterpret_cast<vst::Event*> (&events[i]);
    }
    plugin.processEvents (*list);
}

void EditorSession::printTimes() const
{
    const double periodMs = 1000.0 * options.blockFrames / options.sampleRate;
    auto line = [&] (const char* name, const ProcessTimes& times) {
        std::printf ("process %s calls=%lld largest_ms=%.3f p99.9_ms=%.3f period_ms=%.3f\n", name, static_cast<long long> (times.calls()),
                     times.largestMicroseconds() / 1000.0, times.quantileMicroseconds (0.999) / 1000.0, periodMs);
    };
    // "all" also has the calls made before the settling time ended, so the two parts may add up to
    // fewer.
    line ("all", allTimes);
    line ("editor-open", openTimes);
    line ("editor-closed", closedTimes);
}

void EditorSession::printMark (const std::string& name)
{
    collectLockWaits();
    // Each exchange reads and clears a figure in one step, so no count is lost between marks. The
    // figures are taken one after another, though, so a call that ends meanwhile may be split
    // between two marks.
    const int64_t calls = markCalls.exchange (0);
    const int64_t over = markOverPeriod.exchange (0);
    const double largest = markLargestMicros.exchange (0.0);
    const double largestCpu = markLargestCpuMicros.exchange (0.0);
    const int64_t slept = markOverSlept.exchange (0);
    const int64_t preempted = markOverPreempted.exchange (0);
    const int64_t faulted = markOverFaulted.exchange (0);
    std::printf ("mark %s process_calls=%lld process_largest_ms=%.3f over_period=%lld period_ms=%.3f idle_calls=%lld idle_largest_ms=%.3f"
                 " over_period_slept=%lld over_period_preempted=%lld over_period_faulted=%lld process_largest_cpu_ms=%.3f\n",
                 name.c_str(), static_cast<long long> (calls), largest / 1000.0, static_cast<long long> (over),
                 1000.0 * options.blockFrames / options.sampleRate, static_cast<long long> (idleCalls), idleLargestMicros / 1000.0,
                 static_cast<long long> (slept), static_cast<long long> (preempted), static_cast<long long> (faulted), largestCpu / 1000.0);
    if (lockWaitsAnswered)
        markLocks.print (("mark-" + name).c_str());
    markLocks = LockWaitTotals();
    idleCalls = 0;
    idleLargestMicros = 0.0;
}

void EditorSession::saveChunk (const std::string& path)
{
    const std::vector<uint8_t> chunk = plugin.getChunk (false);
    std::ofstream out (path, std::ios::binary | std::ios::trunc);
    out.write (reinterpret_cast<const char*> (chunk.data()), static_cast<std::streamsize> (chunk.size()));
    std::printf ("chunk saved %zu bytes%s\n", chunk.size(), out.good() ? "" : " (not written)");
}

void EditorSession::loadChunk (const std::string& path)
{
    std::ifstream in (path, std::ios::binary);
    // The extra parentheses around the first iterator keep this from being parsed as a function
    // declaration.
    const std::vector<uint8_t> chunk ((std::istreambuf_iterator<char> (in)), std::istreambuf_iterator<char>());
    const intptr_t taken = plugin.setChunk (false, chunk);
    std::printf ("chunk loaded %zu bytes result=%ld\n", chunk.size(), static_cast<long> (taken));
}

void EditorSession::collectLockWaits()
{
    os::LockWaitReport report {};
    // Any answer but 1 means that the module gave no figures, and the totals stay as they are.
    if (plugin.vendorSpecific (os::lockWaitReportIndex, static_cast<intptr_t> (sizeof report), &report, 0.0f) != 1)
        return;
    lockWaitsAnswered = true;
    allLocks.add (report);
    markLocks.add (report);
    // Tested before the flag is switched on below, so the report that spans the end of the
    // settling time goes to no part.
    if (lockPartsOn)
        (editorShown ? openLocks : closedLocks).add (report);
    if (! lockPartsOn && Clock::now() >= settledAt)
        lockPartsOn = true; // what came before counts only in "all"
}

int EditorSession::run()
{
    if (! openWindow())
        return 3;
    settledAt = Clock::now() + std::chrono::duration_cast<Clock::duration> (std::chrono::duration<double> (options.settleSeconds));
    collectLockWaits(); // the figures of the set-up are not the audio thread's
    allLocks = LockWaitTotals();
    // Has to be true before the thread starts, or audioLoop() could leave at its first test.
    audioRunning.store (true);
    audio = std::thread ([this] { audioLoop(); });
    if (options.openAtStart && ! openEditor())
    {
        audioRunning.store (false);
        audio.join();
        return 4;
    }
    std::printf ("ready\n");
    const auto period = std::chrono::duration_cast<Clock::duration> (std::chrono::duration<double> (options.idlePeriodSeconds));
    const auto start = Clock::now();
    auto next = start;
    while (! stopRequested.load())
    {
        idleOnce();
        pollInput();
        // Collects once as soon as the settling time is over, which separates the boot's waits
        // from those of the parts.
        if (! lockPartsOn && Clock::now() >= settledAt)
            collectLockWaits();
        if (options.seconds > 0.0 && Clock::now() - start >= std::chrono::duration<double> (options.seconds))
            break;
        next += period;
        const auto now = Clock::now();
        if (next < now)
            next = now;
        std::this_thread::sleep_until (next);
    }
    // The editor closes while audio still runs, as it would in a live host. The join then makes
    // the histograms free to read, and the last collect picks up the waits since the closing.
    closeEditor();
    audioRunning.store (false);
    audio.join();
    collectLockWaits();
    printTimes();
    if (lockWaitsAnswered)
    {
        allLocks.print ("all");
        openLocks.print ("editor-open");
        closedLocks.print ("editor-closed");
    }
    else
        std::printf ("lockwait none (the module reports no lock figures)\n");
    return 0;
}

} // namespace host
