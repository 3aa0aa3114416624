// Lamp indicators and toggle buttons: which entry a value shows and how
// many views that puts on the frame, the shared-place swap, reversed
// strips, two-faced buttons, and pictures or frame counts of any size.
#include "editor/BitmapIndicator.h"
#include "editor/ToggleButtonPair.h"

#include <gtest/gtest.h>

namespace bitmap_indicator_test
{

// Each call makes a new blank bitmap, so two pictures of equal size still differ by address, which
// is what the background checks compare.
gui::Ref<gui::Bitmap> picture (int32_t width, int32_t height)
{
    return gui::makeRef<gui::Bitmap> (gui::Image (width, height));
}

// The null test comes first because an entry without a view gives a null pointer, which must not
// be dereferenced for isChild.
bool onFrame (const gui::Frame& frame, const gui::View* view)
{
    return view != nullptr && frame.isChild (*view);
}

TEST (BitmapIndicator, EntriesAtTwoPlacesPutOnlyTheChosenOneOnTheFrame)
{
    gui::Frame frame (200, 100);
    BitmapIndicator lamp (2, frame);
    lamp.addSegment (0, 40, 10, 10, nullptr, picture (11, 10));
    lamp.addSegment (1, 41, 30, 10, nullptr, picture (11, 10));
    ASSERT_FALSE (lamp.isSharedPosition());
    EXPECT_EQ (frame.viewCount(), 0); // nothing shown before the first value

    // With two entries the switch lies at 0.5, which already belongs to entry 1. Values outside 0
    // to 1 show the nearest end: -3.0 gives entry 0 and 7.0 gives entry 1.
    const struct
    {
        double value;
        int32_t entry;
    } cases[] = {{0.0, 0}, {0.49, 0}, {0.5, 1}, {1.0, 1}, {-3.0, 0}, {7.0, 1}};
    // One lamp runs through all the steps, so each starts from the view the last one left: the
    // entry stays, goes up, comes back and goes up again, and the count must remain 1 throughout.
    for (const auto& step : cases)
    {
        lamp.setValue (step.value);
        EXPECT_EQ (lamp.shownIndex(), step.entry) << step.value;
        EXPECT_EQ (frame.viewCount(), 1) << step.value;
        EXPECT_TRUE (onFrame (frame, lamp.entryView (step.entry))) << step.value;
    }
    // The size comes from the picture: 10 + 11 = 21 and 10 + 10 = 20. The last step showed entry
    // 1, so this also reads a view that is off the frame.
    EXPECT_EQ (lamp.entryView (0)->rect(), (gui::Rect {10, 10, 21, 20}));

    lamp.destroy();
    EXPECT_EQ (frame.viewCount(), 0);
}

TEST (BitmapIndicator, EntriesAtOnePlaceShareOneViewThatSwapsPictures)
{
    gui::Frame frame (200, 100);
    const gui::Ref<gui::Bitmap> on = picture (11, 10);
    const gui::Ref<gui::Bitmap> off = picture (11, 10);
    {
        // The inner scope ends the lamp before the frame, so that the count after its destruction
        // can be read.
        BitmapIndicator lamp (2, frame);
        lamp.addSegment (0, 40, 10, 10, nullptr, on);
        lamp.addSegment (1, 41, 10, 10, nullptr, off);
        ASSERT_TRUE (lamp.isSharedPosition());
        EXPECT_FALSE (lamp.isSharedShown());

        // Value 1.0 picks entry 1, whose picture is the one called off here; the names don't
        // follow the value.
        lamp.setValue (1.0);
        EXPECT_TRUE (lamp.isSharedShown());
        EXPECT_EQ (frame.viewCount(), 1);
        EXPECT_EQ (lamp.sharedView()->background(), off.get());
        lamp.setValue (0.2);
        EXPECT_EQ (frame.viewCount(), 1);
        EXPECT_EQ (lamp.sharedView()->background(), on.get());
        EXPECT_TRUE (onFrame (frame, lamp.sharedView()));
    }
    EXPECT_EQ (frame.viewCount(), 0); // destruction takes it off
}

TEST (BitmapIndicator, StripsTakeTheValueReversedStripsItsMirrorOffHalfAFrame)
{
    gui::Frame frame (200, 100);
    BitmapIndicator meter (1, frame);
    // Twelve frames in a picture 120 high make each 10 high, hence the rectangle's bottom at 6 +
    // 10 = 16.
    meter.createStrip (12, 50, 5, 6, nullptr, picture (8, 120), BitmapIndicator::Direction::reversed);
    ASSERT_NE (meter.entryView (0), nullptr);
    EXPECT_EQ (frame.viewCount(), 1); // on the frame from the start
    EXPECT_EQ (meter.entryView (0)->rect(), (gui::Rect {5, 6, 13, 16}));
    EXPECT_EQ (meter.entryView (0)->frameCount(), 12);
    meter.setValue (0.0);
    // The view gets 1 - value - 0.5 / 12: about 0.9583 for 0.0 and about -0.0417 for 1.0, so the
    // result is not held at zero.
    EXPECT_NEAR (meter.entryView (0)->value(), 1.0 - 0.5 / 12.0, 1e-6);
    meter.setValue (1.0);
    EXPECT_NEAR (meter.entryView (0)->value(), -0.5 / 12.0, 1e-6);

    BitmapIndicator lamp (1, frame);
    lamp.createStrip (3, 51, 0, 0, nullptr, picture (11, 30), BitmapIndicator::Direction::forward);
    lamp.setValue (0.4);
    EXPECT_FLOAT_EQ (lamp.entryView (0)->value(), 0.4f);
}

TEST (BitmapIndicator, EmptyIndicatorsZeroFramesAndMissingPicturesAreNoFault)
{
    BitmapIndicator empty;
    empty.setValue (0.7);
    EXPECT_EQ (empty.value(), 0.7); // stored, nothing shown

    gui::Frame frame (200, 100);
    BitmapIndicator noFrames (1, frame);
    // A count of zero must not reach a division of the picture's height by the number of frames;
    // no view is made.
    noFrames.createStrip (0, 1, 0, 0, nullptr, picture (10, 30), BitmapIndicator::Direction::forward);
    noFrames.setValue (1.0);
    EXPECT_EQ (noFrames.entryView (0), nullptr);

    BitmapIndicator faceless (3, frame);
    faceless.addSegment (0, 2, 4, 5, nullptr, {});             // no picture: one pixel high
    faceless.addSegment (7, 3, 4, 5, nullptr, picture (1, 1)); // no such entry
    faceless.setValue (0.99);                                  // entry 2 never got a view
    faceless.setValue (0.0);
    EXPECT_EQ (faceless.entryView (0)->rect(), (gui::Rect {4, 5, 4, 6}));
    // NaN compares false with every bound, so a plain range clamp would let it through to the
    // choice of entry. The one view counted is entry 0's, as noFrames added none.
    faceless.setValue (std::nan (""));
    EXPECT_EQ (frame.viewCount(), 1);
}

TEST (ToggleButtonPair, TwoPlacesShowOneFaceOnTheFrameAtATime)
{
    gui::Frame frame (200, 100);
    ToggleButtonPair pair (frame);
    pair.addButton (30, {0, 0, 20, 10}, nullptr, picture (20, 20));  // off face
    pair.addButton (30, {40, 0, 60, 10}, nullptr, picture (20, 20)); // on face
    ASSERT_FALSE (pair.isSingle());
    // The first face is on the frame before any value is set, unlike a lamp's segments.
    EXPECT_TRUE (onFrame (frame, pair.button (0)));
    EXPECT_EQ (pair.button (1)->frameHeight(), 10);

    pair.setValue (1.0);
    EXPECT_EQ (frame.viewCount(), 1);
    EXPECT_TRUE (onFrame (frame, pair.button (1)));
    // Here 0.5 still shows the off face, whereas a lamp of two entries goes to its second at 0.5.
    pair.setValue (0.5);
    EXPECT_TRUE (onFrame (frame, pair.button (0)));
    EXPECT_EQ (frame.viewCount(), 1);

    pair.detach();
    EXPECT_EQ (frame.viewCount(), 0);
}

TEST (ToggleButtonPair, OnePlaceSwapsPicturesWithoutTouchingTheFrame)
{
    gui::Frame frame (200, 100);
    const gui::Ref<gui::Bitmap> off = picture (20, 20);
    const gui::Ref<gui::Bitmap> on = picture (20, 20);
    ToggleButtonPair pair (frame);
    pair.addButton (30, {0, 0, 20, 10}, nullptr, off);
    pair.addButton (30, {0, 0, 20, 10}, nullptr, on);
    // Its rectangle differs from the others, so the pair must also remain a single place after
    // this call.
    pair.addButton (30, {5, 5, 9, 9}, nullptr, on); // a third is not kept
    ASSERT_TRUE (pair.isSingle());
    EXPECT_EQ (pair.buttonCount(), 2);

    // Held across both changes to show that the same view stays on the frame and only its
    // background changes.
    gui::View* const first = pair.button (0);
    pair.setValue (1.0);
    EXPECT_EQ (first->background(), on.get());
    EXPECT_EQ (frame.views(), std::vector<gui::View*> {first});
    pair.setValue (0.0);
    EXPECT_EQ (first->background(), off.get());

    gui::View other ({0, 0, 5, 5});
    frame.addView (other);
    pair.attach(); // back on top
    EXPECT_EQ (frame.views().back(), first);
    // The local view is destroyed before the frame, so it has to leave the frame's list first.
    frame.removeView (other);
}

} // namespace bitmap_indicator_test
