// MemoryPool: the memory pool of every large buffer. Hands out zeroed,
// 16-byte (in practice 64-byte) aligned areas behind a hidden header that
// records how to free them, keeps usage statistics, retries a failed request
// for half a second and then logs and throws "Memory request failed <bytes>".
// Held through CountedRef<MemoryPool>; alloc and free run on any thread.
// Also PoolBuffer (one counted block) and ChannelBufferSet (one buffer of
// doubles per channel).
#pragma once

#include "foundation/Text.h"
#include "foundation/CountedRef.h"
#include "foundation/PointerArray.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>

// Element type codes of a request.
enum PoolType : int32_t
{
    poolDoubles = 0, // 8 bytes
    poolFloats = 1,  // 4 bytes (1, 2 and 3)
    poolInt32 = 3,   // 4 bytes
    poolBytes = 5,   // 1 byte (4 and 5)
    poolInt16 = 6    // 2 bytes
};

// Pages a request asks for: ordinary, or large blocks aligned to and
// backed by huge pages where the system gives them (the convolver's
// spectrum blocks, streamed every period). A huge block's pages are
// resident when it is handed out; hugeOnFirstTouch leaves them to the first
// thread that touches them (blocks written whole before anything reads
// them, by a thread that may take the faults).
enum class PoolPages
{
    ordinary,
    huge,
    hugeOnFirstTouch
};

// The raw block source behind a pool (the signal layer's aligned allocator
// unless a test injects another; an injected one serves both kinds of
// pages).
struct PoolAllocator
{
    void* (*allocate) (size_t bytes);
    void (*release) (void* block);
    uint32_t retryPauseMillis = 100;
};

// The pool's own checks for stray stores, in any build (a sanitizer sees
// the system allocator's blocks, not what a pool keeps in them): each block
// gets a guard of guardBytes after its area, filled with a pattern that is
// checked when the block is freed; a freed block is filled with another
// pattern and held back until quarantineBytes of freed blocks stand behind
// it, then checked and released. A store past a block's end or into a
// freed block is reported with the block's size and the offset.
// The default pool turns them on when the environment has
// ZORVAN_POOL_CHECK=1 (a debug run of any build, a host included).
struct PoolChecks
{
    bool enabled = false;
    int64_t quarantineBytes = int64_t (64) << 20;
    // Told each fault found; the default writes it to stderr and aborts.
    void (*report) (const char* message) = nullptr;

    static constexpr int64_t guardBytes = 64;
    static constexpr unsigned char guardPattern = 0xFD;
    static constexpr unsigned char freedPattern = 0xFE;
    static PoolChecks fromEnvironment();
};

class MemoryPool
{
public:
    static constexpr int64_t overheadBytes = 32;
    static constexpr int64_t maxRequestBytes = int64_t (1) << 34; // larger requests are refused at once

    MemoryPool(); // checks as the environment asks (PoolChecks::fromEnvironment)
    explicit MemoryPool (PoolAllocator allocator, PoolChecks checks = {});
    ~MemoryPool(); // logs "CorePool main died"; blocks still out are not freed; held-back ones are checked and freed
    MemoryPool (const MemoryPool&) = delete;
    MemoryPool& operator= (const MemoryPool&) = delete;

    // A zeroed area of count elements of the type's size. Throws Text
    // "Memory request failed <bytes>" when memory is exhausted (after six
    // attempts) or the request cannot be represented.
    void* alloc (int32_t typeCode, int64_t count, const char* tag, PoolPages pages = PoolPages::ordinary); // [any]
    void free (void* area);                                         // [any] area from this pool
    void logStats();                                                // [any] three lines at level 2

    static int64_t elementSize (int32_t typeCode);
    int64_t allocatedBytes() const { return allocated.load(); }
    int64_t peakBytes() const { return peak.load(); }
    int64_t largestRequestBytes() const { return largestRequest.load(); }

    // Requests made by the calling thread, over every pool (tests prove
    // that audio paths do not allocate).
    static uint64_t threadRequestCount();

private:
    struct HeldBlock
    {
        void* raw;           // the allocator's block
        unsigned char* area; // what the pool handed out
        int64_t areaBytes;
    };

    [[noreturn]] void failRequest (int64_t bytes);
    void recordRequest (int64_t bytes);
    int64_t extraBytes() const; // the guard, where a sanitizer or the checks look
    void checkGuard (const unsigned char* area, int64_t areaBytes, int64_t blockBytes);
    void holdBack (void* raw, unsigned char* area, int64_t areaBytes); // the freed block, checked later
    void checkAndRelease (const HeldBlock& block);
    void reportFault (const char* what, const void* area, int64_t areaBytes, int64_t offset);

    PoolAllocator allocator;
    void* (*allocateHuge) (size_t bytes); // PoolPages::huge; allocator.release frees its blocks too
    void* (*allocateHugeOnFirstTouch) (size_t bytes); // PoolPages::hugeOnFirstTouch; likewise
    bool hugeComesZeroed = false;         // both huge allocators' blocks read as zeros already
    std::atomic<int64_t> allocated {0};      // bytes handed out, overhead included
    std::atomic<int64_t> peak {0};           // highest value of allocated
    std::atomic<int64_t> largestRequest {0}; // largest single request, overhead included
    PoolChecks checks;
    std::mutex heldLock;                     // guards held and heldBytes; taken only with checks
    std::deque<HeldBlock> held;              // freed blocks not yet released, oldest first
    int64_t heldBytes = 0;
};

// One block of a pool, returned to it when the buffer is emptied or dies.
// Owner: one holder; no lock of its own.
class PoolBuffer
{
public:
    PoolBuffer() = default;
    ~PoolBuffer() { release(); }
    PoolBuffer (const PoolBuffer&) = delete;
    PoolBuffer& operator= (const PoolBuffer&) = delete;
    PoolBuffer (PoolBuffer&& other) noexcept;
    PoolBuffer& operator= (PoolBuffer&& other) noexcept;

    // Empties the buffer, then (count > 0) takes a zeroed area from pool.
    void allocate (const CountedRef<MemoryPool>& pool, int32_t typeCode, int64_t count, const char* tag,
        PoolPages pages = PoolPages::ordinary);
    void allocateBytes (const CountedRef<MemoryPool>& pool, int64_t bytes, const char* tag, PoolPages pages = PoolPages::ordinary);
    void growBytes (const CountedRef<MemoryPool>& pool, int64_t bytes, const char* tag); // contents not kept
    void allocateHeader44 (const CountedRef<MemoryPool>& pool, const char* tag);
    void release(); // returns the block; the buffer is empty afterwards

    int64_t count() const { return elementCount; }
    int64_t sizeBytes() const { return elementCount * MemoryPool::elementSize (type); }
    bool isEmpty() const { return area == nullptr; }
    void* data() const { return area; }
    template <typename T>
    T* as() const { return static_cast<T*> (area); }
    double* doubles() const { return static_cast<double*> (area); }
    const CountedRef<MemoryPool>& pool() const { return owner; }

private:
    int64_t elementCount = 0;      // elements held; 0 when empty
    int32_t type = poolBytes;
    void* area = nullptr;          // caller's area, null when empty
    CountedRef<MemoryPool> owner;    // the pool the area came from
};

// Equal buffers of doubles, one per channel.
class ChannelBufferSet
{
public:
    ChannelBufferSet (const CountedRef<MemoryPool>& pool, int32_t frames, int16_t channels);
    ~ChannelBufferSet();
    ChannelBufferSet (const ChannelBufferSet&) = delete;
    ChannelBufferSet& operator= (const ChannelBufferSet&) = delete;

    double* channel (int32_t index) const { return buffers[static_cast<uint32_t> (index)]; }
    int32_t frames() const { return frameCount; }
    int16_t channels() const { return channelCount; }

private:
    CountedArray<double*> buffers;
    int32_t frameCount;
    int16_t channelCount;
    CountedRef<MemoryPool> pool;
};
