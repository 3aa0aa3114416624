/*
 * A momentary button built on Control, which holds its value and picture. The pressed flag ties
 * the mouse handlers together: a left press sets it, and moves and releases are refused while it
 * is clear. Drawing looks at the value, not at the flag.
 */
#include "platform/gui/KickButton.h"

#include "platform/gui/MovieBitmap.h"

namespace gui
{

KickButton::KickButton (
    Rect rect, ControlListener* listener, int32_t tag, Ref<Bitmap> picture, Offset offset, int32_t frameHeight)
    : Control (rect, listener, tag, std::move (picture)), givenFrameHeight (frameHeight)
{
    setBackgroundOffset (offset);
}

int32_t KickButton::frameHeight() const
{
    // A given height of 0 is kept as 0; a negative one selects half the picture, so 41 rows give
    // 20.
    if (givenFrameHeight >= 0)
        return givenFrameHeight;
    return background() != nullptr ? background()->height() / 2 : 0;
}

void KickButton::draw (DrawContext& context)
{
    if (Bitmap* const picture = background())
        drawStripFrame (context, *picture, rect(), backgroundOffset(), value() >= 0.5f ? 1 : 0, frameHeight(), alpha());
}

MouseResult KickButton::onMouseDown (Point, MouseButtons buttons)
{
    if ((buttons & buttons::left) == 0)
        return MouseResult::notHandled;
    pressed = true;
    changeValueByUser (1.0f);
    return MouseResult::handled;
}

MouseResult KickButton::onMouseMoved (Point, MouseButtons) { return pressed ? MouseResult::handled : MouseResult::notHandled; }

MouseResult KickButton::onMouseUp (Point, MouseButtons)
{
    if (!pressed)
        return MouseResult::notHandled;
    // Cleared before the value change is reported, so a listener called from it already finds
    // isPressed() false.
    pressed = false;
    changeValueByUser (0.0f);
    return MouseResult::handled;
}

bool KickButton::isTypeOf (std::string_view className) const
{
    return className == "CKickButton" || Control::isTypeOf (className);
}

} // namespace gui
