#include "core/tables/MidiControllerMap.h"

#include <algorithm>

namespace
{

constexpr double valueScale = 0.007874015748031496; // 1 / 127
constexpr int32_t highestController = 127;

void clearChanged (MidiControllerMap::Results& results)
{
    for (MidiResult& result : results)
        result.changed = false;
}

} // namespace

MidiControllerMap::MidiControllerMap() : queue (new MidiEvent[queueCapacity])
{
}

MidiControllerMap::Results MidiControllerMap::receive (int32_t offsetSamples, int32_t channel, int32_t status, int32_t data1, int32_t data2)
{
    const MidiEvent event {offsetSamples, channel, status, data1, data2};
    EventLock::Scoped hold (lock);
    clearChanged (results);
    if (offsetSamples <= 0)
    {
        apply (event, results);
        return results;
    }
    if (queueCount == queueCapacity)
    {
        apply (queuedAt (0), results);
        queueHead = (queueHead + 1) % queueCapacity;
        --queueCount;
    }
    queue[static_cast<size_t> ((queueHead + queueCount) % queueCapacity)] = event;
    ++queueCount;
    return results;
}

MidiControllerMap::Results MidiControllerMap::advance (int32_t samples)
{
    EventLock::Scoped hold (lock);
    clearChanged (results);
    // Due events are applied in queue order; the others move up in place
    // (a kept event is never written past the one being read).
    int32_t kept = 0;
    for (int32_t position = 0; position < queueCount; ++position)
    {
        MidiEvent event = queuedAt (position);
        const bool due = samples < 0 || event.offsetSamples - samples <= 0; // both terms are positive: no overflow
        if (due)
        {
            apply (event, results);
            continue;
        }
        event.offsetSamples -= samples;
        queue[static_cast<size_t> ((queueHead + kept) % queueCapacity)] = event;
        ++kept;
    }
    queueCount = kept;
    if (kept == 0)
        queueHead = 0;
    return results;
}

void MidiControllerMap::apply (const MidiEvent& event, Results& changes)
{
    touched = true;
    appliedSinceTaken = true;
    for (int32_t k = 0; k < slotCount; ++k)
    {
        MidiLearnSlot& learnSlot = slots[static_cast<size_t> (k)];
        if (learnSlot.learning)
        {
            learnSlot.learning = false;
            learnSlot.status = event.status;
            learnSlot.controller = event.data1;
        }
        if (event.data1 == learnSlot.controller && event.status == learnSlot.status)
        {
            learnSlot.channel = event.channel + 1;
            learnSlot.value = event.data2;
            changes[static_cast<size_t> (k)] = {true, static_cast<float> (event.data2 * valueScale)};
        }
    }
}

void MidiControllerMap::setSlot (int32_t slot, int32_t status, int32_t controller)
{
    if (slot < 0 || slot >= slotCount)
        return;
    EventLock::Scoped hold (lock);
    setLearnSlot (slots[static_cast<size_t> (slot)], status, controller);
}

void MidiControllerMap::setLearnSlot (MidiLearnSlot& learnSlot, int32_t status, int32_t controller)
{
    if (controller < 0)
    {
        learnSlot.learning = ! learnSlot.learning;
        return;
    }
    learnSlot.learning = false;
    learnSlot.status = status;
    learnSlot.controller = std::min (controller, highestController);
}

void MidiControllerMap::setSlots (const std::array<MidiLearnSlot, slotCount>& newSlots)
{
    EventLock::Scoped hold (lock);
    slots = newSlots;
}

MidiLearnSlot MidiControllerMap::slot (int32_t slot) const
{
    if (slot < 0 || slot >= slotCount)
        return {};
    EventLock::Scoped hold (lock);
    return slots[static_cast<size_t> (slot)];
}

MidiControllerMap::Results MidiControllerMap::lastResults() const
{
    EventLock::Scoped hold (lock);
    return results;
}

int32_t MidiControllerMap::queuedCount() const
{
    EventLock::Scoped hold (lock);
    return queueCount;
}

bool MidiControllerMap::wasTouched() const
{
    EventLock::Scoped hold (lock);
    return touched;
}

bool MidiControllerMap::takeApplied()
{
    EventLock::Scoped hold (lock);
    const bool applied = appliedSinceTaken;
    appliedSinceTaken = false;
    return applied;
}
