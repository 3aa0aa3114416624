// DrawContext: the software renderer. Draws into an RGBA8 image through a
// clip rectangle: fills, bitmap parts with a source offset and an opacity,
// frames and texts in the pixel font. Every operation is clipped to the
// clip, to the image and, for bitmaps, to the source picture, so any
// rectangle or offset (empty, inverted, negative, huge) is safe; a part of
// the destination whose source lies outside the bitmap is left untouched.
#pragma once

#include "platform/gui/Bitmap.h"
#include "platform/gui/GuiTypes.h"
#include "platform/gui/Image.h"

#include <string_view>

namespace gui
{

class DrawContext
{
public:
    DrawContext (Image& target, Rect clip);

    Rect clip() const { return clipRect; }
    void setClip (Rect clip); // always within the target
    Image& target() { return image; }

    // Source-over blending when the colour is not opaque.
    void fillRect (Rect area, Colour colour);
    void frameRect (Rect area, Colour colour); // a one-pixel outline inside the area

    // Draws the bitmap's pixels from (source.x, source.y) on into the area,
    // blended by their alpha times opacity (0 to 1; NaN counts as 0).
    void drawBitmap (const Bitmap& bitmap, Rect area, Offset source, float opacity = 1.0f);
    void drawImage (const Image& picture, Rect area, Offset source, float opacity = 1.0f, bool pictureIsOpaque = false);

    // Text in the pixel font with its top-left corner at (x, y); scale 2
    // doubles every pixel. Only lit pixels are drawn.
    void drawText (std::string_view text, int32_t x, int32_t y, Colour colour, int32_t scale = 1);

private:
    Image& image;
    Rect clipRect;
};

} // namespace gui
