#include "display/lcd/GlyphGrid.h"
#include "display/lcd/LcdScreen.h"
#include "tests/display/support/TestScreens.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace threaded_lcd_screen_test
{

// The port fills the editor's grid on the editor thread while the control
// thread draws and scrolls: each cell is read whole, so every value is one a
// cell can have (a frame of its map, or -1), never a torn mix.
TEST (LcdScreenThreads, GridFilledWhilePagesAreDrawnSeesWholeCells)
{
    auto screen = makeTestScreen();
    std::atomic<bool> drawing {true};
    std::thread control ([&] {
        for (int32_t round = 0; round < 400; ++round)
        {
            screen->clearBox (round % 4, 0, 0, 58, 13);
            screen->printAt (Text ("Blink"), round % 50, round % 13, round % 3, static_cast<uint8_t> (round % 2), Wrap::yes);
            screen->printLine (Text ("a line that wraps past the last column of the screen, and scrolls"));
        }
        drawing.store (false);
    });

    GlyphGrid grid;
    buildGlyphGrid (*screen, grid);
    int32_t fills = 0;
    int32_t badValues = 0;
    while (drawing.load() || fills == 0)
    {
        fillGlyphGrid (*screen, grid);
        ++fills;
        for (const double value : grid.values)
            badValues += (value == -1.0 || (value > 0.0 && value < 1.0)) ? 0 : 1;
    }
    control.join();
    EXPECT_EQ (badValues, 0);
    EXPECT_GT (fills, 0);
}

} // namespace threaded_lcd_screen_test
