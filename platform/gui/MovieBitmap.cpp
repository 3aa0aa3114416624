/*
 * Turns a control value into a frame number and that number into a vertical source offset for
 * drawBitmap. No current frame is stored: draw() works it out from the value each time.
 */
#include "platform/gui/MovieBitmap.h"

#include <algorithm>

namespace gui
{

int32_t stripFrameIndex (float value, int32_t frameCount)
{
    if (frameCount <= 0)
        return -1;
    // Rounds to the nearest frame: 0.6 among 5 frames gives 0.6 x 4 + 0.5 = 2.9, so frame 2.
    const double position = double (limitToUnit (value)) * double (frameCount - 1) + 0.5;
    return std::clamp (static_cast<int32_t> (position), 0, frameCount - 1);
}

void drawStripFrame (
    DrawContext& context, const Bitmap& strip, Rect rect, Offset offset, int32_t frame, int32_t frameHeight, float opacity)
{
    if (frame < 0)
        return;
    // Computed in 64 bits, because the frame number times its height can exceed int32.
    const int64_t sourceY = int64_t (offset.y) + int64_t (frame) * std::max (frameHeight, 0);
    if (sourceY >= strip.height() || sourceY + rect.height() <= 0)
        return; // past either end of the strip: nothing to show
    context.drawBitmap (strip, rect, {offset.x, saturateToInt32 (sourceY)}, opacity);
}

MovieBitmap::MovieBitmap (
    Rect rect, ControlListener* listener, int32_t tag, int32_t frameCount, int32_t frameHeight, Ref<Bitmap> strip, Offset offset)
    : Control (rect, listener, tag, std::move (strip)), frames (std::max (frameCount, 0)),
      heightOfFrame (std::max (frameHeight, 0))
{
    setBackgroundOffset (offset);
}

// The strip is copied to the main constructor, not moved, because the body still reads its height.
// A strip 100 high in a rect 30 high gives 3 frames; one shorter than the rect still counts as 1.
MovieBitmap::MovieBitmap (Rect rect, ControlListener* listener, int32_t tag, Ref<Bitmap> strip, Offset offset)
    : MovieBitmap (rect, listener, tag, 0, 0, strip, offset)
{
    // At least 1, so an empty rect does not lead to a division by zero.
    const auto height = static_cast<int32_t> (std::max<int64_t> (rect.height(), 1));
    setFrames (strip ? std::max (strip->height() / height, 1) : 0, height);
}

void MovieBitmap::setFrames (int32_t frameCount, int32_t frameHeight)
{
    frames = std::max (frameCount, 0);
    heightOfFrame = std::max (frameHeight, 0);
    setDirty();
}

void MovieBitmap::draw (DrawContext& context)
{
    if (Bitmap* const strip = background())
        drawStripFrame (context, *strip, rect(), backgroundOffset(), currentFrame(), heightOfFrame, alpha());
}

bool MovieBitmap::isTypeOf (std::string_view className) const
{
    return className == "CMovieBitmap" || Control::isTypeOf (className);
}

} // namespace gui
