#include "editor/ResponseChooser.h"

#include "editor/ResponseNames.h"
#include "platform/os/ChildProcess.h"

#include <cstdlib>

ResponseChooser::ResponseChooser (ResponseTaker& responseTaker, std::string recentFile)
    : taker (responseTaker), ownBrowser ([&taker = responseTaker] (const std::string& path) { taker.takeResponseFile (path); }, std::move (recentFile))
{
}

ResponseChooser::~ResponseChooser() { close(); }

void ResponseChooser::prepare() { ownBrowser.refreshStart(); }

void ResponseChooser::press (gui::Frame& shownOn, gui::Point at, bool ownPanel, uint64_t parentWindow)
{
    if (desktop && desktop->isOpen())
        return;
    frame = &shownOn;
    where = at;
    const char* setting = std::getenv (settingName);
    const std::vector<gui::DesktopChooser> routes = ownPanel ? std::vector<gui::DesktopChooser> {}
                                                             : gui::DesktopFileChooser::routesFor (setting != nullptr ? setting : "");
    const char* searchPath = std::getenv ("PATH");
    desktop = std::make_unique<gui::DesktopFileChooser> (routes, searchPath != nullptr ? searchPath : "/usr/bin:/bin");
    gui::FileChooserRequest request;
    request.title = dialogTitle;
    request.startFolder = ownBrowser.startFolder();
    request.filterName = filterName;
    request.extensions = responseFileExtensions();
    request.parentWindow = parentWindow;
    if (! desktop->start (request))
    {
        desktop.reset();
        ownBrowser.open (shownOn, at);
    }
}

void ResponseChooser::idle()
{
    if (desktop)
    {
        std::string path;
        switch (desktop->poll (path))
        {
        case gui::DesktopFileChooser::Outcome::chosen:
            taker.takeResponseFile (path);
            desktop.reset();
            break;
        case gui::DesktopFileChooser::Outcome::cancelled: desktop.reset(); break;
        case gui::DesktopFileChooser::Outcome::noneLeft:
            // No dialog could show: the panel's own browser instead.
            desktop.reset();
            if (frame != nullptr)
                ownBrowser.open (*frame, where);
            break;
        default: break;
        }
    }
    ownBrowser.idle();
}

void ResponseChooser::close()
{
    desktop.reset();
    ownBrowser.close();
    frame = nullptr;
}

std::optional<gui::DesktopChooser> ResponseChooser::desktopRoute() const
{
    return desktop ? desktop->route() : std::nullopt;
}
