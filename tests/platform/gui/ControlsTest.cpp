#include "platform/gui/AnimKnob.h"
#include "platform/gui/Frame.h"
#include "platform/gui/KickButton.h"
#include "platform/gui/MovieBitmap.h"
#include "platform/gui/Slider.h"
#include "tests/platform/gui/GuiTestSupport.h"

#include <cmath>
#include <gtest/gtest.h>

namespace controls_test
{

using gui_test_support::frameShown;
using gui_test_support::numberedStrip;
using gui_test_support::RecordingListener;

constexpr gui::MouseButtons left = gui::buttons::left;

// Restores the process-wide knob mode after a test.
class KnobModeGuard
{
public:
    KnobModeGuard() : saved (gui::knobMode()) {}
    ~KnobModeGuard() { gui::setKnobMode (saved); }

private:
    gui::KnobMode saved;
};

TEST (KickButton, PressGivesOneReleaseZeroAndTheLowerHalfShowsWhilePressed)
{
    RecordingListener listener;
    gui::Frame frame (20, 20);
    // Upper half frame 0 (released), lower half frame 1 (pressed).
    gui::KickButton button ({2, 2, 8, 14}, &listener, 42, numberedStrip (2, 6, 12));
    frame.addView (button);
    gui::Image image;

    frame.mouseDown ({4, 5}, left);
    ASSERT_EQ (listener.changes.size(), 1u);
    EXPECT_EQ (listener.changes[0].tag, 42);
    EXPECT_EQ (listener.changes[0].value, 1.0f);
    frame.render (image);
    EXPECT_EQ (frameShown (image, 2, 2), 1);
    EXPECT_EQ (frameShown (image, 7, 13), 1);

    frame.mouseMoved ({50, 50}, left); // dragged away: still pressed until released
    frame.mouseUp ({50, 50}, left);
    ASSERT_EQ (listener.changes.size(), 2u);
    EXPECT_EQ (listener.changes[1].tag, 42);
    EXPECT_EQ (listener.changes[1].value, 0.0f);
    frame.renderDirty (image);
    EXPECT_EQ (frameShown (image, 2, 2), 0);

    frame.mouseDown ({4, 5}, gui::buttons::right); // only the left button presses
    frame.mouseUp ({4, 5}, gui::buttons::right);
    EXPECT_EQ (listener.changes.size(), 2u);
}

struct SliderGeometry
{
    bool vertical;
    gui::Rect rect;
    int32_t minimum;
    int32_t maximum;
};

// A handle 17 x 36 (vertical) or 36 x 17 (horizontal) over a travel of 160
// from 80: the value puts the handle at its place, and a press places the
// handle's centre under the pointer.
TEST (Slider, ValueZeroAtTheBottomOrLeftAndClicksSetTheValueWithinAPixel)
{
    const SliderGeometry geometries[] = {{true, {600, 80, 617, 276}, 80, 240}, {false, {80, 600, 276, 617}, 80, 240}};
    for (const SliderGeometry& g : geometries)
    {
        RecordingListener listener;
        gui::Frame frame (931, 700);
        const auto handle = gui::makeRef<gui::Bitmap> (gui::Image (g.vertical ? 17 : 36, g.vertical ? 36 : 17, {255, 0, 0, 255}));
        gui::Ref<gui::Slider> slider;
        if (g.vertical)
            slider = gui::makeRef<gui::VerticalSlider> (g.rect, &listener, 3, g.minimum, g.maximum, handle,
                gui::Ref<gui::Bitmap> {}, gui::Offset {g.rect.left, g.rect.top});
        else
            slider = gui::makeRef<gui::HorizontalSlider> (g.rect, &listener, 3, g.minimum, g.maximum, handle,
                gui::Ref<gui::Bitmap> {}, gui::Offset {g.rect.left, g.rect.top});
        EXPECT_EQ (slider->style(), g.vertical ? 66 : 9);
        frame.addView (*slider);

        slider->setValue (0.0f);
        EXPECT_EQ (g.vertical ? slider->handleRect().top : slider->handleRect().left, g.vertical ? 240 : 80); // bottom or left
        slider->setValue (1.0f);
        EXPECT_EQ (g.vertical ? slider->handleRect().top : slider->handleRect().left, g.vertical ? 80 : 240);

        // A click at the middle of the travel (handle centre 80 + 18 + 80).
        const gui::Point middle = g.vertical ? gui::Point {608, 178} : gui::Point {178, 608};
        slider->setValue (0.0f);
        frame.mouseDown (middle, left);
        ASSERT_EQ (listener.changes.size(), 1u);
        EXPECT_NEAR (listener.changes[0].value, 0.5f, 1.0f / 160.0f);
        EXPECT_EQ (listener.changes[0].tag, 3);
        // One pixel further along moves a 160th.
        const gui::Point further = g.vertical ? gui::Point {608, 177} : gui::Point {179, 608};
        frame.mouseMoved (further, left);
        EXPECT_NEAR (listener.changes.back().value - listener.changes[0].value, 1.0f / 160.0f, 1e-5f);
        frame.mouseMoved (g.vertical ? gui::Point {608, -1000} : gui::Point {5000, 608}, left);
        EXPECT_EQ (listener.changes.back().value, 1.0f);
        frame.mouseUp (further, left);

        // Taken by the handle, the drag keeps the grab point: no jump.
        slider->setValue (0.25f);
        const gui::Rect h = slider->handleRect();
        const size_t before = listener.changes.size();
        frame.mouseDown ({double (h.left + 2), double (h.top + 3)}, left);
        EXPECT_FLOAT_EQ (listener.changes[before].value, 0.25f);
        frame.mouseUp ({0, 0}, left);
    }
}

TEST (Slider, DrawsBackgroundThenHandle)
{
    gui::Frame frame (40, 60);
    const auto background = gui::makeRef<gui::Bitmap> (gui::Image (40, 60, {0, 0, 255, 255}));
    const auto handle = gui::makeRef<gui::Bitmap> (gui::Image (10, 8, {255, 0, 0, 255}));
    gui::VerticalSlider slider ({10, 10, 20, 50}, nullptr, 0, 10, 42, handle, background, {10, 10});
    frame.setBackgroundColour ({0, 255, 0, 255});
    frame.addView (slider);
    slider.setValue (0.5f); // top at 10 + 16
    gui::Image image;
    frame.render (image);
    EXPECT_EQ (image.pixel (12, 26), (gui::Colour {255, 0, 0, 255}));
    EXPECT_EQ (image.pixel (12, 25), (gui::Colour {0, 0, 255, 255}));
    EXPECT_EQ (image.pixel (12, 34), (gui::Colour {0, 0, 255, 255}));
    EXPECT_EQ (image.pixel (5, 5), (gui::Colour {0, 255, 0, 255}));
}

TEST (AnimKnob, FramesComeFromTheStripAndTheRectHeight)
{
    gui::AnimKnob knob ({10, 20, 40, 50}, nullptr, 0, numberedStrip (10, 30, 30));
    EXPECT_EQ (knob.frameCount(), 10);
    EXPECT_EQ (knob.frameHeight(), 30);
    knob.setValue (1.0f);
    EXPECT_EQ (knob.currentFrame(), 9);
    gui::Image image (50, 60);
    gui::DrawContext context (image, knob.rect());
    knob.draw (context);
    EXPECT_EQ (frameShown (image, 10, 20), 9);
    EXPECT_EQ (frameShown (image, 39, 49), 9);
    EXPECT_TRUE (knob.isTypeOf ("CAnimKnob"));

    gui::AnimKnob flat ({0, 0, 30, 0}, nullptr, 0, numberedStrip (10, 30, 30)); // no height: one pixel
    EXPECT_EQ (flat.frameHeight(), 1);
    EXPECT_EQ (flat.frameCount(), 300);
}

// A knob reads frame i from the strip's own origin, whatever offset it was
// given (the editor gives its panel position); a movie bitmap still reads
// its frames from its offset into the strip.
TEST (AnimKnob, FramesComeFromTheStripsOriginWhateverTheOffset)
{
    const gui::Image picture = gui_test_support::positionPicture (40, 400); // ten frames of 40, no two pixels alike
    const auto strip = gui::makeRef<gui::Bitmap> (gui::Image (picture));
    // The pixels of `rect` in the image are the strip's from (sourceX, sourceY) on.
    const auto showsStrip = [&picture] (const gui::Image& image, gui::Rect rect, int32_t sourceX, int32_t sourceY) {
        for (int32_t y = rect.top; y < rect.bottom; ++y)
            for (int32_t x = rect.left; x < rect.right; ++x)
                if (image.pixel (x, y) != picture.pixel (sourceX + x - rect.left, sourceY + y - rect.top))
                    return false;
        return true;
    };
    const struct
    {
        float value;
        int32_t knobFrame;  // of ten
        int32_t movieFrame; // of nine, counted from the movie's offset
    } cases[] = {{0.0f, 0, 0}, {0.5f, 5, 4}, {1.0f, 9, 8}};
    for (const gui::Offset offset : {gui::Offset {}, gui::Offset {135, 30}, gui::Offset {3, 40}})
        for (const auto& c : cases)
        {
            gui::AnimKnob knob ({135, 30, 175, 70}, nullptr, 0, strip, offset);
            gui::MovieBitmap movie ({0, 80, 30, 120}, nullptr, 1, 9, 40, strip, {3, 40});
            knob.setValue (c.value);
            movie.setValue (c.value);
            gui::Image image (200, 130);
            gui::DrawContext knobContext (image, knob.rect());
            knob.draw (knobContext);
            gui::DrawContext movieContext (image, movie.rect());
            movie.draw (movieContext);
            EXPECT_TRUE (showsStrip (image, knob.rect(), 0, c.knobFrame * 40)) << offset.x << ", " << offset.y << ": " << c.value;
            EXPECT_TRUE (showsStrip (image, movie.rect(), 3, 40 + c.movieFrame * 40)) << c.value;
        }
}

TEST (AnimKnob, LinearAndCircularDragsMoveIt)
{
    KnobModeGuard guard;
    RecordingListener listener;
    gui::Frame frame (200, 200);
    gui::AnimKnob knob ({50, 50, 100, 100}, &listener, 9, numberedStrip (10, 50, 50));
    frame.addView (knob);

    gui::setKnobMode (gui::KnobMode::linear);
    knob.setValue (0.2f);
    frame.mouseDown ({75, 75}, left);
    EXPECT_TRUE (listener.changes.empty()); // a press alone does not move a linear knob
    frame.mouseMoved ({75, 35}, left); // 40 pixels up: a fifth of the range
    ASSERT_FALSE (listener.changes.empty());
    EXPECT_NEAR (knob.value(), 0.4f, 1e-6f);
    frame.mouseMoved ({95, 35}, left | gui::buttons::shift); // right adds too; shift is finer
    EXPECT_NEAR (knob.value(), 0.2f + (40.0f + 2.0f) / 200.0f, 1e-6f);
    frame.mouseUp ({95, 35}, left);

    // Circular: the sweep of 270 degrees runs clockwise from the lower left
    // to the lower right; straight up is its middle, the gap at the bottom
    // goes to the nearer end.
    gui::setKnobMode (gui::KnobMode::circular);
    struct AngleCase
    {
        gui::Point where;
        float value;
    };
    for (const AngleCase c : {AngleCase {{75, 55}, 0.5f}, AngleCase {{55, 75}, 1.0f / 6.0f}, AngleCase {{95, 75}, 5.0f / 6.0f},
             AngleCase {{60, 90}, 0.0f}, AngleCase {{90, 90}, 1.0f}, AngleCase {{74, 99}, 0.0f}, AngleCase {{76, 99}, 1.0f}})
    {
        frame.mouseDown (c.where, left);
        EXPECT_NEAR (knob.value(), c.value, 1e-5f) << c.where.x << ", " << c.where.y;
        frame.mouseUp (c.where, left);
    }
    EXPECT_EQ (listener.changes.back().tag, 9);

    gui::setKnobMode (gui::KnobMode::relativeCircular);
    knob.setValue (0.5f);
    frame.mouseDown ({95, 75}, left); // a press does not jump
    EXPECT_FLOAT_EQ (knob.value(), 0.5f);
    frame.mouseMoved ({75, 130}, left); // a quarter turn clockwise (also outside): a third of the sweep
    EXPECT_NEAR (knob.value(), 0.5f + 1.0f / 3.0f, 1e-5f);
    frame.mouseUp ({75, 130}, left);
}

TEST (AnimKnob, KnobModeNumbers)
{
    EXPECT_EQ (gui::knobModeFromNumber (2, gui::KnobMode::circular), gui::KnobMode::linear);
    EXPECT_EQ (gui::knobModeFromNumber (1, gui::KnobMode::circular), gui::KnobMode::relativeCircular);
    EXPECT_EQ (gui::knobModeFromNumber (0, gui::KnobMode::linear), gui::KnobMode::circular);
    EXPECT_EQ (gui::knobModeFromNumber (7, gui::KnobMode::linear), gui::KnobMode::linear);
    EXPECT_EQ (gui::knobModeFromNumber (-1, gui::KnobMode::circular), gui::KnobMode::circular);
}

TEST (Control, WheelStepsAndNaNValues)
{
    RecordingListener listener;
    gui::Frame frame (100, 100);
    gui::AnimKnob knob ({0, 0, 50, 50}, &listener, 1, numberedStrip (10, 50, 50));
    gui::MovieBitmap lamp ({50, 0, 100, 50}, &listener, 2, numberedStrip (3, 50, 50));
    frame.addView (knob);
    frame.addView (lamp);
    knob.setValue (0.5f);
    EXPECT_TRUE (frame.wheel ({10, 10}, 1.0f, 0));
    EXPECT_FLOAT_EQ (knob.value(), 0.6f);
    EXPECT_TRUE (frame.wheel ({10, 10}, -20.0f, 0));
    EXPECT_EQ (knob.value(), 0.0f);
    EXPECT_FALSE (frame.wheel ({10, 10}, std::nanf (""), 0));
    EXPECT_FALSE (frame.wheel ({60, 10}, 1.0f, 0)); // a lamp takes no wheel
    EXPECT_EQ (listener.changes.size(), 2u);
}

} // namespace controls_test
