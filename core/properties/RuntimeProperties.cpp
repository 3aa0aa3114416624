// Property rows of what the panel and the host read live and of the
// settings that change engines while audio runs: the meters and the
// overflow lamp, the side chain, the MIDI controllers on the MIX controls,
// the engine variant rows, the slot counts, the smooth slot, the host
// buffer and the slot queries. The core's operations take the locks they
// need (engine changes run as a program load does).
#include "core/processing/ProcessingCore.h"
#include "core/properties/PropertyAccess.h"
#include "core/properties/PropertyIds.h"
#include "core/properties/PropertyRows.h"
#include "core/properties/PropertyValues.h"

#include <cstdint>

namespace runtime_properties
{

using Id = PropertyIds;
using A = PropertyAccess;
using property_values::largestHostBlockSamples;
using property_values::usableValue;
constexpr Selection open = Selection::open;
constexpr Selection guarded = Selection::guarded;
constexpr LockClass none = LockClass::none;
constexpr LockClass settings = LockClass::settings;
constexpr LockClass loader = LockClass::loader;

// An engine variant row as an index; -1 outside the short range, which no row uses.
int16_t variantRow (const PropertyCall& call)
{
    const int32_t row = call.first();
    return row >= 0 && row < engineVariantCount ? static_cast<int16_t> (row) : int16_t (-1);
}

const PropertyRow<GetDoubleHandler> getDoubleRows[] = {
    {Id::smoothSlot, guarded, none, [] (const PropertyCall& c) { return c.core.smoothSlot() + 1.0; }},
    {Id::meterLevel, open, none, [] (const PropertyCall& c) { return c.core.meterLevel (c.first()); }},
    {Id::auxLevel, guarded, loader, [] (const PropertyCall& c) { return c.core.auxLevel (c.first()); }},
};

const PropertyRow<GetBoolHandler> getBoolRows[] = {
    // Bit 15 of the slot set means none.
    {Id::smoothSlot, open, none, [] (const PropertyCall& c) { return c.core.selectSmoothSlot (c.firstIndex()); }},
    {Id::midiApplied, open, none, [] (const PropertyCall& c) { return c.core.takeMidiApplied(); }},
    {Id::refreshMeters, open, none, [] (const PropertyCall& c) { return c.core.refreshMeters(); }},
    {Id::variantUsable, open, loader,
        [] (const PropertyCall& c) { return variantRow (c) >= 0 && c.core.isVariantUsable (variantRow (c)); }},
    {Id::slotDomain, open, none,
        [] (const PropertyCall& c) { return c.core.slotEngineState (c.firstIndex(), c.secondIndex()); }},
    {Id::midiLearn, open, none, [] (const PropertyCall& c) { return c.core.selectedMidiSlot().learning; }},
    {Id::overflow, open, none, [] (const PropertyCall& c) { return c.core.overflowIndicator(); }},
    {Id::sideChainActive, open, none, [] (const PropertyCall& c) { return c.core.isSideChainActive(); }},
};

const PropertyRow<SetBoolHandler> setBoolRows[] = {
    {Id::sideChainWanted, open, none, [] (const PropertyCall& c, bool v) { c.core.requestSideChain (v); }},
};

const PropertyRow<GetLongHandler> getLongRows[] = {
    {Id::largestThirdDimension, open, none, [] (const PropertyCall& c) { return c.core.maxSlotDimension(); }},
};

const PropertyRow<GetShortHandler> getShortRows[] = {
    // The adjustment writes OTIMED with the engines to itself.
    {Id::oTimed, open, loader, [] (const PropertyCall& c) { return A::setup (c.core).oTimed; }},
    {Id::oFreqD, open, settings, [] (const PropertyCall& c) { return A::setup (c.core).oFreqD; }},
    {Id::hDim, open, settings, [] (const PropertyCall& c) { return A::setup (c.core).hDim; }},
    {Id::programHDim, open, loader, [] (const PropertyCall& c) { return A::engine (c.core).numbers.hdim; }},
    {Id::mixDirection, open, none, [] (const PropertyCall& c) { return c.core.mixDirection (c.first()); }},
};

const PropertyRow<SetShortHandler> setShortRows[] = {
    {Id::oTimed, open, none, [] (const PropertyCall& c, int16_t v) { c.core.setOptimization (v); }},
    {Id::oFreqD, open, none, [] (const PropertyCall& c, int16_t v) { c.core.setFrequencyVariant (v); }},
    {Id::hDim, open, none, [] (const PropertyCall& c, int16_t v) { c.core.setHarmonicDimension (v); }},
    {Id::programHDim, open, none, [] (const PropertyCall& c, int16_t v) { c.core.setProgramSlotLimit (v); }},
    // The value names the slot; first the status, second the controller.
    {Id::midiSlotSet, open, none,
        [] (const PropertyCall& c, int16_t v) { c.core.programMidiSlot (v, c.first(), c.second()); }},
    {Id::midiSlotSelect, open, none, [] (const PropertyCall& c, int16_t v) { c.core.selectMidiSlot (v); }},
};

const PropertyRow<GetIntHandler> getIntRows[] = {
    {Id::midiStatus, open, none, [] (const PropertyCall& c) { return c.core.selectedMidiSlot().status; }},
    {Id::midiController, open, none, [] (const PropertyCall& c) { return c.core.selectedMidiSlot().controller; }},
    {Id::midiChannel, open, none, [] (const PropertyCall& c) { return c.core.selectedMidiSlot().channel; }},
    {Id::midiValue, open, none, [] (const PropertyCall& c) { return c.core.selectedMidiSlot().value; }},
    {Id::hostBuffer, open, none, [] (const PropertyCall& c) { return c.core.hostBuffer(); }},
    // Never waits: the last figure while the job lock is busy.
    {Id::loadFigure, open, none, [] (const PropertyCall& c) { return int32_t {c.core.loadPercent (c.first())}; }},
};

const PropertyRow<SetIntHandler> setIntRows[] = {
    // The audio thread: the map's and the controls' locks only.
    {Id::midiMessage, open, none, [] (const PropertyCall& c, int32_t v) { c.core.receiveMidi (c.first(), v); }},
    // Zero-latency engines are dimensioned for it: no longer than a host block can be.
    {Id::hostBuffer, guarded, none,
        [] (const PropertyCall& c, int32_t v)
        { c.core.setHostBuffer (static_cast<int32_t> (usableValue ("HOSTBUFFER", v, INT32_MIN, largestHostBlockSamples))); }},
};

const PropertyRowSet rowSet {getDoubleRows, {}, getBoolRows, setBoolRows, getLongRows, {}, {}, {}, getShortRows,
    setShortRows, getIntRows, setIntRows, {}};

} // namespace runtime_properties

const PropertyRowSet& runtimePropertyRows() { return runtime_properties::rowSet; }
