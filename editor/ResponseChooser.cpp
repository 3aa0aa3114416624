/*
 * Answers the load key with a desktop dialog or the panel's own browser, and hands the picked file
 * to the ResponseTaker. press() starts the dialog and idle() polls it; when no route is left, the
 * browser opens at the frame and point that press() saved. Each end of a dialog goes through
 * endDesktop(), which keeps unfinished portal requests in closingPortals until idle() sees them
 * ended.
 */
#include "editor/ResponseChooser.h"

#include "editor/RecentResponses.h"
#include "editor/ResponseNames.h"
#include "platform/os/ChildProcess.h"

#include <cstdlib>

// recent is copied into recentFile before it is moved into ownBrowser, which relies on the
// members' declaration order. The browser's function holds a reference to the taker, so the taker
// must outlive this object.
ResponseChooser::ResponseChooser (ResponseTaker& responseTaker, std::string recent, Notice tell, std::chrono::milliseconds limit)
    : taker (responseTaker), recentFile (recent), notice (std::move (tell)), showLimit (limit),
      ownBrowser ([&taker = responseTaker] (const std::string& path) { taker.takeResponseFile (path); }, std::move (recent))
{
}

ResponseChooser::~ResponseChooser() { close(); }

void ResponseChooser::prepare() { ownBrowser.refreshStart(); }

void ResponseChooser::press (gui::Frame& shownOn, gui::Point at, bool ownPanel, uint64_t parentWindow)
{
    frame = &shownOn;
    where = at;
    if (ownPanel)
    {
        // Whatever is pending: a dialog open (or one that never showed) is closed.
        endDesktop();
        openBrowser();
        return;
    }
    if (desktop && desktop->isOpen())
        return;
    // A chooser that is no longer open may still be here with requests to hand over, so it is
    // ended before a new one replaces it.
    endDesktop();
    const char* setting = std::getenv (settingName);
    const std::vector<gui::DesktopChooser> routes = gui::DesktopFileChooser::routesFor (setting != nullptr ? setting : "");
    const char* searchPath = std::getenv ("PATH");
    desktop = std::make_unique<gui::DesktopFileChooser> (routes, searchPath != nullptr ? searchPath : "/usr/bin:/bin", showLimit);
    // The folder of the file loaded last, read now: a load since the panel
    // opened counts (a few hundred bytes of the user's configuration).
    RecentResponses recent (recentFile);
    if (! recentFile.empty())
        recent.read();
    gui::FileChooserRequest request;
    request.title = dialogTitle;
    request.startFolder = recent.startFolder();
    request.filterName = filterName;
    request.extensions = responseFileExtensions();
    request.parentWindow = parentWindow;
    // No route could be started, so the browser opens at once instead of waiting for a poll.
    if (! desktop->start (request))
    {
        endDesktop();
        openBrowser();
    }
}

void ResponseChooser::openBrowser()
{
    if (frame != nullptr)
        ownBrowser.open (*frame, where);
}

void ResponseChooser::tellGiveUp (const std::string& why)
{
    if (why.empty() || ! notice)
        return;
    // Read after the poll, when route() already names the route that follows the one given up.
    const std::optional<gui::DesktopChooser> next = desktop ? desktop->route() : std::nullopt;
    const std::string instead = next ? std::string (gui::DesktopFileChooser::nameOf (*next)) + " opens instead"
                                     : std::string ("the panel's browser opens instead");
    notice (lcdTextOf (why), lcdTextOf (instead));
}

void ResponseChooser::idle()
{
    if (desktop)
    {
        std::string path;
        const gui::DesktopFileChooser::Outcome outcome = desktop->poll (path);
        // Has to come before the switch: endDesktop() destroys the chooser that holds both the
        // notice and the next route.
        tellGiveUp (desktop->takeGiveUpNotice());
        switch (outcome)
        {
        case gui::DesktopFileChooser::Outcome::chosen:
            taker.takeResponseFile (path);
            endDesktop();
            break;
        case gui::DesktopFileChooser::Outcome::cancelled:
            endDesktop();
            break;
        case gui::DesktopFileChooser::Outcome::noneLeft:
            // No dialog could show: the panel's own browser instead.
            endDesktop();
            openBrowser();
            break;
        default:
            break;
        }
    }
    // Runs without a dialog too, so requests left by an earlier one, or by close(), are still let
    // go.
    std::erase_if (closingPortals, [] (const std::unique_ptr<gui::PortalFileRequest>& request) { return request->hasEnded(); });
    ownBrowser.idle();
}

void ResponseChooser::endDesktop()
{
    if (! desktop)
        return;
    // Moved out before the reset, or the requests would go with the chooser before their dialogs
    // are closed.
    for (std::unique_ptr<gui::PortalFileRequest>& request : desktop->takeAbandoned())
        closingPortals.push_back (std::move (request));
    desktop.reset();
}

void ResponseChooser::close()
{
    endDesktop();
    ownBrowser.close();
    // From here openBrowser() does nothing until the next press() sets a frame. closingPortals is
    // left alone for later calls of idle().
    frame = nullptr;
}

std::optional<gui::DesktopChooser> ResponseChooser::desktopRoute() const { return desktop ? desktop->route() : std::nullopt; }
