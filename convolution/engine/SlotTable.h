// SlotTable: the engine rack's table of 32 shared slots through which the
// engines of one plug-in instance exchange values: a scalar (one modulation
// value) or a block of one or two channels of samples with a length and an
// integer value (read by the kernel composition of other engines).
// Owner: the engine rack; cores, program engines and connector modules hold
// CountedRef<SlotTable>. Every access to a slot runs under that slot's lock,
// from the audio thread and the engines' worker and composer threads [any].
#pragma once

#include "foundation/MemoryPool.h"
#include "foundation/CountedRef.h"
#include "foundation/EventLock.h"
#include "foundation/PointerArray.h"

#include <atomic>
#include <cstdint>

class SlotTable
{
public:
    static constexpr int16_t defaultSlotCount = 32;
    static constexpr int16_t bothChannels = -1; // bit 15 set: write both channels

    struct Slot
    {
        bool written = false;                   // the slot holds data for readers
        bool channelWritten[2] {false, false};  // per channel, since the buffer was last replaced
        int32_t length = 0;                     // samples of the last block; 0 after a scalar write
        int32_t value = 0;                      // integer of the last block writer
        int32_t offset = 0;                     // 0 after every block write; readers start here
        CountedRef<ChannelBufferSet> buffer;    // two channels after a block write, one after a scalar one
        EventLock lock {"slotTableLock"};       // held by every writer and reader of the slot
        // Raised by every write and clear (under the lock): a reader that
        // keeps something made from the slot knows when to make it again.
        std::atomic<uint64_t> changes {0};
    };

    explicit SlotTable (CountedRef<MemoryPool> pool);
    ~SlotTable();
    SlotTable (const SlotTable&) = delete;
    SlotTable& operator= (const SlotTable&) = delete;

    // Publishes a block of frames samples. A negative channel copies first
    // into channel 0 and second into channel 1; channel 0 or 1 copies first
    // into that channel only, and the slot is published once both channels
    // have been written since its buffer was last replaced. Allocates only
    // when the block is longer than the slot's buffer (see reserve). Ignored
    // for a slot at or beyond the slot count, no samples, or a channel of 2
    // or more.
    void writeBlock (int16_t slot, int16_t channel, const double* first, const double* second, int32_t frames,
                     int32_t value);                    // [any] may throw Text (pool exhausted)
    void writeScalar (int16_t slot, double value);     // [any]
    // Makes sure the slot's buffer holds at least frames samples in at least
    // channels channels (1 or 2), so that later writes of that size do not
    // allocate (a scalar writer reserves 1 frame, 1 channel, at set-up). A
    // larger buffer is made outside the slot's lock and keeps what the old
    // one held; nothing is published. Ignored for an invalid slot or size.
    void reserve (int16_t slot, int32_t frames, int16_t channels); // [set-up] may throw Text (pool exhausted)
    double readScalar (int16_t slot);                  // [any] 0 unless written
    void clearSlot (int16_t slot);                     // [any] unpublishes and zeroes, keeps the buffer

    int16_t slotCount() const { return count; }
    bool syncOffset() const { return syncOffsetFlag; }
    void setSyncOffset (bool enabled) { syncOffsetFlag = enabled; } // [control] by the rack before sharing

    // A readers' access to one slot; take slotAt (s).lock around every read.
    // Only for s below slotCount().
    Slot& slotAt (int16_t slot) { return slots[static_cast<uint32_t> (slot)]; }

private:
    bool isValidSlot (int16_t slot) const { return slot >= 0 && slot < count; }
    static bool holds (const Slot& slot, int32_t frames, int16_t channels); // under the slot's lock
    // Copies a block into the slot's buffer, which holds frames samples in
    // two channels; under the slot's lock. bufferReplaced: the buffer was
    // just made, so no channel of it has been written yet.
    static void storeBlock (Slot& target, int16_t channel, const double* first, const double* second, int32_t frames,
                            int32_t value, bool bufferReplaced);

    CountedArray<Slot> slots;       // slotCount entries
    CountedRef<MemoryPool> pool;      // slot buffers come from it
    int16_t count = defaultSlotCount;
    bool syncOffsetFlag = true;     // readers add the slots' values to their shift
};
