// Decodes any bytes as a PNG picture, then draws the bitmap through a
// small target at offsets taken from the input. Nothing may crash, hang or
// overflow; a decoded picture keeps within the size limits and survives an
// encode and decode unchanged; a failure always says why.
#include "platform/gui/Bitmap.h"
#include "platform/gui/DrawContext.h"
#include "platform/gui/GuiLog.h"
#include "platform/gui/PngCodec.h"

#include <cstdint>
#include <cstdlib>
#include <string>

namespace
{

constexpr int64_t maxRoundTripPixels = 1 << 20; // keeps each run short

int32_t wordAt (const uint8_t* data, size_t size, size_t at)
{
    uint32_t word = 0;
    for (size_t i = 0; i < 4; ++i)
        word = word << 8 | (at + i < size ? data[at + i] : 0);
    return static_cast<int32_t> (word);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    static const bool quiet = [] {
        gui::setLogSink ([] (const std::string&) {});
        return true;
    }();
    (void) quiet;

    std::string error;
    const gui::Image picture = gui::decodePng ({data, size}, &error);
    if (picture.isEmpty())
    {
        if (error.empty())
            std::abort();
    }
    else
    {
        const int64_t pixels = int64_t (picture.width()) * picture.height();
        if (picture.width() > gui::Image::maxSide || picture.height() > gui::Image::maxSide
            || pixels * 4 > int64_t (gui::maxDecodedBytes) || picture.bytes().size() != size_t (pixels) * 4)
            std::abort();
        if (pixels <= maxRoundTripPixels && gui::decodePng (gui::encodePng (picture)) != picture)
            std::abort();
    }

    const gui::Bitmap bitmap (picture);
    gui::Image target (16, 16);
    gui::DrawContext context (target, {wordAt (data, size, 16), wordAt (data, size, 20), 16, 16});
    context.drawBitmap (bitmap,
        {wordAt (data, size, 24), wordAt (data, size, 28), wordAt (data, size, 32), wordAt (data, size, 36)},
        {wordAt (data, size, 40), wordAt (data, size, 44)}, size % 3 == 0 ? 0.5f : 1.0f);
    return 0;
}
