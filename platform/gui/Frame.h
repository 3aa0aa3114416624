// Frame: the top of a panel. It lists its views in z-order (the order of
// adding; removing and adding again brings a view to the top), routes
// pointer, wheel and key events to them, keeps the dirty areas, and renders
// the background, the views and any open pop-up menu into an RGBA image.
// It never destroys a view. Subclasses (the editor's frame) override the
// event and idle hooks and the two render calls.
// Threads: events, idle and rendering on the window thread. Other threads
// change views only under the owner's draw lock, which the window thread
// also holds while it renders (the editor's frame takes it in its render
// overrides). The view list and the dirty areas each have their own lock,
// so adding, removing and invalidating are safe from any thread.
#pragma once

#include "platform/gui/Bitmap.h"
#include "platform/gui/GuiTypes.h"
#include "platform/gui/Image.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

namespace gui
{

class OptionMenu;
class View;

class Frame
{
public:
    static constexpr size_t maxDirtyRects = 256; // beyond this the dirty areas merge into one

    Frame (int32_t width, int32_t height); // sides limited to 1 .. Image::maxSide
    virtual ~Frame(); // the views stay alive, off the frame
    Frame (const Frame&) = delete;
    Frame& operator= (const Frame&) = delete;

    int32_t width() const { return bounds().right; }
    int32_t height() const { return bounds().bottom; }
    Rect bounds() const { return area; }

    void setBackground (Ref<Bitmap> bitmap); // drawn from (0, 0) behind everything
    Bitmap* background() const { return backgroundBitmap.get(); }
    void setBackgroundColour (Colour colour); // where the background picture does not reach

    // [any] Views. addView puts the view on top; false when it is already
    // on a frame. removeView takes it off (false when it is not on this one).
    bool addView (View& view);
    bool removeView (View& view);
    // [any] A view kept above every other (a frame drawn round the panel):
    // views added later go below it. Null: none.
    void setTopView (View* view);
    bool isChild (const View& view) const;
    int32_t viewCount() const;
    std::vector<View*> views() const; // from the bottom to the top
    View* viewAt (Point where) const; // the topmost mouse-enabled view there

    // [window] Input, from the window or a test: the pointer state is
    // recorded, an open menu takes pointer events first, then the hooks run.
    MouseResult mouseDown (Point where, MouseButtons buttons);
    MouseResult mouseUp (Point where, MouseButtons buttons);
    MouseResult mouseMoved (Point where, MouseButtons buttons);
    bool wheel (Point where, float distance, MouseButtons buttons);
    bool keyDown (const KeyEvent& key);
    Point mousePosition() const;
    MouseButtons mouseButtons() const { return currentButtons.load (std::memory_order_acquire); }

    // Hooks. By default a press goes to the topmost view under the pointer,
    // which then gets the moves and the release; the wheel goes to the
    // topmost view there that uses it; keys are not used.
    virtual MouseResult onMouseDown (Point where, MouseButtons buttons);
    virtual MouseResult onMouseUp (Point where, MouseButtons buttons);
    virtual MouseResult onMouseMoved (Point where, MouseButtons buttons);
    virtual bool onWheel (Point where, float distance, MouseButtons buttons);
    virtual bool onKeyDown (const KeyEvent& key);
    virtual void idle(); // called by the owner's idle; nothing by default

    // [any] Dirty areas: redrawn by the next renderDirty.
    void invalidate (Rect area);
    void invalidateAll() { invalidate (bounds()); }
    bool hasDirtyArea() const;
    std::vector<Rect> dirtyRects() const;

    // [window] render draws the whole frame; renderDirty only the dirty
    // areas, which it returns (and forgets). The target is resized to the
    // frame when its size differs (then everything is drawn).
    virtual void render (Image& target);
    virtual std::vector<Rect> renderDirty (Image& target);

    // Menus open on this frame, the root first.
    bool hasOpenMenu() const;
    std::vector<OptionMenu*> openMenus() const;

private:
    friend class OptionMenu;
    // A root menu (no parent) closes any open menu first; a submenu closes
    // the menus opened after its parent.
    void pushMenu (OptionMenu& menu, OptionMenu* parent);
    void closeMenusAbove (const OptionMenu* menu); // every menu opened after it
    void closeMenusFrom (const OptionMenu* menu); // it and every menu opened after it
    void closeMenusAboveLocked (const OptionMenu* menu);
    void closeMenusFromLocked (const OptionMenu* menu);
    OptionMenu* menuAt (Point where) const;
    OptionMenu* rootMenuOrNull() const;

    void drawArea (Image& target, Rect area);
    std::vector<Rect> takeDirtyRects();
    void releaseCapture (const View* view);

    Rect area;
    Ref<Bitmap> backgroundBitmap;
    Colour backgroundColour {0, 0, 0, 255};

    mutable std::mutex viewMutex; // guards viewList, openMenuList, captured; never held while calling a view's input hook
    std::vector<View*> viewList; // bottom to top
    View* topView = nullptr; // stays last in viewList while on it
    std::vector<OptionMenu*> openMenuList;
    View* captured = nullptr; // took the last press

    mutable std::mutex dirtyMutex; // a leaf lock
    std::vector<Rect> dirty;

    std::atomic<double> pointerX {0.0};
    std::atomic<double> pointerY {0.0};
    std::atomic<MouseButtons> currentButtons {0};
};

} // namespace gui
