// MovieBitmap: a control that shows one frame of a strip of equal frames
// stacked vertically (its background): frame int(v x (frames - 1) + 0.5) for
// the value v (limited to 0..1), taken from source y = offset y + frame x
// frame height. Without a background it draws nothing; a frame that lies
// past the end of the strip draws nothing either (the source is clipped).
// It does not answer the mouse. Also stripFrameIndex, which knobs share.
#pragma once

#include "platform/gui/Control.h"

#include <cstdint>

namespace gui
{

// The frame a value selects among frameCount frames; -1 when there are none.
int32_t stripFrameIndex (float value, int32_t frameCount);

// Draws frame `frame` of a strip into the rect (nothing for a negative frame).
void drawStripFrame (
    DrawContext& context, const Bitmap& strip, Rect rect, Offset offset, int32_t frame, int32_t frameHeight, float opacity);

class MovieBitmap : public Control
{
public:
    MovieBitmap (Rect rect, ControlListener* listener, int32_t tag, int32_t frameCount, int32_t frameHeight, Ref<Bitmap> strip,
        Offset offset = {});
    // Frames of the rect's height, as many as the strip holds.
    MovieBitmap (Rect rect, ControlListener* listener, int32_t tag, Ref<Bitmap> strip, Offset offset = {});

    int32_t frameCount() const { return frames; }
    int32_t frameHeight() const { return heightOfFrame; }
    void setFrames (int32_t frameCount, int32_t frameHeight);
    int32_t currentFrame() const { return stripFrameIndex (value(), frames); }

    void draw (DrawContext& context) override;
    bool isTypeOf (std::string_view className) const override;

private:
    int32_t frames;
    int32_t heightOfFrame;
};

} // namespace gui
