/*
 * Stores numbered slots that hold either a two-channel block of samples or a single scalar. Each
 * access to a slot's contents first checks the slot number and then takes that slot's own lock, so
 * work on one slot does not hold up another. Buffers come from the pool on demand and are reused
 * while they are large enough.
 */
#include "convolution/SlotTable.h"

#include "foundation/TextUtils.h"

#include <cstring>

SlotTable::SlotTable (CountedRef<CorePool> sourcePool) : slots (static_cast<uint32_t> (defaultSlotCount)), pool (std::move (sourcePool))
{
}

SlotTable::~SlotTable()
{
    pool.release();
    slots.destroy();
}

// A negative channel writes both sides, from first and second; channel 0 or 1 writes that side
// alone, from first.
void SlotTable::writeBlock (int16_t slot, int16_t channel, const double* first, const double* second, int32_t frames,
                            int32_t value)
{
    if (! isValidSlot (slot) || frames <= 0 || channel > 1)
        return;
    Slot& target = slotAt (slot);
    EventLock::Scoped hold (target.lock);
    target.length = frames;
    target.value = value;
    target.written = true;

    int32_t capacity = target.buffer.isEmpty() ? 0 : target.buffer->frames();
    bool grew = false;
    // An empty reference counts as capacity 0 and frames is at least 1, so the first test settles
    // it before channels() is reached. A 256-frame write after a 512-frame one keeps the larger
    // buffer.
    if (capacity < frames || target.buffer->channels() < 2)
    {
        // A scalar slot's one-sample buffer is replaced by a block buffer too.
        target.buffer = makeCounted<ChannelBufferSet> (pool, frames, int16_t (2));
        capacity = frames;
        grew = true;
    }
    if (channel < 0)
    {
        copyZeroPadded (capacity, frames, target.buffer->channel (1), second);
        copyZeroPadded (capacity, frames, target.buffer->channel (0), first);
    }
    else
    {
        // A new buffer holds neither side yet, so earlier marks no longer apply.
        if (grew)
            target.channelWritten[0] = target.channelWritten[1] = false;
        target.channelWritten[channel] = true;
        // After growth, writing channel 0 leaves the slot unwritten; writing channel 1 then
        // completes it.
        target.written = target.written && target.channelWritten[0] && target.channelWritten[1];
        copyZeroPadded (capacity, frames, target.buffer->channel (channel), first);
    }
    target.offset = 0;
}

void SlotTable::writeScalar (int16_t slot, double value)
{
    if (! isValidSlot (slot))
        return;
    Slot& target = slotAt (slot);
    EventLock::Scoped hold (target.lock);
    target.length = 0;
    target.written = true;
    // An existing block buffer is kept, and only its first sample is replaced.
    if (target.buffer.isEmpty())
        target.buffer = makeCounted<ChannelBufferSet> (pool, 1, int16_t (1));
    target.buffer->channel (0)[0] = value;
}

double SlotTable::readScalar (int16_t slot)
{
    if (! isValidSlot (slot))
        return 0.0;
    Slot& source = slotAt (slot);
    EventLock::Scoped hold (source.lock);
    if (! source.written || source.buffer.isEmpty() || source.buffer->frames() < 1)
        return 0.0;
    return source.buffer->channel (0)[0];
}

void SlotTable::clearSlot (int16_t slot)
{
    if (! isValidSlot (slot))
        return;
    Slot& target = slotAt (slot);
    EventLock::Scoped hold (target.lock);
    // The buffer stays allocated for later writes; its whole capacity is zeroed, not just the last
    // length.
    target.written = false;
    target.channelWritten[0] = target.channelWritten[1] = false;
    if (target.buffer.isEmpty())
        return;
    for (int16_t c = 0; c < target.buffer->channels(); ++c)
        std::memset (target.buffer->channel (c), 0, sizeof (double) * static_cast<size_t> (target.buffer->frames()));
}
