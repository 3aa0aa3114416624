/*
 * Keeps the slots' published data in pool buffers and guards each slot with its own lock. Block
 * writes and reservations share one pattern: test the buffer under the lock, leave the lock to
 * make a new one, then lock and test again before swapping, since another thread may have been
 * faster. Writes and clears raise the slot's change count so that readers rebuild what they
 * derived from it; a reservation leaves the count alone because it publishes nothing. A slot
 * counts as readable when it is marked written and has a buffer.
 */
#include "convolution/engine/SlotTable.h"

#include "foundation/TextUtils.h"

#include <algorithm>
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
    Slot& target = slotAt (slot);
    {
        // The common case, a buffer large enough: no allocation at all.
        EventLock::Scoped hold (target.lock);
        if (holds (target, frames, 2))
        {
            storeBlock (target, channel, first, second, frames, value, false);
            return;
        }
    }
    // The slot's readers include the audio thread: a larger buffer is made,
    // and the one it replaces released, outside the slot's lock.
    auto spare = makeCounted<ChannelBufferSet> (pool, frames, int16_t (2));
    CountedRef<ChannelBufferSet> replaced;
    // Taken after spare and replaced are declared, so on return the lock is dropped first and
    // neither an unused spare nor the old buffer is let go under it.
    EventLock::Scoped hold (target.lock);
    const bool grows = ! holds (target, frames, 2); // another writer may have grown it meanwhile
    if (grows)
    {
        replaced = std::move (target.buffer);
        target.buffer = std::move (spare);
    }
    storeBlock (target, channel, first, second, frames, value, grows);
}

void SlotTable::storeBlock (Slot& target, int16_t channel, const double* first, const double* second, int32_t frames,
                            int32_t value, bool bufferReplaced)
{
    // Raised before the samples change but under the lock: a reader that sees the new count and
    // then takes the lock finds the finished block.
    target.changes.fetch_add (1, std::memory_order_release);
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
        if (bufferReplaced)
            target.channelWritten[0] = target.channelWritten[1] = false;
        target.channelWritten[channel] = true;
        // After a new buffer, a write to channel 0 alone leaves the slot unpublished; the
        // following write to channel 1 publishes it.
        target.written = target.written && target.channelWritten[0] && target.channelWritten[1];
        copyZeroPadded (capacity, frames, target.buffer->channel (channel), first);
    }
    target.offset = 0;
}

bool SlotTable::holds (const Slot& slot, int32_t frames, int16_t channels)
{
    return ! slot.buffer.isEmpty() && slot.buffer->frames() >= frames && slot.buffer->channels() >= channels;
}

void SlotTable::reserve (int16_t slot, int32_t frames, int16_t channels)
{
    if (! isValidSlot (slot) || frames <= 0 || channels < 1 || channels > 2)
        return;
    Slot& target = slotAt (slot);
    int32_t oldFrames = 0;
    int16_t oldChannels = 0;
    {
        EventLock::Scoped hold (target.lock);
        if (holds (target, frames, channels))
            return;
        if (! target.buffer.isEmpty())
        {
            oldFrames = target.buffer->frames();
            oldChannels = target.buffer->channels();
        }
    }
    // Takes the larger of old and requested in each dimension, so neither shrinks: 100 frames in 2
    // channels with a request for 200 in 1 gives 200 in 2.
    auto spare = makeCounted<ChannelBufferSet> (pool, std::max (frames, oldFrames), std::max (channels, oldChannels));
    CountedRef<ChannelBufferSet> replaced; // released after the lock
    EventLock::Scoped hold (target.lock);
    if (holds (target, frames, channels))
        return; // another set-up call was first
    // The buffer may have been replaced between the two locks, so the copy is bounded by the sizes
    // found now, not by those read earlier.
    if (! target.buffer.isEmpty())
        for (int16_t c = 0; c < std::min (target.buffer->channels(), spare->channels()); ++c)
            copyZeroPadded (spare->frames(), std::min (target.buffer->frames(), spare->frames()), spare->channel (c),
                            target.buffer->channel (c));
    replaced = std::move (target.buffer);
    target.buffer = std::move (spare);
}

void SlotTable::writeScalar (int16_t slot, double value)
{
    if (! isValidSlot (slot))
        return;
    Slot& target = slotAt (slot);
    EventLock::Scoped hold (target.lock);
    target.changes.fetch_add (1, std::memory_order_release);
    target.length = 0;
    target.written = true;
    // Allocates under the lock, but only for a slot that has no buffer yet; a reserve at set-up
    // avoids it.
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
    // A buffer alone does not mean data: after reserve or clearSlot it can exist with nothing
    // published.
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
    target.changes.fetch_add (1, std::memory_order_release);
    target.written = false;
    // Single-channel writers must fill both channels again before the slot is published.
    target.channelWritten[0] = target.channelWritten[1] = false;
    if (target.buffer.isEmpty())
        return;
    for (int16_t c = 0; c < target.buffer->channels(); ++c)
        std::memset (target.buffer->channel (c), 0, sizeof (double) * static_cast<size_t> (target.buffer->frames()));
}
