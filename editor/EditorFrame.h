// EditorFrame: the editor panel's frame. Beside the kit frame's own work it
// turns clicks on the LCD's character cells into LCD-click events (message
// 100100), reports the pointer (100101) while such a click is held, sends
// the wheel to the display unless the panel is read-only, sends a toggle
// event for clicks in the toggle rectangle, opens the browse pop-up for a
// click in its armed region, forwards typed keys through the keyboard entry
// while it is installed, and draws only while it holds drawLock.
//
// The pop-up is the kit's non-modal menu: a click in the armed region
// disarms it, then opens the menu with no lock held; when the menu closes
// without a choice the pop-up (BrowserPopup, through popupClosed) arms the
// region again.
//
// Threads: the handlers, idle, keys and drawing on the window thread.
// setLcdGeometry, setToggleRect and the pop-up calls come from the window
// thread or the listener thread; popupLock guards the LCD geometry, the
// toggle rectangle and the pop-up members for the length of a copy.
// drawLock is held by every render and by whoever changes views from
// another thread (the LCD view's update). Lock order: a BrowserPopup's lock,
// then popupLock; drawLock is never taken while popupLock is held.
#pragma once

#include "editor/EditorPort.h"
#include "foundation/CountedRef.h"
#include "foundation/EventLock.h"
#include "platform/gui/Frame.h"
#include "platform/gui/OptionMenu.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <vector>

class KeyboardEntry;

// The pixel rectangle of the LCD's character cells and the pitch of one cell.
struct LcdGeometry
{
    bool present = false;   // an LCD view set it
    int32_t left = 0;
    int32_t top = 0;
    int32_t right = 0;      // exclusive
    int32_t bottom = 0;     // exclusive
    int32_t cellWidth = 1;  // at least 1
    int32_t cellHeight = 1; // at least 1
};

enum class ReadOnly
{
    no,
    yes // the wheel sends nothing to the display
};

class EditorFrame : public gui::Frame
{
public:
    // port may be null: then nothing is sent.
    EditorFrame (int32_t width, int32_t height, EditorPort* port, ReadOnly readOnly);
    // A click still held is reported released first (pressed 0), so that
    // the display does not keep dragging.
    ~EditorFrame() override;

    // ---- Set-up ----
    void setLcdGeometry (const LcdGeometry& geometry); // [any]
    LcdGeometry lcdGeometry();                         // [any]
    void setToggleRect (gui::Rect rect);               // [any]
    // [window] Keys typed while the entry is installed go to the display.
    void setKeyboardEntry (CountedRef<KeyboardEntry> entry);
    // [window] Asked first for every key (a pop-up that takes the keyboard
    // while shown); a key it takes goes nowhere else.
    void setKeyHook (std::function<bool (const gui::KeyEvent& key)> hook) { keyHook = std::move (hook); }

    // ---- The browse pop-up's region [any] ----
    // Arms the region (in cells of the LCD) for menu; a null menu disarms.
    void setPopupRegion (gui::Ref<gui::OptionMenu> menu, int32_t column, int32_t row, int32_t width, int32_t height);
    void clearPopupRegion();
    // Disarms for a rebuild of the menus unless the menu is open (or being
    // opened): false then, and nothing changes.
    bool beginPopupRebuild();
    // [window] The menu closed: it is no longer in use; with nothing chosen
    // it is armed again, unless the region was cleared or given another menu.
    void popupClosed (gui::OptionMenu& menu);
    bool isPopupArmed();
    bool isPopupInUse();
    gui::Rect popupRect(); // the armed region in pixels (edges included)

    // ---- The added operations [window] ----
    // Handles a press at point; true when it opened the pop-up.
    virtual bool onLcdClick (gui::Point point);
    virtual void onLcdWheel (float distance);
    void postPointer();

    // ---- Kit hooks [window] ----
    gui::MouseResult onMouseDown (gui::Point where, gui::MouseButtons buttons) override;
    bool onWheel (gui::Point where, float distance, gui::MouseButtons buttons) override;
    bool onKeyDown (const gui::KeyEvent& key) override;
    void idle() override;
    void render (gui::Image& target) override;
    std::vector<gui::Rect> renderDirty (gui::Image& target) override;

    EventLock& drawLock() { return drawingLock; }
    int32_t drawCollisions() const { return collisions.load(); } // renders that had to wait for drawLock
    bool isLcdHeld() const { return lcdHeld; }                   // [window]
    EditorPort* port() const { return messagePort; }

private:
    void takeDrawLock();

    EditorPort* const messagePort;    // may be null
    const ReadOnly readOnly;
    CountedRef<KeyboardEntry> keyboard; // [window]
    std::function<bool (const gui::KeyEvent&)> keyHook;

    // [window] the held click
    bool lcdHeld = false;             // idle keeps reporting the pointer
    bool buttonDown = false;          // pressed state sent with the pointer
    int32_t pointerX = 0;             // last pointer position sent
    int32_t pointerY = 0;
    uint8_t pressNumber = 0;          // counts the frame's presses (wrapping): in LCD clicks and pointer records

    // under popupLock
    EventLock popupLock {"popupLock"};
    LcdGeometry lcd;
    gui::Rect toggle;
    gui::Ref<gui::OptionMenu> popupMenu; // the pop-up's top menu while armed or in use
    bool popupArmed = false;
    bool popupInUse = false;          // opened by a click and not yet closed
    double popupLeft = 0.0;           // the region in pixels, edges included
    double popupTop = 0.0;
    double popupRight = 0.0;
    double popupBottom = 0.0;

    EventLock drawingLock {"drawLock"};            // held by every render and by view changes from other threads
    std::atomic<int32_t> collisions {0};
};
