// ResponseBrowser: the panel's own browser of response files, for a desktop
// without a file chooser of its own (or when the user asks for it): one of
// the kit's pop-up menus, opened at the load key. It lists the files loaded
// last (the newest first), then the folder it shows: the folder's path (a
// choice of it changes nothing), "..", the folder's folders (a choice shows
// that folder's contents in the same place) and its response files (a
// choice loads the file). It starts in the folder of the newest file
// loaded, else the XDG music folder, else home. A long folder shows in
// pages, "more..." leading to the next and "back..." to the one before.
// While it is shown it takes the keyboard: up and down (and left and right
// by a column, Home and End) move the lit entry, Enter takes it, Backspace
// shows the folder above, a typed letter lights the next name that begins
// with it (on whatever page), Escape closes. Names show in the menu's
// Latin-1 font, other letters in their nearest Latin-1 form.
// Folders and the recent files are read on a thread of the browser's own,
// never on the window thread; the menu opens when the listing is there.
// Threads: the window thread (open, idle, choices, close); the listing
// thread reads the disk only.
#pragma once

#include "platform/gui/Frame.h"
#include "platform/gui/GuiTypes.h"
#include "platform/gui/OptionMenu.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

class ResponseBrowser : public gui::ControlListener
{
public:
    static constexpr int32_t entriesPerColumn = 17;
    static constexpr int32_t columnsPerPage = 4;
    static constexpr size_t maxTitleCharacters = 28;
    static constexpr size_t maxFolderEntries = 5000; // a larger folder shows its first ones

    // chosen gets the file the user picks; recentFile is where the recent
    // files are kept (RecentResponses; empty: none).
    ResponseBrowser (std::function<void (const std::string& path)> chosen, std::string recentFile);
    ~ResponseBrowser() override; // closes and joins
    ResponseBrowser (const ResponseBrowser&) = delete;
    ResponseBrowser& operator= (const ResponseBrowser&) = delete;

    // [window] Reads the start folder (and the recent files) and pops the
    // menu up at where on frame once they are read.
    void open (gui::Frame& frame, gui::Point where);
    // [window] Takes a listing that came and shows it.
    void idle();
    // [window] Closes the menu and forgets the frame (the panel closes).
    void close();
    void valueChanged (gui::Control& control) override; // [window] a choice in the menu
    // [window] A key typed while the menu is shown; false when it is not
    // (the key goes elsewhere).
    bool handleKey (const gui::KeyEvent& key);
    // [window] The lit entry of the menu shown (-1: none).
    int32_t litEntry() const;

    // [window] Whether a menu is shown or a listing for one is under way.
    bool isActive() const;
    // [window] The folder shown (with its final '/') and the menu's titles.
    std::string folder() const { return shown.folder; }
    std::vector<std::string> titles() const;

    // [any] The start folder the last reading found (empty before one).
    std::string startFolder() const;
    // [window] Reads the recent files and the start folder on the listing
    // thread (as open does, without the menu).
    void refreshStart();

    // One entry of the menu.
    struct Entry
    {
        enum class Kind
        {
            folderTitle, // the folder shown
            recent, // a file loaded before
            parent, // ".."
            folder,
            file,
            more, // the next page
            less // the page before
        };
        Kind kind = Kind::file;
        std::string title;
        std::string path; // the file or folder it leads to
    };

    // A listing: the folder, the recent files and the folder's entries
    // (folders first, then response files, each in name order without
    // regard to case; hidden ones left out).
    struct Listing
    {
        std::string folder;
        std::vector<std::string> recent;
        std::vector<std::string> folders; // names
        std::vector<std::string> files; // names
        bool cut = false; // the folder held more than maxFolderEntries
        std::string startFolder; // for the next open
    };
    static Listing listFolder (const std::string& folder, const std::string& recentFile, bool readRecent);
    // The menu of a listing's page (page 0 first).
    static std::vector<Entry> entriesOf (const Listing& listing, int32_t page);
    // The page showing the listing's item (its "..", folders, then files, from 0).
    static int32_t pageOfItem (const Listing& listing, size_t item);

private:
    void list (std::string folder, bool readRecent, bool showAfter); // [window] starts the listing thread
    void show(); // [window] the menu of the current page
    void joinLister();
    void takePendingChoice(); // [window]
    void take (const Entry& entry); // [window] as a click on it
    void jumpTo (char letter); // [window]
    void light (int32_t index); // [window]

    std::function<void (const std::string&)> chosen;
    const std::string recentFile;

    gui::Frame* frame = nullptr; // while open
    gui::Point where;
    gui::Ref<gui::OptionMenu> menu;
    Listing shown;
    int32_t page = 0;
    std::vector<Entry> entries; // of the menu shown
    std::optional<Entry> pendingChoice; // a folder, page or title chosen, for the next idle
    std::optional<std::string> lightAfterShow; // the path of the entry to light when the next menu shows

    std::thread lister;
    std::atomic<bool> listed {false}; // the lister's result is ready
    bool showWhenListed = false;
    mutable std::mutex resultMutex; // guards result and start
    Listing result;
    std::string start;
};
