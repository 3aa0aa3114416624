// The effect object's message handlers: the size, the read and the write of
// every message of the catalogue, run by the message port under its lock.
// A write must carry exactly the message's size; a read copies at most the
// caller's capacity. Reads check the index before the disabled state,
// writes the disabled state first; the size does not depend on it.
#include "core/properties/PropertyIds.h"
#include "plugin/ControlThread.h"
#include "plugin/PluginEffect.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <utility>

namespace message_port_handlers
{

constexpr int32_t parameterRecordBytes = static_cast<int32_t> (sizeof (ParamInfoRecord));
constexpr int32_t browseRecordBytes = static_cast<int32_t> (sizeof (BrowseRecord));

// The size of a message of the catalogue; -1 for an id outside it.
int32_t fixedSize (int32_t id)
{
    if (isParameterMessage (id))
        return parameterRecordBytes;
    switch (id)
    {
        case inputEventMessage: return static_cast<int32_t> (sizeof (InputEvent));
        case pointerMessage: return static_cast<int32_t> (sizeof (PointerRecord));
        case guiStateMessage: return static_cast<int32_t> (sizeof (GuiStateBlock));
        case editorOpenMessage:
        case textEntryMessage:
        case editorCloseMessage: return 1;
        case browseHeaderMessage: return static_cast<int32_t> (sizeof (BrowseHeader));
        case browseChoiceMessage: return browseRecordBytes;
        case slotValueMessage: return static_cast<int32_t> (sizeof (SlotPair));
        case responsePictureMessage: return static_cast<int32_t> (sizeof (ResponsePictureRecord));
        default: return -1;
    }
}

int32_t copyOut (void* buffer, int32_t capacityBytes, const void* source, int32_t sizeBytes)
{
    const int32_t copied = std::clamp (capacityBytes, 0, sizeBytes);
    if (copied > 0)
        std::memcpy (buffer, source, static_cast<size_t> (copied));
    return EditorPort::done;
}

template <typename Record>
Record copyIn (const void* data)
{
    Record record;
    std::memcpy (&record, data, sizeof record);
    return record;
}

PropertyArgs parameterArgs (int32_t parameter)
{
    PropertyArgs args;
    args.first = parameter;
    args.second = 0;
    return args;
}

} // namespace message_port_handlers

int32_t PluginEffect::setPropertyLocked (int32_t id, int32_t index, int32_t reserved, const void* data, int32_t sizeBytes)
{
    const ShellUseGate::Use use (useGate); // keeps the display for the hand-over
    int32_t code = refused;
    std::optional<Text> chosen;
    withPortLock ([&] {
        code = setProperty (id, index, reserved, data, sizeBytes);
        chosen = std::exchange (browsedName, std::nullopt);
    });
    // The display's load takes the display lock, which the control thread
    // holds while it posts messages through the port: never under the port lock.
    if (chosen.has_value() && use && display != nullptr)
        display->loadBrowsedProgram (*chosen);
    return code;
}

int32_t PluginEffect::getPropertySize (int32_t id, int32_t index, int32_t, int32_t& sizeBytes)
{
    using namespace message_port_handlers;
    if (index != 0)
        return refused;
    if (id == lcdCellsMessage)
    {
        sizeBytes = lcdGrid.total * static_cast<int32_t> (sizeof (double)); // 0 without a display
        return done;
    }
    if (id == browseRecordsMessage)
    {
        sizeBytes = static_cast<int32_t> (browseRecords.size()) * browseRecordBytes;
        return done;
    }
    const int32_t size = fixedSize (id);
    if (size < 0)
        return refused;
    sizeBytes = size;
    return done;
}

int32_t PluginEffect::getProperty (int32_t id, int32_t index, int32_t, void* buffer, int32_t capacityBytes)
{
    using namespace message_port_handlers;
    if (index != 0)
        return refused;
    const ShellUseGate::Use use (useGate);
    if (! use || ! isServing())
        return EditorPort::disabled;
    if (isParameterMessage (id))
        return readsParameterRecord (id - parameterInfoMessage, buffer, capacityBytes) ? done : refused;
    switch (id)
    {
        case pointerMessage: return copyOut (buffer, capacityBytes, &pointer, sizeof pointer);
        case guiStateMessage: return copyOut (buffer, capacityBytes, &panelState, sizeof panelState);
        case textEntryMessage: return copyOut (buffer, capacityBytes, &textEntry, sizeof textEntry);
        case responsePictureMessage: return copyOut (buffer, capacityBytes, &responsePicture, sizeof responsePicture);
        case browseHeaderMessage: return copyOut (buffer, capacityBytes, &browseHeader, sizeof browseHeader);
        case browseRecordsMessage:
            return copyOut (buffer, capacityBytes, browseRecords.data(),
                            static_cast<int32_t> (browseRecords.size()) * browseRecordBytes);
        case lcdCellsMessage:
            // The screen is read cell by cell without the display lock: a
            // page being drawn may show partly drawn.
            if (display == nullptr)
                return done;
            display->noteScreenRead (); // someone sees the screen: its updates go on
            fillGlyphGrid (display->screen(), lcdGrid);
            return copyOut (buffer, capacityBytes, lcdGrid.values.data(),
                            static_cast<int32_t> (lcdGrid.values.size() * sizeof (double)));
        default: return refused;
    }
}

bool PluginEffect::readsParameterRecord (int32_t parameter, void* buffer, int32_t capacityBytes)
{
    // Only the indicator and the host value are filled; the rest is zero.
    ParamInfoRecord record;
    PropertyArgs args = message_port_handlers::parameterArgs (parameter);
    CountedRef<ProcessingCore> first = rack->core (0);
    if (first && ! first->isDead())
        record.indicator = first->getBool (PropertyIds::controlBankOne, &args) ? 1 : 0;
    args = message_port_handlers::parameterArgs (parameter);
    record.hostValue = rack->getDouble (PropertyIds::controlHostValue, &args);
    message_port_handlers::copyOut (buffer, capacityBytes, &record, sizeof record);
    return true;
}

int32_t PluginEffect::setProperty (int32_t id, int32_t index, int32_t, const void* data, int32_t sizeBytes)
{
    using namespace message_port_handlers;
    const ShellUseGate::Use use (useGate);
    if (! use || ! isServing())
        return EditorPort::disabled;
    if (index != 0)
        return refused;
    // Every write fills a fixed store or record: another size, or no data,
    // is refused before anything is copied.
    const int32_t size = fixedSize (id);
    if (size < 0 || data == nullptr || sizeBytes != size)
        return refused;
    if (isParameterMessage (id))
    {
        applyParameterRecord (id - parameterInfoMessage, copyIn<ParamInfoRecord> (data));
        return done;
    }
    switch (id)
    {
        case inputEventMessage:
            if (inputQueue)
                inputQueue->push (copyIn<InputEvent> (data));
            return done;
        case pointerMessage: pointer = copyIn<PointerRecord> (data); return done;
        case guiStateMessage: panelState = copyIn<GuiStateBlock> (data); return done;
        case textEntryMessage: textEntry = *static_cast<const uint8_t*> (data); return done;
        case browseHeaderMessage: browseHeader = copyIn<BrowseHeader> (data); return done;
        case slotValueMessage:
            // Applied by the control thread under its lock: this one is the
            // port's, which the control thread takes while it holds its own.
            slotPair = copyIn<SlotPair> (data);
            if (control)
                control->queueSlotPair (slotPair.controlSlot(), slotPair.value);
            return done;
        case editorOpenMessage:
            if (control)
                control->changeEditorOpenCount (*static_cast<const uint8_t*> (data) != 0);
            return done;
        case browseChoiceMessage:
        {
            // Nothing to copy over without records: ignored.
            if (browseRecords.empty())
                return done;
            BrowseRecord& chosen = browseRecords.front();
            chosen = copyIn<BrowseRecord> (data);
            chosen.name[BrowseRecord::longestName] = 0;
            // Loaded by setPropertyLocked once the port lock is released.
            browsedName = Text (chosen.name);
            return done;
        }
        case editorCloseMessage: return done;
        default: return refused; // the response picture is the effect's to write
    }
}

void PluginEffect::applyParameterRecord (int32_t parameter, const ParamInfoRecord& record)
{
    PropertyArgs args = message_port_handlers::parameterArgs (parameter);
    if (record.setHostValue != 0)
        rack->setDouble (PropertyIds::controlHostValue, record.hostValue, &args);
    if (record.selectControl != 0)
        rack->setLong (PropertyIds::selectStepControl, parameter, nullptr);
    args = message_port_handlers::parameterArgs (parameter);
    if (record.setValue != 0)
        rack->setDouble (PropertyIds::controlNormalized, record.value, &args);
}

// An editor's move: the parameter takes the value, then the host is told
// (the SDK's setParameterAutomated). Telling the host alone would leave
// the engine's value behind, and the next automation sync would report
// that old value and move the editor's control back.
void PluginEffect::parameterChanged (int32_t index, float value)
{
    setParameterAutomated (index, value);
}

void PluginEffect::publishBrowseRecords (const BrowseRecord* records, int32_t count)
{
    const int32_t kept = records != nullptr ? std::clamp (count, 0, largestBrowseRecordCount) : 0;
    std::vector<BrowseRecord> published (records, records + kept);
    for (BrowseRecord& record : published)
        record.name[BrowseRecord::longestName] = 0;
    // Copied outside the lock, swapped in under it.
    withPortLock ([&] { browseRecords.swap (published); });
}

void PluginEffect::requestResponsePicture()
{
    const std::lock_guard<std::mutex> hold (loaderMutex);
    if (loader)
        loader->refreshPicture (false);
}

void PluginEffect::publishResponsePicture (const ResponsePictureRecord& picture)
{
    withPortLock ([&] {
        const uint32_t serial = responsePicture.serial + 1;
        responsePicture = picture;
        responsePicture.serial = serial == 0 ? 1 : serial;
    });
}
