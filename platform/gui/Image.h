// Image: an RGBA8 picture in memory (bytes R, G, B, A per pixel, rows from
// the top, no padding). The frame renders into one; bitmaps hold one.
#pragma once

#include "platform/gui/GuiTypes.h"

#include <cstdint>
#include <vector>

namespace gui
{

class Image
{
public:
    static constexpr int32_t maxSide = 16384; // larger sides are refused (0 x 0)

    Image() = default;
    // A negative side or one above maxSide gives an empty image.
    Image (int32_t width, int32_t height, Colour fill = {0, 0, 0, 0});

    int32_t width() const { return widthPixels; }
    int32_t height() const { return heightPixels; }
    bool isEmpty() const { return widthPixels == 0 || heightPixels == 0; }
    Rect bounds() const { return {0, 0, widthPixels, heightPixels}; }

    // Outside the image: reads give transparent black, writes do nothing.
    Colour pixel (int32_t x, int32_t y) const;
    void setPixel (int32_t x, int32_t y, Colour colour);
    void fill (const Rect& area, Colour colour); // clipped to the image, no blending

    uint8_t* row (int32_t y) { return pixels.data() + rowOffset (y); }
    const uint8_t* row (int32_t y) const { return pixels.data() + rowOffset (y); }
    const std::vector<uint8_t>& bytes() const { return pixels; }
    std::vector<uint8_t>& bytes() { return pixels; }

    bool isOpaque() const; // every alpha is 255
    bool operator== (const Image& other) const = default;

private:
    size_t rowOffset (int32_t y) const { return static_cast<size_t> (y) * static_cast<size_t> (widthPixels) * 4; }
    bool inside (int32_t x, int32_t y) const { return x >= 0 && y >= 0 && x < widthPixels && y < heightPixels; }

    int32_t widthPixels = 0;
    int32_t heightPixels = 0;
    std::vector<uint8_t> pixels; // 4 x width x height bytes
};

} // namespace gui
