/*
 * Drives a list of file dialogs one at a time and turns what the open one reports into a single
 * outcome. start keeps the request, and startFrom walks the routes until one starts; poll then
 * looks at the portal request or the child process and, on a failure, calls startFrom again for
 * the routes left. next and open carry the position between calls, and a non-null portal tells
 * poll which kind is open. Portal requests given up move to a list of their own, where their
 * threads can end without holding up the caller.
 */
#include "platform/gui/desktop/DesktopFileChooser.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace gui
{
namespace
{

constexpr int cancelledExit = 1; // zenity and kdialog: closed without a file (or, for zenity, no display)

// A dialog program needs a display to show on.
bool hasDisplay ()
{
    const char* x11 = std::getenv ("DISPLAY");
    const char* wayland = std::getenv ("WAYLAND_DISPLAY");
    return (x11 != nullptr && *x11 != 0) || (wayland != nullptr && *wayland != 0);
}

// What a program says when it could not show its dialog at all (GTK's and
// Qt's words): its exit code is then a cancel's.
bool couldNotShow (const std::string& errors)
{
    return errors.find ("cannot open display") != std::string::npos
        || errors.find ("could not connect to display") != std::string::npos;
}

std::string joined (const std::vector<std::string>& parts, const char* separator)
{
    std::string text;
    // The separator is added only once text holds something: "*.wav" and "*.WAV" with " " give
    // "*.wav *.WAV".
    for (const std::string& part : parts)
        text += (text.empty () ? "" : separator) + part;
    return text;
}

std::string folderWithSlash (const std::string& folder)
{
    return folder.empty () || folder.back () == '/' ? folder : folder + "/";
}

// The dialog's answer: its first line.
std::string firstLine (const std::string& output)
{
    const size_t end = output.find ('\n');
    return end == std::string::npos ? output : output.substr (0, end);
}

// "3 s", "0.3 s"
std::string secondsText (std::chrono::milliseconds span)
{
    char text[32];
    // Tenths are cut, not rounded: 3000 ms gives "3 s", and 350 ms gives "0.3 s", as 350 % 1000 /
    // 100 is 3.
    if (span.count () % 1000 == 0)
        std::snprintf (text, sizeof text, "%lld s", static_cast<long long> (span.count () / 1000));
    else
        std::snprintf (text, sizeof text, "%lld.%lld s", static_cast<long long> (span.count () / 1000),
            static_cast<long long> (span.count () % 1000 / 100)); // no locale's decimal mark
    return text;
}

} // namespace

std::vector<DesktopChooser> DesktopFileChooser::routesFor (std::string_view setting)
{
    if (setting == "portal")
        return { DesktopChooser::portal };
    if (setting == "zenity")
        return { DesktopChooser::zenity };
    if (setting == "kdialog")
        return { DesktopChooser::kdialog };
    if (setting == "panel")
        return {};
    return { DesktopChooser::portal, DesktopChooser::zenity, DesktopChooser::kdialog };
}

const char* DesktopFileChooser::nameOf (DesktopChooser route)
{
    switch (route)
    {
    case DesktopChooser::portal:
        return "portal";
    case DesktopChooser::zenity:
        return "zenity";
    case DesktopChooser::kdialog:
        return "kdialog";
    }
    return "?";
}

DesktopFileChooser::DesktopFileChooser (
    std::vector<DesktopChooser> order, std::string searchPath, std::chrono::milliseconds limit)
    : routes (std::move (order))
    , programPath (std::move (searchPath))
    , showLimit (limit)
{
}

DesktopFileChooser::~DesktopFileChooser () { cancel (); }

bool DesktopFileChooser::portalOverdue () const
{
    // The clock matters only until the portal has taken the question; after that the user may
    // leave the dialog open for as long as they like.
    return portal && !portal->taken () && std::chrono::steady_clock::now () - portalAsked > showLimit;
}

void DesktopFileChooser::abandonPortal ()
{
    if (!portal)
        return;
    portal->cancel ();
    // Destroying the request here would join its thread and could block the window thread, so
    // ownership moves to the list. The move also leaves portal null, which poll and cancel test.
    abandoned.push_back (std::move (portal));
}

void DesktopFileChooser::reapAbandoned ()
{
    // A request's destructor joins its thread, so only requests that report their end are erased.
    std::erase_if (abandoned, [] (const std::unique_ptr<PortalFileRequest>& request) { return request->hasEnded (); });
}

std::vector<std::unique_ptr<PortalFileRequest>> DesktopFileChooser::takeAbandoned ()
{
    // An open request is given up first so that it is in the list too; those already ended are
    // then dropped.
    cancel ();
    reapAbandoned ();
    return std::exchange (abandoned, {});
}

bool DesktopFileChooser::start (const FileChooserRequest& request)
{
    cancel ();
    asked = request;
    return startFrom (0);
}

bool DesktopFileChooser::startFrom (size_t index)
{
    abandonPortal (); // a failed request has ended: reaped at the next poll
    open = false;
    // next moves on before the route is tried, so a later failure resumes behind it. If the first
    // of three routes does not start and the second does, next is 2.
    for (next = index; next < routes.size ();)
        if (startRoute (routes[next++]))
        {
            open = true;
            return true;
        }
    return false;
}

bool DesktopFileChooser::startRoute (DesktopChooser route)
{
    if (route == DesktopChooser::portal)
    {
        if (!PortalFileRequest::mayAsk ())
            return false;
        // True here means only that the request's thread was started; a portal that fails or stays
        // silent shows up in poll.
        portal = std::make_unique<PortalFileRequest> (asked);
        portalAsked = std::chrono::steady_clock::now ();
        return true;
    }
    if (!hasDisplay ())
        return false;
    // The route's name doubles as the program's file name, so nameOf's texts for zenity and
    // kdialog decide what is launched.
    const std::string program = os::ChildProcess::findInPath (nameOf (route), programPath);
    return !program.empty () && dialog.start (program, programArguments (route));
}

std::vector<std::string> DesktopFileChooser::programArguments (DesktopChooser route) const
{
    const std::vector<std::string> patterns = asked.patterns ();
    if (route == DesktopChooser::zenity)
    {
        std::vector<std::string> arguments { "--file-selection", "--title=" + asked.title };
        // zenity takes a path ending in a slash as the folder to open; without the slash its last
        // part would be read as a file name.
        if (!asked.startFolder.empty ())
            arguments.push_back ("--filename=" + folderWithSlash (asked.startFolder));
        // The two programs order a filter differently: for "Audio" and wav, zenity gets "Audio |
        // *.wav *.WAV" and kdialog "*.wav *.WAV|Audio".
        arguments.push_back ("--file-filter=" + asked.filterName + " | " + joined (patterns, " "));
        arguments.push_back ("--file-filter=All files | *");
        return arguments;
    }
    std::vector<std::string> arguments { "--title", asked.title };
    if (asked.parentWindow != 0)
    {
        arguments.push_back ("--attach");
        arguments.push_back (std::to_string (asked.parentWindow));
    }
    arguments.push_back ("--getopenfilename");
    // kdialog knows the folder by its place before the filter, so an empty one must still fill
    // that place.
    arguments.push_back (asked.startFolder.empty () ? std::string (".") : asked.startFolder);
    arguments.push_back (joined (patterns, " ") + "|" + asked.filterName);
    return arguments;
}

DesktopFileChooser::Outcome DesktopFileChooser::poll (std::string& path)
{
    reapAbandoned ();
    if (!open)
    {
        dialog.poll (); // a cancelled dialog is reaped once it went
        return Outcome::idle;
    }
    if (portal)
    {
        switch (portal->state ())
        {
        case PortalFileRequest::State::waiting:
            if (!portalOverdue ())
                return Outcome::waiting;
            giveUpNotice = "the desktop portal did not answer in " + secondsText (showLimit);
            abandonPortal ();
            break;
        case PortalFileRequest::State::chosen:
            // The path is read before reset destroys the request that holds it.
            path = portal->path ();
            portal.reset ();
            open = false;
            return Outcome::chosen;
        case PortalFileRequest::State::cancelled:
            portal.reset ();
            open = false;
            return Outcome::cancelled;
        case PortalFileRequest::State::failed:
            lastPortalFailure = portal->reason ();
            break;
        }
    }
    else
    {
        if (dialog.poll () == os::ChildProcess::State::running)
            return Outcome::waiting;
        const std::string answer = firstLine (dialog.output ());
        const int code = dialog.exitCode ();
        const bool statusUnknown = code == -1 && !dialog.wasKilled (); // the host reaps its children: the answer tells
        // Exit code 0 with a printed line is a choice; code 0 with nothing printed counts as a
        // cancel below.
        if ((code == 0 || statusUnknown) && !answer.empty ())
        {
            path = answer;
            open = false;
            return Outcome::chosen;
        }
        // Other exit codes, a killed program, and code 1 with a display error leave this block and
        // go on to the next route.
        if (code == 0 || statusUnknown || (code == cancelledExit && !couldNotShow (dialog.errorOutput ())))
        {
            open = false;
            return Outcome::cancelled;
        }
    }
    // This route failed before a dialog showed: the next one.
    if (startFrom (next))
        return Outcome::waiting;
    // startFrom has cleared open by now, so the following poll gives idle.
    return Outcome::noneLeft;
}

void DesktopFileChooser::cancel ()
{
    if (portal)
        abandonPortal (); // closes its dialog; never waits for a portal that does not answer
    else if (open)
        dialog.terminate ();
    open = false;
}

std::optional<DesktopChooser> DesktopFileChooser::route () const
{
    // next is one past the open route, and the test for 0 keeps next - 1 from wrapping around.
    if (!open || next == 0)
        return std::nullopt;
    return routes[next - 1];
}

} // namespace gui
