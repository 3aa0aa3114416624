// AnimKnob: a knob drawn as one frame of a strip and turned with the left
// button. Frame i comes from the strip's own origin (x 0, y i x frame
// height) and fills the knob's rect. The offset is kept as the knob's
// background offset (the editor gives a knob its panel position, as it
// gives a slider) but never moves the frames: the strip is the knob's only
// picture, and a panel position read as a place in it shows nothing.
// How a drag turns it is one process-wide knob mode, read at each press:
// circular (the value follows the pointer's angle around the centre, 0 at
// the lower left, 1 at the lower right after three quarters of a turn
// clockwise), relative circular (the angle the pointer turns through is
// added) or linear (up or right adds, 200 pixels for the whole range, a
// tenth as fast with shift held).
#pragma once

#include "platform/gui/Control.h"

#include <cstdint>

namespace gui
{

enum class KnobMode : int32_t
{
    circular = 0,
    relativeCircular = 1,
    linear = 2,
};

void setKnobMode (KnobMode mode); // [any] process-wide, shared by every editor
KnobMode knobMode(); // [any]
// The mode numbered 0, 1 or 2; any other number gives the fallback.
KnobMode knobModeFromNumber (int32_t number, KnobMode fallback);

class AnimKnob : public Control
{
public:
    static constexpr double linearRangePixels = 200.0;

    AnimKnob (Rect rect, ControlListener* listener, int32_t tag, int32_t frameCount, int32_t frameHeight, Ref<Bitmap> strip,
        Offset offset = {});
    // Frames of the rect's height (at least one pixel), as many as the strip holds.
    AnimKnob (Rect rect, ControlListener* listener, int32_t tag, Ref<Bitmap> strip, Offset offset = {});

    int32_t frameCount() const { return frames; }
    int32_t frameHeight() const { return heightOfFrame; }
    int32_t currentFrame() const;

    void draw (DrawContext& context) override;
    MouseResult onMouseDown (Point where, MouseButtons buttons) override;
    MouseResult onMouseMoved (Point where, MouseButtons buttons) override;
    MouseResult onMouseUp (Point where, MouseButtons buttons) override;
    bool isTypeOf (std::string_view className) const override;

private:
    // Clockwise angle from the value-0 direction, in radians; NaN at the centre.
    double angleFromStart (Point where) const;
    float valueAtAngle (double angle) const;

    int32_t frames;
    int32_t heightOfFrame;
    KnobMode dragMode = KnobMode::circular; // [window] taken at the press
    bool dragging = false;
    Point lastPoint; // [window] linear mode: where the last move was taken
    double lastAngle = 0.0; // [window] relative mode: the pointer's last angle
};

} // namespace gui
