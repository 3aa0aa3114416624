/*
 * Holds the display's page data as constant tables and hands it out read-only: a title looked up
 * by mode number, the page rules and the soft-key lists as spans. The spans point at static
 * storage, so a caller may keep them without copying. Mode numbers tie the tables together: the
 * targets of the rules and the list entries are also indexes into the titles.
 */
#include "display/DisplayModes.h"

namespace
{

// The position is the mode number, so a new title must go in at its mode. Too few entries would
// still compile and leave null pointers at the end.
constexpr std::array<const char*, DisplayMode::count> titles {
    "  ProgMode",           // 0
    "  ListMode",           // 1
    "  MasterMode",         // 2
    "  MidiMode",           // 3
    "  DiskMode",           // 4
    "  KernelMode",         // 5
    "  EditMode: Memory",   // 6
    "  EditMode: LFOs",     // 7
    "  EditMode: Global",   // 8
    "  EditMode: FUNs",     // 9
    "  EditMode: EVFs",     // 10
    "  EditMode: ENVs",     // 11
    "  EditMode: DYNs",     // 12
    "  EditMode: PRMs",     // 13
    "  EditMode: PARM ",    // 14
    "  AboutPage      ",    // 15
    "  TestMode: Stress",   // 16
    "  ListMode",           // 17
    "  ProgMode",           // 18
    "  MasterMode",         // 19
    "",                     // 20 boot: draws the boot lines
    "",                     // 21 boot error: keeps them
    "  BatchMode",          // 22
    "  BatchMode",          // 23
};

// Rules for one starting mode stand before the -1 rules of the same name, as the first match wins:
// "LIST" from mode 18 gives 17, from mode 7 it falls through to {-1, "LIST", 1}.
constexpr PageRule rules[] {
    {20, "ERRR", 21}, {20, "BOOT", 0},  {20, "BOO2", 18}, {17, "MAST", 19}, {18, "MAST", 19},
    {2, "MAS2", 19},  {23, "MAST", 19}, {18, "LIST", 17}, {19, "LIST", 17}, {23, "LIST", 17},
    {17, "PROG", 18}, {19, "PROG", 18}, {23, "PROG", 18}, {17, "BTCH", 23}, {18, "BTCH", 23},
    {19, "BTCH", 23}, {-1, "MIDI", 3},  {-1, "LIST", 1},  {-1, "KERN", 5},  {-1, "PROG", 0},
    {-1, "EDIT", 6},  {-1, "MAST", 2},  {-1, "DISK", 4},  {-1, "LFOS", 7},  {-1, "GLOB", 8},
    {-1, "FUNS", 9},  {-1, "EVFS", 10}, {-1, "ENVS", 11}, {-1, "DYNS", 12}, {-1, "PRMS", 13},
    {-1, "MEMO", 6},  {-1, "BTCH", 22}, {-1, "ABOUT", 15}, {-1, "TEST", 16}, {-1, "PARM", 14},
};
static_assert (std::size (rules) == 35);

constexpr SoftKeyEntry list0[] {{"PROG", 0}, {"KERN", 5}, {"MAST", 2}, {"MIDI", 3}, {"DISK", 4}};
constexpr SoftKeyEntry list1[] {{"MEMO", 6}, {"PRMS", 13}, {"GLOB", 8}, {"LFOS", 7},
                                {"FUNS", 9}, {"EVFS", 10}, {"ENVS", 11}, {"DYNS", 12}};
constexpr SoftKeyEntry list2[] {{"ABOUT", 15}};
constexpr SoftKeyEntry list3[] {{"TEST", 16}};
constexpr SoftKeyEntry list4[] {{"PARM", 14}};
// No mode stands in two lists, so a mode picks at most one list.
constexpr SoftKeyEntry list5[] {{"PROG", 18}, {"MAST", 19}};

} // namespace

Text modeTitle (int32_t mode)
{
    if (mode < 0 || mode >= DisplayMode::count)
        return Text ("");
    return Text (titles[static_cast<size_t> (mode)]);
}

std::span<const PageRule> pageRules()
{
    return rules;
}

std::span<const SoftKeyEntry> softKeyList (int32_t index)
{
    switch (index)
    {
        case 0: return list0;
        case 1: return list1;
        case 2: return list2;
        case 3: return list3;
        case 4: return list4;
        case 5: return list5;
        // An index outside 0 to 5 gives an empty span, so a loop over it does nothing.
        default: return {};
    }
}
