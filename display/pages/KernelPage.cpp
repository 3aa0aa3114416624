/*
 * Edits the kernel lengths, fades and domains of a program in three groups: kernel 0 forms the
 * first, and the higher kernels alternate between the other two. Each draw reads which groups
 * exist and where they run, hides the fields that have no effect there, then handles clicks and
 * writes changed values to every kernel of the group. The array known holds the last value loaded
 * or written per field, in microseconds for the times, so that only real differences reach the
 * rack. The hybrid and mono toggles and saving go out as jobs instead of direct writes.
 */
#include "display/pages/KernelPage.h"

#include "display/DisplayPropertyIds.h"
#include "display/DisplayServer.h"
#include "display/pages/PageHelpers.h"
#include "foundation/TextUtils.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace
{

using display_property_ids::forceOt2Id; // get/set bool
using display_property_ids::threadedBlocksId; // get bool
constexpr PropertyId forceHybridId = 27;      // get bool
constexpr PropertyId forceMonoId = 33;        // get bool
using display_property_ids::optimizationId; // set short: -1 runs the adjustment anew
constexpr PropertyId kernelsInUseId = 54;     // get short: HDIM
constexpr PropertyId programKernelsId = 55;   // get/set short: the program's HDIM
using display_property_ids::nameId; // get text
using display_property_ids::currentProgramId; // get int
using display_property_ids::smoothSlotId; // get short: -1 none
using display_property_ids::activeSlotsId; // get short
constexpr PropertyId fadeId = 150;            // get/set double, slot: microseconds
constexpr PropertyId fadeLimitId = 151;       // get double, slot
constexpr PropertyId lengthLimitId = 160;     // get double (slot, domain)
constexpr PropertyId lengthId = 161;          // get/set double (slot, domain): microseconds
constexpr PropertyId timeDomainId = 162;      // get bool (slot, 0): the slot runs in the time domain
constexpr PropertyId slotForceOt2Id = 165;    // set bool, slot
using display_property_ids::loadFigureId; // get int, index 0

constexpr int32_t kernelTitleWidth = 58;
constexpr int32_t firstGroupRow = 5;          // CLEAN, EVEN, ODD on rows 5 to 7
constexpr int32_t timeTextColumn = 8;
constexpr int32_t moveButtonColumn = 23;
constexpr int32_t frequencyTextColumn = 26;
constexpr double kernelMillis = 1000.0;

// The item of a group's time-domain length, frequency-domain length and fade.
constexpr int32_t timedItem (int32_t group) { return 1 + group; }
// Items 1 to 3 are time-domain lengths, 4 to 6 frequency-domain lengths and 7 to 9 fades, so EVEN,
// group 1, owns items 2, 5 and 8. groupOfItem and kindOfItem undo this: item 5 gives 4 % 3 = 1 and
// 4 / 3 = 1.
constexpr int32_t frequencyItem (int32_t group) { return 4 + group; }
constexpr int32_t fadeItem (int32_t group) { return 7 + group; }
// Items 1 to 9 back to their group and kind (0 time-domain length, 1
// frequency-domain length, 2 fade).
constexpr int32_t groupOfItem (int32_t item) { return (item - 1) % 3; }
constexpr int32_t kindOfItem (int32_t item) { return (item - 1) / 3; }

// The kernels of group g below activeKernels: kernel 0 alone for CLEAN;
// g, g + 2, ... for EVEN and ODD.
std::vector<int32_t> groupKernels (int32_t group, int32_t activeKernels)
{
    if (group == 0)
        return {0};
    std::vector<int32_t> kernels;
    // With six active kernels EVEN gets 1, 3 and 5 and ODD gets 2 and 4; a group number at or past
    // the count gives an empty list.
    for (int32_t kernel = group; kernel < activeKernels; kernel += 2)
        kernels.push_back (kernel);
    return kernels;
}

} // namespace

// The index of a text is the kernel count it stands for, 0 being Max, so the order is fixed. The
// list is built on the first call and kept until the program ends, which keeps the returned span
// valid.
std::span<const Text> KernelPage::kernelCountChoices()
{
    static const std::vector<Text> texts = [] {
        std::vector<Text> list;
        for (const char* text : {"0 Max   ", "1 Clean ", "2 (1st) ", "3 (2nd) ", "4 (3rd) ", "5 (4th) ", "6 (5th) ", "7 (6th) ",
                                 "8 (7th) ", "9 (8th) ", "10 (9th)", "11(10th)", "12(11th)", "13(12th)", "14(13rd)", "15(14th)",
                                 "16(15th)", "17(16th)", "18(17th)", "19(18th)", "20(19th)"})
            list.emplace_back (text);
        return list;
    }();
    return texts;
}

void KernelPage::enter (DisplayServer& server, PageCycle&)
{
    RackAccess& rack = server.rack();
    server.selectedControl = -1;
    for (const auto& [caption, row] : {std::pair {"KERNELS:", 1}, {"CLEAN:", 5}, {"EVEN:", 6}, {"ODD:", 7}})
        server.drawCaption (Text (""), Text (caption), 0, row);
    server.drawCaption (Text (""), Text ("TIMED:"), 13, 4);
    server.drawCaption (Text (""), Text ("FREQD:"), 31, 4);
    server.drawCaption (Text (""), Text ("FADE:"), 42, 4);

    LcdSelectorList& list = server.selector();
    list.build (itemCount, ControlBank::second, Selection::active, GlyphMap::smallInverse);
    if (const CountedRef<LcdValueField> field = list.itemAt (0))
    {
        field->init (13, 1, 8, Text (""), false, -1);
        // Only counts up to the one in use are offered: 5 in use gives six texts, 0 to 5. The
        // clamp bounds the number on both sides, because first() must not be asked for more texts
        // than the span has.
        const int32_t offered = std::clamp<int32_t> (rack.getShort (kernelsInUseId, nullptr), 0, kernelCountTexts - 1) + 1;
        field->setChoices (kernelCountChoices().first (static_cast<size_t> (offered)), rack.getShort (programKernelsId, nullptr));
        // Taken from the field and not from the rack, so that draw later compares like with like.
        known[0] = field->choiceIndex();
    }
    for (int32_t item = 1; item < itemCount; ++item)
        if (const CountedRef<LcdValueField> field = list.itemAt (item))
            loadItem (rack, *field, item);
    showActingValues (server, readGroups (rack));
    // The page acts only on what the user changes from here on.
    acknowledgeFields (list, 0);
}

// Tells whether a kind of value has an effect for the group. A hybrid clean kernel uses all three
// kinds; otherwise the time-domain length counts in the time domain, and the frequency-domain
// length and the fade in the frequency domain.
bool KernelPage::GroupView::acts (int32_t kind) const
{
    if (! present)
        return false;
    if (hybrid)
        return true;
    return kind == 0 ? timeDomain : ! timeDomain;
}

// The kernel whose number equals the group's stands for the whole group, as this page moves a
// group's kernels together. With two active kernels CLEAN and EVEN are present and ODD is not. The
// domain is asked for only where one answer makes sense: not for absent groups, nor for the hybrid
// clean kernel.
KernelPage::GroupViews KernelPage::readGroups (RackAccess& rack)
{
    GroupViews views;
    const bool hybrid = rack.getBool (forceHybridId, nullptr);
    const int32_t activeKernels = rack.getShort (activeSlotsId, nullptr);
    for (int32_t group = 0; group < groupCount; ++group)
    {
        GroupView& view = views[static_cast<size_t> (group)];
        view.present = group == 0 || activeKernels > group;
        view.hybrid = group == 0 && hybrid;
        PropertyArgs first {group, 0};
        view.timeDomain = view.present && ! view.hybrid && rack.getBool (timeDomainId, &first);
    }
    return views;
}

void KernelPage::loadItem (RackAccess& rack, LcdValueField& field, int32_t item)
{
    const int32_t group = groupOfItem (item);
    const int32_t kind = kindOfItem (item);
    const auto row = static_cast<int16_t> (firstGroupRow + group);
    // The second argument is the domain for a length, 0 time and 1 frequency; a fade belongs to
    // the slot alone and leaves it at 0.
    PropertyArgs slot {group, kind == 1 ? 1 : 0};
    const bool fade = kind == 2;
    const double limit = rack.getDouble (fade ? fadeLimitId : lengthLimitId, &slot);
    const double value = rack.getDouble (fade ? fadeId : lengthId, &slot);
    const int16_t columns[] {13, 31, 42};
    field.init (columns[kind], row, kind == 0 ? 5 : 6, Text (" ms"), false, 1);
    field.setRange (0.0, limit * 0.001, value * 0.001);
    // Remembers what the field holds after setRange, not the raw reading, so that a difference
    // between the two is not later taken for an edit.
    known[static_cast<size_t> (item)] = wholeMicros (field.value(), kernelMillis);
}

// Runs on entry and on each draw, so that the fields follow a group that changes domain or
// disappears. Only a hidden field that becomes active is reloaded; reloading a visible one could
// overwrite an edit not yet written.
void KernelPage::showActingValues (DisplayServer& server, const GroupViews& views)
{
    LcdSelectorList& list = server.selector();
    for (int32_t item = 1; item < itemCount; ++item)
    {
        const CountedRef<LcdValueField> field = list.itemAt (item);
        if (! field)
            continue;
        const bool acts = views[static_cast<size_t> (groupOfItem (item))].acts (kindOfItem (item));
        if (acts && field->isHidden())
        {
            // Shown again (a group moved, a program switched): what the
            // engines hold now, not what the field held while hidden.
            loadItem (server.rack(), *field, item);
            field->acknowledge();
        }
        field->setHidden (! acts);
    }
}

void KernelPage::draw (DisplayServer& server, PageCycle& cycle)
{
    RackAccess& rack = server.rack();
    LcdScreen& screen = server.screen();
    const int16_t column = cycle.clickColumn;
    const int16_t clickRow = cycle.clickRow;

    // Padded to the full width and printed first, this wipes the previous rate, load and T mark
    // before they are drawn over it again.
    screen.printAt (fittedText (Text ("  KernelMode"), kernelTitleWidth), 0, 0, GlyphMap::smallInverse, 0, Wrap::no);
    screen.printAt (programRateText (rack), 16, 0, GlyphMap::smallInverse, 0, Wrap::no);
    PropertyArgs firstFigure {0, 0};
    screen.printAt (Text ("PRF:") + padLeft (Text (rack.getInt (loadFigureId, &firstFigure)), 3, ' ') + " %", 48, 0,
                    GlyphMap::smallInverse, 0, Wrap::no);

    // Hidden states are brought up to date before the click is handled, so the click meets the
    // fields that act now.
    const GroupViews views = readGroups (rack);
    showActingValues (server, views);
    LcdSelectorList& list = server.selector();
    list.click (column, clickRow, server.pointerHeld);
    list.refresh();

    if (const CountedRef<LcdValueField> field = list.itemAt (0))
        if (takeFieldChange (*field) && field->choiceCount() > 0 && field->choiceIndex() != known[0])
        {
            known[0] = field->choiceIndex();
            rack.setShort (programKernelsId, static_cast<int16_t> (field->choiceIndex()), nullptr);
        }

    const int32_t activeKernels = rack.getShort (activeSlotsId, nullptr);
    drawCleanRow (server, cycle, views[0]);
    drawGroupRow (server, cycle, 1, views[1], activeKernels);
    drawGroupRow (server, cycle, 2, views[2], activeKernels);
    writeGroupValues (server, activeKernels);

    const bool normal = rack.getBool (forceOt2Id, nullptr);
    if (server.drawToggleButton (50, 1, Text ("ECONO "), Text ("NORMAL"), normal, column, clickRow))
    {
        // The flag is set before the adjustment is started, so that the new run finds it in place.
        rack.setBool (forceOt2Id, ! normal, nullptr);
        rack.setShort (optimizationId, -1, nullptr);
    }
    // Hybrid and mono are not written to the rack here: a click only posts a job that carries the
    // opposite flag value.
    const bool classic = rack.getBool (forceHybridId, nullptr);
    if (server.drawToggleButton (50, 2, Text ("SPLITH"), Text ("CLASSC"), classic, column, clickRow))
        postReloadJob (server, cycle, "HYBRID", "HYBRID LOADING...", "BVFORCEHYBRID", classic, "CHANGEHYBRID");

    if (rack.getBool (threadedBlocksId, nullptr))
        screen.printAt (Text ("T"), 45, 0, GlyphMap::smallInverse, 1, Wrap::no);

    // The line is cleared across its width first, as a shorter program name would leave the end of
    // the old one behind.
    const int32_t infoRow = server.rows() - 2;
    screen.clearBox (GlyphMap::smallNormal, 0, infoRow, 58, 1);
    drawProgramInfoLine (server, infoRow,
                         Text ("  ") + Text (rack.getInt (currentProgramId, nullptr)) + " " + rack.getText (nameId, nullptr).upper() + "  ");

    const bool stereo = rack.getBool (forceMonoId, nullptr);
    if (server.drawToggleButton (40, 1, Text ("MONO-L"), Text ("STEREO"), stereo, column, clickRow))
        postReloadJob (server, cycle, "MONO", "MONO LOADING...", "BVFORCEMONO", stereo, "CHANGEMONO");
    if (server.drawButton (40, 2, Text (" SAVE   "), column, clickRow))
        postJob (server, cycle, {{"SAVING", Text ("SAVING...")}, {"ACTION", Text ("KERN")}, {"NEXTSTEP", Text ("SAVEPROGRAM")}});
}

void KernelPage::drawCleanRow (DisplayServer& server, PageCycle& cycle, const GroupView& view)
{
    RackAccess& rack = server.rack();
    LcdScreen& screen = server.screen();
    const int32_t row = firstGroupRow;
    if (view.hybrid)
    {
        // The hybrid program keeps its clean kernel on both sides.
        screen.printAt (Text ("(1)"), timeTextColumn, row, GlyphMap::smallNormal, 0, Wrap::no);
        screen.printAt (Text ("(1)"), frequencyTextColumn, row, GlyphMap::smallNormal, 0, Wrap::no);
        screen.printAt (Text (" "), moveButtonColumn, row, GlyphMap::smallNormal, 0, Wrap::no);
        return;
    }
    // A smoothing slot, reported as 0 or above, counts as a second clean kernel.
    const Text count (rack.getShort (smoothSlotId, nullptr) >= 0 ? "(2)" : "(1)");
    PropertyArgs kernel {0, 0};
    const bool timeDomain = view.timeDomain;
    screen.printAt (timeDomain ? count : Text ("   "), timeTextColumn, row, GlyphMap::smallNormal, 0, Wrap::no);
    screen.printAt (timeDomain ? Text ("   ") : count, frequencyTextColumn, row, GlyphMap::smallNormal, 0, Wrap::no);
    if (server.drawButton (moveButtonColumn, row, Text (timeDomain ? ">" : "<"), cycle.clickColumn, cycle.clickRow))
    {
        // The present domain doubles as the order to move: true, written while in the time domain,
        // sends the kernel to the frequency domain.
        rack.setBool (slotForceOt2Id, timeDomain, &kernel);
        rack.setShort (optimizationId, -1, nullptr);
    }
}

void KernelPage::drawGroupRow (DisplayServer& server, PageCycle& cycle, int32_t group, const GroupView& view,
                               int32_t activeKernels)
{
    RackAccess& rack = server.rack();
    LcdScreen& screen = server.screen();
    const int32_t row = firstGroupRow + group;
    if (! view.present)
    {
        screen.printAt (Text ("   "), timeTextColumn, row, GlyphMap::smallNormal, 0, Wrap::no);
        screen.printAt (Text ("   "), frequencyTextColumn, row, GlyphMap::smallNormal, 0, Wrap::no);
        screen.printAt (Text (" "), moveButtonColumn, row, GlyphMap::smallNormal, 0, Wrap::no);
        return;
    }
    // Must match the number of kernels that groupKernels returns. Five active kernels give 5 / 2 =
    // 2 for EVEN and ceil(2.5) - 1 = 2 for ODD; six give 3 and 2.
    const int32_t count = group == 1 ? activeKernels / 2 : static_cast<int32_t> (std::ceil (activeKernels * 0.5)) - 1;
    const Text text = Text ("(") + Text (count) + ")";
    const bool timeDomain = view.timeDomain;
    // As wide as the count, so that a moved group also clears a four-cell text such as (10).
    const Text blanks = fittedText (Text (""), text.characterCount());
    screen.printAt (timeDomain ? text : blanks, timeTextColumn, row, GlyphMap::smallNormal, 0, Wrap::no);
    screen.printAt (timeDomain ? blanks : text, frequencyTextColumn, row, GlyphMap::smallNormal, 0, Wrap::no);
    if (server.drawButton (moveButtonColumn, row, Text (timeDomain ? ">" : "<"), cycle.clickColumn, cycle.clickRow))
    {
        // ">" moves the whole group to the frequency domain, "<" back.
        for (const int32_t kernel : groupKernels (group, activeKernels))
        {
            PropertyArgs slot {kernel, 0};
            rack.setBool (slotForceOt2Id, timeDomain, &slot);
        }
        // Requested once after the loop, so that the adjustment finds the flags of all the group's
        // kernels already set.
        rack.setShort (optimizationId, -1, nullptr);
    }
}

void KernelPage::writeGroupValues (DisplayServer& server, int32_t activeKernels)
{
    RackAccess& rack = server.rack();
    LcdSelectorList& list = server.selector();
    for (int32_t group = 0; group < groupCount; ++group)
        for (const int32_t item : {timedItem (group), frequencyItem (group), fadeItem (group)})
        {
            // The change is taken before the hidden and range tests, so a change on a field that
            // fails them is used up and cannot surface later.
            const CountedRef<LcdValueField> field = list.itemAt (item);
            // A range without width cannot place a value: the field then
            // shows its bound, which is nothing the user chose. A hidden
            // field's value acts on nothing.
            if (! field || ! takeFieldChange (*field) || field->isHidden() || ! (field->maximum() > field->minimum()))
                continue;
            const int32_t micros = wholeMicros (field->value(), kernelMillis);
            // Compared in whole microseconds, so an edit that ends on the old value writes
            // nothing.
            if (micros == known[static_cast<size_t> (item)])
                continue;
            known[static_cast<size_t> (item)] = micros;
            // One field serves its whole group: with six active kernels an ODD edit is written to
            // kernels 2 and 4.
            for (const int32_t kernel : groupKernels (group, activeKernels))
            {
                if (item == fadeItem (group))
                {
                    PropertyArgs slot {kernel, 0};
                    rack.setDouble (fadeId, micros, &slot);
                }
                else
                {
                    PropertyArgs dimension {kernel, item == timedItem (group) ? 0 : 1};
                    rack.setDouble (lengthId, micros, &dimension);
                }
            }
        }
}

// Posts a job that names the current program and carries one flag inverted: a flag that was set
// goes out as 0, otherwise as 1. The message, the flag's key and the next step are what differ
// between the hybrid and mono toggles.
void KernelPage::postReloadJob (DisplayServer& server, PageCycle& cycle, const char* messageKey, const char* message,
                                const char* flagKey, bool flagWas, const char* nextStep)
{
    postJob (server, cycle,
             {{messageKey, Text (message)},
              {"LOADED", Text ("LOADED:")},
              {"LOADING", Text ("LOADING:")},
              {"NEWPROGRAM", Text (server.rack().getInt (currentProgramId, nullptr))},
              {flagKey, Text (flagWas ? "0" : "1")},
              {"ACTION", Text ("KERN")},
              {"NEXTSTEP", Text (nextStep)}});
}
