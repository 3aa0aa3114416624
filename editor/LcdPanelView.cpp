/*
 * Draws the LCD as a grid of small views, one per character cell of each font, framed by margin
 * tiles. The constructor turns skin values and screen dimensions into one FontSet per screen; open
 * ties the object to a frame and builds the views of one set. Each update then reads all cell
 * values from the port into the grid and shows or hides the matching views, building another set's
 * views when it is first chosen. Views are matched to cells by position alone, so building and
 * showing must walk the cells in the same order. close destroys the views, after which open may be
 * called again.
 */
#include "editor/LcdPanelView.h"

#include <algorithm>

namespace
{

// A skin value replaces the default unless it is negative.
void overrideWith (int32_t& value, int32_t skinValue)
{
    // Zero counts as given, so a skin can put the display at the panel's very edge or ask for no
    // margin.
    if (skinValue >= 0)
        value = skinValue;
}

// Unlike the positions, a size of zero also means the default, since a glyph needs at least one
// pixel; larger values are cut to maxGlyphSide.
int32_t glyphSide (int32_t skinValue, int32_t defaultValue)
{
    if (skinValue < 1)
        return defaultValue;
    return std::min (skinValue, LcdPanelView::maxGlyphSide);
}

int32_t saturated (int64_t value) { return gui::saturateToInt32 (value); }

} // namespace

// Does all the work that needs no frame: positions, cell counts, slider ranges and glyph strips
// are settled here once and reused by every open.
LcdPanelView::LcdPanelView (DisplayServer& server, BitmapCache& cache, NamedBitmapList& usedBitmaps,
                            const CountedRef<FileStore>& skinStore, const SkinModel& skin, EditorPort* messagePort)
    : port (messagePort)
{
    const SkinSettings& settings = skin.settings();
    displayGiven = settings.displayPlaced;
    overrideWith (place.displayX, settings.displayX);
    overrideWith (place.displayY, settings.displayY);
    overrideWith (place.extraX, settings.extraDisplayX);
    overrideWith (place.extraY, settings.extraDisplayY);
    overrideWith (place.leftMargin, settings.displayLeft);
    overrideWith (place.rightMargin, settings.displayRight);
    overrideWith (place.topMargin, settings.displayTop);
    overrideWith (place.bottomMargin, settings.displayBottom);
    overrideWith (place.extraLeftMargin, settings.extraDisplayLeft);
    overrideWith (place.extraRightMargin, settings.extraDisplayRight);
    overrideWith (place.extraTopMargin, settings.extraDisplayTop);

    const LcdScreen& screen = server.screen();
    columns = screen.columns();
    rows = screen.rows();
    extraWidth = screen.extraWidth();
    extraRows = screen.extraRows();
    // Must equal the number of tiles the two margin methods make, because tags are reserved by it:
    // 2 * rows + 2 * columns + 4 corners round the main display, 2 * extraRows + extraWidth + 2
    // corners round the extra one.
    marginTiles = 2 * (rows + extraRows + columns) + extraWidth + 6;

    const PanelLayout& layout = skin.layout();
    if (layout.slidersPresent)
        for (int32_t slot = 0; slot < PanelLayout::slotCount; ++slot)
        {
            const ControlSlot& control = layout.slots[static_cast<size_t> (slot)];
            if (! control.active)
                continue;
            ranges[static_cast<size_t> (slot)] = {true, control.extraCharactersFirst, control.extraCharactersEnd, control.extraX,
                                                  control.extraY};
        }

    // At least one set exists even if the skin names no screen; geometryOf, open and update all
    // fall back on set 0.
    const int32_t setCount = std::max<int32_t> (settings.screenCount, 1);
    const int32_t fontsDescribed = static_cast<int32_t> (layout.screenFonts.size());
    fontSets.resize (static_cast<size_t> (setCount));
    for (int32_t setIndex = 0; setIndex < setCount; ++setIndex)
    {
        FontSet& set = fontSets[static_cast<size_t> (setIndex)];
        // A set beyond the described fonts gets a default ScreenFont, whose sizes pass through
        // glyphSide like the others.
        const ScreenFont described = setIndex < fontsDescribed ? layout.screenFonts[setIndex] : ScreenFont();
        const int32_t width = glyphSide (described.glyphWidth, 6);
        const int32_t height = glyphSide (described.glyphHeight, 12);
        for (int32_t map = 0; map < fontCount; ++map)
        {
            FontGrid& font = set.fonts[static_cast<size_t> (map)];
            const GlyphMap& glyphs = screen.glyphMap (map);
            // The big map doubles both sides of the glyph: 6 by 12 pixels become 12 by 24.
            const int32_t scale = map == GlyphMap::big ? 2 : 1;
            font.cellWidth = std::max<int32_t> (glyphs.cellWidth, 1);
            font.glyphWidth = width * scale;
            font.glyphHeight = height * scale;
            font.mainRows = rows / glyphs.cellHeight;
            font.columns = columns / glyphs.cellWidth;
            font.extraRows = extraRows / glyphs.cellHeight;
            font.extraColumns = extraWidth / glyphs.cellWidth;
            // Codes start at 0, so a highest code of 255 needs 256 frames.
            font.frames = glyphs.highestCode + 1;
            font.resourceId = firstStripId + map;
            font.strip = cache.lookup (skinStore, usedBitmaps, skin.screenFontFile (setIndex, map), font.resourceId);
        }
        // Columns and rows are counted in unscaled cells, so the plain width and height apply: 40
        // columns of 6 pixels from x = 10 end at 250. The sum is made in 64 bits because skin
        // values could overflow 32.
        set.right = saturated (int64_t (place.displayX) + int64_t (columns) * width);
        set.bottom = saturated (int64_t (place.displayY) + int64_t (rows) * height);
        set.extraRight = saturated (int64_t (place.extraX) + int64_t (extraWidth) * width);
    }
    buildGlyphGrid (screen, grid);
}

LcdPanelView::~LcdPanelView()
{
    close();
}

// An index outside the sets is clamped to the nearest one. The cell size reported is that of font
// 0, the unscaled glyph.
LcdGeometry LcdPanelView::geometryOf (int32_t fontSetIndex) const
{
    const FontSet& set = fontSets[static_cast<size_t> (std::clamp<int32_t> (fontSetIndex, 0, fontSetCount() - 1))];
    LcdGeometry geometry;
    geometry.present = displayGiven;
    geometry.left = place.displayX;
    geometry.top = place.displayY;
    geometry.right = set.right;
    geometry.bottom = set.bottom;
    geometry.cellWidth = set.fonts[0].glyphWidth;
    geometry.cellHeight = set.fonts[0].glyphHeight;
    return geometry;
}

// ---- Open and close ----

void LcdPanelView::open (gui::ControlListener* controlListener, int32_t& tagCounter, EditorFrame& onFrame, int16_t shownFirst)
{
    // Opening twice first drops the old views, which belong to the former frame.
    if (frame != nullptr)
        close();
    frame = &onFrame;
    listener = controlListener;
    const int16_t first = shownFirst >= 0 && shownFirst < fontSetCount() ? shownFirst : int16_t (0);
    frame->setLcdGeometry (geometryOf (first));
    firstMarginTag = tagCounter;
    // Reserves margin tags for every set, not just the one built now, so a set built later by
    // update has its own range and the caller's next tags stay clear of it.
    tagCounter = saturated (int64_t (tagCounter) + int64_t (fontSetCount()) * marginTiles);
    makeViews (fontSets[static_cast<size_t> (first)], first, LcdCellView::AddNow::yes);
    // No set counts as current yet, so the first update takes the change branch and sets the
    // geometry for the font set it is given.
    current = -1;
}

void LcdPanelView::close()
{
    // Hiding comes before the views are destroyed, while the lists that hideScreen walks are still
    // filled.
    for (int16_t set = 0; set < fontSetCount(); ++set)
        hideScreen (set);
    for (FontSet& set : fontSets)
    {
        set.marginTiles.clear(); // each view leaves the frame as it goes
        for (FontGrid& font : set.fonts)
            font.views.clear();
        // Lets makeViews build the set afresh for the next frame.
        set.made = false;
    }
    frame = nullptr;
    listener = nullptr;
    current = -1;
}

// ---- Making the views ----

void LcdPanelView::makeViews (FontSet& set, int32_t setIndex, LcdCellView::AddNow addNow)
{
    // Makes repeated calls cheap: update calls this every time, and a set already built is left
    // alone.
    if (set.made || frame == nullptr)
        return;
    // With a first tag of 500 and 100 tiles per set, set 1 starts at 600. The two margin methods
    // advance this tag in turn.
    int32_t tag = saturated (int64_t (firstMarginTag) + int64_t (setIndex) * marginTiles);
    for (FontGrid& font : set.fonts)
    {
        font.views.clear();
        font.views.reserve (static_cast<size_t> (font.cellCount()));
        makeMainCells (font, addNow);
    }
    makeMainMargins (set, tag, addNow);
    for (FontGrid& font : set.fonts)
        makeExtraCells (font, addNow);
    // Runs after the main margins because it continues their tag count.
    makeExtraMargins (set, tag, addNow);
    set.made = true;
}

void LcdPanelView::makeMainCells (FontGrid& font, LcdCellView::AddNow addNow)
{
    for (int32_t row = 0; row < font.mainRows; ++row)
        for (int32_t column = 0; column < font.columns; ++column)
        {
            const gui::Rect rect = gui::Rect::fromSize (int64_t (place.displayX) + int64_t (column) * font.glyphWidth,
                                                        int64_t (place.displayY) + int64_t (row) * font.glyphHeight,
                                                        font.glyphWidth, font.glyphHeight);
            // The number of views so far serves as the running index, so the extra cells carry on
            // where the main cells stop.
            const int32_t tag = font.resourceId + 1 + static_cast<int32_t> (font.views.size());
            font.views.push_back (
                gui::makeRef<LcdCellView> (rect, listener, tag, font.frames, font.glyphHeight, font.strip, *frame, addNow));
        }
}

void LcdPanelView::makeExtraCells (FontGrid& font, LcdCellView::AddNow addNow)
{
    // A slider's range is given in cells of glyph map 0; a wider glyph
    // starts at column x its width in those cells.
    const int32_t cellsPerGlyph = font.cellWidth;
    for (int32_t row = 0; row < font.extraRows; ++row)
        for (int32_t column = 0; column < font.extraColumns; ++column)
        {
            const int32_t mapColumn = column * cellsPerGlyph;
            int64_t x = int64_t (place.extraX) + int64_t (column) * font.glyphWidth;
            int64_t y = int64_t (place.extraY) + int64_t (row) * font.glyphHeight;
            for (const LcdSlotRange& range : ranges)
                if (range.holds (mapColumn))
                {
                    // Inside a slider's range the cell is placed from the slider's own origin. For
                    // a glyph 12 pixels wide covering 2 cells, column 5 is cell 10; in a range
                    // starting at 8 it lies (10 - 8) * 6 = 12 pixels right of the range's x.
                    x = int64_t (range.x) + int64_t (mapColumn - range.first) * (font.glyphWidth / cellsPerGlyph);
                    y = int64_t (range.y) + int64_t (row) * font.glyphHeight;
                    // The first range that holds the column wins where ranges overlap.
                    break;
                }
            const gui::Rect rect = gui::Rect::fromSize (x, y, font.glyphWidth, font.glyphHeight);
            const int32_t tag = font.resourceId + 1 + static_cast<int32_t> (font.views.size());
            font.views.push_back (
                gui::makeRef<LcdCellView> (rect, listener, tag, font.frames, font.glyphHeight, font.strip, *frame, addNow));
        }
}

gui::Ref<LcdCellView> LcdPanelView::makeTile (const FontSet& set, gui::Rect rect, int32_t tag, LcdCellView::AddNow addNow)
{
    const FontGrid& font0 = set.fonts[0];
    // A tile has a single frame and borrows font 0's strip, whatever the size of its rectangle.
    return gui::makeRef<LcdCellView> (rect, listener, tag, 1, font0.glyphHeight, font0.strip, *frame, addNow);
}

// Lays a tile beside each row, above and below each column, and one in each corner. The right and
// bottom tiles start at the edges stored in the set, so those must be computed before.
void LcdPanelView::makeMainMargins (FontSet& set, int32_t& tag, LcdCellView::AddNow addNow)
{
    const int64_t w = set.fonts[0].glyphWidth;
    const int64_t h = set.fonts[0].glyphHeight;
    const int64_t left = int64_t (place.displayX) - place.leftMargin;
    const int64_t top = int64_t (place.displayY) - place.topMargin;
    auto add = [&] (int64_t x, int64_t y, int64_t width, int64_t height) {
        set.marginTiles.push_back (makeTile (set, gui::Rect::fromSize (x, y, width, height), tag, addNow));
        tag = saturated (int64_t (tag) + 1);
    };
    for (int32_t row = 0; row < rows; ++row)
    {
        const int64_t y = int64_t (place.displayY) + row * h;
        add (left, y, place.leftMargin, h);
        add (set.right, y, place.rightMargin, h);
    }
    for (int32_t column = 0; column < columns; ++column)
    {
        const int64_t x = int64_t (place.displayX) + column * w;
        add (x, top, w, place.topMargin);
        add (x, set.bottom, w, place.bottomMargin);
    }
    add (left, top, place.leftMargin, place.topMargin);
    add (left, set.bottom, place.leftMargin, place.bottomMargin);
    add (set.right, top, place.rightMargin, place.topMargin);
    add (set.right, set.bottom, place.rightMargin, place.bottomMargin);
}

// The extra display has no bottom margin, hence one tile per column and two corners. The tiles
// follow the plain extra area, not the slider ranges that may move its cells.
void LcdPanelView::makeExtraMargins (FontSet& set, int32_t& tag, LcdCellView::AddNow addNow)
{
    const int64_t w = set.fonts[0].glyphWidth;
    const int64_t h = set.fonts[0].glyphHeight;
    const int64_t left = int64_t (place.extraX) - place.extraLeftMargin;
    const int64_t top = int64_t (place.extraY) - place.extraTopMargin;
    auto add = [&] (int64_t x, int64_t y, int64_t width, int64_t height) {
        set.marginTiles.push_back (makeTile (set, gui::Rect::fromSize (x, y, width, height), tag, addNow));
        tag = saturated (int64_t (tag) + 1);
    };
    for (int32_t row = 0; row < extraRows; ++row)
    {
        const int64_t y = int64_t (place.extraY) + row * h;
        add (left, y, place.extraLeftMargin, h);
        add (set.extraRight, y, place.extraRightMargin, h);
    }
    for (int32_t column = 0; column < extraWidth; ++column)
        add (int64_t (place.extraX) + column * w, top, w, place.extraTopMargin);
    add (left, top, place.extraLeftMargin, place.extraTopMargin);
    add (set.extraRight, top, place.extraRightMargin, place.extraTopMargin);
}

// ---- Update ----

bool LcdPanelView::readCellValues()
{
    const int64_t wanted = int64_t (grid.total) * int64_t (sizeof (double));
    // The port takes its sizes as 32-bit integers, so a larger grid is not requested.
    if (port == nullptr || wanted <= 0 || wanted > INT32_MAX)
        return false;
    answer.resize (static_cast<size_t> (grid.total));
    int32_t answered = 0;
    const int32_t code = port->getPropertyLocked (lcdCellsMessage, answer.data(), static_cast<int32_t> (wanted), answered);
    if (code != EditorPort::done || answered != wanted)
        return false;
    // Values arrive in a second buffer and are swapped in only when complete, so a refused or
    // short answer leaves the previous values intact. The swapped-out buffer is reused by the next
    // read.
    grid.values.swap (answer);
    return true;
}

// Walks main cells, then extra cells, row by row, exactly as makeMainCells and makeExtraCells
// filled font.views; a change of order in one place must be made in the other.
void LcdPanelView::showCells (FontGrid& font, int32_t map)
{
    size_t index = 0;
    auto apply = [&] (int32_t column, int32_t gridRow) {
        if (index >= font.views.size())
            return;
        LcdCellView& view = *font.views[index++];
        const double value = grid.valueAt (map, column, gridRow);
        // A negative value means that this font shows nothing in the cell, so its view is hidden;
        // otherwise the value goes to the view as its movie value.
        if (value >= 0.0)
        {
            if (! view.isShown())
                view.show();
            view.setValue (static_cast<float> (value));
        }
        else if (view.isShown())
            view.hide();
    };
    for (int32_t row = 0; row < font.mainRows; ++row)
        for (int32_t column = 0; column < font.columns; ++column)
            apply (column, row);
    // In the grid, the extra rows follow the main ones: with 4 main rows, extra row 0 is grid row
    // 4.
    for (int32_t row = 0; row < font.extraRows; ++row)
        for (int32_t column = 0; column < font.extraColumns; ++column)
            apply (column, font.mainRows + row);
}

void LcdPanelView::update (int16_t fontSet)
{
    if (frame == nullptr)
        return;
    const int16_t shown = fontSet >= 0 && fontSet < fontSetCount() ? fontSet : int16_t (0);
    // The old set is hidden before the new one appears, as its views stay on the frame and would
    // otherwise be drawn as well.
    if (shown != current)
    {
        if (current >= 0)
            hideScreen (current);
        current = shown;
        frame->setLcdGeometry (geometryOf (shown));
    }
    FontSet& set = fontSets[static_cast<size_t> (shown)];
    // Views built here join the frame only when first shown, so cells that stay empty never burden
    // it.
    makeViews (set, shown, LcdCellView::AddNow::no);
    // The result is not needed: after a failed read the cells are shown from the values already in
    // the grid.
    readCellValues();
    for (int32_t map = 0; map < fontCount; ++map)
        showCells (set.fonts[static_cast<size_t> (map)], map);
    // Margin tiles depend on no cell value; they are shown once and stay up until their set is
    // hidden.
    for (const gui::Ref<LcdCellView>& tile : set.marginTiles)
        if (! tile->isShown())
            tile->show();
}

// Leaves the views built and on the frame, so switching back to this set only has to show them
// again. An index outside the sets does nothing.
void LcdPanelView::hideScreen (int16_t fontSet)
{
    if (fontSet < 0 || fontSet >= fontSetCount())
        return;
    FontSet& set = fontSets[static_cast<size_t> (fontSet)];
    for (FontGrid& font : set.fonts)
        for (const gui::Ref<LcdCellView>& view : font.views)
            if (view->isShown())
                view->hide();
    for (const gui::Ref<LcdCellView>& tile : set.marginTiles)
        if (tile->isShown())
            tile->hide();
}
