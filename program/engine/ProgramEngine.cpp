/*
 * Builds, empties and runs the state of one program. The constructor makes the lookup tables
 * first, then the modules, controls and inputs that point into them, and the destructor takes them
 * down in the opposite sense. Between loads, clear() drops the element trees and every borrowed
 * pointer, while the modules stay and are used again. On the audio path modulationTick runs the
 * module families in a fixed order over one shared source table, then either the gain-pad stage or
 * the kernel slots with their period countdown. Code that replaces trees or trains calls
 * finishKernelWrites first, because a worker thread may still be writing kernels.
 */
#include "program/engine/ProgramEngine.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

namespace
{
// Numbers count from 1 while array indices count from 0: index 0 of the LFOs asks for "LFO" and 1,
// giving "LFO1". The result also serves as the key for source(), so a changed prefix changes which
// source a module is given.
Text numbered (const char* prefix, int32_t n)
{
    return Text (prefix) + Text (n);
}

// The clamp comes before the cast, so a value past either end stops at the int32 limit instead of
// wrapping to the other sign.
int32_t saturatedInt32 (int64_t value)
{
    return static_cast<int32_t> (std::clamp<int64_t> (value, std::numeric_limits<int32_t>::min(),
                                                      std::numeric_limits<int32_t>::max()));
}

// An index outside the array gives an empty reference, so a caller of the public accessors has to
// test the result before using it.
template <typename T, size_t N>
CountedRef<T> refAt (const std::array<CountedRef<T>, N>& modules, int32_t index)
{
    if (index < 0 || index >= static_cast<int32_t> (N))
        return CountedRef<T>();
    return modules[static_cast<size_t> (index)];
}

// Zero and denormal values become +0.
double flushed (double x)
{
    // NaN fails both tests and becomes 0 as well; infinities pass through unchanged.
    return std::fpclassify (x) == FP_NORMAL || std::fpclassify (x) == FP_INFINITE ? x : 0.0;
}

// The trims' full scale: 10^(96.32 / 20).
constexpr double trimFullScale = 65463.61740672747;

// The highest index a loop over a family may reach: the last index the
// program raised, never past the family.
int32_t lastIndex (int32_t last, int32_t count)
{
    // An index of -1 stays -1, so a loop written with <= does not run at all.
    return std::min (last, count - 1);
}

// Gives up only the engine's own references: a module that someone else still holds lives on.
template <typename T, size_t N>
void releaseAll (std::array<CountedRef<T>, N>& references)
{
    for (auto& reference : references)
        reference.reset();
}
} // namespace

int32_t microsToSamples (int32_t rateHz, int32_t micros)
{
    // Leaves markers such as -1 for "absent" or "off" intact rather than scaling them to 0.
    if (micros <= 0)
        return saturatedInt32 (micros);
    // The product of two int32 values fits in 64 bits. At 44100 Hz, 1000 microseconds give
    // 44100000 / 1000000 = 44, the fraction dropped.
    return saturatedInt32 (int64_t (rateHz) * micros / 1000000);
}

// The body depends on its order: the registry may be made on the pool member, source() searches
// the source table, and the modules receive the tables, so all of these exist before the build
// calls.
ProgramEngine::ProgramEngine (CountedRef<MemoryPool> givenPool, CountedRef<FileStore> givenStore, EngineSetup givenSetup,
                              CountedRef<BlinkClock> directionClock, CountedRef<SharedBufferRegistry> givenRegistry,
                              CountedRef<SlotTable> givenSlotTable)
    : setup (std::move (givenSetup)),
      blinkClock (std::move (directionClock)),
      store (std::move (givenStore)),
      pool (std::move (givenPool)),
      slotTable (std::move (givenSlotTable))
{
    // A negative count becomes 0, so the array below has at least one element and slot 0 exists.
    setup.slotCount = std::max<int16_t> (setup.slotCount, 0);
    // Read before the move in the next statement, which may leave the argument empty.
    registryShared = ! givenRegistry.isEmpty();
    registry = registryShared ? std::move (givenRegistry) : makeCounted<SharedBufferRegistry> (pool);

    kinds = makeCounted<EnvelopeKindTable>();
    functions = makeCounted<ModFunctionTables>();
    sourceTable = makeCounted<ModSourceTable>();
    // Fixed starting values: "on" is 1, "off" is -1, and the level sources start at -1, the value
    // that tickModules also gives for a level of 0.
    sourceTable->at (ModSourceTable::indexOn)->setValue (1.0);
    sourceTable->at (ModSourceTable::indexOff)->setValue (-1.0);
    for (int32_t i = ModSourceTable::indexInL; i <= ModSourceTable::indexOutR; ++i)
        sourceTable->at (i)->setValue (-1.0);

    buildModules();
    buildControls();
    buildInputs();

    // One element more than the numbered slots: index slotCount is the hybrid slot, which is why
    // loops over all slots use <= slotCount.
    slots = std::make_unique<KernelSlot[]> (static_cast<size_t> (setup.slotCount) + 1);
    for (int32_t r = 0; r < rawSlotCount; ++r)
        rawSlots[static_cast<size_t> (r)].name = numbered ("RAW", r + 1);
    // A fresh engine runs like a cleared one until the first load.
    resetLastIndices();
}

// Hands every module the source of its own name from the shared table. LFOs get a second one for
// their rate, and envelope followers get three more, the EAT, ERT and ECT sources of the same
// number.
void ProgramEngine::buildModules()
{
    for (int32_t i = 0; i < lfoCount; ++i)
        lfos[static_cast<size_t> (i)] = makeCounted<LfoModule> (numbered ("LFO", i + 1), functions, sourceTable,
                                                                source (numbered ("LFO", i + 1)),
                                                                source (numbered ("RATELFO", i + 1)));
    for (int32_t i = 0; i < funCount; ++i)
        funs[static_cast<size_t> (i)] =
            makeCounted<FormulaModule> (numbered ("FUN", i + 1), functions, sourceTable, source (numbered ("FUN", i + 1)));
    for (int32_t i = 0; i < rawFunCount; ++i)
        rawFuns[static_cast<size_t> (i)] = makeCounted<RawFormulaModule> (numbered ("RAWFUN", i + 1), kinds, sourceTable,
                                                                          source (numbered ("RAWFUN", i + 1)));
    for (int32_t i = 0; i < prmCount; ++i)
        prms[static_cast<size_t> (i)] = makeCounted<ProgramParameterModule> (numbered ("PRM", i + 1), functions, sourceTable,
                                                                             source (numbered ("PRM", i + 1)));
    for (int32_t i = 0; i < evfCount; ++i)
        evfs[static_cast<size_t> (i)] = makeCounted<EnvelopeFollowerModule> (
            pool, numbered ("EVF", i + 1), true, sourceTable, source (numbered ("EVF", i + 1)),
            source (numbered ("EAT", i + 1)), source (numbered ("ERT", i + 1)), source (numbered ("ECT", i + 1)));
    for (int32_t i = 0; i < dnmCount; ++i)
        dnms[static_cast<size_t> (i)] =
            makeCounted<DynamicsModule> (numbered ("DNM", i + 1), sourceTable, source (numbered ("DNM", i + 1)));
    for (int32_t i = 0; i < envCount; ++i)
        envs[static_cast<size_t> (i)] =
            makeCounted<EnvelopeGeneratorModule> (numbered ("ENV", i + 1), sourceTable, source (numbered ("ENV", i + 1)));
}

// Lays out the 26 controls by index: 0 to 7 are MIX1 to MIX8 with a source each, 8 and 9 are the
// input and output gains, and 10 to 25 are MIX11 to MIX26 without a source. Since the number is
// the index plus 1, the gains take the places of 9 and 10. Callers of controlRef rely on these
// positions.
void ProgramEngine::buildControls()
{
    auto mixControl = [&] (int32_t n, CountedRef<ModSource> output) {
        return makeCounted<ProgramControl> (numbered ("MIX", n), -1.0, 1.0, numbered ("Mix ", n), Text(),
                                            std::move (output), 0.0, DirectionDisplay::shown, blinkClock);
    };
    auto gainControl = [&] (const char* name, const char* label) {
        return makeCounted<ProgramControl> (Text (name), 0.0, 1.0, Text (label), Text ("dB"), source (Text (name)), 1.0,
                                            DirectionDisplay::hidden, blinkClock);
    };
    for (int32_t i = 0; i < 8; ++i)
        controls[static_cast<size_t> (i)] = mixControl (i + 1, source (numbered ("MIX", i + 1)));
    for (int32_t i = 0; i < conCount; ++i)
        cons[static_cast<size_t> (i)] = makeCounted<ConnectorModule> (numbered ("CON", i + 1), sourceTable, slotTable);
    controls[8] = gainControl ("GAININ", "Gain in");
    controls[9] = gainControl ("GAINOUT", "Gain out");
    for (int32_t i = 10; i < controlCount; ++i)
        controls[static_cast<size_t> (i)] = mixControl (i + 1, CountedRef<ModSource>());
}

CountedRef<RangedValue> ProgramEngine::makeInput (const char* name) const
{
    return makeCounted<RangedValue> (Text (name), Text (name), Text(), 0.0, 1.0, sourceTable);
}

// All inputs range over 0..1 and get the source table, so the table must exist by now. The sixteen
// aux inputs share one name and differ only by index.
void ProgramEngine::buildInputs()
{
    inTrimControl = makeInput ("Gainpadin Trim Control");
    outTrimControl = makeInput ("Gainpadout Trim Control");
    inTrimSides[0] = makeInput ("Gainpadin Trim Left Control");
    inTrimSides[1] = makeInput ("Gainpadin Trim Right Control");
    outTrimSides[0] = makeInput ("Gainpadout Trim Left Control");
    outTrimSides[1] = makeInput ("Gainpadout Trim Right Control");
    feedback = makeInput ("Feedback Control");
    gainDry = makeInput ("Gaindry Control");
    // As a program binds them that names no source: the full amount. A
    // program without a feedback or dry factor leaves them as they are, and
    // its save gives both factors, so it reads back bound this way.
    feedback->setText (Text(), 1.0, 1.0);
    gainDry->setText (Text(), 1.0, 1.0);
    lookahead = makeInput ("Lookahead Control");
    for (auto& aux : auxInputs)
        aux = makeInput ("Aux Control");
}

ProgramEngine::~ProgramEngine()
{
    // First of all, so that the worker has finished with the trees before clear() frees them, and
    // no later step can post to it.
    setKernelMixWorker (nullptr);
    clear();
    slots.reset();
    releaseRawSlots();
    for (auto& raw : rawSlots)
    {
        raw.root.reset();
        // Leaves and cores are plain pointers into the tree, so they are dropped together with the
        // root.
        raw.leaves.clear();
        raw.cores.clear();
    }
    releaseModules();
}

// The inputs and modules die while the tables they point into still exist.
void ProgramEngine::releaseModules()
{
    inTrimControl.reset();
    outTrimControl.reset();
    releaseAll (inTrimSides);
    releaseAll (outTrimSides);
    feedback.reset();
    gainDry.reset();
    lookahead.reset();
    releaseAll (auxInputs);
    releaseAll (controls);
    releaseAll (envs);
    releaseAll (dnms);
    releaseAll (evfs);
    releaseAll (prms);
    releaseAll (rawFuns);
    releaseAll (funs);
    releaseAll (lfos);
    releaseAll (cons);
    gainPadGroup.reset();
    // The tables follow only after every module that was given them. The registry goes last here,
    // while the pool member, released after this body, still holds the pool.
    sourceTable.reset();
    kinds.reset();
    functions.reset();
    registry.reset();
}

void ProgramEngine::resetLastIndices()
{
    // With frozen resources every index starts at -1, so a family costs nothing until the program
    // raises its index; otherwise the tick runs every family in full.
    if (setup.freezeResources)
    {
        last = LastModuleIndices {};
        return;
    }
    last.lfo = lfoCount - 1;
    last.evf = evfCount - 1;
    last.fun = funCount - 1;
    last.dnm = dnmCount - 1;
    last.env = envCount - 1;
    last.rawFun = rawFunCount - 1;
    last.con = conCount - 1;
    last.raw = rawSlotCount - 1;
}

void ProgramEngine::clear()
{
    // Has to come before any tree is dropped: a batch in flight writes into the kernels those
    // trees own.
    finishKernelWrites();
    for (auto& category : texts.categories)
        category = Text();
    texts.description = Text();
    texts.vectorFileName = Text ("0");

    // Every tree goes, also one a failed load left in a slot not yet marked loaded.
    for (int32_t i = 0; i <= setup.slotCount; ++i)
    {
        KernelSlot& s = slots[static_cast<size_t> (i)];
        s.root.reset();
        s.leaves.clear();
        s.cores.clear();
        s.swapsInputs = false;
    }
    // Undoes what a load marked. Only lengths that say a slot holds something go to 0; the
    // program's numbers, and its switches apart from the edited flag, keep their values through a
    // clear.
    if (load.loaded)
    {
        for (int32_t i = 0; i <= setup.slotCount; ++i)
        {
            KernelSlot& s = slots[static_cast<size_t> (i)];
            if (! s.loaded)
                continue;
            s.loaded = false;
            s.dims.allocation = 0;
            s.dims.train1 = 0;
            s.dims.train2 = 0;
            s.changed = false;
        }
        gainPadStage = false;
        load.loaded = false;
        for (auto& prm : prms)
            prm->reset (false);
    }
    // With a count of 0, loadedSlots() returns 0 whatever the slots themselves still say.
    load.loadedSlotCount = 0;

    // These pointers were borrowed from the root elements released above, so they are set to null
    // rather than freed.
    if (load.fades)
    {
        for (int32_t i = 0; i <= setup.slotCount; ++i)
        {
            KernelSlot& s = slots[static_cast<size_t> (i)];
            s.workingLeft = nullptr;
            s.workingRight = nullptr;
            s.secondLeft = nullptr;
            s.secondRight = nullptr;
            if (s.fadesReady)
            {
                s.activeFadeTable = nullptr;
                s.fadeInTable = nullptr;
                s.fadeOutTable1 = nullptr;
                s.fadeOutTable2 = nullptr;
                s.fadesReady = false;
            }
        }
        load.fades = false;
    }
    flags.edited = false;
    resetLastIndices();
}

CountedRef<ProgramControl> ProgramEngine::controlRef (int32_t index) const { return refAt (controls, index); }
CountedRef<ProgramParameterModule> ProgramEngine::prmRef (int16_t index) const { return refAt (prms, index); }
CountedRef<LfoModule> ProgramEngine::lfoRef (int16_t index) const { return refAt (lfos, index); }
CountedRef<FormulaModule> ProgramEngine::funRef (int16_t index) const { return refAt (funs, index); }
CountedRef<RawFormulaModule> ProgramEngine::rawFunRef (int16_t index) const { return refAt (rawFuns, index); }
CountedRef<EnvelopeFollowerModule> ProgramEngine::evfRef (int16_t index) const { return refAt (evfs, index); }
CountedRef<EnvelopeGeneratorModule> ProgramEngine::envRef (int16_t index) const { return refAt (envs, index); }
CountedRef<DynamicsModule> ProgramEngine::dnmRef (int16_t index) const { return refAt (dnms, index); }
CountedRef<ConnectorModule> ProgramEngine::conRef (int16_t index) const { return refAt (cons, index); }
CountedRef<RangedValue> ProgramEngine::auxRef (int16_t index) const { return refAt (auxInputs, index); }

void ProgramEngine::setPrmRef (int16_t index, CountedRef<ProgramParameterModule> module)
{
    if (index >= 0 && index < prmCount)
        prms[static_cast<size_t> (index)] = module;
    module.release();
}

Text ProgramEngine::categoryText (int32_t index) const
{
    if (index < 0 || index >= static_cast<int32_t> (texts.categories.size()))
        return Text();
    return texts.categories[static_cast<size_t> (index)];
}

// Naming a source opens the range to 0..1, whereas construction binds the control to 1..1 with no
// source.
void ProgramEngine::setFeedbackSource (Text text)
{
    setFeedbackSource (std::move (text), 0.0, 1.0);
}

void ProgramEngine::setFeedbackSource (Text text, double lo, double hi)
{
    // Copied here because the next statement moves the text away; feedbackSource() reports this
    // copy.
    feedbackText = text;
    feedback->setText (std::move (text), lo, hi);
}

void ProgramEngine::setFeedbackText (Text text)
{
    feedbackText = std::move (text);
}

void ProgramEngine::setGainDrySource (Text text)
{
    setGainDrySource (std::move (text), 0.0, 1.0);
}

void ProgramEngine::setGainDrySource (Text text, double lo, double hi)
{
    gainDryText = text;
    gainDry->setText (std::move (text), lo, hi);
}

void ProgramEngine::setGainDryText (Text text)
{
    gainDryText = std::move (text);
}

void ProgramEngine::setLookaheadSource (Text text)
{
    lookaheadText = text;
    lookahead->setText (std::move (text), 0.0, 1.0);
}

// The smallest of three limits wins. At 44100 Hz, 10000 microseconds ask for 441 samples; with a
// lookahead room of 400, an offset room of 500 and a largest slot offset of 150, only 350 remain
// and 350 is returned. A gain-pad stage has no slot offset to subtract.
int32_t ProgramEngine::lookaheadSamples() const
{
    const int64_t asked = microsToSamples (numbers.rateHz, numbers.lookaheadMicros);
    const int64_t taken = gainPadStage ? 0 : load.largestSlotOffset;
    const int64_t room = std::min<int64_t> (setup.lookaheadRoomSamples, int64_t (setup.offsetRoomSamples) - taken);
    return saturatedInt32 (std::min (asked, room));
}

// The branches go by the mode before the call, as flags.hybrid is written last. Coming from
// classic, slot 0's second train is set to its frequency cap and smoothing is switched off; coming
// from hybrid, slot 0 takes over the second train and fade-out of a loaded hybrid slot. Moving the
// final assignment up would swap these cases.
void ProgramEngine::setHybrid (bool on)
{
    finishKernelWrites();
    KernelSlot& first = slots[0];
    KernelSlot& hybrid = slots[static_cast<size_t> (setup.slotCount)];
    // Slot 0 keeps its own domain flag through the split (the hybrid plays
    // its head in the time domain whatever the flag says), so that going
    // back to classic puts the clean kernel where it played before.
    if (! flags.hybrid)
    {
        first.dims.train2 = first.dims.frequencyCap;
        numbers.smooth = -1;
        flags.forceOt2 = false;
    }
    else if (hybrid.loaded)
    {
        first.dims.train2 = hybrid.dims.train2;
        first.dims.fadeOut2 = hybrid.dims.fadeOut2;
        hybrid.ot2 = false;
        flags.forceOt2 = false;
    }
    first.changed = true;
    flags.hybrid = on;
}

void ProgramEngine::setFileStore (CountedRef<FileStore> newStore) { store = std::move (newStore); }

void ProgramEngine::setConsole (CountedRef<ConsoleLines> newConsole) { consoleLines = std::move (newConsole); }

void ProgramEngine::setGainPadStage (CountedRef<GainPadGroup> group)
{
    gainPadGroup = std::move (group);
    // The flag follows from the group, so passing an empty group switches the stage off and the
    // tick returns to the kernel slots.
    gainPadStage = ! gainPadGroup.isEmpty();
}

bool ProgramEngine::setSlotDims (int32_t slotIndex, int32_t timeLength, int32_t frequencyLength)
{
    // The index is used unchecked: callers pass 0 to slotCount().
    return computeSlotDimensions (slots[static_cast<size_t> (slotIndex)].dims, timeLength, frequencyLength,
                                  BlockLimits {load.minimumBlock, setup.blockLimit});
}

void ProgramEngine::feedEnvelopeFollowers (double a, double b, double c, double d, bool sideChainPresent)
{
    // Feeds all followers, including those past last.evf that the tick does not update.
    for (auto& evf : evfs)
        evf->feedMain (a, b, c, d, sideChainPresent);
}

void ProgramEngine::feedSidechainFollowers (double a, double b, double c, double d, bool sideChainPresent)
{
    for (auto& evf : evfs)
        evf->feedSideChain (a, b, c, d, sideChainPresent);
}

namespace
{
// Maps 0..1 linearly to 0..full scale, except that the exact middle and 0 both give 1: 0.25 gives
// about 16365.9, while 0.5 gives 1. Never returning 0 matters because the output gain is divided
// by the result.
double trimFactor (RangedValue& control)
{
    double v = control.value();
    if (v == 0.5)
        v = 0.0;
    const double t = flushed (v * trimFullScale);
    return t == 0.0 ? 1.0 : t;
}
} // namespace

// Limits rises only; a fall takes effect at once. With a step of 2, a last value of 1 and a target
// of 5, successive calls return 2, 4 and 5. The step applies per call, so calling more often makes
// the rise faster.
double ProgramEngine::gainPadInTrim()
{
    double t = trimFactor (*inTrimControl);
    if (numbers.trimRaiseStep > 0.0 && load.lastInTrim < t && ! (load.lastInTrim * numbers.trimRaiseStep > t))
        t = load.lastInTrim * numbers.trimRaiseStep;
    load.lastInTrim = t;
    return t;
}

// The mirror image: because this factor divides the gain, a fall is what makes the output louder,
// so falls are limited and rises are immediate. With a step of 2, going from 8 to 1 takes the
// calls 4, 2 and 1.
double ProgramEngine::gainPadOutTrim()
{
    double t = trimFactor (*outTrimControl);
    if (numbers.trimRaiseStep > 0.0)
    {
        const double fallStep = 1.0 / numbers.trimRaiseStep;
        if (t < load.lastOutTrim && ! (load.lastOutTrim * fallStep < t))
            t = load.lastOutTrim * fallStep;
    }
    load.lastOutTrim = t;
    return t;
}

// The order of the families matters because they share one source table: a value written by an
// earlier family is there for the later ones in the same tick, while one written by a later family
// reaches the earlier ones a tick later.
void ProgramEngine::tickModules (double samples, double level, double tempoBpm)
{
    // 441 samples at 44100 Hz give 0.01 seconds. A NaN count becomes 0, so it cannot spread into
    // the LFOs' time.
    const double dtSeconds = flushed (flushed (samples) / numbers.rateHz);
    const double x = std::fabs (flushed (level));
    // Maps a magnitude of 0..1 to -1..1: a level of -0.75 gives 0.5, silence gives -1.
    sourceTable->at (ModSourceTable::indexLsto)->setValue (flushed (2.0 * x - 1.0));

    for (int32_t i = 0; i <= lastIndex (last.evf, evfCount); ++i)
        evfs[static_cast<size_t> (i)]->update();
    for (int32_t i = 0; i <= lastIndex (last.lfo, lfoCount); ++i)
        lfos[static_cast<size_t> (i)]->step (dtSeconds, tempoBpm);
    for (int32_t i = 0; i <= lastIndex (last.fun, funCount); ++i)
        funs[static_cast<size_t> (i)]->evaluate();
    for (int32_t i = 0; i <= lastIndex (last.dnm, dnmCount); ++i)
        dnms[static_cast<size_t> (i)]->update();
    for (int32_t i = 0; i <= lastIndex (last.env, envCount); ++i)
        envs[static_cast<size_t> (i)]->update (samples);
    tickRawSlots();
    for (int32_t i = 0; i <= lastIndex (last.rawFun, rawFunCount); ++i)
        if (rawFuns[static_cast<size_t> (i)]->isEnabled())
            rawFuns[static_cast<size_t> (i)]->evaluate (samples);
    for (int32_t i = 0; i <= lastIndex (last.con, conCount); ++i)
        cons[static_cast<size_t> (i)]->update();
}

void ProgramEngine::modulationTick (bool apply, double samples, double level, double tempoBpm, bool force, bool keep)
{
    tickModules (samples, level, tempoBpm);
    // A gain-pad program stops here: its kernel slots are not ticked and the kernel period does
    // not count down.
    if (gainPadStage)
    {
        gainPadGroup->productGain();
        return;
    }
    tickKernelSlots (apply, force);
    if (! apply)
        return;
    countDownKernelPeriod (samples, force, keep);
}

// Decides whether kernels made ready by this tick may go out. With a period of 100, ticks of 64
// and a countdown at 1, the first tick reaches -63, wraps to 37 and keeps the ready flags; the
// second reaches -27 and wraps to 73; the third reaches 9, so its flags are cleared unless keep is
// set. Without a period, or when forced, the flags stay and the countdown does not move.
void ProgramEngine::countDownKernelPeriod (double samples, bool force, bool keep)
{
    if (numbers.kernelPeriodSamples < 0 || force)
        return;
    // Bounded before the cast, since converting a double that is too large or not finite to an
    // integer is undefined. Fractions are dropped: 64.9 counts as 64.
    const double step = std::isfinite (samples) ? std::clamp (samples, -1e9, 1e9) : 0.0;
    load.kernelCountdownSamples = saturatedInt32 (int64_t (load.kernelCountdownSamples) - static_cast<int64_t> (step));
    // Exactly 0 still belongs to the old period; a new one starts only below 0.
    if (load.kernelCountdownSamples < 0)
    {
        load.kernelCountdownSamples = saturatedInt32 (int64_t (load.kernelCountdownSamples) + numbers.kernelPeriodSamples);
        // A period of 0 would count down without end: every tick starts a new period.
        if (numbers.kernelPeriodSamples == 0)
            load.kernelCountdownSamples = 0;
    }
    else if (! keep)
        clearReadyFlags();
}
