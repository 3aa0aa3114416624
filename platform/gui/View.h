// View: a rectangle of a frame that draws itself and may answer the mouse.
// A view is owned by whoever made it (often through Ref); a frame only
// lists the views added to it, in z-order, and never destroys one. A view
// destroyed while on a frame leaves it first.
// Threads: drawn on the window thread; other threads change a view only
// under the owner's draw lock, which the window thread holds while it
// renders. Nothing here is called from the audio thread.
#pragma once

#include "platform/gui/Bitmap.h"
#include "platform/gui/DrawContext.h"
#include "platform/gui/GuiShared.h"
#include "platform/gui/GuiTypes.h"

#include <atomic>
#include <string_view>

namespace gui
{

class Frame;

class View : public SharedObject
{
public:
    explicit View (Rect rect);
    ~View() override;

    Rect rect() const { return area; }
    void setRect (Rect rect); // redraws the old and the new area

    // The picture behind the view: drawn from the offset into the rect.
    void setBackground (Ref<Bitmap> bitmap); // marks the view dirty when it changes
    Bitmap* background() const { return backgroundBitmap.get(); }
    void setBackgroundOffset (Offset offset);
    Offset backgroundOffset() const { return offset; }
    void setAlpha (float opacity);
    float alpha() const { return opacity; }

    // Dirty: the view's area is redrawn at the next render of its frame.
    void setDirty (bool dirty = true);
    bool isDirty() const { return dirtyFlag.load (std::memory_order_acquire); }

    void setMouseEnabled (bool enabled) { mouseEnabled = enabled; }
    bool isMouseEnabled() const { return mouseEnabled; }

    // The frame the view is on, or null.
    Frame* frame() const { return owningFrame.load (std::memory_order_acquire); }

    virtual void draw (DrawContext& context); // the background, when there is one

    // Pointer events in frame coordinates. A view that answers handled to
    // a press receives the moves and the release that follow.
    virtual MouseResult onMouseDown (Point where, MouseButtons buttons);
    virtual MouseResult onMouseUp (Point where, MouseButtons buttons);
    virtual MouseResult onMouseMoved (Point where, MouseButtons buttons);
    virtual bool onWheel (Point where, float distance, MouseButtons buttons); // true when used

    // Type test by class name: every view answers "CView" and "CBaseObject";
    // subclasses add their own names.
    virtual bool isTypeOf (std::string_view className) const;

private:
    friend class Frame;
    void attachTo (Frame* frame) { owningFrame.store (frame, std::memory_order_release); }

    Rect area;
    Ref<Bitmap> backgroundBitmap;
    Offset offset;
    float opacity = 1.0f;
    std::atomic<bool> dirtyFlag {true};
    bool mouseEnabled = true;
    std::atomic<Frame*> owningFrame {nullptr};
};

} // namespace gui
