// EditorSession: our host's editor mode. It shows a plug-in's editor in a
// top-level X window of its own, as a host's GUI thread does: the window
// is sized by the editor's rectangle, the editor opens into it with the
// window id (and the host's Display* in the value), and idles every 20 ms;
// meanwhile an audio thread processes blocks of 256 frames paced at
// 48 kHz, timing each call. It prints the editor's window id, every
// automation call and, at the end, the largest and the 99.9 % process-call
// times (all calls, and apart those with the editor open and closed after
// the settling time), and the same parts' lock figures: the locks the
// module's audio thread took and how long it waited for them, which the
// module reports through vendorSpecific (LockWaitTotals).
// A script drives it through stdin lines ("open", "close", "cycle N",
// "program N", "save-chunk FILE", "load-chunk FILE", "mark NAME", "state",
// "quit"), a time limit, or SIGINT/SIGTERM. "mark NAME" prints what passed
// since the last mark: the process calls (how many, the largest, how many
// took longer than a block's period, and of those how many the audio
// thread slept in (a wait: a lock, a file, a sleep), lost the processor in
// (another thread ran) or took page faults in, from the thread's own
// counts around each call; the most processor time one call took), the
// GUI thread's idle calls (how many,
// the largest) and the locks the module's audio thread waited for. With a
// drop area the host's window has a strip of its own below the editor that
// takes dropped files (HostDropArea); with noise in, the audio is seeded
// noise at -18 dBFS RMS instead of silence (the meters move).
// Threads: run() on the caller's thread (the GUI thread); the audio thread
// is its own.
#pragma once

#include "tools/host/LockWaitTotals.h"
#include "tools/host/PluginHost.h"
#include "tools/host/ProcessTimes.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>

namespace host
{

struct EditorSessionOptions
{
    double seconds = 0.0;          // 0: until "quit", end of input or a signal
    int32_t blockFrames = 256;
    double sampleRate = 48000.0;
    double idlePeriodSeconds = 0.02;
    bool openAtStart = true;
    double settleSeconds = 0.0;    // calls of the first seconds (the boot) count only in the "all" figures
    bool dropArea = false;         // a strip of the host's own below the editor takes dropped files
    bool noiseIn = false;          // seeded noise in instead of silence
    bool noiseSwells = false;      // with noiseIn: its level swells and falls (live meters move between two looks)
};

class EditorSession
{
public:
    EditorSession (PluginHost& plugin, EditorSessionOptions options);
    ~EditorSession(); // stops the audio thread, closes the editor and the window
    EditorSession (const EditorSession&) = delete;
    EditorSession& operator= (const EditorSession&) = delete;

    // [gui] Starts audio, shows the editor and runs until asked to stop;
    // 0 on a clean end, else an exit code with a message on stderr.
    int run();

    // [any, signal handler] Asks run() to end.
    static void requestStop();

private:
    bool openWindow();
    bool openEditor();
    void closeEditor();
    void idleOnce();
    void handleCommand (const std::string& line);
    void printState();
    bool pollInput();
    void audioLoop();
    void sendProgramChange (int32_t location); // [audio] bank select and program change on channel 1
    void printTimes() const;
    void printMark (const std::string& name);          // [gui] the figures since the last mark
    void saveChunk (const std::string& path);
    void loadChunk (const std::string& path);
    void collectLockWaits();        // [gui] the figures since the last collect, into the part that ends
    uint64_t editorWindowId() const;
    int32_t childWindowCount() const;

    PluginHost& plugin;
    const EditorSessionOptions options;
    struct XState;
    XState* x = nullptr;            // the host's own connection and top-level window
    bool editorShown = false;       // [gui]
    bool inputOpen = true;          // [gui] stdin not at its end
    std::string pendingInput;       // [gui] a line read in part
    std::atomic<bool> audioRunning {false};
    std::atomic<bool> editorOpenForAudio {false}; // which histogram a call counts in
    std::atomic<int32_t> programToSend {-1};      // [gui] sets, [audio] sends before its next call and clears; -1 none
    std::thread audio;
    ProcessTimes allTimes;          // [audio] until joined
    ProcessTimes openTimes;
    ProcessTimes closedTimes;
    std::chrono::steady_clock::time_point settledAt; // [gui] the end of the settling time
    bool lockPartsOn = false;       // [gui] lock figures collected since count in a part
    bool lockWaitsAnswered = false; // [gui] the module answered a lock-figure question
    LockWaitTotals allLocks;        // [gui]
    LockWaitTotals openLocks;
    LockWaitTotals closedLocks;
    LockWaitTotals markLocks;       // [gui] since the last mark
    std::atomic<int64_t> markCalls {0};        // [audio] process calls since the last mark
    std::atomic<int64_t> markOverPeriod {0};   // of them longer than a block's period
    std::atomic<double> markLargestMicros {0.0};
    std::atomic<int64_t> markOverSlept {0};      // of the calls over the period: the thread waited in it
    std::atomic<int64_t> markOverPreempted {0};  // another thread had the processor meanwhile
    std::atomic<int64_t> markOverFaulted {0};    // it took page faults
    std::atomic<double> markLargestCpuMicros {0.0}; // the most processor time one call took
    int64_t idleCalls = 0;          // [gui] since the last mark
    double idleLargestMicros = 0.0; // [gui]
    struct DropState;
    DropState* drops = nullptr;     // with a drop area
};

} // namespace host
