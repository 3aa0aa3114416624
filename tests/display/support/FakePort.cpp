/*
 * Takes the display's messages, keeps their payloads for the test to inspect and answers pointer
 * reads from a record the test sets. A message is accepted only with a known id, a matching size
 * and data; anything else returns refused and leaves no trace.
 */
#include "tests/display/support/FakePort.h"

#include <cstring>

int32_t FakePort::setMessage (int32_t id, const void* data, int32_t sizeBytes)
{
    if (data == nullptr)
        return refused;
    if (id == textEntryMessage && sizeBytes == 1)
        textEntryFlags.push_back (*static_cast<const uint8_t*> (data));
    else if (id == browseHeaderMessage && sizeBytes == static_cast<int32_t> (sizeof (BrowseHeader)))
    {
        BrowseHeader header;
        std::memcpy (&header, data, sizeof (header));
        browseHeaders.push_back (header);
    }
    else
        return refused;
    messageOrder.push_back (id);
    return 0;
}

int32_t FakePort::getMessage (int32_t id, void* data, int32_t sizeBytes)
{
    if (id != pointerMessage || data == nullptr || sizeBytes != static_cast<int32_t> (sizeof (PointerRecord)))
        return refused;
    ++pointerReads;
    // The hook runs before the copy, so a pointer it sets is what this same read returns.
    if (beforePointerRead)
        beforePointerRead();
    std::memcpy (data, &pointer, sizeof (pointer));
    return 0;
}

void FakePort::publishBrowseRecords (const BrowseRecord* records, int32_t count)
{
    // A negative count is treated as 0 and clears the list.
    browseRecords.assign (records, records + (count > 0 ? count : 0));
    ++recordPublications;
    messageOrder.push_back (browseRecordsMessage);
}

void FakePort::setPointer (int32_t x, int32_t y, bool pressed, uint8_t press)
{
    pointer.x = x;
    pointer.y = y;
    pointer.pressed = pressed ? 1 : 0;
    pointer.press = press;
}

int32_t FakePort::notificationsOf (int32_t id) const
{
    const auto found = notifications.find (id);
    return found != notifications.end() ? found->second : 0;
}
