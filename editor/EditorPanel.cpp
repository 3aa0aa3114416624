/*
 * Turns a skin's description, or built-in positions where the skin gives none, into the live views
 * of an editor panel. The constructor fills plain records for sliders, pads, buttons, lamps and
 * meters, and loadBitmaps then attaches pictures to them. Opening builds a frame and views from
 * those records and starts the listener; closing takes the views down but keeps the records and
 * pictures, so the panel can open again. Locks are taken in the order windowLock,
 * globalEditorLock, panelLock, cache lock, and the listener thread is joined only after they are
 * released. idle passes time to the frame, the window, the chooser and the picture view.
 */
#include "editor/EditorPanel.h"

#include "display/DisplayServer.h"
#include "foundation/DebugLog.h"
#include "foundation/TextUtils.h"
#include "library/packages/PackageReader.h"
#include "platform/gui/AnimKnob.h"
#include "platform/gui/KickButton.h"
#include "platform/gui/Slider.h"
#include "platform/gui/x11/X11Window.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace
{

constexpr int32_t backgroundResource = 100;
constexpr int32_t sliderHandleResource = 104;
constexpr int32_t firstPadHandleResource = 200;
constexpr int32_t firstButtonResource = 300;
constexpr int32_t bypassOffResource = 401;
constexpr int32_t lampFrames = 3;
constexpr int32_t builtinSegments = 12;

// A bitmap name of the skin that names a picture ("NULL", "0" and "" do not).
bool isNamed (const Text& name)
{
    const Text value = nullToZero (name);
    return ! value.isEmpty() && value != "0";
}

void log7 (const char* line) { logLine (Text (line), 0, 7); }

int32_t pictureWidth (const gui::Ref<PanelBitmap>& bitmap) { return bitmap ? bitmap->width() : 0; }
int32_t pictureHeight (const gui::Ref<PanelBitmap>& bitmap) { return bitmap ? bitmap->height() : 0; }

// A button of picture at position: one look high (half the picture), edges in order.
gui::Rect buttonRect (gui::Point position, const gui::Ref<PanelBitmap>& picture)
{
    // The sums are made in 64 bits and saturated, so a position near the integer limit cannot
    // overflow. A picture 40 high placed at y 100 gives a bottom of 120; without a picture the
    // rectangle is empty.
    const auto x = static_cast<int64_t> (position.x);
    const auto y = static_cast<int64_t> (position.y);
    return gui::Rect {gui::saturateToInt32 (x), gui::saturateToInt32 (y), gui::saturateToInt32 (x + pictureWidth (picture)),
        gui::saturateToInt32 (y + pictureHeight (picture) / 2)}
        .normalized();
}

gui::Point pointOf (int32_t x, int32_t y) { return {double (x), double (y)}; }

int32_t coordinate (double value) { return static_cast<int32_t> (value); }

bool isSlotIndex (int32_t slot) { return slot >= 0 && slot < PanelLayout::slotCount; }

} // namespace

// One lock shared by every panel. As a function-local static it is built on first use, and the
// language makes that happen once even when two threads get here together.
EventLock& EditorPanel::globalEditorLock()
{
    static EventLock lock ("editorGlobalLock");
    return lock;
}

// ---- Construction ----

EditorPanel::EditorPanel (EditorContext context)
    : port (context.port), skinModel (context.skin), popup (context.port), showsWindow (context.hostWindow)
{
    log7 ("EditorPanel constructor starts");
    EventLock::Scoped global (globalEditorLock());
    const SkinModel* const skin = skinModel.get();
    // Taken first, because the alternative store and the picture lookups further down depend on
    // it; without a skin it stays empty.
    if (skin != nullptr)
        skinStore = skin->fileStoreRef();

    const EditorSettings& settings = context.settings;
    // With firstEngineDead set, the read-only state, the font set and the knob mode keep their
    // earlier values. The lamp speed and the alternative package below are read either way.
    if (! settings.firstEngineDead)
    {
        readOnly = settings.readOnly;
        fontSet = settings.fontColour;
        if (settings.knobControl > 0)
            gui::setKnobMode (gui::knobModeFromNumber (settings.knobControl, gui::knobMode()));
    }
    // The speed is given in thousandths: 50 makes a step of 0.05. Zero or a negative speed would
    // give a step that never moves forward, so 1.0 replaces it.
    ledStepValue = settings.ledSpeed * 0.001 > 0.0 ? settings.ledSpeed * 0.001 : 1.0;
    for (int32_t k = 0; k < slotCount; ++k)
    {
        const int16_t index = skin != nullptr ? skin->settings().sliderInputIndex[static_cast<size_t> (k)] : int16_t (k);
        // An index outside the slot range falls back to the slot's own number, so each entry of
        // remap is a valid slot index. Without a skin every slot maps to itself.
        remap[static_cast<size_t> (k)] = index >= 0 && index < slotCount ? index : int16_t (k);
    }

    // Held to the end of the constructor, so the picture lookups of loadBitmaps run under it. It
    // comes after the global lock here, as it does in the destructor and in opening and closing.
    EventLock::Scoped cacheHold (cache.lock());
    if (! settings.alternativePackage.isEmpty() && skinStore.get() != nullptr)
    {
        // The alternative store is built on the skin store's pool, hence the test for a skin
        // store. It has to be mounted before loadBitmaps, because lookup hands it to the cache
        // with every name.
        alternativeStore = makeCounted<FileStore> (skinStore->poolRef());
        mountPackage (*alternativeStore, settings.alternativePackage, Text ("0"), OnlyNew::yes);
    }

    // loadBitmaps reads the names and present flags that these steps leave behind, so it has to
    // run after them.
    describeSlots (skin);
    describeSlotLamps (skin);
    describePads (skin);
    describeButtons (skin);
    describeStatusLamps (skin);
    describeMeters (skin);
    describeLoadKey (skin);
    responseTaker = context.responses;
    if (context.responses != nullptr)
    {
        DisplayServer* const server = context.displayServer;
        ResponseChooser::Notice tell;
        // The notice holds the display server by plain pointer, so the server must outlive the
        // chooser. Without a server the function stays empty.
        if (server != nullptr)
            tell = [server] (const Text& first, const Text& second) { server->showNotice (first, second, NoticePage::program); };
        chooser = std::make_unique<ResponseChooser> (
            *context.responses, context.recentResponsesFile, std::move (tell), context.chooserShowLimit);
        dropTarget = std::make_unique<ResponseDropTarget> (*context.responses, context.displayServer);
    }

    displayPresent = skin != nullptr && skin->settings().displayPlaced;
    if (displayPresent && context.displayServer != nullptr)
        lcd = std::make_unique<LcdPanelView> (*context.displayServer, cache, usedBitmaps, skinStore, *skin, port);

    loadBitmaps();
    // The panel is exactly as large as its background picture, and 0 by 0 if there is none.
    // openPanel later gives the frame this size.
    rect = {0, 0, pictureWidth (backgroundBitmap), pictureHeight (backgroundBitmap)};
    setRectangleSize (rect.right, rect.bottom);
    log7 ("EditorPanel constructor ends");
}

EditorPanel::~EditorPanel()
{
    log7 ("EditorPanel destructor starts");
    close();
    // Declared outside the locked block so that it outlives the lock holders: the listener's
    // destructor joins its thread, and a callback waiting for one of these locks could otherwise
    // never finish.
    std::unique_ptr<EditorListenerThread> leftListener;
    {
        EventLock::Scoped global (globalEditorLock());
        EventLock::Scoped cacheHold (cache.lock());
        popup.disarm();
        lcd.reset();
        // These references are dropped before releaseUnused runs below, so that they do not keep
        // their pictures in use. The views that shared them went with close above.
        for (Slot& each : slots)
            each.bitmap = {};
        for (Pad& each : pads)
        {
            each.handle = {};
            each.points = {};
        }
        backgroundBitmap = {};
        slotLampBitmap = {};
        overflow = {};
        bypass = {};
        bypassKick = {};
        for (Meter& each : meters)
            each = {};
        for (Button& each : programButtons)
            each = {};
        for (Button& each : extraButtons)
            each = {};
        log7 ("EditorPanel destructor bitmap pool scan");
        cache.releaseUnused (usedBitmaps);
        leftListener = std::move (listener);
    }
    leftListener.reset(); // the effect's close kept it; joined with no lock held
    log7 ("EditorPanel destructor ends");
}

// The cache gets the skin's store and the address of the alternative one, which may be empty. The
// constructor calls this with the cache's lock held.
gui::Ref<PanelBitmap> EditorPanel::lookup (const Text& name, int32_t defaultId)
{
    return cache.lookup (skinStore, usedBitmaps, nullToZero (name), defaultId, &alternativeStore);
}

// Gives the first ten slots built-in rectangles and travels, then overrides them with the skin's
// slider section if it has one. A slot the skin leaves inactive gets no picture and no control.
void EditorPanel::describeSlots (const SkinModel* skin)
{
    for (int32_t k = 0; k < slotCount; ++k)
    {
        Slot& slot = slots[static_cast<size_t> (k)];
        if (k < 8)
        {
            // Eight narrow sliders 38 pixels apart: slot 3 spans x 714 to 731. The two wider ones
            // that follow are 58 apart, so slot 9 spans 113 to 167.
            slot.rect = {600 + 38 * k, 80, 617 + 38 * k, 276};
            slot.travel = 160;
        }
        else if (k < 10)
        {
            slot.rect = {55 + 58 * (k - 8), 142, 109 + 58 * (k - 8), 276};
            slot.travel = 98;
        }
    }
    if (skin == nullptr || ! skin->layout().slidersPresent)
    {
        for (Slot& slot : slots)
            slot.present = true; // vertical sliders with the panel behind their handles
        return;
    }
    for (int32_t k = 0; k < slotCount; ++k)
    {
        const ControlSlot& given = skin->layout().slots[static_cast<size_t> (k)];
        Slot& slot = slots[static_cast<size_t> (k)];
        if (! given.active)
            continue; // keeps its built-in rect, not present
        slot.present = true;
        slot.rect = gui::Rect {given.minX, given.minY, given.maxX, given.maxY}.normalized();
        // For a slider this is the distance the handle moves in pixels. For a knob, loadBitmaps
        // subtracts it from the strip's height to get the number of steps.
        slot.travel = given.height;
        slot.knob = given.knobMode;
        slot.horizontal = given.horizontal;
        slot.untag = given.untag;
        slot.noBackground = given.noBackground;
        slot.priority = given.priority;
        slot.quantized = given.quantized;
        slot.reversed = given.reversed;
        slot.sequence = given.sequence;
    }
}

// Places a top and a bottom lamp for each of the first slots, either at built-in points 38 pixels
// apart, matching the built-in sliders, or where the skin's slot record puts them.
void EditorPanel::describeSlotLamps (const SkinModel* skin)
{
    const bool slidersGiven = skin != nullptr && skin->layout().slidersPresent;
    bool anyGiven = false;
    for (int32_t k = 0; k < slotLampCount; ++k)
    {
        SlotLampPair& pair = slotLamps[static_cast<size_t> (k)];
        if (! slidersGiven)
        {
            pair.present = true;
            pair.top = pointOf (602 + 38 * k, 8);
            pair.bottom = pointOf (602 + 38 * k, 18);
            continue;
        }
        const ControlSlot& given = skin->layout().slots[static_cast<size_t> (k)];
        // The bottom lamp has no condition of its own: the pair appears or stays away as one,
        // decided by the top lamp's flag and name.
        pair.present = given.active && given.hasTopLed && isNamed (given.topLed);
        pair.top = pointOf (given.topLedX, given.topLedY);
        pair.bottom = pointOf (given.bottomLedX, given.bottomLedY);
        anyGiven = anyGiven || pair.present;
    }
    const bool metersGiven = skin != nullptr && skin->layout().metersPresent;
    // This flag decides whether the lamp picture is loaded and whether addSlotLamps does anything.
    // Built-in pairs do not set anyGiven, so without a slider section the lamps depend on the
    // meter section being absent too.
    anySlotLampPresent = anyGiven || ! metersGiven;
    // All slot lamps share a single picture, the one named by slot 0; the names in the other slots
    // only decide whether their pairs are present.
    if (slidersGiven)
        slotLampName = skin->layout().slots[0].topLed;
}

// Copies the skin's active pads and turns their map points from panel pixels into fractions of the
// pad's travel. Without a slider section there are no pads at all.
void EditorPanel::describePads (const SkinModel* skin)
{
    if (skin == nullptr || ! skin->layout().slidersPresent)
        return;
    for (int32_t p = 0; p < padCount; ++p)
    {
        const PadRecord& given = skin->settings().pads[static_cast<size_t> (p)];
        Pad& pad = pads[static_cast<size_t> (p)];
        if (! given.active)
            continue;
        pad.active = true;
        pad.handleName = given.handleBitmap;
        pad.travel = {given.minX, given.minY, given.maxX, given.maxY};
        pad.xSlot = given.xControlSlot;
        pad.ySlot = given.yControlSlot;
        pad.mapXSlot = given.mapXControlSlot;
        pad.mapYSlot = given.mapYControlSlot;
        // The cast is only there to call count and at; the skin's points are read and not changed.
        auto& mapPoints = const_cast<LockedArray<PadMapPoint>&> (given.mapPoints);
        const int32_t pointCount = mapPoints.count();
        // A pad without map points keeps a null list, and addPads then leaves its two map slots
        // undriven.
        if (pointCount == 0)
            continue;
        // The four corners go in ahead of the skin's points, so the map reaches the edges of the
        // pad even if the skin gives a single point in the middle.
        PadPointList points {{0, 0, 0, 0}, {0, 1, 0, 1}, {1, 0, 1, 0}, {1, 1, 1, 1}};
        const double width = double (pad.travel.right) - pad.travel.left;
        const double height = double (pad.travel.bottom) - pad.travel.top;
        for (int32_t i = 0; i < pointCount; ++i)
        {
            const PadMapPoint* point = mapPoints.at (i);
            if (point == nullptr)
                continue;
            PadPoint made;
            // With a travel from 100 to 300, a point at 150 becomes 0.25. A travel with no width
            // or height gives 0 instead of a division by zero. The control values are copied
            // unscaled.
            made.x = width != 0.0 ? (point->x - double (pad.travel.left)) / width : 0.0;
            made.y = height != 0.0 ? (point->y - double (pad.travel.top)) / height : 0.0;
            made.valueX = point->controlX;
            made.valueY = point->controlY;
            points.push_back (made);
        }
        pad.points = makeCounted<PadPointList> (std::move (points));
    }
}

// Fills the program rows and the extra buttons through one shared lambda. A program row can be of
// the button kind, the lamp kind or both, and the later steps test the two flags separately.
void EditorPanel::describeButtons (const SkinModel* skin)
{
    if (skin == nullptr)
        return;
    const PanelLayout& layout = skin->layout();
    const bool placed = layout.slidersPresent; // positions only with a SLIDERS section
    programRowsPresent = layout.programButtonsPresent;
    extraButtonsPresent = layout.extraButtonsPresent;
    memoryFlag = layout.memory;
    gainWithoutMemoryFlag = layout.disableGainMemory;
    auto describe = [placed] (const ButtonRecord& given, Button& button)
    {
        button.priority = given.priority;
        button.sequence = given.sequence;
        button.hasButtonElement = given.hasButton;
        button.buttonName = given.buttonBitmap;
        button.offName = given.buttonOffBitmap;
        // For program rows this flag decides whether an off picture is loaded and whether
        // addProgramButtons adds a second face. The extra buttons load and add both faces without
        // asking it.
        button.hasOffFace = isNamed (given.buttonOffBitmap);
        if (placed)
        {
            button.buttonPosition = pointOf (given.buttonX, given.buttonY);
            button.offPosition = pointOf (given.buttonOffX, given.buttonOffY);
        }
        for (int32_t j = 0; j < lampsPerButton; ++j)
        {
            const LedRecord& led = given.leds[static_cast<size_t> (j)];
            ButtonLamp& lamp = button.lamps[static_cast<size_t> (j)];
            lamp.present = isNamed (led.bitmap);
            lamp.name = led.bitmap;
            if (placed)
                lamp.position = pointOf (led.x, led.y);
        }
    };
    // Clamped because addProgramButtons uses rowCount as the bound for indexing programButtons and
    // as the distance from the first row's tag to the first extra button's tag. All rows are still
    // described, whatever the count.
    rowCount = std::clamp (layout.lastProgram, 0, PanelLayout::programButtonCount);
    for (int32_t g = 0; g < PanelLayout::programButtonCount; ++g)
    {
        const ButtonRecord& given = layout.programButtons[static_cast<size_t> (g)];
        Button& button = programButtons[static_cast<size_t> (g)];
        button.buttonKind = given.inSetup;
        button.lampKind = given.inSetupLed;
        button.present = button.buttonKind || button.lampKind;
        if (button.present)
            describe (given, button);
    }
    for (int32_t k = 0; k < PanelLayout::extraButtonCount; ++k)
    {
        const ButtonRecord& given = layout.extraButtons[static_cast<size_t> (k)];
        Button& button = extraButtons[static_cast<size_t> (k)];
        button.present = layout.extraButtonsPresent && isNamed (given.buttonBitmap);
        if (button.present)
            describe (given, button);
    }
}

// Sets built-in positions first, which stand when the skin has no global section. The bypass lamp
// is then present; with a global section the skin decides about both lamps.
void EditorPanel::describeStatusLamps (const SkinModel* skin)
{
    overflow.position = pointOf (189, 254);
    bypass.present = true;
    bypass.position = pointOf (230, 254);
    if (skin == nullptr || ! skin->settings().globalPresent)
        return;
    const SkinSettings& settings = skin->settings();
    auto place = [] (StatusLamp& lamp, const LedPlacement& given)
    {
        lamp.position = pointOf (given.x, given.y);
        lamp.offPosition = pointOf (given.offX, given.offY);
        // A count of 0 or less keeps the lamp's default. loadBitmaps may still replace it with -1
        // when the skin names a separate off picture.
        if (given.frames > 0)
            lamp.frames = given.frames;
    };
    overflow.present = settings.overflowLedOn;
    if (overflow.present)
    {
        overflow.onName = settings.overflowLed;
        overflow.offName = settings.overflowLedOff;
        place (overflow, settings.overflowLedPlacement);
    }
    bypass.present = settings.bypassLed.on;
    if (bypass.present)
    {
        bypass.onName = settings.bypassLed.led;
        bypass.offName = settings.bypassLed.ledOff;
        place (bypass, settings.bypassLedPlacement);
        // The bypass button is described only together with its lamp: a skin that switches the
        // lamp off gets no button either.
        bypassKick.present = settings.bypassLed.hasButton;
        bypassKick.name = settings.bypassLed.button;
        bypassKick.position = pointOf (settings.bypassLed.buttonX, settings.bypassLed.buttonY);
    }
}

// Describes the meters either as built-in columns of segments or from the skin's steps. Thresholds
// are kept per segment, and exact meters also get a sorted table that leads from a dB key to a
// segment.
void EditorPanel::describeMeters (const SkinModel* skin)
{
    if (skin == nullptr || ! skin->layout().metersPresent)
    {
        for (int32_t m = 0; m < meterCount; ++m)
        {
            Meter& meter = meters[static_cast<size_t> (m)];
            meter.present = true;
            meter.segments.resize (builtinSegments);
            for (int32_t s = 0; s < builtinSegments; ++s)
            {
                MeterSegment& segment = meter.segments[static_cast<size_t> (s)];
                // Columns are 23 pixels apart with 13 more after the second: meters 0 to 3 start
                // at x 47, 70, 106 and 129. Segments run downwards in steps of 10, from y 13 to
                // 123.
                segment.x = 47 + 23 * m + (m >= 2 ? 13 : 0);
                segment.y = 13 + 10 * s;
            }
        }
        extraMetersPresent = true;
        return;
    }
    const PanelLayout& layout = skin->layout();
    meterGroupMode = layout.meterGroupMode;
    for (int32_t m = 0; m < meterCount; ++m)
    {
        const MeterGroup& given = layout.meters[static_cast<size_t> (m)];
        Meter& meter = meters[static_cast<size_t> (m)];
        meter.present = given.active;
        if (! meter.present)
            continue;
        meter.dBMode = given.hasDb;
        meter.exact = given.dBExact;
        meter.direction = given.offReversed ? 1.0 : -1.0;
        meter.bitmapName = given.bitmap;
        meter.singleBitmap = isNamed (given.bitmap);
        meter.x = given.x;
        meter.y = given.y;
        auto& steps = const_cast<LockedArray<LedRecord>&> (given.steps);
        // The count is held to the 16-bit maximum, 32767. Steps that come back null are skipped,
        // so a meter can end up with fewer segments than this.
        const int32_t stepCount = std::min (steps.count(), int32_t (INT16_MAX));
        for (int32_t s = 0; s < stepCount; ++s)
        {
            const LedRecord* step = steps.at (s);
            if (step == nullptr)
                continue;
            MeterSegment segment;
            segment.x = step->x;
            segment.y = step->y;
            segment.thresholdDb = step->dB;
            segment.bitmapName = step->bitmap;
            meter.segments.push_back (segment);
        }
        if (meter.exact)
        {
            // The index stored in a label is the position in segments, not in the skin's steps,
            // which may have had gaps. A threshold of -6 gives a key made from -6 in the usual
            // direction and from 6 when offReversed is set, so the sort below runs the other way
            // round.
            for (size_t s = 0; s < meter.segments.size(); ++s)
                meter.labels.push_back (
                    {fixedKey (meter.segments[s].thresholdDb * meter.direction * -1.0, 10000.0), static_cast<int32_t> (s)});
            // A stable sort, so segments with equal keys keep the order in which the skin lists
            // them.
            std::stable_sort (meter.labels.begin(), meter.labels.end(),
                [] (const MeterLabel& a, const MeterLabel& b) { return a.key < b.key; });
        }
    }
    meter1Absent = ! meters[1].present;
    meter3Absent = ! meters[3].present;
    // Meters 0 to 3 are the basic ones; those from index 4 on count as extra, and one present
    // among them is enough.
    extraMetersPresent = std::any_of (meters.begin() + 4, meters.end(), [] (const Meter& meter) { return meter.present; });
}

// Resolves the names left by the describe steps. Pads and buttons get fallback resource numbers
// from running counters, so the order of the lookups decides which number each picture gets;
// moving or adding one shifts the numbers after it.
void EditorPanel::loadBitmaps()
{
    const SkinModel* const skin = skinModel.get();
    backgroundBitmap = lookup (skin != nullptr ? skin->settings().background : Text ("NULL"), backgroundResource);

    overflow.on = lookup (overflow.onName, 0);
    if (isNamed (overflow.offName))
    {
        overflow.off = lookup (overflow.offName, 0);
        // A count of -1 marks a lamp with two separate pictures, and makeStatusIndicator then
        // builds an on and an off segment instead of a strip. The bypass lamp below is treated the
        // same way.
        overflow.frames = -1;
    }
    bypass.on = lookup (bypass.onName, 0);
    bypassKick.bitmap = lookup (bypassKick.name, 0);
    responseKey.bitmap = responseKey.present ? lookup (responseKey.name, 0) : gui::Ref<PanelBitmap> {};
    for (LoadKey& key : stepKeys)
        key.bitmap = key.present ? lookup (key.name, 0) : gui::Ref<PanelBitmap> {};
    responsePictureKey.bitmap = responsePictureKey.present ? lookup (responsePictureKey.name, 0) : gui::Ref<PanelBitmap> {};
    if (isNamed (bypass.offName))
    {
        bypass.off = lookup (bypass.offName, bypassOffResource);
        bypass.frames = -1;
    }
    // The toggle rectangle covers the whole bypass picture, with the position cut to whole pixels.
    // It needs the loaded picture, and openPanel passes it to the frame.
    if (skin != nullptr && skin->settings().globalPresent && bypass.present)
    {
        const auto x = coordinate (bypass.position.x);
        const auto y = coordinate (bypass.position.y);
        bypassArea = gui::Rect::fromSize (x, y, pictureWidth (bypass.on), pictureHeight (bypass.on));
    }

    for (int32_t k = 0; k < slotCount; ++k)
    {
        Slot& slot = slots[static_cast<size_t> (k)];
        if (! slot.present)
            continue;
        const Text name = skin != nullptr && skin->layout().slidersPresent ? skin->layout().slots[static_cast<size_t> (k)].bitmap
                                                                           : Text ("NULL");
        slot.bitmap = lookup (name, sliderHandleResource);
    }
    // The number advances only for active pads: if pads 0 and 2 are active they get 200 and 201.
    int32_t padResource = firstPadHandleResource;
    for (Pad& pad : pads)
        if (pad.active)
            pad.handle = lookup (pad.handleName, padResource++);

    // Program rows and extra buttons draw on the same counter, rows first.
    int32_t buttonResource = firstButtonResource;
    auto loadLamps = [&] (Button& button)
    {
        for (ButtonLamp& lamp : button.lamps)
            if (lamp.present)
                lamp.bitmap = lookup (lamp.name, buttonResource++);
    };
    for (Button& row : programButtons)
    {
        if (row.buttonKind)
        {
            row.buttonBitmap = lookup (row.buttonName, buttonResource++);
            if (row.hasOffFace)
                row.offBitmap = lookup (row.offName, buttonResource++);
            loadLamps (row);
        }
        // A row of both kinds runs through loadLamps a second time, so its lamps use up numbers
        // twice. The button picture is looked up here only if the button kind has not already
        // fetched it.
        if (row.lampKind)
        {
            if (row.hasButtonElement && ! row.buttonBitmap)
                row.buttonBitmap = lookup (row.buttonName, buttonResource++);
            loadLamps (row);
        }
    }
    for (Button& button : extraButtons)
        if (button.present)
        {
            button.buttonBitmap = lookup (button.buttonName, buttonResource++);
            button.offBitmap = lookup (button.offName, buttonResource++);
        }

    if (anySlotLampPresent)
        slotLampBitmap = lookup (slotLampName, 0);

    for (Meter& meter : meters)
    {
        if (! meter.present)
            continue;
        // With a single strip the segments have no pictures of their own; their number later tells
        // addMeters how many images the strip holds.
        if (meter.singleBitmap)
        {
            meter.bitmap = lookup (meter.bitmapName, 0);
            for (MeterSegment& segment : meter.segments)
                segment.present = true; // drawn by the meter's own strip
            continue;
        }
        for (MeterSegment& segment : meter.segments)
        {
            segment.present = isNamed (segment.bitmapName);
            if (segment.present)
                segment.bitmap = lookup (segment.bitmapName, 0);
        }
    }

    // Runs after the handles are loaded because a knob's steps depend on its strip: 6400 pixels
    // with images 100 high give 6300 steps, while a slider with travel 160 has 160. startListener
    // sends this number for each slot present.
    for (Slot& slot : slots)
        slot.stepCount = slot.knob ? pictureHeight (slot.bitmap) - slot.travel : slot.travel;
}

// ---- Opening ----

bool EditorPanel::open (uintptr_t parentWindow, void* hostDisplay)
{
    // Held across the panel and the window, so that idle or close on another thread cannot see one
    // without the other.
    std::unique_lock<std::mutex> windowHold (windowLock);
    if (! openPanel (parentWindow))
        return false;
    // Reached by a panel that shows no window of its own and by a repeated open, which leaves the
    // existing window in place.
    if (! showsWindow || window)
        return true;
    // Kept in a local until attach succeeds, so that window is set only once the child window is
    // really there.
    auto shown = std::make_unique<gui::X11Window> (*panelFrame);
    shown->setDropListener (dropTarget.get());
    if (shown->attach (parentWindow, hostDisplay))
    {
        window = std::move (shown);
        // -1 means that nothing is pending; a request left over from before this window is
        // dropped.
        keyboardRequest.store (-1);
        return true;
    }
    logError (Text ("EditorPanel: no window in the host's window; the editor stays closed"), 2);
    std::unique_ptr<EditorListenerThread> stopped = closePanel();
    // Unlocked before the listener is destroyed, since that joins its thread and must not happen
    // while windowLock is held.
    windowHold.unlock();
    stopped.reset();
    return false;
}

uint64_t EditorPanel::windowId() const
{
    std::lock_guard<std::mutex> windowHold (windowLock);
    return window ? window->windowId() : 0;
}

int EditorPanel::windowConnectionFd() const
{
    std::lock_guard<std::mutex> windowHold (windowLock);
    return window ? window->connectionFd() : -1;
}

// Builds the frame and its views once; a further call finds opened set and changes nothing. The
// caller holds windowLock.
bool EditorPanel::openPanel (uintptr_t parentWindow)
{
    // Refused while a close started by the listener is under way, because that close leaves the
    // old listener in place.
    if (closingFromListener.load())
        return false;
    log7 ("EditorPanel open starts");
    EventLock::Scoped global (globalEditorLock());
    EventLock::Scoped panel (panelLock);
    if (! opened)
    {
        // Collected while the views are made and applied only after all of them are in the frame.
        // It holds plain pointers, so no control or pair entered in it may be replaced in between.
        std::vector<ZOrderEntry> zOrder;
        {
            EventLock::Scoped cacheHold (cache.lock());
            systemWindow = parentWindow;
            panelFrame = std::make_unique<EditorFrame> (rect.right, rect.bottom, port, readOnly ? ReadOnly::yes : ReadOnly::no);
            // The window thread hands the request to our window at its next
            // idle; a test's request (setKeyboardFocusRequest) hears it too.
            keyboard = makeCounted<KeyboardEntry> (port,
                [this] (bool on)
                {
                    keyboardRequest.store (on ? 1 : 0);
                    if (keyboardFocus)
                        keyboardFocus (on);
                });
            panelFrame->setKeyboardEntry (keyboard);
            panelFrame->setToggleRect (bypassArea);
            panelFrame->setBackground (backgroundBitmap);

            addSlotControls (zOrder);
            // Running tag that the following steps draw from and advance, so their order fixes the
            // numbers. Slot controls use their slot index instead, which this range must stay
            // clear of.
            int32_t tag = firstRunningTag;
            addProgramButtons (tag, zOrder);
            addPads();
            addStatusLamps (tag);
            addSlotLamps (tag);
            addMeters (tag);
            if (displayPresent && lcd)
                lcd->open (this, tag, *panelFrame, fontSet);
            popup.open (*panelFrame, this);
            addResponseViews();
            addPictureViews();
            // The hook keeps a reference to the chooser's browser. The chooser is made in the
            // constructor and the frame goes in closePanel, so the hook does not outlast what it
            // refers to.
            if (chooser)
                panelFrame->setKeyHook (
                    [&browser = chooser->browser()] (const gui::KeyEvent& key) { return browser.handleKey (key); });
            // Started after the views are made, because notifications can arrive on another thread
            // from here on.
            startListener();
            opened = true;
        }
        applyZOrder (zOrder, *panelFrame);
    }
    log7 ("EditorPanel open ends");
    return true;
}

// Inserts a view or a button pair into a list sorted by key. A priority of 0 or less stays out,
// and such a view keeps the place it got when it was added.
void EditorPanel::addByPriority (std::vector<ZOrderEntry>& zOrder, int32_t priority, gui::View* view, ToggleButtonPair* pair)
{
    if (priority <= 0)
        return;
    char key[16];
    // Padding makes text order agree with number order up to 999: 7 becomes "007" and sorts before
    // "012".
    std::snprintf (key, sizeof (key), "%03d", std::min (priority, 999999));
    ZOrderEntry entry {Text (key), view, pair};
    // upper_bound puts an entry behind those with the same key. As applyZOrder walks backwards,
    // the one entered first ends on top among equals.
    const auto after = std::upper_bound (zOrder.begin(), zOrder.end(), entry.key,
        [] (const Text& wanted, const ZOrderEntry& other) { return wanted < other.key; });
    zOrder.insert (after, entry);
}

void EditorPanel::applyZOrder (const std::vector<ZOrderEntry>& zOrder, gui::Frame& frame)
{
    // From the largest key to the smallest: the smallest ends on top.
    for (auto entry = zOrder.rbegin(); entry != zOrder.rend(); ++entry)
    {
        // A plain view is raised by removing it and adding it again; one the frame does not hold
        // is left out. A pair does this for its own buttons through attach.
        if (entry->pair != nullptr)
            entry->pair->attach();
        else if (entry->view != nullptr && frame.removeView (*entry->view))
            frame.addView (*entry->view);
    }
}

// Makes one control per present slot and uses the slot index as its tag. The control takes the
// slot's picture from loadBitmaps, and the z order notes it if the skin gives a priority.
void EditorPanel::addSlotControls (std::vector<ZOrderEntry>& zOrder)
{
    for (int32_t k = 0; k < slotCount; ++k)
    {
        Slot& slot = slots[static_cast<size_t> (k)];
        if (! slot.present)
            continue;
        const gui::Rect area = slot.rect;
        const gui::Offset offset {area.left, area.top};
        const gui::Ref<gui::Bitmap> behind =
            slot.noBackground ? gui::Ref<gui::Bitmap> {} : gui::Ref<gui::Bitmap> (backgroundBitmap);
        // Plain sliders are sorted out first, by direction. untag counts only for knobs, where it
        // picks a plain MovieBitmap instead of an AnimKnob.
        if (! slot.knob && ! slot.horizontal)
            slot.control = gui::makeRef<gui::VerticalSlider> (
                area, this, k, area.top, gui::saturateToInt32 (int64_t (area.top) + slot.travel), slot.bitmap, behind, offset);
        else if (! slot.knob)
            slot.control = gui::makeRef<gui::HorizontalSlider> (
                area, this, k, area.left, gui::saturateToInt32 (int64_t (area.left) + slot.travel), slot.bitmap, behind, offset);
        else if (! slot.untag)
        {
            gui::Rect knobArea = area;
            // The height is the divisor for the number of images below, so a rectangle without
            // height is given one pixel.
            if (knobArea.bottom == knobArea.top)
                knobArea.bottom = gui::saturateToInt32 (int64_t (knobArea.top) + 1);
            const auto frameHeight = static_cast<int32_t> (knobArea.height());
            const int32_t stripHeight = pictureHeight (slot.bitmap);
            // A strip shorter than one image still shows that one image.
            const int32_t frames = stripHeight > 0 ? std::max (stripHeight / frameHeight, 1) : 0;
            slot.control = gui::makeRef<gui::AnimKnob> (knobArea, this, k, frames, frameHeight, slot.bitmap, offset);
        }
        else
            slot.control = gui::makeRef<gui::MovieBitmap> (area, this, k, slot.bitmap);
        panelFrame->addView (*slot.control);
        addByPriority (zOrder, slot.priority, slot.control.get(), nullptr);
    }
}

void EditorPanel::addLampIndicator (ButtonLamp& lamp, int32_t& tag)
{
    // Each call takes one tag, even when it replaces an indicator made earlier for the same lamp.
    lamp.indicator = std::make_unique<BitmapIndicator> (1, *panelFrame);
    lamp.indicator->createStrip (lampFrames, tag++, coordinate (lamp.position.x), coordinate (lamp.position.y), this, lamp.bitmap,
        BitmapIndicator::Direction::forward);
    lamp.indicator->setValue (1.0);
}

// Works in two passes. Lamps and empty pairs come first; the buttons are added afterwards, when
// the lamps have taken their tags and the rows can have one unbroken range.
void EditorPanel::addProgramButtons (int32_t& tag, std::vector<ZOrderEntry>& zOrder)
{
    for (Button& row : programButtons)
    {
        if (row.buttonKind)
        {
            for (ButtonLamp& lamp : row.lamps)
                if (lamp.present)
                    addLampIndicator (lamp, tag);
            // Made while still empty so that its address can go into the z order. The second pass
            // must fill this same pair and not make a new one.
            row.pair = std::make_unique<ToggleButtonPair> (*panelFrame);
            addByPriority (zOrder, row.priority, nullptr, row.pair.get());
        }
        if (row.lampKind)
            for (ButtonLamp& lamp : row.lamps)
                if (lamp.present)
                    addLampIndicator (lamp, tag); // a row of both kinds: the second set replaces the first
    }
    // A row's index is its tag minus this base: with base 50 and 8 rows, the rows have tags 50 to
    // 57 and the extra buttons start at 58.
    programButtonTag = tag;
    for (int32_t g = 0; g < rowCount; ++g)
    {
        Button& row = programButtons[static_cast<size_t> (g)];
        const int32_t rowTag = programButtonTag + g;
        if (row.buttonKind)
        {
            // Both faces carry the same tag, so a click on either stands for the same row. The off
            // face goes in first.
            if (row.hasOffFace)
                row.pair->addButton (rowTag, buttonRect (row.offPosition, row.offBitmap), this, row.offBitmap);
            row.pair->addButton (rowTag, buttonRect (row.buttonPosition, row.buttonBitmap), this, row.buttonBitmap);
        }
        else if (row.lampKind && row.hasButtonElement)
        {
            // A row of both kinds keeps the button kind's pair.
            row.pair = std::make_unique<ToggleButtonPair> (*panelFrame);
            row.pair->addButton (rowTag, buttonRect (row.buttonPosition, row.buttonBitmap), this, row.buttonBitmap);
        }
    }
    extraButtonTag = programButtonTag + rowCount;
    for (int32_t k = 0; k < PanelLayout::extraButtonCount; ++k)
    {
        Button& button = extraButtons[static_cast<size_t> (k)];
        if (! button.present)
            continue;
        button.pair = std::make_unique<ToggleButtonPair> (*panelFrame);
        button.pair->addButton (extraButtonTag + k, buttonRect (button.offPosition, button.offBitmap), this, button.offBitmap);
        button.pair->addButton (
            extraButtonTag + k, buttonRect (button.buttonPosition, button.buttonBitmap), this, button.buttonBitmap);
    }
    // Tags are set aside for absent extra buttons too, which keeps tag minus extraButtonTag equal
    // to the button's index.
    tag = extraButtonTag + PanelLayout::extraButtonCount;
}

void EditorPanel::addPads()
{
    for (int32_t p = 0; p < padCount; ++p)
    {
        Pad& pad = pads[static_cast<size_t> (p)];
        if (! pad.active)
            continue;
        // The view is larger than the travel by half a handle on each side, so the handle's centre
        // can reach the edge. A handle 20 wide on a travel from 100 to 300 gives a view from 90 to
        // 310.
        const int64_t halfWidth = pictureWidth (pad.handle) / 2;
        const int64_t halfHeight = pictureHeight (pad.handle) / 2;
        const gui::Rect area {gui::saturateToInt32 (pad.travel.left - halfWidth),
            gui::saturateToInt32 (pad.travel.top - halfHeight), gui::saturateToInt32 (pad.travel.right + halfWidth),
            gui::saturateToInt32 (pad.travel.bottom + halfHeight)};
        pad.view = gui::makeRef<XyPadView> (area, pad.travel, this, pad.xSlot, pad.ySlot, pad.mapXSlot, pad.mapYSlot, pad.handle,
            backgroundBitmap, gui::Offset {area.left, area.top}, pad.points);
        panelFrame->addView (*pad.view);
        // Marks a slot as moved by a pad and notes which pad and axis. An index outside the slot
        // range gives a null slot and is passed over, so a pad may leave an axis unconnected.
        auto drive = [] (Slot* slot, int32_t index, int32_t axis)
        {
            if (slot == nullptr)
                return;
            slot->padDriven = true;
            slot->padIndex = index;
            slot->padAxis = axis;
        };
        auto slotAt = [this] (int32_t index) { return isSlotIndex (index) ? &slots[static_cast<size_t> (index)] : nullptr; };
        // The last call wins when a slot is named twice: a slot used for both axes ends up on x,
        // and a later pad takes over from an earlier one.
        drive (slotAt (pad.ySlot), p, 1);
        drive (slotAt (pad.xSlot), p, 0);
        if (pad.points.get() != nullptr)
        {
            // Map slots are marked with pad index -1 to set them apart from the slots a pad's own
            // axes drive.
            drive (slotAt (pad.mapXSlot), -1, 0);
            drive (slotAt (pad.mapYSlot), -1, 1);
        }
    }
}

std::unique_ptr<BitmapIndicator> EditorPanel::makeStatusIndicator (const StatusLamp& lamp, int32_t& tag)
{
    std::unique_ptr<BitmapIndicator> indicator;
    // loadBitmaps has set -1 here if there is an off picture. That form needs two tags, one per
    // segment; a strip needs one.
    if (lamp.frames < 1)
    {
        indicator = std::make_unique<BitmapIndicator> (2, *panelFrame);
        indicator->addSegment (0, tag, coordinate (lamp.position.x), coordinate (lamp.position.y), this, lamp.on);
        indicator->addSegment (1, tag + 1, coordinate (lamp.offPosition.x), coordinate (lamp.offPosition.y), this, lamp.off);
        tag += 2;
    }
    else
    {
        indicator = std::make_unique<BitmapIndicator> (1, *panelFrame);
        indicator->createStrip (lamp.frames, tag++, coordinate (lamp.position.x), coordinate (lamp.position.y), this, lamp.on,
            BitmapIndicator::Direction::forward);
    }
    indicator->setValue (1.0);
    return indicator;
}

void EditorPanel::addStatusLamps (int32_t& tag)
{
    overflow.indicator = makeStatusIndicator (overflow, tag);
    if (bypass.present)
        bypass.indicator = makeStatusIndicator (bypass, tag);
    else
    {
        // An indicator without a frame or segments stands in, so bypass.indicator is not null
        // while the panel is open. One tag is still used up.
        bypass.indicator = std::make_unique<BitmapIndicator>();
        bypass.indicator->setValue (1.0);
        ++tag;
    }
    // Stays -1 without a bypass button, which keeps it apart from the tags handed out by the
    // running counter.
    bypassTag = -1;
    if (bypassKick.present)
    {
        bypassTag = tag++;
        // The picture holds two looks, one above the other, so each is half its height.
        const int32_t lookHeight = static_cast<int32_t> (pictureHeight (bypassKick.bitmap) * 0.5);
        bypassKick.view = gui::makeRef<gui::KickButton> (
            buttonRect (bypassKick.position, bypassKick.bitmap), this, bypassTag, bypassKick.bitmap, gui::Offset {}, lookHeight);
        panelFrame->addView (*bypassKick.view);
    }
}

void EditorPanel::addSlotLamps (int32_t& tag)
{
    if (! anySlotLampPresent)
        return;
    const int32_t width = pictureWidth (slotLampBitmap);
    // The picture holds three looks stacked: one 30 high shows 10 pixels at a time.
    const int32_t lookHeight = pictureHeight (slotLampBitmap) / lampFrames;
    for (SlotLampPair& pair : slotLamps)
        for (int32_t which = 0; which < 2; ++which)
        {
            const gui::Point at = which == 0 ? pair.top : pair.bottom;
            auto& view = pair.views[static_cast<size_t> (which)];
            view = gui::makeRef<gui::MovieBitmap> (gui::Rect::fromSize (coordinate (at.x), coordinate (at.y), width, lookHeight),
                this, tag++, lampFrames, lookHeight, slotLampBitmap);
            // An absent pair still gets its two views and tags, so the numbering does not depend
            // on which pairs the skin shows; the views are just not put in the frame.
            if (pair.present)
                panelFrame->addView (*view);
            view->setValue (1.0f);
        }
}

// Builds each meter in one of three forms: separate views per segment, one strip for the whole
// meter, or one indicator made of segment pictures. meterGroupMode separates the first from the
// other two.
void EditorPanel::addMeters (int32_t& tag)
{
    for (Meter& meter : meters)
    {
        const auto count = static_cast<int32_t> (meter.segments.size());
        if (! meter.present || count == 0)
            continue; // a meter without segments has nothing to show
        if (! meterGroupMode)
        {
            for (MeterSegment& segment : meter.segments)
            {
                // Here a segment without a picture takes no tag, unlike in the group form below,
                // where the tag advances for each segment.
                if (! segment.present || ! segment.bitmap)
                    continue;
                const int32_t lookHeight = pictureHeight (segment.bitmap) / lampFrames;
                segment.view = gui::makeRef<gui::MovieBitmap> (
                    gui::Rect::fromSize (segment.x, segment.y, pictureWidth (segment.bitmap), lookHeight), this, tag++,
                    lampFrames, lookHeight, segment.bitmap);
                panelFrame->addView (*segment.view);
                segment.view->setValue (0.0f);
            }
            meter.levelDb = 0.0;
            continue;
        }
        if (meter.singleBitmap)
        {
            // The strip is taken to hold one image per segment, hence count as its number of
            // images.
            meter.indicator = std::make_unique<BitmapIndicator> (1, *panelFrame);
            meter.indicator->createStrip (
                count, tag++, meter.x, meter.y, this, meter.bitmap, BitmapIndicator::Direction::reversed);
        }
        else
        {
            meter.indicator = std::make_unique<BitmapIndicator> (count, *panelFrame);
            const MeterSegment* shown = nullptr; // an absent segment repeats the one before it
            for (int32_t j = 1; j <= count; ++j)
            {
                const MeterSegment& segment = meter.segments[static_cast<size_t> (j - 1)];
                if (segment.present)
                    shown = &segment;
                // Segments are numbered from the far end: with 12 of them the first listed gets
                // index 11 and the last gets 0. Absent ones at the start, with none before them to
                // repeat, add nothing.
                if (shown != nullptr)
                    meter.indicator->addSegment (count - j, tag, shown->x, shown->y, this, shown->bitmap);
                ++tag;
            }
        }
        meter.indicator->setValue (0.0);
    }
}

// Connects the panel to the port: registers the listener, reports the panel open, then sends the
// step count of each present slot. Without a port none of this happens.
void EditorPanel::startListener()
{
    if (port == nullptr)
        return;
    // A listener left in place by an earlier close is used again, since it still has its
    // registrations.
    if (! listener)
    {
        listener = std::make_unique<EditorListenerThread> (
            listenerPeriodSeconds, [this] (const ListenerItem& item) { onNotification (item); });
        for (const int32_t id : {guiStateMessage, textEntryMessage, browseHeaderMessage, editorCloseMessage})
            listener->registerWith (*port, this, ListenerKey::forMessage (id, port), ListenerList::notifications);
    }
    // Sent after registering, so that a notification the port posts in answer is not missed.
    sendOpenFlag (1);
    for (int32_t k = 0; k < slotCount; ++k)
    {
        const Slot& slot = slots[static_cast<size_t> (k)];
        if (! slot.present)
            continue;
        // Eight bytes: the 16-bit slot index at 0, two zero bytes, the step count at 4. Slot 3
        // with 160 steps holds 3 and 160. memcpy writes them in the machine's byte order.
        uint8_t record[8] = {};
        const auto slotIndex = static_cast<int16_t> (k);
        std::memcpy (record, &slotIndex, sizeof (slotIndex));
        std::memcpy (record + 4, &slot.stepCount, sizeof (slot.stepCount));
        port->setPropertyLocked (slotValueMessage, record, static_cast<int32_t> (sizeof (record)));
    }
}

void EditorPanel::sendOpenFlag (uint8_t flag)
{
    if (port != nullptr)
        port->setPropertyLocked (editorOpenMessage, &flag, 1);
}

// ---- Closing ----

void EditorPanel::close()
{
    std::unique_ptr<EditorListenerThread> stopped; // joined after every lock is released
    {
        std::lock_guard<std::mutex> windowHold (windowLock);
        stopped = closePanel();
    }
    stopped.reset();
    log7 ("EditorPanel close ends");
}

// Takes down the window and the panel and hands back the listener for the caller to destroy once
// its locks are released. The caller holds windowLock. On a panel that is not open this only
// removes what is left, so closing twice does no harm.
std::unique_ptr<EditorListenerThread> EditorPanel::closePanel()
{
    window.reset(); // the child window goes before the frame it shows
    std::unique_ptr<EditorListenerThread> stopped;
    {
        EventLock::Scoped global (globalEditorLock());
        popup.disarm();
        log7 ("EditorPanel close starts");
        EventLock::Scoped panel (panelLock);
        if (opened)
        {
            EventLock::Scoped cacheHold (cache.lock());
            opened = false;
            log7 ("EditorPanel close display");
            takeViewsDown();
            // The entry is taken out while the frame still exists, and our reference is dropped
            // after that.
            if (keyboard.get() != nullptr)
                keyboard->remove();
            keyboard = {};
            log7 ("EditorPanel close frame");
            // The frame may go only now: takeViewsDown has destroyed the indicators and button
            // pairs, which were built with a reference to it.
            panelFrame.reset();
            sendOpenFlag (0);
            systemWindow = 0;
        }
        // A close that comes from the listener's own thread cannot join that thread, so the
        // listener stays in its member for the destructor to fetch.
        if (! closingFromListener.load())
            stopped = std::move (listener);
    }
    return stopped;
}

// Undoes the add steps while the frame is still there. Only views and indicators go; records and
// pictures stay for the next open.
void EditorPanel::takeViewsDown()
{
    popup.close();
    takePictureViewsDown();
    takeResponseViewsDown();
    if (lcd)
        lcd->close();
    log7 ("EditorPanel close meters");
    for (Meter& meter : meters)
    {
        meter.indicator.reset();
        for (MeterSegment& segment : meter.segments)
            if (segment.view)
            {
                panelFrame->removeView (*segment.view);
                segment.view = {};
            }
    }
    log7 ("EditorPanel close program leds");
    for (SlotLampPair& pair : slotLamps)
        for (auto& view : pair.views)
            if (view)
            {
                // Pairs that were never shown are passed to removeView too; it reports by its
                // result whether the frame held the view, and that is not needed here.
                panelFrame->removeView (*view);
                view = {};
            }
    overflow.indicator.reset();
    bypass.indicator.reset();
    log7 ("EditorPanel close sliders");
    for (Slot& slot : slots)
        if (slot.control)
        {
            panelFrame->removeView (*slot.control);
            slot.control = {};
        }
    for (Pad& pad : pads)
        if (pad.view)
        {
            panelFrame->removeView (*pad.view);
            pad.view = {};
        }
    if (bypassKick.view)
    {
        panelFrame->removeView (*bypassKick.view);
        bypassKick.view = {};
    }
    for (Button& button : programButtons)
    {
        // Pairs and lamp indicators are destroyed, not just emptied, since the next open makes new
        // ones on a new frame.
        button.pair.reset();
        for (ButtonLamp& lamp : button.lamps)
            lamp.indicator.reset();
    }
    for (Button& button : extraButtons)
        button.pair.reset();
}

void EditorPanel::idle()
{
    // Held for the whole pass, so the window and the frame cannot be closed halfway through it.
    std::lock_guard<std::mutex> windowHold (windowLock);
    {
        EventLock::Scoped panel (panelLock);
        EventLock::Scoped cacheHold (cache.lock());
        if (panelFrame)
            panelFrame->idle();
    }
    // Without panelLock: the window's input reaches the controls' listener.
    if (window)
    {
        // Reads and clears the request in one step, so one stored by another thread meanwhile is
        // kept for the next pass instead of being lost.
        int32_t request = keyboardRequest.exchange (-1);
        // The response browser takes the keyboard while it is shown.
        const bool browsing = chooser && chooser->browser().isActive();
        // Acts only when the browser appears or goes away. An explicit request in the same pass
        // takes precedence; otherwise the keyboard is asked for while browsing, and afterwards
        // kept only if the entry is installed.
        if (browsing != browserHasKeys)
        {
            browserHasKeys = browsing;
            if (request < 0)
                request = browsing ? 1 : (keyboard && keyboard->isInstalled() ? 1 : 0);
        }
        if (request >= 0)
            window->requestKeyboardEntry (request == 1);
        // windowLock is a plain mutex and still held here, so a handler reached from pump must not
        // call open, close, windowId or windowConnectionFd on this thread.
        window->pump();
    }
    if (chooser && opened)
        chooser->idle(); // a dialog's answer, the browser's listing
    if (opened && pictureShown)
        refreshPicture();
}
