/*
 * Holds a view's rectangle, background, offset and opacity, and asks its frame for a redraw when
 * one of them changes. Each setter returns early if the value is the same, otherwise stores it and
 * calls setDirty, which raises the flag and invalidates the area on the frame, if there is one.
 * draw later reads the same fields.
 */
#include "platform/gui/View.h"

#include "platform/gui/Frame.h"

#include <cmath>

namespace gui
{

View::View (Rect rect) : area (rect) {}

View::~View()
{
    if (Frame* const onFrame = frame())
        onFrame->removeView (*this);
}

void View::setRect (Rect rect)
{
    if (rect == area)
        return;
    // The old area must be invalidated before it is overwritten: setDirty below reports only the
    // new one, and the old picture would stay behind.
    if (Frame* const onFrame = frame())
        onFrame->invalidate (area);
    area = rect;
    setDirty();
}

void View::setBackground (Ref<Bitmap> bitmap)
{
    if (bitmap == backgroundBitmap)
        return;
    backgroundBitmap = std::move (bitmap);
    setDirty();
}

void View::setBackgroundOffset (Offset newOffset)
{
    if (newOffset.x == offset.x && newOffset.y == offset.y)
        return;
    offset = newOffset;
    setDirty();
}

void View::setAlpha (float newOpacity)
{
    // NaN is unequal even to itself, so the early return below would not catch a repeated one.
    if (std::isnan (newOpacity))
        newOpacity = 0.0f;
    if (newOpacity == opacity)
        return;
    opacity = newOpacity;
    setDirty();
}

void View::setDirty (bool dirty)
{
    dirtyFlag.store (dirty, std::memory_order_release);
    if (dirty)
        if (Frame* const onFrame = frame())
            onFrame->invalidate (area);
}

void View::draw (DrawContext& context)
{
    if (backgroundBitmap)
        context.drawBitmap (*backgroundBitmap, area, offset, opacity);
}

MouseResult View::onMouseDown (Point, MouseButtons) { return MouseResult::notHandled; }
MouseResult View::onMouseUp (Point, MouseButtons) { return MouseResult::notHandled; }
MouseResult View::onMouseMoved (Point, MouseButtons) { return MouseResult::notHandled; }
bool View::onWheel (Point, float, MouseButtons) { return false; }

bool View::isTypeOf (std::string_view className) const { return className == "CView" || className == "CBaseObject"; }

} // namespace gui
