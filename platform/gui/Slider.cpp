/*
 * Turns a control's value into a handle position along one axis, and pointer positions back into
 * values. handleRect() and valueAt() are inverses up to pixel rounding and share
 * countsFromMaximum() for the direction, so a change to one needs its match in the other. A left
 * press stores the pointer's distance from the handle's centre, moves reuse it through dragTo(),
 * and the release ends the drag.
 */
#include "platform/gui/Slider.h"

#include <cmath>

namespace gui
{

Slider::Slider (Rect rect, ControlListener* listener, int32_t tag, int32_t minimumPosition, int32_t maximumPosition,
    Ref<Bitmap> handle, Ref<Bitmap> background, Offset backgroundOffset, int32_t style)
    : Control (rect, listener, tag, std::move (background)), minimum (minimumPosition), maximum (maximumPosition),
      handleBitmap (std::move (handle)), sliderStyleBits (style)
{
    setBackgroundOffset (backgroundOffset);
    setWheelStep (0.1f);
}

bool Slider::countsFromMaximum() const
{
    // Only the top and right bits are tested; without them a vertical slider counts from the
    // maximum and a horizontal one from the minimum.
    return isVertical() ? (sliderStyleBits & sliderStyle::top) == 0 : (sliderStyleBits & sliderStyle::right) != 0;
}

Rect Slider::handleRect() const
{
    const int64_t handleWidth = handleBitmap ? handleBitmap->width() : 0;
    const int64_t handleHeight = handleBitmap ? handleBitmap->height() : 0;
    const double fromMinimum = countsFromMaximum() ? 1.0 - limitToUnit (value()) : limitToUnit (value());
    // With positions 10 to 110 and value 0.25, a left style gives 10 + 25 = 35 and a bottom style
    // 10 + 75 = 85.
    const int64_t along = int64_t (minimum) + std::llround (fromMinimum * double (travel()));
    const Rect area = rect();
    if (isVertical())
        return Rect::fromSize (area.left + (area.width() - handleWidth) / 2, along, handleWidth, handleHeight);
    return Rect::fromSize (along, area.top + (area.height() - handleHeight) / 2, handleWidth, handleHeight);
}

float Slider::valueAt (Point centre) const
{
    const int64_t handleSize = handleBitmap ? (isVertical() ? handleBitmap->height() : handleBitmap->width()) : 0;
    const double position = isVertical() ? centre.y : centre.x;
    // A maximum at or below the minimum makes the travel 0, which can't be divided by; the value
    // then stays as it is.
    if (travel() == 0 || std::isnan (position))
        return value();
    // Undoes handleRect(): for the bottom style above and a handle 20 high, centre 95 gives (95 -
    // 10 - 10) / 100 = 0.75, so the value is 0.25.
    const double fromMinimum = (position - double (handleSize) / 2.0 - minimum) / double (travel());
    return limitToUnit (static_cast<float> (countsFromMaximum() ? 1.0 - fromMinimum : fromMinimum));
}

void Slider::draw (DrawContext& context)
{
    View::draw (context);
    if (handleBitmap)
        context.drawBitmap (*handleBitmap, handleRect(), {0, 0}, alpha());
}

void Slider::dragTo (Point where) { changeValueByUser (valueAt ({where.x - grabOffset.x, where.y - grabOffset.y})); }

MouseResult Slider::onMouseDown (Point where, MouseButtons buttons)
{
    if ((buttons & buttons::left) == 0)
        return MouseResult::notHandled;
    dragging = true;
    const Rect handleArea = handleRect();
    // Stays zero for a press beside the handle, which makes dragTo() centre the handle on the
    // pointer.
    grabOffset = {};
    if (handleArea.contains (where))
        grabOffset = {where.x - (double (handleArea.left) + handleArea.right) / 2.0,
            where.y - (double (handleArea.top) + handleArea.bottom) / 2.0};
    dragTo (where);
    return MouseResult::handled;
}

MouseResult Slider::onMouseMoved (Point where, MouseButtons)
{
    // Depends on the flag from the press, not on the buttons reported with the move.
    if (!dragging)
        return MouseResult::notHandled;
    dragTo (where);
    return MouseResult::handled;
}

MouseResult Slider::onMouseUp (Point, MouseButtons)
{
    const bool wasDragging = dragging;
    dragging = false;
    return wasDragging ? MouseResult::handled : MouseResult::notHandled;
}

bool Slider::isTypeOf (std::string_view className) const { return className == "CSlider" || Control::isTypeOf (className); }

// Forces the axis whatever the caller passes: style 9 becomes (9 | 2) & ~1 = 10. Clearing the
// horizontal bit matters because isVertical() tests only that one.
VerticalSlider::VerticalSlider (Rect rect, ControlListener* listener, int32_t tag, int32_t minimumPosition,
    int32_t maximumPosition, Ref<Bitmap> handle, Ref<Bitmap> background, Offset backgroundOffset, int32_t style)
    : Slider (rect, listener, tag, minimumPosition, maximumPosition, std::move (handle), std::move (background), backgroundOffset,
        (style | sliderStyle::vertical) & ~sliderStyle::horizontal)
{}

bool VerticalSlider::isTypeOf (std::string_view className) const
{
    return className == "CVerticalSlider" || Slider::isTypeOf (className);
}

HorizontalSlider::HorizontalSlider (Rect rect, ControlListener* listener, int32_t tag, int32_t minimumPosition,
    int32_t maximumPosition, Ref<Bitmap> handle, Ref<Bitmap> background, Offset backgroundOffset, int32_t style)
    : Slider (rect, listener, tag, minimumPosition, maximumPosition, std::move (handle), std::move (background), backgroundOffset,
        (style | sliderStyle::horizontal) & ~sliderStyle::vertical)
{}

bool HorizontalSlider::isTypeOf (std::string_view className) const
{
    // Falls back to the parent's names, so this also answers to "CSlider".
    return className == "CHorizontalSlider" || Slider::isTypeOf (className);
}

} // namespace gui
