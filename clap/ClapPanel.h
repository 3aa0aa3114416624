// ClapPanel: the CLAP plug-in's GUI, the effect's own editor panel (the VST
// module's) embedded in the host's X11 window. It drives the editor through
// the effect's binary interface as a VST host does: editorGetRect for the
// size, editorOpen with the host's window as the parent, editorIdle for the
// window's events and drawing, editorClose to take it down. Hidden, the
// editor is closed (its window goes; what it shows lives in the effect) and
// shown again in the same parent.
// The editor's idle comes from the host when it gives a timer (one of
// idlePeriodMillis for the panel's life, and, where the host also watches
// file descriptors, the editor's X connection while it is open, so input is
// taken at once): the editor then lives on the host's main thread. Without
// a timer the panel has a thread of its own, which opens, idles and closes
// the editor (each call of the host waits for it), so the editor still
// keeps to one thread.
// Only the embedded X11 form is offered: the editor draws into a child of
// a host's window.
// Owner: the CLAP instance, from the host's create to its destroy.
// Threads: every call on the host's main thread.
#pragma once

#include "clap/abi/ClapAbi.h"

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

class HostedEffect;

namespace zorvan_clap
{

class ClapPanel
{
public:
    static constexpr uint32_t idlePeriodMillis = 30;

    // The host's services, each null when it offers none.
    struct HostServices
    {
        const clap::Host* host = nullptr;
        const clap::HostTimerSupport* timers = nullptr;
        const clap::HostPosixFdSupport* fileDescriptors = nullptr;
    };

    static bool isApiSupported (const char* api, bool isFloating);

    // [main] Null (with the reason in `problem`) when the effect has no
    // editor or has it open already.
    static std::unique_ptr<ClapPanel> create (HostedEffect& effect, const HostServices& services, std::string& problem);
    ~ClapPanel (); // [main] closes the editor, lets the host's timer and descriptor go, stops the thread
    ClapPanel (const ClapPanel&) = delete;
    ClapPanel& operator= (const ClapPanel&) = delete;

    bool size (uint32_t& width, uint32_t& height) const; // [main]
    bool setParent (uint64_t parentWindow); // [main] opens the editor in it
    bool show (); // [main] opens it again after a hide
    bool hide (); // [main]
    // [main] The host's timer and descriptor calls: the editor's idle.
    void onTimer (uint32_t timerId);
    void onFd (int fd, uint32_t flags);

    bool isOpen () const { return opened; }
    bool usesOwnThread () const { return !timerRegistered; }

private:
    enum class Command
    {
        none,
        open,
        close,
        quit
    };

    ClapPanel (HostedEffect& effect, const HostServices& services, uint32_t width, uint32_t height);
    bool openEditor (); // on the editor's thread
    void closeEditor (); // on the editor's thread
    bool openWhereTheEditorLives ();
    void closeWhereTheEditorLives ();
    void watchHost ();
    void unwatchHost ();
    bool runOnPanelThread (Command command); // [main] waits for the thread to carry it out
    void panelThreadLoop ();

    HostedEffect& effect;
    const HostServices services;
    const uint32_t panelWidth; // pixels, the editor's rectangle
    const uint32_t panelHeight;
    uint64_t parent = 0; // the host's window, once set
    bool opened = false; // the editor is open in the parent
    bool timerRegistered = false; // set at creation: the host gave its timer
    uint32_t timerId = clap::invalidId;
    int watchedFd = -1; // [main] the editor's connection, registered with the host

    // The panel's own thread (without the host's timers).
    std::thread panelThread;
    std::mutex commandMutex; // guards the three below
    std::condition_variable commandChanged;
    Command command = Command::none; // the main thread's request, none once carried out
    bool commandResult = false;
};

} // namespace zorvan_clap
