// KickButton: a push button whose picture holds the released look above the
// pressed look (frame height: half the picture unless given). A left press
// sets the value 1 and tells the listener, the release sets 0 and tells it
// again, wherever the pointer is then: every click gives exactly two calls.
#pragma once

#include "platform/gui/Control.h"

#include <cstdint>

namespace gui
{

class KickButton : public Control
{
public:
    // frameHeight -1: half the picture's height.
    KickButton (
        Rect rect, ControlListener* listener, int32_t tag, Ref<Bitmap> picture, Offset offset = {}, int32_t frameHeight = -1);

    int32_t frameHeight() const;
    bool isPressed() const { return pressed; }

    void draw (DrawContext& context) override;
    MouseResult onMouseDown (Point where, MouseButtons buttons) override;
    MouseResult onMouseMoved (Point where, MouseButtons buttons) override;
    MouseResult onMouseUp (Point where, MouseButtons buttons) override;
    bool isTypeOf (std::string_view className) const override;

private:
    int32_t givenFrameHeight;
    bool pressed = false; // [window]
};

} // namespace gui
