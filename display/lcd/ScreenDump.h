// ScreenDump: the screen as plain text, for tests, golden screens and
// headless runs. One line per cell row (main rows, then extra rows), one
// character per cell, each line ended by '\n'.
//
// dumpText shows what the editor's LCD view shows at each cell: the glyph of
// a map-0 or map-1 cell (a blinking cell blank while the clock is off), the
// glyph of a big (map-2) cell at the top-left cell of its block (a map-2
// cell off the big grid shows nothing), a blank for map 3. A glyph is shown
// as the character byte of its frame; frames of bytes outside 32 to 126 use
// this placeholder table:
//   '=' byte 20, a bar cell with all six segments lit
//   '~' bytes 21 to 25, a bar cell with five to one segments lit
//   '[' byte 8, '}' byte 7, ']' byte 9: the top, middle and bottom of a scroll column
//   '{' bytes 6 and 10 to 19, the other symbols
//   '$' byte 167, the section sign
// Bytes without a frame show the blank glyph, so they dump as ' '.
//
// dumpMaps shows each cell's map: '0', '1', '2', or '.' for map 3; 'a',
// 'b', 'c' for blinking cells of maps 0 to 2.
//
// decodeGlyphGrid turns a filled GlyphGrid back into dumpText's form
// (frame = round(v * (highest code + 1) - 0.5)), so the path through the
// message port can be checked against the model.
#pragma once

#include "display/lcd/GlyphGrid.h"
#include "display/lcd/LcdScreen.h"

#include <cstdint>
#include <string>

std::string dumpText (const LcdScreen& screen);
std::string dumpMaps (const LcdScreen& screen);
// screen gives the size and the glyph maps the grid was filled with.
std::string decodeGlyphGrid (const LcdScreen& screen, const GlyphGrid& grid);
// The dump character of frame k of a glyph map.
char dumpCharForFrame (const GlyphMap& map, int32_t frame);
