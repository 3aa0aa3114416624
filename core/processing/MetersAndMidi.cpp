// What the panel reads live and what MIDI moves: the meter refresh with the
// overflow hold, the levels in dB, the MIX controls' direction arrows, and
// the MIDI controllers mapped onto MIX1 to MIX8.
#include "core/processing/ProcessingCore.h"

#include "foundation/LevelCurves.h"
#include "platform/os/OsClock.h"

namespace
{

constexpr int32_t levelMeterCount = 4;
constexpr int32_t mixControlCount = 8;
constexpr double floorDb = -192.64;

bool inRange (int32_t index, int32_t count)
{
    return index >= 0 && index < count;
}

} // namespace

// ---- Meters ----

bool ProcessingCore::refreshMeters()
{
    if (dead)
        return false;
    metersRead.store (true, std::memory_order_relaxed);
    closeRestingBlocks(); // the meters are stepped again from the next block
    const bool blockFinished = takeProcessedFlag();
    if (isNotStarted())
        return blockFinished;

    // The lamp stays on for REFRESHOVERFLOW after the flag was last set. The
    // 64-bit clock never wraps, so an old overflow always ends.
    bool overflowOn = overflowFlag.get() != 0;
    if (overflowOn)
    {
        const uint64_t now = os::microsecondClock();
        const uint64_t since = overflowSinceMicros.load();
        const auto hold = static_cast<uint64_t> (std::max (setup.refreshOverflowMicros, 0));
        if (now > since && now - since > hold)
        {
            overflowFlag.set (0);
            overflowOn = false;
        }
    }

    std::array<int16_t, mixControlCount> directions {};
    std::array<double, levelMeterCount> levels {};
    if (jobLock.tryAcquire())
    {
        // The tick feeds the meters under the job lock: it is not running.
        // Meters that missed audio show silence, not what they heard last.
        watchMeters ();
        for (int32_t i = 0; i < mixControlCount; ++i)
        {
            const CountedRef<ProgramControl> control = engine->controlRef (i);
            directions[static_cast<size_t> (i)] = control ? static_cast<int16_t> (control->direction()) : int16_t (0);
        }
        if (blockFinished)
            for (int32_t m = 0; m < levelMeterCount; ++m)
            {
                EnvelopeFollowerModule& follower = *meterFollowers[static_cast<size_t> (m)];
                follower.update();
                levels[static_cast<size_t> (m)] = ampToDb (follower.level());
            }
        jobLock.release();
        EventLock::Scoped hold (meterLock);
        overflowShown = overflowOn;
        meterDirections = directions;
        if (blockFinished)
        {
            meterLevels = levels;
            lastMeterLevels = levels;
        }
        return blockFinished;
    }

    // Busy: what the controls showed last, and the last computed levels.
    for (int32_t i = 0; i < mixControlCount; ++i)
    {
        const CountedRef<ProgramControl> control = engine->controlRef (i);
        directions[static_cast<size_t> (i)] = control ? static_cast<int16_t> (control->shownDirection()) : int16_t (0);
    }
    EventLock::Scoped hold (meterLock);
    overflowShown = overflowOn;
    meterDirections = directions;
    if (blockFinished)
        meterLevels = lastMeterLevels;
    return blockFinished;
}

bool ProcessingCore::overflowIndicator()
{
    EventLock::Scoped hold (meterLock);
    return overflowShown;
}

double ProcessingCore::meterLevel (int32_t meter)
{
    if (! inRange (meter, levelMeterCount))
        return 0.0;
    metersRead.store (true, std::memory_order_relaxed);
    closeRestingBlocks(); // the meters are stepped again from the next block
    EventLock::Scoped hold (meterLock);
    return meterLevels[static_cast<size_t> (meter)];
}

int16_t ProcessingCore::mixDirection (int32_t control)
{
    if (! inRange (control, mixControlCount))
        return 0;
    EventLock::Scoped hold (meterLock);
    return meterDirections[static_cast<size_t> (control)];
}

double ProcessingCore::auxLevel (int32_t index)
{
    if (dead || ! inRange (index, ProgramEngine::auxCount))
        return floorDb;
    const CountedRef<RangedValue> aux = engine->auxRef (static_cast<int16_t> (index));
    return aux ? ampToDb (aux->value()) : floorDb;
}

// ---- MIDI ----

void ProcessingCore::receiveMidi (int32_t frameOffset, int32_t packed)
{
    if (dead || isNotStarted())
        return; // not queued: nothing would release it before the boot
    const auto bytes = static_cast<uint32_t> (packed);
    const auto channel = static_cast<int32_t> (bytes & 0x0F);
    const auto status = static_cast<int32_t> ((bytes >> 8) & 0xFF);
    // Data bytes are seven bits; a larger one would set a control past its range.
    const auto data1 = static_cast<int32_t> ((bytes >> 16) & 0x7F);
    const auto data2 = static_cast<int32_t> ((bytes >> 24) & 0x7F);
    applyMidiResults (midiMap->receive (frameOffset, channel, status, data1, data2));
}

void ProcessingCore::applyMidiResults (const MidiControllerMap::Results& results)
{
    const EditNote noteEdit (*this);
    bool any = false;
    for (const MidiResult& result : results)
        any = any || result.changed;
    if (! any || isNotStarted())
        return;
    for (int32_t k = 0; k < MidiControllerMap::slotCount; ++k)
    {
        const MidiResult& result = results[static_cast<size_t> (k)];
        if (! result.changed)
            continue;
        const CountedRef<ProgramControl> control = engine->controlRef (k);
        if (! control)
            continue;
        const double before = control->normalized (TargetBank::current);
        const auto value = static_cast<double> (result.value);
        control->setNormalized (value, TargetBank::bankZero);
        if (! (before == value))
        {
            chunkChanged.store (true);
            overflowFlag.set (0);
        }
    }
}

void ProcessingCore::programMidiSlot (int16_t slot, int32_t status, int32_t controller)
{
    if (dead)
        return;
    midiMap->setSlot (slot, status, controller);
}

void ProcessingCore::selectMidiSlot (int16_t slot)
{
    if (dead || ! inRange (slot, MidiControllerMap::slotCount))
        return;
    const MidiLearnSlot copy = midiMap->slot (slot);
    EventLock::Scoped hold (meterLock);
    selectedMidi = copy;
}

MidiLearnSlot ProcessingCore::selectedMidiSlot()
{
    EventLock::Scoped hold (meterLock);
    return selectedMidi;
}

bool ProcessingCore::takeMidiApplied()
{
    return ! dead && midiMap->takeApplied();
}
