// DesktopFileChooser: the desktop's own dialog for choosing a file, asked
// without ever waiting for it. The routes are tried in order: the XDG
// desktop portal over D-Bus (a request on a thread of its own), then the
// zenity and kdialog programs (each a child process whose printed answer is
// read when it comes). A route that cannot start, or fails before its
// dialog shows (no bus or portal, a program that cannot open the display),
// passes to the next; when none is left the caller shows its own browser.
// A portal that has not taken the question within showLimit (stopped or
// hung) is given up the same way: its request is closed (also once the
// portal resumes) and left to end on its own thread, and its late answer
// is never acted on; giveUpNotice() then says why the next route opened.
// Requests given up wait for a resumed portal to close their dialogs;
// takeAbandoned() hands them to an owner that outlives the chooser, which
// otherwise stops them when it goes.
// poll() is called from the window thread's idle; it only looks at what has
// arrived.
// Threads: one thread (the editor's window thread) uses an object; a portal
// request runs its own.
#pragma once

#include "platform/gui/desktop/FileChooserRequest.h"
#include "platform/gui/desktop/PortalFileRequest.h"
#include "platform/os/ChildProcess.h"

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace gui
{

class DesktopFileChooser
{
public:
    // The routes a setting names: "portal", "zenity" or "kdialog" alone,
    // "panel" none (the caller's own browser), anything else (empty) all
    // three in their order.
    static std::vector<DesktopChooser> routesFor (std::string_view setting);
    static const char* nameOf (DesktopChooser route);

    static constexpr std::chrono::milliseconds defaultShowLimit { 3000 };

    // searchPath: where the dialog programs are looked for (a $PATH value).
    DesktopFileChooser (
        std::vector<DesktopChooser> routes, std::string searchPath, std::chrono::milliseconds showLimit = defaultShowLimit);
    ~DesktopFileChooser (); // a dialog still open is closed
    DesktopFileChooser (const DesktopFileChooser&) = delete;
    DesktopFileChooser& operator= (const DesktopFileChooser&) = delete;

    // Opens the first route that starts; false when none does (nothing is
    // open then). A dialog open already is closed first.
    bool start (const FileChooserRequest& request);

    enum class Outcome
    {
        idle, // nothing asked, or the answer was taken
        waiting, // a dialog is open (or being opened)
        chosen, // path holds the file
        cancelled, // closed without a file
        noneLeft // every route failed before showing a dialog
    };
    // What has arrived; a route that failed passes to the next meanwhile.
    // chosen, cancelled and noneLeft are given once, then idle.
    Outcome poll (std::string& path);
    void cancel (); // closes an open dialog; poll then gives idle
    std::optional<DesktopChooser> route () const; // the route of the open dialog
    bool isOpen () const { return next > 0 && open; }
    // Why a route was given up since the last call ("the desktop portal did
    // not answer in 3 s"), once; empty when none was.
    std::string takeGiveUpNotice () { return std::exchange (giveUpNotice, {}); }
    // Why the portal's last request failed before a dialog showed ("the
    // session bus: ..."); empty when none has. For logs and reports.
    const std::string& portalFailure () const { return lastPortalFailure; }
    // The portal requests given up (a dialog open is given up first) whose
    // threads have not ended: the caller keeps them until they have.
    std::vector<std::unique_ptr<PortalFileRequest>> takeAbandoned ();

private:
    bool startFrom (size_t index); // the first route from index that starts
    bool portalOverdue () const;
    void abandonPortal (); // cancelled, and kept until its thread has ended
    void reapAbandoned ();
    bool startRoute (DesktopChooser route);
    std::vector<std::string> programArguments (DesktopChooser route) const;

    std::vector<DesktopChooser> routes;
    std::string programPath; // $PATH for the dialog programs
    FileChooserRequest asked;
    size_t next = 0; // the route after the open one
    bool open = false;
    std::unique_ptr<PortalFileRequest> portal;
    std::chrono::steady_clock::time_point portalAsked;
    std::chrono::milliseconds showLimit;
    std::vector<std::unique_ptr<PortalFileRequest>> abandoned; // given up, their threads ending
    std::string giveUpNotice;
    std::string lastPortalFailure;
    os::ChildProcess dialog;
};

} // namespace gui
