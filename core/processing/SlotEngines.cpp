// Slot engines: a player per kernel slot set up on an engine variant row,
// restarted and released (on the worker in threaded mode), the optimisation
// adjustment that configures every slot of the program, the work buffers
// that slots of one exchange size share, the run-time resize and fade-out
// of a slot, and the slot queries.
#include "core/processing/ProcessingCore.h"

#include "convolution/partitioned/ConvolverModule.h"
#include "foundation/DebugLog.h"
#include "platform/os/OsClock.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace
{

constexpr int16_t detailLevel = 5;
constexpr int16_t valueLevel = 3;

bool isRow (int16_t row)
{
    return row >= 0 && row < engineVariantCount;
}

bool rowIsBlockBased (const EnginePlayer& player, int16_t row)
{
    return isRow (row) && player.variant (row).blockBased;
}

ProcessMode processModeOf (int16_t mode)
{
    return mode >= 0 && mode <= 3 ? static_cast<ProcessMode> (mode) : ProcessMode::outputOwn;
}

int32_t microsAtRate (double micros, int32_t rateHz)
{
    if (! (micros > 0.0))
        return std::isfinite (micros) ? static_cast<int32_t> (std::max (micros, -2147483648.0)) : 0;
    const double samples = std::trunc (static_cast<double> (rateHz) * micros / 1000000.0);
    return static_cast<int32_t> (std::min (samples, 2147483647.0));
}

} // namespace

// ---- One slot's engine ----

int32_t ProcessingCore::configureEngine (int16_t slot, int16_t row, int32_t processingBlock, int32_t length, int32_t c,
                                         int32_t d, int32_t e, int16_t firstSlot, int16_t lastSlot)
{
    EnginePlayer* player = playerOf (slot);
    if (player == nullptr)
        return 0;
    engineFailed.store (false);
    stopAndReleaseVariant (slot);
    const int32_t samplesPerCall = player->selectVariant (row, processingBlock, length, c, d, e, firstSlot, lastSlot,
                                                          setup.hostBufferSamples, setup.zeroLatency);
    if (samplesPerCall < 1)
    {
        // No processing block: the old variant was released, nothing new can run.
        engineFailed.store (true);
        return 0;
    }
    player->context().channelsInStep = enginesInStep;
    player->context().silenceSkipped = setup.skipSilence;
    postJob (Job::initialise, slot);
    if (setup.threadedMode)
        postJob (Job::handshake, slot);
    return engineFailed.load() ? 0 : samplesPerCall;
}

void ProcessingCore::releaseEngine (int16_t slot)
{
    EnginePlayer* player = playerOf (slot);
    if (player == nullptr)
        return;
    stopAndReleaseVariant (slot);
    player->clearVariant();
    slots[static_cast<size_t> (slot)].variantRow = -1;
}

ProcessingCore::SlotSetUp ProcessingCore::setUpSlot (int16_t slot, void* buffer, int16_t mode, int32_t length)
{
    EnginePlayer* player = playerOf (slot);
    if (player == nullptr)
        return {};
    engineFailed.store (false);
    player->setSharedStart (buffer, processModeOf (mode), length);
    postJob (Job::restart, slot);
    if (setup.threadedMode)
        postJob (Job::handshake, slot);
    if (engineFailed.load())
        return {};
    return {true, player->settings().bufferInUse};
}

void* ProcessingCore::restartEngine (int16_t slot, void* sharedBuffer, int16_t mode, int32_t size)
{
    return setUpSlot (slot, sharedBuffer, mode, size).buffer;
}

bool ProcessingCore::isBlockBased (int16_t playerIndex) const
{
    EnginePlayer* player = playerOf (playerIndex);
    return player != nullptr && player->settings().blockBased;
}

// The kernel slot's working pair (or its second pair), its ready flag and
// its offset go to the player before the player is set up, so that variants
// that compose at set-up play the slot's kernel from their first call.
void ProcessingCore::handKernelToPlayer (int16_t playerIndex, int32_t kernelIndex, int32_t pair)
{
    EnginePlayer* player = playerOf (playerIndex);
    if (player == nullptr)
        return;
    KernelSlot& kernel = engine->slot (kernelIndex);
    VectorElement* root = kernel.root.get();
    player->settings().firstKernelLeft = pair == 0 ? kernel.workingLeft : kernel.secondLeft;
    player->settings().firstKernelRight = pair == 0 ? kernel.workingRight : kernel.secondRight;
    player->context().kernelsChanged = root != nullptr ? root->readyFlag (pair) : nullptr;
    player->context().tap = std::max (kernel.dims.offset, 0);
    PlayerSlot& slot = slots[static_cast<size_t> (playerIndex)];
    slot.kernelIndex = kernelIndex;
    slot.kernelPair = static_cast<int16_t> (pair);
}

void ProcessingCore::offerKernelMixes (bool offer)
{
    for (size_t i = 0; i < slots.size(); ++i)
    {
        PlayerSlot& slot = slots[i];
        if (! slot.player)
            continue;
        const VectorElement* root = slot.kernelIndex >= 0 && slot.kernelIndex <= engine->slotCount()
                                        ? engine->slot (slot.kernelIndex).root.get()
                                        : nullptr;
        slot.player->context().kernelMixes = offer && root != nullptr ? root->kernelMixes (slot.kernelPair) : nullptr;
    }
}

void ProcessingCore::awaitPostedKernels (bool awaited)
{
    const int8_t told = awaited ? 1 : 0;
    if (playersAwait == told)
        return; // every tick sets it twice: the players (built with the core) keep what they were told
    playersAwait = told;
    for (PlayerSlot& slot : slots)
        if (slot.player)
            slot.player->context().kernelsAwaited = awaited;
}

// Once the variant is set up: a variant that reads kernels after its calls
// (the composing rows) gets spare buffers in the pair it plays, so that the
// tick never mixes into a buffer it may still read.
void ProcessingCore::bindKernelReader (int16_t playerIndex)
{
    const PlayerSlot& slot = slots[static_cast<size_t> (playerIndex)];
    if (slot.kernelIndex < 0 || slot.kernelIndex > engine->slotCount())
        return;
    if (VectorElement* root = engine->slot (slot.kernelIndex).root.get())
        root->setPairReader (slot.kernelPair, slot.player.get());
}

// The kernel pair the player plays, where it now lies.
std::pair<const double*, const double*> ProcessingCore::currentKernelOf (int16_t playerIndex) const
{
    const PlayerSlot& slot = slots[static_cast<size_t> (playerIndex)];
    if (slot.kernelIndex < 0 || slot.kernelIndex > engine->slotCount())
        return {nullptr, nullptr};
    const KernelSlot& kernel = engine->slot (slot.kernelIndex);
    return slot.kernelPair == 0 ? std::pair<const double*, const double*> {kernel.workingLeft, kernel.workingRight}
                                : std::pair<const double*, const double*> {kernel.secondLeft, kernel.secondRight};
}

int32_t ProcessingCore::configureKernelSlot (int16_t playerIndex, int16_t row, int32_t kernelIndex, bool withLimits)
{
    const KernelSlot& kernel = engine->slot (kernelIndex);
    const SlotDimensions& dims = kernel.dims;
    const int32_t samplesPerCall =
        configureEngine (playerIndex, row, dims.block, dims.train1, dims.padded, dims.block, dims.train2,
                         withLimits ? kernel.syncBegin : int16_t (-1), withLimits ? kernel.syncEnd : int16_t (-1));
    PlayerSlot& slot = slots[static_cast<size_t> (playerIndex)];
    slot.variantRow = samplesPerCall > 0 ? row : int16_t (-1);
    slot.player->context().singleKernel = next.mono;
    bindKernelReader (playerIndex);
    return samplesPerCall;
}

void ProcessingCore::foldSlot (int16_t playerIndex, int32_t samplesPerCall, bool& result)
{
    if (samplesPerCall <= 0)
    {
        result = false;
        return;
    }
    next.engineBlock = std::max (next.engineBlock, samplesPerCall);
    const EnginePlayer* player = playerOf (playerIndex);
    const int16_t row = player->row();
    if (! isRow (row))
        return;
    next.gpuInUse = next.gpuInUse || player->variant (row).gpu;
    next.largestGranule = std::max (next.largestGranule, player->variant (row).granule);
}

int16_t ProcessingCore::variantForSlot (int32_t kernelIndex, int16_t row) const
{
    const bool oneTap = slots[static_cast<size_t> (kernelIndex)].oneTap;
    if (next.hybrid && kernelIndex == 0)
        return oneTap ? oneTapRow : row;
    const EnginePlayer& player = *slots[static_cast<size_t> (kernelIndex)].player;
    if ((engine->slot (kernelIndex).ot2 || engine->flags.forceOt2) && ! rowIsBlockBased (player, row))
        return player.defaultRowNumber();
    return oneTap ? oneTapRow : row;
}

// The worker runs the ticks with a GPU variant, or in threaded mode when
// the engine block outgrows the threshold; the audio path then gathers a
// DSP buffer per tick, else one engine block.
void ProcessingCore::chooseTickOffload (EngineLayout& layout) const
{
    if (layout.gpuInUse)
        layout.tickOffload = setup.threadedMode;
    else if (setup.threadedMode)
    {
        const int32_t threshold = setup.autoThread ? hostBlockSamples : setup.threadsMinDimSamples;
        layout.tickOffload = threshold < layout.engineBlock;
    }
    layout.processingBlock = layout.tickOffload ? setup.dspBufferSamples : layout.engineBlock;
}

// ---- Every slot ----

bool ProcessingCore::adjustOptimization (int16_t row)
{
    logLine ("optimization adjustment starts", 1, detailLevel);
    // Offline every kernel a moving program makes is to reach both channels
    // at the same points of the stream; in real time the channels' larger
    // transforms fall in different calls. All slots follow one choice
    // (slots that exchange spectra take their blocks alike), kept until
    // they are all made again.
    enginesInStep = renderingOffline.load();
    next.engineBlock = 0;
    next.gpuInUse = false;
    next.largestGranule = 0;
    const auto playerCount = static_cast<int16_t> (slots.size());
    const auto hybridSlot = static_cast<int16_t> (playerCount - 1);
    for (auto& slot : slots)
        slot.variantRow = -1;
    for (int16_t s = 0; s < playerCount; ++s)
        releaseEngine (s);

    bool result = true;
    const int32_t slotCount = std::min<int32_t> (engine->loadedSlots(), hybridSlot);
    for (int16_t i = 0; i < slotCount; ++i)
    {
        handKernelToPlayer (i, i, 0);
        foldSlot (i, configureKernelSlot (i, variantForSlot (i, row), i, true), result);
    }

    const EnginePlayer& hybridPlayer = *slots[static_cast<size_t> (hybridSlot)].player;
    if (next.hybrid)
    {
        const int16_t hybridRow = rowIsBlockBased (hybridPlayer, row) ? row : hybridPlayer.defaultRowNumber();
        handKernelToPlayer (hybridSlot, hybridSlot, 0);
        foldSlot (hybridSlot, configureKernelSlot (hybridSlot, hybridRow, hybridSlot, false), result);
    }
    else if (next.rampShape >= 0 && slotCount > 0)
    {
        // The ramp plays slot 0 a second time, on its other buffer pair.
        handKernelToPlayer (hybridSlot, 0, 1);
        foldSlot (hybridSlot, configureKernelSlot (hybridSlot, slots[0].variantRow, 0, false), result);
    }
    if (next.gainPadMode || next.engineBlock < 1)
        next.engineBlock = 1; // the gain-pad stage works sample by sample

    chooseTickOffload (next);
    applySlotFades();
    logLine (Text ("CONVOLUTION:") + Text (next.engineBlock), 0, valueLevel);
    rebasePending = true;
    requestRates (ratesRequestMicros);
    setup.oTimed = row;
    logLine ("optimization adjustment ends", 1, detailLevel);
    return result;
}

void ProcessingCore::rebaseDelayRing()
{
    const int32_t change = baseLatencySamples - latencyAtRebaseSamples;
    const int32_t ring = setup.workBufferSamples;
    rings.inputWrite = wrapRingPosition (rings.inputWrite, change, ring);
    rings.tickWritten = wrapRingPosition (rings.tickWritten, change, ring);
    rings.tickPosition = wrapRingPosition (rings.tickPosition, change, ring);
    rings.workerPosition = wrapRingPosition (rings.workerPosition, change, ring);
    latencyAtRebaseSamples = baseLatencySamples;
    latencySinceRebase = baseLatencySamples;
    EventLock::Scoped hold (statisticsLock);
    sampleStatistics[0] = 0;
    sampleStatistics[1] = 0;
}

bool ProcessingCore::reconfigureEngines()
{
    if (dead)
        return false;
    return withEnginesReserved (Standby::restoreAfter,
                                [this]
                                {
                                    const bool adjusted = adjustOptimization (setup.oTimed);
                                    return assignSlotBuffers() && adjusted;
                                });
}

bool ProcessingCore::isVariantUsable (int16_t row)
{
    const EnginePlayer* first = playerOf (0);
    return first != nullptr && rowIsBlockBased (*first, row) && first->variantUsable (row, setup.zeroLatency);
}

// ---- Shared work buffers ----

bool ProcessingCore::assignSlotBuffers()
{
    const auto playerCount = static_cast<int16_t> (slots.size());
    const auto hybridSlot = static_cast<int16_t> (playerCount - 1);
    for (auto& entry : sharedBuffers)
        entry = SharedWorkBuffer();
    for (auto& slot : slots)
    {
        slot.sharingMode = PlayerSlot::aloneMode;
        slot.sharedBufferIndex = -1;
        const VariantSettings& variant = slot.player->settings();
        const bool shares = slot.variantRow >= 0 && variant.sharing;
        slot.sharingKey = shares ? variant.sharedSize : -1;
        slot.blockSamples = shares ? std::max (slot.player->block(), 1) : 1;
    }
    for (int16_t s = std::max<int16_t> (next.activeSlots, 0); s < hybridSlot; ++s)
        slots[static_cast<size_t> (s)].sharingKey = -1; // inactive slots never share

    int16_t start = 0;
    int16_t end = playerCount;
    if (next.rampShape < 0)
        start = next.hybrid ? 1 : 0;
    else
    {
        start = 1;
        end = next.hybrid ? playerCount : hybridSlot;
    }

    int16_t group = 0;
    for (int16_t s = start; s < end; ++s)
    {
        PlayerSlot& owner = slots[static_cast<size_t> (s)];
        const int32_t key = owner.sharingKey;
        if (key <= 0)
            continue;
        owner.sharingKey = -1;
        owner.sharingMode = 0;
        owner.sharedBufferIndex = group;
        int16_t lastMember = -1;
        for (int16_t t = static_cast<int16_t> (s + 1); t < end; ++t)
        {
            PlayerSlot& member = slots[static_cast<size_t> (t)];
            if (member.sharingKey != key)
                continue;
            member.sharingKey = -1;
            member.sharingMode = 1;
            member.sharedBufferIndex = group;
            lastMember = t;
        }
        if (lastMember < 0)
        {
            owner.sharingMode = PlayerSlot::aloneMode;
            owner.sharedBufferIndex = -1;
            continue;
        }
        slots[static_cast<size_t> (lastMember)].sharingMode = 2;
        SharedWorkBuffer& entry = sharedBuffers[static_cast<size_t> (group)];
        const int64_t length = int64_t {key} * next.engineBlock / owner.blockSamples;
        entry.lengthSamples = static_cast<int32_t> (std::clamp<int64_t> (length, 0, std::numeric_limits<int32_t>::max()));
        entry.inUse = true;
        ++group;
    }

    // The owner comes first in slot order, so its buffer is there for the members.
    bool result = true;
    for (int16_t s = 0; s < playerCount; ++s)
    {
        const PlayerSlot& slot = slots[static_cast<size_t> (s)];
        if (slot.sharingMode == PlayerSlot::aloneMode)
        {
            result = setUpSlot (s, nullptr, PlayerSlot::aloneMode, 0).restarted && result;
            continue;
        }
        SharedWorkBuffer& entry = sharedBuffers[static_cast<size_t> (slot.sharedBufferIndex)];
        const SlotSetUp setUp = setUpSlot (s, entry.buffer, slot.sharingMode, entry.lengthSamples);
        entry.buffer = setUp.buffer;
        result = setUp.restarted && setUp.buffer != nullptr && result;
    }
    return result;
}

// ---- Slots at run time ----

int16_t ProcessingCore::addressedSlot (int16_t slot, int16_t kind) const
{
    const auto hybridSlot = static_cast<int16_t> (slots.size() - 1);
    return live.hybrid && slot == 0 && kind == 1 ? hybridSlot : slot;
}

bool ProcessingCore::isActiveSlot (int16_t slot) const
{
    return slot >= 0 && slot < live.activeSlots;
}

void ProcessingCore::applySlotFades()
{
    const int32_t count = std::min<int32_t> (next.slotCount, static_cast<int32_t> (slots.size()) - 1);
    for (int16_t s = 0; s < count; ++s)
        engine->applySlotFade (s, isBlockBased (s) ? 1 : 0);
    if (next.hybrid)
        engine->applySlotFade (static_cast<int16_t> (slots.size() - 1), 1);
}

void ProcessingCore::resizeSlot (int16_t slot, int16_t kind, double micros)
{
    if (dead)
        return;
    // The resized kernel is mixed while the bypass still plays: the audio
    // thread's first tick after the resize writes none.
    withEnginesReserved (Standby::restoreAfterSettle, [this, slot, kind, micros] {
        if (! isActiveSlot (slot) || (kind != 0 && kind != 1))
            return false;
        const auto hybridSlot = static_cast<int16_t> (slots.size() - 1);
        const int16_t target = addressedSlot (slot, kind);
        const bool hybridAgain = next.hybrid && slot == 0;
        const bool rampAgain = ! next.hybrid && next.rampShape >= 0 && target == 0;
        // The resize frees the slot's kernels and makes them anew: the
        // engines given them, whose composer threads may still copy the
        // last posted kernel, end first (keeping their rows) and are set up
        // again below, also when the resize is refused.
        const int16_t targetRow = slots[static_cast<size_t> (target)].variantRow;
        const int16_t hybridRow = slots[static_cast<size_t> (hybridSlot)].variantRow;
        releaseEngine (target);
        if ((hybridAgain || rampAgain) && hybridSlot != target)
            releaseEngine (hybridSlot);
        const bool resized = engine->resizeSlot (target, kind, microsAtRate (micros, rate));

        // Slots whose engines stay count as they are; the resized ones are set up again.
        next.engineBlock = 0;
        next.gpuInUse = false;
        next.largestGranule = 0;
        bool result = true;
        for (int16_t s = 0; s <= hybridSlot; ++s)
        {
            const bool again = s == target || (s == hybridSlot && (hybridAgain || rampAgain));
            if (! again && slots[static_cast<size_t> (s)].variantRow >= 0)
                foldSlot (s, slots[static_cast<size_t> (s)].player->samplesPerCall(), result);
        }
        const auto rowOf = [this, target, targetRow, hybridSlot, hybridRow] (int16_t s) {
            const int16_t row = s == target ? targetRow : s == hybridSlot ? hybridRow : slots[static_cast<size_t> (s)].variantRow;
            return row >= 0 ? row : variantForSlot (s, setup.oTimed);
        };
        if (hybridAgain && target != hybridSlot)
        {
            handKernelToPlayer (hybridSlot, hybridSlot, 0);
            foldSlot (hybridSlot, configureKernelSlot (hybridSlot, rowOf (hybridSlot), hybridSlot, false), result);
        }
        handKernelToPlayer (target, target, 0);
        foldSlot (target, configureKernelSlot (target, rowOf (target), target, target != hybridSlot), result);
        if (rampAgain)
        {
            handKernelToPlayer (hybridSlot, 0, 1);
            foldSlot (hybridSlot, configureKernelSlot (hybridSlot, slots[0].variantRow, 0, false), result);
        }
        if (next.gainPadMode || next.engineBlock < 1)
            next.engineBlock = 1;
        chooseTickOffload (next);
        applySlotFades();
        rebasePending = true;
        requestRates (ratesRequestMicros);
        return assignSlotBuffers() && result && resized;
    });
}

void ProcessingCore::setSlotFadeOut (int16_t slot, double micros)
{
    const EditNote noteEdit (*this);
    if (dead)
        return;
    EventLock::Scoped loader (loaderLock);
    if (! isActiveSlot (slot))
        return;
    const int16_t target = live.hybrid && slot == 0 ? static_cast<int16_t> (slots.size() - 1) : slot;
    const int32_t samples = microsAtRate (micros, rate);
    lockBoth();
    engine->setSlotFadeOut (target, samples, isBlockBased (target));
    const std::vector<ConvolverModule::PostMarks> marks = kernelPostMarks();
    unlockBoth();
    // The old table stays while a composer may still take a mix posted
    // with it; the audio calls go on meanwhile (a composer busy with a
    // whole kernel takes a while). The loader lock keeps the players and
    // their modules as they are.
    if (! awaitKernelReaders (marks, 10000))
        return; // a composer still reads: the tables go with a later change's wait, or with the program
    lockBoth();
    engine->freeRetiredFadeTables();
    unlockBoth();
}

double ProcessingCore::slotTime (int16_t slot, int16_t kind)
{
    if (dead || (kind != 0 && kind != 1))
        return 0.0;
    EventLock::Scoped loader (loaderLock);
    if (! isActiveSlot (slot))
        return 0.0;
    const KernelSlot& kernel = engine->slot (addressedSlot (slot, kind));
    if (! kernel.loaded)
        return 0.0;
    const int32_t samples = kind == 0 ? kernel.dims.train1 : kernel.dims.train2;
    if (samples == 0)
        return 0.0;
    return rate < 1 ? static_cast<double> (samples) : static_cast<double> (samples) * 1000000.0 / rate;
}

bool ProcessingCore::slotEngineState (int16_t slot, int16_t kind)
{
    if (dead || slot < 0 || static_cast<size_t> (slot) >= slots.size())
        return false;
    EventLock::Scoped loader (loaderLock);
    const bool blockBased = isBlockBased (slot);
    if (kind == 0)
        return slots[static_cast<size_t> (slot)].variantRow >= 0 && ! blockBased;
    if (kind == 1)
        return blockBased;
    return false;
}

bool ProcessingCore::waitForPublishedKernels (uint32_t limitMillis)
{
    if (dead)
        return true;
    EventLock::Scoped hold (loaderLock);
    return awaitPublishedKernels (limitMillis);
}

void ProcessingCore::awaitComposersAtRest (uint32_t limitMillis)
{
    for (int16_t slot = 0; slot < playerSlotCount(); ++slot)
        if (ConvolverModule* module = convolverModuleOf (slot))
            module->waitForKernels (limitMillis);
}

ConvolverModule* ProcessingCore::convolverModuleOf (int16_t slot)
{
    EnginePlayer* player = playerOf (slot);
    if (player == nullptr || player->row() < ConvolverModule::firstRow
        || player->row() >= ConvolverModule::firstRow + ConvolverModule::rowCount)
        return nullptr;
    return static_cast<ConvolverModule*> (player->context().module);
}

std::vector<ConvolverModule::PostMarks> ProcessingCore::kernelPostMarks()
{
    std::vector<ConvolverModule::PostMarks> marks (static_cast<size_t> (std::max<int16_t> (playerSlotCount(), 0)));
    for (int16_t slot = 0; slot < playerSlotCount(); ++slot)
        if (ConvolverModule* module = convolverModuleOf (slot))
            marks[static_cast<size_t> (slot)] = module->postMarks();
    return marks;
}

bool ProcessingCore::awaitKernelReaders (const std::vector<ConvolverModule::PostMarks>& marks, uint32_t limitMillis)
{
    const auto allPast = [&] {
        for (int16_t slot = 0; slot < playerSlotCount() && static_cast<size_t> (slot) < marks.size(); ++slot)
            if (ConvolverModule* module = convolverModuleOf (slot))
                if (! module->composersArePast (marks[static_cast<size_t> (slot)]))
                    return false;
        return true;
    };
    for (uint32_t waited = 0; waited < limitMillis; ++waited)
    {
        if (allPast())
            return true;
        os::sleepMillis (1);
    }
    return allPast();
}

bool ProcessingCore::awaitPublishedKernels (uint32_t limitMillis)
{
    bool published = true;
    for (int16_t slot = 0; slot < playerSlotCount(); ++slot)
    {
        EnginePlayer* player = playerOf (slot);
        if (player == nullptr || player->row() < ConvolverModule::firstRow
            || player->row() >= ConvolverModule::firstRow + ConvolverModule::rowCount)
            continue;
        auto* module = static_cast<ConvolverModule*> (player->context().module);
        if (module == nullptr)
            continue;
        // The kernel the player plays now (the settle tick's) is delivered
        // from here, whether or not its ready flag is still up: the audio
        // thread would post it only with its first call, and the first
        // blocks would play the kernels of the set-up, each channel until
        // its composer catches up. The flag is no sign that the composers
        // hold it: priming the players after a load runs the module, which
        // takes the flag over and only posts the kernel, and a stage block
        // that priming began part-way (a stage whose blocks lag the stream,
        // as at host blocks of 128 and less) keeps the older set for the
        // first samples of the stream.
        const auto [left, right] = currentKernelOf (slot);
        if (module->deliverKernels (left, right))
            *player->context().kernelsChanged = 0;
        published = module->waitForKernels (limitMillis) && published;
    }
    return published;
}
