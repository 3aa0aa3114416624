/*
 * Keeps a queue between the threads that post and the one thread that delivers. post appends under
 * itemLock; run empties the list through the callback, one item per lock hold, then waits on wake
 * for at most one period. requestStop sets wake, so a stop need not sit out that wait.
 */
#include "editor/EditorListenerThread.h"

#include <algorithm>
#include <cmath>

namespace
{

int32_t periodFromSeconds (double seconds)
{
    const double millis = seconds * 1000.0;
    // Written as a negated test so that NaN, like zero and negative periods, gives 1 ms; 0.02
    // gives 20, and 90 seconds is held to 60000.
    if (! (millis >= 1.0))
        return 1;
    return static_cast<int32_t> (std::min (millis, 60000.0));
}

} // namespace

EditorListenerThread::EditorListenerThread (double periodSeconds, Callback callback)
    : WorkerThread ("EditorListenerThread"), period (periodFromSeconds (periodSeconds)), deliver (std::move (callback))
{
    resume();
}

EditorListenerThread::~EditorListenerThread()
{
    // Joined before ports and the callback are torn down, since run uses the callback without a
    // lock.
    stopAndJoin();
    for (EditorPort* port : ports)
        port->removeListener (*this);
    ports.clear();
    dropPending(); // anything a port posted before it forgot us
}

void EditorListenerThread::registerWith (EditorPort& port, void* target, const ListenerKey& key, ListenerList list)
{
    if (std::find (ports.begin(), ports.end(), &port) == ports.end())
        ports.push_back (&port);
    port.addListener (*this, target, key, list);
}

void EditorListenerThread::post (const ListenerItem& item)
{
    EventLock::Scoped hold (itemLock);
    items.push_back (item);
}

int32_t EditorListenerThread::pendingCount()
{
    EventLock::Scoped hold (itemLock);
    return static_cast<int32_t> (items.size());
}

void EditorListenerThread::requestStop()
{
    WorkerThread::requestStop();
    wake.set();
}

bool EditorListenerThread::takeOldest (ListenerItem& item)
{
    EventLock::Scoped hold (itemLock);
    if (items.empty())
        return false;
    item = items.front();
    items.pop_front();
    return true;
}

void EditorListenerThread::dropPending()
{
    EventLock::Scoped hold (itemLock);
    items.clear();
}

void EditorListenerThread::run()
{
    while (! isStopping())
    {
        ListenerItem item;
        // The stop is checked again before each item, so what remains of a burst is dropped.
        while (! isStopping() && takeOldest (item))
            if (deliver)
                deliver (item);
        if (! isStopping())
            wake.wait (static_cast<uint32_t> (period));
    }
    dropPending();
}
