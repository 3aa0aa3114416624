#include "convolution/partitioned/ConvolverModule.h"

#include "convolution/partitioned/ThreadedStage.h"
#include "foundation/DebugLog.h"
#include "platform/dsp/DspFft.h"
#include "platform/os/OsClock.h"

#include "foundation/WorkerThread.h"
#include "platform/dsp/DspMemory.h"

#include <algorithm>

ConvolverRowConstants ConvolverModule::rowConstants (int row)
{
    using K = ComposerKind;
    using T = StageThreadMode;
    static const ConvolverRowConstants rows[rowCount] = {
        { K::inCaller, false, T::none }, // 18 "18IPPS 7b 2Mono"
        { K::onThread, false, T::none }, // 19 "19IPPS 7t 2Mono"
        { K::inCaller, true, T::none }, // 20 "20IPPS 7z 2Mono"
        { K::onThread, true, T::none }, // 21 "21IPPS 7t 2Mono"
        { K::onThread, true, T::neverRuns }, // 22 "22IPPS 7? 2Mono"
        { K::onThread, true, T::wholeJobs }, // 23 "23IPPS 7x 2Mono"
        { K::onThread, true, T::stepwise }, // 24 "24IPPS 7p 2Mono"
        { K::preparedOnThread, true, T::none }, // 25 "25IPPS 7f 2Mono"
    };
    const int index = row - firstRow;
    return rows[index >= 0 && index < rowCount ? index : 0];
}

ConvolverModule::ConvolverModule (const CountedRef<MemoryPool>& poolReference, SlotTable* slots)
    : pool (poolReference)
    , slotTable (slots)
    , channels (2)
{
}

ConvolverModule::~ConvolverModule () { releaseChannels (); }

void ConvolverModule::releaseChannels ()
{
    stopAndJoinThreads ();
    // The second channel borrows from the first: it goes first.
    channels[1].reset ();
    channels[0].reset ();
}

// Every thread of the module ends before any of its objects goes, so that
// no thread can wait for the module lock or touch a stage being destroyed.
void ConvolverModule::stopAndJoinThreads ()
{
    for (uint32_t ch = 0; ch < channels.size (); ++ch)
    {
        ChannelConvolver* convolver = channels[ch].get ();
        if (convolver == nullptr)
            continue;
        if (convolver->hasComposer ())
            convolver->composer ().requestStop ();
        for (int32_t i = 0; i < convolver->stageCount (); ++i)
            if (auto* thread = dynamic_cast<WorkerThread*> (convolver->stageAt (i).get ()))
                thread->requestStop ();
    }
    // Joined only after every thread was asked, so they stop side by side.
    // A composer finishes held jobs of both channels (finishHeldJobsIfAudioIdle):
    // the first channel's composer must be gone before the second channel is.
    for (uint32_t ch = 0; ch < channels.size (); ++ch)
    {
        ChannelConvolver* convolver = channels[ch].get ();
        if (convolver == nullptr)
            continue;
        if (convolver->hasComposer ())
            convolver->composer ().stopAndJoin ();
        for (int32_t i = 0; i < convolver->stageCount (); ++i)
            if (auto* thread = dynamic_cast<WorkerThread*> (convolver->stageAt (i).get ()))
                thread->stopAndJoin ();
    }
}

bool ConvolverModule::create (const ConvolverModuleSetup& setup, const ConvolverRowConstants& constants)
{
    releaseChannels (); // a second create replaces everything
    if (setup.kernelLength < 1)
        return false; // no kernel to convolve with
    if (!KernelComposer::fitsTransform (slotTable, setup.kernelLength, setup.firstSlot, setup.lastSlot))
    {
        logError (Text ("ConvolverModule: composition of ") + Text (setup.kernelLength) + " samples with slots "
                + Text (int32_t (setup.firstSlot)) + " to " + Text (int32_t (setup.lastSlot)) + " needs too large a transform",
            1);
        return false;
    }
    const bool zeroLatency = constants.zeroLatency && setup.zeroLatencyAllowed;
    const int32_t block = (zeroLatency && setup.zeroLatencyBlock >= 1 && setup.zeroLatencyBlock < setup.samplesPerCall)
        ? setup.zeroLatencyBlock
        : -1;
    for (uint32_t i = 0; i < 2; ++i)
    {
        channels[i] = makeCounted<ChannelConvolver> (pool, slotTable, &moduleLock);
        channels[i]->setThreadIdleWait (setup.threadIdleWaitMillis);
        channels[i]->setUp (setup.kernelLength, i == 1 ? channels[0].get () : nullptr, setup.firstSlot, setup.lastSlot,
            constants.kind, constants.threadMode);
        if (!channels[i]->configure (block, setup.samplesPerCall, zeroLatency, setup.channelsInStep))
            return false;
    }
    leftDue = true;
    rightDue = true;
    movingWindowSamples = movingWindowCalls * std::max (setup.samplesPerCall, minimumMovingWindowCall);
    samplesSinceKernelChange = kernelChangeCap;
    kernelChangeGap = kernelChangeCap;
    for (uint32_t i = 0; i < 2; ++i)
    {
        channels[i]->setSilenceSkip (silenceSkipped);
        channels[i]->composer ().setHeldSetsReleaser (this);
    }
    if (setup.firstKernelLeft != nullptr)
        deliverKernels (
            setup.firstKernelLeft, setup.firstKernelRight != nullptr ? setup.firstKernelRight : setup.firstKernelLeft);
    return true;
}

void ConvolverModule::finishHeldJobsIfAudioIdle ()
{
    const uint64_t now = os::microsecondClock ();
    const uint64_t last = lastAudioCallMicros.load (std::memory_order_relaxed);
    const uint64_t pause = std::max (minimumAudioPauseMicros, 4 * audioCallIntervalMicros.load (std::memory_order_relaxed));
    if (last > now || now - last < pause)
        return; // the host is calling: its calls finish the products within a block
    if (!moduleLock.tryAcquire ())
        return;
    for (uint32_t i = 0; i < 2; ++i)
        if (!channels[i].isEmpty ())
            channels[i]->finishHeldJobs ();
    moduleLock.release ();
}

bool ConvolverModule::deliverKernels (const double* kernelLeft, const double* kernelRight)
{
    KernelPost kernels;
    kernels.left = kernelLeft;
    kernels.right = kernelRight;
    return deliver (kernels);
}

bool ConvolverModule::deliverKernelMixes (const KernelMix& mixLeft, const KernelMix& mixRight)
{
    KernelPost kernels;
    kernels.mixLeft = &mixLeft;
    kernels.mixRight = &mixRight;
    return deliver (kernels);
}

bool ConvolverModule::deliver (const KernelPost& post)
{
    if (channels[0].isEmpty () || channels[1].isEmpty ())
        return false;
    adoptPublishedKernels ();
    // The two channels' composers compose at once, each on its thread.
    KernelComposer* const composers[2] = { &channels[0]->composer (), &channels[1]->composer () };
    const double* const kernels[2] = { post.left, post.right };
    const KernelMix* const mixes[2] = { post.mixLeft, post.mixRight };
    bool delivered[2] = { false, false };
    // A kernel the audio calls posted last may be published after the
    // adoption above and hold the only spare set of a stage: no block start
    // takes it while the audio rests, so the wait makes it current.
    const bool both
        = KernelComposer::deliverAll (composers, kernels, delivered, 2, 10000, mixes, [this] { adoptPublishedKernels (); });
    leftDue = !delivered[0];
    rightDue = !delivered[1];
    // The delivered kernels become current now, also in the blocks that
    // priming began: left published until the next block start, those
    // blocks would play the set-up's kernel (silence) to their end.
    adoptPublishedKernels ();
    return both;
}

// No audio call runs: the products that hold kernel sets are finished now
// (the composers need a free set), and the blocks take the newest kernels.
void ConvolverModule::adoptPublishedKernels ()
{
    EventLock::Scoped hold (moduleLock);
    for (uint32_t i = 0; i < 2; ++i)
    {
        channels[i]->finishHeldJobs ();
        channels[i]->adoptPublishedKernels ();
    }
}

// One priority read per call; the walk over the stages (a list lock, a
// counted reference and a cast per stage) only when it changed.
void ConvolverModule::requestThreadPriorities ()
{
    if (ThreadPriority::OnBehalfOfAudio::isActive ())
        return; // the audio thread's wish stands
    const int audioPriority = os::currentRealtimePriority ();
    if (audioPriority == requestedAudioPriority)
        return;
    requestedAudioPriority = audioPriority;
    for (uint32_t ch = 0; ch < channels.size (); ++ch)
    {
        channels[ch]->composer ().priority ().requestBelow (audioPriority);
        for (int32_t i = 0; i < channels[ch]->stageCount (); ++i)
            if (auto* threaded = dynamic_cast<ThreadedStage*> (channels[ch]->stageAt (i).get ()))
                threaded->priority ().requestBelow (audioPriority);
    }
}

int64_t ConvolverModule::workerLateCount ()
{
    int64_t late = 0;
    for (uint32_t ch = 0; ch < channels.size (); ++ch)
        if (channels[ch])
            for (int32_t i = 0; i < channels[ch]->stageCount (); ++i)
                if (auto* threaded = dynamic_cast<ThreadedStage*> (channels[ch]->stageAt (i).get ()))
                    late += threaded->lateBlockStarts ();
    return late;
}

ConvolverModule::StepWaits ConvolverModule::workerStepWaits ()
{
    StepWaits waits;
    for (uint32_t ch = 0; ch < channels.size (); ++ch)
        if (channels[ch])
            for (int32_t i = 0; i < channels[ch]->stageCount (); ++i)
                if (auto* threaded = dynamic_cast<ThreadedStage*> (channels[ch]->stageAt (i).get ()))
                {
                    waits.count += threaded->audioStepWaits ();
                    waits.longestMicros = std::max (waits.longestMicros, threaded->longestAudioStepWaitMicros ());
                }
    return waits;
}

ConvolverMemory ConvolverModule::memoryUse ()
{
    ConvolverMemory memory;
    for (uint32_t ch = 0; ch < channels.size (); ++ch)
    {
        if (channels[ch].isEmpty ())
            continue;
        ChannelConvolver& convolver = *channels[ch];
        for (int32_t i = 0; i < convolver.stageCount (); ++i)
            if (const CountedRef<PartitionStage> stage = convolver.stageAt (i))
                stage->addPoolBytes (memory);
        if (convolver.pieceHeadStage ())
            convolver.pieceHeadStage ()->addPoolBytes (memory);
        if (convolver.hasComposer ())
            memory.composers += convolver.composer ().poolBytes ();
    }
    return memory;
}

bool ConvolverModule::waitForKernels (uint32_t timeoutMillis)
{
    for (uint32_t waited = 0; waited <= timeoutMillis; ++waited)
    {
        if (composersAreIdle (true))
            return true;
        // No block start comes while the audio rests: a kernel published
        // after the last call becomes current here, so that the set it
        // leaves takes the newest kernel, which waits for it.
        if (waited > 0)
            adoptPublishedKernels ();
        os::sleepMillis (1);
    }
    return false;
}

ConvolverModule::PostMarks ConvolverModule::postMarks () const
{
    PostMarks marks;
    for (uint32_t ch = 0; ch < channels.size (); ++ch)
        if (!channels[ch].isEmpty ())
            marks.serials[ch] = channels[ch]->composer ().postedCount ();
    return marks;
}

bool ConvolverModule::composersArePast (const PostMarks& marks) const
{
    for (uint32_t ch = 0; ch < channels.size (); ++ch)
        if (!channels[ch].isEmpty () && !channels[ch]->composer ().isPastPost (marks.serials[ch]))
            return false;
    return true;
}

void ConvolverModule::setSilenceSkip (bool skip)
{
    silenceSkipped = skip;
    for (uint32_t ch = 0; ch < channels.size (); ++ch)
        if (!channels[ch].isEmpty ())
            channels[ch]->setSilenceSkip (skip);
}

// Posting never fails: only the newest kernel of a channel counts, and the
// composer thread publishes it as soon as a kernel set is free.
void ConvolverModule::submitDueKernels (const KernelPost& kernels, bool singleKernel)
{
    auto post = [] (KernelComposer& composer, const double* kernel, const KernelMix* mix)
    {
        if (mix != nullptr)
            composer.submitMix (*mix);
        else
            composer.submit (kernel);
    };
    if (leftDue)
        post (channels[0]->composer (), kernels.left, kernels.mixLeft);
    if (rightDue && !singleKernel) // single kernel: the right channel plays row 0, the left kernel
        post (channels[1]->composer (), kernels.right, kernels.mixRight);
    leftDue = false;
    rightDue = false;
}

// The rows posted to: row 0 (the left kernel) and, unless the right
// channel plays the left kernel, row 1. Both channels' stages share each
// row's sets, so each makes room in both.
// With settleReads the caller vouches that its posted kernels stay as
// they are while it waits (KernelComposer::markCallerSettled).
bool ConvolverModule::composersAreIdle (bool settleReads)
{
    bool idle = true;
    for (uint32_t ch = 0; ch < channels.size (); ++ch)
    {
        if (channels[ch].isEmpty () || !channels[ch]->hasComposer ())
            continue;
        KernelComposer& composer = channels[ch]->composer ();
        if (settleReads)
            composer.markCallerSettled ();
        idle = idle && composer.isIdle ();
    }
    return idle;
}

void ConvolverModule::makeRoomForPost (bool singleKernel)
{
    const int32_t rowsPosted = singleKernel ? 1 : 2;
    for (int32_t row = 0; row < rowsPosted; ++row)
        for (uint32_t ch = 0; ch < channels.size (); ++ch)
            channels[ch]->makeRoomForKernel (row);
}

// The caller's kernels stay as posted while it waits here, so each poll
// settles the composers' reads of them (markCallerSettled). A composer
// that is not at rest still has a post to publish, or a stage waiting
// for a set (a stage worker frees its sets by itself).
void ConvolverModule::awaitComposers ()
{
    // Most calls post nothing: composers at rest need no wake (a wake per
    // call made every offline call of a static program pay a thread switch).
    if (composersAreIdle (false))
        return;
    constexpr int32_t yieldingPolls = 20;
    constexpr uint32_t pollMicros = 50;
    const uint64_t since = os::microsecondClock ();
    for (int32_t poll = 0;; ++poll)
    {
        const bool resting = composersAreIdle (true);
        if (poll == 0)
            wakeComposers (); // a polling composer would find the post only at its next poll
        if (resting)
            return;
        if (os::microsecondClock () - since > uint64_t (awaitLimitMillis) * 1000)
        {
            lateDeliveries.fetch_add (1, std::memory_order_relaxed);
            return;
        }
        if (poll < yieldingPolls)
            os::yieldThread ();
        else
            os::sleepMicros (pollMicros);
    }
}

void ConvolverModule::wakeComposers ()
{
    for (uint32_t ch = 0; ch < channels.size (); ++ch)
        if (!channels[ch].isEmpty () && channels[ch]->hasComposer ())
            channels[ch]->composer ().wake ();
}

void ConvolverModule::process (const double* inputLeft, const double* inputRight, double* outputLeft, double* outputRight,
    int32_t count, const double* kernelLeft, const double* kernelRight, uint8_t* kernelsChanged, bool singleKernel,
    bool composeNow)
{
    (void) composeNow; // kernels are always composed on the composer thread
    KernelPost kernels;
    kernels.left = kernelLeft;
    kernels.right = kernelRight;
    processCall (inputLeft, inputRight, outputLeft, outputRight, count, kernels, kernelsChanged, singleKernel);
}

void ConvolverModule::processMixed (const double* inputLeft, const double* inputRight, double* outputLeft, double* outputRight,
    int32_t count, const KernelMix& mixLeft, const KernelMix& mixRight, uint8_t* kernelsChanged, bool singleKernel)
{
    KernelPost kernels;
    kernels.mixLeft = &mixLeft;
    kernels.mixRight = &mixRight;
    processCall (inputLeft, inputRight, outputLeft, outputRight, count, kernels, kernelsChanged, singleKernel);
}

void ConvolverModule::processKernelsOrMixes (const double* inputLeft, const double* inputRight, double* outputLeft,
    double* outputRight, int32_t count, const double* kernelLeft, const double* kernelRight, const KernelMix* mixLeft,
    const KernelMix* mixRight, uint8_t* kernelsChanged, bool singleKernel)
{
    const auto describes = [this] (const KernelMix* mix, int32_t ch)
    {
        return mix != nullptr && mix->count > 0 && !channels[static_cast<uint32_t> (ch)].isEmpty ()
            && mix->window.covers (channels[static_cast<uint32_t> (ch)]->kernelLength ());
    };
    KernelPost kernels;
    kernels.left = kernelLeft;
    kernels.right = kernelRight;
    kernels.mixLeft = describes (mixLeft, 0) ? mixLeft : nullptr;
    kernels.mixRight = describes (mixRight, 1) ? mixRight : nullptr;
    processCall (inputLeft, inputRight, outputLeft, outputRight, count, kernels, kernelsChanged, singleKernel);
}

void ConvolverModule::processCall (const double* inputLeft, const double* inputRight, double* outputLeft, double* outputRight,
    int32_t count, const KernelPost& kernels, uint8_t* kernelsChanged, bool singleKernel)
{
    // The host's thread should have set these already; the module does not
    // rely on it, since denormal spectra slow the products by ~80 times.
    dsp::ScopedNoDenormals noDenormals;
    const PartitionStage::AudioCallScope audioCall;
    const uint64_t now = os::microsecondClock ();
    const uint64_t previous = lastAudioCallMicros.exchange (now, std::memory_order_relaxed);
    if (previous != 0 && now > previous)
        audioCallIntervalMicros.store (now - previous, std::memory_order_relaxed);
    EventLock::Scoped hold (moduleLock);
    if (channels[0].isEmpty () || channels[1].isEmpty ())
    {
        // not created, or its creation was refused: silence
        if (outputLeft != nullptr && outputRight != nullptr)
        {
            std::fill (outputLeft, outputLeft + std::max (count, 0), 0.0);
            std::fill (outputRight, outputRight + std::max (count, 0), 0.0);
        }
        return;
    }
    if (kernelsChanged != nullptr && *kernelsChanged != 0)
    {
        leftDue = true;
        rightDue = true;
        *kernelsChanged = 0; // taken over by the due flags until both kernels are in
        kernelChangeGap = samplesSinceKernelChange;
        samplesSinceKernelChange = 0;
    }
    requestThreadPriorities ();
    // Silence is looked for once, for the kernels and the stages alike; a
    // call without buffers is silence (the caller knows the module rests),
    // and so is a call of no samples.
    const bool passing = inputLeft == nullptr || inputRight == nullptr;
    const bool silentLeft = passing || (silenceSkipped && (count <= 0 || dsp::holdsOnlyZeros (inputLeft, count)));
    const bool silentRight = passing || (silenceSkipped && (count <= 0 || dsp::holdsOnlyZeros (inputRight, count)));
    // Resting in real time, a kernel that keeps moving waits for the
    // first call with sound, or until it has stood still for the window.
    const bool resting
        = !kernelsAwaited && silentLeft && silentRight && channels[0]->holdsNoSignal () && channels[1]->holdsNoSignal ();
    const bool holdsBack = resting && kernelChangeGap < movingWindowSamples && samplesSinceKernelChange < movingWindowSamples;
    samplesSinceKernelChange = std::min (samplesSinceKernelChange + std::max<int64_t> (count, 0), kernelChangeCap);
    if ((leftDue || rightDue) && !holdsBack)
    {
        if (kernelsAwaited)
            makeRoomForPost (singleKernel);
        if (kernelsHeldBack)
            noteWakingPosts (singleKernel);
        submitDueKernels (kernels, singleKernel);
    }
    kernelsHeldBack = holdsBack && (leftDue || rightDue);
    if (kernelsAwaited)
        awaitComposers ();
    channels[0]->setKernelHeldBack ((holdsBack && leftDue) || awaitsWakingPost (0));
    channels[1]->setKernelHeldBack (
        (holdsBack && (singleKernel ? leftDue : rightDue)) || awaitsWakingPost (singleKernel ? 0 : 1));
    if (passing)
    {
        channels[0]->passSilence (count, 0, !kernelsAwaited);
        channels[1]->passSilence (count, singleKernel ? 0 : 1, !kernelsAwaited);
        return;
    }
    channels[0]->process (inputLeft, outputLeft, count, 0, silentLeft);
    channels[1]->process (inputRight, outputRight, count, singleKernel ? 0 : 1, silentRight);
}

void ConvolverModule::noteWakingPosts (bool singleKernel)
{
    for (uint32_t ch = 0; ch < (singleKernel ? 1u : 2u); ++ch)
        if ((ch == 0 ? leftDue : rightDue) && channels[ch]->hasComposer ())
            wakingPostPublications[ch] = channels[ch]->composer ().publishedCount ();
}

bool ConvolverModule::awaitsWakingPost (uint32_t ch)
{
    if (wakingPostPublications[ch] < 0)
        return false;
    const KernelComposer& composer = channels[ch]->composer ();
    if (composer.publishedCount () == wakingPostPublications[ch] && !composer.isIdle ())
        return true;
    wakingPostPublications[ch] = -1;
    return false;
}

bool ConvolverModule::restsFully () const
{
    return !channels[0].isEmpty () && !channels[1].isEmpty () && channels[0]->holdsNoSignal () && channels[1]->holdsNoSignal ();
}

bool ConvolverModule::mayReadKernel (const double* kernel) const
{
    for (uint32_t i = 0; i < channels.size (); ++i)
        if (channels[i] && channels[i]->hasComposer () && channels[i]->composer ().mayRead (kernel))
            return true;
    return false;
}

bool ConvolverModule::channelsStaggered () const
{
    if (channels[0].isEmpty () || channels[1].isEmpty ())
        return false;
    ChannelConvolver& second = *channels[1];
    for (int32_t i = 0; i < second.stageCount (); ++i)
    {
        const CountedRef<PartitionStage> stage = second.stageAt (i);
        const CountedRef<PartitionStage> partner
            = stage ? channels[0]->findStage (stage->name ()) : CountedRef<PartitionStage> ();
        const auto* own = dynamic_cast<const UniformStage*> (stage.get ());
        const auto* first = dynamic_cast<const UniformStage*> (partner.get ());
        if (own != nullptr && first != nullptr && own->blockPhase () != first->blockPhase ())
            return true;
    }
    return false;
}

void ConvolverModule::reset (bool clearRows)
{
    EventLock::Scoped hold (moduleLock);
    for (uint32_t i = 0; i < channels.size (); ++i)
        if (channels[i])
            channels[i]->reset (clearRows);
    kernelsHeldBack = false;
    wakingPostPublications[0] = wakingPostPublications[1] = -1;
}

void ConvolverModule::start (ConvolverModule* partner, ProcessMode mode)
{
    for (uint32_t ch = 0; ch < channels.size (); ++ch)
    {
        if (channels[ch].isEmpty ())
            continue;
        ChannelConvolver* partnerChannel = partner != nullptr ? partner->channels[ch].get () : nullptr;
        for (int32_t i = 0; i < channels[ch]->stageCount (); ++i)
            if (CountedRef<PartitionStage> stage = channels[ch]->stageAt (i))
                stage->shareSpectra (mode, partnerChannel);
        channels[ch]->setProcessMode (mode);
    }
}

// Alone again: no exchange ring, own output.
void ConvolverModule::stop () { start (nullptr, ProcessMode::outputOwn); }

// --- Engine variant rows 18 to 25 ---

namespace
{
ConvolverModule* moduleOf (const CallContext& context) { return static_cast<ConvolverModule*> (context.module); }

void releaseRow (VariantSettings& settings, CallContext& context)
{
    ConvolverModule* module = moduleOf (context);
    if (module == nullptr)
        return;
    settings.setUpFlag = 0;
    settings.setUpBlock = 0;
    context.module = nullptr;
    delete module; // ends its channels, stages and threads
}

template <int Row>
bool createRowCallback (int32_t, VariantSettings& settings, CallContext& context, int32_t samplesPerCall, int32_t* block)
{
    return ConvolverModule::createRow (Row, settings, context, samplesPerCall, block);
}

int processRow (double* inputLeft, double* inputRight, double* outputLeft, double* outputRight, const double* kernelLeft,
    const double* kernelRight, double*, double*, int32_t, int32_t, CallContext& context)
{
    ConvolverModule* module = moduleOf (context);
    if (module == nullptr)
        return 0;
    const KernelMix* mixes = context.kernelMixes;
    module->setKernelsAwaited (context.kernelsAwaited);
    module->processKernelsOrMixes (inputLeft, inputRight, outputLeft, outputRight, context.sampleCount, kernelLeft, kernelRight,
        mixes != nullptr ? &mixes[0] : nullptr, mixes != nullptr ? &mixes[1] : nullptr, context.kernelsChanged,
        context.singleKernel);
    return 0;
}

bool restsRow (const CallContext& context)
{
    const auto* module = static_cast<const ConvolverModule*> (context.module);
    return module != nullptr && module->restsFully ();
}

bool kernelInUseRow (const CallContext& context, const double* kernel)
{
    const auto* module = static_cast<const ConvolverModule*> (context.module);
    return module != nullptr && module->mayReadKernel (kernel);
}

void resetRow (VariantSettings&, CallContext& context, bool clearRows)
{
    if (ConvolverModule* module = moduleOf (context))
        module->reset (clearRows);
}

bool startRow (VariantSettings& settings, CallContext& context, void* partner, ProcessMode mode, int32_t)
{
    ConvolverModule* module = moduleOf (context);
    if (module == nullptr)
        return false;
    context.processMode = mode;
    settings.publishedModule = mode != ProcessMode::publishSpectrum ? partner : module;
    module->start (static_cast<ConvolverModule*> (partner), mode);
    return true;
}

void stopRow (VariantSettings& settings, CallContext& context)
{
    ConvolverModule* module = moduleOf (context);
    if (module == nullptr)
        return;
    module->stop ();
    context.processMode = ProcessMode::outputOwn;
    settings.publishedModule = nullptr;
}
} // namespace

bool ConvolverModule::createRow (int row, VariantSettings& settings, CallContext& context, int32_t samplesPerCall, int32_t* block)
{
    // A second create without a release would lose the first module.
    releaseRow (settings, context);
    auto* module = new ConvolverModule (settings.pool, context.slotTable);
    context.module = module;
    module->setSilenceSkip (context.silenceSkipped);
    ConvolverModuleSetup setup;
    setup.kernelLength = settings.e;
    setup.firstSlot = settings.firstSlot;
    setup.lastSlot = settings.lastSlot;
    setup.zeroLatencyBlock = settings.zeroLatencyBlock;
    setup.samplesPerCall = samplesPerCall;
    setup.zeroLatencyAllowed = context.zeroLatencyAllowed;
    setup.channelsInStep = context.channelsInStep;
    setup.firstKernelLeft = settings.firstKernelLeft;
    setup.firstKernelRight = settings.firstKernelRight;
    bool created = false;
    try
    {
        created = module->create (setup, rowConstants (row));
    }
    catch (...)
    {
        releaseRow (settings, context);
        throw;
    }
    if (!created)
    {
        releaseRow (settings, context);
        return false;
    }
    settings.setUpFlag = 1;
    settings.setUpBlock = samplesPerCall;
    if (block != nullptr)
        *block = 0;
    return true;
}

ConvolverModuleRows ConvolverModule::variantRows ()
{
    ConvolverModuleRows rows;
    rows.createRows[0] = &createRowCallback<18>;
    rows.createRows[1] = &createRowCallback<19>;
    rows.createRows[2] = &createRowCallback<20>;
    rows.createRows[3] = &createRowCallback<21>;
    rows.createRows[4] = &createRowCallback<22>;
    rows.createRows[5] = &createRowCallback<23>;
    rows.createRows[6] = &createRowCallback<24>;
    rows.createRows[7] = &createRowCallback<25>;
    rows.process = &processRow;
    rows.release = &releaseRow;
    rows.reset = &resetRow;
    rows.start = &startRow;
    rows.stop = &stopRow;
    rows.kernelInUse = &kernelInUseRow;
    rows.rests = &restsRow;
    return rows;
}

void ConvolverModule::registerVariantRows () { registerConvolverModuleRows (variantRows ()); }
