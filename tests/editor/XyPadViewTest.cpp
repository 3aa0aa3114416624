// The XY pad: values from the handle's place on the travel, the point
// map's blend of the two nearest points, dragging, drawing the handle, and
// travels or maps that would divide by zero.
#include "editor/XyPadView.h"
#include "platform/gui/Frame.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace xy_pad_view_test
{

// Keeps each change as a pair of tag and value in the order of the calls, so a test can check the
// order of the slots as well as their values.
struct RecordingListener : gui::ControlListener
{
    void valueChanged (gui::Control& control) override { changes.emplace_back (control.tag(), control.value()); }
    std::vector<std::pair<int32_t, float>> changes;
};

constexpr int32_t xSlot = 0;
constexpr int32_t ySlot = 1;
constexpr int32_t mapXSlot = 4;
constexpr int32_t mapYSlot = 5;

// Each point holds its place (x, y) and then the two values it stands for. Here the values equal
// the place. The order of the list matters to the case with ties, which takes the first two.
CountedRef<PadPointList> corners()
{
    return makeCounted<PadPointList> (PadPointList {{0, 0, 0, 0}, {0, 1, 0, 1}, {1, 0, 1, 0}, {1, 1, 1, 1}});
}

// One pad with its own listener. The travel also serves as the view's size, and its top left
// corner as the offset.
struct Pad
{
    explicit Pad (gui::Rect travel, CountedRef<PadPointList> points = {}, gui::Ref<gui::Bitmap> handle = {})
        : view (gui::makeRef<XyPadView> (travel, travel, &listener, xSlot, ySlot, mapXSlot, mapYSlot, std::move (handle),
                                         gui::Ref<gui::Bitmap> {}, gui::Offset {travel.left, travel.top}, std::move (points)))
    {
    }
    // Goes straight to the view, so the value tests need no frame.
    void press (double x, double y) { view->setPosition ({x, y}, gui::buttons::left); }

    // Declared before the view, so it exists when the view is given its address and outlives the
    // pad's own reference to the view.
    RecordingListener listener;
    gui::Ref<XyPadView> view;
};

// The travel is 100 wide and 50 high, with y growing downwards. A press at (60, 45) gives 50/100
// and 25/50. At (200, 0) the raw values would be 1.9 and -0.4, which are cut to 1 and 0.
TEST (XyPadView, ThePlaceOnTheTravelSetsTheTwoSlotsCutToItsEdges)
{
    const struct
    {
        gui::Point press;
        float x, y;
    } cases[] = {{{60, 45}, 0.5f, 0.5f}, {{200, 0}, 1.0f, 0.0f}, {{10, 70}, 0.0f, 1.0f}, {{-5, 95}, 0.0f, 1.0f}};
    for (const auto& step : cases)
    {
        // A new pad for each case, so the list of changes holds this press alone.
        Pad pad ({10, 20, 110, 70});
        pad.press (step.press.x, step.press.y);
        EXPECT_FLOAT_EQ (pad.view->xControl().value(), step.x);
        EXPECT_FLOAT_EQ (pad.view->yControl().value(), step.y);
        // x, then y, each under the tag of its slot; no map controls without points
        EXPECT_EQ (pad.listener.changes, (std::vector<std::pair<int32_t, float>> {{xSlot, step.x}, {ySlot, step.y}}));
        EXPECT_EQ (pad.view->mapXControl(), nullptr);
    }
}

// Each pad has one side of length zero, and that axis stays at 0 wherever the press lands. The
// other still works: 25/50 is 0.5 and 25/100 is 0.25. A NaN from a division by zero would fail
// these comparisons.
TEST (XyPadView, ATravelWithoutWidthOrHeightFixesThatAxisAtZero)
{
    Pad flat ({10, 20, 10, 70});
    flat.press (50, 45);
    EXPECT_EQ (flat.view->xControl().value(), 0.0f);
    EXPECT_FLOAT_EQ (flat.view->yControl().value(), 0.5f);

    Pad line ({10, 20, 110, 20});
    line.press (35, 400);
    EXPECT_FLOAT_EQ (line.view->xControl().value(), 0.25f);
    EXPECT_EQ (line.view->yControl().value(), 0.0f);
}

// The share of the second point is the nearest distance divided by the sum of both. For the ties
// the chosen points are (0, 0) and (0, 1), and halfway between them lies (0, 0.5). With both
// points under the handle that sum is zero, so the first one's values are taken without blending.
// The NaN case expects 0, as a NaN would fail the comparison.
TEST (XyPadView, TheMapBlendsTheTwoNearestPointsByDistance)
{
    const struct
    {
        const char* name;
        gui::Point press; // on a travel of 100 x 100 at (0, 0)
        CountedRef<PadPointList> points;
        float mapX, mapY;
    } cases[] = {
        // nearest (0, 0) at 0.25 and (1, 0) at 0.75: 0.25 of the way
        {"corners", {25, 0}, corners(), 0.25f, 0.0f},
        {"on a point", {100, 100}, corners(), 1.0f, 1.0f},
        // all four corners equally far: the first two in the list win
        {"ties", {50, 50}, corners(), 0.0f, 0.5f},
        {"map point", {30, 60}, makeCounted<PadPointList> (PadPointList {{0, 0, 0, 0}, {0.3, 0.6, 0.2, 0.9}}), 0.2f, 0.9f},
        // both nearest points under the handle: the first one's values
        {"both under the handle", {50, 50},
         makeCounted<PadPointList> (PadPointList {{0.5, 0.5, 0.3, 0.6}, {0.5, 0.5, 0.9, 0.1}, {0, 0, 0, 0}}), 0.3f, 0.6f},
        {"a single point", {10, 10}, makeCounted<PadPointList> (PadPointList {{0.9, 0.9, 0.4, 0.7}}), 0.4f, 0.7f},
        {"NaN values", {0, 0}, makeCounted<PadPointList> (PadPointList {{0, 0, std::nan (""), 1e-42}, {1, 1, 0, 0}}), 0.0f, 0.0f},
    };
    for (const auto& step : cases)
    {
        Pad pad ({0, 0, 100, 100}, step.points);
        pad.press (step.press.x, step.press.y);
        // Without points there are no map controls, so this has to hold before they are read.
        ASSERT_NE (pad.view->mapXControl(), nullptr) << step.name;
        EXPECT_NEAR (pad.view->mapXControl()->value(), step.mapX, 1e-6) << step.name;
        EXPECT_NEAR (pad.view->mapYControl()->value(), step.mapY, 1e-6) << step.name;
        // Checked before the entries at 2 and 3 are used.
        ASSERT_EQ (pad.listener.changes.size(), 4u) << step.name; // x, y, then the two map slots
        EXPECT_EQ (pad.listener.changes[2].first, mapXSlot);
        EXPECT_EQ (pad.listener.changes[3].first, mapYSlot);
    }
}

TEST (XyPadView, ADragFollowsTheLeftButtonOnlyAndOtherButtonsChangeNothing)
{
    gui::Frame frame (200, 200);
    Pad pad ({0, 0, 100, 100});
    frame.addView (*pad.view);

    frame.mouseDown ({20, 30}, gui::buttons::left);
    EXPECT_TRUE (pad.view->isDragging());
    frame.mouseMoved ({40, 50}, gui::buttons::left | gui::buttons::shift); // modifiers do not count
    EXPECT_FLOAT_EQ (pad.view->xControl().value(), 0.4f);
    // A second mouse button ends the drag, and the move that brought it is not applied: x stays at
    // 0.4 and does not become 0.6.
    frame.mouseMoved ({60, 50}, gui::buttons::left | gui::buttons::right);
    EXPECT_FALSE (pad.view->isDragging());
    EXPECT_FLOAT_EQ (pad.view->xControl().value(), 0.4f);
    frame.mouseUp ({60, 50}, 0);

    // Emptied so that the check below sees the right button's press alone.
    pad.listener.changes.clear();
    frame.mouseDown ({70, 70}, gui::buttons::right); // starts a drag, changes nothing
    EXPECT_TRUE (pad.view->isDragging());
    EXPECT_TRUE (pad.listener.changes.empty());
    frame.mouseUp ({70, 70}, 0);
    EXPECT_FALSE (pad.view->isDragging());
    // The pad is declared after the frame and so destroyed first; the view is taken out while both
    // still exist.
    frame.removeView (*pad.view);
}

TEST (XyPadView, TheHandleIsDrawnCentredOnTheTruncatedPlace)
{
    const gui::Colour red {255, 0, 0, 255};
    Pad pad ({10, 20, 111, 80}, {}, gui::makeRef<gui::Bitmap> (gui::Image (20, 10, red)));
    // (60.5 - 10) / 101 is 0.5, and half of 101 is 50.5, so this width tells truncating from
    // rounding up. The press at the top edge gives y 0.
    pad.press (10 + 50.5, 20); // x 0.5 of a width of 101
    EXPECT_FLOAT_EQ (pad.view->xControl().value(), 0.5f);
    // int(0.5 x 101) = 50: the centre at left + 50
    EXPECT_EQ (pad.view->handleRect(), (gui::Rect {10 + 50 - 10, 20 - 5, 10 + 50 + 10, 20 + 5}));

    gui::Frame frame (200, 100);
    frame.addView (*pad.view);
    gui::Image image;
    frame.render (image);
    // The handle covers x 50 to 69 and y 15 to 24, its right and bottom edges not included. Had
    // the centre been rounded up to 61, the pixel at x 70 would be red too.
    EXPECT_EQ (image.pixel (60, 20), red);
    EXPECT_EQ (image.pixel (69, 24), red);
    EXPECT_NE (image.pixel (70, 20), red);
    frame.removeView (*pad.view);
}

// The control answers to its own class name and those of its bases, and to no unrelated one. The
// copied value is compared exactly because copying involves no arithmetic.
TEST (XyPadControl, AnswersItsOwnClassNameAndCopiesTagAndValue)
{
    XyPadControl control ({0, 0, 5, 5}, nullptr, 7);
    control.setValue (0.3f);
    for (const char* name : {"CorePdct", "CControl", "CView", "CBaseObject"})
        EXPECT_TRUE (control.isTypeOf (name)) << name;
    EXPECT_FALSE (control.isTypeOf ("CMovieBitmap"));
    const gui::Ref<XyPadControl> copy = control.copy();
    EXPECT_EQ (copy->tag(), 7);
    EXPECT_EQ (copy->value(), 0.3f);
}

} // namespace xy_pad_view_test
