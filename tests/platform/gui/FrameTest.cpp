/*
 * Drives a frame with synthetic pointer, key and idle events and checks which view receives them,
 * what gets drawn and which areas are marked for redrawing. Views are kept in drawing order, so
 * the last one added is drawn on top and is the first candidate for a press. A view that handles a
 * press receives the moves and the release that follow, until it is released or removed. Changes
 * to views collect as dirty rectangles; render draws everything and clears them, while renderDirty
 * brings an image that was already up to date back in step by redrawing just those areas.
 */
#include "platform/gui/Frame.h"
#include "platform/gui/MovieBitmap.h"
#include "tests/platform/gui/GuiTestSupport.h"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <random>

namespace frame_test
{

using gui_test_support::RecordingListener;

constexpr gui::MouseButtons left = gui::buttons::left;

gui::Ref<gui::Bitmap> solid (gui::Colour colour, int32_t width = 64, int32_t height = 64)
{
    return gui::makeRef<gui::Bitmap> (gui::Image (width, height, colour));
}

// A view that records the pointer events it gets and takes presses.
class TouchView : public gui::View
{
public:
    using gui::View::View;
    // Answering handled is what lets the tests see the view go on to receive the moves and the
    // release.
    gui::MouseResult onMouseDown (gui::Point where, gui::MouseButtons) override
    {
        presses.push_back (where);
        return gui::MouseResult::handled;
    }
    gui::MouseResult onMouseMoved (gui::Point where, gui::MouseButtons) override
    {
        moves.push_back (where);
        return gui::MouseResult::handled;
    }
    gui::MouseResult onMouseUp (gui::Point where, gui::MouseButtons) override
    {
        releases.push_back (where);
        return gui::MouseResult::handled;
    }
    std::vector<gui::Point> presses, moves, releases;
};

TEST (Frame, TheTopmostOfTwoOverlappingViewsGetsTheClickAndIsDrawnLast)
{
    gui::Frame frame (50, 50);
    const auto lower = gui::makeRef<TouchView> (gui::Rect {0, 0, 30, 30});
    const auto upper = gui::makeRef<TouchView> (gui::Rect {10, 10, 40, 40});
    lower->setBackground (solid ({255, 0, 0, 255}));
    upper->setBackground (solid ({0, 0, 255, 255}));
    frame.addView (*lower);
    frame.addView (*upper);

    gui::Image image;
    frame.render (image);
    EXPECT_EQ (image.pixel (20, 20), (gui::Colour {0, 0, 255, 255}));
    EXPECT_EQ (image.pixel (5, 5), (gui::Colour {255, 0, 0, 255}));
    EXPECT_EQ (frame.viewAt ({20, 20}), upper.get());
    frame.mouseDown ({20, 20}, left);
    frame.mouseUp ({20, 20}, left);
    EXPECT_EQ (upper->presses.size(), 1u);
    EXPECT_TRUE (lower->presses.empty());

    // Removed, the lower view stays alive; added again, it is on top.
    const int32_t usesBefore = lower->useCount();
    // The use count is the same before and after removal, so being on a frame holds no counted
    // reference. Whoever created the view has to keep it alive.
    EXPECT_TRUE (frame.removeView (*lower));
    EXPECT_FALSE (frame.removeView (*lower));
    EXPECT_EQ (lower->useCount(), usesBefore);
    EXPECT_EQ (lower->frame(), nullptr);
    EXPECT_FALSE (frame.isChild (*lower));
    EXPECT_EQ (frame.viewCount(), 1);
    EXPECT_TRUE (frame.addView (*lower));
    EXPECT_FALSE (frame.addView (*lower)); // once only
    EXPECT_EQ (frame.views().back(), lower.get());
    // Adding the view again must mark its area dirty, or the image would still show blue at (20,
    // 20).
    frame.renderDirty (image);
    EXPECT_EQ (image.pixel (20, 20), (gui::Colour {255, 0, 0, 255}));
    frame.mouseDown ({20, 20}, left);
    EXPECT_EQ (lower->presses.size(), 1u);

    // Mouse-disabled views let the press through to the one below.
    lower->setMouseEnabled (false);
    EXPECT_EQ (frame.viewAt ({20, 20}), upper.get());
}

TEST (Frame, ViewsAndFramesEndInEitherOrder)
{
    auto frame = std::make_unique<gui::Frame> (20, 20);
    auto view = gui::makeRef<gui::View> (gui::Rect {0, 0, 5, 5});
    {
        // Declared in an inner scope so that its destructor runs while the frame still exists; the
        // count then drops from 2 to 1.
        gui::View onStack ({5, 5, 10, 10});
        frame->addView (onStack);
        frame->addView (*view);
        EXPECT_EQ (frame->viewCount(), 2);
    } // destroyed while on the frame: it leaves it
    EXPECT_EQ (frame->viewCount(), 1);
    gui::Image image;
    frame->render (image);
    frame.reset(); // the frame goes first: the view lives on, on no frame
    // The frame's destructor has to clear the back pointer in the views still on it, or this view
    // would point to a destroyed frame.
    EXPECT_EQ (view->frame(), nullptr);
    EXPECT_EQ (view->useCount(), 1);
}

TEST (Frame, ThePressingViewGetsTheMovesAndTheReleaseWherever)
{
    gui::Frame frame (100, 100);
    TouchView view ({10, 10, 20, 20});
    frame.addView (view);
    frame.mouseMoved ({15, 15}, 0); // no press: nobody takes moves
    EXPECT_TRUE (view.moves.empty());
    frame.mouseDown ({15, 15}, left);
    frame.mouseMoved ({90, -40}, left);
    // The release is delivered by who took the press, not by position, so even coordinates far
    // outside the frame reach the view. Afterwards moves over the view are no longer passed on.
    frame.mouseUp ({-1e9, 1e12}, left);
    ASSERT_EQ (view.moves.size(), 1u);
    EXPECT_EQ (view.moves[0].x, 90);
    ASSERT_EQ (view.releases.size(), 1u);
    frame.mouseMoved ({15, 15}, 0);
    EXPECT_EQ (view.moves.size(), 1u);

    // Removed while pressed: the release goes nowhere.
    frame.mouseDown ({15, 15}, left);
    // Removal must also end the view's hold on the pointer; the release count stays at 1 from the
    // first press.
    frame.removeView (view);
    frame.mouseUp ({15, 15}, left);
    EXPECT_EQ (view.releases.size(), 1u);
}

TEST (Frame, KeepsThePointerAndTheButtonsHeld)
{
    gui::Frame frame (100, 100);
    frame.mouseDown ({3, 4}, left | gui::buttons::shift);
    // A second press replaces the stored state instead of adding to it: shift, given with the
    // first press, is gone from the expected value.
    frame.mouseDown ({5, 6}, left | gui::buttons::right);
    EXPECT_EQ (frame.mouseButtons(), left | gui::buttons::right);
    EXPECT_EQ (frame.mousePosition().x, 5);
    EXPECT_EQ (frame.mousePosition().y, 6);
    // For a release, the argument names the buttons let go, not those still held, so right is
    // taken out and left remains. For a move it is the full state.
    frame.mouseUp ({7, 8}, gui::buttons::right);
    EXPECT_EQ (frame.mouseButtons() & gui::buttons::allButtons, left);
    frame.mouseMoved ({9, 10}, left | gui::buttons::fourth | gui::buttons::fifth);
    EXPECT_EQ (frame.mouseButtons(), left | gui::buttons::fourth | gui::buttons::fifth);
    EXPECT_EQ (frame.mousePosition().x, 9);
    // Middle was not held, and naming it in the release has no effect on the others.
    frame.mouseUp ({9, 10}, left | gui::buttons::middle);
    EXPECT_EQ (frame.mouseButtons(), gui::buttons::fourth | gui::buttons::fifth);
}

TEST (Frame, EventsAtAnyCoordinatesHitNothingOutside)
{
    gui::Frame frame (10, 10);
    TouchView view ({0, 0, 10, 10});
    frame.addView (view);
    const double nan = std::nan ("");
    const double inf = std::numeric_limits<double>::infinity();
    // The view covers 0 to 10 with the far edges exclusive, so x = 10 misses while 9.99 below
    // hits. NaN compares false with everything, so it must end up outside.
    for (const gui::Point p : {gui::Point {nan, 5}, gui::Point {5, nan}, gui::Point {inf, 5}, gui::Point {-inf, -inf},
             gui::Point {10, 5}, gui::Point {-0.5, 5}, gui::Point {1e300, -1e300}})
    {
        EXPECT_EQ (frame.mouseDown (p, left), gui::MouseResult::notHandled) << p.x << ", " << p.y;
        frame.wheel (p, 1.0f, 0);
        frame.mouseUp (p, left);
    }
    EXPECT_TRUE (view.presses.empty());
    EXPECT_EQ (frame.mouseDown ({9.99, 0}, left), gui::MouseResult::handled);
}

// The editor's frame hooks in before the views.
class HookedFrame : public gui::Frame
{
public:
    using gui::Frame::Frame;
    // The call to the base class carries the press on to the views; without it the counter would
    // rise but the view would get nothing.
    gui::MouseResult onMouseDown (gui::Point where, gui::MouseButtons buttons) override
    {
        ++pressesSeen;
        return gui::Frame::onMouseDown (where, buttons);
    }
    // Takes the key without asking the base class. The true returned here comes back from keyDown,
    // whereas a plain frame reports the key as unused.
    bool onKeyDown (const gui::KeyEvent& key) override
    {
        keys.push_back (key);
        return true;
    }
    void idle() override { ++idles; }
    int32_t pressesSeen = 0;
    int32_t idles = 0;
    std::vector<gui::KeyEvent> keys;
};

TEST (Frame, SubclassesHookPressesKeysAndIdle)
{
    HookedFrame frame (20, 20);
    TouchView view ({0, 0, 20, 20});
    frame.addView (view);
    frame.mouseDown ({1, 1}, left);
    EXPECT_EQ (frame.pressesSeen, 1);
    EXPECT_EQ (view.presses.size(), 1u);
    EXPECT_TRUE (frame.keyDown ({'a', gui::VirtualKey::none}));
    ASSERT_EQ (frame.keys.size(), 1u);
    EXPECT_EQ (frame.keys[0].character, 'a');
    frame.idle();
    EXPECT_EQ (frame.idles, 1);
    gui::Frame plain (5, 5);
    EXPECT_FALSE (plain.keyDown ({'a', gui::VirtualKey::none}));
}

// The two rows of ten cells share the edge at y = 65 and are expected to merge into one rectangle,
// 194 to 254 across and 53 to 77 down. The inner rectangle disappears into its neighbour, and the
// one outside the frame is dropped.
TEST (Frame, DirtyAreasOfNeighbouringCellsJoinAndScatteredOnesDoNot)
{
    gui::Frame frame (400, 300);
    gui::Image image;
    frame.render (image);
    EXPECT_FALSE (frame.hasDirtyArea());
    for (int32_t column = 0; column < 10; ++column) // one row of cells
        frame.invalidate (gui::Rect::fromSize (194 + column * 6, 53, 6, 12));
    for (int32_t column = 0; column < 10; ++column) // the row below
        frame.invalidate (gui::Rect::fromSize (194 + column * 6, 65, 6, 12));
    frame.invalidate ({10, 10, 16, 22}); // apart
    frame.invalidate ({12, 12, 14, 14}); // inside the last
    frame.invalidate ({-50, -50, -10, -10}); // outside the frame
    frame.invalidate ({30, 30, 20, 20}); // inverted: its ordered edges
    const std::vector<gui::Rect> rects = frame.dirtyRects();
    ASSERT_EQ (rects.size(), 3u);
    EXPECT_EQ (rects[0], (gui::Rect {194, 53, 254, 77}));
    EXPECT_EQ (rects[1], (gui::Rect {10, 10, 16, 22}));
    EXPECT_EQ (rects[2], (gui::Rect {20, 20, 30, 30}));
    // renderDirty returns the areas it redrew and clears them, so a second call has nothing to do.
    EXPECT_EQ (frame.renderDirty (image), rects);
    EXPECT_TRUE (frame.renderDirty (image).empty());

    // Past a certain number the frame gives up exact areas for a single one, which bounds the
    // bookkeeping at the price of redrawing more.
    for (int32_t i = 0; i < 300; ++i) // scattered beyond the limit: one area
        frame.invalidate (gui::Rect::fromSize ((i * 37) % 390, (i * 53) % 290, 2, 2));
    EXPECT_EQ (frame.dirtyRects().size(), 1u);
}

// Changes of every kind, then a render of the dirty areas only: the result
// equals a render of the whole frame from scratch.
TEST (Frame, RenderingTheDirtyAreasEqualsRenderingEverything)
{
    // The fixed seed repeats the same sequence on each run, so a failing round can be reproduced.
    // Coordinates range from -20 to range + 19, which puts some views partly or wholly outside the
    // frame.
    std::mt19937 random (12345);
    auto coordinate = [&random] (int32_t range) { return static_cast<int32_t> (random() % uint32_t (range + 40)) - 20; };
    gui::Frame frame (120, 90);
    frame.setBackground (gui::makeRef<gui::Bitmap> (gui_test_support::randomPicture (100, 80, 1, true)));
    frame.setBackgroundColour ({9, 9, 9, 255});
    std::vector<gui::Ref<gui::Bitmap>> strips;
    for (uint32_t i = 0; i < 4; ++i)
        strips.push_back (gui::makeRef<gui::Bitmap> (gui_test_support::randomPicture (30, 120, 10 + i, i % 2 == 0)));
    std::vector<gui::Ref<gui::MovieBitmap>> views;
    for (int32_t i = 0; i < 40; ++i)
    {
        const int32_t x = coordinate (120), y = coordinate (90);
        views.push_back (gui::makeRef<gui::MovieBitmap> (gui::Rect::fromSize (x, y, 1 + random() % 30, 1 + random() % 30),
            nullptr, i, 4, 30, strips[random() % 4], gui::Offset {int32_t (random() % 5), 0}));
        frame.addView (*views.back());
    }
    gui::Image incremental;
    // The incremental image needs one full render as its starting point, since later rounds only
    // patch it.
    frame.render (incremental);
    for (int32_t round = 0; round < 60; ++round)
    {
        for (int32_t change = 0; change < 5; ++change)
        {
            // The chosen view may have been removed in an earlier round, so the setters are also
            // exercised on views that are on no frame.
            gui::MovieBitmap& view = *views[random() % views.size()];
            switch (random() % 7)
            {
            case 0: view.setValue (float (random() % 100) / 99.0f); break;
            case 1: view.setBackground (random() % 3 == 0 ? gui::Ref<gui::Bitmap> {} : strips[random() % 4]); break;
            // Width and height may be 0 here, so views can become empty and later grow again. Both
            // the old and the new place need redrawing.
            case 2: view.setRect (gui::Rect::fromSize (coordinate (120), coordinate (90), random() % 40, random() % 40)); break;
            case 3: frame.removeView (view); break;
            case 4:
                // Removing and adding puts the view on top, which changes the drawing order
                // without changing its rectangle. It also brings back views removed by case 3.
                frame.removeView (view);
                frame.addView (view);
                break;
            case 5: view.setAlpha (float (random() % 4) / 3.0f); break;
            case 6: view.setBackgroundOffset ({int32_t (random() % 9) - 4, int32_t (random() % 9) - 4}); break;
            }
        }
        // This must come before the full render below, because render clears the dirty areas and
        // the incremental image would then miss this round's changes.
        frame.renderDirty (incremental);
        gui::Image whole;
        frame.render (whole);
        ASSERT_EQ (incremental, whole) << "round " << round;
        EXPECT_FALSE (frame.hasDirtyArea());
    }
}

TEST (Frame, AValueSetAgainRedrawsNothing)
{
    gui::Frame frame (20, 20);
    gui::MovieBitmap view ({0, 0, 6, 12}, nullptr, 0, 3, 12, gui_test_support::numberedStrip (3, 6, 12));
    frame.addView (view);
    view.setValue (0.5f);
    gui::Image image;
    frame.render (image);
    view.setValue (0.5f);
    // A new reference to the same bitmap: the comparison has to go by the bitmap, not by the
    // reference object holding it.
    view.setBackground (gui::Ref<gui::Bitmap> (view.background()));
    EXPECT_FALSE (frame.hasDirtyArea());
    EXPECT_FALSE (view.isDirty());
    view.setValue (1.0f);
    EXPECT_TRUE (view.isDirty());
    // A change of value marks the view's whole rectangle.
    EXPECT_EQ (frame.dirtyRects(), (std::vector<gui::Rect> {{0, 0, 6, 12}}));
}

// The type test matches the object's own class name and those of its bases, but not of derived
// classes. It compares whole names with regard to case, so "cview" and an empty name fail.
TEST (Frame, TypeTestAnswersTheClassNames)
{
    gui::View view ({0, 0, 1, 1});
    gui::Control control ({0, 0, 1, 1}, nullptr, 0);
    EXPECT_TRUE (view.isTypeOf ("CView"));
    EXPECT_TRUE (view.isTypeOf ("CBaseObject"));
    EXPECT_FALSE (view.isTypeOf ("CControl"));
    EXPECT_TRUE (control.isTypeOf ("CControl"));
    EXPECT_TRUE (control.isTypeOf ("CView"));
    EXPECT_FALSE (control.isTypeOf ("cview"));
    EXPECT_FALSE (control.isTypeOf (""));
}

} // namespace frame_test
