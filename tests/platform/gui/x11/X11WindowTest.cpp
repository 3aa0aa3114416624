// The X11 window against a real X server (Xvfb in CI): a test window plays
// the host's parent; xdotool moves the pointer and types.
#include "platform/gui/x11/X11Window.h"
#include "platform/gui/Frame.h"
#include "platform/gui/MovieBitmap.h"
#include "tests/platform/gui/GuiTestSupport.h"

#include <bit>
#include <chrono>
#include <cstdlib>
#include <dirent.h>
#include <functional>
#include <gtest/gtest.h>
#include <thread>

// Last: Xlib's macros (None, Bool, Status) would break the headers above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace x11_window_test
{

// The frame records what reaches it.
class RecordingFrame : public gui::Frame
{
public:
    using gui::Frame::Frame;
    // Neither mouse override calls the base class, so nothing gui::Frame itself would do with a
    // click happens here; the test sees exactly what the window delivered.
    gui::MouseResult onMouseDown (gui::Point where, gui::MouseButtons buttons) override
    {
        presses.push_back ({where, buttons});
        return gui::MouseResult::handled;
    }
    gui::MouseResult onMouseUp (gui::Point where, gui::MouseButtons buttons) override
    {
        releases.push_back ({where, buttons});
        return gui::MouseResult::handled;
    }
    // Only the distance is kept, because the wheel test compares nothing but the order and sign of
    // the steps.
    bool onWheel (gui::Point, float distance, gui::MouseButtons) override
    {
        wheelSteps.push_back (distance);
        return true;
    }
    bool onKeyDown (const gui::KeyEvent& key) override
    {
        keys.push_back (key);
        return true;
    }
    struct Press
    {
        gui::Point where;
        gui::MouseButtons buttons;
    };
    // Entries stay in order of arrival and are not cleared during a test, so counts add up over
    // its steps: the second click of a test is presses[1].
    std::vector<Press> presses, releases;
    std::vector<float> wheelSteps;
    std::vector<gui::KeyEvent> keys;
};

// A global, because an Xlib error handler is a plain function with no user data. SetUp puts it
// back to zero for each test.
int hostErrors = 0;
// Xlib's default handler prints the error and ends the process; this one counts and returns, so a
// test can go on and check the number.
int countingHostHandler (Display*, XErrorEvent*)
{
    ++hostErrors;
    return 0;
}

// The count includes the entries "." and ".." and the descriptor opendir itself holds, so only the
// difference between two calls means anything. It is 0 if the folder can't be opened.
int openDescriptors()
{
    int count = 0;
    if (DIR* folder = opendir ("/proc/self/fd"))
    {
        while (readdir (folder) != nullptr)
            ++count;
        closedir (folder);
    }
    return count;
}

// Blocks until the command has ended, but the events it caused still have to be pumped before the
// frame sees them.
bool run (const std::string& command) { return std::system (command.c_str()) == 0; }

class X11Window : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (std::getenv ("DISPLAY") == nullptr)
            GTEST_SKIP() << "no X display: these tests run under xvfb-run (label gui-x11)";
        host = XOpenDisplay (nullptr);
        ASSERT_NE (host, nullptr);
        // The handler is process-wide, so the old one is kept for TearDown. It is set after the
        // check of host, since TearDown returns early on a null host and would not restore it.
        previousHandler = XSetErrorHandler (&countingHostHandler);
        hostErrors = 0;
        parent = XCreateSimpleWindow (host, DefaultRootWindow (host), 0, 0, 1000, 400, 0, 0, 0);
        // KeyPressMask lets the keyboard test see the keys that the child window leaves to its
        // parent.
        XSelectInput (host, parent, KeyPressMask | SubstructureNotifyMask);
        XMapWindow (host, parent);
        // The window under test gets only the parent's id, not this connection. The server must
        // have created the parent before another connection names it.
        XSync (host, False);
        frame.setBackground (gui::makeRef<gui::Bitmap> (pattern()));
        strip = gui_test_support::numberedStrip (5, 40, 30);
        view = gui::makeRef<gui::MovieBitmap> (gui::Rect {500, 100, 540, 130}, nullptr, 0, 5, 30, strip);
        // A half-transparent view over the background makes the pixel comparison cover blending as
        // well as plain copying.
        view->setValue (0.75f);
        view->setAlpha (0.5f);
        frame.addView (*view);
    }

    void TearDown() override
    {
        if (host == nullptr)
            return;
        // Detach comes first, since destroying the parent would take the child window with it.
        window.detach();
        if (parent != 0)
            XDestroyWindow (host, parent);
        // Errors from the destroy must arrive while the counting handler is still installed, not
        // after the old one is back.
        XSync (host, False);
        XSetErrorHandler (previousHandler);
        XCloseDisplay (host);
    }

    // Every colour value in every channel somewhere, so that a wrong
    // channel order or scaling shows.
    static gui::Image pattern()
    {
        gui::Image image (931, 279);
        // The casts wrap at 256, so both red and green run through all their values. At x = 300, y
        // = 10 the pixel is red 44, green 10 and blue (900 + 50) >> 2 = 237.
        for (int32_t y = 0; y < 279; ++y)
            for (int32_t x = 0; x < 931; ++x)
                image.setPixel (x, y, {uint8_t (x), uint8_t (y), uint8_t ((x * 3 + y * 5) >> 2), 255});
        return image;
    }

    // The deadline is checked between rounds only, so a slow condition can run past it. Success
    // returns at once; the full time passes only on failure.
    bool pumpUntil (const std::function<bool()>& done, double seconds = 10.0)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double> (seconds);
        while (std::chrono::steady_clock::now() < end)
        {
            window.pump();
            if (done())
                return true;
            std::this_thread::sleep_for (std::chrono::milliseconds (2));
        }
        return false;
    }

    // Pixels of the child window that differ from the offscreen render.
    int64_t differingPixels()
    {
        gui::Image offscreen;
        frame.render (offscreen);
        frame.invalidateAll(); // the window draws its own copy again when asked
        XImage* shown = XGetImage (host, static_cast<Window> (window.windowId()), 0, 0, 931, 279, AllPlanes, ZPixmap);
        // -1 is never equal to 0, so a failed read counts as "not yet" for the callers that wait
        // for a match.
        if (shown == nullptr)
            return -1;
        // Moves the masked bits down and scales them to 0..255. With mask 0xf800 the shift is 11
        // and the maximum 31, so a raw 16 becomes 16 * 255 / 31 = 131. With eight-bit channels the
        // value passes unchanged.
        auto channel = [] (unsigned long pixel, unsigned long mask) {
            const unsigned long maximum = mask >> std::countr_zero (mask);
            return uint8_t (((pixel & mask) >> std::countr_zero (mask)) * 255 / maximum);
        };
        int64_t differing = 0;
        for (int32_t y = 0; y < 279; ++y)
            for (int32_t x = 0; x < 931; ++x)
            {
                const unsigned long pixel = XGetPixel (shown, x, y);
                const gui::Colour expected = offscreen.pixel (x, y);
                if (channel (pixel, shown->red_mask) != expected.r || channel (pixel, shown->green_mask) != expected.g
                    || channel (pixel, shown->blue_mask) != expected.b)
                    ++differing;
            }
        XDestroyImage (shown);
        return differing;
    }

    bool attachAndShow()
    {
        if (!window.attach (parent))
            return false;
        // The first wait lets the window draw without interference, as each comparison invalidates
        // the frame again. The second covers the time until the server shows the result.
        return pumpUntil ([this] { return !frame.hasDirtyArea(); }) && pumpUntil ([this] { return differingPixels() == 0; });
    }

    std::string windowArgument() const { return std::to_string (window.windowId()); }

    Display* host = nullptr;
    Window parent = 0;
    XErrorHandler previousHandler = nullptr;
    RecordingFrame frame {931, 279};
    gui::Ref<gui::Bitmap> strip;
    gui::Ref<gui::MovieBitmap> view;
    // Declared after frame, so it is destroyed before the frame it refers to.
    gui::X11Window window {frame};
};

TEST_F (X11Window, TheChildWindowShowsExactlyTheOffscreenRender)
{
    ASSERT_TRUE (attachAndShow()) << differingPixels() << " pixels differ";
    Window root = 0, reportedParent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    XQueryTree (host, parent, &root, &reportedParent, &children, &count);
    // Must stop the test here, because children is null when there are none.
    ASSERT_EQ (count, 1u);
    EXPECT_EQ (children[0], window.windowId());
    XFree (children);
    XWindowAttributes attributes {};
    XGetWindowAttributes (host, static_cast<Window> (window.windowId()), &attributes);
    EXPECT_EQ (attributes.width, 931);
    EXPECT_EQ (attributes.height, 279);

    // A change shows after the next pump.
    view->setValue (0.0f);
    EXPECT_TRUE (pumpUntil ([this] { return differingPixels() == 0; }));
    EXPECT_EQ (hostErrors, 0);
}

TEST_F (X11Window, ClicksLandAtTheFrameCoordinatesAndTheWheelStepsByOne)
{
    ASSERT_TRUE (attachAndShow());
    ASSERT_TRUE (run ("xdotool mousemove --sync --window " + windowArgument() + " 123 45 click 1"));
    // A release follows its press, so once it is there the press has been recorded too.
    ASSERT_TRUE (pumpUntil ([this] { return !frame.releases.empty(); }));
    ASSERT_EQ (frame.presses.size(), 1u);
    EXPECT_EQ (frame.presses[0].where.x, 123);
    EXPECT_EQ (frame.presses[0].where.y, 45);
    // The mask drops any bits in the value that are not buttons.
    EXPECT_EQ (frame.presses[0].buttons & gui::buttons::allButtons, gui::buttons::left);
    EXPECT_EQ (frame.releases[0].buttons & gui::buttons::allButtons, gui::buttons::left);
    EXPECT_EQ (frame.mousePosition().x, 123);

    ASSERT_TRUE (run ("xdotool mousemove --sync --window " + windowArgument() + " 700 200 click 3"));
    ASSERT_TRUE (pumpUntil ([this] { return frame.releases.size() == 2; }));
    EXPECT_EQ (frame.presses[1].where.x, 700);
    EXPECT_EQ (frame.presses[1].buttons & gui::buttons::allButtons, gui::buttons::right);

    // X reports wheel steps as buttons 4 (up) and 5 (down). No position is given, so they happen
    // where the last click left the pointer.
    ASSERT_TRUE (run ("xdotool click 4 click 5 click 5"));
    ASSERT_TRUE (pumpUntil ([this] { return frame.wheelSteps.size() == 3; }));
    EXPECT_EQ (frame.wheelSteps, (std::vector<float> {1.0f, -1.0f, -1.0f}));
    EXPECT_EQ (frame.presses.size(), 2u); // the wheel buttons are no presses
}

TEST_F (X11Window, KeysArriveOnlyWhileKeyboardEntryIsOn)
{
    ASSERT_TRUE (attachAndShow());
    // The pointer stays over the child for both halves of the test, so the later key is one the
    // child could have had.
    ASSERT_TRUE (run ("xdotool mousemove --sync --window " + windowArgument() + " 10 10"));
    window.requestKeyboardEntry (true);
    window.pump();
    EXPECT_TRUE (window.isKeyboardEntryOn());
    ASSERT_TRUE (run ("xdotool key a End Delete"));
    ASSERT_TRUE (pumpUntil ([this] { return frame.keys.size() == 3; }));
    EXPECT_EQ (frame.keys[0].character, 'a');
    EXPECT_EQ (frame.keys[1].key, gui::VirtualKey::end);
    EXPECT_EQ (frame.keys[2].key, gui::VirtualKey::remove);
    // Xlib's own lookup yields character 127 for Delete; the frame must get the key code alone.
    EXPECT_EQ (frame.keys[2].character, 0);

    window.requestKeyboardEntry (false);
    window.pump();
    EXPECT_FALSE (window.isKeyboardEntryOn());
    // A KeyPress left in the queue would end the wait below without the new key having reached the
    // host.
    XSync (host, True); // the host forgets what it had so far
    ASSERT_TRUE (run ("xdotool key a"));
    XEvent event {};
    bool hostGotIt = false;
    pumpUntil (
        [&] {
            XSync (host, False);
            // This check does not block, so XSync first brings in what the server has sent.
            while (XCheckTypedWindowEvent (host, parent, KeyPress, &event))
                hostGotIt = true;
            return hostGotIt;
        },
        5.0);
    EXPECT_TRUE (hostGotIt);
    // Gives a key wrongly sent to the frame a last chance to show before the count is compared.
    window.pump();
    EXPECT_EQ (frame.keys.size(), 3u);
}

TEST_F (X11Window, AParentDestroyedFirstIsNoCrash)
{
    gui_test_support::CapturedLog log;
    ASSERT_TRUE (attachAndShow());
    XDestroyWindow (host, parent);
    // Zero tells TearDown that there is no parent left to destroy.
    parent = 0;
    XSync (host, False);
    window.pump(); // learns that the window went with its parent
    window.pump();
    window.detach();
    EXPECT_FALSE (window.isAttached());

    // Without a pump between: the destroy of a window that is gone fails and is logged.
    parent = XCreateSimpleWindow (host, DefaultRootWindow (host), 0, 0, 100, 100, 0, 0, 0);
    XMapWindow (host, parent);
    XSync (host, False);
    ASSERT_TRUE (window.attach (parent));
    XDestroyWindow (host, parent);
    parent = 0;
    XSync (host, False);
    window.detach();
    EXPECT_GE (window.errorCount(), 1);
    EXPECT_FALSE (log.lines().empty());
    EXPECT_EQ (hostErrors, 0); // our errors never reached the host's handler

    // A window id that does not exist is refused.
    EXPECT_FALSE (window.attach (0x7ffffff0));
    XDestroyWindow (host, 0x7ffffff0); // the host's own error still goes to the host's handler
    XSync (host, False);
    // Exactly one: the refused attach added none, and the host's handler is in force again after
    // it.
    EXPECT_EQ (hostErrors, 1);
}

TEST_F (X11Window, AttachAndDetachLeaveNoWindowAndNoDescriptor)
{
    ASSERT_TRUE (window.attach (parent)); // Xlib's one-time set-up before counting
    window.pump();
    window.detach();
    const int descriptors = openDescriptors();
    // A single descriptor lost per cycle would show as a difference of 100.
    for (int32_t cycle = 0; cycle < 100; ++cycle)
    {
        ASSERT_TRUE (window.attach (parent)) << cycle;
        window.pump();
        window.detach();
    }
    EXPECT_EQ (openDescriptors(), descriptors);
    Window root = 0, reportedParent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    XSync (host, False);
    XQueryTree (host, parent, &root, &reportedParent, &children, &count);
    EXPECT_EQ (count, 0u);
    if (children != nullptr)
        XFree (children);
}

} // namespace x11_window_test
