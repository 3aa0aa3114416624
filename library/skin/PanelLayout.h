// PanelLayout: what the editor panel draws, as the skin file lays it out:
// the 26 slider or knob slots, the 64 program buttons and two extra buttons
// with their lamps, the 20 meters with their lamp ladders, and the LCD font
// bitmaps of each screen. Also ControlSlot, ButtonRecord, LedRecord,
// MeterGroup and ScreenFont.
// Owner: the skin model, which fills it once while the skin loads (in the
// section order of SkinModel::load) and keeps it behind a CountedRef; the
// editor takes further references. Read-only after loading, so readers on
// any thread need no lock.
#pragma once

#include "foundation/CountedRef.h"
#include "foundation/LockedArray.h"
#include "foundation/PointerArray.h"
#include "foundation/Text.h"

#include <array>
#include <cstdint>

class XmlNode;

// One slider or knob; slot k drives host parameter slot k.
struct ControlSlot
{
    bool active = false;        // its element exists
    Text bitmap {"NULL"};
    bool knobMode = false;
    bool horizontal = false;
    bool reversed = false;
    int32_t minX = 0;
    int32_t minY = 0;
    int32_t maxX = 0;           // min x + frame width when the skin gives one
    int32_t maxY = 0;           // min y + frame height when the skin gives one
    int32_t height = 0;
    bool hasTopLed = false;
    bool untag = false;
    Text topLed {"NULL"};
    int32_t topLedX = 0;
    int32_t topLedY = 0;
    Text bottomLed;             // read only with a top LED
    int32_t bottomLedX = 0;
    int32_t bottomLedY = 0;
    bool noBackground = false;
    int32_t extraCharactersFirst = -1; // the slot's range on the LCD's extra area; -1, -1 for none
    int32_t extraCharactersEnd = -1;   // one past the last character
    int32_t extraX = -1;
    int32_t extraY = -1;
    int32_t priority = 0;
    int32_t quantized = -1;
    int32_t sequence = -1;
};

// One lamp bitmap: a button lamp, or a step of a meter's lamp ladder.
struct LedRecord
{
    Text key;                   // sort key of a meter step ("%020.10f" of dB + 10000); empty for button lamps
    bool named = false;         // the bitmap is not "NULL"
    Text bitmap {"NULL"};
    int32_t x = 0;
    int32_t y = 0;
    double dB = 0.0;            // meter steps only
};

// A program button or an extra button.
struct ButtonRecord
{
    static constexpr int32_t ledCount = 4;

    bool hasButton = true;
    bool inSetup = false;       // program buttons: read in SETUP; extra buttons: named
    bool inSetupLed = false;    // program buttons: read in SETUPLED
    int16_t sequence = -1;      // as written, without the routing displacement
    int16_t sequenceNot = -1;   // as written, without the routing displacement
    int16_t preOffset = 0;
    int16_t postOffset = 0;
    int16_t shift = -1;
    int16_t logic = -1;
    Text buttonBitmap;
    int32_t buttonX = 0;
    int32_t buttonY = 0;
    Text buttonOffBitmap;
    int32_t buttonOffX = 0;
    int32_t buttonOffY = 0;
    std::array<LedRecord, ledCount> leds;
    int32_t priority = 0;

    bool isNamed() const { return inSetup; } // the extra buttons' reading of the second flag
};

// One meter and its lamp ladder.
struct MeterGroup
{
    bool active = false;
    bool hasDb = false;          // the last step read gave a LEDDB
    bool offReversed = false;
    bool dBExact = false;
    LockedArray<LedRecord> steps; // ascending key, so ascending dB; equal dB in file order
    Text bitmap {"NULL"};
    int32_t x = 0;
    int32_t y = 0;
};

// The LCD font bitmaps of one screen.
struct ScreenFont
{
    Text name {"NULL"};         // never set by the skin
    Text font1 {"NULL"};
    Text fontNeg {"NULL"};
    Text font2 {"NULL"};        // drawn at twice the glyph size
    Text fourth {"NULL"};       // a fourth bitmap name nothing sets
    int16_t glyphWidth = -1;    // negative: 6 pixels
    int16_t glyphHeight = -1;   // negative: 12 pixels
};

class PanelLayout
{
public:
    static constexpr int32_t slotCount = 26;
    static constexpr int32_t programButtonCount = 64;
    static constexpr int32_t extraButtonCount = 2;
    static constexpr int32_t meterCount = 20;
    static constexpr int32_t gainInSlot = 8;
    static constexpr int32_t gainOutSlot = 9;

    enum class ButtonPass { setup, setupLed };

    PanelLayout() = default;
    PanelLayout (const PanelLayout&) = delete;
    PanelLayout& operator= (const PanelLayout&) = delete;

    // The tag of slot k's element: MIX1 .. MIX8, GAININ, GAINOUT, MIX11 .. MIX26.
    static Text slotTag (int32_t slot);

    // ---- Filling (the skin loader, once) -----------------------------------
    // count records at their defaults.
    void resetScreenFonts (int32_t count);
    // FONT1, FONTNEG, FONT2, FONTWIDTH, FONTHEIGHT of one FONTS/ELEMENT.
    void readScreenFont (int32_t screen, const XmlNode& element);
    // SLIDERS: flags and the 26 slots; returns the total of the slots' extra
    // LCD characters (0 when none declares any).
    int32_t readSliders (const XmlNode& sliders);
    // One PROGRAMn element of SETUP or SETUPLED for program button n - 1;
    // the SETUPLED pass overwrites what the SETUP pass wrote.
    void readProgramButton (int32_t button, const XmlNode& element, ButtonPass pass);
    // ZORVAN4: the two extra buttons.
    void readExtraButtons (const XmlNode& zorvan4);
    // METERS: group mode, and METER1 .. METER20 with their lamp ladders (their
    // ROUTING children are the skin model's).
    void readMeters (const XmlNode& meters);

    // ---- Fields, read directly by the editor -------------------------------
    bool metersPresent = false;
    bool meterGroupMode = false;
    std::array<MeterGroup, meterCount> meters;
    bool extraButtonsPresent = false;
    std::array<ButtonRecord, extraButtonCount> extraButtons;
    bool programButtonsPresent = false;
    int32_t lastProgram = 0;    // n of the last PROGRAMn read (SETUPLED's when it holds any)
    std::array<ButtonRecord, programButtonCount> programButtons;
    bool slidersPresent = false;
    bool memory = true;
    bool disableGainMemory = false;
    std::array<ControlSlot, slotCount> slots;
    CountedArray<ScreenFont> screenFonts; // one per screen

private:
    // Returns the new running total of extra characters.
    int32_t readSlot (ControlSlot& slot, const XmlNode& element, int32_t extraTotal);
    void readMeter (MeterGroup& meter, const XmlNode& element);
};
