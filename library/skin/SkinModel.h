// SkinModel: the skin of one plug-in instance, read once from "ROM.XML" in a
// skin folder or a ".Z2S" skin package: the LCD's place and size, the
// background and lamp bitmaps, the XY pads, the program buttons, the names
// the host shows for its parameters, the slot map the engine rack copies,
// and the PanelLayout the editor draws from. Also SkinSettings,
// BypassLedRecord, ProgramButtonEntry, ProgramButtonBlock, PadRecord,
// PadMapPoint and nullToZero.
// A missing, unmountable or unreadable skin is no error: every field keeps
// its default, with one screen whose font is "Zorvan Classic".
// Threads: built on the thread that constructs the plug-in instance before
// any other thread sees it; read-only afterwards (the skin store and the
// host parameter table guard their own lists). Held through CountedRef.
#pragma once

#include "foundation/CountedRef.h"
#include "foundation/FileStore.h"
#include "foundation/LockedArray.h"
#include "foundation/MemoryPool.h"
#include "foundation/PatchList.h"
#include "foundation/PointerArray.h"
#include "foundation/Text.h"
#include "foundation/XmlDocument.h"
#include "library/skin/HostParameterTable.h"
#include "library/skin/PanelLayout.h"
#include "library/skin/SlotMap.h"

#include <array>
#include <cstdint>

// "0" for "NULL", else the text: bitmap names as the editor takes them.
Text nullToZero (const Text& text);

// The place of a lamp with an on and an off bitmap.
struct LedPlacement
{
    int32_t x = -1;
    int32_t y = -1;
    int32_t offX = -1;
    int32_t offY = -1;
    int32_t frames = -1;
};

struct BypassLedRecord
{
    bool on = false;            // LED is not "NULL"
    Text led {"NULL"};
    Text ledOff {"NULL"};
    bool hasButton = false;     // BUTTON is not "NULL"
    Text button {"NULL"};
    int32_t buttonX = 0;
    int32_t buttonY = 0;
};

// What one panel program button does; sequence and sequence-not include the
// entry's routing displacement.
struct ProgramButtonEntry
{
    int16_t sequence = -1;
    int16_t sequenceNot = -1;
    int16_t preOffset = 0;
    int16_t postOffset = 0;
    int16_t shift = -1;
    int16_t logic = -1;
    int16_t sequenceMapOffset = 0;
    int16_t sequenceMapGroup = -1;
};

// The program buttons as the display server and the control thread copy
// them, whole.
struct ProgramButtonBlock
{
    static constexpr int32_t entryCount = 64;

    bool sequenceGroupsUsed = false; // some entry has a sequence map group >= 0
    int32_t lastProgram = 0;         // n of the last PROGRAMn read (SETUPLED's when it holds any)
    std::array<ProgramButtonEntry, entryCount> entries;
};

struct PadMapPoint
{
    int32_t x = 0;
    int32_t y = 0;
    double controlX = 0.0;
    double controlY = 0.0;
};

// One XY pad. A control slot is the index 0-7 of the slider MIX1..MIX8 an
// axis drives; -1 when the skin names none of them.
struct PadRecord
{
    bool active = false;
    Text handleBitmap {"NULL"};
    int32_t minX = 0;
    int32_t minY = 0;
    int32_t maxX = 0;
    int32_t maxY = 0;
    int32_t xControlSlot = -1;
    int32_t yControlSlot = -1;
    int32_t mapXControlSlot = -1;
    int32_t mapYControlSlot = -1;
    LockedArray<PadMapPoint> mapPoints; // in file order
};

// Everything read from ROM.XML; defaults are the values before the file is read.
struct SkinSettings
{
    static constexpr int32_t padCount = 2;
    static constexpr int32_t sliderCount = 26;

    SkinSettings();
    SkinSettings (const SkinSettings&) = delete;
    SkinSettings& operator= (const SkinSettings&) = delete;

    int16_t screenCount = 0;          // 1 after loading when no screen was read
    CountedArray<Text> fontNames;     // one per screen
    bool globalPresent = false;
    Text background {"NULL"};
    Text backgroundRu;
    bool displayPlaced = true;        // with GLOBAL: DISPLAYX is not -1
    int32_t displayX = -1;
    int32_t displayY = -1;
    int32_t extraDisplayX = -1;
    int32_t extraDisplayY = -1;
    int32_t displayTop = -1;
    int32_t displayBottom = -1;
    int32_t displayLeft = -1;
    int32_t displayRight = -1;
    int32_t extraDisplayCharacters = -1; // the sliders' total when they declare any
    int32_t extraDisplayTop = -1;
    int32_t extraDisplayBottom = -1;
    int32_t extraDisplayLeft = -1;
    int32_t extraDisplayRight = -1;
    int32_t displayColumns = -1;
    int32_t displayRows = -1;
    LedPlacement overflowLedPlacement;
    LedPlacement bypassLedPlacement;
    int32_t rackX = -1;
    int32_t rackY = -1;
    int32_t rackUnitWidth = -1;
    int32_t rackUnitHeight = -1;
    bool overflowLedOn = false;
    Text overflowLed {"NULL"};
    Text overflowLedOff {"NULL"};
    BypassLedRecord bypassLed;
    std::array<PadRecord, padCount> pads;
    SlotMap slotMap;                  // engine values as read: value - 1, saturated to 16 bits
    ProgramButtonBlock programButtons;
    std::array<int16_t, sliderCount> sliderInputIndex; // 0..25 plus each slider's input displacement
    CountedRef<HostParameterTable> hostParameters;
    CountedRef<PanelLayout> panelLayout;
};

class SkinModel
{
public:
    static constexpr int32_t maxScreens = 64;               // further FONTS/ELEMENT children are ignored
    static constexpr int64_t maxSkinFileBytes = 64 << 20;   // a larger ROM.XML is not read

    // What reading ROM.XML out of a store gave.
    struct SkinFileText
    {
        bool opened = false;
        bool tooLarge = false;
        Text text;              // zero bytes dropped
    };

    // Builds the model of skinPath: a folder, or a ".Z2S" package mounted
    // from alternativePath when that file exists, else read through
    // instanceStore (which may hold it in memory; an empty reference reads
    // it from disk). patchList's "SKIN" patch (if any) is merged into the
    // file before it is read. Throws only the pool's Text when memory runs
    // out.
    static CountedRef<SkinModel> load (CountedRef<MemoryPool> pool, const Text& skinPath, const CountedRef<FileStore>& instanceStore,
                                       const CountedRef<PatchList>& patchList, const Text& alternativePath);

    SkinModel (const SkinModel&) = delete;
    SkinModel& operator= (const SkinModel&) = delete;

    // The skin's own store, through which the editor loads the bitmaps; it
    // lives on while any reference does.
    CountedRef<FileStore> fileStoreRef() const { return store; }
    CountedRef<HostParameterTable> hostParameterTableRef() const { return skinSettings.hostParameters; }
    CountedRef<PanelLayout> panelLayoutRef() const { return skinSettings.panelLayout; }
    // The bitmap name of a screen font (which: 0 FONT1, 1 FONTNEG, 2 FONT2,
    // 3 the fourth name) through nullToZero; "0" for a screen or kind out
    // of range.
    Text screenFontFile (int32_t screen, int32_t which) const;

    const SkinSettings& settings() const { return skinSettings; }
    const PanelLayout& layout() const { return *skinSettings.panelLayout; }
    const Text& folder() const { return skinFolder; }
    // ROM.XML was read and held a SKIN element (else every default holds).
    bool wasRead() const { return skinRead; }
    const XmlDocument& document() const { return *skinDocument; }

    // ROM.XML of a store, read in blocks to its end (its stream opened with
    // mode "r" and closed again).
    static SkinFileText readSkinFile (FileStore& store);

private:
    SkinModel (CountedRef<MemoryPool> pool, const Text& skinPath);

    void mountSkinPackage (const Text& skinPath, const CountedRef<FileStore>& instanceStore, const Text& alternativePath);
    void readSections (const XmlNode& skin);
    void readFonts (const XmlNode& fonts);
    void readGlobal (const XmlNode& global);
    void readSliderRouting (int32_t slot, const XmlNode& element);
    void readPad (PadRecord& pad, const XmlNode& element);
    void readProgramSection (const XmlNode& section, PanelLayout::ButtonPass pass);
    void readProgramEntry (int32_t index, const XmlNode& element);
    void readMeterRouting (const XmlNode& meters);
    void applyDefaultScreen();

    Text skinFolder;                          // the skin path and a backslash
    CountedRef<XmlDocument> skinDocument;     // the parsed ROM.XML, kept for the model's life
    CountedRef<MemoryPool> pool;
    CountedRef<FileStore> store;              // base folder = skinFolder; holds a mounted skin package
    SkinSettings skinSettings;
    bool skinRead = false;
};
