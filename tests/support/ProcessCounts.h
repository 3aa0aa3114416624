// What this process holds now, for the tests that count it over many
// cycles of making and destroying: its threads and its heap bytes in use.
// Plain C library calls only, so that a driver built without our libraries
// can count too.
#pragma once

#include <cstdint>
#include <dirent.h>
#include <malloc.h>

namespace testing_support
{

// The threads this process runs now (the entries of /proc/self/task).
inline int32_t threadCount ()
{
    int32_t count = 0;
    if (DIR* folder = opendir ("/proc/self/task"))
    {
        while (const dirent* entry = readdir (folder))
            count += entry->d_name[0] != '.' ? 1 : 0;
        closedir (folder);
    }
    return count;
}

// Heap bytes in use: the C library's arenas (all threads') and its blocks
// mapped on their own. Not the resident size: that also counts free memory
// the allocator keeps in partly used pages and arenas, which moves by
// megabytes over cycles whose bytes in use move by a few kB.
inline int64_t heapBytesInUse ()
{
    const struct mallinfo2 heap = mallinfo2 ();
    return static_cast<int64_t> (heap.uordblks + heap.hblkhd);
}

} // namespace testing_support
