/*
 * A menu whose open pop-ups form a chain from the root down, linked by parentMenu and openChild.
 * popup() places the root and hands it to the frame with pushMenu; openSubmenuOf does the same for
 * a child. Clicks and hovering are turned into an entry index by entryAt, and a choice at any
 * depth ends in finish() on the root. The entries have their own mutex, which is released before
 * calls into the frame; the remaining pop-up state belongs to the window thread.
 */
#include "platform/gui/OptionMenu.h"

#include "platform/gui/Frame.h"
#include "platform/gui/PixelFont.h"

#include <algorithm>
#include <cmath>

namespace gui
{
namespace
{

constexpr Colour menuBackground {236, 236, 230, 255};
constexpr Colour menuBorder {60, 60, 64, 255};
constexpr Colour menuText {20, 20, 24, 255};
constexpr Colour highlight {40, 70, 140, 255};
constexpr Colour highlightText {255, 255, 255, 255};
constexpr Colour separatorLine {160, 160, 160, 255};

} // namespace

OptionMenu::OptionMenu (Rect rect, ControlListener* listener, int32_t tag, int32_t style)
    : Control (rect, listener, tag), menuStyle (style)
{
    // The value serves as an entry index here, so -1 means no current entry.
    setValue (-1.0f);
}

OptionMenu::~OptionMenu()
{
    // While open, the menu is known to the frame by address, so it has to be taken off before the
    // object goes.
    if (Frame* const frame = popupFrame.load())
        frame->closeMenusFrom (this);
}

int32_t OptionMenu::addEntry (std::string title)
{
    const std::lock_guard<std::mutex> hold (entriesMutex);
    entries.push_back ({std::move (title), {}, false});
    // The index is read under the same lock as the insertion, so an entry added by another thread
    // cannot shift it.
    return static_cast<int32_t> (entries.size()) - 1;
}

int32_t OptionMenu::addSubmenu (std::string title, Ref<OptionMenu> submenu)
{
    const std::lock_guard<std::mutex> hold (entriesMutex);
    // A menu holding a Ref to itself would keep its own use count above 0 and not be destroyed, so
    // adding a menu to itself makes a plain entry.
    entries.push_back ({std::move (title), submenu.get() == this ? Ref<OptionMenu> {} : std::move (submenu), false});
    return static_cast<int32_t> (entries.size()) - 1;
}

void OptionMenu::removeAllEntries()
{
    close();
    // Releasing the last Ref to a submenu runs its destructor, which may call into the frame, and
    // that must not happen with entriesMutex held.
    std::vector<Entry> removed; // the submenus are released on return, outside the lock
    {
        const std::lock_guard<std::mutex> hold (entriesMutex);
        removed.swap (entries);
    }
    setDirty();
}

int32_t OptionMenu::entryCount() const
{
    const std::lock_guard<std::mutex> hold (entriesMutex);
    return static_cast<int32_t> (entries.size());
}

std::string OptionMenu::entryTitle (int32_t index) const
{
    const std::lock_guard<std::mutex> hold (entriesMutex);
    return index >= 0 && size_t (index) < entries.size() ? entries[size_t (index)].title : std::string();
}

// The pointer is borrowed from the entry's Ref. Take a Ref of your own to keep the submenu beyond
// a change of the entries.
OptionMenu* OptionMenu::submenu (int32_t index) const
{
    const std::lock_guard<std::mutex> hold (entriesMutex);
    return index >= 0 && size_t (index) < entries.size() ? entries[size_t (index)].submenu.get() : nullptr;
}

void OptionMenu::checkEntry (int32_t index, bool checked)
{
    {
        // The inner block ends the lock before the frame is called below.
        const std::lock_guard<std::mutex> hold (entriesMutex);
        if (index < 0 || size_t (index) >= entries.size())
            return;
        entries[size_t (index)].checked = checked;
    }
    if (Frame* const frame = popupFrame.load())
        frame->invalidate (popupArea);
}

bool OptionMenu::isChecked (int32_t index) const
{
    const std::lock_guard<std::mutex> hold (entriesMutex);
    return index >= 0 && size_t (index) < entries.size() && entries[size_t (index)].checked;
}

void OptionMenu::setEntriesPerColumn (int32_t count) { perColumn = std::max (count, 0); }

void OptionMenu::setAlignment (Alignment alignment)
{
    textAlignment = alignment;
    setDirty();
}

int32_t OptionMenu::currentIndex() const
{
    const float index = value();
    // Written as a negated range test so that NaN, which fails both comparisons, also gives -1.
    if (! (index >= 0.0f && index < float (entryCount())))
        return -1;
    return static_cast<int32_t> (index);
}

bool OptionMenu::popup (Point where)
{
    Frame* const onFrame = frame();
    return onFrame != nullptr && popup (*onFrame, where);
}

bool OptionMenu::popup (Frame& frame, Point where)
{
    // Closing an open root runs its closed callback, so this comes before the results are reset
    // for the new round.
    if (isOpen())
        close();
    lastChoice = -1;
    lastChosenHere = false;
    lastChosenSubmenu.reset();
    if (entryCount() == 0)
    {
        if (closedCallback)
            closedCallback (*this);
        return false;
    }
    // The place and the hover state are set before pushMenu, since drawPopup and entryAt rely on
    // them once the menu is open. The null parent makes this menu the root.
    popupArea = layoutAt (where, frame);
    hovered.store (-1);
    frame.pushMenu (*this, nullptr);
    return true;
}

void OptionMenu::close()
{
    Frame* const frame = popupFrame.load();
    if (frame == nullptr)
        return;
    // A root goes through finish() so that its closed callback runs; a submenu is taken off
    // without a callback.
    if (parentMenu == nullptr)
        finish (nullptr, -1);
    else
        frame->closeMenusFrom (this);
}

Rect OptionMenu::popupRect() const { return isOpen() ? popupArea : Rect {}; }

// The result is at least 1, which keeps the divisions by it valid for an empty menu.
int32_t OptionMenu::rowsPerColumn (int32_t count) const { return perColumn > 0 ? perColumn : std::max (count, 1); }

int32_t OptionMenu::columnWidthFor (const std::vector<Entry>& list)
{
    // Titles count for at least 4 and at most maxTitleCharacters characters, so short menus stay
    // usable and one long title cannot stretch the columns without limit.
    size_t widest = 4;
    for (const Entry& entry : list)
        widest = std::max (widest, std::min (entry.title.size(), size_t (maxTitleCharacters)));
    return markWidth + static_cast<int32_t> (widest) * PixelFont::glyphWidth + arrowWidth;
}

int32_t OptionMenu::columnWidth() const
{
    const std::lock_guard<std::mutex> hold (entriesMutex);
    return columnWidthFor (entries);
}

Rect OptionMenu::layoutAt (Point where, const Frame& frame) const
{
    const int32_t count = entryCount();
    // With 7 entries and 3 per column this gives 3 rows and (7 + 3 - 1) / 3 = 3 columns. The
    // height is 3 x 14 + 2 = 44, where the 2 is a one-pixel border on both sides.
    const int64_t rows = std::min<int64_t> (rowsPerColumn (count), count);
    const int64_t columns = (int64_t (count) + rowsPerColumn (count) - 1) / rowsPerColumn (count);
    const int64_t width = columns * columnWidth() + 2;
    const int64_t height = rows * entryHeight + 2;
    // Kept inside the frame where it fits, at the frame's top left where it does not.
    const int64_t x = std::max<int64_t> (std::min<int64_t> (pixelFromCoordinate (where.x), frame.width() - width), 0);
    const int64_t y = std::max<int64_t> (std::min<int64_t> (pixelFromCoordinate (where.y), frame.height() - height), 0);
    return Rect::fromSize (x, y, width, height);
}

Rect OptionMenu::entryRect (int32_t index) const
{
    const int32_t count = entryCount();
    if (! isOpen() || index < 0 || index >= count)
        return {};
    const int32_t rows = rowsPerColumn (count);
    // Entries run down a column before the next one starts: with 3 rows, index 4 is column 1, row
    // 1, and its top lies 1 + 14 = 15 pixels below the pop-up's top.
    const int64_t column = index / rows;
    const int64_t row = index % rows;
    const int32_t width = columnWidth();
    return Rect::fromSize (
        int64_t (popupArea.left) + 1 + column * width, int64_t (popupArea.top) + 1 + row * entryHeight, width, entryHeight);
}

int32_t OptionMenu::entryAt (Point where) const
{
    if (! isOpen() || ! popupArea.contains (where))
        return -1;
    const int32_t count = entryCount();
    // The inverse of entryRect. Flooring matters at the border: a point on the top edge gives -1 /
    // 14, which a plain cast would turn into row 0 but floor turns into -1.
    const int64_t column = int64_t (std::floor ((where.x - popupArea.left - 1) / columnWidth()));
    const int64_t row = int64_t (std::floor ((where.y - popupArea.top - 1) / entryHeight));
    const int32_t rows = rowsPerColumn (count);
    if (column < 0 || row < 0 || row >= rows)
        return -1;
    // Empty cells in the last column and the right border give an index of count or more, so the
    // test below rejects them.
    const int64_t index = column * rows + row;
    return index < count ? static_cast<int32_t> (index) : -1;
}

OptionMenu* OptionMenu::lastItemMenu (int32_t& index) const
{
    if (lastChoice < 0)
    {
        index = -1;
        return nullptr;
    }
    index = lastChoice;
    return lastChosenHere ? const_cast<OptionMenu*> (this) : lastChosenSubmenu.get();
}

void OptionMenu::setClosedCallback (std::function<void (OptionMenu& menu)> callback) { closedCallback = std::move (callback); }

void OptionMenu::markOpen (Frame* frame, OptionMenu* parent)
{
    popupFrame.store (frame);
    parentMenu = parent;
    openChild = nullptr;
    openChildIndex = -1;
    if (parent != nullptr)
        parent->openChild = this;
}

void OptionMenu::markClosed()
{
    // The parent is unlinked only if it still points here, and before parentMenu is cleared below.
    if (parentMenu != nullptr && parentMenu->openChild == this)
    {
        parentMenu->openChild = nullptr;
        parentMenu->openChildIndex = -1;
    }
    popupFrame.store (nullptr);
    hovered.store (-1);
    parentMenu = nullptr;
    openChild = nullptr;
    openChildIndex = -1;
}

// The climb ends because openSubmenuOf refuses a menu that is already in the open chain.
OptionMenu& OptionMenu::root()
{
    OptionMenu* menu = this;
    while (menu->parentMenu != nullptr)
        menu = menu->parentMenu;
    return *menu;
}

void OptionMenu::clickInPopup (Point where)
{
    const int32_t index = entryAt (where);
    if (index < 0)
        return;
    bool separator = false;
    bool hasSubmenu = false;
    {
        // The two facts are copied out under the lock, because openSubmenuOf takes this same
        // non-recursive mutex.
        const std::lock_guard<std::mutex> hold (entriesMutex);
        separator = entries[size_t (index)].isSeparator();
        hasSubmenu = static_cast<bool> (entries[size_t (index)].submenu);
    }
    // A click on a separator is ignored and leaves the menus open.
    if (separator)
        return;
    if (hasSubmenu)
        openSubmenuOf (index);
    else
        root().finish (this, index);
}

void OptionMenu::setHoveredEntry (int32_t index)
{
    // The exchange comes last, so an index out of range does not change the stored one. It stores
    // and compares in one step, and -1 clears the highlight. Unlike hoverInPopup, this opens no
    // submenu.
    if (index < -1 || index >= entryCount() || index == hovered.exchange (index))
        return;
    if (Frame* const frame = popupFrame.load())
        frame->invalidate (popupArea);
}

void OptionMenu::hoverInPopup (Point where)
{
    const int32_t index = entryAt (where);
    // Moves within one entry stop here, so redrawing and opening happen just when the entry
    // changes.
    if (index == hovered.exchange (index))
        return;
    Frame* const frame = popupFrame.load();
    if (frame == nullptr)
        return;
    frame->invalidate (popupArea);
    // Moving to a plain entry, a separator or the border closes a submenu opened from this menu.
    if (index >= 0 && submenu (index) != nullptr)
        openSubmenuOf (index);
    else if (openChild != nullptr)
        frame->closeMenusAbove (this);
}

void OptionMenu::openSubmenuOf (int32_t index)
{
    Frame* const frame = popupFrame.load();
    // This Ref keeps the submenu alive while it is being opened, even if another thread removes
    // the entries meanwhile.
    Ref<OptionMenu> child;
    {
        const std::lock_guard<std::mutex> hold (entriesMutex);
        if (index >= 0 && size_t (index) < entries.size())
            child = entries[size_t (index)].submenu;
    }
    if (frame == nullptr || ! child || child.get() == openChild)
        return;
    for (const OptionMenu* open = this; open != nullptr; open = open->parentMenu)
        if (open == child.get())
            return; // a menu that holds itself further up is not opened twice
    // Done before the entry count is checked, so moving to an empty submenu still closes the one
    // opened earlier.
    frame->closeMenusAbove (this);
    if (child->entryCount() == 0)
        return;
    // Beside the entry: to its right, or to the left of the menu when the frame ends first.
    const Rect entry = entryRect (index);
    // Laid out at the origin just to learn the width, which does not depend on the position.
    const int64_t width = child->layoutAt ({0, 0}, *frame).width();
    // One pixel up makes up for the child's border: for an entry top of 100 the child starts at 99
    // and its first entry at 100.
    Point corner {double (entry.right), double (entry.top) - 1.0};
    // In a frame 400 wide, an entry ending at 350 and a child 80 wide reach 430, so the child goes
    // 80 pixels left of this menu.
    if (entry.right + width > frame->width())
        corner.x = double (popupArea.left - width);
    child->popupArea = child->layoutAt (corner, *frame);
    child->hovered.store (-1);
    frame->pushMenu (*child, this);
    // Keeps the parent entry lit in drawPopup while the pointer is inside the submenu.
    openChildIndex = index;
}

// Runs on the root. The choice and the value are stored first, then the menus close, then the
// listener and last the closed callback are called, so both can read the result. A null chosenIn
// means a close without a choice: no listener call, and lastChoice keeps the -1 set by popup().
void OptionMenu::finish (OptionMenu* chosenIn, int32_t index)
{
    if (chosenIn != nullptr)
    {
        lastChoice = index;
        // A choice in the root itself is kept as a flag, since a Ref to itself would stop its use
        // count from reaching 0.
        lastChosenHere = chosenIn == this;
        lastChosenSubmenu = lastChosenHere ? Ref<OptionMenu> {} : Ref<OptionMenu> (chosenIn);
        chosenIn->setValue (static_cast<float> (index));
    }
    if (Frame* const frame = popupFrame.load())
        frame->closeMenusFrom (this);
    if (chosenIn != nullptr)
        notifyListener();
    if (closedCallback)
        closedCallback (*this);
}

void OptionMenu::drawTitle (DrawContext& context, const std::string& title, Rect area, Colour colour) const
{
    // Cuts the title to whole glyphs that fit. The spare width then sets the start: 50 pixels for
    // a 30-pixel text leave 20, so centred text starts 10 in and right-aligned text 20 in.
    const size_t fitting = static_cast<size_t> (std::max<int64_t> (area.width() / PixelFont::glyphWidth, 0));
    const std::string shown = title.substr (0, std::min (fitting, title.size()));
    int64_t x = area.left;
    const int64_t spare = area.width() - PixelFont::textWidth (shown);
    if (textAlignment == Alignment::centre)
        x += spare / 2;
    else if (textAlignment == Alignment::right)
        x += spare;
    const int64_t y = area.top + (area.height() - PixelFont::glyphHeight) / 2;
    context.drawText (shown, saturateToInt32 (x), saturateToInt32 (y), colour);
}

void OptionMenu::draw (DrawContext& context)
{
    View::draw (context);
    const int32_t index = currentIndex();
    if (index >= 0)
        drawTitle (context, entryTitle (index), rect(), menuText);
}

void OptionMenu::drawPopup (DrawContext& context) const
{
    context.fillRect (popupArea, menuBackground);
    context.frameRect (popupArea, menuBorder);
    const Rect clip = context.clip();
    const int32_t hoveredIndex = hovered.load();
    const std::lock_guard<std::mutex> hold (entriesMutex);
    const int32_t rows = rowsPerColumn (static_cast<int32_t> (entries.size()));
    // The lock is already held, so columnWidth(), which takes it again, must not be called here.
    const int32_t width = columnWidthFor (entries);
    for (size_t i = 0; i < entries.size(); ++i)
    {
        const Entry& entry = entries[i];
        const auto index = static_cast<int32_t> (i);
        // The same geometry as entryRect and entryAt. Change them together, or clicks will land on
        // other entries than those drawn.
        const Rect area = Rect::fromSize (int64_t (popupArea.left) + 1 + int64_t (index / rows) * width,
            int64_t (popupArea.top) + 1 + int64_t (index % rows) * entryHeight, width, entryHeight);
        if (! area.intersects (clip))
            continue;
        if (entry.isSeparator())
        {
            context.fillRect (Rect::fromSize (area.left + 2, area.top + entryHeight / 2, area.width() - 4, 1), separatorLine);
            continue;
        }
        const bool lit = index == hoveredIndex || index == openChildIndex;
        if (lit)
            context.fillRect (area, highlight);
        const Colour ink = lit ? highlightText : menuText;
        const int32_t textTop = area.top + (entryHeight - PixelFont::glyphHeight) / 2;
        if (entry.checked)
            context.drawText (std::string (1, char (PixelFont::checkMark)), area.left + 2, textTop, ink);
        // The cut matches the limit in columnWidthFor, and the area leaves out the mark and arrow
        // columns, so the widest counted title just fits.
        drawTitle (context, entry.title.substr (0, maxTitleCharacters),
            Rect::fromSize (int64_t (area.left) + markWidth, area.top, area.width() - markWidth - arrowWidth, entryHeight), ink);
        if (entry.submenu)
            context.drawText (std::string (1, char (PixelFont::rightTriangle)), area.right - arrowWidth + 2, textTop, ink);
    }
}

MouseResult OptionMenu::onMouseDown (Point, MouseButtons buttons)
{
    if ((buttons & buttons::left) == 0)
        return MouseResult::notHandled;
    // The pop-up starts at the view's top left corner. A left press counts as handled even when
    // the menu is already open or has no entries.
    if (! isOpen())
        popup ({double (rect().left), double (rect().top)});
    return MouseResult::handled;
}

bool OptionMenu::isTypeOf (std::string_view className) const
{
    return className == "COptionMenu" || Control::isTypeOf (className);
}

} // namespace gui
