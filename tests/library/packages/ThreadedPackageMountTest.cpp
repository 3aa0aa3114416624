#include "library/packages/PackageReader.h"

#include "tests/library/packages/PackageTestSupport.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace threaded_package_mount_test
{

using namespace package_test;

// Mounts that read through one store (the instance store) take turns on its
// mount lock: the package entry is positioned and read by one mount at a
// time, so every thread receives every item whole, from a disk package and
// from one held in the reader's memory.
TEST (ThreadedPackageMount, MountsThroughOneReaderTakeTurns)
{
    testing_support::TempFolder temp;
    const std::string skin = package ("<ROM/>knob", toc (row ("ROM.XML", 0, 6) + row ("KNOB.PNG", 6, 4)));
    temp.writeFile ("DISK.Z2S", skin);
    const auto pool = newPool();
    CountedRef<FileStore> reader = makeCounted<FileStore> (pool, Text (temp.withSlash().c_str()));
    memoryEntry (*reader, "MEMORY.Z2S", skin);

    constexpr int threadCount = 4;
    constexpr int mountsPerThread = 40;
    std::vector<std::thread> threads;
    for (int t = 0; t < threadCount; ++t)
        threads.emplace_back ([&reader, &pool, t] {
            const Text path (t % 2 == 0 ? "DISK.Z2S" : "MEMORY.Z2S");
            for (int i = 0; i < mountsPerThread; ++i)
            {
                FileStore store (pool);
                EXPECT_TRUE (mountPackage (store, path, Text ("0"), OnlyNew::no, reader));
                EXPECT_EQ (imageOf (store, "ROM.XML"), "<ROM/>");
                EXPECT_EQ (imageOf (store, "KNOB.PNG"), "knob");
            }
        });
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ (reader->mountLock().counterValue(), 1);
}

} // namespace threaded_package_mount_test
