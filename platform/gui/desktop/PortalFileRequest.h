// PortalFileRequest: one question to the XDG desktop portal's file chooser
// (org.freedesktop.portal.FileChooser.OpenFile on the session bus), asked
// and answered on a thread of its own: the portal shows the desktop's own
// dialog and answers with a Response signal whenever the user is done.
// The request uses a private connection to the bus (never the host's),
// found from DBUS_SESSION_BUS_ADDRESS or $XDG_RUNTIME_DIR/bus (no bus is
// started for it). It fails, before any dialog shows, when there is no bus,
// no portal or no file chooser behind it; the caller then asks another
// chooser. cancel() closes a dialog still open, and one the portal has not
// yet opened once it gets to it: a portal (or its backend) that was stopped
// and resumes names the request's handle late, and the request waits for
// that (as long as the call may take) to close the dialog it was asked for.
// The destructor stops at once: a dialog not yet named may then still show.
// Threads: the owner's thread constructs, reads the state and destroys;
// the request's own thread talks to the bus.
#pragma once

#include "platform/gui/desktop/FileChooserRequest.h"

#include <atomic>
#include <mutex>
#include <string>
#include <thread>

namespace gui
{

class PortalFileRequest
{
public:
    enum class State
    {
        waiting, // the portal is asked, or its dialog is open
        chosen, // a file: path()
        cancelled, // closed without a file (also after cancel())
        failed // no portal answered; no dialog was shown
    };

    explicit PortalFileRequest (const FileChooserRequest& request); // starts asking
    // Cancels and joins: the thread ends within a tenth of a second.
    ~PortalFileRequest ();
    PortalFileRequest (const PortalFileRequest&) = delete;
    PortalFileRequest& operator= (const PortalFileRequest&) = delete;

    State state () const { return current.load (std::memory_order_acquire); }
    // Whether the request's thread has ended (its state is final): the
    // destructor then joins at once.
    bool hasEnded () const { return state () != State::waiting; }
    std::string path () const; // the chosen file (native path), once chosen
    std::string reason () const; // why it failed
    // Closes the dialog; the state is cancelled once the portal was told
    // (after its late handle, when it had not named it yet).
    void cancel () { cancelRequested.store (true, std::memory_order_release); }
    // Whether the portal took the question (it named the request's handle):
    // a portal that never does is stopped or hung, and no dialog of it shows.
    bool taken () const { return handleGiven.load (std::memory_order_acquire); }

    // Whether this build speaks D-Bus and a session bus is named (its
    // address, or the user's bus socket): without, no request is made.
    static bool mayAsk ();

private:
    void ask (FileChooserRequest request); // [request thread]
    void finish (State state, std::string text);

    std::atomic<State> current { State::waiting };
    std::atomic<bool> cancelRequested { false };
    std::atomic<bool> stopRequested { false }; // the destructor's: no more waiting for a handle
    std::atomic<bool> handleGiven { false };
    mutable std::mutex resultMutex; // guards result
    std::string result; // the path, or the reason of a failure
    std::thread asker;
};

} // namespace gui
