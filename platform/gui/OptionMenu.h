// OptionMenu: a menu of text entries and submenus that pops up as a
// non-modal overlay drawn by its frame. A press on the menu's own view (or
// popup()) opens it at a point; a click on an entry chooses it, a click on
// a submenu entry (or resting the pointer on it) opens the submenu beside
// the entry, a click outside every open menu closes them all without a
// choice. Entries are laid out in columns of entriesPerColumn. A choice
// sets lastResult() (the index in the menu where it was made, -1 after a
// close without choice) and lastItemMenu(), gives that menu the index as
// its value, and calls the listener of the menu that was popped up (the
// root) with the root itself; the closed callback runs after every close.
// A title "-" (or any title beginning with "-") is a separator line.
// Threads: entries may be changed from any thread (their own lock, never
// held while the frame's lock is taken); opening, choosing and drawing run
// on the window thread.
#pragma once

#include "platform/gui/Control.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace gui
{

class OptionMenu : public Control
{
public:
    enum class Alignment
    {
        left,
        centre,
        right,
    };

    static constexpr int32_t entryHeight = 14; // pixels per entry: the 12-pixel font and a gap
    static constexpr int32_t markWidth = 10; // left of the title: the check mark
    static constexpr int32_t arrowWidth = 10; // right of the title: the submenu arrow
    static constexpr int32_t maxTitleCharacters = 64; // wider titles are cut in the pop-up

    OptionMenu (Rect rect, ControlListener* listener, int32_t tag, int32_t style = 0);
    ~OptionMenu() override;

    // Entries.
    int32_t addEntry (std::string title); // its index
    int32_t addSubmenu (std::string title, Ref<OptionMenu> submenu); // its index
    void removeAllEntries(); // closes the pop-up first
    int32_t entryCount() const;
    std::string entryTitle (int32_t index) const; // "" outside the entries
    OptionMenu* submenu (int32_t index) const; // null for a plain entry
    void checkEntry (int32_t index, bool checked = true);
    bool isChecked (int32_t index) const;
    void setEntriesPerColumn (int32_t count); // 0 or less: one column
    int32_t entriesPerColumn() const { return perColumn; }
    void setAlignment (Alignment alignment);
    Alignment alignment() const { return textAlignment; }
    int32_t style() const { return menuStyle; }
    int32_t currentIndex() const; // the value as an entry index

    // The pop-up.
    bool popup (Point where); // on the view's frame; false when not on one
    bool popup (Frame& frame, Point where); // false without entries (the closed callback still runs)
    bool isOpen() const { return popupFrame.load() != nullptr; }
    void close(); // without a choice
    Rect popupRect() const; // where it is drawn while open
    Rect entryRect (int32_t index) const; // while open; empty otherwise
    int32_t entryAt (Point where) const; // -1 when no entry is there
    int32_t hoveredEntry() const { return hovered.load(); }
    void setHoveredEntry (int32_t index); // [window] lights an entry of the open pop-up, as the pointer does
    OptionMenu* openSubmenu() const { return openChild; }
    int32_t lastResult() const { return lastChoice; }
    OptionMenu* lastItemMenu (int32_t& index) const; // null (index -1) when nothing was chosen
    void setClosedCallback (std::function<void (OptionMenu& menu)> callback);

    void draw (DrawContext& context) override; // the closed view: the current entry's title
    MouseResult onMouseDown (Point where, MouseButtons buttons) override;
    bool isTypeOf (std::string_view className) const override;

private:
    friend class Frame;

    struct Entry
    {
        std::string title;
        Ref<OptionMenu> submenu;
        bool checked = false;
        bool isSeparator() const { return !title.empty() && title[0] == '-'; }
    };

    void markOpen (Frame* frame, OptionMenu* parent);
    void markClosed();
    void drawPopup (DrawContext& context) const;
    void clickInPopup (Point where);
    void hoverInPopup (Point where);
    void openSubmenuOf (int32_t index);
    void finish (OptionMenu* chosenIn, int32_t index); // on the root: closes everything
    OptionMenu& root();
    Rect layoutAt (Point where, const Frame& frame) const; // the pop-up's rect at a point, inside the frame
    int32_t columnWidth() const;
    static int32_t columnWidthFor (const std::vector<Entry>& list);
    int32_t rowsPerColumn (int32_t count) const;
    void drawTitle (DrawContext& context, const std::string& title, Rect area, Colour colour) const;

    mutable std::mutex entriesMutex; // guards entries; a leaf lock
    std::vector<Entry> entries;
    int32_t perColumn = 0;
    Alignment textAlignment = Alignment::left;
    int32_t menuStyle;

    // The pop-up, changed on the window thread (open and close under the frame's view lock).
    std::atomic<Frame*> popupFrame {nullptr};
    Rect popupArea;
    std::atomic<int32_t> hovered {-1};
    OptionMenu* parentMenu = nullptr;
    OptionMenu* openChild = nullptr;
    int32_t openChildIndex = -1;

    // The last choice, kept by the root.
    int32_t lastChoice = -1;
    bool lastChosenHere = false;
    Ref<OptionMenu> lastChosenSubmenu;
    std::function<void (OptionMenu& menu)> closedCallback;
};

} // namespace gui
