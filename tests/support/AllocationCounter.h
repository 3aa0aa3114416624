// Counting replacements of operator new/delete (per thread) and the scope
// that fails a test when an audio path allocated from the heap or a pool.
#pragma once

#include <cstdint>

namespace testing_support
{

uint64_t threadHeapAllocations(); // operator new calls made by this thread

// Counts heap and pool requests made by the current thread inside the scope.
class NoAllocScope
{
public:
    NoAllocScope();
    uint64_t heapAllocations() const;
    uint64_t poolRequests() const;
    bool allocated() const { return heapAllocations() + poolRequests() > 0; }

private:
    uint64_t heapAtStart;
    uint64_t poolAtStart;
};

} // namespace testing_support
