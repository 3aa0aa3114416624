/*
 * Routes the window's mouse, wheel and key input to the message port, the pop-up menu or the
 * keyboard entry, and lets one rendering run at a time. A press on the LCD either opens the armed
 * menu or starts a hold, during which idle posts pointer records until the left button is no
 * longer the only one down. The pop-up's region goes from armed to in use when a click opens the
 * menu, and popupClosed ends that use; meanwhile beginPopupRebuild refuses.
 */
#include "editor/EditorFrame.h"

#include "editor/KeyboardEntry.h"

#include <algorithm>
#include <cmath>

namespace
{

// A pointer coordinate truncated towards zero, saturated; NaN counts as 0.
int32_t truncatedPixel (double value)
{
    if (std::isnan (value))
        return 0;
    // The clamp comes before the cast, which is undefined outside the int32_t range: -3.7 becomes
    // -3, and 1e12 becomes 2147483647.
    return static_cast<int32_t> (std::clamp (std::trunc (value), -2147483648.0, 2147483647.0));
}

// Releases a lock already taken when the scope ends.
class HeldLock
{
public:
    // Does not acquire: takeDrawLock has already done so, counting a collision on the way.
    explicit HeldLock (EventLock& taken) : lock (taken) {}
    ~HeldLock() { lock.release(); }
    HeldLock (const HeldLock&) = delete;
    HeldLock& operator= (const HeldLock&) = delete;

private:
    EventLock& lock;
};

bool insideHalfOpen (gui::Point point, int64_t left, int64_t top, int64_t right, int64_t bottom)
{
    // With left 10 and right 20, x = 10 is inside and x = 20 is not. A NaN coordinate fails the
    // comparisons and counts as outside.
    return point.x >= double (left) && point.x < double (right) && point.y >= double (top) && point.y < double (bottom);
}

} // namespace

EditorFrame::EditorFrame (int32_t width, int32_t height, EditorPort* port, ReadOnly readOnlyFlag)
    : gui::Frame (width, height), messagePort (port), readOnly (readOnlyFlag)
{
}

EditorFrame::~EditorFrame()
{
    // A hold still running gets a last record with pressed 0, so the receiver is told that the
    // press has ended.
    if (lcdHeld)
    {
        buttonDown = false;
        postPointer();
    }
}

// ---- Set-up ----

void EditorFrame::setLcdGeometry (const LcdGeometry& geometry)
{
    EventLock::Scoped hold (popupLock);
    lcd = geometry;
    // onLcdClick divides by the cell sizes, so neither may be below 1.
    lcd.cellWidth = std::max (lcd.cellWidth, 1);
    lcd.cellHeight = std::max (lcd.cellHeight, 1);
}

LcdGeometry EditorFrame::lcdGeometry()
{
    EventLock::Scoped hold (popupLock);
    return lcd;
}

void EditorFrame::setToggleRect (gui::Rect rect)
{
    EventLock::Scoped hold (popupLock);
    toggle = rect;
}

void EditorFrame::setKeyboardEntry (CountedRef<KeyboardEntry> entry)
{
    keyboard = std::move (entry);
}

// ---- The pop-up's region ----

void EditorFrame::setPopupRegion (gui::Ref<gui::OptionMenu> menu, int32_t column, int32_t row, int32_t width, int32_t height)
{
    gui::Ref<gui::OptionMenu> replaced; // released after the lock
    EventLock::Scoped hold (popupLock);
    replaced = std::exchange (popupMenu, std::move (menu));
    // An empty menu means disarmed, which is how clearPopupRegion works; the old edges are then
    // left unused.
    popupArmed = static_cast<bool> (popupMenu);
    if (! popupArmed)
        return;
    const double cellWidth = lcd.cellWidth;
    const double cellHeight = lcd.cellHeight;
    // With the LCD at 10, cells 8 wide, column 3 and width 20, the region runs from 34 to 194.
    // Doubles keep large columns and widths from overflowing.
    popupLeft = lcd.left + cellWidth * column;
    popupRight = lcd.left + cellWidth * (double (column) + width);
    popupTop = lcd.top + cellHeight * row;
    popupBottom = lcd.top + cellHeight * (double (row) + height);
}

void EditorFrame::clearPopupRegion()
{
    setPopupRegion ({}, 0, 0, 0, 0);
}

bool EditorFrame::beginPopupRebuild()
{
    EventLock::Scoped hold (popupLock);
    // Test and disarming share one hold of the lock, so no click can open the menu between them.
    // After true, the region stays disarmed until setPopupRegion is called.
    if (popupInUse)
        return false;
    popupArmed = false;
    return true;
}

void EditorFrame::popupClosed (gui::OptionMenu& menu)
{
    EventLock::Scoped hold (popupLock);
    popupInUse = false;
    // After any other result the region waits for the next setPopupRegion. A region cleared or
    // given another menu in the meantime is not armed by the old menu.
    if (menu.lastResult() == -1 && popupMenu.get() == &menu)
        popupArmed = true;
}

bool EditorFrame::isPopupArmed()
{
    EventLock::Scoped hold (popupLock);
    return popupArmed;
}

bool EditorFrame::isPopupInUse()
{
    EventLock::Scoped hold (popupLock);
    return popupInUse;
}

gui::Rect EditorFrame::popupRect()
{
    EventLock::Scoped hold (popupLock);
    if (! popupArmed)
        return {};
    return {gui::pixelFromCoordinate (popupLeft), gui::pixelFromCoordinate (popupTop), gui::pixelFromCoordinate (popupRight),
            gui::pixelFromCoordinate (popupBottom)};
}

// ---- The added operations ----

bool EditorFrame::onLcdClick (gui::Point point)
{
    // Every press is numbered, in its click and its pointer records: the
    // display may not have seen the last press end (the button came up
    // between two idles, or between two of its updates), and must not take
    // this press's pointer, on the LCD or off it, for the last one dragging.
    ++pressNumber;
    buttonDown = true;
    LcdGeometry geometry;
    gui::Rect toggleArea;
    {
        // Copies are taken so that the port calls and the open menu below run without the lock.
        EventLock::Scoped hold (popupLock);
        geometry = lcd;
        toggleArea = toggle;
    }

    bool handledByPopup = false;
    if (geometry.present && insideHalfOpen (point, geometry.left, geometry.top, geometry.right, geometry.bottom))
    {
        InputEvent click;
        click.kind = InputEvent::lcdClick;
        // With the LCD's left edge at 100 and cells 8 wide, x = 117.9 becomes 117, then 17 / 8 =
        // column 2.
        click.a = static_cast<int32_t> ((int64_t (truncatedPixel (point.x)) - geometry.left) / geometry.cellWidth);
        click.b = static_cast<int32_t> ((int64_t (truncatedPixel (point.y)) - geometry.top) / geometry.cellHeight);
        click.press = pressNumber;
        // Must run before the click is sent: it refreshes pointerX and pointerY, which the click
        // carries, and posts this press's number first.
        postPointer();

        gui::Ref<gui::OptionMenu> menuToOpen;
        gui::Point corner;
        {
            EventLock::Scoped hold (popupLock);
            if (popupArmed && popupMenu && point.x >= popupLeft && point.x <= popupRight && point.y >= popupTop
                && point.y <= popupBottom)
            {
                // Both flags change in the same hold as the test, so beginPopupRebuild sees the
                // region either still armed or already in use.
                popupArmed = false;
                popupInUse = true;
                // This reference keeps the menu alive while it is open, even if the region is
                // replaced meanwhile.
                menuToOpen = popupMenu;
                corner = {popupLeft, popupTop};
            }
        }
        if (menuToOpen)
        {
            // No lock is held while the menu is open; its close arms the region again.
            menuToOpen->popup (*this, corner);
            handledByPopup = true;
        }
        else
        {
            // Set only for presses that open no menu; from here idle follows the pointer.
            lcdHeld = true;
            click.c = pointerX;
            click.d = pointerY;
            sendInputEvent (messagePort, click);
        }
    }

    // Tested for presses on the LCD too, so where the two areas overlap one press sends both
    // events.
    if (! handledByPopup && insideHalfOpen (point, toggleArea.left, toggleArea.top, toggleArea.right, toggleArea.bottom))
    {
        InputEvent toggleEvent;
        toggleEvent.kind = InputEvent::toggle; // flag byte 0: every one counts
        sendInputEvent (messagePort, toggleEvent);
    }
    return handledByPopup;
}

void EditorFrame::onLcdWheel (float distance)
{
    if (readOnly == ReadOnly::yes)
        return;
    InputEvent wheelEvent;
    wheelEvent.kind = InputEvent::wheel;
    // Fractions are cut off: -1.5 is sent as -1.
    wheelEvent.a = truncatedPixel (distance);
    sendInputEvent (messagePort, wheelEvent);
}

void EditorFrame::postPointer()
{
    const gui::Point position = mousePosition();
    // The hold ends here, but the record below still goes out, carrying the release.
    if (! buttonDown)
        lcdHeld = false;
    // Stored before the port is tested, because onLcdClick reads them afterwards.
    pointerX = truncatedPixel (position.x);
    pointerY = truncatedPixel (position.y);
    if (messagePort == nullptr)
        return;
    PointerRecord pointer;
    pointer.x = pointerX;
    pointer.y = pointerY;
    pointer.pressed = buttonDown ? 1 : 0;
    pointer.press = pressNumber;
    messagePort->setPropertyLocked (pointerMessage, &pointer, static_cast<int32_t> (sizeof (pointer)));
}

// ---- Kit hooks ----

gui::MouseResult EditorFrame::onMouseDown (gui::Point where, gui::MouseButtons buttons)
{
    // Only a press that opened the menu stops here; the others also go on to the kit's own
    // handling.
    if (onLcdClick (where))
        return gui::MouseResult::handled;
    return gui::Frame::onMouseDown (where, buttons);
}

bool EditorFrame::onWheel (gui::Point where, float distance, gui::MouseButtons buttons)
{
    onLcdWheel (distance);
    return gui::Frame::onWheel (where, distance, buttons);
}

bool EditorFrame::onKeyDown (const gui::KeyEvent& key)
{
    // The hook comes first and can keep a key from the keyboard entry; either may be unset.
    if (keyHook && keyHook (key))
        return true;
    return keyboard && keyboard->handleKey (key);
}

void EditorFrame::idle()
{
    if (lcdHeld)
    {
        // Equality, not a bit test: pressing a second button during the hold counts as a release.
        buttonDown = (mouseButtons() & gui::buttons::allButtons) == gui::buttons::left;
        postPointer();
    }
    gui::Frame::idle();
}

void EditorFrame::takeDrawLock()
{
    // The attempt without waiting exists to notice a busy lock, so that it can be counted before
    // the wait.
    if (drawingLock.tryAcquire())
        return;
    collisions.fetch_add (1);
    drawingLock.acquire();
}

void EditorFrame::render (gui::Image& target)
{
    takeDrawLock();
    const HeldLock held (drawingLock);
    gui::Frame::render (target);
}

std::vector<gui::Rect> EditorFrame::renderDirty (gui::Image& target)
{
    if (target.width() != width() || target.height() != height())
    {
        render (target); // the kit would call render itself, under the lock we hold
        // The whole area is reported, since render has drawn all of it.
        return {bounds()};
    }
    takeDrawLock();
    // The returned list is built before held is destroyed, so the kit's drawing runs entirely
    // under the lock.
    const HeldLock held (drawingLock);
    return gui::Frame::renderDirty (target);
}
