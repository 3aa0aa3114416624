// The listener thread: notifications delivered in order, pending items
// dropped when it stops, registrations removed when it goes; and the
// frame's draw lock, which a render waits for.
#include "editor/EditorFrame.h"
#include "editor/EditorListenerThread.h"
#include "tests/editor/support/FakeMessagePort.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace threaded_editor_listener_test
{

using Clock = std::chrono::steady_clock;

// What the callback received, for the test thread to wait on.
class Received
{
public:
    // Called on the listener thread. The item is added under the mutex that waitFor() checks with,
    // so an arrival cannot slip in between that check and the wait.
    void add (const ListenerItem& item)
    {
        const std::lock_guard<std::mutex> hold (mutex);
        items.push_back (item);
        changed.notify_all();
    }
    // Waits up to a generous limit (a hang, not a speed) for count items.
    bool waitFor (size_t count)
    {
        std::unique_lock<std::mutex> hold (mutex);
        // The condition is checked before the first wait, so items that came earlier count, and a
        // wake-up without enough items goes back to waiting. After ten seconds the answer is
        // false.
        return changed.wait_for (hold, std::chrono::seconds (10), [&] { return items.size() >= count; });
    }
    // Returns a copy, which the test can read without a lock while the listener thread goes on
    // adding.
    std::vector<ListenerItem> all()
    {
        const std::lock_guard<std::mutex> hold (mutex);
        return items;
    }

private:
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<ListenerItem> items;
};

TEST (EditorListenerThread, DeliversEveryNotificationInOrderToItsTarget)
{
    FakeMessagePort port;
    Received received;
    int editor = 0;
    // The period is given in seconds and reported in milliseconds, hence 0.02 and 20.
    EditorListenerThread listener (0.02, [&received] (const ListenerItem& item) { received.add (item); });
    EXPECT_EQ (listener.periodMillis(), 20);
    for (const int32_t id : {browseHeaderMessage, guiStateMessage, textEntryMessage})
        listener.registerWith (port, &editor, ListenerKey::forMessage (id, &port), ListenerList::notifications);

    port.notifyKey (browseHeaderMessage);
    port.notifyKey (guiStateMessage);
    port.notifyKey (pointerMessage); // nobody registered
    port.notifyKey (browseHeaderMessage);
    port.notifyKey (textEntryMessage);
    // Five notifications were sent, but the pointer message matches no registration, so four is
    // the full number.
    ASSERT_TRUE (received.waitFor (4));
    const std::vector<ListenerItem> items = received.all();
    ASSERT_EQ (items.size(), 4u);
    const int32_t expected[] {browseHeaderMessage, guiStateMessage, browseHeaderMessage, textEntryMessage};
    for (size_t i = 0; i < 4; ++i)
    {
        EXPECT_EQ (items[i].key.messageId(), expected[i]);
        EXPECT_EQ (items[i].key.kind(), ListenerKey::notificationKind);
        EXPECT_EQ (items[i].key.words[1], reinterpret_cast<uintptr_t> (&port));
        EXPECT_EQ (items[i].target, &editor);
        EXPECT_EQ (items[i].value, 0.0f);
    }
    // An item leaves the pending count before its callback runs, so nothing is left once the
    // fourth was received.
    EXPECT_EQ (listener.pendingCount(), 0);
}

TEST (EditorListenerThread, StoppingDropsThePendingItemsAndDestructionUnregisters)
{
    FakeMessagePort port;
    std::mutex gate;
    std::unique_lock<std::mutex> closed (gate); // the first delivery waits here
    Received received;
    // The item is recorded before the callback waits at the gate. When waitFor (1) returns, the
    // thread is therefore held in its first delivery and cannot take another.
    auto listener = std::make_unique<EditorListenerThread> (0.001, [&] (const ListenerItem& item) {
        received.add (item);
        const std::lock_guard<std::mutex> pass (gate);
    });
    listener->registerWith (port, nullptr, ListenerKey::forMessage (guiStateMessage, &port), ListenerList::notifications);
    // The same key in the other list counts as a second registration, yet notifyKey() posts to the
    // notifications list alone, so each call below still yields one item.
    listener->registerWith (port, nullptr, ListenerKey::forMessage (guiStateMessage, &port), ListenerList::parameters);
    EXPECT_EQ (port.registrationCount(), 2);

    port.notifyKey (guiStateMessage);
    ASSERT_TRUE (received.waitFor (1)); // now inside the callback
    for (int i = 0; i < 5; ++i)
        port.notifyKey (guiStateMessage);
    // Five, not six: the item now being delivered is no longer pending.
    EXPECT_EQ (listener->pendingCount(), 5);
    // The stop is requested while the callback is still held, or the thread could deliver more
    // items once the gate opens. The gate has to open before stopAndJoin(), which would otherwise
    // wait for a callback that waits for this thread.
    listener->requestStop();
    closed.unlock();
    listener->stopAndJoin();
    EXPECT_EQ (listener->pendingCount(), 0);
    EXPECT_EQ (received.all().size(), 1u);

    listener.reset();
    EXPECT_EQ (port.registrationCount(), 0);
    port.notifyKey (guiStateMessage); // nobody left to post to
}

// Zero and NaN both become the minimum of 1 ms, and 2.5 ms becomes 2. The callbacks can be empty
// because nothing is ever posted to these listeners.
TEST (EditorListenerThread, PeriodsAreWholeMillisecondsOfAtLeastOne)
{
    EditorListenerThread zero (0.0, {});
    EditorListenerThread notANumber (std::nan (""), {});
    EditorListenerThread fine (0.0025, {});
    EXPECT_EQ (zero.periodMillis(), 1);
    EXPECT_EQ (notANumber.periodMillis(), 1);
    EXPECT_EQ (fine.periodMillis(), 2);
}

TEST (EditorFrame, ARenderWaitsForTheDrawLockAndCountsTheCollision)
{
    EditorFrame frame (64, 32, nullptr, ReadOnly::no);
    frame.drawLock().acquire();
    std::atomic<bool> rendered {false};
    std::thread window ([&] {
        gui::Image image;
        frame.render (image);
        rendered = true;
    });
    // The collision is counted before the render gets the lock, so this loop ends while the lock
    // is still held here and the window thread is known to be waiting.
    while (frame.drawCollisions() == 0)
        std::this_thread::yield();
    EXPECT_FALSE (rendered.load());
    frame.drawLock().release();
    window.join();
    EXPECT_TRUE (rendered.load());
    // One waiting render adds one to the count, however long it waited.
    EXPECT_EQ (frame.drawCollisions(), 1);

    gui::Image sized;
    // The empty image has no earlier contents to build on, so a single rectangle covers
    // everything. The lock is free this time and the count stays as it was.
    EXPECT_EQ (frame.renderDirty (sized).size(), 1u); // a new target: the whole frame, one lock
    EXPECT_EQ (frame.drawCollisions(), 1);
}

} // namespace threaded_editor_listener_test
