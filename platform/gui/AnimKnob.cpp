/*
 * Turns mouse drags into knob values and draws the strip frame that fits the value. A press fixes
 * the knob mode and the starting point and angle; moves then update the value by that mode until
 * the release ends the drag. Both circular modes measure angles clockwise from the lower left,
 * where a sweep of three quarters of a turn covers 0 to 1. NaN marks a pointer without a
 * direction, and such moves leave the value alone.
 */
#include "platform/gui/AnimKnob.h"

#include "platform/gui/MovieBitmap.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <numbers>

namespace gui
{
namespace
{

std::atomic<int32_t> sharedKnobMode {static_cast<int32_t> (KnobMode::circular)};

constexpr double fullTurn = 2.0 * std::numbers::pi;
constexpr double sweep = 1.5 * std::numbers::pi; // three quarters of a turn
constexpr double startAngle = 1.25 * std::numbers::pi; // the lower left, counter-clockwise from the right

} // namespace

void setKnobMode (KnobMode mode) { sharedKnobMode.store (static_cast<int32_t> (mode), std::memory_order_release); }

KnobMode knobMode() { return static_cast<KnobMode> (sharedKnobMode.load (std::memory_order_acquire)); }

KnobMode knobModeFromNumber (int32_t number, KnobMode fallback)
{
    switch (number)
    {
    case 0: return KnobMode::circular;
    case 1: return KnobMode::relativeCircular;
    case 2: return KnobMode::linear;
    default: return fallback;
    }
}

AnimKnob::AnimKnob (
    Rect rect, ControlListener* listener, int32_t tag, int32_t frameCount, int32_t frameHeight, Ref<Bitmap> strip, Offset offset)
    : Control (rect, listener, tag, std::move (strip)), frames (std::max (frameCount, 0)),
      heightOfFrame (std::max (frameHeight, 0))
{
    setBackgroundOffset (offset);
    setWheelStep (0.1f);
}

AnimKnob::AnimKnob (Rect rect, ControlListener* listener, int32_t tag, Ref<Bitmap> strip, Offset offset)
    : AnimKnob (rect, listener, tag, 0, static_cast<int32_t> (std::clamp<int64_t> (rect.height(), 1, INT32_MAX)), strip, offset)
{
    // strip was passed on as a copy, so it is still valid here, and the height is at least 1, so
    // the division cannot fail. A strip 1240 high with 40-pixel frames gives 31.
    frames = strip ? strip->height() / heightOfFrame : 0;
}

int32_t AnimKnob::currentFrame() const { return stripFrameIndex (value(), frames); }

void AnimKnob::draw (DrawContext& context)
{
    if (Bitmap* const strip = background())
        drawStripFrame (context, *strip, rect(), Offset {}, currentFrame(), heightOfFrame, alpha()); // from the strip's origin
}

double AnimKnob::angleFromStart (Point where) const
{
    const double centreX = (double (rect().left) + rect().right) / 2.0;
    const double centreY = (double (rect().top) + rect().bottom) / 2.0;
    const double dx = where.x - centreX;
    const double dy = centreY - where.y; // up is positive
    if (std::isnan (dx) || std::isnan (dy) || (dx == 0.0 && dy == 0.0))
        return std::nan ("");
    const double clockwise = startAngle - std::atan2 (dy, dx);
    // Subtracting whole turns brings the angle into one turn. Straight up is 1.25 pi - 0.5 pi =
    // 0.75 pi, half the sweep, so the value is 0.5.
    return clockwise - fullTurn * std::floor (clockwise / fullTurn); // 0 .. 2 pi
}

float AnimKnob::valueAtAngle (double angle) const
{
    if (angle <= sweep)
        return static_cast<float> (angle / sweep);
    // In the gap at the bottom: the nearer end.
    return angle < sweep + (fullTurn - sweep) / 2.0 ? 1.0f : 0.0f;
}

MouseResult AnimKnob::onMouseDown (Point where, MouseButtons buttons)
{
    if ((buttons & buttons::left) == 0)
        return MouseResult::notHandled;
    dragging = true;
    // The mode is copied so that a change of the shared setting waits for the next press.
    dragMode = knobMode();
    lastPoint = where;
    lastAngle = angleFromStart (where);
    // Only the circular mode jumps to the pointer at the press; the others start from the present
    // value.
    if (dragMode == KnobMode::circular && !std::isnan (lastAngle))
        changeValueByUser (valueAtAngle (lastAngle));
    return MouseResult::handled;
}

MouseResult AnimKnob::onMouseMoved (Point where, MouseButtons buttons)
{
    if (!dragging)
        return MouseResult::notHandled;
    switch (dragMode)
    {
    case KnobMode::linear:
    {
        // Step by step from the last point, so that shift can change the speed mid-drag.
        const double pixels = (lastPoint.y - where.y) + (where.x - lastPoint.x);
        // Moving 20 pixels up adds 0.1, or 0.01 with shift.
        const double speed = (buttons & buttons::shift) != 0 ? 0.1 : 1.0;
        const double moved = value() + pixels * speed / linearRangePixels;
        // lastPoint advances only with a usable result, so one bad coordinate does not spoil the
        // rest of the drag.
        if (!std::isnan (moved))
        {
            lastPoint = where;
            changeValueByUser (static_cast<float> (moved));
        }
        break;
    }
    case KnobMode::circular:
    {
        const double angle = angleFromStart (where);
        if (!std::isnan (angle))
            changeValueByUser (valueAtAngle (angle));
        break;
    }
    case KnobMode::relativeCircular:
    {
        const double angle = angleFromStart (where);
        if (std::isnan (angle))
            break;
        // After a press on the exact centre there is no angle to compare with, so the first real
        // one becomes the base.
        if (std::isnan (lastAngle))
        {
            lastAngle = angle;
            break;
        }
        double turned = angle - lastAngle; // clockwise, the shorter way round
        // Passing the lower left makes the angle jump by a whole turn. From 1.9 pi to 0.1 pi the
        // difference is -1.8 pi, which becomes 0.2 pi and adds about 0.13.
        turned -= fullTurn * std::round (turned / fullTurn);
        lastAngle = angle;
        changeValueByUser (static_cast<float> (value() + turned / sweep));
        break;
    }
    }
    return MouseResult::handled;
}

MouseResult AnimKnob::onMouseUp (Point, MouseButtons)
{
    const bool wasDragging = dragging;
    dragging = false;
    return wasDragging ? MouseResult::handled : MouseResult::notHandled;
}

bool AnimKnob::isTypeOf (std::string_view className) const { return className == "CAnimKnob" || Control::isTypeOf (className); }

} // namespace gui
