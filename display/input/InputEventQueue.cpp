/*
 * Keeps events of all kinds in one deque in the order pushed, with every queue operation holding
 * the same lock for its whole pass. Takers ask by kind, so one kind waiting does not hold back
 * another.
 */
#include "display/input/InputEventQueue.h"

#include <algorithm>

void InputEvent::setFlagByte (int32_t index, uint8_t value)
{
    // Index must be 0 to 3. Index 1 with value 0xAB shifts by 8 and turns c from 0x11223344 into
    // 0x1122AB44.
    const uint32_t shift = static_cast<uint32_t> (8 * index);
    const uint32_t cleared = static_cast<uint32_t> (c) & ~(0xFFu << shift);
    c = static_cast<int32_t> (cleared | (static_cast<uint32_t> (value) << shift));
}

InputEventQueue::InputEventQueue() : lock (new EventLock ("inputQueueLock"))
{
}

bool InputEventQueue::push (const InputEvent& event)
{
    if (! InputEvent::isKnownKind (event.kind))
        return false;
    EventLock::Scoped hold (*lock);
    events.push_back (event);
    return true;
}

bool InputEventQueue::take (int16_t kind, InputEvent& out, Take mode)
{
    EventLock::Scoped hold (*lock);
    bool taken = false;
    for (auto event = events.begin(); event != events.end();)
    {
        if (event->kind != kind)
        {
            ++event;
            continue;
        }
        // With A, B, C queued, allKeepNewest ends on C and the other modes keep A; without a match
        // out stays untouched.
        if (! taken || mode == Take::allKeepNewest)
            out = *event;
        taken = true;
        event = events.erase (event);
        if (mode == Take::oldest)
            break;
    }
    return taken;
}

void InputEventQueue::removeAll (int16_t kind)
{
    EventLock::Scoped hold (*lock);
    events.erase (std::remove_if (events.begin(), events.end(), [kind] (const InputEvent& event) { return event.kind == kind; }),
                  events.end());
}

int32_t InputEventQueue::size()
{
    EventLock::Scoped hold (*lock);
    return static_cast<int32_t> (events.size());
}
