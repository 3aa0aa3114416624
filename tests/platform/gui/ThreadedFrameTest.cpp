#include "platform/gui/Frame.h"
#include "platform/gui/MovieBitmap.h"
#include "platform/gui/OptionMenu.h"
#include "tests/platform/gui/GuiTestSupport.h"

#include <atomic>
#include <gtest/gtest.h>
#include <mutex>
#include <random>
#include <thread>

namespace threaded_frame_test
{

// The window thread renders under the owner's draw lock while another
// thread adds and removes views, sets values and invalidates (the list and
// dirty locks cover those) and swaps pictures and rects under the draw lock.
TEST (ThreadedFrame, ViewsChangeFromAnotherThreadWhileTheWindowRenders)
{
    gui::Frame frame (200, 120);
    std::mutex drawLock;
    const auto strip = gui_test_support::numberedStrip (8, 12, 12);
    const auto otherStrip = gui_test_support::numberedStrip (4, 12, 12);
    std::vector<gui::Ref<gui::MovieBitmap>> views;
    for (int32_t i = 0; i < 64; ++i)
        views.push_back (gui::makeRef<gui::MovieBitmap> (
            gui::Rect::fromSize ((i % 16) * 12, (i / 16) * 12, 12, 12), nullptr, i, 8, 12, strip));
    auto menu = gui::makeRef<gui::OptionMenu> (gui::Rect {}, nullptr, 2000);
    frame.addView (*menu);

    std::atomic<bool> stop {false};
    std::atomic<int32_t> renders {0};
    std::thread changer ([&] {
        std::mt19937 random (7);
        // At least 20,000 changes, and on until the window has rendered 50 times.
        for (int32_t step = 0; step < 20000 || renders.load() < 50; ++step)
        {
            gui::MovieBitmap& view = *views[random() % views.size()];
            switch (random() % 6)
            {
            case 0: frame.addView (view); break;
            case 1: frame.removeView (view); break;
            case 2: view.setValue (float (random() % 8) / 7.0f); break;
            case 3: frame.invalidate (gui::Rect::fromSize (random() % 200, random() % 120, 20, 20)); break;
            case 4:
            {
                const std::lock_guard<std::mutex> hold (drawLock);
                view.setBackground (random() % 2 == 0 ? strip : otherStrip);
                break;
            }
            case 5: menu->removeAllEntries(), menu->addEntry ("entry"); break;
            }
        }
        stop = true;
    });
    gui::Image image;
    while (!stop)
    {
        {
            const std::lock_guard<std::mutex> hold (drawLock);
            frame.renderDirty (image);
        }
        frame.mouseMoved ({double (renders.load() % 200), 50}, 0);
        ++renders;
    }
    changer.join();
    frame.renderDirty (image);
    gui::Image whole;
    frame.render (whole);
    EXPECT_EQ (image, whole);
    EXPECT_GE (renders.load(), 50);
}

} // namespace threaded_frame_test
