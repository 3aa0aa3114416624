// Helpers of the skin tests: ROM.XML texts written per case into a
// temporary skin folder, and the skin model loaded from it.
#pragma once

#include "library/skin/SkinModel.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <string>

namespace skin_test
{

// Every call makes a separate pool, so stores and models created by different calls share no
// memory pool.
inline CountedRef<MemoryPool> newPool()
{
    return makeCounted<MemoryPool>();
}

// <name>value</name>
inline std::string tag (const std::string& name, const std::string& value)
{
    return "<" + name + ">" + value + "</" + name + ">";
}

inline std::string skin (const std::string& sections)
{
    return tag ("SKIN", sections);
}

// Loads from a plain folder, with neither an instance store nor an alternative path. The patch
// list is a null reference unless the caller passes one.
inline CountedRef<SkinModel> loadFolder (const std::string& folder, const CountedRef<PatchList>& patches = CountedRef<PatchList>())
{
    return SkinModel::load (newPool(), Text (std::string_view (folder)), CountedRef<FileStore>(), patches, Text (""));
}

// A skin folder whose ROM.XML holds text.
inline CountedRef<SkinModel> loadSkinText (const std::string& text, const CountedRef<PatchList>& patches = CountedRef<PatchList>())
{
    // The folder object ends with this function, before the caller looks at the model. Checks on
    // the result can therefore rely only on what load has already read.
    testing_support::TempFolder folder;
    folder.writeFile ("ROM.XML", text);
    return loadFolder (folder.path(), patches);
}

// Turns a Text into a std::string, which GoogleTest can compare with literals and print when a
// check fails.
inline std::string str (const Text& text)
{
    return text.toStdString();
}

// The starting state of a slot map, written out from its definition.
inline void expectInitialSlotMap (const SlotMap& map)
{
    for (int32_t k = 0; k < SlotMap::hostParameterCount; ++k)
    {
        EXPECT_EQ (map.routingAlt[k], -1) << k;
        EXPECT_EQ (map.mixSlaveAlt[k], -1) << k;
        EXPECT_EQ (map.routingDisplacement[k], 0) << k;
        EXPECT_EQ (map.routingDisplacementAlt[k], 0) << k;
        EXPECT_EQ (map.routingInputDisplacement[k], 0) << k;
        EXPECT_FALSE (map.broadcast[k]) << k;
    }
    for (int32_t p = 0; p < SlotMap::programEntryCount; ++p)
    {
        EXPECT_EQ (map.programDisplacement[p], 0) << p;
        EXPECT_FALSE (map.programBroadcast[p]) << p;
    }
    for (int32_t row = 0; row < SlotMap::routingRowCount; ++row)
    {
        // Row 0 starts at engine 0 for every column, and the rows after it are unused, marked by
        // -1. This agrees with the row counts of 1 checked at the end.
        const int16_t expected = row == 0 ? 0 : -1;
        for (int32_t m = 0; m < SlotMap::meterCount; ++m)
            EXPECT_EQ (map.meterRouting[row][m], expected) << row << " meter " << m;
        for (int32_t p = 0; p < SlotMap::programEntryCount; ++p)
            EXPECT_EQ (map.programRouting[row][p], expected) << row << " program " << p;
        for (int32_t k = 0; k < SlotMap::hostParameterCount; ++k)
            EXPECT_EQ (map.routing[row][k], expected) << row << " parameter " << k;
    }
    EXPECT_EQ (map.meterRoutingRows, 1);
    EXPECT_EQ (map.programRoutingRows, 1);
    EXPECT_EQ (map.routingRows, 1);
}

// Checks the state of a model for which no skin was read. A failing ASSERT leaves only this
// helper, so the calling test goes on with its own checks.
inline void expectDefaultSkin (const SkinModel& model)
{
    const SkinSettings& s = model.settings();
    // The size checks are fatal because the lines after them index element 0, which must exist.
    ASSERT_EQ (s.screenCount, 1);
    ASSERT_EQ (s.fontNames.size(), 1u);
    EXPECT_EQ (str (s.fontNames[0]), "Zorvan Classic");
    ASSERT_EQ (model.layout().screenFonts.size(), 1u);
    const ScreenFont& font = model.layout().screenFonts[0];
    EXPECT_EQ (str (font.font1), "NULL");
    EXPECT_EQ (str (font.fontNeg), "NULL");
    EXPECT_EQ (str (font.font2), "NULL");
    EXPECT_EQ (font.glyphWidth, -1);
    EXPECT_EQ (font.glyphHeight, -1);
    // A default screen names its fonts NULL in the layout, but screenFontFile answers 0 for each
    // of its four fonts.
    for (int32_t which = 0; which < 4; ++which)
        EXPECT_EQ (str (model.screenFontFile (0, which)), "0") << which;

    EXPECT_FALSE (s.globalPresent);
    EXPECT_EQ (str (s.background), "NULL");
    // The display counts as placed when no GLOBAL was read, even though its coordinates are -1. A
    // GLOBAL without a usable DISPLAYX turns this off.
    EXPECT_TRUE (s.displayPlaced);
    EXPECT_EQ (s.displayX, -1);
    EXPECT_EQ (s.displayY, -1);
    EXPECT_EQ (s.extraDisplayCharacters, -1);
    EXPECT_EQ (s.displayColumns, -1);
    EXPECT_EQ (s.displayRows, -1);
    EXPECT_FALSE (s.overflowLedOn);
    EXPECT_FALSE (s.bypassLed.on);
    EXPECT_FALSE (s.pads[0].active);
    EXPECT_FALSE (s.pads[1].active);

    expectInitialSlotMap (s.slotMap);
    EXPECT_FALSE (s.programButtons.sequenceGroupsUsed);
    EXPECT_EQ (s.programButtons.lastProgram, 0);
    for (const ProgramButtonEntry& entry : s.programButtons.entries)
    {
        EXPECT_EQ (entry.sequence, -1);
        EXPECT_EQ (entry.sequenceNot, -1);
        // Offsets start at 0 so that they shift nothing, whereas fields that hold a choice start
        // at -1 for none.
        EXPECT_EQ (entry.preOffset, 0);
        EXPECT_EQ (entry.postOffset, 0);
        EXPECT_EQ (entry.shift, -1);
        EXPECT_EQ (entry.logic, -1);
        EXPECT_EQ (entry.sequenceMapOffset, 0);
        EXPECT_EQ (entry.sequenceMapGroup, -1);
    }
    // By default each slider takes its input from its own slot, which is the index plus a
    // displacement of 0.
    for (int32_t k = 0; k < 26; ++k)
        EXPECT_EQ (s.sliderInputIndex[k], k);

    const CountedRef<HostParameterTable> table = model.hostParameterTableRef();
    // Without a skin the host parameter table still exists, but it is inactive, so the reference
    // can be used without a null check here.
    EXPECT_FALSE (table->isActive());
    const PanelLayout& layout = model.layout();
    EXPECT_FALSE (layout.slidersPresent);
    EXPECT_FALSE (layout.programButtonsPresent);
    EXPECT_FALSE (layout.metersPresent);
    // Both ends of the extra character range are -1, since an unused slot has no range at all; 0
    // and 0 would be an empty range at the start.
    for (const ControlSlot& slot : layout.slots)
    {
        EXPECT_FALSE (slot.active);
        EXPECT_EQ (slot.extraCharactersFirst, -1);
        EXPECT_EQ (slot.extraCharactersEnd, -1);
    }
}

} // namespace skin_test
