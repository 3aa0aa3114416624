// ResponseChooser: what the panel's load key does. Where the desktop has a
// file chooser, its dialog (DesktopFileChooser: the XDG desktop portal over
// D-Bus, then zenity, then kdialog), offering the files the import reads
// and starting in the last folder used; otherwise the panel's own browser
// (ResponseBrowser), which a shift-click on the key or ZORVAN_FILE_CHOOSER=
// panel in the environment also ask for. ZORVAN_FILE_CHOOSER may name one
// desktop route alone ("portal", "zenity" or "kdialog"). The dialog is a
// separate process or the portal's: the panel goes on while it is open, and
// its answer is picked up by the panel's idle and handed to the
// ResponseTaker. A press while a dialog is open changes nothing, but a
// shift-click opens the panel's browser whatever is pending (the dialog is
// closed). A desktop route that does not show within the chooser's limit
// is given up for the next one (DesktopFileChooser), and the LCD says why.
// A dialog starts in the folder of the file loaded last, as the recent
// files say at the press. Portal requests given up are kept until the
// portal has been told to close their dialogs, also after the panel closed.
// Threads: the window thread.
#pragma once

#include "editor/ResponseBrowser.h"
#include "editor/ResponseTaker.h"
#include "foundation/Text.h"
#include "platform/gui/desktop/DesktopFileChooser.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class ResponseChooser
{
public:
    static constexpr const char* settingName = "ZORVAN_FILE_CHOOSER";
    static constexpr const char* dialogTitle = "Load an impulse response";
    static constexpr const char* filterName = "Impulse responses";

    // notice: where a line for the LCD goes (two texts; may be empty);
    // showLimit: how long a desktop route may take to show.
    using Notice = std::function<void (const Text& first, const Text& second)>;
    ResponseChooser (ResponseTaker& taker, std::string recentFile, Notice notice = {},
        std::chrono::milliseconds showLimit = gui::DesktopFileChooser::defaultShowLimit);
    ~ResponseChooser(); // closes a dialog still open
    ResponseChooser (const ResponseChooser&) = delete;
    ResponseChooser& operator= (const ResponseChooser&) = delete;

    // [window] The panel opened: the start folder is read in the background.
    void prepare();
    // [window] The key was pressed on frame at where; ownPanel: the panel's
    // own browser whatever the desktop has; parentWindow: the panel's X window.
    void press (gui::Frame& frame, gui::Point where, bool ownPanel, uint64_t parentWindow);
    // [window] A dialog's answer, a listing, a choice in the browser.
    void idle();
    // [window] The panel closes: the dialog and the browser close.
    void close();

    ResponseBrowser& browser() { return ownBrowser; }
    // [window] The route of the open desktop dialog.
    std::optional<gui::DesktopChooser> desktopRoute() const;

private:
    void openBrowser();
    void tellGiveUp (const std::string& why);
    void endDesktop(); // the dialog closed, the desktop chooser gone

    ResponseTaker& taker;
    const std::string recentFile;
    Notice notice;
    std::chrono::milliseconds showLimit;
    ResponseBrowser ownBrowser;
    // Declared before desktop: a chooser hands its requests over as it goes.
    std::vector<std::unique_ptr<gui::PortalFileRequest>> closingPortals;
    std::unique_ptr<gui::DesktopFileChooser> desktop; // while a dialog is asked for
    gui::Frame* frame = nullptr; // where the fallback browser opens
    gui::Point where;
};
