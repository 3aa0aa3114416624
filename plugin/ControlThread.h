// ControlThread: the control thread of one plug-in instance. Every tick
// (period GUIRATE) it boots the engines when audio has run without a
// resume and reports changed parameters to the host; every third tick it
// runs the display server's update (which draws the page, handles the
// panel's input events and posts program loads); every twentieth tick it
// refreshes the host's rate and block size and the four-channel flag. It
// also runs the host's long work that must not run on the calling thread's
// terms: the boot at the first resume and the reload at a new rate (until
// it is done, real-time blocks are silent and offline blocks wait for it).
// While a program change waits or loads, every tick runs the display update,
// so that the job page is left at the tick after the load; a MIDI change
// wakes the thread, so that it is taken up at once, not at the next tick.
// Owner: the effect object, which creates it after a successful set-up and
// destroys it first in its tear-down. controlLock is held for a whole tick,
// host work and a state chunk load; the audio thread in real time never
// takes it: a MIDI program change goes to the display's load mailbox (one
// atomic store, then a try of the wake event) and is loaded by the
// display's job page. Offline the audio thread waits for that load before
// its block (finishProgramChange) and then takes controlLock to ready the
// first sample, as a resume does. Lock order: controlLock, then the display
// lock (the update), then the engines', the queue's or the port's lock.
// While the editor is open (message 100103) it fills the panel state after
// each display update and posts it as message 100102; it applies the slot
// pairs of message 100110 to every engine. A program's load holds its
// engine's loader lock for as long as its kernels take: meanwhile the tick
// reads nothing under that lock (the aux levels keep their last values, the
// host refresh waits for the first tick after the load), so the meters and
// lamps keep coming.
// An idle instance's thread rests: after a few ticks in a row with nothing
// to do (the editor closed and nobody reading the screen, no load, no
// parameter to report), it sleeps a rest between ticks (restPeriods), and a
// host call that may give it work (a parameter, MIDI, an editor opening,
// host work) wakes it at once (noteActivity). The host refresh counts the
// periods slept, not the ticks: a resting thread makes it at each look.
#pragma once

#include "core/processing/ProcessingCore.h"
#include "core/rack/EngineRack.h"
#include "display/DisplayServer.h"
#include "foundation/CountedRef.h"
#include "foundation/EventLock.h"
#include "foundation/WorkerThread.h"
#include "library/skin/SkinModel.h"
#include "plugin/PanelMessages.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

class InstanceCore;
class PluginEffect;

// The lamp of a program-button row while the row's engine plays program v.
// combinationTest: the rack's combination test for the row, given only for
// a grouped table whose combinations are built.
bool programLampLit (const ProgramButtonEntry& row, int32_t v, const bool* combinationTest);

class ControlThread : public WorkerThread
{
public:
    static constexpr int16_t displayTicks = 3;
    static constexpr int16_t hostRefreshTicks = 20;
    static constexpr int16_t quietTicksBeforeRest = 3;
    // A rest: restPeriods periods, four seconds at the factory GUIRATE (40
    // ms), and never longer than restMillis at a slower one. Each look wakes
    // a sleeping thread and closes the engines' resting blocks (its property
    // calls note edits), some tens of microseconds cold each time.
    static constexpr int16_t restPeriods = 100;
    static constexpr int32_t restMillis = 4000;

    // How a caller wakes a resting thread: onlyTry never waits (an audio
    // thread); mayWait waits for the event's short hold.
    enum class Waking
    {
        onlyTry,
        mayWait
    };

    // Reads GUIRATE of the first engine and starts the thread.
    ControlThread (PluginEffect& effect, CountedRef<InstanceCore> core);
    ~ControlThread() override;                // stops and joins the thread under controlLock

    // [any] a program change (MIDI on the audio thread, a response file
    // the loader imported): into the display's load mailbox (the latest one
    // wins), and the control thread is woken, resting or not, for the
    // display update that posts the load. A caller that may wait (not an
    // audio thread) waits for the event's short hold and sets it: a resting
    // thread would otherwise keep the load for the rest of its rest when no
    // process call comes to give the wake.
    void requestProgram (int32_t program, Waking waking = Waking::onlyTry)
    {
        display->requestProgramLoad (program);
        wakeAtOnce (waking);
    }
    // [loader] The same for a response loaded from the panel: the program
    // page stays while it loads, with "LOADING " and label.
    void requestQuietProgram (int32_t program, const Text& label)
    {
        display->requestQuietProgramLoad (program, label);
        wakeAtOnce (Waking::mayWait);
    }
    // [audio] whether the display has a load waiting or on its job page: the
    // program playing may then not be the one that will play.
    bool isLoadUnderWay() const { return display->isLoadUnderWay(); }
    // [audio] offline, [host] at a resume before any audio: a program
    // change waiting or loading is finished first. The control thread is
    // woken for its display update (which posts the load to the display's
    // job) and the call waits until the load is done and the job page left;
    // true when it waited for one. Not under controlLock (the ticks need
    // it). Bounded: a load that does not end within loadWaitMillis is
    // logged and the caller goes on.
    bool finishProgramChange();
    static constexpr int32_t loadWaitMillis = 20000;
    // [host] the boot (once) and, with a rate above 0, the engines at that
    // rate and the current program loaded again with its edits. Waits until
    // done unless wait is false.
    void requestHostWork (bool boot, int32_t newRateHz, bool wait);
    // [audio] From a request with a new rate until its reload is done: the
    // engines hold kernels made for the old rate meanwhile, and the standby
    // of their load would play the dry input, so no block may hear them.
    bool isMovingRate() const { return movingRate.load (std::memory_order_acquire); }
    // [audio] offline: a reload at a new rate is finished first, as a
    // program change is (finishProgramChange); true when it waited for one.
    // Bounded by loadWaitMillis, as that wait is.
    bool finishRateMove();
    // [any] the boot has run (or a chunk load finished it).
    bool hasBooted() const { return booted.load (std::memory_order_acquire); }
    void markBooted() { booted.store (true, std::memory_order_release); }

    bool fourChannels() const { return fourChannelFlag.load (std::memory_order_relaxed); } // [audio]

    // [any] Something a tick may have to report or show happened (a host's
    // parameter, MIDI, an editor opening): a resting thread ticks at once,
    // and the ticks keep their period until they are quiet again.
    void noteActivity (Waking waking = Waking::onlyTry)
    {
        // An awake thread reads the note at its next tick, within a period:
        // only a resting one is woken, so automation costs the audio thread
        // no try of the event per parameter. (Both sides store, then load,
        // sequentially consistent: the rest sees the note or this sees the rest.)
        activityNoted.store (true);
        if (restingNow.load ())
            wakeAtOnce (waking);
    }
    // [audio] At each process call: a wake that found the event busy is
    // given again, so that a resting thread misses none (one relaxed load
    // when none is owed).
    void payOwedWake ()
    {
        if (wakeOwed.load (std::memory_order_relaxed) && wakeEvent.trySet ())
            wakeOwed.store (false, std::memory_order_relaxed);
    }

    // [any] Message 100103: an editor opened (true) or closed; never below 0.
    void changeEditorOpenCount (bool opened);
    bool isEditorOpen();                      // [any]
    // [any] Message 100110: the next tick sets the control's step on every live engine.
    void queueSlotPair (int16_t slot, int32_t value);

    // What the ticks did, read under lock() for a consistent set.
    int64_t tickCount() const { return ticks.load(); }
    int64_t displayUpdateCount() const { return displayUpdates.load(); }
    int64_t panelPostCount() const { return panelPosts.load(); }
    // Rests begun, and program loads a rest kept waiting to its end because
    // nobody woke the thread: a load asked for is taken at once, so the
    // second stays 0.
    int64_t restCount () const { return rests.load (std::memory_order_relaxed); }
    int64_t lateLoadCount () const { return lateLoads.load (std::memory_order_relaxed); }
    EventLock& lock() { return controlLock; }
    int32_t periodMillis() const { return period; }

private:
    void run() override;                      // [control]
    bool tick (); // [control] controlLock held; true when it had nothing to do
    void applySlotPairs();                    // [control] controlLock held
    void postPanelState();                    // [control] controlLock held
    void fillPanelState();                    // [control] controlLock held
    void refreshFromHost();                   // [control] controlLock held
    void runHostWork();                       // [control]
    void reloadAtRate (int32_t rateHz);       // [control] controlLock held
    void boot();                              // [control] controlLock held
    void markAudioPathWaiting (bool waiting); // [audio] on every live engine
    struct AudioPathWaiting;                  // [audio] the mark above for a scope
    void sleepOnePeriod (bool quiet); // [control] wakes early for host work, a program change, activity and stop
    // [any] onlyTry (an audio thread may call it): when another thread
    // holds the event, the wake is owed and given by the next process call.
    void wakeAtOnce (Waking waking)
    {
        if (waking == Waking::mayWait)
            wakeEvent.set ();
        else if (!wakeEvent.trySet ())
            wakeOwed.store (true, std::memory_order_relaxed);
    }

    PluginEffect& effect;                     // the owner; outlives the thread
    CountedRef<InstanceCore> core;
    CountedRef<EngineRack> rack;
    CountedRef<DisplayServer> display;        // the core's; lives as long as the core
    EventLock controlLock {"controlLock"};                    // see the class comment; the tick only tries it
    int32_t guiRateMicros = 0;                // GUIRATE of the first engine
    int32_t period = 1;                       // milliseconds between ticks, at least 1
    int16_t displayCountdown = displayTicks;  // [control]
    bool editorWasOpen = false; // [control] at the last tick
    int32_t picturedLocation = -1; // [control] the location whose picture was asked for last
    int16_t hostCountdown = hostRefreshTicks; // [control] periods, not ticks: a resting tick counts all it slept
    int16_t quietTicks = 0; // [control] in a row
    int16_t periodsSlept = 1; // [control] by the last sleep
    std::atomic<bool> activityNoted { false }; // see noteActivity
    std::atomic<bool> restingNow { false }; // [control] written: the thread sleeps a rest (see noteActivity)
    std::atomic<bool> wakeOwed { false }; // see wakeAtOnce; a thread that owes a wake does not rest
    std::atomic<bool> fourChannelFlag {false};
    std::atomic<bool> booted {false};
    std::atomic<bool> movingRate {false};     // see isMovingRate; written under workMutex
    EventHandle wakeEvent {"controlWake"};    // set for host work, a program change and stop: the next tick comes at once
    std::atomic<int64_t> ticks {0};
    std::atomic<int64_t> displayUpdates {0};
    std::atomic<int64_t> panelPosts {0};
    std::atomic<int64_t> rests { 0 };
    std::atomic<int64_t> lateLoads { 0 };

    EventLock editorLock {"controlEditorLock"};                     // guards editorOpenCount; taken alone
    int32_t editorOpenCount = 0;
    ProgramButtonBlock programButtons;        // the skin's rows, copied at construction
    GuiStateBlock panelState;                 // [control] what the last post carried
    std::mutex slotPairMutex;                 // a leaf: guards slotPairs for one append or swap
    std::vector<SlotPair> slotPairs;          // waiting for the next tick

    // Host work handed to the thread: requests are numbered, the host waits
    // for its number to be done.
    std::mutex workMutex;
    std::condition_variable workChanged;
    bool bootRequested = false;               // guarded by workMutex
    int32_t rateRequested = 0;                // guarded by workMutex
    uint64_t workRequested = 0;               // guarded by workMutex
    uint64_t workDone = 0;                    // guarded by workMutex
};
