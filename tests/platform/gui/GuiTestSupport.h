// Helpers of the GUI kit's tests: a log sink that keeps the lines, a
// listener that records every value change, and picture makers.
#pragma once

#include "platform/gui/Bitmap.h"
#include "platform/gui/Control.h"
#include "platform/gui/GuiLog.h"
#include "platform/gui/Image.h"

#include <cstdint>
#include <mutex>
#include <random>
#include <string>
#include <vector>

namespace gui_test_support
{

// Captures the kit's log lines for the scope.
class CapturedLog
{
public:
    CapturedLog()
    {
        gui::setLogSink ([this] (const std::string& line) {
            const std::lock_guard<std::mutex> hold (mutex);
            captured.push_back (line);
        });
    }
    ~CapturedLog() { gui::setLogSink ({}); }
    CapturedLog (const CapturedLog&) = delete;
    CapturedLog& operator= (const CapturedLog&) = delete;

    std::vector<std::string> lines()
    {
        const std::lock_guard<std::mutex> hold (mutex);
        return captured;
    }

private:
    std::mutex mutex;
    std::vector<std::string> captured;
};

struct ValueChange
{
    int32_t tag;
    float value;
};

class RecordingListener : public gui::ControlListener
{
public:
    void valueChanged (gui::Control& control) override { changes.push_back ({control.tag(), control.value()}); }
    std::vector<ValueChange> changes;
};

// An opaque picture whose every pixel differs from its neighbours: each
// pixel's colour encodes its position.
inline gui::Image positionPicture (int32_t width, int32_t height)
{
    gui::Image picture (width, height);
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x)
            picture.setPixel (x, y,
                {static_cast<uint8_t> (x * 7 + 1), static_cast<uint8_t> (y), static_cast<uint8_t> (y >> 8 | (x << 4)), 255});
    return picture;
}

inline gui::Image randomPicture (int32_t width, int32_t height, uint32_t seed, bool opaque)
{
    std::mt19937 random (seed);
    gui::Image picture (width, height);
    for (uint8_t& byte : picture.bytes())
        byte = static_cast<uint8_t> (random());
    if (opaque)
        for (size_t i = 3; i < picture.bytes().size(); i += 4)
            picture.bytes()[i] = 255;
    return picture;
}

// A strip of `frames` frames of the given size, frame k filled with colour
// {k + 1, 200, 100}, so that the frame drawn can be read back from a pixel.
inline gui::Ref<gui::Bitmap> numberedStrip (int32_t frames, int32_t width, int32_t frameHeight)
{
    gui::Image strip (width, frames * frameHeight);
    for (int32_t k = 0; k < frames; ++k)
        strip.fill (gui::Rect::fromSize (0, k * frameHeight, width, frameHeight), {static_cast<uint8_t> (k + 1), 200, 100, 255});
    return gui::makeRef<gui::Bitmap> (std::move (strip));
}

// The frame number read back from a pixel of a numbered strip; -1 for anything else.
inline int32_t frameShown (const gui::Image& image, int32_t x, int32_t y)
{
    const gui::Colour c = image.pixel (x, y);
    return c.g == 200 && c.b == 100 && c.r > 0 ? c.r - 1 : -1;
}

} // namespace gui_test_support
