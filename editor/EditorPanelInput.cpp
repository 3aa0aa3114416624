// EditorPanel's two streams while the panel is open: control moves from
// the window thread, and the port's notifications with the panel state
// from the listener thread.
#include "editor/EditorPanel.h"

#include "foundation/TextUtils.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>

namespace editor_panel_input
{

// What a meter shows for a level that is not a number (a NaN or an
// infinity in the panel state): the quietest level the engines report.
constexpr double silentLevelDb = -192.64;

// Keeps NaN and infinities out of a meter's stored levelDb, from which later falls are computed;
// one NaN stored there would survive each subtraction.
double finiteLevel (double level) { return std::isfinite (level) ? level : silentLevelDb; }

// x truncated towards zero and held within int32 (NaN gives 0).
int64_t truncated (double x)
{
    if (std::isnan (x))
        return 0;
    // The bound lies inside int64, because casting a double outside the target range is undefined.
    // It also leaves headroom for adding an int32 to the result, as decideSlotMove does before it
    // calls saturated().
    constexpr double limit = 4.0e18;
    return static_cast<int64_t> (std::clamp (x, -limit, limit));
}

int32_t saturated (int64_t value)
{
    return static_cast<int32_t> (std::clamp<int64_t> (value, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
}

double towards (double value, bool down, double step)
{
    return down ? std::max (value - step, 0.0) : std::min (value + step, 1.0);
}

} // namespace editor_panel_input

using editor_panel_input::finiteLevel;

// ---- Helpers ----

double EditorPanel::curveValue (const Slot& slot, double x)
{
    // One step or none leaves the value as it is (there is nothing to
    // divide the travel by).
    if (slot.quantized > 1)
    {
        const double steps = double (slot.quantized) - 1.0;
        x = std::floor (steps * x + 0.5) / steps;
    }
    if (slot.reversed)
        x = 1.0 - x;
    return x;
}

// A lit lamp moves towards 0.0 and an unlit one towards 1.0, since on is passed as the down
// argument. A step of 1.0 completes the change in one call; a smaller one needs repeated states.
void EditorPanel::fadeLamp (BitmapIndicator& indicator, bool on, double step)
{
    // With exactly one entry the current value is read from that entry's view; otherwise, or if
    // there is no such view, the indicator's own value is the starting point.
    const MovieBitmapView* const strip = indicator.count() == 1 ? indicator.entryView (0) : nullptr;
    const double current = strip != nullptr ? double (strip->value()) : indicator.value();
    indicator.setValue (editor_panel_input::towards (current, on, step));
}

void EditorPanel::stepLampPair (SlotLampPair& pair, int32_t state, double step)
{
    // State 1 lights the first lamp, 2 the second and 3 both; other values let both go out. As in
    // fadeLamp, lit means moving towards 0.0.
    const bool on[2] = {state == 1 || state == 3, state == 2 || state == 3};
    for (size_t which = 0; which < 2; ++which)
        if (gui::MovieBitmap* const view = pair.views[which].get())
            view->setValue (static_cast<float> (editor_panel_input::towards (view->value(), on[which], step)));
}

// Turns a level into a position on the ladder by one of three methods, then shows it either as one
// value on the indicator or spread over the segments. The level is kept in levelDb, because
// showMetersAndStatusLamps starts from it when no new levels have arrived.
void EditorPanel::updateMeter (Meter& meter, double level, double scale, bool standby) const
{
    // The count is tested before segments.back() is used, which is undefined on an empty vector.
    const auto count = static_cast<int32_t> (meter.segments.size());
    if (! meter.present || count == 0)
        return;
    level = finiteLevel (level);
    const MeterSegment& last = meter.segments.back();
    // A last segment with a threshold of 200 dB or more marks a meter that has a standby picture.
    // The early return leaves levelDb alone, so the meter resumes from its earlier level after
    // standby.
    if (standby && last.present && last.thresholdDb >= 200.0)
    {
        if (meter.indicator)
            meter.indicator->setValue (0.0); // the standby picture; plain segments keep theirs
        return;
    }

    double position = 0.0; // on the ladder, in segments
    if (! meter.dBMode)
    {
        // Levels above 0 dB count as 0, so the position cannot go negative with a positive scale.
        // At scale 0.5, -6 dB gives position 3.0.
        meter.levelDb = std::min (level, 0.0);
        position = -meter.levelDb * scale;
    }
    else if (meter.exact)
    {
        meter.levelDb = level;
        // The labels are searched by text key, so they must be sorted in the order Text's
        // operator< gives. The search finds the last label whose key is not above the wanted one.
        const Text key = fixedKey (-meter.direction * level, 10000.0);
        const auto notAbove = std::upper_bound (meter.labels.begin(), meter.labels.end(), key,
                                                [] (const Text& wanted, const MeterLabel& label) { return wanted < label.key; });
        auto index = static_cast<int32_t> (notAbove - meter.labels.begin()) - 1;
        // A level before the first label, an empty label list or a label beyond the segments falls
        // back to index 0. The mirroring below comes afterwards, so with a direction of zero or
        // less that fallback ends up at the last segment.
        if (index < 0 || index >= count)
            index = 0;
        if (meter.direction <= 0.0)
            index = count - 1 - index;
        position = index;
    }
    else
    {
        // Counts segments from the end until a present one has its threshold below the level. For
        // thresholds -40, -20 and -6, a level of -10 passes the last one and stops at -20, giving
        // position 1. Absent segments count too, and if none qualifies the position equals count.
        meter.levelDb = level;
        for (int32_t n = count - 1; n >= 0; --n)
        {
            const MeterSegment& segment = meter.segments[static_cast<size_t> (n)];
            if (segment.present && segment.thresholdDb < level)
                break;
            position += 1.0;
        }
    }

    // In group mode the indicator takes the position as a fraction of the ladder, such as 1 of 4
    // as 0.25, and the individual segments are not touched.
    if (meterGroupMode)
    {
        if (meter.indicator)
            meter.indicator->setValue (position / count);
        return;
    }
    // These defaults serve a position at or past the end: every segment is then full. The range
    // test is made in double, before the cast, so a huge position never reaches the int32
    // conversion.
    int32_t lit = count - 1;
    double fraction = 1.0;
    const double whole = std::floor (position);
    if (whole <= double (count - 1))
    {
        lit = static_cast<int32_t> (std::max (whole, 0.0));
        fraction = position - whole;
    }
    if (! meter.segments[0].present)
        return;
    // Segments before lit are full, lit itself takes the fraction and the rest are empty. Position
    // 2.5 of 5 gives 1, 1, 0.5, 0, 0.
    for (int32_t s = 0; s < count; ++s)
    {
        const MeterSegment& segment = meter.segments[static_cast<size_t> (s)];
        if (segment.present && segment.view)
            segment.view->setValue (static_cast<float> (s < lit ? 1.0 : (s == lit ? fraction : 0.0)));
    }
}

// ---- Control moves ----

struct EditorPanel::Outgoing
{
    std::optional<InputEvent> event; // one per move at most
    bool choosesInPopup = false;
    bool automates = false;          // tells the port of the parameter's new value
    int32_t parameter = -1;          // the record to write back; -1 none
    float automationValue = 0.0f;
    ParamInfoRecord record;
};

// Reads the panel's memory flags at the moment of the move, so it belongs under panelLock, where
// decideMove calls it.
InputEvent EditorPanel::programEvent (int32_t a, int32_t b, bool everySecond, bool latestOnly) const
{
    InputEvent event;
    event.kind = InputEvent::programButton;
    event.a = a;
    event.b = b;
    event.setFlagByte (0, memoryFlag ? 1 : 0);
    event.setFlagByte (1, everySecond ? 1 : 0);
    event.setFlagByte (2, gainWithoutMemoryFlag ? 1 : 0);
    event.setFlagByte (3, latestOnly ? 1 : 0);
    return event;
}

void EditorPanel::valueChanged (gui::Control& control)
{
    Outgoing out;
    {
        // The inner block ends this hold on the lock before send runs. Keep it that way:
        // applyGuiState drops a state whenever it cannot get panelLock, and onTextEntry waits for
        // it.
        EventLock::Scoped panel (panelLock);
        if (! opened)
            return;
        decideMove (control, out);
    }
    send (out);
}

void EditorPanel::decideMove (const gui::Control& control, Outgoing& out)
{
    const auto tag = static_cast<int16_t> (control.tag());
    const int32_t row = tag - programButtonTag;
    // Stays null for a tag outside the rows and for bypassTag, even if that tag falls within the
    // row range, so the bypass button is never handled as a program row.
    const Button* const programRow = programRowsPresent && row >= 0 && row < rowCount && tag != bypassTag
                                         ? &programButtons[static_cast<size_t> (row)]
                                         : nullptr;
    // The first matching case wins, so the order settles overlapping tags. Popup tags come last
    // and have no upper limit.
    if (extraButtonsPresent && tag >= extraButtonTag && tag < extraButtonTag + PanelLayout::extraButtonCount)
    {
        InputEvent event;
        event.kind = InputEvent::extraButton;
        event.a = tag - extraButtonTag;
        out.event = event;
    }
    else if (programRow != nullptr && programRow->lampKind)
        out.event = programEvent (-1, programRow->sequence, true, false);
    else if (bypassKick.present && tag == bypassTag)
    {
        InputEvent event;
        event.kind = InputEvent::toggle;
        event.a = 1; // from the kick button: the display counts every second one
        out.event = event;
    }
    else if (programRow != nullptr && programRow->buttonKind)
        out.event = programEvent (programRow->sequence, 0, true, false);
    else if (tag >= 0 && tag < slotCount && (slots[size_t (tag)].present || slots[size_t (tag)].padDriven))
        decideSlotMove (control, tag, out);
    else if (tag >= BrowserPopup::firstTag)
        out.choosesInPopup = true;
}

void EditorPanel::decideSlotMove (const gui::Control& control, int32_t tag, Outgoing& out)
{
    // Runs under panelLock. It reads the parameter's record and prepares the one to write back,
    // but leaves the writing and notifying to send.
    if (port == nullptr)
        return;
    const int32_t parameter = remap[static_cast<size_t> (tag)];
    ParamInfoRecord read;
    int32_t size = 0;
    port->getPropertyLocked (parameterInfoMessage + parameter, &read, static_cast<int32_t> (sizeof (read)), size);

    // Bytes the editor does not fill go back as zero.
    ParamInfoRecord& record = out.record;
    record = {};
    record.indicator = read.indicator;
    record.hostValue = read.hostValue;
    out.parameter = parameter;
    // A nonzero indicator means the control's value is written directly: no curve, no program
    // event and no automation.
    if (read.indicator != 0)
    {
        record.setValue = 1;
        record.value = control.value();
        return;
    }
    const double value = control.value();
    // A move that lands on the host's present value skips the event and the automation, but still
    // writes the record back with selectControl set.
    if (value != read.hostValue)
    {
        Slot& slot = slots[static_cast<size_t> (parameter)];
        const double curved = curveValue (slot, value);
        if (slot.sequence >= 0 && slot.lastValue != curved)
        {
            const double previous = slot.lastValue;
            slot.lastValue = curved;
            // A negative lastValue means no earlier position is known. The first move then just
            // records its position; later changes produce a program event.
            if (previous >= 0.0)
            {
                // One step or none: every position picks the first program.
                const int64_t step = slot.quantized > 1 ? editor_panel_input::truncated ((double (slot.quantized) - 1.0) * curved) : 0;
                // The step number is added to the slot's first program. With quantized 5, curved
                // 0.5 and sequence 10, step is 2 and the event carries 12. The sum is made in
                // int64 and then saturated, so it cannot wrap.
                out.event = programEvent (editor_panel_input::saturated (step + slot.sequence), 0, false, true);
            }
        }
        out.automates = true;
        // The port is notified of the curved value, while the record below carries the control's
        // raw value.
        out.automationValue = static_cast<float> (curved);
        record.setHostValue = 1;
        record.hostValue = value;
    }
    record.selectControl = 1;
}

void EditorPanel::send (const Outgoing& out)
{
    if (out.event)
        sendInputEvent (port, *out.event);
    if (out.choosesInPopup)
        popup.select();
    // Moves that did not come from a slot leave parameter at -1 and have no record to write.
    if (port == nullptr || out.parameter < 0)
        return;
    // The notification goes out before the record is written, and passes this panel as its source.
    if (out.automates)
        port->notifyParameter (out.parameter, out.automationValue, this);
    port->setPropertyLocked (parameterInfoMessage + out.parameter, &out.record, static_cast<int32_t> (sizeof (out.record)));
}

// ---- Notifications ----

void EditorPanel::onNotification (const ListenerItem& item)
{
    if (item.key.kind() != ListenerKey::notificationKind)
        return;
    switch (item.key.messageId())
    {
    case guiStateMessage: applyGuiState(); break;
    case textEntryMessage: onTextEntry(); break;
    case browseHeaderMessage: popup.refresh(); break;
    case editorCloseMessage:
        // Set before close() starts, so the flag is already visible while the panel closes from
        // within a notification.
        closingFromListener.store (true);
        close();
        break;
    default: break; // a message the editor did not register for
    }
}

void EditorPanel::onTextEntry()
{
    // Waits for a control move or an open: a change of the keyboard is not
    // repeated like the panel state, so it must not be dropped.
    EventLock::Scoped panel (panelLock);
    if (! opened || port == nullptr || keyboard.get() == nullptr)
        return;
    uint8_t flag = 0;
    int32_t size = 0;
    if (port->getPropertyLocked (textEntryMessage, &flag, 1, size) != EditorPort::done || size < 1)
        return;
    // Testing isInstalled first makes repeated notifications harmless, since the keyboard is not
    // installed or removed twice. Flag values other than 0 and 1 change nothing.
    if (flag == 1 && ! keyboard->isInstalled())
        keyboard->install();
    else if (flag == 0 && keyboard->isInstalled())
        keyboard->remove();
}

// ---- The panel state ----

void EditorPanel::applyGuiState()
{
    if (! panelLock.tryAcquire())
    {
        statesDropped.fetch_add (1);
        return; // a move, an open, a close or an idle call is running: the next state catches up
    }
    if (opened && port != nullptr && panelFrame)
    {
        GuiStateBlock state;
        int32_t size = 0;
        // Taken after panelLock and held for both the read and the view updates. Other code that
        // needs both locks must take them in this order to avoid a deadlock.
        EventLock::Scoped draw (panelFrame->drawLock());
        // A refused read (a disabled effect) shows nothing rather than a
        // block of zeros.
        if (port->getPropertyLocked (guiStateMessage, &state, static_cast<int32_t> (sizeof (state)), size) == EditorPort::done
            && size == static_cast<int32_t> (sizeof (state)))
            showState (state);
    }
    // Released by hand, so no return may be added between the successful tryAcquire and here. The
    // draw lock has already gone with its scope.
    panelLock.release();
}

void EditorPanel::showState (const GuiStateBlock& state)
{
    if (displayPresent)
    {
        fontSet = state.fontColour;
        if (lcd)
            lcd->update (fontSet); // a set the skin lacks shows set 0
    }
    showSlots (state);
    if (anySlotLampPresent)
        for (int32_t j = 0; j < slotLampCount; ++j)
            stepLampPair (slotLamps[static_cast<size_t> (j)], state.mixDirections[j], lampStep());
    showMetersAndStatusLamps (state);
    showProgramRows (state);
}

void EditorPanel::showSlots (const GuiStateBlock& state)
{
    for (int32_t k = 0; k < slotCount; ++k)
    {
        Slot& slot = slots[static_cast<size_t> (k)];
        // The control shows the parameter its slot is remapped to. A value that is not finite is
        // skipped: a NaN compares unequal to everything and would mark the control dirty on each
        // state.
        const float parameterValue = state.parameters[remap[static_cast<size_t> (k)]];
        if (slot.present && slot.control && std::isfinite (parameterValue))
        {
            const auto curved = static_cast<float> (curveValue (slot, parameterValue));
            if (slot.control->value() != curved)
                slot.control->setValue (curved); // marks it dirty
        }
        if (! slot.padDriven || slot.padIndex < 0 || slot.padIndex >= padCount)
            continue;
        // Each slot sets one axis of its pad, so two slots with the same padIndex and different
        // axes together place the point. updateNearest follows the new value so that it works from
        // the current position.
        Pad& pad = pads[static_cast<size_t> (slot.padIndex)];
        const float own = state.parameters[k]; // the slot's own index, without the curve
        if (! pad.view || ! std::isfinite (own))
            continue;
        (slot.padAxis == 0 ? pad.view->xControl() : pad.view->yControl()).setValue (own);
        pad.view->updateNearest();
        pad.view->setDirty();
    }
}

void EditorPanel::showMetersAndStatusLamps (const GuiStateBlock& state)
{
    const bool standby = state.standby != 0;
    const double step = ledStep();
    auto meterAt = [this] (int32_t m) -> Meter& { return meters[static_cast<size_t> (m)]; };
    // updateMeter stores the lowered level, so repeated states without fresh levels keep the fall
    // going: from -10 with a step of 2 to -12, then -14. The overflow lamp is left as it is on
    // this path.
    if (state.metersRefreshed == 0)
    {
        // No block ran since the last state: the main meters fall, the
        // others move towards their rest by their direction.
        for (int32_t m = 0; m < 4; ++m)
            updateMeter (meterAt (m), meterAt (m).levelDb - step, 0.5, standby);
        // A step of 1.0 switches the lamp at once instead of fading it. The indicator is
        // dereferenced without a test, so it must exist before states are shown.
        fadeLamp (*bypass.indicator, standby, 1.0);
        if (extraMetersPresent)
            for (int32_t m = 4; m < meterCount; ++m)
                if (meterAt (m).present)
                    updateMeter (meterAt (m), meterAt (m).levelDb + meterAt (m).direction * step, 0.5, standby);
        return;
    }
    // Cleaned before the std::max calls below, because std::max returns its first argument when
    // that is a NaN. Without this, a NaN in level 0 would hide a valid -6 in level 1.
    double levels[4];
    for (int32_t m = 0; m < 4; ++m)
        levels[m] = finiteLevel (state.meterLevels[m]);
    // When the second meter of a pair is absent, the first shows the louder of the two levels.
    if (meter1Absent)
        updateMeter (meterAt (0), std::max (levels[0], levels[1]), 0.5, standby);
    else
    {
        updateMeter (meterAt (0), levels[0], 0.5, standby);
        updateMeter (meterAt (1), levels[1], 0.5, standby);
    }
    if (meter3Absent)
        updateMeter (meterAt (2), std::max (levels[2], levels[3]), 0.5, standby);
    else
    {
        updateMeter (meterAt (2), levels[2], 0.5, standby);
        updateMeter (meterAt (3), levels[3], 0.5, standby);
    }
    fadeLamp (*overflow.indicator, state.overflow != 0, lampStep());
    fadeLamp (*bypass.indicator, standby, 1.0);
    // The extra meters start at index 4 while auxLevels starts at 0, hence the offset. Values that
    // are not finite are caught inside updateMeter.
    if (extraMetersPresent)
        for (int32_t m = 4; m < meterCount; ++m)
            if (meterAt (m).present)
                updateMeter (meterAt (m), state.auxLevels[m - 4], 0.5, standby);
}

void EditorPanel::showProgramRows (const GuiStateBlock& state)
{
    for (int32_t g = 0; g < rowCount; ++g)
    {
        Button& row = programButtons[static_cast<size_t> (g)];
        // One lamp byte drives the whole row, and any nonzero value counts as lit.
        const uint8_t lit = state.lamps[g];
        for (ButtonLamp& lamp : row.lamps)
            if (lamp.present && lamp.indicator)
                fadeLamp (*lamp.indicator, lit != 0, 1.0);
        // The sense is opposite to the lamps above: lit is 1.0 here, whereas fadeLamp takes a lit
        // lamp to 0.0.
        if (row.buttonKind && row.hasOffFace && row.pair)
            row.pair->setValue (lit != 0 ? 1.0 : 0.0); // the BUTTON face, or the BUTTONOFF face
    }
}
