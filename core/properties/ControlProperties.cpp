// Property rows of the program's controls, the host parameters on them and
// the kernel slots. A control number is first (32 bits), a slot number the
// low 16 bits of first; outside the counts the answer is neutral. Control
// rows take only the control's own locks, because a host may call them from
// its audio thread; slot rows read under the loader lock, and the changes
// go through the core's slot operations, which take the core's locks.
#include "core/processing/ProcessingCore.h"
#include "core/properties/PropertyAccess.h"
#include "core/properties/PropertyIds.h"
#include "core/properties/PropertyRows.h"
#include "core/properties/PropertyValues.h"
#include "foundation/LevelCurves.h"

#include <algorithm>
#include <cmath>

namespace control_properties
{

using namespace property_values;

using Id = PropertyIds;
using A = PropertyAccess;
constexpr Selection open = Selection::open;
constexpr Selection guarded = Selection::guarded;
constexpr LockClass none = LockClass::none;
constexpr LockClass loader = LockClass::loader;
constexpr LockClass both = LockClass::loaderAndCore;

ProgramEngine& programOf (const PropertyCall& call) { return A::engine (call.core); }
CountedRef<ProgramControl> control (const PropertyCall& c) { return programOf (c).controlRef (c.first()); }

template <typename Result, typename Read> Result readControl (const PropertyCall& c, Result neutral, Read read)
{
    const CountedRef<ProgramControl> ref = control (c);
    return ref.isEmpty() ? neutral : read (*ref);
}

template <typename Change> void changeControl (const PropertyCall& c, Change changeIt)
{
    const CountedRef<ProgramControl> ref = control (c);
    if (! ref.isEmpty())
        changeIt (*ref);
}

// A normalised value set from outside (155, 156): nothing before the boot;
// a value that differs from the current bank's marks the program changed
// for the state chunk and ends the overflow hold.
void setControlNormalized (const PropertyCall& c, double value, TargetBank target)
{
    if (c.notStarted)
        return;
    changeControl (c,
        [&] (ProgramControl& ref)
        {
            const double before = ref.normalized (TargetBank::current);
            ref.setNormalized (value, target);
            if (before != value)
            {
                A::chunkChanged (c.core).store (true);
                A::overflowFlag (c.core).set (0);
            }
        });
}

// The PRM a control is bound to; empty when it is bound to none.
CountedRef<ProgramParameterModule> boundPrm (const PropertyCall& c, ProgramControl& ref)
{
    const int16_t prm = ref.prmIndex();
    return prm < 0 ? CountedRef<ProgramParameterModule>() : programOf (c).prmRef (prm);
}

Text hostParameterLabel (const PropertyCall& c)
{
    return readControl (c, Text (""),
        [&c] (ProgramControl& ref)
        {
            const CountedRef<ProgramParameterModule> prm = boundPrm (c, ref);
            return prm.isEmpty() ? ref.label() : prm->label();
        });
}

Text hostParameterUnit (const PropertyCall& c)
{
    return readControl (c, Text (""),
        [&c] (ProgramControl& ref)
        {
            const CountedRef<ProgramParameterModule> prm = boundPrm (c, ref);
            return prm.isEmpty() ? ref.unit() : prm->unit();
        });
}

// The control's own value (in dB for a "dB" control), or its PRM's display value with the PRM's units.
Text hostParameterValueText (const PropertyCall& c)
{
    return readControl (c, Text (""),
        [&c] (ProgramControl& ref)
        {
            const CountedRef<ProgramParameterModule> prm = boundPrm (c, ref);
            if (prm.isEmpty())
            {
                double value = ref.normalized (TargetBank::current);
                if (ref.unit() == "dB")
                    value = ampToDb (value);
                return threeDecimals (value);
            }
            prm->evaluate();
            return prm->preUnit() + threeDecimals (prm->displayValue()) + prm->postUnit();
        });
}

// ---- Kernel slots ----

// The kernel slot a call addresses: under FORCEHYBRID slot 0 of the
// hybrid-aware ids is the hybrid slot; null outside the slots.
const KernelSlot* kernelSlot (const PropertyCall& c, bool hybridForSlotZero)
{
    ProgramEngine& program = programOf (c);
    int16_t slot = c.firstIndex();
    if (slot < 0 || slot > program.hybridSlotIndex())
        return nullptr;
    if (hybridForSlotZero && slot == 0 && program.flags.hybrid)
        slot = program.hybridSlotIndex();
    const KernelSlot& kernel = program.slot (slot);
    return kernel.loaded ? &kernel : nullptr;
}

double slotMicros (const PropertyCall& c, int32_t samples)
{
    return samples == 0 ? 0.0 : samplesAsMicros (samples, c.core.sampleRate());
}

// A limit of dimension j (second): lower the dimension's need, upper its cap.
double dimensionLimit (const PropertyCall& c, bool upper)
{
    const int16_t dimension = c.secondIndex();
    if (dimension != 0 && dimension != 1)
        return 0.0;
    const KernelSlot* slot = kernelSlot (c, false);
    if (slot == nullptr)
        return 0.0;
    const SlotDimensions& dims = slot->dims;
    if (dimension == 0)
        return slotMicros (c, upper ? dims.timeCap : dims.timeNeed);
    return slotMicros (c, upper ? dims.frequencyCap : dims.frequencyNeed);
}

const PropertyRow<GetDoubleHandler> getDoubleRows[] = {
    {Id::controlNormalized, guarded, none,
        [] (const PropertyCall& c)
        { return readControl (c, 0.0, [] (ProgramControl& r) { return r.normalized (TargetBank::current); }); }},
    {Id::controlNormalizedBankZero, guarded, none,
        [] (const PropertyCall& c)
        { return readControl (c, 0.0, [] (ProgramControl& r) { return r.normalized (TargetBank::bankZero); }); }},
    {Id::controlValue, open, none,
        [] (const PropertyCall& c)
        { return readControl (c, 0.0, [] (ProgramControl& r) { return r.value (TargetBank::current); }); }},
    {Id::controlValueBankZero, open, none,
        [] (const PropertyCall& c)
        { return readControl (c, 0.0, [] (ProgramControl& r) { return r.value (TargetBank::bankZero); }); }},
    {Id::controlNormalizedPlain, guarded, none,
        [] (const PropertyCall& c)
        { return readControl (c, 0.0, [] (ProgramControl& r) { return r.normalized (TargetBank::bankZero); }); }},
    {Id::controlHostValue, open, none,
        [] (const PropertyCall& c) { return readControl (c, 0.0, [] (ProgramControl& r) { return r.hostValue(); }); }},
    {Id::slotFadeOut, open, loader,
        [] (const PropertyCall& c)
        {
            const KernelSlot* slot = kernelSlot (c, true);
            return slot == nullptr ? 0.0 : slotMicros (c, slot->dims.fadeOut2);
        }},
    {Id::slotFadeOutLimit, open, loader,
        [] (const PropertyCall& c)
        {
            const KernelSlot* slot = kernelSlot (c, true);
            if (slot == nullptr)
                return 0.0;
            return slotMicros (c, slot->dims.train2 - std::max (slot->dims.offset, slot->dims.fadeIn));
        }},
    {Id::slotDimensionLo, open, loader, [] (const PropertyCall& c) { return dimensionLimit (c, false); }},
    {Id::slotDimensionHi, open, loader, [] (const PropertyCall& c) { return dimensionLimit (c, true); }},
    // The core's slot query takes its locks itself.
    {Id::slotDimension, open, none, [] (const PropertyCall& c) { return c.core.slotTime (c.firstIndex(), c.secondIndex()); }},
};

const PropertyRow<SetDoubleHandler> setDoubleRows[] = {
    {Id::controlNormalized, open, none,
        [] (const PropertyCall& c, double v) { setControlNormalized (c, v, TargetBank::current); }},
    {Id::controlNormalizedBankZero, open, none,
        [] (const PropertyCall& c, double v) { setControlNormalized (c, v, TargetBank::bankZero); }},
    {Id::controlValue, open, none,
        [] (const PropertyCall& c, double v)
        { changeControl (c, [v] (ProgramControl& r) { r.setValue (v, BankEnable::disabled, TargetBank::current); }); }},
    {Id::controlValueBankZero, open, none,
        [] (const PropertyCall& c, double v)
        { changeControl (c, [v] (ProgramControl& r) { r.setValue (v, BankEnable::disabled, TargetBank::bankZero); }); }},
    {Id::controlValueActive, open, none,
        [] (const PropertyCall& c, double v)
        { changeControl (c, [v] (ProgramControl& r) { r.setValue (v, BankEnable::enabled, TargetBank::current); }); }},
    {Id::controlValueBankZeroActive, open, none,
        [] (const PropertyCall& c, double v)
        { changeControl (c, [v] (ProgramControl& r) { r.setValue (v, BankEnable::enabled, TargetBank::bankZero); }); }},
    {Id::controlNormalizedPlain, open, none,
        [] (const PropertyCall& c, double v)
        { changeControl (c, [v] (ProgramControl& r) { r.setNormalized (v, TargetBank::bankZero); }); }},
    {Id::controlHostValue, open, none,
        [] (const PropertyCall& c, double v) { changeControl (c, [v] (ProgramControl& r) { r.setHostValue (v); }); }},
    // A linked engine's copy: the value only, no direction and no display time.
    {Id::copyControlValue, open, none,
        [] (const PropertyCall& c, double v) { changeControl (c, [v] (ProgramControl& r) { r.loadNormalized (v); }); }},
    // The core's slot operations take the loader and the core locks themselves.
    {Id::slotFadeOut, open, none, [] (const PropertyCall& c, double v) { c.core.setSlotFadeOut (c.firstIndex(), v); }},
    {Id::slotDimension, open, none,
        [] (const PropertyCall& c, double v) { c.core.resizeSlot (c.firstIndex(), c.secondIndex(), v); }},
};

const PropertyRow<GetBoolHandler> getBoolRows[] = {
    {Id::controlBankOne, open, none,
        [] (const PropertyCall& c)
        { return c.notStarted || readControl (c, false, [] (ProgramControl& r) { return r.currentBank() == 1; }); }},
    {Id::controlBankZeroActive, open, none,
        [] (const PropertyCall& c) { return readControl (c, false, [] (ProgramControl& r) { return r.isEnabled(); }); }},
};

const PropertyRow<SetBoolHandler> setBoolRows[] = {
    {Id::controlSelectBank, open, none,
        [] (const PropertyCall& c, bool v) { changeControl (c, [v] (ProgramControl& r) { r.selectBank (v); }); }},
    {Id::slotForceOt2, open, loader,
        [] (const PropertyCall& c, bool v)
        {
            ProgramEngine& program = programOf (c);
            const int16_t slot = c.firstIndex();
            if (slot < 0 || slot > program.hybridSlotIndex())
                return;
            program.slot (slot).ot2 = v;
            program.slot (slot).changed = true;
        }},
};

const PropertyRow<GetLongHandler> getLongRows[] = {
    {Id::slotSecondDimension, open, both,
        [] (const PropertyCall& c)
        {
            const KernelSlot* slot = kernelSlot (c, false);
            return slot == nullptr ? 0 : slot->dims.train1;
        }},
};

const PropertyRow<SetLongHandler> setLongRows[] = {
    {Id::selectStepControl, guarded, none, [] (const PropertyCall& c, int32_t v) { A::state (c.core).stepControl.store (v); }},
};

const PropertyRow<GetTextHandler> getTextRows[] = {
    {Id::controlLabel, guarded, none,
        [] (const PropertyCall& c) { return readControl (c, Text (""), [] (ProgramControl& r) { return r.label(); }); }},
    {Id::controlUnit, guarded, none,
        [] (const PropertyCall& c) { return readControl (c, Text (""), [] (ProgramControl& r) { return r.unit(); }); }},
    {Id::hostParameterLabel, open, loader, hostParameterLabel},
    // Evaluating the bound PRM writes its source, which the tick reads.
    {Id::hostParameterValueText, open, both, hostParameterValueText},
    {Id::hostParameterUnit, open, loader, hostParameterUnit},
};

const PropertyRow<GetShortHandler> getShortRows[] = {
    {Id::controlPrm, open, none,
        [] (const PropertyCall& c)
        { return readControl (c, int16_t {-1}, [] (ProgramControl& r) { return r.prmIndex(); }); }},
};

const PropertyRow<SetIntHandler> setIntRows[] = {
    // n * n steps up for a positive n, down for zero or a negative one.
    {Id::controlStepDivisor, open, none,
        [] (const PropertyCall& c, int32_t v)
        {
            // The step is 1 / n.
            if (acceptedValue ("STEPDIVISOR", v, 1, INT32_MAX))
                c.core.setControlStepDivisor (c.first(), v);
        }},
    {Id::stepControl, open, none,
        [] (const PropertyCall& c, int32_t n)
        {
            const CountedRef<ProgramControl> ref = programOf (c).controlRef (A::state (c.core).stepControl.load());
            if (! ref.isEmpty())
                ref->step (std::clamp (n, -46340, 46340)); // n * n stays within 32 bits
        }},
};

const PropertyRowSet rowSet {getDoubleRows, setDoubleRows, getBoolRows, setBoolRows, getLongRows, setLongRows, getTextRows, {},
    getShortRows, {}, {}, setIntRows, {}};

} // namespace control_properties

const PropertyRowSet& controlPropertyRows() { return control_properties::rowSet; }
