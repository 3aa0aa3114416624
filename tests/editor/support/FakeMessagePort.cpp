/*
 * Answers the editor's messages from state held in memory, keeps a list of accepted writes and
 * passes notifications on to the registered listener threads. A test fills the state through the
 * test controls, calls notifyKey(), and afterwards reads what arrived. portMutex guards the
 * message state and the lists of writes and automations, listenerMutex the registrations, and no
 * function holds both at once. The host's parameter values are atomics used without a lock. The
 * sizes that messageSize() reports decide how much the set and get functions copy.
 */
#include "tests/editor/support/FakeMessagePort.h"

#include <algorithm>
#include <cstring>
#include <optional>

namespace
{


// Copies at most sizeof (T) bytes over a zeroed value: a short block leaves the remaining fields
// at their defaults, a long one is cut, and a negative size copies nothing. T has to be a type
// that may be copied byte by byte.
template <typename T>
T copyBounded (const void* data, int32_t sizeBytes)
{
    T value {};
    std::memcpy (&value, data, static_cast<size_t> (std::clamp<int32_t> (sizeBytes, 0, int32_t (sizeof (T)))));
    return value;
}

} // namespace

FakeMessagePort::FakeMessagePort (CountedRef<InputEventQueue> inputQueue) : queue (std::move (inputQueue))
{
}

// Call with portMutex held, since several sizes depend on the stored state. An unknown id gives
// -1, which both the set and the get function refuse.
int32_t FakeMessagePort::messageSize (int32_t id)
{
    if (isParameterMessage (id))
        return 32;
    switch (id)
    {
    case inputEventMessage: return static_cast<int32_t> (sizeof (InputEvent));
    case pointerMessage: return static_cast<int32_t> (sizeof (PointerRecord));
    case guiStateMessage: return static_cast<int32_t> (guiState.size());
    case editorOpenMessage:
    case textEntryMessage:
    case editorCloseMessage: return 1;
    case lcdCellsMessage:
    {
        // With a server attached the count is that of the last grid filled, so a read has to
        // refill the grid before asking for the size. The extra bytes may be negative: three
        // values and -8 give 16 bytes, and the result never falls below 0.
        const size_t values = server != nullptr ? size_t (grid.total) : cellValues.size();
        return std::max (static_cast<int32_t> (values * sizeof (double)) + extraCellBytes, 0);
    }
    case browseHeaderMessage: return static_cast<int32_t> (sizeof (BrowseHeader));
    case browseRecordsMessage: return static_cast<int32_t> (records.size() * sizeof (BrowseRecord));
    case browseChoiceMessage: return static_cast<int32_t> (sizeof (BrowseRecord));
    case slotValueMessage: return 8;
    case responsePictureMessage: return static_cast<int32_t> (sizeof (ResponsePictureRecord));
    default: return -1;
    }
}

// Works in two stages: under the lock it stores and records the message, and after releasing it
// passes an event to the queue or a choice to the server.
int32_t FakeMessagePort::setPropertyLocked (int32_t id, const void* data, int32_t sizeBytes)
{
    std::optional<InputEvent> toQueue;
    std::optional<Text> toLoad;
    {
        const std::lock_guard<std::mutex> hold (portMutex);
        const int32_t size = messageSize (id);
        // The cells and the browse records can be read but not written this way. A refused write
        // changes nothing and is not recorded.
        if (refusedIds.count (id) != 0 || data == nullptr || size < 0 || id == lcdCellsMessage || id == browseRecordsMessage)
            return refused;
        // A block longer than the message is cut to its size, a negative size counts as none.
        const int32_t copied = std::clamp (sizeBytes, 0, size);
        const auto* bytes = static_cast<const uint8_t*> (data);
        switch (id)
        {
        case inputEventMessage: toQueue = copyBounded<InputEvent> (data, copied); break;
        case pointerMessage: pointer = copyBounded<PointerRecord> (data, copied); break;
        // Overwrites the front of the block. After a shorter write the rest keeps its earlier
        // bytes, unlike the records, whose remaining fields go back to their defaults.
        case guiStateMessage: std::copy (bytes, bytes + copied, guiState.begin()); break;
        default:
            // Ids that are neither parameters nor named in a case get here too; they are recorded
            // below without changing any state.
            if (isParameterMessage (id))
            {
                const auto record = copyBounded<ParamInfoRecord> (data, copied);
                // The host's value is taken over when the record's flag asks for it. The write is
                // recorded either way.
                if (record.setHostValue != 0)
                    hostValues[size_t (id - parameterInfoMessage)].store (record.hostValue);
            }
            break;
        case textEntryMessage: textEntry = copied > 0 ? bytes[0] : 0; break;
        case browseHeaderMessage: header = copyBounded<BrowseHeader> (data, copied); break;
        case browseChoiceMessage:
            // Answers done but leaves before the write is recorded, so such a choice does not
            // appear in browseChoices().
            if (records.empty())
                return done; // nothing to copy over: ignored
            // The choice replaces the first record, which is where firstBrowseRecord() finds it.
            records[0] = copyBounded<BrowseRecord> (data, copied);
            // The name came from outside as raw bytes; the closing zero keeps the Text made from
            // it within the array.
            records[0].name[BrowseRecord::longestName] = 0;
            if (server != nullptr)
                toLoad = Text (records[0].name);
            break;
        }
        written.push_back ({id, std::vector<uint8_t> (bytes, bytes + copied)});
    }
    // Both calls come after the lock is released. If the server answered by publishing records to
    // this port while the lock was held, publishBrowseRecords() would wait for it forever.
    if (toQueue && queue)
        queue->push (*toQueue);
    if (toLoad)
        server->loadBrowsedProgram (*toLoad);
    return done;
}

// Answers with the full size in sizeBytes and copies as much as the buffer holds. On refusal the
// size is 0.
int32_t FakeMessagePort::getPropertyLocked (int32_t id, void* buffer, int32_t capacityBytes, int32_t& sizeBytes)
{
    // The hook runs before the lock is taken, so it may itself change the port's state and have
    // this very read see the change.
    if (readHook)
        readHook (id);
    const std::lock_guard<std::mutex> hold (portMutex);
    // Counted before any refusal, so reads() includes refused reads and plain size queries.
    ++readCounts[id];
    sizeBytes = 0;
    const int32_t size = messageSize (id);
    if (refusedIds.count (id) != 0 || size < 0 || id == inputEventMessage || id == browseChoiceMessage || id == editorOpenMessage
        || id == editorCloseMessage || id == slotValueMessage)
        return refused;
    if (id == lcdCellsMessage && server != nullptr)
        fillGlyphGrid (server->screen(), grid); // the size follows the screen
    // Asked again because refilling the grid may have changed the size of the cells message.
    sizeBytes = messageSize (id);
    // A null buffer is a size query and succeeds without copying.
    if (buffer == nullptr)
        return done;
    std::vector<uint8_t> answer (static_cast<size_t> (sizeBytes), 0);
    switch (id)
    {
    case pointerMessage: std::memcpy (answer.data(), &pointer, sizeof (pointer)); break;
    case guiStateMessage: answer = guiState; break;
    case responsePictureMessage: std::memcpy (answer.data(), &picture, sizeof (picture)); break;
    case textEntryMessage: answer[0] = textEntry; break;
    case browseHeaderMessage: std::memcpy (answer.data(), &header, sizeof (header)); break;
    case browseRecordsMessage:
        std::memcpy (answer.data(), records.data(), std::min (answer.size(), records.size() * sizeof (BrowseRecord)));
        break;
    case lcdCellsMessage:
    {
        const std::vector<double>& values = server != nullptr ? grid.values : cellValues;
        // The smaller size wins. Two values with 8 extra bytes give an answer of 24 bytes whose
        // last 8 stay zero; with -8 only the first value is copied.
        std::memcpy (answer.data(), values.data(), std::min (answer.size(), values.size() * sizeof (double)));
        break;
    }
    default:
        if (isParameterMessage (id))
        {
            ParamInfoRecord record;
            record.indicator = indicators[size_t (id - parameterInfoMessage)];
            record.hostValue = hostValues[size_t (id - parameterInfoMessage)].load();
            // The whole record is copied, so the 32 bytes from messageSize() must not be fewer
            // than its size.
            std::memcpy (answer.data(), &record, sizeof (record));
        }
        break;
    }
    // A small buffer gets the front part while sizeBytes still tells the full size, which is how
    // getMessage() notices a mismatch.
    std::memcpy (buffer, answer.data(), static_cast<size_t> (std::clamp (capacityBytes, 0, sizeBytes)));
    return done;
}

// Repeated registrations are all kept, and each one gets its own post. The thread is held by plain
// pointer, so it has to be removed before it is destroyed.
int32_t FakeMessagePort::addListener (EditorListenerThread& thread, void* target, const ListenerKey& key, ListenerList list)
{
    const std::lock_guard<std::mutex> hold (listenerMutex);
    registrations.push_back ({&thread, target, key, list});
    return done;
}

// Drops the thread's registrations in both lists. As posting holds the same mutex, no post to this
// thread is under way once this returns.
void FakeMessagePort::removeListener (EditorListenerThread& thread)
{
    const std::lock_guard<std::mutex> hold (listenerMutex);
    std::erase_if (registrations, [&thread] (const Registration& r) { return r.thread == &thread; });
}

// Records the automation even for a key outside the parameters, then stores the value before
// posting, so a listener that reads the parameter finds the new one. The item's target is the
// source of the change, not the registered target.
void FakeMessagePort::notifyParameter (int32_t key, float value, void* source)
{
    {
        const std::lock_guard<std::mutex> hold (portMutex);
        automationList.push_back ({key, value, source});
    }
    if (key >= 0 && key < parameterRecordCount)
        hostValues[size_t (key)].store (value); // the host's automation sets the parameter
    const std::lock_guard<std::mutex> hold (listenerMutex);
    for (const Registration& registration : registrations)
        if (registration.list == ListenerList::parameters && registration.key.messageId() == key)
            registration.thread->post ({source, registration.key, value});
}

int32_t FakeMessagePort::setMessage (int32_t id, const void* data, int32_t sizeBytes)
{
    return setPropertyLocked (id, data, sizeBytes);
}

// Succeeds when the message has exactly the size asked for. On a mismatch the buffer may already
// hold the part that fitted: 16 bytes of a 24-byte answer are copied and the call is still
// refused.
int32_t FakeMessagePort::getMessage (int32_t id, void* data, int32_t sizeBytes)
{
    int32_t answered = 0;
    const int32_t code = getPropertyLocked (id, data, sizeBytes, answered);
    return code == done && answered == sizeBytes ? done : refused;
}

// Posts one item for each matching registration in the notifications list, with the registered
// target and the value 0. An id nobody registered for does nothing.
void FakeMessagePort::notifyKey (int32_t id)
{
    const std::lock_guard<std::mutex> hold (listenerMutex);
    for (const Registration& registration : registrations)
        if (registration.list == ListenerList::notifications && registration.key.messageId() == id)
            registration.thread->post ({registration.target, registration.key, 0.0f});
}

void FakeMessagePort::publishBrowseRecords (const BrowseRecord* published, int32_t count)
{
    const std::lock_guard<std::mutex> hold (portMutex);
    // A negative count is taken as zero and empties the list.
    records.assign (published, published + std::max (count, 0));
}

// ---- Test controls ----

void FakeMessagePort::attachServer (DisplayServer* displayServer)
{
    // The port does not own the server. A null pointer turns the cells back to the values from
    // setCellValues().
    const std::lock_guard<std::mutex> hold (portMutex);
    server = displayServer;
}

void FakeMessagePort::setCellValues (std::vector<double> values)
{
    const std::lock_guard<std::mutex> hold (portMutex);
    cellValues = std::move (values);
}

// Both parts change under one lock, but the editor reads them with two messages, so it can still
// meet a new header with old records. The header's count is not checked against the list.
void FakeMessagePort::setBrowse (const BrowseHeader& newHeader, const std::vector<BrowseRecord>& newRecords)
{
    const std::lock_guard<std::mutex> hold (portMutex);
    header = newHeader;
    records = newRecords;
}

void FakeMessagePort::setResponsePicture (const ResponsePictureRecord& record)
{
    const std::lock_guard<std::mutex> hold (portMutex);
    picture = record;
}

void FakeMessagePort::setGuiState (const std::vector<uint8_t>& block)
{
    const std::lock_guard<std::mutex> hold (portMutex);
    // The stored block keeps its size: a shorter one replaces the front, a longer one is cut.
    std::copy_n (block.begin(), std::min (block.size(), guiState.size()), guiState.begin());
}

// A refused id is turned down for writing and reading alike; notifications for it still go out.
void FakeMessagePort::refuse (int32_t id, bool refuseIt)
{
    const std::lock_guard<std::mutex> hold (portMutex);
    if (refuseIt)
        refusedIds.insert (id);
    else
        refusedIds.erase (id);
}

void FakeMessagePort::answerCellsWithExtraBytes (int32_t extraBytes)
{
    const std::lock_guard<std::mutex> hold (portMutex);
    extraCellBytes = extraBytes;
}

void FakeMessagePort::setIndicator (int32_t parameter, bool on)
{
    const std::lock_guard<std::mutex> hold (portMutex);
    if (parameter >= 0 && parameter < parameterRecordCount)
        indicators[size_t (parameter)] = on ? 1 : 0;
}

void FakeMessagePort::setTextEntry (uint8_t flag)
{
    const std::lock_guard<std::mutex> hold (portMutex);
    textEntry = flag;
}

void FakeMessagePort::beforeEachRead (std::function<void (int32_t id)> hook)
{
    // Set without a lock, as it is also called without one, so install it before other threads
    // start to read.
    readHook = std::move (hook);
}

// Takes no lock, so an audio-like thread never waits for the port. An index out of range reads as
// 0.
double FakeMessagePort::hostParameter (int32_t parameter) const
{
    return parameter >= 0 && parameter < parameterRecordCount ? hostValues[size_t (parameter)].load() : 0.0;
}

// Unlike notifyParameter() this records no automation and posts to no listener.
void FakeMessagePort::setHostParameter (int32_t parameter, double value)
{
    if (parameter >= 0 && parameter < parameterRecordCount)
        hostValues[size_t (parameter)].store (value);
}

// ---- What arrived ----

std::vector<FakeMessagePort::Written> FakeMessagePort::writes()
{
    const std::lock_guard<std::mutex> hold (portMutex);
    return written;
}

std::vector<FakeMessagePort::Written> FakeMessagePort::writesOf (int32_t id)
{
    std::vector<Written> matching;
    // Works on the copy that writes() made under the lock, so the entries can be moved out. Taking
    // portMutex here as well would block on itself.
    for (Written& w : writes())
        if (w.id == id)
            matching.push_back (std::move (w));
    return matching;
}

std::vector<InputEvent> FakeMessagePort::inputEvents()
{
    std::vector<InputEvent> events;
    for (const Written& w : writesOf (inputEventMessage))
        events.push_back (copyBounded<InputEvent> (w.bytes.data(), int32_t (w.bytes.size())));
    return events;
}

std::vector<PointerRecord> FakeMessagePort::pointers()
{
    std::vector<PointerRecord> records;
    for (const Written& w : writesOf (pointerMessage))
        records.push_back (copyBounded<PointerRecord> (w.bytes.data(), int32_t (w.bytes.size())));
    return records;
}

std::vector<BrowseRecord> FakeMessagePort::browseChoices()
{
    std::vector<BrowseRecord> choices;
    for (const Written& w : writesOf (browseChoiceMessage))
        choices.push_back (copyBounded<BrowseRecord> (w.bytes.data(), int32_t (w.bytes.size())));
    return choices;
}

std::vector<ParamInfoRecord> FakeMessagePort::parameterRecords (int32_t parameter)
{
    std::vector<ParamInfoRecord> records;
    // Each parameter has its own message id, counted up from parameterInfoMessage.
    for (const Written& w : writesOf (parameterInfoMessage + parameter))
        records.push_back (copyBounded<ParamInfoRecord> (w.bytes.data(), int32_t (w.bytes.size())));
    return records;
}

std::vector<FakeMessagePort::Automation> FakeMessagePort::automations()
{
    const std::lock_guard<std::mutex> hold (portMutex);
    return automationList;
}

// Counts registrations, not threads: one thread in both lists counts twice.
int32_t FakeMessagePort::registrationCount()
{
    const std::lock_guard<std::mutex> hold (listenerMutex);
    return static_cast<int32_t> (registrations.size());
}

int32_t FakeMessagePort::reads (int32_t id)
{
    const std::lock_guard<std::mutex> hold (portMutex);
    // Looked up with find so that asking about an id adds no entry for it.
    const auto found = readCounts.find (id);
    return found != readCounts.end() ? found->second : 0;
}

BrowseRecord FakeMessagePort::firstBrowseRecord()
{
    const std::lock_guard<std::mutex> hold (portMutex);
    return records.empty() ? BrowseRecord() : records[0];
}
