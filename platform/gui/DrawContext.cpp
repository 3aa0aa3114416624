/*
 * Writes pixels row by row into a borrowed RGBA image, which must outlive the context. Each fill
 * or picture is first cut to the clip, which setClip has already cut to the image bounds, so the
 * loops need no checks per pixel. Frames and text are built from fillRect; bitmaps go through
 * drawImage, which copies fully opaque pixels and blends the rest.
 */
#include "platform/gui/DrawContext.h"

#include "platform/gui/PixelFont.h"

#include <cstring>

namespace gui
{
namespace
{

inline uint8_t blendChannel (uint32_t source, uint32_t destination, uint32_t alpha)
{
    // Adding 127 rounds to nearest instead of down. Source 200 over 100 at alpha 128 gives (25600
    // + 12700 + 127) / 255 = 150; the sum peaks at 65152, which still divides to 255.
    return static_cast<uint8_t> ((source * alpha + destination * (255 - alpha) + 127) / 255);
}

// Source-over with the destination kept opaque where it was.
inline void blendPixel (uint8_t* destination, const uint8_t* source, uint32_t alpha)
{
    destination[0] = blendChannel (source[0], destination[0], alpha);
    destination[1] = blendChannel (source[1], destination[1], alpha);
    destination[2] = blendChannel (source[2], destination[2], alpha);
    // An opaque destination stays at exactly 255: at alpha 100 this is 100 + (255 * 155 + 127) /
    // 255 = 100 + 155.
    destination[3] = static_cast<uint8_t> (alpha + (destination[3] * (255 - alpha) + 127) / 255);
}

uint32_t opacityToAlpha (float opacity)
{
    if (!(opacity > 0.0f)) // also NaN
        return 0;
    if (opacity >= 1.0f)
        return 255;
    // 0.5 becomes 128; an opacity below about 0.002 rounds to 0, and drawImage then draws nothing.
    return static_cast<uint32_t> (opacity * 255.0f + 0.5f);
}

} // namespace

DrawContext::DrawContext (Image& target, Rect clip) : image (target) { setClip (clip); }

void DrawContext::setClip (Rect clip) { clipRect = clip.intersection (image.bounds()); }

void DrawContext::fillRect (Rect area, Colour colour)
{
    const Rect visible = area.intersection (clipRect);
    if (visible.isEmpty() || colour.a == 0)
        return;
    if (colour.a == 255)
    {
        image.fill (visible, colour);
        return;
    }
    const uint8_t source[4] = {colour.r, colour.g, colour.b, colour.a};
    for (int32_t y = visible.top; y < visible.bottom; ++y)
    {
        uint8_t* p = image.row (y) + static_cast<size_t> (visible.left) * 4;
        for (int32_t x = visible.left; x < visible.right; ++x, p += 4)
            blendPixel (p, source, colour.a);
    }
}

void DrawContext::frameRect (Rect area, Colour colour)
{
    if (area.isEmpty())
        return;
    // The two rows take the corners and the two columns stay one pixel inside them, so in an area
    // of two or more pixels each way a translucent colour blends once per pixel. For 10..20 on
    // both axes the left column covers rows 11 to 18.
    fillRect ({area.left, area.top, area.right, saturateToInt32 (int64_t (area.top) + 1)}, colour);
    fillRect ({area.left, saturateToInt32 (int64_t (area.bottom) - 1), area.right, area.bottom}, colour);
    fillRect ({area.left, saturateToInt32 (int64_t (area.top) + 1), saturateToInt32 (int64_t (area.left) + 1),
                  saturateToInt32 (int64_t (area.bottom) - 1)},
        colour);
    fillRect ({saturateToInt32 (int64_t (area.right) - 1), saturateToInt32 (int64_t (area.top) + 1), area.right,
                  saturateToInt32 (int64_t (area.bottom) - 1)},
        colour);
}

void DrawContext::drawBitmap (const Bitmap& bitmap, Rect area, Offset source, float opacity)
{
    drawImage (bitmap.image(), area, source, opacity, bitmap.isOpaque());
}

void DrawContext::drawImage (const Image& picture, Rect area, Offset source, float opacity, bool pictureIsOpaque)
{
    const uint32_t alpha = opacityToAlpha (opacity);
    if (alpha == 0 || picture.isEmpty())
        return;
    // The destination pixel (x, y) shows source pixel (x + dx, y + dy); the
    // source picture's bounds, moved back by (dx, dy), limit the area too.
    const int64_t dx = int64_t (source.x) - area.left;
    const int64_t dy = int64_t (source.y) - area.top;
    // With area.left 100, source.x 30 and a picture 50 wide, dx is -70 and the picture spans
    // columns 70 to 119; the area starts at 100, which shows source column 30. After this cut y +
    // dy and left + dx lie within the picture.
    const Rect sourceInDestination = Rect::fromSize (-dx, -dy, picture.width(), picture.height());
    const Rect visible = area.intersection (clipRect).intersection (sourceInDestination);
    if (visible.isEmpty())
        return;
    const auto columns = static_cast<size_t> (visible.width());
    for (int32_t y = visible.top; y < visible.bottom; ++y)
    {
        uint8_t* to = image.row (y) + static_cast<size_t> (visible.left) * 4;
        const uint8_t* from = picture.row (static_cast<int32_t> (y + dy)) + static_cast<size_t> (visible.left + dx) * 4;
        if (pictureIsOpaque && alpha == 255)
        {
            std::memcpy (to, from, columns * 4);
            continue;
        }
        for (size_t i = 0; i < columns; ++i, to += 4, from += 4)
        {
            const uint32_t pixelAlpha = alpha == 255 ? from[3] : (uint32_t (from[3]) * alpha + 127) / 255;
            if (pixelAlpha == 255)
                std::memcpy (to, from, 4);
            else if (pixelAlpha != 0)
                blendPixel (to, from, pixelAlpha);
        }
    }
}

void DrawContext::drawText (std::string_view text, int32_t x, int32_t y, Colour colour, int32_t scale)
{
    if (scale < 1)
        return;
    int64_t cellLeft = x;
    for (const char c : text)
    {
        // Unsigned, so bytes above 127 do not turn negative; each byte takes one cell, so a
        // multi-byte UTF-8 character takes several.
        const auto character = static_cast<uint8_t> (c);
        for (int32_t row = 0; row < PixelFont::glyphHeight; ++row)
            for (int32_t column = 0; column < PixelFont::glyphWidth; ++column)
                if (PixelFont::isLit (character, column, row))
                    fillRect (
                        Rect::fromSize (cellLeft + int64_t (column) * scale, int64_t (y) + int64_t (row) * scale, scale, scale),
                        colour);
        cellLeft += int64_t (PixelFont::glyphWidth) * scale;
    }
}

} // namespace gui
