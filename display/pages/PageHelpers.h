// PageHelpers: what several menu pages share beyond the display server's
// own helpers: texts cut and filled to their cells, the jobs the pages post
// (a program load, a save, a reload), the program's information line, the
// scroll columns of the lists, and the change test of a page's value fields.
// Threads: the control thread, inside the display update, under the display lock.
#pragma once

#include "display/DisplayServer.h"
#include "display/pages/DisplayPage.h"
#include "display/widgets/LcdValueField.h"
#include "foundation/Text.h"

#include <cstdint>
#include <initializer_list>

// ---- Texts ----
// At most count characters of text.
Text firstCharacters (const Text& text, int32_t count);
// Exactly width characters: cut, or filled with blanks on the right
// (nothing for a width of 0 or less).
Text fittedText (const Text& text, int32_t width);
// A number as "%G", cut to count characters ("RTE: " values).
Text shortNumberText (double value, int32_t count);
// n + step without leaving the int32 range (program numbers come from the engines).
int32_t steppedNumber (int32_t n, int32_t step);

// ---- Jobs ----
struct JobEntry
{
    const char* key;
    Text value;
};
// Clears the job record (command 225), writes the entries in order on
// every engine and asks for the job page.
void postJob (DisplayServer& server, PageCycle& cycle, std::initializer_list<JobEntry> entries);
// The load of program n: the five entries of a load returning to the page
// named action, the job page, and the host callback with code 0. The
// caller has set the program number and the list starts.
void postProgramLoad (DisplayServer& server, PageCycle& cycle, int32_t program, const char* action);

// ---- Drawing ----
// The program's line on a row, in map 1: info (printed from column 0),
// then two blanks and the description (property 64, at most 32 characters),
// cut or filled so that the line ends at column 57.
void drawProgramInfoLine (DisplayServer& server, int32_t row, const Text& info);
// A list's scroll column in map 0: up arrow on firstRow, track, down arrow on lastRow.
void drawScrollColumn (DisplayServer& server, int32_t column, int32_t firstRow, int32_t lastRow);
// "RTE: " and the effective program rate (property 10) in ms, cut to five
// characters, and " ms".
Text programRateText (RackAccess& rack);

// ---- Value fields ----
// Whether the page must act on a field: its value differs from the value
// acknowledged last (a NaN differs from everything); acknowledges it.
bool takeFieldChange (LcdValueField& field);
// Acknowledges the values of items first to the last of the list: the page
// then acts only on what the user changes.
void acknowledgeFields (LcdSelectorList& list, int32_t first);
// A value shown in ms or s as whole microseconds (value x scale, rounded to
// the nearest, within the int32 range): the number the engines take back.
int32_t wholeMicros (double value, double scale);
