/*
 * Bounds-checked access to raw RGBA bytes: single-pixel calls test their coordinates and fill
 * clips its area first, then both step four bytes per pixel from row(), which itself checks
 * nothing.
 */
#include "platform/gui/Image.h"

namespace gui
{

Image::Image (int32_t width, int32_t height, Colour fill)
{
    // Returning here keeps both sides 0 and the buffer empty, so inside() rejects any coordinate
    // and fill clips to nothing.
    if (width <= 0 || height <= 0 || width > maxSide || height > maxSide)
        return;
    widthPixels = width;
    heightPixels = height;
    pixels.resize (static_cast<size_t> (width) * static_cast<size_t> (height) * 4); // zeros: transparent black
    if (fill != Colour {0, 0, 0, 0})
        this->fill (bounds(), fill);
}

Colour Image::pixel (int32_t x, int32_t y) const
{
    if (!inside (x, y))
        return {0, 0, 0, 0};
    const uint8_t* p = row (y) + static_cast<size_t> (x) * 4;
    return {p[0], p[1], p[2], p[3]};
}

void Image::setPixel (int32_t x, int32_t y, Colour colour)
{
    if (!inside (x, y))
        return;
    uint8_t* p = row (y) + static_cast<size_t> (x) * 4;
    p[0] = colour.r;
    p[1] = colour.g;
    p[2] = colour.b;
    p[3] = colour.a;
}

void Image::fill (const Rect& area, Colour colour)
{
    const Rect clipped = area.intersection (bounds());
    for (int32_t y = clipped.top; y < clipped.bottom; ++y)
    {
        uint8_t* p = row (y) + static_cast<size_t> (clipped.left) * 4;
        for (int32_t x = clipped.left; x < clipped.right; ++x, p += 4)
        {
            p[0] = colour.r;
            p[1] = colour.g;
            p[2] = colour.b;
            p[3] = colour.a;
        }
    }
}

bool Image::isOpaque() const
{
    // Index 3 is the first alpha byte. An empty image has no alpha to fail, so it counts as
    // opaque.
    for (size_t i = 3; i < pixels.size(); i += 4)
        if (pixels[i] != 255)
            return false;
    return true;
}

} // namespace gui
