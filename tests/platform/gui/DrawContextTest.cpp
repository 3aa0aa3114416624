/*
 * Checks drawing into an image in memory: bitmaps, fills, frames and text, along with the
 * rectangle arithmetic beneath them. Blended results are compared with blendReference, which works
 * out source-over in floating point independently of the drawing code. The bitmap test walks a
 * table of cases and predicts the whole target from a copy taken before drawing, so a stray write
 * outside the area or clip fails as surely as a wrong colour. Extreme coordinates and NaN run
 * through the tests because clipping has to cope with them without overflow.
 */
#include "platform/gui/DrawContext.h"
#include "tests/platform/gui/GuiTestSupport.h"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>

namespace draw_context_test
{

constexpr int32_t big = std::numeric_limits<int32_t>::max();
constexpr int32_t small = std::numeric_limits<int32_t>::min();

// Source-over of one pixel, written out from the definition.
gui::Colour blendReference (gui::Colour under, gui::Colour over, double opacity)
{
    // Opacity is folded into an alpha rounded to a whole 255th before blending: 255 at opacity 0.5
    // gives 127.5, rounded to 128, so the weight is 128/255 and not exactly one half.
    const double alpha = std::round (over.a * opacity) / 255.0;
    auto channel = [alpha] (uint8_t d, uint8_t s) { return static_cast<uint8_t> (std::lround (s * alpha + d * (1.0 - alpha))); };
    return {channel (under.r, over.r), channel (under.g, over.g), channel (under.b, over.b),
        static_cast<uint8_t> (std::lround (alpha * 255.0 + under.a * (1.0 - alpha)))};
}

// One drawBitmap call. The source offset names the picture pixel that falls on the area's top left
// corner, so a negative offset leaves a blank margin inside the area.
struct BitmapCase
{
    gui::Rect area;
    gui::Offset source;
    gui::Rect clip;
    float opacity;
};

// Every destination pixel: inside area and clip and with its source pixel
// inside the picture it shows that pixel blended; anywhere else it is unchanged.
TEST (DrawContext, BitmapPartsMatchAPerPixelReference)
{
    const gui::Image picture = gui_test_support::randomPicture (13, 9, 11, false);
    const gui::Bitmap bitmap (picture);
    // In the third case the source starts at (-4, -6) for an area at (10, 10), so picture pixels
    // begin at (14, 16), inside the clip's own start of (12, 11). The three cases with extreme
    // numbers all map outside the picture and must change nothing.
    const BitmapCase cases[] = {
        {{2, 3, 15, 12}, {0, 0}, {0, 0, 40, 30}, 1.0f},
        {{-5, -4, 30, 25}, {3, 2}, {0, 0, 40, 30}, 1.0f}, // the picture ends before the area
        {{10, 10, 20, 20}, {-4, -6}, {12, 11, 40, 30}, 0.5f}, // negative offset, clip cuts in
        {{0, 0, 40, 30}, {12, 8}, {0, 0, 40, 30}, 0.25f}, // a single source pixel
        {{0, 0, 40, 30}, {13, 0}, {0, 0, 40, 30}, 1.0f}, // past the picture's right: nothing
        {{30, 20, 5, 5}, {0, 0}, {0, 0, 40, 30}, 1.0f}, // inverted area: nothing
        {{small, small, big, big}, {small, big}, {0, 0, 40, 30}, 1.0f},
        {{small, small, big, big}, {0, 0}, {0, 0, 40, 30}, 1.0f},
        {{-100, 0, 100, 30}, {big, 0}, {0, 0, 40, 30}, 1.0f},
        {{0, 0, 40, 30}, {0, 0}, {0, 0, 40, 30}, std::nanf ("")},
    };
    for (size_t i = 0; i < std::size (cases); ++i)
    {
        const BitmapCase& c = cases[i];
        const gui::Image before = gui_test_support::randomPicture (40, 30, 100 + static_cast<uint32_t> (i), true);
        gui::Image target = before;
        gui::DrawContext context (target, c.clip);
        context.drawBitmap (bitmap, c.area, c.source, c.opacity);
        // A NaN opacity is expected to draw nothing, the same as zero.
        const double opacity = std::isnan (c.opacity) ? 0.0 : c.opacity;
        for (int32_t y = 0; y < 30; ++y)
            for (int32_t x = 0; x < 40; ++x)
            {
                // Worked out in 64 bits because the extreme cases leave the 32-bit range: with
                // left at small and source 0, x = 0 already gives 2147483648.
                const int64_t sx = int64_t (x) - c.area.left + c.source.x;
                const int64_t sy = int64_t (y) - c.area.top + c.source.y;
                const bool drawn = c.area.contains (gui::Point {double (x), double (y)})
                    && c.clip.contains (gui::Point {double (x), double (y)}) && sx >= 0 && sy >= 0 && sx < picture.width()
                    && sy < picture.height();
                const gui::Colour expected = drawn
                    ? blendReference (before.pixel (x, y), picture.pixel (int32_t (sx), int32_t (sy)), opacity)
                    : before.pixel (x, y);
                ASSERT_EQ (target.pixel (x, y), expected) << "case " << i << " at " << x << ", " << y;
            }
    }
}

TEST (DrawContext, OpaqueBitmapsAreCopiedExactly)
{
    const gui::Image picture = gui_test_support::randomPicture (8, 8, 5, true);
    gui::Image target (8, 8, {1, 1, 1, 255});
    gui::DrawContext context (target, target.bounds());
    context.drawBitmap (gui::Bitmap (picture), target.bounds(), {0, 0});
    EXPECT_EQ (target, picture);
}

TEST (DrawContext, FillsAndFramesStayInsideClipAndImage)
{
    gui::Image target (10, 10, {0, 0, 0, 255});
    gui::DrawContext context (target, {2, 2, 8, 8});
    context.fillRect ({small, small, big, big}, {255, 0, 0, 255});
    // The clip is still 2 to 8 here, so the loop below checks both the clipped fill and this call.
    context.frameRect ({big, big, small, small}, {0, 255, 0, 255}); // inverted: nothing
    for (int32_t y = 0; y < 10; ++y)
        for (int32_t x = 0; x < 10; ++x)
        {
            const bool inside = x >= 2 && x < 8 && y >= 2 && y < 8;
            ASSERT_EQ (target.pixel (x, y), (inside ? gui::Colour {255, 0, 0, 255} : gui::Colour {0, 0, 0, 255}))
                << x << ", " << y;
        }
    context.setClip ({0, 0, 10, 10});
    // Right and bottom edges are exclusive, so the line runs through pixels 1 and 8. Pixel (2, 2)
    // keeps its red, which shows the frame is one pixel thick and hollow.
    context.frameRect ({1, 1, 9, 9}, {0, 0, 255, 255});
    EXPECT_EQ (target.pixel (1, 1), (gui::Colour {0, 0, 255, 255}));
    EXPECT_EQ (target.pixel (8, 5), (gui::Colour {0, 0, 255, 255}));
    EXPECT_EQ (target.pixel (2, 2), (gui::Colour {255, 0, 0, 255}));
    // Pixel (0, 0) is still black, so white at alpha 128 turns it into 128 in each colour channel.
    context.fillRect ({0, 0, 10, 10}, {255, 255, 255, 128});
    EXPECT_EQ (target.pixel (0, 0), blendReference ({0, 0, 0, 255}, {255, 255, 255, 128}, 1.0));
}

TEST (DrawContext, RectanglesSaturateInsteadOfOverflowing)
{
    // The right edge saturates at big, where the left edge already is, which leaves no width.
    const gui::Rect huge = gui::Rect::fromSize (big, big, big, big);
    EXPECT_TRUE (huge.isEmpty());
    EXPECT_EQ (gui::Rect::fromSize (-5, -5, -3, 4).width(), 0);
    EXPECT_EQ ((gui::Rect {small, 0, big, 1}).width(), int64_t (big) - small);
    EXPECT_EQ ((gui::Rect {5, 5, 1, 1}).normalized(), (gui::Rect {1, 1, 5, 5}));
    EXPECT_TRUE ((gui::Rect {0, 0, 4, 4}).intersection ({4, 0, 8, 4}).isEmpty());
    EXPECT_FALSE ((gui::Rect {0, 0, 4, 4}).contains (gui::Point {std::nan (""), 1.0}));
    EXPECT_EQ ((gui::Rect {0, 0, 1, 1}).movedBy (int64_t (big) * 4, 0).left, big);
    EXPECT_EQ (gui::pixelFromCoordinate (1e300), big);
    // Coordinates round down, not towards zero; otherwise a point just left of the image would
    // count as pixel 0.
    EXPECT_EQ (gui::pixelFromCoordinate (-0.5), -1);
}

TEST (DrawContext, TextLightsTheFontsPixelsOnly)
{
    gui::Image target (14, 26, {0, 0, 0, 255});
    gui::DrawContext context (target, target.bounds());
    // With the origin at 1 and scale 2, the bar's first pixel at (3, 5) is column 1, row 2 of the
    // glyph cell.
    context.drawText ("I", 1, 1, {255, 255, 255, 255}, 2);
    // "I" is a bar three pixels wide over a stem in the middle column: at
    // scale 2 the top row of the bar spans x 3 to 8 at y 5 and 6.
    EXPECT_EQ (target.pixel (3, 5), (gui::Colour {255, 255, 255, 255}));
    EXPECT_EQ (target.pixel (8, 6), (gui::Colour {255, 255, 255, 255}));
    EXPECT_EQ (target.pixel (2, 5), (gui::Colour {0, 0, 0, 255}));
    EXPECT_EQ (target.pixel (5, 7), (gui::Colour {255, 255, 255, 255})); // the stem
    EXPECT_EQ (target.pixel (3, 7), (gui::Colour {0, 0, 0, 255}));
    context.drawText ("\xff\x01", 0, 0, {255, 0, 0, 255}); // bytes without a glyph draw nothing
    EXPECT_EQ (target.pixel (0, 0), (gui::Colour {0, 0, 0, 255}));
}

} // namespace draw_context_test
