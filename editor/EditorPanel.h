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
// which the effect reads for it. As the effect's editor object it answers
// the host's editor calls: the rectangle is the background's size, and
// open shows the panel in an X child window of the host's window (when
// the context asks for a window; tests build the panel without one).
//
// Tags: 0 .. 25 the slots (and the pads' hidden controls), then the
// program button lamps from 26, the program buttons (one tag per row), the
// two extra buttons, the status lamps, the bypass button, the slot lamps,
// the meters and the LCD cells; 2000 on the pop-up's menus.
//
// While open, two streams pass through it. Control moves (valueChanged, on
// the window thread) leave as input events for the display (program,
// extra and bypass buttons, stepped sliders), parameter records and host
// automation. The port's notifications (on the listener thread) bring the
// panel state (applyGuiState: sliders, pads, lamps, meters, the LCD's font
// set), the start and end of a text entry (the keyboard), the browse
// pop-up's trees and the effect's close.
//
// Threads: construction and destruction on the thread that builds the
// effect; open, close and idle on the host's window thread; a close the
// effect asks for (message 100109) on the listener thread; control moves on
// the window thread; the panel state and the keyboard on the listener
// thread. Lock order: the process-wide editor lock, panelLock, the bitmap
// cache's lock, the frame's drawLock. A close never waits for the listener
// thread while it holds a lock, so the effect's close and the host's close
// may meet. The panel state only tries panelLock (a state that finds it
// held is dropped; the next one brings the panel up to date), so it never
// waits for the window thread. A control move decides under panelLock and
// talks to the port after releasing it: the host's automation call may
// re-enter the plug-in. The X window is pumped by idle under windowLock
// alone (its input reaches valueChanged, which takes panelLock); open and
// close take windowLock before every other lock, so no close takes the
// window from a pump.
#pragma once

#include "editor/BitmapIndicator.h"
#include "editor/BrowserPopup.h"
#include "editor/EditorFrame.h"
#include "editor/EditorListenerThread.h"
#include "editor/EditorPort.h"
#include "editor/KeyboardEntry.h"
#include "editor/LcdPanelView.h"
#include "editor/PanelRecords.h"
#include "editor/PanelBitmap.h"
#include "editor/ResponseChooser.h"
#include "editor/ResponseDropTarget.h"
#include "editor/ResponsePictureView.h"
#include "editor/ResponseTaker.h"
#include "editor/ToggleButtonPair.h"
#include "editor/XyPadView.h"
#include "foundation/CountedRef.h"
#include "foundation/EventLock.h"
#include "library/skin/SkinModel.h"
#include "platform/gui/KickButton.h"
#include "platform/gui/MovieBitmap.h"
#include "platform/vst/EditorBase.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

class DisplayServer;

namespace gui
{
class X11Window;
}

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
    bool hostWindow = false;                 // open shows the panel in a child of the host's X window
    ResponseTaker* responses = nullptr;      // null: no load key, no drops
    std::chrono::milliseconds chooserShowLimit = gui::DesktopFileChooser::defaultShowLimit; // a desktop chooser's time to show
    std::string recentResponsesFile;         // the recent response files (RecentResponses); empty: none kept
};

class EditorPanel : public vst::EditorBase, public gui::ControlListener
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
        int32_t quantized = -1;               // QUANTIZED: the number of steps; -1 none
        bool reversed = false;                // REVERSED: 1 at the bottom
        int32_t sequence = -1;                // SEQUENCE: a stepped slider's first program; -1 none
        double lastValue = -1.0;              // a stepped slider's last curved value; -1 before its first move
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
        int32_t sequence = -1;                // program rows: SEQUENCE, the code the button sends
        Text buttonName {"NULL"};
        Text offName {"NULL"};
        gui::Ref<PanelBitmap> buttonBitmap;
        gui::Ref<PanelBitmap> offBitmap;
        gui::Point buttonPosition;
        gui::Point offPosition;
        std::array<ButtonLamp, lampsPerButton> lamps;
        std::unique_ptr<ToggleButtonPair> pair; // while open
    };

    // The load key (skin GLOBAL LOADBUTTON: BUTTON, BUTTONX, BUTTONY): the
    // response file chooser's key, beside the program buttons.
    struct LoadKey
    {
        bool present = false;
        Text name {"NULL"};
        gui::Ref<PanelBitmap> bitmap;
        gui::Point position;
        gui::Ref<gui::KickButton> view;       // while open
    };

    explicit EditorPanel (EditorContext context);
    ~EditorPanel() override; // closes the panel first
    EditorPanel (const EditorPanel&) = delete;
    EditorPanel& operator= (const EditorPanel&) = delete;

    // [window] Builds the panel for the host's parent window; true when it
    // ran or was open already, false once the effect asked the editor to
    // close or when the window cannot be made (nothing stays open then).
    // hostDisplay: the host's Display* (may be null).
    bool open (uintptr_t parentWindow, void* hostDisplay = nullptr);
    // [window, or listener for the effect's close] Takes the panel down.
    void close();
    // [window] The frame's idle work, then the window's events and drawing.
    void idle();

    // The host's editor calls (the effect's dispatcher).
    bool openEditor (uintptr_t parentWindow, void* display) override { return open (parentWindow, display); }
    void closeEditor() override { close(); }
    void idleEditor() override { idle(); }

    // [window] A control the user moved: extra, program and bypass buttons
    // send input events, slots and pad controls their parameter records
    // (and a stepped slider its program), the pop-up's menus their choice.
    void valueChanged (gui::Control& control) override;
    // [listener] One notification of the port: the panel state (100102),
    // text entry started or ended (100105), a browse tree (100106), the
    // effect's close (100109).
    void onNotification (const ListenerItem& item);
    // [listener] Reads the panel state and shows it; nothing when panelLock
    // is held or the panel is closed.
    void applyGuiState();

    // [window, while closed] How the panel asks its window for the keyboard
    // while the display edits a field (the window's keyboard request); each
    // open gives it to the panel's keyboard entry. Empty: no window.
    void setKeyboardFocusRequest (KeyboardEntry::FocusRequest request) { keyboardFocus = std::move (request); }

    // The value curve of slot: QUANTIZED q above 1 rounds x to one of q
    // steps, REVERSED turns it upside down.
    static double curveValue (const Slot& slot, double x);
    // A lamp on moves its value towards 0 (its first frame, or the LED
    // picture), off towards 1, by step, within 0 .. 1.
    static void fadeLamp (BitmapIndicator& indicator, bool on, double step);
    // A slot lamp pair: the top lamp on for state 1 or 3, the bottom one
    // for 2 or 3, each faded by step as fadeLamp does.
    static void stepLampPair (SlotLampPair& pair, int32_t state, double step);
    // Shows level (dB) on meter: scale turns dB into segments for a plain
    // meter; standby holds a meter whose last segment is a standby segment.
    void updateMeter (Meter& meter, double level, double scale, bool standby) const;

    // ---- Queries ----
    gui::Rect editorRect() const { return rect; } // the background's size
    bool isOpen() const { return opened; }
    bool isKeyboardEntryInstalled() const { return keyboard.get() != nullptr && keyboard->isInstalled(); }
    int32_t droppedStates() const { return statesDropped.load(); } // panel states that found panelLock held
    bool isClosingFromListener() const { return closingFromListener.load(); }
    bool isReadOnly() const { return readOnly; }
    int16_t fontColour() const { return fontSet; }
    double ledStep() const { return ledStepValue; }
    double lampStep() const { return ledStepValue * 0.4; }
    bool anySlotLamp() const { return anySlotLampPresent; }
    bool isMeter1Absent() const { return meter1Absent; }
    bool isMeter3Absent() const { return meter3Absent; }
    bool areExtraMetersPresent() const { return extraMetersPresent; }
    bool isDisplayPresent() const { return displayPresent; }
    bool hasListener() const { return listener != nullptr; }
    uintptr_t parentWindow() const { return systemWindow; }
    uint64_t windowId() const; // our X child window while shown, else 0
    // [any] Its X connection's file descriptor while shown, else -1: a host
    // that polls it calls idle when it is readable.
    int windowConnectionFd() const;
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
    const LoadKey& loadKey() const { return responseKey; }
    const LoadKey& pictureKey() const { return responsePictureKey; }
    ResponsePictureView* responsePicture() const { return pictureView.get(); } // while open
    bool isPictureShown() const { return pictureShown; }
    void showPicture (bool shown); // [window] the picture key's toggle
    ResponseChooser* responseChooser() { return chooser.get(); }       // null without a ResponseTaker
    ResponseDropTarget* responseDropTarget() { return dropTarget.get(); }
    DropHighlight* dropHighlight() const { return highlight.get(); }  // while open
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

    // Opening and closing.
    bool openPanel (uintptr_t parentWindow);
    std::unique_ptr<EditorListenerThread> closePanel(); // the listener to join once every lock is released
    void takeViewsDown();
    void sendOpenFlag (uint8_t flag);

    // Input: what a control move sends, decided under panelLock and sent
    // after it is released.
    struct Outgoing;
    void decideMove (const gui::Control& control, Outgoing& out);
    void decideSlotMove (const gui::Control& control, int32_t tag, Outgoing& out);
    InputEvent programEvent (int32_t a, int32_t b, bool everySecond, bool latestOnly) const;
    void send (const Outgoing& out);
    void onTextEntry();

    // The panel's own keys (load, previous and next, the picture): each acts
    // on its release, so that a press opens nothing under the pointer
    // (EditorPanelResponses.cpp has what they do).
    class KeyReleaseListener : public gui::ControlListener
    {
    public:
        explicit KeyReleaseListener (std::function<void()> onRelease) : onRelease (std::move (onRelease)) {}
        void valueChanged (gui::Control& control) override; // [window]
    private:
        std::function<void()> onRelease;
    };
    void addPictureViews();      // under panelLock, while opening
    void takePictureViewsDown(); // under panelLock, while closing
    void refreshPicture();       // [window] reads message 100111 when its serial moved
    void describeLoadKey (const SkinModel* skin);
    void addResponseViews();       // under panelLock, while opening
    void takeResponseViewsDown();  // under panelLock, while closing
    void pressLoadKey();           // [window] under windowLock
    void stepResponse (int32_t direction); // [window] previous (-1) or next (+1)

    // The panel state, under panelLock and the frame's drawLock.
    void showState (const GuiStateBlock& state);
    void showSlots (const GuiStateBlock& state);
    void showMetersAndStatusLamps (const GuiStateBlock& state);
    void showProgramRows (const GuiStateBlock& state);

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
    bool meter1Absent = false;                // METER2 missing: meter 0 shows the larger of levels 0 and 1
    bool meter3Absent = false;                // METER4 missing: meter 2 shows the larger of levels 2 and 3
    bool extraMetersPresent = false;          // one of METER5 .. METER20
    int32_t rowCount = 0;
    bool programRowsPresent = false;          // the skin has SETUP or SETUPLED
    bool extraButtonsPresent = false;         // the skin has ZORVAN4
    bool memoryFlag = true;                   // SLIDERS MEMORY, sent with program events
    bool gainWithoutMemoryFlag = false;       // SLIDERS DISABLEGAINMEMORY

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
    LoadKey responseKey;
    KeyReleaseListener loadKeyListener {[this] { pressLoadKey(); }};
    // Previous and next (skin GLOBAL PREVBUTTON and NEXTBUTTON, as LOADBUTTON).
    std::array<LoadKey, 2> stepKeys;
    // Previous (-1) and next (+1): the response files of the folder of the
    // one tried last, through the ResponseTaker.
    KeyReleaseListener previousKeyListener {[this] { stepResponse (-1); }};
    KeyReleaseListener nextKeyListener {[this] { stepResponse (1); }};
    ResponseTaker* responseTaker = nullptr;          // the context's: previous and next go to it
    std::unique_ptr<ResponseChooser> chooser;        // with a ResponseTaker; the window thread's
    std::unique_ptr<ResponseDropTarget> dropTarget;  // with a ResponseTaker; the window thread's
    gui::Ref<DropHighlight> highlight;               // while open
    LoadKey responsePictureKey;
    KeyReleaseListener pictureKeyListener {[this] { showPicture (! isPictureShown()); }};
    gui::Ref<ResponsePictureView> pictureView;       // while open; on the frame while shown
    bool pictureShown = false;                       // [window]

    const bool showsWindow;                   // EditorContext::hostWindow
    mutable std::mutex windowLock;            // the X window: open, close and idle's pump; taken first
    std::unique_ptr<gui::X11Window> window;   // while shown in a host window; under windowLock
    bool browserHasKeys = false; // [window] the response browser had the window's keyboard at the last idle
    std::atomic<int32_t> keyboardRequest {-1}; // keyboard entry's last request for the window: -1 none, 0 off, 1 on

    // While open; under panelLock.
    EventLock panelLock {"panelLock"};                      // open, close, idle; the panel-state update only tries it
    bool opened = false;
    uintptr_t systemWindow = 0;
    std::unique_ptr<EditorFrame> panelFrame;
    CountedRef<KeyboardEntry> keyboard;
    int32_t programButtonTag = firstRunningTag;
    int32_t extraButtonTag = firstRunningTag;
    int32_t bypassTag = -1;

    KeyboardEntry::FocusRequest keyboardFocus;

    std::unique_ptr<EditorListenerThread> listener; // from open to close (or destruction)
    std::atomic<bool> closingFromListener {false};
    std::atomic<int32_t> statesDropped {0};
};
