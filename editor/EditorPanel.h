// EditorPanel: the plug-in's editor. Built with the effect, it describes
// its panel from the skin (built-in places stand where the skin lacks a
// section), looks every picture up once through its bitmap cache, and
// builds the panel's views each time the host opens the editor window and
// takes them down when it closes: one control per present slot (vertical
// or horizontal slider, knob, or untagged knob picture), program button
// lamps and buttons, the two extra buttons, XY pads, the overflow and
// bypass lamps, the bypass button, the slot lamps, the meters, the LCD
// view and the browse pop-up. While open, a listener thread delivers the
// message port's notifications; the effect learns of each opening and
// closing through message 100103 and of each slot's step count through
// 100110.
//
// It reaches the plug-in only through EditorContext: the message port,
// the display server, the skin model and the first engine's settings,
// which the effect reads for it.
//
// Tags: 0 .. 25 the slots (and the pads' hidden controls), then the
// program button lamps from 26, the program buttons (one tag per row), the
// two extra buttons, the status lamps, the bypass button, the slot lamps,
// the meters and the LCD cells; 2000 on the pop-up's menus.
//
// Threads: construction and destruction on the thread that builds the
// effect; open, close and idle on the host's window thread; a close the
// effect asks for (message 100109) on the listener thread. Lock order:
// the process-wide editor lock, panelLock, the bitmap cache's lock, the
// frame's drawLock. A close never waits for the listener thread while it
// holds a lock, so the effect's close and the host's close may meet.
#pragma once

#include "editor/BitmapIndicator.h"
#include "editor/BrowserPopup.h"
#include "editor/EditorFrame.h"
#include "editor/EditorListenerThread.h"
#include "editor/EditorPort.h"
#include "editor/KeyboardEntry.h"
#include "editor/LcdPanelView.h"
#include "editor/PanelBitmap.h"
#include "editor/ToggleButtonPair.h"
#include "editor/XyPadView.h"
#include "foundation/CountedRef.h"
#include "foundation/EventLock.h"
#include "library/skin/SkinModel.h"
#include "platform/gui/MovieBitmap.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

class DisplayServer;

// What the effect reads for its editor from the first engine and the rack.
struct EditorSettings
{
    bool firstEngineDead = false; // then font colour, read-only and knob mode are 0
    int32_t knobControl = 0;      // KNOBCONTROL: the kit's knob mode when above 0
    bool readOnly = false;        // bool property 298: no wheel events on the frame
    int16_t fontColour = 0;       // FONTCOLOUR: the LCD's font set
    double ledSpeed = 0.0;        // property 275, milliseconds
    Text alternativePackage;      // property 291: a skin package whose pictures replace the skin's
};

struct EditorContext
{
    EditorPort* port = nullptr;              // null: a bare editor (no listener, no messages)
    DisplayServer* displayServer = nullptr;  // null: no LCD view
    CountedRef<SkinModel> skin;              // empty: the built-in panel
    EditorSettings settings;
};

class EditorPanel : public gui::ControlListener
{
public:
    static constexpr int32_t slotCount = PanelLayout::slotCount;
    static constexpr int32_t meterCount = PanelLayout::meterCount;
    static constexpr int32_t slotLampCount = 8;
    static constexpr int32_t padCount = 2;
    static constexpr int32_t lampsPerButton = ButtonRecord::ledCount;
    static constexpr int32_t firstRunningTag = slotCount;
    static constexpr double listenerPeriodSeconds = 0.02;

    // ---- The panel description, fixed at construction ----
    struct Slot
    {
        bool present = false;
        bool knob = false;
        bool horizontal = false;
        bool untag = false;
        bool noBackground = false;
        int32_t priority = 0;
        gui::Rect rect;                       // edges in order
        int32_t travel = 0;                   // SLIDERHEIGHT
        int32_t stepCount = 0;                // sent at open: travel, or a knob's picture height - travel
        gui::Ref<PanelBitmap> bitmap;
        gui::Ref<gui::Control> control;       // while open
        bool padDriven = false;
        int32_t padIndex = -1;                // -1: a pad's map target
        int32_t padAxis = 0;                  // 0 x, 1 y
        double lastValue = -1.0;
    };

    struct SlotLampPair
    {
        bool present = false;
        gui::Point top;
        gui::Point bottom;
        std::array<gui::Ref<gui::MovieBitmap>, 2> views; // while open
    };

    struct MeterSegment
    {
        bool present = false;
        double thresholdDb = 0.0;
        int32_t x = 0;
        int32_t y = 0;
        Text bitmapName {"NULL"};
        gui::Ref<PanelBitmap> bitmap;
        gui::Ref<gui::MovieBitmap> view;      // while open, plain meters
    };

    // Exact mode: a segment's threshold as a key whose text order is the
    // numeric order, and the segment's index.
    struct MeterLabel
    {
        Text key;
        int32_t segment = 0;
    };

    struct Meter
    {
        bool present = false;
        bool dBMode = false;
        bool exact = false;
        double direction = -1.0;
        double levelDb = 0.0;
        bool singleBitmap = false;            // the meter's own strip
        Text bitmapName {"NULL"};
        gui::Ref<PanelBitmap> bitmap;
        int32_t x = 0;
        int32_t y = 0;
        std::vector<MeterSegment> segments;
        std::vector<MeterLabel> labels;       // exact mode, in key order
        std::unique_ptr<BitmapIndicator> indicator; // group mode, while open
    };

    struct StatusLamp
    {
        bool present = false;
        Text onName {"NULL"};
        Text offName {"NULL"};
        gui::Ref<PanelBitmap> on;
        gui::Ref<PanelBitmap> off;
        gui::Point position;
        gui::Point offPosition;
        int32_t frames = 3;                   // -1 with an off picture
        std::unique_ptr<BitmapIndicator> indicator; // while open
    };

    struct StatusButton
    {
        bool present = false;
        Text name {"NULL"};
        gui::Ref<PanelBitmap> bitmap;
        gui::Point position;
        gui::Ref<gui::Control> view;          // while open
    };

    struct Pad
    {
        bool active = false;
        Text handleName {"NULL"};
        gui::Ref<PanelBitmap> handle;
        gui::Ref<XyPadView> view;             // while open
        gui::Rect travel;
        int32_t xSlot = -1;
        int32_t ySlot = -1;
        int32_t mapXSlot = -1;
        int32_t mapYSlot = -1;
        CountedRef<PadPointList> points;      // empty without a map
    };

    struct ButtonLamp
    {
        bool present = false;
        Text name {"NULL"};
        gui::Ref<PanelBitmap> bitmap;
        gui::Point position;
        std::unique_ptr<BitmapIndicator> indicator; // while open
    };

    struct Button
    {
        bool present = false;                 // extra buttons: BUTTON is named
        bool buttonKind = false;              // program rows: SETUP
        bool lampKind = false;                // program rows: SETUPLED
        bool hasButtonElement = false;
        bool hasOffFace = false;
        int32_t priority = 0;
        Text buttonName {"NULL"};
        Text offName {"NULL"};
        gui::Ref<PanelBitmap> buttonBitmap;
        gui::Ref<PanelBitmap> offBitmap;
        gui::Point buttonPosition;
        gui::Point offPosition;
        std::array<ButtonLamp, lampsPerButton> lamps;
        std::unique_ptr<ToggleButtonPair> pair; // while open
    };

    explicit EditorPanel (EditorContext context);
    ~EditorPanel() override; // closes the panel first
    EditorPanel (const EditorPanel&) = delete;
    EditorPanel& operator= (const EditorPanel&) = delete;

    // [window] Builds the panel for the host's parent window; true when it
    // ran or was open already, false once the effect asked the editor to close.
    bool open (uintptr_t parentWindow);
    // [window, or listener for the effect's close] Takes the panel down.
    void close();
    // [window] The frame's idle work.
    void idle();

    // [window] The panel's controls: the pop-up's menus make their choice;
    // the other controls belong to the editor's input handling.
    void valueChanged (gui::Control& control) override;
    // [listener] One notification of the port.
    void onNotification (const ListenerItem& item);

    // ---- Queries ----
    gui::Rect editorRect() const { return rect; } // the background's size
    bool isOpen() const { return opened; }
    bool isClosingFromListener() const { return closingFromListener.load(); }
    bool isReadOnly() const { return readOnly; }
    int16_t fontColour() const { return fontSet; }
    double ledStep() const { return ledStepValue; }
    double lampStep() const { return ledStepValue * 0.4; }
    bool anySlotLamp() const { return anySlotLampPresent; }
    bool isDisplayPresent() const { return displayPresent; }
    bool hasListener() const { return listener != nullptr; }
    uintptr_t parentWindow() const { return systemWindow; }
    int32_t firstProgramButtonTag() const { return programButtonTag; }
    int32_t firstExtraButtonTag() const { return extraButtonTag; }
    int32_t bypassButtonTag() const { return bypassTag; }
    int32_t programRowCount() const { return rowCount; }
    gui::Rect bypassRect() const { return bypassArea; }
    const std::array<int16_t, slotCount>& parameterRemap() const { return remap; }
    const Slot& slot (int32_t index) const { return slots[static_cast<size_t> (index)]; }
    const SlotLampPair& slotLamp (int32_t index) const { return slotLamps[static_cast<size_t> (index)]; }
    const Meter& meter (int32_t index) const { return meters[static_cast<size_t> (index)]; }
    const Pad& pad (int32_t index) const { return pads[static_cast<size_t> (index)]; }
    const Button& programButton (int32_t row) const { return programButtons[static_cast<size_t> (row)]; }
    const Button& extraButton (int32_t index) const { return extraButtons[static_cast<size_t> (index)]; }
    const StatusLamp& overflowLamp() const { return overflow; }
    const StatusLamp& bypassLamp() const { return bypass; }
    const StatusButton& bypassButton() const { return bypassKick; }
    PanelBitmap* background() const { return backgroundBitmap.get(); }
    EditorFrame* frame() const { return panelFrame.get(); } // while open
    LcdPanelView* lcdView() const { return lcd.get(); }
    BrowserPopup& browserPopup() { return popup; }
    BitmapCache& bitmapCache() { return cache; }

    // The process-wide lock that serialises building and taking down every
    // editor's panel.
    static EventLock& globalEditorLock();

private:
    // Construction.
    void describeSlots (const SkinModel* skin);
    void describeSlotLamps (const SkinModel* skin);
    void describePads (const SkinModel* skin);
    void describeButtons (const SkinModel* skin);
    void describeStatusLamps (const SkinModel* skin);
    void describeMeters (const SkinModel* skin);
    void loadBitmaps();
    gui::Ref<PanelBitmap> lookup (const Text& name, int32_t defaultId);

    // Opening.
    struct ZOrderEntry
    {
        Text key;
        gui::View* view = nullptr;          // a control, or
        ToggleButtonPair* pair = nullptr;   // a pair
    };
    void addSlotControls (std::vector<ZOrderEntry>& zOrder);
    void addProgramButtons (int32_t& tag, std::vector<ZOrderEntry>& zOrder);
    void addPads();
    void addStatusLamps (int32_t& tag);
    void addSlotLamps (int32_t& tag);
    void addMeters (int32_t& tag);
    void addLampIndicator (ButtonLamp& lamp, int32_t& tag);
    std::unique_ptr<BitmapIndicator> makeStatusIndicator (const StatusLamp& lamp, int32_t& tag);
    void startListener();
    static void addByPriority (std::vector<ZOrderEntry>& zOrder, int32_t priority, gui::View* view, ToggleButtonPair* pair);
    static void applyZOrder (const std::vector<ZOrderEntry>& zOrder, gui::Frame& frame);

    // Closing.
    void takeViewsDown();
    void sendOpenFlag (uint8_t flag);

    EditorPort* const port;                   // may be null
    CountedRef<SkinModel> skinModel;          // may be empty
    CountedRef<FileStore> skinStore;
    CountedRef<FileStore> alternativeStore;   // empty cell without a package

    BitmapCache cache;
    NamedBitmapList usedBitmaps;              // the editor's own reference to every picture it looked up
    std::unique_ptr<LcdPanelView> lcd;        // null without a display
    BrowserPopup popup;

    // Settings.
    bool readOnly = false;
    int16_t fontSet = 0;
    double ledStepValue = 1.0;
    std::array<int16_t, slotCount> remap {};
    bool displayPresent = false;
    bool anySlotLampPresent = false;
    bool meterGroupMode = false;
    int32_t rowCount = 0;

    // The panel description.
    gui::Rect rect;
    gui::Rect bypassArea;
    gui::Ref<PanelBitmap> backgroundBitmap;
    gui::Ref<PanelBitmap> slotLampBitmap;
    Text slotLampName {"NULL"};
    std::array<Slot, slotCount> slots;
    std::array<SlotLampPair, slotLampCount> slotLamps;
    std::array<Meter, meterCount> meters;
    StatusLamp overflow;
    StatusLamp bypass;
    StatusButton bypassKick;
    std::array<Pad, padCount> pads;
    std::array<Button, PanelLayout::programButtonCount> programButtons;
    std::array<Button, PanelLayout::extraButtonCount> extraButtons;

    // While open; under panelLock.
    EventLock panelLock;                      // open, close, idle; the panel-state update only tries it
    bool opened = false;
    uintptr_t systemWindow = 0;
    std::unique_ptr<EditorFrame> panelFrame;
    CountedRef<KeyboardEntry> keyboard;
    int32_t programButtonTag = firstRunningTag;
    int32_t extraButtonTag = firstRunningTag;
    int32_t bypassTag = -1;

    std::unique_ptr<EditorListenerThread> listener; // from open to close (or destruction)
    std::atomic<bool> closingFromListener {false};
};
