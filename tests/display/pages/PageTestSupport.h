// What the page suites share: entering a page on the harness, the job a
// page posted, the writes that change the engines (without the selector
// list's own traffic), and a value field chosen and moved through the host
// knobs as a user would.
#pragma once

#include "display/DisplayModes.h"
#include "display/lcd/GlyphMap.h"
#include "display/widgets/LcdValueField.h"
#include "foundation/LevelCurves.h"
#include "tests/display/support/DisplayHarness.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace page_test_support
{

// The page's writes: property writes and commands, without the host
// parameter pushes and control-bank switches of the selector list and
// without the PRM evaluations of the list page.
inline std::vector<std::string> pageWrites (const FakeRack& rack)
{
    std::vector<std::string> writes;
    for (const FakeRack::Write& write : rack.writes())
    {
        const bool hostParameter = write.operation == "setDouble" && write.id == hostParameterWriteId;
        if (hostParameter || write.operation == "selectControlBank" || write.operation == "evaluatePrm")
            continue;
        writes.push_back (write.describe());
    }
    return writes;
}

// Leaves the boot page and enters mode with one update.
inline void enterPage (DisplayHarness& harness, int16_t mode)
{
    harness.leaveBoot();
    harness.server().enterMode (mode);
    harness.update();
}

// Goes to the blank page (which touches no property) and back, one update each.
inline void visitAgain (DisplayHarness& harness, int16_t mode)
{
    harness.server().enterMode (DisplayMode::blank);
    harness.update();
    harness.server().enterMode (mode);
    harness.update();
}

// Selects field index of count with knob 0 (one update), then turns knob 1
// to the unit position (one more update), as a user turning the host's
// first two knobs.
inline void moveField (DisplayHarness& harness, int32_t index, int32_t count, double position)
{
    harness.knob (0, unitToBipolar ((index + 0.5) / count));
    harness.update();
    harness.knob (1, unitToBipolar (position));
    harness.update();
}

// Chooses entry of a choice field's entryCount entries.
inline void chooseEntry (DisplayHarness& harness, int32_t index, int32_t count, int32_t entry, int32_t entryCount)
{
    moveField (harness, index, count, (entry + 0.5) / entryCount);
}

// Gives a source-or-number field a number through knob 2.
inline void setNumberOf (DisplayHarness& harness, int32_t index, int32_t count, double position)
{
    harness.knob (0, unitToBipolar ((index + 0.5) / count));
    harness.update();
    harness.knob (2, unitToBipolar (position));
    harness.update();
}

// The texts a list of writes holds, "setText 56 \"x\"" style, for the writes of one id.
inline std::vector<std::string> describedWritesOf (const FakeRack& rack, const std::string& operation, PropertyId id)
{
    std::vector<std::string> described;
    for (const FakeRack::Write& write : rack.writesOf (operation, id))
        described.push_back (write.describe());
    return described;
}

using JobEntries = std::vector<std::pair<std::string, std::string>>;

// The entries written after the last clear of the job record (command 225),
// key and value in order; empty when no job was posted.
inline JobEntries postedJob (const FakeRack& rack)
{
    JobEntries entries;
    bool cleared = false;
    for (const FakeRack::Write& write : rack.writes())
    {
        if (write.operation == "doCommand" && write.id == 225)
        {
            entries.clear();
            cleared = true;
        }
        // An entry written to each engine directly counts once, by the first engine's copy.
        const bool throughRack = write.operation == "setText" || (write.operation == "setEngineText" && write.engine == 0);
        if (cleared && throughRack && write.id == 223)
            entries.emplace_back (write.text, "");
        else if (cleared && throughRack && write.id == 224 && ! entries.empty())
            entries.back().second = write.text;
    }
    return entries;
}

// Every write that changes an engine's settings or program, described;
// the selector list's own traffic (host-parameter pushes, control banks),
// PRM evaluations and the browse tree's walk are left out.
inline std::vector<std::string> settingWrites (const FakeRack& rack)
{
    std::vector<std::string> described;
    for (const FakeRack::Write& write : rack.writes())
    {
        // 180 only chooses the MIDI slot that the next reads describe.
        const bool selectorTraffic = (write.operation == "setDouble" && write.id == hostParameterWriteId)
                                     || write.operation == "selectControlBank" || (write.operation == "setShort" && write.id == 180);
        const bool browseWalk = write.operation == "setCategoryPathEntry" || (write.operation == "setInt" && write.id == 245);
        if (! selectorTraffic && ! browseWalk && write.operation != "evaluatePrm")
            described.push_back (write.describe());
    }
    return described;
}

// The unit position of choice index of count choices.
inline double choicePosition (int32_t index, int32_t count)
{
    return (index + 0.5) / count;
}

// Selects item index of the page's count items through host parameter 0.
inline void selectItem (DisplayHarness& harness, int32_t index, int32_t count)
{
    harness.knob (0, 2.0 * choicePosition (index, count) - 1.0);
    harness.update();
}

// Moves the selected item to a unit position through host parameter 1.
inline void moveSelectedItem (DisplayHarness& harness, double unitPosition)
{
    harness.knob (1, 2.0 * unitPosition - 1.0);
    harness.update();
}

// The characters of row from column on.
inline std::string cells (DisplayHarness& harness, int32_t row, int32_t column, int32_t count)
{
    return harness.row (row).substr (static_cast<size_t> (column), static_cast<size_t> (count));
}

// Texts a user types into the text fields, with the punctuation that an
// edit field once read as its End, Home, Left, Right, Insert and Delete keys.
inline const std::vector<std::string> typedTexts {"44.1 kHz", "Plate-2", "50%", "#1", "it's", "a.b-c$d"};

// What a text field of width cells keeps of a typed text (the typing ends at
// its width) as the page stores it, without the blanks that fill the field.
inline std::string keptOf (const std::string& typed, size_t width)
{
    const std::string kept = typed.substr (0, width);
    return kept.substr (0, kept.find_last_not_of (' ') + 1);
}

} // namespace page_test_support
