// LcdPanelView: the display server's LCD shown on the panel as a grid of
// small bitmap views. For every font set of the skin (the font colours) it
// keeps, per font (0 small normal, 1 small inverse, 2 big), one LcdCellView
// per character cell of that font's glyph map, and a ring of margin tiles
// around the main and the extra area. Each update asks the effect for the
// frame values of every cell (message 100104) and shows, changes or hides
// the cell views of the one font set shown; a steady display changes only
// values, never the views on the frame.
//
// Geometry (panel pixels; skin values below 0 keep the defaults): the main
// cells start at the display position (194, 53), the extra cells at
// (595, 41); the right edge is display x + columns x glyph width, the
// bottom edge display y + rows x glyph height, the extra area's right edge
// extra x + extra width x glyph width, with the glyph size of the font set's
// font 0 (6 x 12 by default; a size below 1 takes the default, above 64 is
// 64). A slider's range of extra columns moves those extra cells to the
// slider's own position. The frame hit-tests clicks on the same rectangle.
//
// The views of a font set are made when the panel opens for the set shown
// first, and for any other set when it is first shown, so that a skin with
// many font sets costs memory only for the sets in use. The margin tiles'
// tags are reserved for every set at open.
//
// Owner: the editor; built with it, opened and closed with the panel
// (closed before the frame goes).
// Threads: construction, open and close on the host's threads with the
// panel's locks held; update and hideScreen on the listener thread under
// the frame's draw lock (the panel-state update), never beside open or
// close.
#pragma once

#include "display/DisplayServer.h"
#include "display/lcd/GlyphGrid.h"
#include "editor/EditorFrame.h"
#include "editor/EditorPort.h"
#include "editor/LcdCellView.h"
#include "editor/PanelBitmap.h"
#include "library/skin/SkinModel.h"

#include <array>
#include <cstdint>
#include <vector>

// The placement of the LCD on the panel, in pixels.
struct LcdPlacement
{
    int32_t displayX = 194;
    int32_t displayY = 53;
    int32_t extraX = 595;
    int32_t extraY = 41;
    int32_t leftMargin = 6;
    int32_t rightMargin = 6;
    int32_t topMargin = 3;
    int32_t bottomMargin = 1;
    int32_t extraLeftMargin = 3;
    int32_t extraRightMargin = 3;
    int32_t extraTopMargin = 2;
};

// The extra columns a control slot claims and where it shows them.
struct LcdSlotRange
{
    bool active = false;
    int32_t first = -1; // first extra column (in cells of glyph map 0)
    int32_t end = -1;   // one past the last
    int32_t x = 0;
    int32_t y = 0;

    bool holds (int32_t column) const { return active && column >= first && column < end; }
};

class LcdPanelView
{
public:
    static constexpr int32_t fontCount = 3;
    static constexpr int32_t maxGlyphSide = 64;
    static constexpr int32_t firstStripId = 200; // built-in strips 200, 201, 202

    // One font of one font set.
    struct FontGrid
    {
        int32_t mainRows = 0;       // in the font's cells
        int32_t columns = 0;
        int32_t extraRows = 0;
        int32_t extraColumns = 0;
        int32_t cellWidth = 1;      // a glyph's width in cells of glyph map 0
        int32_t glyphWidth = 6;     // pixels
        int32_t glyphHeight = 12;
        int32_t frames = 0;         // the glyph map's highest code + 1
        int32_t resourceId = 0;     // the built-in strip
        gui::Ref<PanelBitmap> strip;
        std::vector<gui::Ref<LcdCellView>> views; // main cells row by row, then extra cells; empty until made

        int32_t mainCells() const { return mainRows * columns; }
        int32_t extraCells() const { return extraRows * extraColumns; }
        int32_t cellCount() const { return mainCells() + extraCells(); }
    };

    struct FontSet
    {
        std::array<FontGrid, fontCount> fonts;
        std::vector<gui::Ref<LcdCellView>> marginTiles; // empty until made
        int32_t right = 0;          // edges from font 0's glyph size
        int32_t bottom = 0;
        int32_t extraRight = 0;
        bool made = false;          // the views exist
    };

    // Reads the geometry, sizes the grids, looks the strips up (the skin's
    // FONT1, FONTNEG and FONT2 of each font set, the built-in strip when the
    // skin has none) and builds the glyph grid. Makes no views.
    LcdPanelView (DisplayServer& server, BitmapCache& cache, NamedBitmapList& usedBitmaps, const CountedRef<FileStore>& skinStore,
                  const SkinModel& skin, EditorPort* port);
    ~LcdPanelView();
    LcdPanelView (const LcdPanelView&) = delete;
    LcdPanelView& operator= (const LcdPanelView&) = delete;

    // Makes the views of font set `shownFirst` on the frame (added, hidden)
    // and reserves the margin tags of every set from tagCounter on, which
    // it advances. Tells the frame the LCD's rectangle.
    void open (gui::ControlListener* listener, int32_t& tagCounter, EditorFrame& frame, int16_t shownFirst);
    // Shows font set s (0 for one outside the skin's sets) and refreshes
    // every cell from message 100104; on a refused or mis-sized answer the
    // last good values stay. Nothing while closed.
    void update (int16_t fontSet);
    void hideScreen (int16_t fontSet);
    // Hides and releases every view and forgets the frame.
    void close();

    // ---- Queries ----
    bool isDisplayGiven() const { return displayGiven; }
    int32_t fontSetCount() const { return static_cast<int32_t> (fontSets.size()); }
    int16_t currentFontSet() const { return current; }
    int32_t marginTileCount() const { return marginTiles; }
    const LcdPlacement& placement() const { return place; }
    const FontSet& fontSet (int32_t index) const { return fontSets[static_cast<size_t> (index)]; }
    const std::array<LcdSlotRange, PanelLayout::slotCount>& slotRanges() const { return ranges; }
    LcdGeometry geometryOf (int32_t fontSetIndex) const; // the rectangle the frame hit-tests
    const GlyphGrid& glyphGrid() const { return grid; }

private:
    void makeViews (FontSet& set, int32_t setIndex, LcdCellView::AddNow addNow);
    void makeMainCells (FontGrid& font, LcdCellView::AddNow addNow);
    void makeExtraCells (FontGrid& font, LcdCellView::AddNow addNow);
    void makeMainMargins (FontSet& set, int32_t& tag, LcdCellView::AddNow addNow);
    void makeExtraMargins (FontSet& set, int32_t& tag, LcdCellView::AddNow addNow);
    gui::Ref<LcdCellView> makeTile (const FontSet& set, gui::Rect rect, int32_t tag, LcdCellView::AddNow addNow);
    bool readCellValues();
    void showCells (FontGrid& font, int32_t map);

    bool displayGiven = false;          // the skin's GLOBAL places the display
    LcdPlacement place;
    int32_t columns = 0;                // the LCD model in cells of glyph map 0
    int32_t rows = 0;
    int32_t extraWidth = 0;
    int32_t extraRows = 0;
    int32_t marginTiles = 0;            // per font set
    std::array<LcdSlotRange, PanelLayout::slotCount> ranges;
    std::vector<FontSet> fontSets;      // at least one
    GlyphGrid grid;                     // the cell values of the last good answer
    std::vector<double> answer;         // the answer being read; swapped in when good
    EditorPort* const port;             // may be null

    // While open.
    EditorFrame* frame = nullptr;
    gui::ControlListener* listener = nullptr;
    int32_t firstMarginTag = 0;         // set s's tiles from firstMarginTag + s x marginTiles on
    int16_t current = -1;               // the font set shown; -1 while none is
};
