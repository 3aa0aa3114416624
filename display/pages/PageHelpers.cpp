/*
 * Gathers the small steps that several pages share: fitting texts to cells, posting jobs, drawing
 * list and program lines, and testing value fields for changes. The functions keep no state of
 * their own; results go to the screen, the rack or the update's PageCycle. A job takes effect in
 * two steps, first its record in the rack and then the page request that leads to the job page.
 */
#include "display/pages/PageHelpers.h"

#include "display/DisplayPropertyIds.h"
#include "foundation/TextUtils.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

namespace
{

using display_property_ids::programRateId; // get long: microseconds
using display_property_ids::descriptionId; // get text
using display_property_ids::clearJobId; // command

constexpr int32_t lastColumn = 57;            // lines that end at the screen's right edge
constexpr int32_t helperDescriptionLength = 32;
constexpr uint8_t scrollUp = 8;               // the scroll column's bytes in maps 0 and 2
constexpr uint8_t scrollTrack = 7;
constexpr uint8_t scrollDown = 9;

} // namespace

Text firstCharacters (const Text& text, int32_t count)
{
    if (count <= 0)
        return Text ("");
    return text.characterCount() > count ? text.mid (1, count) : text;
}

// For a width of 3, "12" becomes "12 " and "1234" becomes "123". The blanks overwrite what a
// longer text left in the cells.
Text fittedText (const Text& text, int32_t width)
{
    if (width <= 0)
        return Text ("");
    std::string fitted (text.view().substr (0, static_cast<size_t> (width)));
    fitted.resize (static_cast<size_t> (width), ' ');
    return Text (fitted.c_str());
}

// Cuts and does not round: 119.987 with a count of 5 gives "119.9".
Text shortNumberText (double value, int32_t count)
{
    return firstCharacters (Text (std::isfinite (value) ? value : 0.0), count);
}

int32_t steppedNumber (int32_t n, int32_t step)
{
    // Summed in 64 bits, so the largest int32 plus 1 is held at the limit and does not overflow.
    const int64_t sum = int64_t (n) + step;
    return static_cast<int32_t> (std::clamp<int64_t> (sum, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
}

void postJob (DisplayServer& server, PageCycle& cycle, std::initializer_list<JobEntry> entries)
{
    // Clearing first keeps entries of an earlier job out of this one.
    server.rack().doCommand (clearJobId, nullptr);
    for (const JobEntry& entry : entries)
        server.postJobEntry (Text (entry.key), entry.value, nullptr);
    cycle.pageRequest = "BTCH";
}

void postProgramLoad (DisplayServer& server, PageCycle& cycle, int32_t program, const char* action)
{
    postJob (server, cycle,
             {{"LOADED", Text ("LOADED:")},
              {"LOADING", Text ("LOADING:")},
              {"NEWPROGRAM", Text (program)},
              {"ACTION", Text (action)},
              {"NEXTSTEP", Text ("READPROGRAM")}});
    server.callHost (HostCallbackCode::programLoadPosted);
}

void drawProgramInfoLine (DisplayServer& server, int32_t row, const Text& info)
{
    LcdScreen& screen = server.screen();
    screen.printAt (info, 0, row, GlyphMap::smallInverse, 0, Wrap::no);
    // The line has 58 cells: an info of 20 characters leaves 38, for two blanks, up to 32
    // characters of description and at least four blanks.
    const int32_t rest = lastColumn + 1 - info.characterCount();
    if (rest <= 0)
        return;
    const Text description = firstCharacters (server.rack().getText (descriptionId, nullptr), helperDescriptionLength);
    screen.printAt (fittedText (Text ("  ") + description, rest), info.characterCount(), row, GlyphMap::smallInverse, 0, Wrap::no);
}

void drawScrollColumn (DisplayServer& server, int32_t column, int32_t firstRow, int32_t lastRow)
{
    LcdScreen& screen = server.screen();
    const auto put = [&screen, column] (uint8_t character, int32_t row) {
        const char text[2] = {static_cast<char> (character), 0};
        screen.printAt (Text (text), column, row, GlyphMap::smallNormal, 0, Wrap::no);
    };
    put (scrollUp, firstRow);
    for (int32_t row = firstRow + 1; row < lastRow; ++row)
        put (scrollTrack, row);
    // Drawn last, so on a single-row column the down arrow replaces the up arrow.
    put (scrollDown, lastRow);
}

Text programRateText (RackAccess& rack)
{
    // 1333 microseconds are shown as "RTE: 1.333 ms".
    return Text ("RTE: ") + shortNumberText (rack.getLong (programRateId, nullptr) * 0.001, 5) + " ms";
}

bool takeFieldChange (LcdValueField& field)
{
    const double value = field.value();
    if (value == field.acknowledgedValue())
        return false;
    field.acknowledge();
    return true;
}

void acknowledgeFields (LcdSelectorList& list, int32_t first)
{
    // A negative first starts at item 0; without the bound it would reach itemAt as an index.
    for (int32_t i = std::max (first, 0); i < list.count(); ++i)
        if (const CountedRef<LcdValueField> field = list.itemAt (i))
            field->acknowledge();
}

int32_t wholeMicros (double value, double scale)
{
    const double micros = std::round (value * scale);
    // Tested before the clamp, which lets a NaN through to a cast with no defined result.
    // Infinities give 0 as well, not a limit; 1.5 with a scale of 1000 gives 1500.
    if (! std::isfinite (micros))
        return 0;
    return static_cast<int32_t> (std::clamp<double> (micros, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
}
