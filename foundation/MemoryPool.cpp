/*
 * Carves each area out of a larger raw block and stores the raw pointer and size just below it, so
 * free needs nothing but the area's address. A block goes from alloc to free and, with the checks
 * on, through holdBack and checkAndRelease before the allocator gets it back. Usage counters are
 * atomics, and the one lock covers just the queue of held blocks. PoolBuffer and ChannelBufferSet
 * tie areas to object lifetimes and keep a reference to the pool, so it outlives what they hold.
 */
#include "foundation/MemoryPool.h"

#include "foundation/DebugLog.h"
#include "foundation/MemoryPoisoning.h"
#include "platform/dsp/DspMemory.h"
#include "platform/os/OsClock.h"
#include "platform/os/OsText.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace
{
thread_local uint64_t requestsOnThisThread = 0;

struct BlockHeader
{
    void* raw;        // the allocator's block
    int64_t bytes;    // requested bytes, overhead included
};
// headerOf steps back and alloc steps forward by a literal 16, so the header must keep exactly
// this size.
static_assert (sizeof (BlockHeader) == 16);

BlockHeader* headerOf (void* area)
{
    return reinterpret_cast<BlockHeader*> (static_cast<unsigned char*> (area) - 16);
}

// The first byte from start on that is not value, or -1.
int64_t firstOtherByte (const unsigned char* start, int64_t bytes, unsigned char value)
{
    const unsigned char* const end = start + bytes;
    const unsigned char* const found = std::find_if (start, end, [value] (unsigned char b) { return b != value; });
    return found == end ? -1 : found - start;
}

void reportAndAbort (const char* message)
{
    std::fprintf (stderr, "%s\n", message);
    std::fflush (stderr);
    std::abort();
}

void updateMaximum (std::atomic<int64_t>& maximum, int64_t candidate)
{
    // A failed exchange reloads current, so the loop ends once another thread has stored something
    // as large. With 100 stored and threads offering 150 and 120, 150 remains whichever comes
    // first.
    int64_t current = maximum.load();
    while (candidate > current && ! maximum.compare_exchange_weak (current, candidate))
    {
    }
}
} // namespace

PoolChecks PoolChecks::fromEnvironment()
{
    PoolChecks checks;
    const char* value = std::getenv ("ZORVAN_POOL_CHECK");
    // Exactly "1" turns the checks on; an unset variable, "0" or "true" leaves them off.
    checks.enabled = value != nullptr && std::strcmp (value, "1") == 0;
    return checks;
}

MemoryPool::MemoryPool() : MemoryPool (PoolAllocator {&dsp::dspMalloc, &dsp::dspFree}, PoolChecks::fromEnvironment())
{
    // Spectra of long kernels run to tens of megabytes: zeroed and faulted
    // in by the kernel in one call, not by a memset page by page.
    allocateHuge = &dsp::dspMallocLargeZeroed;
    allocateHugeOnFirstTouch = &dsp::dspMallocLargeZeroedOnFirstTouch;
    // Lets alloc skip its memset for huge blocks, which would otherwise touch the very pages that
    // hugeOnFirstTouch leaves to a later thread.
    hugeComesZeroed = true;
}

// An injected allocator also serves the huge requests, and hugeComesZeroed stays false, so alloc
// zeroes those blocks itself.
MemoryPool::MemoryPool (PoolAllocator rawAllocator, PoolChecks poolChecks)
    : allocator (rawAllocator), allocateHuge (rawAllocator.allocate), allocateHugeOnFirstTouch (rawAllocator.allocate),
      checks (poolChecks)
{
    if (checks.report == nullptr)
        checks.report = &reportAndAbort;
}

MemoryPool::~MemoryPool()
{
    std::deque<HeldBlock> last;
    {
        std::lock_guard<std::mutex> hold (heldLock);
        last.swap (held);
    }
    for (const HeldBlock& block : last)
        checkAndRelease (block);
    logLine ("CorePool main died", 0, 7);
}

int64_t MemoryPool::extraBytes() const
{
    // alloc and free both add this to the block size, so it must give the same answer for the
    // whole life of a block; checks is therefore settled in the constructor.
    return memory_poisoning::active || checks.enabled ? PoolChecks::guardBytes : 0;
}

void MemoryPool::reportFault (const char* what, const void* area, int64_t areaBytes, int64_t offset)
{
    const std::string message = os::formatText ("zorvan pool check: %s (block at %p of %lld bytes, offset %lld)", what,
                                                area, static_cast<long long> (areaBytes), static_cast<long long> (offset));
    // Logged first because the default report aborts. A report that returns lets the caller carry
    // on, and the faulty block is still held back or released.
    logError (Text (message.c_str()), 1);
    checks.report (message.c_str());
}

// The slack after the area and the guard hold the guard pattern while the
// block is out.
void MemoryPool::checkGuard (const unsigned char* area, int64_t areaBytes, int64_t blockBytes)
{
    const int64_t other = firstOtherByte (area + areaBytes, blockBytes - areaBytes, PoolChecks::guardPattern);
    if (other >= 0)
        reportFault ("a store past the end of a pool block", area, areaBytes, areaBytes + other);
}

// Under the sanitizer a held block stays poisoned: a store into it stops
// the run at once; without it the pattern tells at the release.
void MemoryPool::holdBack (void* raw, unsigned char* area, int64_t areaBytes)
{
    // The pattern has to be written before poisoning, since the sanitizer would report this memset
    // on a poisoned area.
    std::memset (area, PoolChecks::freedPattern, static_cast<size_t> (areaBytes));
    memory_poisoning::poison (area, static_cast<size_t> (areaBytes));
    std::deque<HeldBlock> due;
    {
        std::lock_guard<std::mutex> hold (heldLock);
        held.push_back ({raw, area, areaBytes});
        heldBytes += areaBytes;
        // Oldest blocks leave first, until the total fits again: with a limit of 64 MiB, 60 held
        // and 10 more freed, at least 6 MiB must go. A block larger than the limit passes straight
        // through.
        while (heldBytes > checks.quarantineBytes && ! held.empty())
        {
            heldBytes -= held.front().areaBytes;
            due.push_back (held.front());
            held.pop_front();
        }
    }
    // Scanned and released outside the lock, so other threads' frees don't wait for it; once
    // popped, a block belongs to this call alone.
    for (const HeldBlock& block : due)
        checkAndRelease (block);
}

void MemoryPool::checkAndRelease (const HeldBlock& block)
{
    memory_poisoning::unpoison (block.area, static_cast<size_t> (block.areaBytes));
    const int64_t other = firstOtherByte (block.area, block.areaBytes, PoolChecks::freedPattern);
    if (other >= 0)
        reportFault ("a store into a pool block after it was freed", block.area, block.areaBytes, other);
    allocator.release (block.raw);
}

int64_t MemoryPool::elementSize (int32_t typeCode)
{
    switch (typeCode)
    {
        case 0: return 8;
        case 1:
        case 2:
        case 3: return 4;
        case 4:
        case 5: return 1;
        case 6: return 2;
        default: return 0;
    }
}

uint64_t MemoryPool::threadRequestCount()
{
    return requestsOnThisThread;
}

void MemoryPool::failRequest (int64_t bytes)
{
    const Text message (os::formatText ("Memory request failed %lld", static_cast<long long> (bytes)).c_str());
    logError (message, 1);
    logStats();
    throw message;
}

void MemoryPool::recordRequest (int64_t bytes)
{
    // fetch_add returns the value before the addition, so adding bytes gives the total this
    // request produced, even while other threads allocate.
    const int64_t now = allocated.fetch_add (bytes) + bytes;
    updateMaximum (peak, now);
    updateMaximum (largestRequest, bytes);
}

void* MemoryPool::alloc (int32_t typeCode, int64_t count, const char* tag, PoolPages pages)
{
    (void) tag; // names the request for the caller's benefit only
    ++requestsOnThisThread;
    const int64_t size = elementSize (typeCode);
    // Dividing the limit instead of multiplying count keeps the test itself from overflowing. For
    // doubles the largest count is (2^34 - 32) / 8 = 2147483644. An unknown type code has size 0
    // and yields an area of no bytes.
    if (count < 0 || (size > 0 && count > (maxRequestBytes - overheadBytes) / size))
        failRequest (count < 0 ? count : std::numeric_limits<int64_t>::max());
    const int64_t bytes = count * size + overheadBytes;
    const int64_t areaBytes = count * size;
    const int64_t rawBytes = bytes + extraBytes();

    const bool huge = pages != PoolPages::ordinary;
    void* (*const allocate) (size_t) = ! huge ? allocator.allocate
                                       : pages == PoolPages::huge ? allocateHuge
                                                                  : allocateHugeOnFirstTouch;
    void* raw = allocate (static_cast<size_t> (rawBytes));
    for (int retry = 0; raw == nullptr && retry < 5; ++retry)
    {
        raw = allocate (static_cast<size_t> (rawBytes));
        os::sleepMillis (allocator.retryPauseMillis);
    }
    if (raw == nullptr)
        failRequest (bytes);

    if (! (huge && hugeComesZeroed))
        std::memset (raw, 0, static_cast<size_t> (bytes));
    const auto rawAddress = reinterpret_cast<uintptr_t> (raw);
    // Rounds up to a 16-byte boundary at least one byte past raw. A raw of 0x1000 puts the header
    // at 0x1010 and the area at 0x1020, using all 32 overhead bytes; 0x1008 gives the same
    // addresses, but the area starts 24 bytes in and 8 bytes of slack remain after it.
    auto* header = reinterpret_cast<BlockHeader*> ((rawAddress + 16) & ~uintptr_t (15));
    header->raw = raw;
    header->bytes = bytes;
    recordRequest (bytes);
    auto* const area = reinterpret_cast<unsigned char*> (header) + 16;
    auto* const rawEnd = static_cast<unsigned char*> (raw) + rawBytes;
    if (checks.enabled)
        std::memset (area + areaBytes, PoolChecks::guardPattern, static_cast<size_t> (rawEnd - (area + areaBytes)));
    // Nothing but the area may be touched: the header (read back by free)
    // and what lies before it, the slack and the guard after it.
    memory_poisoning::poison (raw, static_cast<size_t> (area - static_cast<unsigned char*> (raw)));
    memory_poisoning::poison (area + areaBytes, static_cast<size_t> (rawEnd - (area + areaBytes)));
    return area;
}

void MemoryPool::free (void* area)
{
    if (area == nullptr)
        return;
    BlockHeader* header = headerOf (area);
    // alloc left the header poisoned, so it must be opened before raw and bytes are read.
    memory_poisoning::unpoison (header, sizeof (BlockHeader));
    void* const raw = header->raw;
    const int64_t bytes = header->bytes;
    // A block held back already counts as freed here, so allocated leaves out the quarantine.
    allocated.fetch_sub (bytes);
    const int64_t rawBytes = bytes + extraBytes();
    memory_poisoning::unpoison (raw, static_cast<size_t> (rawBytes));
    if (! checks.enabled)
        return allocator.release (raw);
    auto* const start = static_cast<unsigned char*> (area);
    const int64_t areaBytes = bytes - overheadBytes;
    checkGuard (start, areaBytes, static_cast<unsigned char*> (raw) + rawBytes - start);
    holdBack (raw, start, areaBytes);
}

void MemoryPool::logStats()
{
    if (! logEnabled (2))
        return;
    logLine (os::formatText ("max mem alloc: %lld", static_cast<long long> (peak.load())).c_str(), 0, 2);
    logLine (os::formatText ("max mem reqst: %lld", static_cast<long long> (largestRequest.load())).c_str(), 0, 2);
    logLine (os::formatText ("memory alloct: %lld", static_cast<long long> (allocated.load())).c_str(), 0, 2);
}

PoolBuffer::PoolBuffer (PoolBuffer&& other) noexcept
    : elementCount (other.elementCount), type (other.type), area (other.area), owner (std::move (other.owner))
{
    other.elementCount = 0;
    other.area = nullptr;
    other.owner.reset();
}

PoolBuffer& PoolBuffer::operator= (PoolBuffer&& other) noexcept
{
    // Without this test a self-move would free the buffer's own block and then empty it.
    if (&other != this)
    {
        release();
        elementCount = other.elementCount;
        type = other.type;
        area = other.area;
        owner = std::move (other.owner);
        other.elementCount = 0;
        other.area = nullptr;
        other.owner.reset();
    }
    return *this;
}

void PoolBuffer::release()
{
    // The block goes back before owner is reset, because that may be the last reference to the
    // pool. A second call finds area null and does nothing.
    if (area != nullptr && owner)
        owner->free (area);
    area = nullptr;
    elementCount = 0;
    owner.reset();
}

void PoolBuffer::allocate (const CountedRef<MemoryPool>& pool, int32_t typeCode, int64_t count, const char* tag, PoolPages pages)
{
    // Releasing first means the old and new blocks are never both held, and if alloc throws the
    // buffer is left empty. pool must be a reference held elsewhere, since release resets this
    // buffer's own.
    release();
    if (count <= 0 || ! pool)
        return;
    area = pool->alloc (typeCode, count, tag, pages);
    owner = pool;
    type = typeCode;
    elementCount = count;
}

void PoolBuffer::allocateBytes (const CountedRef<MemoryPool>& pool, int64_t bytes, const char* tag, PoolPages pages)
{
    allocate (pool, poolBytes, bytes, tag, pages);
}

void PoolBuffer::growBytes (const CountedRef<MemoryPool>& pool, int64_t bytes, const char* tag)
{
    // A buffer that is already large enough stays as it is, with its old contents rather than
    // zeros.
    if (sizeBytes() < bytes)
        allocateBytes (pool, bytes, tag);
}

void PoolBuffer::allocateHeader44 (const CountedRef<MemoryPool>& pool, const char* tag)
{
    allocateBytes (pool, 44, tag);
}

ChannelBufferSet::ChannelBufferSet (const CountedRef<MemoryPool>& sourcePool, int32_t frames, int16_t channels)
    : frameCount (frames), channelCount (channels), pool (sourcePool)
{
    buffers.create (channels > 0 ? static_cast<uint32_t> (channels) : 0u);
    try
    {
        // With no frames alloc is still called, and each channel gets its own zero-length area.
        for (uint32_t i = 0; i < buffers.size(); ++i)
            buffers[i] = static_cast<double*> (pool->alloc (poolDoubles, frames > 0 ? frames : 0, ""));
    }
    catch (...)
    {
        // The destructor doesn't run when a constructor throws, so the areas already taken are
        // returned here. Entries not reached yet must be null, which free ignores.
        for (uint32_t i = 0; i < buffers.size(); ++i)
            pool->free (buffers[i]);
        throw;
    }
}

ChannelBufferSet::~ChannelBufferSet()
{
    for (uint32_t i = 0; i < buffers.size(); ++i)
        pool->free (buffers[i]);
}
