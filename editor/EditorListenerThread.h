// EditorListenerThread: the thread that delivers the message port's
// notifications to an open editor. The port posts a ListenerItem for every
// notification of a message the thread registered for; the thread wakes
// every period, delivers every pending item, oldest first, through its
// callback, and sleeps again, so a burst is handled within one period.
// Owner: the editor, from the panel's open to its close. Destruction stops
// the thread (pending items are dropped) and removes its registrations from
// every port it registered with.
// Threads: post [any] (the port, under its listener lock); the callback
// runs on this thread without any lock of the thread held; the lock guards
// only the item list, for one append or one removal.
#pragma once

#include "editor/EditorPort.h"
#include "foundation/EventLock.h"
#include "foundation/WorkerThread.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <vector>

class EditorListenerThread : public WorkerThread
{
public:
    using Callback = std::function<void (const ListenerItem& item)>;

    // Starts the thread with a period of int(periodSeconds x 1000) ms (at
    // least 1 ms): 20 ms for the editor's 0.02.
    EditorListenerThread (double periodSeconds, Callback callback);
    ~EditorListenerThread() override;

    // Registers with the port for the key's message and remembers the port,
    // so that destruction unregisters from it.
    void registerWith (EditorPort& port, void* target, const ListenerKey& key, ListenerList list); // [owner]

    void post (const ListenerItem& item); // [any]
    int32_t pendingCount();               // [any]
    int32_t periodMillis() const { return period; }

    void requestStop() override; // [any] also wakes the thread

protected:
    void run() override; // [listener]

private:
    bool takeOldest (ListenerItem& item);
    void dropPending();

    const int32_t period;            // milliseconds between passes
    const Callback deliver;
    EventLock itemLock {"listenerItemLock"};              // guards items for one append or removal
    std::deque<ListenerItem> items;  // oldest first; under itemLock
    std::vector<EditorPort*> ports;  // registered with; [owner]
    EventHandle wake;                // set by requestStop
};
