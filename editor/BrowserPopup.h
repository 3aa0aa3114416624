// BrowserPopup: the browse pop-up of the panel. The display publishes a
// library tree as flattened BrowseRecords (message 100107) and a header
// (100106) that opens or closes it over a region of LCD cells; the pop-up
// turns the records into a top menu of nested submenus, arms that region on
// the frame, and sends the entry the user chose as record 0 of message
// 100108, which the display loads. A last-folder submenu, titled with
// record 0's name, repeats the entries of the menu of the last choice with
// the chosen entry checked.
//
// Records are hostile: the size of 100107 is asked first, at most
// min(size answer, header count, maxRecords) records are read into a buffer
// of that size, and each name ends at its first zero within 48 bytes.
// Records nested below the fifth level attach at the fifth; a parent index
// outside the records read counts as the top level, one that is not on the
// current path as the deepest entry so far.
//
// The menus are never changed while open: a refresh that arrives while the
// user has the menu open keeps the header and records, and the menu's
// close applies them.
//
// Owner: the editor, from its construction to its destruction; open and
// close with the panel (closed before the frame goes). Threads: refresh on the listener thread; open,
// select, disarm, close and the menu's close on the window thread. lock
// guards every member; the frame's popupLock is taken inside it, never the
// reverse, and neither is held while the menu is open.
#pragma once

#include "display/DisplayMessages.h"
#include "editor/EditorFrame.h"
#include "editor/EditorPort.h"
#include "foundation/EventLock.h"
#include "platform/gui/OptionMenu.h"

#include <cstdint>
#include <vector>

class BrowserPopup
{
public:
    static constexpr int32_t firstTag = 2000;       // the top menu; 2001 the last-folder menu; submenus from 2002 on
    static constexpr int32_t menuStyle = 1152;      // the top and last-folder menus
    static constexpr int32_t submenuStyle = 128;
    static constexpr int32_t defaultItemsPerColumn = 16;
    static constexpr int32_t maxRecords = 100000;   // records read from one header at most
    static constexpr int32_t maxDepth = 5;          // levels below the root (the library's category levels)

    explicit BrowserPopup (EditorPort* port);
    ~BrowserPopup(); // closes
    BrowserPopup (const BrowserPopup&) = delete;
    BrowserPopup& operator= (const BrowserPopup&) = delete;

    // [window] Builds the two menus with the listener (the editor, which
    // calls select for tags from 2000 on), puts the top menu on the frame,
    // then refreshes.
    void open (EditorFrame& frame, gui::ControlListener* listener);
    // [listener] Reads the header: a closed tree disarms the frame's region
    // and keeps the menus; an open one reads the records, rebuilds the menus
    // and arms the region (once the menu is closed, when it is open now).
    void refresh();
    // [window] After a choice: refills the last-folder menu (unless the
    // choice was made in it) and sends record 0 named as the chosen entry.
    void select();
    void disarm(); // [window]
    void close();  // [window] menus released; the records stay

    // ---- Queries [any] ----
    bool isOpen();
    bool isShown();                         // the last header's open flag
    std::vector<BrowseRecord> records();    // the records last read
    gui::Ref<gui::OptionMenu> topMenu();
    gui::Ref<gui::OptionMenu> lastFolderMenu();
    int32_t submenuCount();
    int32_t itemsPerColumn();

    struct MenuNode;

private:
    void menuClosed (gui::OptionMenu& menu); // [window] the top menu's closed callback
    bool readHeader (BrowseHeader& header);
    void readRecords (const BrowseHeader& header);
    void applyHeader (const BrowseHeader& header); // under lock
    void buildMenus();                             // under lock, the menus closed
    void fillMenu (gui::OptionMenu& menu, const MenuNode& node);
    gui::Ref<gui::OptionMenu> menuForTag (int32_t tag);

    EditorPort* const port;            // may be null
    EventLock lock {"browserPopupLock"}; // guards everything below
    bool isOpened = false;             // between open and close
    bool shown = false;                // the last header's open flag
    int32_t baseTag = firstTag;
    int32_t nextTag = firstTag + 2;    // tag for the next submenu
    int32_t perColumn = defaultItemsPerColumn;
    EditorFrame* frame = nullptr;      // while open
    gui::Ref<gui::OptionMenu> top;     // tag baseTag
    gui::Ref<gui::OptionMenu> lastFolder; // tag baseTag + 1; keeps its entries across builds
    std::vector<gui::Ref<gui::OptionMenu>> submenus; // tags baseTag + 2 on
    std::vector<BrowseRecord> recordList; // the last records read
    bool refreshPending = false;       // a header arrived while the menu was open
    BrowseHeader pendingHeader;
};
