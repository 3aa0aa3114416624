// Render times of the GUI kit on a panel like the editor's: the built-in
// 931 x 279 background and 2,500 views, most of them LCD cells drawing one
// glyph of a strip each (three fonts of cells, the margin tiles, and meter
// and lamp views). Cases: the whole frame; the dirty areas after every
// cell of the small font changed its glyph (a new page); after one line of
// 20 cells changed (a value that moves).
#include "platform/gui/Frame.h"
#include "platform/gui/MovieBitmap.h"
#include "tools/panel-art/BuiltinPanelArt.h"

#include <benchmark/benchmark.h>
#include <random>

namespace
{

constexpr int32_t columns = 58;
constexpr int32_t rows = 14;
constexpr int32_t extraColumns = 49;
constexpr int32_t extraRows = 3;

struct Panel
{
    gui::Frame frame {931, 279};
    std::vector<gui::Ref<gui::MovieBitmap>> smallCells; // font 0, the cells that show
    std::vector<gui::Ref<gui::MovieBitmap>> views; // every view
    gui::Image image;

    explicit Panel (bool everyFontShown)
    {
        panel_art::registerBuiltinPictures();
        frame.setBackground (gui::Bitmap::fromResource (100));
        const gui::Ref<gui::Bitmap> strips[]
            = {gui::Bitmap::fromResource (200), gui::Bitmap::fromResource (201), gui::Bitmap::fromResource (202)};
        const int32_t frames[] = {108, 94, 108};
        for (int32_t font = 0; font < 3; ++font)
        {
            const int32_t size = font == 2 ? 2 : 1;
            for (int32_t row = 0; row < (rows + extraRows) / size; ++row)
                for (int32_t column = 0; column < (row * size < rows ? columns : extraColumns) / size; ++column)
                {
                    const bool extra = row * size >= rows;
                    const int32_t x = (extra ? 595 : 194) + column * 6 * size;
                    const int32_t y = extra ? 41 + (row * size - rows) * 12 : 53 + row * 12 * size;
                    addView (gui::Rect::fromSize (x, y, 6 * size, 12 * size), frames[font], 12 * size,
                        font == 0 || everyFontShown ? strips[font] : gui::Ref<gui::Bitmap> {});
                    if (font == 0)
                        smallCells.push_back (views.back());
                }
        }
        for (int32_t tile = 0; tile < 205; ++tile) // the margins around the cells
            addView (gui::Rect::fromSize (188 + (tile % 60) * 6, tile < 60 ? 50 : 221, 6, tile < 60 ? 3 : 1), 1, 12, strips[0]);
        const auto lamp = gui::makeRef<gui::Bitmap> (gui::Image (11, 30, {200, 40, 40, 255}));
        while (views.size() < 2500) // lamps and meter segments
        {
            const int32_t i = static_cast<int32_t> (views.size() % 48);
            addView (gui::Rect::fromSize (47 + 23 * (i / 12), 13 + 10 * (i % 12), 11, 10), 3, 10, lamp);
        }
        setText (0);
        frame.render (image);
    }

    void addView (gui::Rect rect, int32_t frames, int32_t frameHeight, gui::Ref<gui::Bitmap> strip)
    {
        views.push_back (gui::makeRef<gui::MovieBitmap> (rect, nullptr, 0, frames, frameHeight, std::move (strip)));
        frame.addView (*views.back());
    }

    // Every small cell shows a glyph that depends on the seed.
    void setText (uint32_t seed)
    {
        std::mt19937 random (seed);
        for (auto& cell : smallCells)
            cell->setValue ((float (random() % 108) + 0.5f) / 108.0f);
    }
};

void fullFrame (benchmark::State& state)
{
    Panel panel (state.range (0) != 0);
    for (auto _ : state)
    {
        panel.frame.render (panel.image);
        benchmark::DoNotOptimize (panel.image.bytes().data());
    }
    state.counters["views"] = double (panel.frame.viewCount());
}
BENCHMARK (fullFrame)->Arg (0)->Arg (1)->ArgName ("everyFontShown")->Unit (benchmark::kMicrosecond);

void newPage (benchmark::State& state)
{
    Panel panel (false);
    uint32_t seed = 1;
    for (auto _ : state)
    {
        state.PauseTiming();
        panel.setText (++seed);
        state.ResumeTiming();
        benchmark::DoNotOptimize (panel.frame.renderDirty (panel.image));
    }
}
BENCHMARK (newPage)->Unit (benchmark::kMicrosecond);

void oneLineChanged (benchmark::State& state)
{
    Panel panel (false);
    uint32_t step = 0;
    for (auto _ : state)
    {
        state.PauseTiming();
        ++step;
        for (int32_t column = 30; column < 50; ++column)
            panel.smallCells[size_t (5 * columns + column)]->setValue ((float ((step + column) % 108) + 0.5f) / 108.0f);
        state.ResumeTiming();
        benchmark::DoNotOptimize (panel.frame.renderDirty (panel.image));
    }
}
BENCHMARK (oneLineChanged)->Unit (benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
