// Property rows of the engine, setup and program scalars: the program's
// gains, texts and flags, the setup values the menus show and change, the
// core's rates, folders and pool figures. Setup values live under the
// settings lock unless the core runs with them (those take the loader
// lock, and both core locks where the audio path reads them).
#include "core/processing/ProcessingCore.h"
#include "core/properties/PropertyAccess.h"
#include "core/properties/PropertyIds.h"
#include "core/properties/PropertyRows.h"
#include "core/properties/PropertyValues.h"
#include "core/settings/MasterSetupWriter.h"
#include "foundation/DebugLog.h"
#include "foundation/TextUtils.h"

#include <cmath>

namespace scalar_properties
{

using namespace property_values;

using Id = PropertyIds;
using A = PropertyAccess;
// Second column of the rows below. Open rows are answered in any state; guarded ones wait for the
// boot, which is why a few ids that belong with the guarded ones are entered as open.
constexpr Selection open = Selection::open;
constexpr Selection guarded = Selection::guarded;
// Third column: the lock already held when the handler runs. A handler entered with none either
// needs no lock, or takes its own because part of its work must happen after the lock is let go.
constexpr LockClass none = LockClass::none;
constexpr LockClass settings = LockClass::settings;
constexpr LockClass loader = LockClass::loader;
// For values the audio path uses while it runs. Setters take both locks so that no block sees a
// half-made change; most matching getters need just the loader lock, since a writer must hold that
// one too.
constexpr LockClass both = LockClass::loaderAndCore;
constexpr int16_t rateLogLevel = 3;

// Hands out the core's own setup, not a copy, so a write through it takes effect at once. The
// row's lock has to cover the field that is touched, and the reference should not outlive that
// lock.
MasterSetup& setupOf (const PropertyCall& call) { return A::setup (call.core); }
// The same for the program's engine: a live reference, to be used under the loader lock for
// reading, and under both locks for what the audio path reads.
ProgramEngine& programOf (const PropertyCall& call) { return A::engine (call.core); }

// The program's PROGRAMRATE when it has one, else the setup's.
int32_t effectiveProgramRate (ProcessingCore& core)
{
    // Zero and negative values count as no rate of its own. With 500 here and 2000 in the setup
    // the result is 500; with 0 here it is 2000.
    const int32_t own = A::engine (core).numbers.programRate;
    return own >= 1 ? own : A::setup (core).programRateMicros;
}

// The normalised value of a gain control's current bank, times 2.
double gainControl (const PropertyCall& call, int32_t control)
{
    // The counted reference keeps the control alive while it is read, which matters because the
    // rows that call this hold no lock. A missing control reads as 0.0; a normalised value of 0.5
    // reads as 1.0.
    const CountedRef<ProgramControl> ref = programOf (call).controlRef (control);
    return ref.isEmpty() ? 0.0 : ref->normalized (TargetBank::current) * 2.0;
}

// Set bool 24's work, also done by set bool 35: the program's flag and the
// core's effective flag. Both core locks are held.
void setInvisibleThread (const PropertyCall& call, bool value)
{
    // The program keeps the value as it was asked for, so the getter returns exactly that,
    // whatever the setup says.
    programOf (call).flags.invisibleThread = value;
    // The setup's noDrop wins over a false value: with noDrop set, clearing the flag leaves
    // noPacing true. Whoever changes noDrop must therefore come through here again, after storing
    // it.
    A::live (call.core).noPacing = value || setupOf (call).noDrop;
}

// Vectors were converted when the load rate differs from the files' rate.
bool vectorsConverted (const PropertyCall& call)
{
    // Both rates come from the same load state, so the caller needs the loader lock. With files at
    // 44100 and a load at 48000 this is true, and the converted rate row then answers 48000; with
    // equal rates that row answers -1.
    const EngineLoadState& load = programOf (call).load;
    return load.loadRateHz != load.lastFileRateHz;
}

// The alternate name goes first and the alternative name is the fallback. When both are empty the
// result is empty, and the caller has to test for that before it builds a path.
Text alternativeSkinName (const MasterSetup& setup)
{
    return setup.alternateSkinName.isEmpty() ? setup.alternativeSkinName : setup.alternateSkinName;
}

// The lookahead delay follows the program's lookahead time.
void recomputeLookahead (const PropertyCall& call)
{
    // Run this after any change to the lookahead time or its source, with both locks held, because
    // it rewrites three values in the live layout that have to agree with one another.
    ProgramEngine& program = programOf (call);
    EngineLayout& live = A::live (call.core);
    // A negative length becomes 0, which also makes the offset below 0. The span must be set
    // first, since the offset is a share of it.
    live.lookaheadSpanSamples = std::max (program.lookaheadSamples(), 0);
    live.lookaheadValue = program.lookaheadControl()->value();
    // The control's value scales the span and the fraction of a sample is dropped: a value of 0.75
    // over 101 samples is 75.75, so the offset is 75.
    live.lookaheadOffsetSamples = saturatedInt (std::trunc (live.lookaheadValue * live.lookaheadSpanSamples));
}

// A slot's player took another variant than the one asked for at the last set-up.
bool anyPlayerFellBack (ProcessingCore& core)
{
    // The row test comes first, so a slot without a variant is skipped before its player is
    // touched. One slot that fell back is enough to end the search.
    for (const PlayerSlot& slot : A::slots (core))
        if (slot.variantRow >= 0 && slot.player->fellBack())
            return true;
    // Also the answer when no slot has a variant, so false does not mean that an engine is
    // running.
    return false;
}

// The text helper works on doubles. A double holds whole numbers exactly up to 2 to the power 53,
// far above any real pool size, so the conversion loses nothing.
Text poolSizeText (int64_t bytes) { return byteSizeText (static_cast<double> (bytes)); }

// Serves both the text and the integer row of the shared pool, which hold no lock; the counted
// references are what keeps the objects alive during the read.
int64_t sharedPoolBytes (ProcessingCore& core)
{
    // There are two ways to have no shared pool: no registry, or a registry that has no pool yet.
    // Both read as 0 bytes, the same as an empty pool.
    const CountedRef<SharedBufferRegistry>& registry = A::registry (core);
    if (registry.isEmpty())
        return 0;
    // Keep this local. The raw pointer taken from it is valid for as long as this reference holds
    // the pool.
    const CountedRef<MemoryPool> sharedPool = registry->poolRef();
    const MemoryPool* pool = sharedPool.get();
    return pool != nullptr ? pool->allocatedBytes() : 0;
}

// Gives a pointer into the setup, or null for an index outside the table. It is good while the
// settings lock is held, so the rows copy the text out before they return.
const ChannelFunction* channelFunctionAt (const PropertyCall& call)
{
    // The test for negative numbers must stay ahead of the cast below: -1 as a size_t would be a
    // huge index. The count itself is already outside the table.
    if (call.first() < 0 || call.first() >= MasterSetup::channelFunctionCount)
        return nullptr;
    return &setupOf (call).channelFunctions[static_cast<size_t> (call.first())];
}

// The handlers capture nothing, so everything they work on comes in with the call. In the DSP
// buffer row the 64 is an int64_t to make the product 64-bit before it is converted. The lookahead
// length is computed from samples: 480 samples at 48000 Hz are 10000 microseconds.
const PropertyRow<GetDoubleHandler> getDoubleRows[] = {
    {Id::gainPadIn, guarded, loader, [] (const PropertyCall& c) { return programOf (c).numbers.gainPadIn; }},
    {Id::gainPadOut, guarded, loader, [] (const PropertyCall& c) { return programOf (c).numbers.gainPadOut; }},
    {Id::gainInControl, guarded, none, [] (const PropertyCall& c) { return gainControl (c, 8); }},
    {Id::gainOutControl, guarded, none, [] (const PropertyCall& c) { return gainControl (c, 9); }},
    {Id::vectorBytes, guarded, loader, [] (const PropertyCall& c) { return programOf (c).load.vectorMemoryBytes; }},
    {Id::feedbackFactor, guarded, loader, [] (const PropertyCall& c) { return programOf (c).numbers.feedbackFactor; }},
    {Id::gainDryFactor, guarded, loader, [] (const PropertyCall& c) { return programOf (c).numbers.dryGainFactor; }},
    {Id::aheadLength, guarded, settings,
        [] (const PropertyCall& c) { return samplesAsMicros (setupOf (c).lookaheadSamples, setupOf (c).sampleRate); }},
    // The audio path writes the host's tempo; read between its blocks.
    {Id::tempo, guarded, both, [] (const PropertyCall& c) { return c.core.tempo(); }},
    {Id::dspBufferMicros, guarded, settings,
        [] (const PropertyCall& c)
        { return samplesAsMicros (int64_t {64} * setupOf (c).dspBufferSamples, setupOf (c).sampleRate); }},
    {Id::ledSpeed, open, settings, [] (const PropertyCall& c) { return setupOf (c).ledSpeed; }},
};

// Four of these rows change what the audio path computes with and so take both locks. The
// lookahead length is a setup value and takes the settings lock.
const PropertyRow<SetDoubleHandler> setDoubleRows[] = {
    {Id::gainPadIn, guarded, both, [] (const PropertyCall& c, double v) { programOf (c).numbers.gainPadIn = v; }},
    {Id::gainPadOut, guarded, both, [] (const PropertyCall& c, double v) { programOf (c).numbers.gainPadOut = v; }},
    {Id::feedbackFactor, guarded, both,
        [] (const PropertyCall& c, double v)
        {
            // The factor and the flag derived from it change under one hold, so a block never
            // meets a new factor with an old flag.
            programOf (c).numbers.feedbackFactor = v;
            // Zero and negative factors switch the feedback off in the live layout, while the
            // stored factor keeps the value as given.
            A::live (c.core).feedback = v > 0.0;
        }},
    {Id::gainDryFactor, guarded, both,
        [] (const PropertyCall& c, double v)
        {
            programOf (c).numbers.dryGainFactor = v;
            // Asks the control again instead of deriving the flag from the factor, since
            // modulation depends on the control's source. The row that sets the source refreshes
            // the same flag.
            A::live (c.core).dryGainModulated = programOf (c).gainDryControl()->isModulated();
        }},
    // Kept in samples at the setup's rate; the writer saves the microseconds.
    {Id::aheadLength, guarded, settings,
        [] (const PropertyCall& c, double v)
        {
            // Two forms of one value are stored here. The getter works from the samples and not
            // from the saved microseconds, so a length that is not a whole number of samples can
            // read back slightly different.
            MasterSetup& setup = setupOf (c);
            // Uses the setup's sample rate at this moment: 10000 microseconds at 48000 Hz become
            // 480 samples.
            setup.lookaheadSamples = microsAsSamples (v, setup.sampleRate);
            setup.aheadLengthSettingMicros = saturatedInt (v);
        }},
};

// A getter's lock must be one its setter also holds. That is why noDrop, though a setup value, is
// read under the loader lock: its setter holds the two core locks and not the settings lock.
const PropertyRow<GetBoolHandler> getBoolRows[] = {
    {Id::ownProgramRate, guarded, loader, [] (const PropertyCall& c) { return A::live (c.core).ownProgramRate; }},
    {Id::scanBoot, guarded, settings, [] (const PropertyCall& c) { return setupOf (c).scanBoot; }},
    {Id::fastBoot, guarded, settings, [] (const PropertyCall& c) { return setupOf (c).fastBoot; }},
    // 22 and 41 belong with the guarded ids but are answered before the boot too.
    {Id::fastBootWithoutInstaller, open, settings,
        [] (const PropertyCall& c) { return setupOf (c).fastBoot && ! setupOf (c).installerFound; }},
    {Id::forceOt2, guarded, loader, [] (const PropertyCall& c) { return programOf (c).flags.forceOt2; }},
    {Id::invisibleThread, guarded, loader, [] (const PropertyCall& c) { return programOf (c).flags.invisibleThread; }},
    // The audio path gathers DSPBUFFER samples per tick when the worker runs the ticks.
    {Id::threadedBlockMode, guarded, loader, [] (const PropertyCall& c) { return A::live (c.core).tickOffload; }},
    {Id::engineFellBack, open, loader, [] (const PropertyCall& c) { return anyPlayerFellBack (c.core); }},
    {Id::threadedMode, guarded, settings, [] (const PropertyCall& c) { return setupOf (c).threadedMode; }},
    {Id::forceHybrid, guarded, loader, [] (const PropertyCall& c) { return programOf (c).flags.hybrid; }},
    {Id::vectorsConverted, guarded, loader, vectorsConverted},
    {Id::forceMono, guarded, loader, [] (const PropertyCall& c) { return programOf (c).flags.mono; }},
    {Id::noDrop, guarded, loader, [] (const PropertyCall& c) { return setupOf (c).noDrop; }},
    {Id::autoThread, guarded, settings, [] (const PropertyCall& c) { return setupOf (c).autoThread; }},
    {Id::mode, open, settings, [] (const PropertyCall& c) { return setupOf (c).mode; }},
    {Id::notStarted, open, settings, [] (const PropertyCall& c) { return c.notStarted; }},
    {Id::standby, open, none, [] (const PropertyCall& c) { return c.core.standbyFlag(); }},
    // Read and cleared only when the job lock is free at once.
    {Id::tickRan, open, none,
        [] (const PropertyCall& c)
        {
            EventLock& jobLock = A::jobLock (c.core);
            // False here means "not known now" and not "no tick". The flags stay set, so a later
            // call still reports the tick; waiting would hold up the caller behind a running job.
            if (! jobLock.tryAcquire())
                return false;
            // Both flags are taken into locals before they are combined. Written as one
            // expression, the or would stop at the first true flag and leave the second set, and
            // the next call would report the same tick again.
            const bool audioTick = c.core.takeModulationTickedFlag();
            const bool settleTick = c.core.takeTickFlag();
            // Released by hand, so a return added between the acquire and this line would leave
            // the job lock held.
            jobLock.release();
            return audioTick || settleTick;
        }},
    {Id::blockFinished, open, none, [] (const PropertyCall& c) { return c.core.takeProcessedFlag(); }},
    {Id::softwareBypass, open, none, [] (const PropertyCall& c) { return c.core.standbyState(); }},
    {Id::up, open, settings, [] (const PropertyCall& c) { return setupOf (c).up; }},
    {Id::auxLevel, open, loader, [] (const PropertyCall& c) { return programOf (c).flags.aux; }},
    {Id::legacyStereoChannel, open, settings, [] (const PropertyCall& c) { return setupOf (c).legacyStereoChannel; }},
    {Id::vexah, open, settings, [] (const PropertyCall& c) { return setupOf (c).vexah; }},
    {Id::noBypass, open, settings, [] (const PropertyCall& c) { return setupOf (c).noBypass; }},
    {Id::forceInternal, open, settings, [] (const PropertyCall& c) { return setupOf (c).forceInternal; }},
    {Id::ghost, open, settings, [] (const PropertyCall& c) { return setupOf (c).ghost; }},
    {Id::syncOffset, open, settings, [] (const PropertyCall& c) { return setupOf (c).syncOffset; }},
    {Id::mixRateOn, open, settings, [] (const PropertyCall& c) { return setupOf (c).mixRateFlag; }},
    {Id::zeroLatency, open, settings, [] (const PropertyCall& c) { return setupOf (c).zeroLatency; }},
    {Id::autoHostBuffer, open, settings, [] (const PropertyCall& c) { return setupOf (c).autoHostBuffer; }},
    {Id::constructed, open, settings, [] (const PropertyCall&) { return true; }},
};

// Most of these just store a setup or program flag. The ones that also change the live layout need
// both locks; the bypass row takes its locks itself.
const PropertyRow<SetBoolHandler> setBoolRows[] = {
    {Id::ownProgramRate, guarded, both, [] (const PropertyCall& c, bool v) { A::live (c.core).ownProgramRate = v; }},
    {Id::scanBoot, guarded, settings, [] (const PropertyCall& c, bool v) { setupOf (c).scanBoot = v; }},
    {Id::fastBoot, guarded, settings, [] (const PropertyCall& c, bool v) { setupOf (c).fastBoot = v; }},
    {Id::forceOt2, guarded, loader, [] (const PropertyCall& c, bool v) { programOf (c).flags.forceOt2 = v; }},
    {Id::invisibleThread, guarded, both, setInvisibleThread},
    {Id::forceMono, guarded, loader, [] (const PropertyCall& c, bool v) { programOf (c).flags.mono = v; }},
    {Id::noDrop, guarded, both,
        [] (const PropertyCall& c, bool v)
        {
            // Must be stored before the call below, which reads it back to work out noPacing. In
            // the other order, switching noDrop off would leave noPacing true.
            setupOf (c).noDrop = v;
            // The program's own flag is overwritten with the same value, so after noDrop is
            // switched off the invisible thread flag is off too, even if it had been set
            // separately before.
            setInvisibleThread (c, v);
        }},
    {Id::autoThread, guarded, settings, [] (const PropertyCall& c, bool v) { setupOf (c).autoThread = v; }},
    // Guarded in the table, yet written in any state: the mode takes effect before the boot too.
    {Id::mode, open, settings, [] (const PropertyCall& c, bool v) { setupOf (c).mode = v; }},
    {Id::standby, open, none, [] (const PropertyCall& c, bool v) { c.core.setStandbyFlag (v); }},
    // The user's bypass: the program's flag, then standby with its fades and rings.
    {Id::softwareBypass, open, none,
        [] (const PropertyCall& c, bool v)
        {
            {
                EventLock::Scoped hold (A::loaderLock (c.core));
                // Tested under the loader lock, and leaves the whole handler: neither the flags
                // nor the standby change when the setup forbids the bypass.
                if (setupOf (c).noBypass)
                    return;
                // From here to unlockBoth there must be no return, since this pair is not released
                // by a scope. The program's flag and the core's flag have to change together.
                c.core.lockBoth();
                programOf (c).flags.softwareBypass = v;
                A::softwareBypass (c.core) = v;
                c.core.unlockBoth();
            }
            // Called after the locks are released, because the fades should not run with the
            // loader held. The new value is not compared with the old one, so repeating a value
            // calls this again.
            c.core.setStandby (v, 0, true);
        }},
};

// Values kept as microseconds, samples or hertz are returned as stored. The converted rate is the
// exception: it answers -1 when the load rate equals the files' rate.
const PropertyRow<GetLongHandler> getLongRows[] = {
    {Id::vectorCount, guarded, loader, [] (const PropertyCall& c) { return programOf (c).load.loadedFileCount; }},
    {Id::lookahead, guarded, loader, [] (const PropertyCall& c) { return programOf (c).numbers.lookaheadMicros; }},
    {Id::programRate, guarded, loader, [] (const PropertyCall& c) { return effectiveProgramRate (c.core); }},
    {Id::vectorFileRate, guarded, loader, [] (const PropertyCall& c) { return programOf (c).load.lastFileRateHz; }},
    {Id::convertedRate, guarded, loader,
        [] (const PropertyCall& c) { return vectorsConverted (c) ? programOf (c).load.loadRateHz : -1; }},
    {Id::rateConversion, guarded, loader, [] (const PropertyCall& c) { return setupOf (c).rateConversion; }},
    {Id::latency, open, none, [] (const PropertyCall& c) { return A::latencySamples (c.core); }},
    {Id::setupProgramRate, open, loader, [] (const PropertyCall& c) { return setupOf (c).programRateMicros; }},
    {Id::guiRate, open, settings, [] (const PropertyCall& c) { return setupOf (c).guiRateMicros; }},
    {Id::forceOffset, open, loader, [] (const PropertyCall& c) { return setupOf (c).forceOffsetSettingMicros; }},
    {Id::dspBuffer, open, settings, [] (const PropertyCall& c) { return setupOf (c).dspBufferSamples; }},
    {Id::diagnosticLength, open, settings,
        [] (const PropertyCall& c)
        {
            // The call's first index picks the value: 0 and 1 name the two lengths, and any other
            // index reads as 0. The setter uses the same two indices and ignores the rest.
            if (c.first() == 0)
                return setupOf (c).lTimedMicros;
            return c.first() == 1 ? setupOf (c).lFreqD : 0;
        }},
    {Id::configuredDspBuffer, open, settings, [] (const PropertyCall& c) { return setupOf (c).configuredDspBufferSamples; }},
};

// The setters that change periods come in two kinds: setProgramRate is called from rows that
// already hold both locks, setProgramRateLocked from handlers that have released theirs. Keep to
// that pairing when a row's lock class changes.
const PropertyRow<SetLongHandler> setLongRows[] = {
    {Id::lookahead, guarded, both,
        [] (const PropertyCall& c, int32_t v)
        {
            // Stored first, because the span is then computed anew from the program's lookahead
            // time.
            programOf (c).numbers.lookaheadMicros = v;
            recomputeLookahead (c);
        }},
    {Id::programRate, guarded, both, [] (const PropertyCall& c, int32_t v) { c.core.setProgramRate (v); }},
    // A negative value keeps the core's; the program follows the core either way.
    {Id::rateConversion, guarded, loader,
        [] (const PropertyCall& c, int32_t v)
        {
            // Zero is a value and is stored; just the negative ones are not. With 5000 in the
            // setup, -1 leaves 5000 there and gives the program 5000, while 0 puts 0 in both.
            if (v >= 0)
                setupOf (c).rateConversion = v;
            programOf (c).load.rateConversionLimitMicros = setupOf (c).rateConversion;
        }},
    // Nothing at all for the stored value; else flag 11 and new periods.
    {Id::setupProgramRate, open, none,
        [] (const PropertyCall& c, int32_t v)
        {
            {
                EventLock::Scoped hold (A::loaderLock (c.core));
                // Compared under the loader lock so that no other writer can slip in between the
                // test and the store. Returning here also leaves the ownProgramRate flag as it
                // was.
                if (setupOf (c).programRateMicros == v)
                    return;
                // The flag and the rate belong together for the audio path, so they change under
                // one hold of both locks.
                c.core.lockBoth();
                A::live (c.core).ownProgramRate = true;
                setupOf (c).programRateMicros = v;
                c.core.unlockBoth();
            }
            // Runs once the inner scope has let the loader lock go; this is why the row itself is
            // entered with no lock.
            c.core.setProgramRateLocked (v);
        }},
    {Id::guiRate, open, settings, [] (const PropertyCall& c, int32_t v) { setupOf (c).guiRateMicros = v; }},
    {Id::forceOffset, open, loader,
        [] (const PropertyCall& c, int32_t v)
        {
            // Both fields take the same value. The getter answers from this one, so it returns
            // what was set here even if the other is adjusted later.
            setupOf (c).forceOffsetSettingMicros = v;
            setupOf (c).forceOffsetMicros = v;
        }},
    {Id::diagnosticLength, open, settings,
        [] (const PropertyCall& c, int32_t v)
        {
            // An index other than 0 or 1 changes nothing and gives no error.
            if (c.first() == 0)
                setupOf (c).lTimedMicros = v;
            else if (c.first() == 1)
                setupOf (c).lFreqD = v;
        }},
    {Id::configuredDspBuffer, open, settings,
        [] (const PropertyCall& c, int32_t v) { setupOf (c).configuredDspBufferSamples = v; }},
    // The modulation over the frames at the host's last tempo; nothing in
    // standby. A host advances by one of its blocks at a time: more frames
    // would hold the process lock for as many modulation ticks.
    {Id::advanceTicks, open, none,
        [] (const PropertyCall& c, int32_t v)
        {
            // A number outside the range drops the whole call instead of being cut to the limit.
            // Zero frames are accepted.
            if (acceptedValue ("ADVANCETICKS", v, 0, largestHostBlockSamples))
                c.core.ghostTick (v, 0.0);
        }},
};

// The folder rows join their parts without adding a separator, so the data path and the sub paths
// must bring their own. Some folders are listed twice, guarded and open, so that they can also be
// asked for before the boot.
const PropertyRow<GetTextHandler> getTextRows[] = {
    {Id::vectorBytes, open, loader, [] (const PropertyCall& c) { return byteSizeText (programOf (c).load.vectorMemoryBytes); }},
    {Id::feedbackSource, guarded, loader, [] (const PropertyCall& c) { return programOf (c).feedbackSource(); }},
    {Id::gainDrySource, guarded, loader, [] (const PropertyCall& c) { return programOf (c).gainDrySource(); }},
    {Id::setupFolder, guarded, settings,
        [] (const PropertyCall& c) { return setupOf (c).dataPath + setupOf (c).setupSubPath; }},
    {Id::programFolder, guarded, settings,
        [] (const PropertyCall& c) { return setupOf (c).dataPath + setupOf (c).programSubPath; }},
    {Id::vectorFolder, guarded, settings,
        [] (const PropertyCall& c) { return setupOf (c).dataPath + setupOf (c).vectorSubPath; }},
    {Id::setupRomName, open, settings, [] (const PropertyCall& c) { return setupOf (c).setupRomName; }},
    {Id::lookaheadSource, guarded, loader, [] (const PropertyCall& c) { return programOf (c).lookaheadSource(); }},
    {Id::gpuDevice, guarded, loader, [] (const PropertyCall& c) { return A::slots (c.core)[0].player->deviceText(); }},
    {Id::version, open, none, [] (const PropertyCall&) { return Text (ProcessingCore::versionOfThisSystem); }},
    {Id::skinFile, open, settings,
        [] (const PropertyCall& c) { return setupOf (c).dataPath + setupOf (c).skinSubPath + setupOf (c).skinNameInUse; }},
    {Id::dataPath, open, settings, [] (const PropertyCall& c) { return setupOf (c).dataPath; }},
    {Id::magic, open, settings, [] (const PropertyCall& c) { return setupOf (c).magic; }},
    {Id::poolBytes, open, none, [] (const PropertyCall& c) { return poolSizeText (A::pool (c.core).allocatedBytes()); }},
    {Id::programFolderAlways, open, settings,
        [] (const PropertyCall& c) { return setupOf (c).dataPath + setupOf (c).programSubPath; }},
    {Id::vectorFolderAlways, open, settings,
        [] (const PropertyCall& c) { return setupOf (c).dataPath + setupOf (c).vectorSubPath; }},
    {Id::serverAddress, open, settings, [] (const PropertyCall& c) { return setupOf (c).serverAddress; }},
    {Id::serverPort, open, settings, [] (const PropertyCall& c) { return setupOf (c).serverPort; }},
    {Id::sharedPoolBytes, open, none, [] (const PropertyCall& c) { return poolSizeText (sharedPoolBytes (c.core)); }},
    {Id::channelFunction, open, settings,
        [] (const PropertyCall& c)
        {
            // Null comes back for an index outside the table and is answered with an empty text,
            // the same as for an entry whose text is empty.
            const ChannelFunction* function = channelFunctionAt (c);
            return function != nullptr ? function->fun : Text ("");
        }},
    {Id::channelFunctionInput, open, settings,
        [] (const PropertyCall& c)
        {
            const ChannelFunction* function = channelFunctionAt (c);
            return function != nullptr ? function->a : Text ("");
        }},
    {Id::alternativeSkinPath, open, settings,
        [] (const PropertyCall& c)
        {
            // The name is tested before it is joined; without that, a setup with no such skin
            // would answer with a bare folder that looks like a path.
            const Text name = alternativeSkinName (setupOf (c));
            return name.isEmpty() ? Text ("") : folderPart (setupOf (c).dataPath) + name;
        }},
    {Id::alternateSkinName, open, settings, [] (const PropertyCall& c) { return setupOf (c).alternateSkinName; }},
};

// Changing a source can change what the live layout has derived from its control, so the dry gain
// and lookahead rows refresh that under the same hold. The skin row keeps the file name and drops
// the folder.
const PropertyRow<SetTextHandler> setTextRows[] = {
    {Id::feedbackSource, guarded, both, [] (const PropertyCall& c, const Text& v) { programOf (c).setFeedbackSource (v); }},
    {Id::gainDrySource, guarded, both,
        [] (const PropertyCall& c, const Text& v)
        {
            // The source goes in first: asked before this, the control would still answer for the
            // old source and the flag would be wrong until the next change.
            programOf (c).setGainDrySource (v);
            A::live (c.core).dryGainModulated = programOf (c).gainDryControl()->isModulated();
        }},
    {Id::setupRomName, open, settings, [] (const PropertyCall& c, const Text& v) { setupOf (c).setupRomName = v; }},
    {Id::lookaheadSource, guarded, both,
        [] (const PropertyCall& c, const Text& v)
        {
            // As above, the new source must be in place before the control's value is read for the
            // offset.
            programOf (c).setLookaheadSource (v);
            recomputeLookahead (c);
        }},
    // The skin in use stays; the setup writer saves the new name.
    {Id::skinFile, open, settings, [] (const PropertyCall& c, const Text& v) { setupOf (c).skinName = fileNamePart (v); }},
    {Id::engineNumber, open, settings, [] (const PropertyCall& c, const Text& v) { A::state (c.core).engineNumberText = v; }},
};

// The fastBoot flag is offered here as a number, 0 or 1, beside its bool row. The quality is
// narrowed to 16 bits, which fits because its setter accepts nothing above INT16_MAX.
const PropertyRow<GetShortHandler> getShortRows[] = {
    {Id::fastBoot, open, settings, [] (const PropertyCall& c) { return int16_t {setupOf (c).fastBoot}; }},
    {Id::fontColour, open, settings, [] (const PropertyCall& c) { return setupOf (c).fontColour; }},
    {Id::loaderPriority, open, settings, [] (const PropertyCall& c) { return setupOf (c).loaderPriority; }},
    {Id::hDimMax, open, settings, [] (const PropertyCall& c) { return setupOf (c).hDimMax; }},
    {Id::exportAudioQuality, open, loader,
        [] (const PropertyCall& c) { return static_cast<int16_t> (setupOf (c).exportAudioQuality); }},
    {Id::meterType, open, settings, [] (const PropertyCall& c) { return setupOf (c).meterType; }},
    {Id::debugLevel, open, settings, [] (const PropertyCall& c) { return setupOf (c).debugLevel; }},
    {Id::smoothSlotTaken, open, loader, [] (const PropertyCall& c) { return programOf (c).numbers.smooth; }},
    {Id::activeSlots, open, loader, [] (const PropertyCall& c) { return A::live (c.core).activeSlots; }},
    {Id::forColumn, open, settings, [] (const PropertyCall& c) { return setupOf (c).forColumn; }},
    {Id::setups, open, settings, [] (const PropertyCall& c) { return setupOf (c).setups; }},
    {Id::knobControl, open, settings, [] (const PropertyCall& c) { return setupOf (c).knobControl; }},
    {Id::expansions, open, settings, [] (const PropertyCall& c) { return setupOf (c).expansions; }},
    {Id::row, open, settings, [] (const PropertyCall& c) { return setupOf (c).row; }},
    {Id::input, open, settings, [] (const PropertyCall& c) { return setupOf (c).input; }},
    {Id::output, open, settings, [] (const PropertyCall& c) { return setupOf (c).output; }},
    {Id::expandedAuxs, open, settings, [] (const PropertyCall& c) { return setupOf (c).expandedAuxs; }},
};

// For fastBoot any number other than 0 means true, so -1 switches it on. The quality row is the
// one here that touches the engine and so takes both core locks.
const PropertyRow<SetShortHandler> setShortRows[] = {
    {Id::fastBoot, open, settings, [] (const PropertyCall& c, int16_t v) { setupOf (c).fastBoot = v != 0; }},
    {Id::fontColour, open, settings, [] (const PropertyCall& c, int16_t v) { setupOf (c).fontColour = v; }},
    {Id::loaderPriority, open, settings, [] (const PropertyCall& c, int16_t v) { setupOf (c).loaderPriority = v; }},
    // A new quality: new periods, and the audio path picks its period anew.
    {Id::exportAudioQuality, open, both,
        [] (const PropertyCall& c, int16_t given)
        {
            // The fast period divides by it.
            const auto v = static_cast<int16_t> (usableValue ("EXPORTAUDIOQUALITY", given, 1, INT16_MAX));
            // Compares the value after the range check, not the one given, so an unusable number
            // that comes out as the stored quality causes no new periods.
            if (setupOf (c).exportAudioQuality == v)
                return;
            // Has to precede the next call, which works out the periods from it.
            setupOf (c).exportAudioQuality = v;
            // The rate passed is the one already in force; the call is made for the periods, which
            // depend on the quality as well.
            c.core.setProgramRate (effectiveProgramRate (c.core));
            // No quality mode is -1, so the audio path finds a difference at its next look and
            // chooses its period again.
            A::rates (c.core).lastQualityMode = -1;
        }},
};

// The pools count in 64 bits and these rows answer in 32, so large counts are limited to what
// fits; the text rows show the full size. The autoHostBuffer row answers 0 when the option is off,
// otherwise the largest host block.
const PropertyRow<GetIntHandler> getIntRows[] = {
    {Id::hostRate, open, none, [] (const PropertyCall& c) { return c.core.sampleRate(); }},
    {Id::workBuffer, open, settings, [] (const PropertyCall& c) { return setupOf (c).workBufferSamples; }},
    {Id::poolBytes, open, none, [] (const PropertyCall& c) { return saturatedBytes (A::pool (c.core).allocatedBytes()); }},
    {Id::poolPeakBytes, open, none, [] (const PropertyCall& c) { return saturatedBytes (A::pool (c.core).peakBytes()); }},
    {Id::sharedPoolBytes, open, none, [] (const PropertyCall& c) { return saturatedBytes (sharedPoolBytes (c.core)); }},
    {Id::engineBlock, open, loader, [] (const PropertyCall& c) { return A::live (c.core).engineBlock; }},
    {Id::autoHostBuffer, open, both,
        [] (const PropertyCall& c) { return setupOf (c).autoHostBuffer ? A::largestHostBlock (c.core) : 0; }},
};

// Three rows take a sample rate with the same limits but hand it on differently: through
// setHostRate, through setSampleRate, or by storing it here and renewing the periods. They are not
// interchangeable.
const PropertyRow<SetIntHandler> setIntRows[] = {
    // The audio path's own operations take the locks they need.
    // Rates size the ramp tables and the vectors' conversion: a rate the
    // effect would not take from a host is refused (0 stays "not known").
    {Id::controlThreadRate, open, none,
        [] (const PropertyCall& c, int32_t v)
        {
            // A refused rate leaves the present one in force.
            if (acceptedValue ("SAMPLERATE", v, 0, highestHostRateHz))
                c.core.setHostRate (v);
        }},
    {Id::hostCallRate, open, none,
        [] (const PropertyCall& c, int32_t v)
        {
            if (acceptedValue ("SAMPLERATE", v, 0, highestHostRateHz))
                c.core.setSampleRate (v);
        }},
    {Id::hostBlockSize, open, none,
        [] (const PropertyCall& c, int32_t v)
        {
            // The lower limit is 1 here, unlike the rates: an empty block is refused, since there
            // is no "not known" for a block size.
            if (acceptedValue ("HOSTBLOCK", v, 1, largestHostBlockSamples))
                c.core.setHostBlockSize (v);
        }},
    // A new host rate: logged with the old one, then the periods at the new rate.
    {Id::hostRate, open, none,
        [] (const PropertyCall& c, int32_t v)
        {
            if (! acceptedValue ("SAMPLERATE", v, 0, highestHostRateHz))
                return;
            // Declared outside the locked scope because the log line needs it after the locks are
            // gone.
            int32_t previous = 0;
            {
                EventLock::Scoped hold (A::loaderLock (c.core));
                previous = A::rate (c.core);
                // A rate that is merely repeated ends here, before the log line and the new
                // periods, so repeated calls cost little.
                if (previous == v)
                    return;
                // The loader lock alone would do for the comparison; the audio path reads the
                // rate, so the store needs the core lock as well.
                c.core.lockBoth();
                A::rate (c.core) = v;
                c.core.unlockBoth();
            }
            // Written after the locks are released so that logging does not hold up the audio
            // path. For a change from 44100 to 48000 the line shows 44100.
            logLine (Text ("beanrate *rate: ") + intText (previous), 0, rateLogLevel);
            // The program rate itself has not changed. The call must come after the store above,
            // or the periods would be worked out for the old host rate.
            c.core.setProgramRateLocked (effectiveProgramRate (c.core));
        }},
};

// Writes the setup values into the setup document and the document to the
// setup file; the settings lock keeps the values still while they are written.
void saveSetupFile (const PropertyCall& c)
{
    // Without a document nothing is written and nothing is reported. The MIDI map is passed along,
    // so the controller assignments are saved in the same step as the setup.
    const CountedRef<XmlDocument>& document = A::setupDocument (c.core);
    if (! document.isEmpty())
        saveSetup (*document, setupOf (c), A::midiMap (c.core));
}

// Commands carry no value and return nothing. For restartMixCycles the settings lock covers
// reading the setup's count; the running counter is replaced in a single store.
const PropertyRow<CommandHandler> commandRows[] = {
    {Id::saveSetup, open, settings, saveSetupFile},
    {Id::clearDelayLines, open, none, [] (const PropertyCall& c) { c.core.clearDelayLines(); }},
    // One zero-length tick in which every element updates at once; nothing in standby.
    {Id::tickWithReset, open, none, [] (const PropertyCall& c) { c.core.modulationSettle(); }},
    {Id::restartMixCycles, open, settings,
        [] (const PropertyCall& c) { A::mixRateCycles (c.core).store (setupOf (c).mixRateCycles); }},
    {Id::reevaluatePrms, open, none, [] (const PropertyCall& c) { c.core.reevaluatePrms(); }},
};

// The tables are matched by position: get before set for double, bool, long, text, short and int,
// then the commands. A kind without rows needs an empty pair of braces to keep the later ones in
// place.
const PropertyRowSet rowSet {getDoubleRows, setDoubleRows, getBoolRows, setBoolRows, getLongRows, setLongRows, getTextRows,
    setTextRows, getShortRows, setShortRows, getIntRows, setIntRows, commandRows};

} // namespace scalar_properties

// Returns the one set that lives as long as the program, so callers may keep the reference.
const PropertyRowSet& scalarPropertyRows() { return scalar_properties::rowSet; }
