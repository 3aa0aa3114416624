// What the edit-page suites share: entering a page on the harness, moving a
// value field through the host knobs as a user would, and the rack's log
// without the selector list's own traffic.
#pragma once

#include "display/DisplayModes.h"
#include "display/widgets/LcdValueField.h"
#include "foundation/LevelCurves.h"
#include "tests/display/support/DisplayHarness.h"

#include <cstdint>
#include <string>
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

} // namespace page_test_support
