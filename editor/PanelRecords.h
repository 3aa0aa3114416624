// PanelRecords: the byte layouts of the message port's own payloads: the
// parameter record (messages 100000 to 100025), the panel state block
// (100102), the slot pair (100110) and the response picture (100111). The editor reads and writes them and
// the plug-in serves them, so they live here, where both may see them (the
// plug-in includes the editor, never the reverse). The pointer record, the
// browse header and the browse record are the display's
// (DisplayMessages.h); the message numbers are the display's and the
// editor's (EditorPort.h). Every layout is little-endian with fixed
// offsets: the editor copies them byte for byte.
#pragma once

#include "display/DisplayMessages.h"
#include "editor/EditorPort.h"

#include <cstddef>
#include <cstdint>

inline constexpr int32_t parameterRecordCount = 26;   // messages 100000 .. 100025
inline constexpr int32_t panelAuxLevelCount = 16;     // aux levels the panel state holds
inline constexpr int32_t panelLampCount = 64;         // one per program-button row

inline bool isParameterMessage (int32_t id)
{
    return id >= parameterInfoMessage && id < parameterInfoMessage + parameterRecordCount;
}

// One host parameter as the editor reads it and the changes it asks for.
// A read fills indicator and hostValue only; a write applies its requests
// in the order setHostValue, selectControl, setValue.
struct ParamInfoRecord
{
    uint8_t indicator = 0;       // read: the first engine's control indicator (bool 154)
    uint8_t selectControl = 0;   // write: non-zero selects this control for stepping (long 83)
    uint8_t setHostValue = 0;    // write: non-zero sets hostValue as the host automation value (double 235)
    uint8_t reserved0[5] = {};
    double hostValue = 0.0;      // read and write: the host automation value
    uint8_t setValue = 0;        // write: non-zero sets value as the parameter's value (double 155)
    uint8_t reserved1[7] = {};
    double value = 0.0;          // write: the value for setValue
};
static_assert (sizeof (ParamInfoRecord) == 32);
static_assert (offsetof (ParamInfoRecord, indicator) == 0 && offsetof (ParamInfoRecord, selectControl) == 1);
static_assert (offsetof (ParamInfoRecord, setHostValue) == 2 && offsetof (ParamInfoRecord, hostValue) == 8);
static_assert (offsetof (ParamInfoRecord, setValue) == 16 && offsetof (ParamInfoRecord, value) == 24);

// The panel state the control thread posts after each display update while
// the editor is open.
struct GuiStateBlock
{
    int16_t fontColour = 0;
    uint8_t overflow = 0;                             // bool 218 over the engines
    uint8_t standby = 0;                              // bool 258
    uint8_t metersRefreshed = 0;                      // bool 81: a block ran since the last refresh
    uint8_t reserved0[3] = {};
    double meterLevels[4] = {};                       // double 219, dB
    float parameters[parameterRecordCount] = {};      // double 155 narrowed
    int16_t mixDirections[8] = {};                    // the first engine's short 220
    int32_t program = 0;                              // the current engine's int 67
    uint8_t reserved1[4] = {};
    double auxLevels[panelAuxLevelCount] = {};        // double 263, dB; the rows past EXPANDEDAUXS + 3 unwritten
    uint8_t lamps[panelLampCount] = {};               // program-button lamps, 1 lit; rows past the count unwritten
};
static_assert (sizeof (GuiStateBlock) == 360);
static_assert (offsetof (GuiStateBlock, overflow) == 2 && offsetof (GuiStateBlock, standby) == 3);
static_assert (offsetof (GuiStateBlock, metersRefreshed) == 4 && offsetof (GuiStateBlock, meterLevels) == 8);
static_assert (offsetof (GuiStateBlock, parameters) == 40 && offsetof (GuiStateBlock, mixDirections) == 144);
static_assert (offsetof (GuiStateBlock, program) == 160 && offsetof (GuiStateBlock, auxLevels) == 168);
static_assert (offsetof (GuiStateBlock, lamps) == 296);

// A control slot and its step count: the slot's step becomes 1 / value.
// The slot is a 16-bit number (the editor writes two zero bytes after it).
struct SlotPair
{
    int32_t slot = 0;
    int32_t value = 0;

    int16_t controlSlot() const { return static_cast<int16_t> (slot & 0xFFFF); }
};
static_assert (sizeof (SlotPair) == 8);
static_assert (offsetof (SlotPair, value) == 4);

// The picture of the response that plays (message 100111, read only): its
// envelope per path in dB over its length, its length and its decay time,
// as library/import/ResponsePicture computes them. serial changes with every
// new picture (0: none yet), so a reader may copy the first 8 bytes to see
// whether there is anything new; pathCount 0 is "nothing to draw" (a
// program whose response could not be read). Texts are the LCD's code page
// (Latin-1), each ended by a zero byte.
struct ResponsePictureRecord
{
    static constexpr int32_t columnCount = 200;
    static constexpr int32_t largestPathCount = 4;
    static constexpr float floorDb = -90.0f;
    static constexpr int32_t nameBytes = 64;
    static constexpr int32_t labelBytes = 8;

    uint32_t serial = 0;
    int32_t pathCount = 0;
    int32_t columns = columnCount;
    int32_t rateHz = 0;
    float lengthSeconds = 0.0f;
    float decaySeconds = 0.0f;                            // 0: none to tell
    char name[nameBytes] = {};                            // the response's name (a file's name, or the program's)
    char pathLabels[largestPathCount][labelBytes] = {};   // "L>L", "R>R"; a mono response's "L+R"
    float levelsDb[largestPathCount][columnCount] = {};   // floorDb .. 0 dB, 0 the loudest column
};
static_assert (sizeof (ResponsePictureRecord) == 3320);
static_assert (offsetof (ResponsePictureRecord, pathCount) == 4 && offsetof (ResponsePictureRecord, lengthSeconds) == 16);
static_assert (offsetof (ResponsePictureRecord, name) == 24 && offsetof (ResponsePictureRecord, pathLabels) == 88);
static_assert (offsetof (ResponsePictureRecord, levelsDb) == 120);
