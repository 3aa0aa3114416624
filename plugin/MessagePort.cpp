/*
 * Passes property reads and writes through one lock and fans change notices out to listener
 * threads under another. The Locked calls hold portLock around the plain getPropertySize,
 * getProperty and setProperty, whose versions here refuse every request. Notices are posted to the
 * threads registered for a matching message id, with listenerLock held during the posting.
 */
#include "plugin/MessagePort.h"

#include <algorithm>

int32_t MessagePort::setPropertyLocked (int32_t id, int32_t index, int32_t reserved, const void* data, int32_t sizeBytes)
{
    EventLock::Scoped hold (portLock);
    return setProperty (id, index, reserved, data, sizeBytes);
}

int32_t MessagePort::getPropertyLocked (int32_t id, int32_t index, int32_t reserved, void* buffer, int32_t capacityBytes,
                                        int32_t& sizeBytes)
{
    EventLock::Scoped hold (portLock);
    int32_t size = 0;
    // The size is asked first, under the same hold as the read, so both describe one state. A null
    // buffer makes this a size query: the code stays done and no data is copied.
    int32_t code = getPropertySize (id, index, reserved, size);
    if (code != done)
        size = 0;
    else if (buffer != nullptr)
        code = getProperty (id, index, reserved, buffer, capacityBytes);
    sizeBytes = size;
    return code;
}

int32_t MessagePort::getProperty (int32_t, int32_t, int32_t, void*, int32_t)
{
    return refused;
}

int32_t MessagePort::setProperty (int32_t, int32_t, int32_t, const void*, int32_t)
{
    return refused;
}

int32_t MessagePort::getPropertySize (int32_t, int32_t, int32_t, int32_t&)
{
    return refused;
}

void MessagePort::notifyKey (int32_t id)
{
    EventLock::Scoped hold (listenerLock);
    for (const Registration& registration : notificationListeners)
        if (registration.key.messageId() == id)
            registration.thread->post ({registration.target, registration.key, 0.0f});
}

void MessagePort::notifyParameter (int32_t key, float value, void* source)
{
    // The host is told first, outside the listener lock: its call may reach
    // back into the effect.
    parameterChanged (key, value);
    EventLock::Scoped hold (listenerLock);
    // The message carries the caller's source, where notifyKey passes the registered target.
    for (const Registration& registration : parameterListeners)
        if (registration.key.messageId() == key)
            registration.thread->post ({source, registration.key, value});
}

int32_t MessagePort::setPropertyLocked (int32_t id, const void* data, int32_t sizeBytes)
{
    return setPropertyLocked (id, 0, 0, data, sizeBytes);
}

int32_t MessagePort::getPropertyLocked (int32_t id, void* buffer, int32_t capacityBytes, int32_t& sizeBytes)
{
    return getPropertyLocked (id, 0, 0, buffer, capacityBytes, sizeBytes);
}

int32_t MessagePort::addListener (EditorListenerThread& thread, void* target, const ListenerKey& key, ListenerList list)
{
    EventLock::Scoped hold (listenerLock);
    // Duplicates are kept, so a key registered twice is posted twice. Only the thread's address is
    // stored: it must call removeListener before it is destroyed.
    registrations (list).push_back ({&thread, target, key});
    return done;
}

void MessagePort::removeListener (EditorListenerThread& thread)
{
    EventLock::Scoped hold (listenerLock);
    for (ListenerList list : {ListenerList::notifications, ListenerList::parameters})
    {
        std::vector<Registration>& found = registrations (list);
        // Drops the thread's registrations for all its targets. Posts run under this same lock, so
        // none reaches the thread after the return unless it registers again.
        std::erase_if (found, [&thread] (const Registration& r) { return r.thread == &thread; });
        if (found.empty())
            found.shrink_to_fit();
    }
}

int32_t MessagePort::registrationCount (ListenerList list)
{
    EventLock::Scoped hold (listenerLock);
    return static_cast<int32_t> (registrations (list).size());
}

int32_t MessagePort::setMessage (int32_t id, const void* data, int32_t sizeBytes)
{
    return setPropertyLocked (id, 0, 0, data, sizeBytes);
}

int32_t MessagePort::getMessage (int32_t id, void* data, int32_t sizeBytes)
{
    int32_t answered = 0;
    const int32_t code = getPropertyLocked (id, 0, 0, data, sizeBytes, answered);
    // The size must match exactly: a 4-byte property read with sizeBytes 8 is refused, though data
    // may already have been written.
    return code == done && answered == sizeBytes ? done : refused;
}
