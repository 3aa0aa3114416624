/*
 * Checks the fixed table of modulation sources, where a program's texts and the code's index
 * constants meet. Names are looked up by exact comparison, and unknown names or indices outside
 * the table lead to entry 0, OFF, so a lookup yields a usable source. Because that fallback hides
 * a failed lookup, separate tests tell whether a text really names a source. Sources are counted
 * references and keep their value without the table.
 */
#include "program/modulation/ModSource.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace mod_source_test
{

// The program-file vocabulary in its fixed order, written out by hand.
std::vector<std::string> expectedSourceNames()
{
    // The position in this list is the expected index, so the order of the calls below matters as
    // much as the names.
    std::vector<std::string> names {"OFF"};
    // Both ends belong to the run: ("LFO", 1, 4) adds LFO1 to LFO4.
    const auto addRun = [&names] (const char* prefix, int first, int last) {
        for (int i = first; i <= last; ++i)
            names.push_back (prefix + std::to_string (i));
    };
    addRun ("LFO", 1, 4);
    addRun ("FUN", 1, 8);
    addRun ("ENV", 1, 4);
    addRun ("AMC", 1, 2);
    addRun ("MIX", 1, 8);
    names.insert (names.end(), {"LSTO", "GAININ", "GAINOUT"});
    addRun ("EVF", 1, 4);
    addRun ("DNM", 1, 2);
    addRun ("PRM", 1, 12);
    names.insert (names.end(), {"IN_L", "IN_R", "OUTL", "OUTR"});
    addRun ("BUS", 1, 8);
    addRun ("RATELFO", 1, 4);
    names.insert (names.end(), {"IN_P", "OUTP"});
    addRun ("RAWFUN", 1, 4);
    // The numbering of a family may be split: PRM1 to PRM12 have the indices 36 to 47, PRM13 to
    // PRM16 have 70 to 73. An index therefore cannot be worked out from the number in a name.
    addRun ("PRM", 13, 16);
    addRun ("EAT", 1, 4);
    addRun ("ERT", 1, 4);
    names.insert (names.end(), {"EVF5", "EAT5", "ERT5"});
    addRun ("ECT", 1, 5);
    names.insert (names.end(), {"FUN9", "FUN10", "ON"});
    return names;
}

TEST (ModSourceTable, HoldsTheNinetyThreeSourcesInTheirFixedOrderAllAtZero)
{
    const ModSourceTable table;
    const std::vector<std::string> names = expectedSourceNames();
    ASSERT_EQ (names.size(), 93u);
    ASSERT_EQ (ModSourceTable::count, 93);
    for (int i = 0; i < ModSourceTable::count; ++i)
    {
        EXPECT_EQ (table.entry (i).name().toStdString(), names[static_cast<size_t> (i)]) << i;
        EXPECT_EQ (table.entry (i).value(), 0.0) << i;
    }
}

// The constants are separate from the list of names, so a name inserted or moved in the table
// would leave them pointing at a neighbour. This test ties the two together.
TEST (ModSourceTable, FixedIndicesNameTheSourcesTheAudioPathWrites)
{
    const ModSourceTable table;
    const struct
    {
        int index;
        const char* name;
    } cases[] = {
        {ModSourceTable::indexOff, "OFF"},   {ModSourceTable::indexLsto, "LSTO"}, {ModSourceTable::indexInL, "IN_L"},
        {ModSourceTable::indexInR, "IN_R"},  {ModSourceTable::indexOutL, "OUTL"}, {ModSourceTable::indexOutR, "OUTR"},
        {ModSourceTable::indexInP, "IN_P"},  {ModSourceTable::indexOutP, "OUTP"}, {ModSourceTable::indexOn, "ON"},
    };
    for (const auto& c : cases)
        EXPECT_EQ (table.at (c.index)->name(), c.name) << c.index;
}

TEST (ModSourceTable, AtOutsideTheTableGivesOff)
{
    const ModSourceTable table;
    EXPECT_EQ (table.at (-1)->name(), "OFF");
    // 93 is the first index past the end, since the last source, ON, has 92.
    EXPECT_EQ (table.at (93)->name(), "OFF");
}

TEST (ModSourceTable, FindComparesNamesByteForByteAndFallsBackToOff)
{
    const ModSourceTable table;
    const struct
    {
        const char* text;
        int index;
    } cases[] = {
        {"LFO1", 1},   {"lfo1", 0},   {"", 0},      {"XYZ", 0},    {"OFF", 0},    {"ON", 92},   {"FUN9", 90},
        {"FUN10", 91}, {"PRM13", 70}, {"EVF5", 82}, {"ECT5", 89},  {"LFO1 ", 0},  {"RTELFO1", 0},
    };
    for (const auto& c : cases)
    {
        const CountedRef<ModSource> found = table.find (Text (c.text));
        // Comparing addresses shows that the table's own source is returned, so a value written
        // through it is seen by everyone who looked up the same name.
        EXPECT_EQ (found.get(), &table.entry (c.index)) << '"' << c.text << '"';
    }
    for (int32_t i = 0; i < ModSourceTable::count; ++i) // every source by its own name
        EXPECT_EQ (table.find (table.entry (i).name()).get(), &table.entry (i)) << i;
}

// OFF does not count as a source name, although the table holds it; the second test accepts it
// together with the empty text. Numbers such as "0.5" fail both, which keeps constants apart from
// sources.
TEST (ModSourceTable, NameTestsTellSourcesFromOffAndFromOtherTexts)
{
    const ModSourceTable table;
    const struct
    {
        const char* text;
        bool isName;
        bool isNameOrEmpty;
    } cases[] = {
        {"OFF", false, true}, {"", false, true},       {"ON", true, true}, {"RAWFUN4", true, true},
        {"0", false, false},  {"LFO1", true, true},    {"lfo1", false, false}, {"0.5", false, false},
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ (isModSourceName (table, Text (c.text)), c.isName) << '"' << c.text << '"';
        EXPECT_EQ (isModSourceNameOrEmpty (table, Text (c.text)), c.isNameOrEmpty) << '"' << c.text << '"';
    }
}

TEST (ModSource, DisplayTextIsTheShortNameWhenOneIsGiven)
{
    const ModSourceTable table;
    EXPECT_EQ (table.find (Text ("RATELFO1"))->displayText(), "RTELFO1");
    EXPECT_EQ (table.find (Text ("RATELFO4"))->displayText(), "RTELFO4");
    EXPECT_EQ (table.find (Text ("LFO1"))->displayText(), "LFO1");
    // A short name of "0" counts as none, so the name itself is displayed.
    EXPECT_EQ (ModSource (Text ("X"), Text ("0")).displayText(), "X");
}

TEST (ModSourceTable, ListNamesFillsDisplayTextsAndNamesWithinTheGivenArrays)
{
    const ModSourceTable table;
    std::vector<Text> displayTexts (ModSourceTable::count);
    std::vector<Text> names (ModSourceTable::count);
    table.listNames (displayTexts, names);
    // The first list receives what is displayed, the second the name that find() understands. They
    // differ for the RATELFO sources, so swapping the lists would give texts that look up OFF.
    EXPECT_EQ (displayTexts[60], "RTELFO1");
    EXPECT_EQ (names[60], "RATELFO1");
    EXPECT_EQ (displayTexts[0], "OFF");
    EXPECT_EQ (names[0], "OFF");
    EXPECT_EQ (names[92], "ON");

    std::vector<Text> shortList (3); // shorter arrays are filled as far as they go
    table.listNames (shortList, shortList);
    EXPECT_EQ (shortList[2], "LFO2");
}

TEST (ModSourceTable, AFoundSourceOutlivesItsTableWithItsValue)
{
    auto table = makeCounted<ModSourceTable>();
    // The reference held here keeps the source alive, and the value is stored in the source
    // itself, so both survive the table.
    CountedRef<ModSource> lfo = table->find (Text ("LFO2"));
    lfo->setValue (0.25);
    table.release();
    EXPECT_EQ (lfo->name(), "LFO2");
    EXPECT_EQ (lfo->value(), 0.25);
}

} // namespace mod_source_test
