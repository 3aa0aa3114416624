// The LCD view: views per font set and font, their places, the margin
// tiles, the slider ranges of the extra area, showing one font set at a
// time from message 100104, and answers of any kind.
#include "editor/LcdPanelView.h"
#include "tests/display/support/DisplayHarness.h"
#include "tests/editor/support/FakeMessagePort.h"
#include "tools/panel-art/BuiltinPanelArt.h"

#include <gtest/gtest.h>

#include <memory>

namespace lcd_panel_view_test
{

// Checks how the LCD view builds its cells and margin tiles and how they follow the port's
// answers, by comparing rectangles, tags, frames and counts of shown views. LcdFixture joins a
// fake port, a display harness, a frame and the view; withPort builds the harness's options in one
// expression, so the fixture's member initialiser can use them. A test calls open() first, sets
// the port's values with answer(), then calls update() to bring them into the view. cell() and
// shownViews() read back the result.
DisplayHarness::Options withPort (FakeMessagePort* port, const std::string& romXml)
{
    DisplayHarness::Options options;
    options.port = port;
    options.romXml = romXml;
    return options;
}

// A view on the harness's display server and skin, with its own frame.
// Without attachServer the port answers 100104 with the values the test sets.
struct LcdFixture
{
    explicit LcdFixture (const std::string& romXml = "") : display (withPort (&port, romXml))
    {
        panel_art::registerBuiltinPictures();
        const SkinModel& skin = display.server().skin();
        view = std::make_unique<LcdPanelView> (display.server(), cache, used, skin.fileStoreRef(), skin, &port);
    }

    void open (int16_t fontSet = 0)
    {
        view->open (nullptr, tagCounter, frame, fontSet);
    }

    // Every value hidden (-1) but the ones given: {map, column, grid row, frame}.
    struct Shown
    {
        int32_t map, column, row, frame;
    };
    // Rows run on from the main area into the extra one: with 14 main rows, row 16 is extra row 2.
    // The frame counts come from set 0, whichever set is shown later.
    void answer (const std::vector<Shown>& shown)
    {
        const GlyphGrid& grid = view->glyphGrid();
        std::vector<double> values (static_cast<size_t> (grid.total), -1.0);
        for (const Shown& s : shown)
        {
            const double frames = view->fontSet (0).fonts[static_cast<size_t> (s.map)].frames;
            // The added half puts the value in the middle of its frame's share of 0 to 1: frame 5
            // of 108 gives 5.5 / 108, about 0.051, so a small rounding error cannot tip it into
            // frame 4 or 6.
            values[static_cast<size_t> (grid.rowStarts[s.map][s.row] + s.column)] = (s.frame + 0.5) / frames;
        }
        port.setCellValues (values);
    }

    // The index counts the main cells row by row, then the extra cells row by row. The view must
    // be open, because a closed one has no cells to index.
    const LcdCellView& cell (int32_t set, int32_t font, int32_t index) const
    {
        return *view->fontSet (set).fonts[static_cast<size_t> (font)].views[static_cast<size_t> (index)];
    }

    // Adds up the cells of all the set's fonts and its margin tiles, which is why the tests expect
    // sums such as 4 + 205.
    int32_t shownViews (int32_t set) const
    {
        int32_t count = 0;
        const LcdPanelView::FontSet& s = view->fontSet (set);
        for (const LcdPanelView::FontGrid& font : s.fonts)
            for (const gui::Ref<LcdCellView>& v : font.views)
                count += v->isShown() ? 1 : 0;
        for (const gui::Ref<LcdCellView>& tile : s.marginTiles)
            count += tile->isShown() ? 1 : 0;
        return count;
    }

    // The order of the members matters: the port must exist before the display and the frame,
    // which take its address, and the view comes after all it refers to, so it is destroyed before
    // them.
    FakeMessagePort port;
    DisplayHarness display;
    BitmapCache cache;
    NamedBitmapList used;
    EditorFrame frame {931, 279, &port, ReadOnly::no};
    std::unique_ptr<LcdPanelView> view;
    int32_t tagCounter = 500;
};

TEST (LcdPanelView, TheDefaultSkinHasItsCellsAndMarginsInEveryFontAtTheirPlaces)
{
    LcdFixture f;
    const LcdPanelView::FontSet& set = f.view->fontSet (0);
    // Main and extra cells per font: 58 x 14 = 812 and 49 x 3 = 147 for the small fonts. A big
    // glyph takes two columns and two rows, so it has 29 x 7 = 203 and 24 x 1 = 24, the odd extra
    // column and row being left out.
    const int32_t expected[3][2] {{812, 147}, {812, 147}, {203, 24}};
    for (int32_t font = 0; font < 3; ++font)
    {
        EXPECT_EQ (set.fonts[font].mainCells(), expected[font][0]) << font;
        EXPECT_EQ (set.fonts[font].extraCells(), expected[font][1]) << font;
        EXPECT_EQ (set.fonts[font].resourceId, 200 + font);
    }
    EXPECT_EQ (set.fonts[0].frames, 108);
    EXPECT_EQ (set.fonts[1].frames, 94);
    // 94 frames of 24 pixels each.
    EXPECT_EQ (set.fonts[2].strip->height(), 2256);
    // The main area takes 148: two for each of 14 rows, two for each of 58 columns and four
    // corners. The extra area has the other 57.
    EXPECT_EQ (f.view->marginTileCount(), 205);
    EXPECT_TRUE (set.marginTiles.empty()); // no views before the panel opens

    f.open();
    EXPECT_EQ (f.frame.viewCount(), 812 * 2 + 203 + 147 * 2 + 24 + 205);
    EXPECT_EQ (f.shownViews (0), 0); // added, hidden
    // Only the margin tiles draw on the counter; a cell's tag follows from its font and index.
    EXPECT_EQ (f.tagCounter, 500 + 205);
    EXPECT_EQ (f.frame.lcdGeometry().right, 542);
    EXPECT_EQ (f.frame.lcdGeometry().bottom, 221);

    // Row 2, column 5 of 6 x 12 cells from (194, 53): 194 + 30 = 224 and 53 + 24 = 77.
    EXPECT_EQ (f.cell (0, 0, 2 * 58 + 5).rect(), (gui::Rect {224, 77, 230, 89}));
    EXPECT_EQ (f.cell (0, 0, 2 * 58 + 5).tag(), 200 + 1 + 2 * 58 + 5);
    EXPECT_EQ (f.cell (0, 2, 29 + 3).rect(), (gui::Rect {230, 77, 242, 101})); // big: row 1, column 3
    EXPECT_EQ (f.cell (0, 0, 812 + 49 + 3).rect(), (gui::Rect {613, 53, 619, 65})); // extra row 1, column 3

    const std::vector<gui::Ref<LcdCellView>>& tiles = f.view->fontSet (0).marginTiles;
    EXPECT_EQ (tiles[0]->rect(), (gui::Rect {188, 53, 194, 65}));  // left of row 0
    EXPECT_EQ (tiles[1]->rect(), (gui::Rect {542, 53, 548, 65}));  // right of row 0
    EXPECT_EQ (tiles[28]->rect(), (gui::Rect {194, 50, 200, 53})); // above column 0
    EXPECT_EQ (tiles[29]->rect(), (gui::Rect {194, 221, 200, 222})); // below column 0
    EXPECT_EQ (tiles[147]->rect(), (gui::Rect {542, 221, 548, 222})); // the last main corner
    EXPECT_EQ (tiles[148]->rect(), (gui::Rect {592, 41, 595, 53}));  // left of extra row 0
    EXPECT_EQ (tiles[204]->rect(), (gui::Rect {889, 39, 892, 41}));  // the last extra corner
    EXPECT_EQ (tiles[0]->tag(), 500);
}

TEST (LcdPanelView, ASliderRangeMovesItsExtraColumnsToTheSlider)
{
    LcdFixture f ("<SKIN><SLIDERS>"
                  "<MIX1><DISPLAYADDCHARS>7</DISPLAYADDCHARS><DISPLAYADDX>100</DISPLAYADDX><DISPLAYADDY>300</DISPLAYADDY></MIX1>"
                  "<MIX2><DISPLAYADDCHARS>4</DISPLAYADDCHARS><DISPLAYADDX>400</DISPLAYADDX><DISPLAYADDY>10</DISPLAYADDY></MIX2>"
                  "</SLIDERS></SKIN>");
    f.open();
    const int32_t extraWidth = 11; // the sliders' claims make the extra area
    EXPECT_EQ (f.view->fontSet (0).fonts[0].extraColumns, extraWidth);
    // Extra row 1, column 3 falls in MIX1's seven columns: 100 + 3 x 6 = 118 and 300 + 12 = 312.
    EXPECT_EQ (f.cell (0, 0, 812 + extraWidth + 3).rect(), (gui::Rect {118, 312, 124, 324}));
    EXPECT_EQ (f.cell (0, 0, 812 + 8).rect(), (gui::Rect {406, 10, 412, 22})); // MIX2's second column
    // A big glyph covers two columns: the one starting at column 8 lies in MIX2's range.
    EXPECT_EQ (f.cell (0, 2, 203 + 4).rect(), (gui::Rect {406, 10, 418, 34}));
    EXPECT_EQ (f.cell (0, 2, 203 + 1).rect(), (gui::Rect {112, 300, 124, 324}));
}

TEST (LcdPanelView, AnUpdateShowsTheCellsWithValuesAndASteadyOneChangesNothing)
{
    LcdFixture f;
    f.open();
    // Takes in the last main cell of fonts 1 and 2 with their last frame, and the last cell of the
    // extra area.
    f.answer ({{0, 0, 0, 5}, {1, 57, 13, 93}, {2, 28, 6, 93}, {0, 48, 16, 1}});
    f.view->update (0);
    EXPECT_TRUE (f.cell (0, 0, 0).isShown());
    EXPECT_EQ (f.cell (0, 0, 0).currentFrame(), 5);
    EXPECT_EQ (f.cell (0, 1, 13 * 58 + 57).currentFrame(), 93);
    EXPECT_EQ (f.cell (0, 2, 6 * 29 + 28).currentFrame(), 93);
    EXPECT_EQ (f.cell (0, 0, 812 + 2 * 49 + 48).currentFrame(), 1);
    EXPECT_EQ (f.shownViews (0), 4 + 205);
    EXPECT_EQ (f.view->currentFontSet(), 0);

    gui::Image image;
    // Rendering first clears the areas left dirty by the first update, so any dirt found below
    // comes from the second.
    f.frame.render (image);
    const int32_t views = f.frame.viewCount();
    f.view->update (0);
    EXPECT_FALSE (f.frame.hasDirtyArea()); // nothing to redraw
    EXPECT_EQ (f.frame.viewCount(), views);

    f.answer ({{0, 0, 0, 5}});
    f.view->update (0);
    EXPECT_FALSE (f.cell (0, 1, 13 * 58 + 57).isShown());
    EXPECT_EQ (f.cell (0, 1, 13 * 58 + 57).background(), nullptr);
    EXPECT_EQ (f.shownViews (0), 1 + 205);
}

TEST (LcdPanelView, ARefusedOrMisSizedAnswerKeepsTheLastGoodValues)
{
    LcdFixture f;
    f.open();
    f.answer ({{0, 3, 0, 7}});
    f.view->update (0);
    // All values are now hidden, so cell 3 would vanish if one of the answers below were taken.
    f.answer ({});
    f.port.refuse (lcdCellsMessage);
    f.view->update (0);
    // The refusal is lifted first, so that the next two updates fail by size alone: one double too
    // many, then one too few.
    f.port.refuse (lcdCellsMessage, false);
    f.port.answerCellsWithExtraBytes (8);
    f.view->update (0);
    f.port.answerCellsWithExtraBytes (-8);
    f.view->update (0);
    EXPECT_TRUE (f.cell (0, 0, 3).isShown());
    EXPECT_EQ (f.cell (0, 0, 3).currentFrame(), 7);
    EXPECT_EQ (f.shownViews (0), 1 + 205);
}

TEST (LcdPanelView, SwitchingTheFontSetHidesTheOldSetAndShowsTheNewOne)
{
    LcdFixture f ("<SKIN><FONTS>"
                  "<ELEMENT><FONTNAME>Amber</FONTNAME></ELEMENT>"
                  "<ELEMENT><FONTNAME>Wide</FONTNAME><FONTWIDTH>8</FONTWIDTH><FONTHEIGHT>0</FONTHEIGHT></ELEMENT>"
                  "<ELEMENT><FONTNAME>Huge</FONTNAME><FONTWIDTH>65</FONTWIDTH><FONTHEIGHT>1000</FONTHEIGHT></ELEMENT>"
                  "</FONTS></SKIN>");
    ASSERT_EQ (f.view->fontSetCount(), 3);
    EXPECT_EQ (f.view->fontSet (1).fonts[0].glyphWidth, 8);
    // A height of 0 gives the usual 12, while sizes that are too large stop at 64, which the big
    // font doubles to 128.
    EXPECT_EQ (f.view->fontSet (1).fonts[0].glyphHeight, 12);
    EXPECT_EQ (f.view->fontSet (2).fonts[0].glyphWidth, 64);
    EXPECT_EQ (f.view->fontSet (2).fonts[2].glyphHeight, 128);
    f.open();
    EXPECT_TRUE (f.view->fontSet (1).marginTiles.empty()); // made when first shown
    // Every set's tags are reserved on opening, even while its tiles are not yet made, so set 1
    // starts at 705.
    EXPECT_EQ (f.tagCounter, 500 + 3 * 205);

    f.answer ({{0, 0, 0, 5}, {0, 1, 0, 6}});
    f.view->update (0);
    EXPECT_EQ (f.shownViews (0), 2 + 205);
    f.view->update (1);
    EXPECT_EQ (f.shownViews (0), 0);
    EXPECT_EQ (f.shownViews (1), 2 + 205);
    EXPECT_EQ (f.view->fontSet (1).marginTiles[0]->tag(), 500 + 205);
    EXPECT_EQ (f.cell (1, 0, 1).rect(), (gui::Rect {202, 53, 210, 65}));
    EXPECT_EQ (f.frame.lcdGeometry().right, 194 + 58 * 8);
    EXPECT_EQ (f.frame.lcdGeometry().cellWidth, 8);

    f.view->update (9); // no such set: set 0
    EXPECT_EQ (f.view->currentFontSet(), 0);
    EXPECT_EQ (f.shownViews (1), 0);
    EXPECT_EQ (f.shownViews (0), 2 + 205);
    EXPECT_EQ (f.frame.lcdGeometry().right, 542);
}

TEST (LcdPanelView, CloseTakesEveryViewOffTheFrame)
{
    LcdFixture f;
    f.open();
    f.answer ({{0, 0, 0, 5}});
    f.view->update (0);
    f.view->close();
    EXPECT_EQ (f.frame.viewCount(), 0);
    EXPECT_TRUE (f.view->fontSet (0).fonts[0].views.empty());
    f.view->update (0); // closed: nothing
    EXPECT_EQ (f.frame.viewCount(), 0);
    f.open(); // and again
    f.view->update (0);
    // The port still gives the same answer, yet the cell must show again: closing must not leave
    // old values behind that make the update look steady.
    EXPECT_EQ (f.shownViews (0), 1 + 205);
}

} // namespace lcd_panel_view_test
