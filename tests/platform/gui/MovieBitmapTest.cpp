/*
 * Checks which frame of a vertical strip a movie bitmap draws for a given control value. Each test
 * builds a view over a numbered strip, sets a value, draws the view into an opaque black image and
 * reads the frame number back from the pixels. Black stands for pixels that were not painted, so a
 * missing frame can be told from a wrong one.
 */
#include "platform/gui/MovieBitmap.h"
#include "tests/platform/gui/GuiTestSupport.h"

#include <gtest/gtest.h>
#include <limits>

namespace movie_bitmap_test
{

using gui_test_support::frameShown;
using gui_test_support::numberedStrip;

constexpr gui::Colour untouched {0, 0, 0, 255};

// The target starts at 0, 0 and ends two pixels past the view's right and bottom edges, so the
// view's own rect indexes the pixels unchanged.
gui::Image drawn (gui::View& view)
{
    gui::Image target (view.rect().right + 2, view.rect().bottom + 2, untouched);
    gui::DrawContext context (target, view.rect());
    view.draw (context);
    return target;
}

// Every pixel of the view's rect shows that frame (-1: none was drawn).
int32_t uniformFrame (const gui::Image& image, gui::Rect rect)
{
    const int32_t first = frameShown (image, rect.left, rect.top);
    for (int32_t y = rect.top; y < rect.bottom; ++y)
        for (int32_t x = rect.left; x < rect.right; ++x)
        {
            // -2 means that the rect mixes frames.
            if (frameShown (image, x, y) != first)
                return -2;
            // -3 means that no frame was recognised although something was painted, so -1 is
            // returned just for a rect left wholly black.
            if (first < 0 && image.pixel (x, y) != untouched)
                return -3;
        }
    return first;
}

TEST (MovieBitmap, TheCentreOfEachFramesIntervalDrawsThatFrame)
{
    for (const int32_t frames : {108, 94})
    {
        gui::MovieBitmap view ({4, 3, 10, 15}, nullptr, 0, frames, 12, numberedStrip (frames, 6, 12));
        for (int32_t k = 0; k < frames; ++k)
        {
            // The half keeps the value in the middle of the frame's interval, away from borders
            // where float rounding could pick a neighbour: frame 0 of 94 is asked for with 0.5 /
            // 94.
            view.setValue ((float (k) + 0.5f) / float (frames));
            ASSERT_EQ (view.currentFrame(), k) << frames;
            ASSERT_EQ (uniformFrame (drawn (view), view.rect()), k) << frames << " frames, frame " << k;
        }
    }
}

TEST (MovieBitmap, FramesPastTheEndOfTheStripDrawNothing)
{
    // A map of 108 codes over a strip of 94 glyphs: codes 94 to 107 show nothing.
    gui::MovieBitmap view ({0, 0, 12, 24}, nullptr, 0, 108, 24, numberedStrip (94, 12, 24));
    for (int32_t k = 0; k < 108; ++k)
    {
        view.setValue ((float (k) + 0.5f) / 108.0f);
        ASSERT_EQ (uniformFrame (drawn (view), view.rect()), k < 94 ? k : -1) << k;
    }
}

TEST (MovieBitmap, OddValuesAndCountsStayInsideTheStrip)
{
    struct ValueCase
    {
        float value;
        int32_t frame;
    };
    gui::MovieBitmap view ({0, 0, 6, 12}, nullptr, 0, 10, 12, numberedStrip (10, 6, 12));
    for (const ValueCase c : {ValueCase {std::nanf (""), 0}, ValueCase {-3.0f, 0}, ValueCase {7.0f, 9},
             ValueCase {std::numeric_limits<float>::infinity(), 9}, ValueCase {-std::numeric_limits<float>::infinity(), 0}})
    {
        view.setValue (c.value);
        EXPECT_EQ (uniformFrame (drawn (view), view.rect()), c.frame) << c.value;
    }
    EXPECT_EQ (view.value(), -std::numeric_limits<float>::infinity()); // stored as given
    // Unlike the infinities, a NaN is replaced when it is set and reads back as zero.
    view.setValue (std::nanf (""));
    EXPECT_EQ (view.value(), 0.0f);

    gui::MovieBitmap noFrames ({0, 0, 6, 12}, nullptr, 0, 0, 12, numberedStrip (10, 6, 12));
    EXPECT_EQ (uniformFrame (drawn (noFrames), noFrames.rect()), -1);
    gui::MovieBitmap negative ({0, 0, 6, 12}, nullptr, 0, -5, -12, numberedStrip (10, 6, 12));
    EXPECT_EQ (negative.frameCount(), 0);
    gui::MovieBitmap hidden ({0, 0, 6, 12}, nullptr, 0, 10, 12, {});
    EXPECT_EQ (uniformFrame (drawn (hidden), hidden.rect()), -1);
}

TEST (MovieBitmap, AStripThatEndsInsideAFrameDrawsItsRest)
{
    // 30 rows of 12-row frames: frame 2 has six rows.
    gui::MovieBitmap view ({0, 0, 6, 12}, nullptr, 0, 3, 12, numberedStrip (5, 6, 6));
    // The full value picks frame 2, which starts at row 24. The strip is painted in blocks of six
    // rows, so that row belongs to block 4, and row 6 of the view falls past the strip's 30 rows.
    view.setValue (1.0f);
    const gui::Image image = drawn (view);
    EXPECT_EQ (frameShown (image, 0, 0), 4);
    EXPECT_EQ (image.pixel (0, 6), untouched);
}

TEST (MovieBitmap, FramesFollowTheRectsHeightWhenNotGiven)
{
    // The strip has 300 rows and the rect is 30 high, which gives ten frames.
    gui::MovieBitmap view ({0, 0, 30, 30}, nullptr, 0, numberedStrip (10, 30, 30));
    EXPECT_EQ (view.frameCount(), 10);
    EXPECT_EQ (view.frameHeight(), 30);
    view.setValue (1.0f);
    EXPECT_EQ (uniformFrame (drawn (view), view.rect()), 9);
    EXPECT_TRUE (view.isTypeOf ("CMovieBitmap") && view.isTypeOf ("CControl") && view.isTypeOf ("CView"));
    EXPECT_FALSE (view.isTypeOf ("CAnimKnob"));
}

} // namespace movie_bitmap_test
