// The audio thread's lock figures: what a thread marked as an audio thread
// does with an EventLock (takes, failed tries, waits with their length) is
// noted under the lock's name; an unmarked thread leaves no trace. The
// table keeps one entry per name, one per unnamed lock, and counts what it
// cannot keep.
#include "foundation/EventLock.h"
#include "platform/os/LockWaits.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace threaded_lock_waits_test
{

const os::LockWaitReport::Entry* findEntry (const os::LockWaitReport& report, const char* name, os::LockKind kind)
{
    for (int32_t i = 0; i < report.count; ++i)
        if (std::strcmp (report.entries[i].name, name) == 0 && report.entries[i].kind == static_cast<uint32_t> (kind))
            return &report.entries[i];
    return nullptr;
}

TEST (ThreadedLockWaits, AMarkedThreadsTakesTriesAndWaitsAreNotedUnderTheLocksName)
{
    auto report = std::make_unique<os::LockWaitReport>();
    os::fillLockWaitReport (*report, true); // from here on

    constexpr auto holdAfterWaiterCame = std::chrono::milliseconds (3);
    EventLock lock ("testedLock");
    lock.acquire(); // unmarked: not noted
    std::thread audio ([&lock] {
        const os::AudioThreadScope mark;
        EXPECT_FALSE (lock.tryAcquire()); // a failed try
        lock.acquire();                   // a wait, then a take
        lock.release();
        lock.acquire(); // a take at once
        lock.release();
    });
    const auto hang = std::chrono::steady_clock::now() + std::chrono::seconds (30);
    while (! lock.hasWaiters() && std::chrono::steady_clock::now() < hang)
        std::this_thread::yield();
    std::this_thread::sleep_for (holdAfterWaiterCame);
    lock.release();
    audio.join();
    lock.acquire(); // unmarked again
    lock.release();

    os::fillLockWaitReport (*report, true);
    const os::LockWaitReport::Entry* figures = findEntry (*report, "testedLock", os::LockKind::eventLock);
    ASSERT_NE (figures, nullptr);
    EXPECT_EQ (figures->takes, 2u);
    EXPECT_EQ (figures->failedTries, 1u);
    EXPECT_EQ (figures->waits, 1u);
    EXPECT_GE (figures->longestWaitNanos, uint64_t (std::chrono::nanoseconds (holdAfterWaiterCame).count()));
    EXPECT_LT (figures->longestWaitNanos, uint64_t (30) * 1000000000u); // a hang bound only
    EXPECT_EQ (figures->totalWaitNanos, figures->longestWaitNanos);
    // The lock's event, which the waiting thread waited on, carries its name.
    const os::LockWaitReport::Entry* event = findEntry (*report, "testedLock", os::LockKind::eventMutex);
    ASSERT_NE (event, nullptr);
    EXPECT_GE (event->takes, 1u);

    // A clearing report starts again: nothing since.
    os::fillLockWaitReport (*report, false);
    EXPECT_EQ (findEntry (*report, "testedLock", os::LockKind::eventLock), nullptr);
}

TEST (ThreadedLockWaits, AnAudioThreadsReleaseLetsAWaiterIn)
{
    // The audio thread's release sets the lock's event only when its mutex is
    // free; the waiter enters all the same (at worst after its 1 ms slice).
    EventLock lock ("handedLock");
    std::atomic<bool> held {false};
    int32_t rounds = 0;
    std::thread audio ([&] {
        const os::AudioThreadScope mark;
        for (int32_t round = 0; round < 20; ++round)
        {
            lock.acquire();
            held.store (true);
            while (! lock.hasWaiters())
                std::this_thread::yield();
            lock.release();
            while (held.load())
                std::this_thread::yield();
        }
    });
    for (int32_t round = 0; round < 20; ++round)
    {
        while (! held.load())
            std::this_thread::yield();
        lock.acquire(); // waits until the audio thread's release
        lock.release();
        ++rounds;
        held.store (false);
    }
    audio.join();
    EXPECT_EQ (rounds, 20); // and no hang
}

TEST (ThreadedLockWaits, OneEntryPerNameOnePerUnnamedLockAndWhatDoesNotFitIsCounted)
{
    auto table = std::make_unique<os::LockWaitTable>();
    // Two locks of one name (two engines' process locks) share an entry,
    // even when their name texts lie apart.
    const std::string copiedName = "sharedName";
    int first = 0;
    int second = 0;
    table->noteTake (&first, "sharedName", os::LockKind::eventLock);
    table->noteTake (&second, copiedName.c_str(), os::LockKind::eventLock);
    table->noteTake (&second, "sharedName", os::LockKind::eventMutex);
    // Unnamed locks fill the rest of the table; the ones past it are counted.
    const int32_t capacity = os::LockWaitTable::capacity;
    std::vector<char> unnamed (static_cast<size_t> (capacity + 10));
    for (char& lock : unnamed)
        table->noteWaitedTake (&lock, nullptr, os::LockKind::eventLock, 1000);

    std::vector<os::LockFigures> figures (static_cast<size_t> (capacity));
    const int32_t count = table->collect (figures.data(), capacity, true);
    EXPECT_EQ (count, capacity);
    EXPECT_EQ (table->notesLeftOut(), 12u); // 2 named entries and 254 unnamed fill it
    int32_t named = 0;
    for (int32_t i = 0; i < count; ++i)
    {
        const os::LockFigures& lock = figures[static_cast<size_t> (i)];
        if (lock.name == nullptr)
        {
            EXPECT_EQ (lock.takes, 1u);
            EXPECT_EQ (lock.waits, 1u);
            EXPECT_EQ (lock.longestWaitNanos, 1000u);
            continue;
        }
        ++named;
        EXPECT_STREQ (lock.name, "sharedName");
        EXPECT_EQ (lock.takes, lock.kind == os::LockKind::eventLock ? 2u : 1u);
    }
    EXPECT_EQ (named, 2);
    // The waits come first: the longest waits are what a report keeps.
    EXPECT_EQ (figures[0].longestWaitNanos, 1000u);
    // Cleared: the entries stay, their figures start again.
    EXPECT_EQ (table->collect (figures.data(), capacity, false), 0);
    table->noteTake (&first, "sharedName", os::LockKind::eventLock);
    ASSERT_EQ (table->collect (figures.data(), capacity, false), 1);
    EXPECT_EQ (figures[0].takes, 1u);
}

} // namespace threaded_lock_waits_test
