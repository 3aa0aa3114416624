// The LCD's two hot paths: the editor's grid of frame values, filled on every
// panel refresh (3190 values for the default 58 x 14 screen with its 3 extra
// rows), and a page redrawn on every display update.
#include "display/lcd/GlyphGrid.h"
#include "display/lcd/LcdScreen.h"
#include "foundation/BlinkClock.h"

#include <benchmark/benchmark.h>

namespace
{

CountedRef<LcdScreen> makeDrawnScreen()
{
    auto clock = makeCounted<BlinkClock>();
    clock->rate = 3.141592653589793 * 86400.0;
    auto screen = makeCounted<LcdScreen> (clock, 58, 14, 49, 3);
    for (int32_t row = 0; row < 13; ++row)
        screen->printAt (Text ("Mix 1: 0.500  Gain in: -3.5dB  Rate: 48000 Hz  Load 12%"), 0, row, row % 2, 0, Wrap::no);
    screen->printAt (Text ("Program"), 0, 4, GlyphMap::big, 1, Wrap::no);
    return screen;
}

void fillGrid (benchmark::State& state)
{
    const auto screen = makeDrawnScreen();
    GlyphGrid grid;
    buildGlyphGrid (*screen, grid);
    for (auto _ : state)
    {
        fillGlyphGrid (*screen, grid);
        benchmark::DoNotOptimize (grid.values.data());
    }
    state.counters["values"] = grid.total;
}
BENCHMARK (fillGrid);

void redrawPage (benchmark::State& state)
{
    const auto screen = makeDrawnScreen();
    for (auto _ : state)
    {
        screen->clearBox (GlyphMap::smallNormal, 0, 0, 58, 13);
        for (int32_t row = 0; row < 13; ++row)
            screen->printAt (Text ("Mix 1: 0.500  Gain in: -3.5dB  Rate: 48000 Hz  Load 12%"), 0, row, 0, 0, Wrap::no);
        benchmark::ClobberMemory();
    }
}
BENCHMARK (redrawPage);

} // namespace

BENCHMARK_MAIN();
