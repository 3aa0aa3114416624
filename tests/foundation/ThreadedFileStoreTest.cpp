#include "foundation/FileStore.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <set>
#include <thread>
#include <vector>

namespace threaded_file_store_test
{

// Threads that register, fill and look up their own entries in one store
// meet only in its containers: every entry keeps a distinct id and its own
// bytes, and each thread finds its entries by name and by id.
TEST (ThreadedFileStore, ConcurrentRegistrationsKeepDistinctIdsAndFindTheirEntries)
{
    constexpr int threadCount = 4;
    constexpr int namesPerThread = 150;
    FileStore store (makeCounted<MemoryPool>());
    std::vector<std::vector<int32_t>> ids (threadCount);
    std::vector<std::thread> threads;
    for (int t = 0; t < threadCount; ++t)
        threads.emplace_back ([&store, &ids, t] {
            for (int i = 0; i < namesPerThread; ++i)
            {
                char name[32] = {};
                std::snprintf (name, sizeof name, "T%d\\V%d.WAV", t, i);
                const int32_t id = store.registerEntry (Text (name), FileStore::Lookup::anyMatch,
                                                        FileStore::Indexing::byName)
                                       .id;
                store.setData (id, name, static_cast<int32_t> (std::strlen (name)), "0",
                               FileStore::PackagePathUpdate::replace);
                ids[static_cast<size_t> (t)].push_back (id);
                EXPECT_EQ (store.findId (Text (name)), id);
                EXPECT_EQ (store.entryText (id), Text (name));
            }
        });
    for (std::thread& thread : threads)
        thread.join();

    std::set<int32_t> distinct;
    for (const std::vector<int32_t>& list : ids)
        distinct.insert (list.begin(), list.end());
    EXPECT_EQ (distinct.size(), size_t (threadCount * namesPerThread));
    EXPECT_EQ (store.entryCount(), threadCount * namesPerThread);
}

} // namespace threaded_file_store_test
