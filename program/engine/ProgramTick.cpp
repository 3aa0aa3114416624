// The kernel-slot half of the program tick: element trees, ready flags and
// the window of each new kernel, written at once or recorded for the
// kernel-mix worker. [audio] no allocation, no throw.
#include "program/engine/ProgramEngine.h"

#include "convolution/engine/EnginePlayer.h"
#include "convolution/engine/EngineVariant.h"
#include "foundation/WorkTally.h"
#include "program/engine/KernelMixWorker.h"

void ProgramEngine::tickRawSlots()
{
    const int32_t lastRaw = std::min (last.raw, rawSlotCount - 1);
    for (int32_t r = 0; r <= lastRaw; ++r)
    {
        RawSlot& raw = rawSlots[static_cast<size_t> (r)];
        if (raw.used && raw.root)
            raw.root->tick (numbers.rateHz);
    }
}

void ProgramEngine::tickKernelSlots (bool apply, bool force)
{
    const bool rampRecording = deferWrites && deferRampWrites;
    if (! rampRecording)
        landKernelWrites();
    if (apply && batchInFlight && ! deferWrites)
        finishKernelWrites(); // a tick that writes at once never overlaps the worker
    const bool mayRecord = apply && deferWrites && mayRecordKernelWrites();
    // Read once: a hold that begins during the tick still lets it post.
    const bool workerTaken = mayRecord && kernelWorkerTaken();
    const auto forceMix = force ? VectorElement::Force::yes : VectorElement::Force::no;
    bool recording = false;
    for (int32_t i = 0; i < loadedSlots(); ++i)
    {
        KernelSlot& s = slots[static_cast<size_t> (i)];
        if (! s.root)
            continue;
        const bool recordable = mayRecord && s.root->canRecordWrites (rampRecording);
        // While the worker writes (or its posts are held), such a slot (and
        // any slot whose kernel it writes) moves only its weights: the next
        // tick that may post mixes the latest ones.
        const bool applySlot = apply && ! ((recordable && workerTaken) || kernelInFlight (i));
        const bool record = recordable && applySlot;
        if (record)
            s.root->recordWritesInto (writeBatch.get());
        recording = recording || record;
        s.root->tick (applySlot ? VectorElement::Apply::yes : VectorElement::Apply::no, forceMix,
                      VectorElement::Single::no);
        if (applySlot && s.root->lastTickWroteKernel())
        {
            if (record)
                writeBatch->addKernel (i);
            else
                s.root->markSelectedPairReady();
        }
    }
    followRootBuffers();
    if (! apply)
        return;

    // A settled mix leaves the windowed kernel as it was: windowing it again
    // would raise its fades to a power with every tick.
    for (int32_t i = 0; i < loadedSlots(); ++i)
    {
        KernelSlot& s = slots[static_cast<size_t> (i)];
        if (! s.root)
            continue;
        if (s.root->lastTickMixedUnsettled())
            windowKernel (s, s.dims.activeLength, s.fadeInCount(), s.fadeInPoints(), s.dims.activeFadeOut,
                          s.activeFadeTable);
        s.root->publishSync();
        if (s.root->isRecordingWrites())
            s.root->recordWritesInto (nullptr);
    }
    if (recording)
    {
        if (writeBatch->isEmpty() && writeBatch->kernelCount() == 0)
            writeBatch->clear();
        else
        {
            batchInFlight = mixWorker->post (*writeBatch);
            batchesPosted += batchInFlight ? 1 : 0;
        }
    }

    KernelSlot& hybrid = slots[static_cast<size_t> (setup.slotCount)];
    if (flags.hybrid && hybrid.root)
    {
        hybrid.root->tick (VectorElement::Apply::yes, forceMix, VectorElement::Single::no);
        if (hybrid.root->lastTickWroteKernel())
            hybrid.root->markSelectedPairReady();
        if (hybrid.root->lastTickMixedUnsettled())
            windowKernel (hybrid, hybrid.dims.train2, 0, nullptr, hybrid.dims.fadeOut2, hybrid.fadeOutTable2);
        followRootBuffers();
    }
}

// A root mixes into whichever of its buffers no reader holds: the players
// take the kernel from where it now lies.
void ProgramEngine::followRootBuffers()
{
    for (int32_t i = 0; slots && i <= setup.slotCount; ++i)
    {
        KernelSlot& s = slots[static_cast<size_t> (i)];
        if (! s.root || kernelPending (i))
            continue;
        s.root->noteLanded();
        s.workingLeft = s.root->pairLeft (0);
        s.workingRight = s.root->pairRight (0);
        if (s.root->hasSecondPair())
        {
            s.secondLeft = s.root->pairLeft (1);
            s.secondRight = s.root->pairRight (1);
        }
    }
}

void ProgramEngine::windowKernel (KernelSlot& slot, int32_t length, int32_t fadeIn, const double* fadeInTable,
                                  int32_t fadeOut, const double* fadeOutTable)
{
    double* left = slot.root->pairLeft (slot.root->selectedPair());
    double* right = slot.root->pairRight (slot.root->selectedPair());
    length = std::min (length, slot.root->allocationLength());
    if (left == nullptr || right == nullptr || length <= 0)
        return;
    // Tables and lengths beyond the kernel are cut to it.
    const int32_t gainCount = fadeInTable != nullptr ? std::clamp (fadeIn, 0, length) : 0;
    const int32_t windowCount = fadeOutTable != nullptr ? std::clamp (fadeOut, 0, length) : 0;
    DeviceWindow window = &hostDevice::window;
    DeviceContext device = nullptr;
    if (slot.player != nullptr && slot.player->row() >= 0 && slot.player->row() < engineVariantCount)
    {
        window = slot.player->variant (slot.player->row()).window;
        device = slot.player->deviceContext();
    }
    slot.root->noteWindowed ({length, gainCount, fadeInTable, windowCount, fadeOutTable});
    if (slot.root->isRecordingWrites())
    {
        writeBatch->addWindow ({window, device, length, left, right, gainCount, fadeInTable, windowCount, fadeOutTable});
        return;
    }
    WorkTally::countKernelSamplesWritten (2 * static_cast<uint64_t> (length));
    window (device, length, left, right, gainCount, fadeInTable, windowCount, fadeOutTable);
}

// ---- Kernel writes off the audio thread ----

void ProgramEngine::setKernelMixWorker (KernelMixWorker* worker)
{
    finishKernelWrites();
    mixWorker = worker;
    if (worker != nullptr && ! writeBatch)
        writeBatch = std::make_unique<KernelWriteBatch> (setup.slotCount + 1);
}

bool ProgramEngine::mayRecordKernelWrites() const
{
    return mixWorker != nullptr && writeBatch && ! flags.hybrid && ! gainPadStage && numbers.kernelPeriodSamples < 0;
}

bool ProgramEngine::kernelWorkerTaken() const
{
    return batchInFlight || mixesHeld || (mixWorker != nullptr && mixWorker->postsHeld ());
}

void ProgramEngine::holdKernelMixes (bool hold)
{
    if (hold == mixesHeld)
        return;
    mixesHeld = hold;
    if (!hold)
        tickKernelSlots (true, false);
}

bool ProgramEngine::kernelPending (int32_t slotIndex) const
{
    if (! writeBatch)
        return false;
    for (int32_t k = 0; k < writeBatch->kernelCount(); ++k)
        if (writeBatch->kernel (k) == slotIndex)
            return true;
    return false;
}

bool ProgramEngine::landKernelWrites()
{
    if (! batchInFlight || ! mixWorker->isIdle())
        return false;
    batchInFlight = false;
    for (int32_t k = 0; k < writeBatch->kernelCount(); ++k)
    {
        KernelSlot& s = slots[static_cast<size_t> (writeBatch->kernel (k))];
        if (s.root)
            s.root->markSelectedPairReady();
    }
    writeBatch->clear();
    followRootBuffers();
    return true;
}

void ProgramEngine::finishKernelWrites()
{
    if (! batchInFlight)
        return;
    mixWorker->awaitIdle();
    landKernelWrites();
}

void ProgramEngine::clearReadyFlags()
{
    for (int32_t i = 0; i < loadedSlots(); ++i)
    {
        KernelSlot& s = slots[static_cast<size_t> (i)];
        if (s.root)
            s.root->clearPairsReady();
    }
}

// The root takes the slot's active window; a changed window needs a fresh
// mix, since the kernel in place was windowed with the old one. An engine
// reconfiguration applies the window it has again: mixing a settled kernel
// anew then only costs the ticks (with liquid smoothing several) a whole
// kernel each.
void ProgramEngine::installWindow (KernelSlot& slot, Remix remix)
{
    if (! slot.root)
        return;
    const bool changed
        = slot.root->setWindow (slot.dims.activeLength, slot.activeFadeTable, slot.dims.activeFadeOut, slot.dims.fadeIn);
    if (changed || remix == Remix::always)
        slot.root->unsettle();
    else
        slot.root->markPairsReady(); // players set up anew take the kernel as it is
}

void ProgramEngine::applySlotFade (int32_t slotIndex, int32_t train)
{
    finishKernelWrites();
    if (! isSlotIndex (slotIndex))
        return;
    KernelSlot& slot = slots[static_cast<size_t> (slotIndex)];
    if (train == 0)
    {
        slot.activeFadeTable = slot.fadeOutTable1;
        slot.dims.activeFadeOut = slot.dims.fadeOut1;
        slot.dims.activeLength = slot.dims.train1;
        if (flags.hybrid && slotIndex == 0)
            slot.dims.activeFadeOut = 0;
    }
    else
    {
        slot.activeFadeTable = slot.fadeOutTable2;
        slot.dims.activeFadeOut = slot.dims.fadeOut2;
        slot.dims.activeLength = slot.dims.train2;
        if (flags.hybrid && slotIndex == setup.slotCount)
            slot.dims.fadeIn = 0;
    }
    installWindow (slot, Remix::whenChanged);
    if (slot.root)
        slot.root->selectLength (train == 0 ? 0 : 1);
}

void ProgramEngine::setSlotFadeOut (int32_t slotIndex, int32_t length, bool install)
{
    finishKernelWrites();
    if (! isSlotIndex (slotIndex))
        return;
    KernelSlot& slot = slots[static_cast<size_t> (slotIndex)];
    if (! slot.loaded || ! slot.root)
        return;
    const int64_t room = int64_t (slot.dims.train2) - std::max (slot.dims.offset, slot.dims.fadeIn);
    const int32_t fadeOut = static_cast<int32_t> (std::max<int64_t> (std::min<int64_t> (room, length), 1));
    if (fadeOut == slot.dims.fadeOut2)
        return;
    const bool tableTwoActive = slot.activeFadeTable == slot.fadeOutTable2;
    slot.dims.fadeOut2 = fadeOut;
    slot.fadeOutTable2 = slot.root->remakeFadeOutTable (fadeOut);
    if (install || tableTwoActive)
    {
        // The old table is gone: an active train 2 must not keep pointing at it.
        slot.activeFadeTable = slot.fadeOutTable2;
        slot.dims.activeFadeOut = fadeOut;
        installWindow (slot, Remix::always);
    }
    slot.changed = true;
    if (flags.hybrid && slotIndex == setup.slotCount)
        slots[0].changed = true;
}

void ProgramEngine::freeRetiredFadeTables()
{
    for (int32_t i = 0; slots && i <= setup.slotCount; ++i)
        if (const auto& root = slots[static_cast<size_t> (i)].root)
            root->freeRetiredTables();
}

bool ProgramEngine::resizeSlot (int32_t slotIndex, int32_t which, int32_t length)
{
    finishKernelWrites();
    if (! isSlotIndex (slotIndex))
        return false;
    KernelSlot& slot = slots[static_cast<size_t> (slotIndex)];
    const int32_t timeLength = which == 0 ? length : which == 1 ? slot.dims.train1 : 0;
    const int32_t frequencyLength = which == 0 ? slot.dims.train2 : which == 1 ? length : 0;
    if (! setSlotDims (slotIndex, timeLength, frequencyLength))
        return false;
    slot.changed = true;
    if (slot.root)
    {
        const bool trainTwoActive = slot.activeFadeTable != nullptr && slot.activeFadeTable == slot.fadeOutTable2;
        slot.root->freeWorkingPairs();
        slot.root->setDims (slot.dims.train1, slot.dims.train2, slot.dims.padded);
        slot.root->linkChildren();
        slot.workingLeft = slot.root->pairLeft (0);
        slot.workingRight = slot.root->pairRight (0);
        // The active length follows its train, never past the new pairs.
        slot.dims.activeLength = trainTwoActive ? slot.dims.train2 : slot.dims.train1;
        installWindow (slot, Remix::always);
    }
    if (flags.hybrid)
    {
        if (slotIndex == setup.slotCount)
            slots[0].changed = true;
        if (slotIndex == 0)
            shareHybridVectors (setup.slotCount);
        return true;
    }
    if (slotIndex == 0 && numbers.smooth >= 0 && slot.root)
    {
        slot.root->makeSecondPair();
        slot.secondLeft = slot.root->pairLeft (1);
        slot.secondRight = slot.root->pairRight (1);
    }
    return true;
}
