// DisplayMessages: the numbered messages the display exchanges with the
// editor through the plug-in's message port, and the byte layouts of their
// payloads. Every layout is little-endian with fixed offsets; the editor and
// the port copy these records byte for byte.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

static_assert (std::endian::native == std::endian::little, "the message layouts are little-endian");

// Message numbers of the port's catalogue that the display uses.
inline constexpr int32_t pointerMessage = 100101;       // get: PointerRecord, the editor's pointer
inline constexpr int32_t lcdCellsMessage = 100104;      // get: the glyph grid's values
inline constexpr int32_t textEntryMessage = 100105;     // set: one byte, 1 entry started, 0 ended
inline constexpr int32_t browseHeaderMessage = 100106;  // set: BrowseHeader
inline constexpr int32_t browseRecordsMessage = 100107; // get: the BrowseRecords of the last post
inline constexpr int32_t browseChoiceMessage = 100108;  // set: a BrowseRecord naming the chosen entry

// The editor's pointer, in panel pixels, and whether its button is down.
// press numbers the press the record belongs to, as that press's click
// (InputEvent::press) does: a record of a later press than the one the
// display holds tells it that press ended, even when the editor never
// reported its button up in between. A sender that numbers no press leaves
// it 0 throughout.
struct PointerRecord
{
    int32_t x = 0;
    int32_t y = 0;
    uint8_t pressed = 0;
    uint8_t press = 0;
    uint8_t padding[2] = {};
};
static_assert (sizeof (PointerRecord) == 12);
static_assert (offsetof (PointerRecord, y) == 4 && offsetof (PointerRecord, pressed) == 8);
static_assert (offsetof (PointerRecord, press) == 9);

// One entry of a flattened browse tree (message 100107), or the entry the
// user chose (message 100108, where only the name is read).
struct BrowseRecord
{
    static constexpr int32_t nameBytes = 48;
    static constexpr int32_t longestName = nameBytes - 1; // the last byte always ends the name

    int32_t parent = -1;        // record index of the parent entry; -1 for a top-level entry
    char name[nameBytes] = {}; // the entry's label, zero-terminated
};
static_assert (sizeof (BrowseRecord) == 52);
static_assert (offsetof (BrowseRecord, name) == 4);

// The payload of message 100106: opens the browse pop-up on the posted
// records, or closes it.
struct BrowseHeader
{
    uint8_t open = 0;           // 1 shows the records, 0 closes the pop-up
    uint8_t padding0 = 0;
    int16_t treeIndex = 0;      // the posted tree in the display's browse trees
    int32_t recordCount = 0;
    int16_t x = 0;              // the region the pop-up may open in, in LCD cells
    int16_t y = 0;
    int16_t width = 0;
    int16_t height = 0;
    int16_t itemsPerColumn = 0; // entries per menu column; 0 or less: one column
    uint8_t padding1[2] = {};
};
static_assert (sizeof (BrowseHeader) == 20);
static_assert (offsetof (BrowseHeader, treeIndex) == 2 && offsetof (BrowseHeader, recordCount) == 4);
static_assert (offsetof (BrowseHeader, x) == 8 && offsetof (BrowseHeader, height) == 14);
static_assert (offsetof (BrowseHeader, itemsPerColumn) == 16);
