/*
 * Runs the shared buffer registry, the name tree and the console lines under several threads and
 * checks their contents and counts. The registry tests pass a callback that only counts, so each
 * buffer handed back shows up in freedCount. The tree and console tests let one thread read while
 * others write, then check the final state once the writers are joined.
 */
#include "foundation/ConsoleLines.h"
#include "foundation/NameTree.h"
#include "foundation/SharedBufferRegistry.h"
#include "platform/os/OsText.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace threaded_registry_test
{

std::atomic<int> freedCount {0};

// Called once per buffer, so a stereo pair adds 2. It frees nothing, as the buffers belong to the
// tests.
void countFree (void*, MemoryPool*, double*) { freedCount.fetch_add (1); }

TEST (ThreadedRegistry, AReleaseFromAnotherThreadWaitsUntilTheBatchCloses)
{
    // The counter is shared by the tests of this file, so each one that uses it starts by clearing
    // it.
    freedCount.store (0);
    SharedBufferRegistry registry (CountedRef<MemoryPool> (new MemoryPool()));
    double buffers[4] {};
    int engineA = 0;
    int engineB = 0;
    double* left = &buffers[0];
    double* right = &buffers[1];
    registry.beginName (Text ("Room.z2s"), SharedBufferRegistry::Share::yes);
    const int32_t id = registry.acquire (&countFree, nullptr, left, right, Text ("room.wav"), 1, 2, 3, 4, &engineA, 0);
    registry.endName();

    // Engine B loads the same program; while its batch is open, engine A
    // goes away on another thread.
    registry.beginName (Text ("Room.z2s"), SharedBufferRegistry::Share::yes);
    std::atomic<bool> released {false};
    std::thread destroyer ([&] {
        registry.release (id, SharedBufferRegistry::Force::no, SharedBufferRegistry::KeepName::no);
        released.store (true);
    });
    // Gives the other thread time to reach release(). If it starts late, the check below still
    // holds, so a slow machine can't make it fail.
    std::this_thread::sleep_for (std::chrono::milliseconds (50));
    EXPECT_FALSE (released.load()); // still waiting for the batch
    double* leftB = &buffers[2];
    double* rightB = &buffers[3];
    // The same name, file and figures give back the id already held, and the pair offered by
    // engine B is freed at once as surplus.
    EXPECT_EQ (registry.acquire (&countFree, nullptr, leftB, rightB, Text ("room.wav"), 1, 2, 3, 4, &engineB, 0), id);
    EXPECT_EQ (freedCount.load(), 2); // engine B's own pair only
    // Must come before the join: the destroyer is waiting for this batch to close, and joining
    // first would hang.
    registry.endName();
    destroyer.join();

    EXPECT_TRUE (released.load());
    EXPECT_EQ (freedCount.load(), 2); // the shared pair still has engine B as its user
    EXPECT_EQ (registry.usersOf (id), 1);
    registry.release (id, SharedBufferRegistry::Force::no, SharedBufferRegistry::KeepName::no);
    EXPECT_EQ (freedCount.load(), 4);
}

TEST (ThreadedRegistry, ConcurrentLoadsAndReleasesFreeEveryPairExactlyOnce)
{
    freedCount.store (0);
    constexpr int threads = 4;
    constexpr int rounds = 300;
    std::vector<double> buffers (threads * rounds * 2);
    {
        SharedBufferRegistry registry (CountedRef<MemoryPool> (new MemoryPool()));
        std::vector<std::thread> engines;
        for (int t = 0; t < threads; ++t)
            engines.emplace_back ([&, t] {
                std::vector<int32_t> held;
                for (int r = 0; r < rounds; ++r)
                {
                    // Every load gets a pair of its own: thread 1 in round 2 uses elements 604 and
                    // 605. No buffer is offered twice, so the final count shows both missed and
                    // repeated frees.
                    double* left = &buffers[static_cast<size_t> ((t * rounds + r) * 2)];
                    double* right = left + 1;
                    registry.beginName (Text ("Shared.z2s"), SharedBufferRegistry::Share::yes);
                    // The seven file names come round again and again on all threads, so most
                    // loads meet an entry that may already exist. The address of element t serves
                    // as the thread's user key.
                    held.push_back (registry.acquire (&countFree, nullptr, left, right,
                                                      Text (os::formatText ("f%d.wav", r % 7).c_str()), 1, 2, 3, 4,
                                                      &buffers[static_cast<size_t> (t)], 0));
                    registry.endName();
                    // Every third round gives back the oldest id, 100 of a thread's 300, so 200
                    // are still held when the registry goes.
                    if (r % 3 == 2)
                    {
                        registry.release (held.front(), SharedBufferRegistry::Force::no, SharedBufferRegistry::KeepName::no);
                        held.erase (held.begin());
                    }
                }
            });
        for (std::thread& engine : engines)
            engine.join();
    } // the rest goes with the registry
    EXPECT_EQ (freedCount.load(), threads * rounds * 2);
}

TEST (ThreadedRegistry, NameTreeStaysConsistentUnderConcurrentWritersAndAWalker)
{
    NameTree<NamedText> tree;
    constexpr int writers = 3;
    constexpr int names = 400;
    std::atomic<bool> stop {false};
    // The walker only steps: an item may be removed (and freed) by a writer
    // as soon as the walk has handed out its pointer.
    std::atomic<int64_t> steps {0};
    std::thread walker ([&] {
        while (! stop.load())
        {
            auto cursor = tree.first();
            while (tree.next (cursor) != nullptr)
                steps.fetch_add (1, std::memory_order_relaxed);
        }
    });
    std::vector<std::thread> threads;
    for (int w = 0; w < writers; ++w)
        threads.emplace_back ([&, w] {
            for (int round = 0; round < 3; ++round)
            {
                // Names added again in later rounds are kept as duplicates. Each round adds 400
                // and removes the 200 even ones, so a writer ends with three copies of each odd
                // name, 600 items, and three writers with 1800. The letters a, b and c keep the
                // writers off each other's names.
                for (int i = 0; i < names; ++i)
                    tree.add (Text (os::formatText ("%c%04d", 'a' + w, i).c_str()));
                for (int i = 0; i < names; i += 2)
                    tree.remove (Text (os::formatText ("%c%04d", 'a' + w, i).c_str()));
            }
        });
    for (std::thread& thread : threads)
        thread.join();
    stop.store (true);
    walker.join();

    EXPECT_EQ (tree.count(), writers * (names * 3 - names / 2 * 3));
    auto cursor = tree.first();
    int walked = 0;
    Text previous ("");
    while (NamedText* item = tree.next (cursor))
    {
        // Equal neighbours are allowed because of those duplicates.
        EXPECT_TRUE (previous <= item->name);
        previous = item->name;
        ++walked;
    }
    EXPECT_EQ (walked, tree.count());
}

TEST (ThreadedRegistry, ConsoleReadersSeeConsistentSetsOfLines)
{
    ConsoleLines console (4, 32);
    constexpr int lines = 3000;
    std::atomic<bool> done {false};
    std::thread writer ([&] {
        for (int i = 0; i < lines; ++i)
            console.push (Text (os::formatText ("%d", i).c_str()));
        done.store (true);
    });
    std::vector<Text> copy (4);
    bool consistent = true;
    while (! done.load())
    {
        // Takes all four lines in one call; reading them one by one would let a push slip in
        // between and break the sequence.
        console.copyAll (copy.data());
        for (size_t i = 1; i < copy.size(); ++i)
            if (! copy[i].isEmpty() && std::stoi (copy[i].toStdString()) != std::stoi (copy[i - 1].toStdString()) + 1)
                consistent = false;
    }
    writer.join();
    EXPECT_TRUE (consistent);
    // The newest line sits at the highest index, so index 3 holds 2999 at the end.
    EXPECT_EQ (console.line (3), Text (lines - 1));
}

} // namespace threaded_registry_test
