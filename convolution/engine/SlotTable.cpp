#include "convolution/engine/SlotTable.h"

#include "foundation/TextUtils.h"

#include <cstring>

SlotTable::SlotTable (CountedRef<MemoryPool> sourcePool) : slots (static_cast<uint32_t> (defaultSlotCount)), pool (std::move (sourcePool))
{
}

SlotTable::~SlotTable()
{
    pool.release();
    slots.destroy();
}

void SlotTable::writeBlock (int16_t slot, int16_t channel, const double* first, const double* second, int32_t frames,
                            int32_t value)
{
    if (! isValidSlot (slot) || frames <= 0 || channel > 1)
        return;
    // The slot's readers include the audio thread: a larger buffer is made,
    // and the one it replaces released, outside the slot's lock.
    CountedRef<ChannelBufferSet> spare;
    CountedRef<ChannelBufferSet> replaced;
    while (! tryWriteBlock (slotAt (slot), channel, first, second, frames, value, spare, replaced))
        spare = makeCounted<ChannelBufferSet> (pool, frames, int16_t (2));
}

bool SlotTable::tryWriteBlock (Slot& target, int16_t channel, const double* first, const double* second, int32_t frames,
                               int32_t value, CountedRef<ChannelBufferSet>& spare, CountedRef<ChannelBufferSet>& replaced)
{
    EventLock::Scoped hold (target.lock);
    // A scalar slot's one-sample buffer is replaced by a block buffer too.
    const bool grows = target.buffer.isEmpty() || target.buffer->frames() < frames || target.buffer->channels() < 2;
    if (grows && spare.isEmpty())
        return false;
    if (grows)
    {
        replaced = std::move (target.buffer);
        target.buffer = std::move (spare);
    }
    target.length = frames;
    target.value = value;
    target.written = true;
    const int32_t capacity = target.buffer->frames();
    if (channel < 0)
    {
        copyZeroPadded (capacity, frames, target.buffer->channel (1), second);
        copyZeroPadded (capacity, frames, target.buffer->channel (0), first);
    }
    else
    {
        if (grows)
            target.channelWritten[0] = target.channelWritten[1] = false;
        target.channelWritten[channel] = true;
        target.written = target.written && target.channelWritten[0] && target.channelWritten[1];
        copyZeroPadded (capacity, frames, target.buffer->channel (channel), first);
    }
    target.offset = 0;
    return true;
}

void SlotTable::writeScalar (int16_t slot, double value)
{
    if (! isValidSlot (slot))
        return;
    Slot& target = slotAt (slot);
    EventLock::Scoped hold (target.lock);
    target.length = 0;
    target.written = true;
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
    target.written = false;
    target.channelWritten[0] = target.channelWritten[1] = false;
    if (target.buffer.isEmpty())
        return;
    for (int16_t c = 0; c < target.buffer->channels(); ++c)
        std::memset (target.buffer->channel (c), 0, sizeof (double) * static_cast<size_t> (target.buffer->frames()));
}
