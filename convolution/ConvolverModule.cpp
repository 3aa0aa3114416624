/*
 * Runs a stereo pair of convolvers for the table rows described by rowConstants(). create() builds
 * both channels and marks both kernels as due; process() then hands due kernels to the composers
 * and runs left before right. The two due flags carry a kernel change across calls until the
 * composers accept it. process() and reset() hold moduleLock, whose address each channel also
 * receives. start() and stop() set how the stages share spectra, and teardown stops the threads
 * before the channels go.
 */
#include "convolution/ConvolverModule.h"

#include "foundation/CoreTthr.h"

// A row outside the table falls back to the first entry. With firstRow at 18, as the numbers
// beside the entries have it, row 22 reads index 4 and row 40 reads index 0.
ConvolverRowConstants ConvolverModule::rowConstants (int row)
{
    using K = ComposerKind;
    using T = StageThreadMode;
    static const ConvolverRowConstants rows[rowCount] = {
        {K::inCaller, false, T::none},          // 18 "18IPPS 7b 2Mono"
        {K::onThread, false, T::none},          // 19 "19IPPS 7t 2Mono"
        {K::inCaller, true, T::none},           // 20 "20IPPS 7z 2Mono"
        {K::onThread, true, T::none},           // 21 "21IPPS 7t 2Mono"
        {K::onThread, true, T::neverRuns},      // 22 "22IPPS 7? 2Mono"
        {K::onThread, true, T::wholeJobs},      // 23 "23IPPS 7x 2Mono"
        {K::onThread, true, T::stepwise},       // 24 "24IPPS 7p 2Mono"
        {K::preparedOnThread, true, T::none},   // 25 "25IPPS 7f 2Mono"
    };
    const int index = row - firstRow;
    return rows[index >= 0 && index < rowCount ? index : 0];
}

ConvolverModule::ConvolverModule (const CountedRef<CorePool>& poolReference, SlotTable* slots)
    : pool (poolReference), slotTable (slots), channels (2)
{
}

ConvolverModule::~ConvolverModule()
{
    stopThreads();
    // The second channel borrows from the first: it goes first.
    channels[1].release();
    channels[0].release();
}

// Every thread of the module ends before any of its objects goes, so that
// no thread can wait for the module lock or touch a stage being destroyed.
void ConvolverModule::stopThreads()
{
    for (uint32_t ch = 0; ch < channels.size(); ++ch)
    {
        ChannelConvolver* convolver = channels[ch].get();
        // A channel is still null if create() never ran, or if it failed on the first channel
        // before building the second.
        if (convolver == nullptr)
            continue;
        for (int32_t i = 0; i < convolver->builtComposerCount(); ++i)
            convolver->composer (i).requestStop();
        // Only stages that also derive from CoreTthr, such as CoreFrtt, have a thread to stop; the
        // cast gives null for the others.
        for (int32_t i = 0; i < convolver->stageCount(); ++i)
            if (auto* thread = dynamic_cast<CoreTthr*> (convolver->stageAt (i).get()))
                thread->requestStop();
    }
}

bool ConvolverModule::create (const ConvolverModuleSetup& setup, const ConvolverRowConstants& constants)
{
    const bool zeroLatency = constants.zeroLatency && setup.zeroLatencyAllowed;
    // The short block counts only when it is at least 1 and below the call size; otherwise -1 is
    // passed. With 512 samples per call, 64 is kept, while 512 or 0 becomes -1.
    const int32_t block = (zeroLatency && setup.zeroLatencyBlock >= 1 && setup.zeroLatencyBlock < setup.samplesPerCall)
                              ? setup.zeroLatencyBlock
                              : -1;
    for (uint32_t i = 0; i < 2; ++i)
    {
        channels[i] = makeCounted<ChannelConvolver> (pool, slotTable, &moduleLock);
        // Channel 1 is given channel 0 as its partner, so the loop must build and configure
        // channel 0 first.
        channels[i]->setUp (setup.kernelLength, i == 1 ? channels[0].get() : nullptr, setup.firstSlot,
                            setup.lastSlot, constants.kind, constants.threadMode);
        if (! channels[i]->configure (block, setup.samplesPerCall, zeroLatency))
            return false;
    }
    leftDue = true;
    rightDue = true;
    return true;
}

void ConvolverModule::submitDueKernels (const double* kernelLeft, const double* kernelRight, bool singleKernel,
                                        bool composeNow)
{
    // A flag falls only when submit() returns true, so a refused kernel is offered again on the
    // next process() call. Each side has its own flag, and one accepted kernel is not resubmitted
    // while the other waits.
    if (leftDue && channels[0]->composer (0).submit (kernelLeft, composeNow))
        leftDue = false;
    if (singleKernel)
        rightDue = false; // the right channel plays row 0, the left kernel
    else if (rightDue && channels[1]->composer (1).submit (kernelRight, composeNow))
        rightDue = false;
}

// Needs both channels from a successful create(), as neither pointer is tested here.
void ConvolverModule::process (const double* inputLeft, const double* inputRight, double* outputLeft,
                               double* outputRight, int32_t count, const double* kernelLeft,
                               const double* kernelRight, uint8_t* kernelsChanged, bool singleKernel, bool composeNow)
{
    EventLock::Scoped hold (moduleLock);
    if (kernelsChanged != nullptr && *kernelsChanged != 0)
    {
        leftDue = true;
        rightDue = true;
        *kernelsChanged = 0; // taken over by the due flags until both kernels are in
    }
    if (leftDue || rightDue)
        submitDueKernels (kernelLeft, kernelRight, singleKernel, composeNow);
    channels[0]->process (inputLeft, outputLeft, count, 0);
    channels[1]->process (inputRight, outputRight, count, singleKernel ? 0 : 1);
}

void ConvolverModule::reset (bool clearRows)
{
    EventLock::Scoped hold (moduleLock);
    for (uint32_t i = 0; i < channels.size(); ++i)
        if (channels[i])
            channels[i]->reset (clearRows);
}

void ConvolverModule::start (ConvolverModule* partner, int16_t mode)
{
    for (uint32_t ch = 0; ch < channels.size(); ++ch)
    {
        // Channels pair up by index, left with left and right with right; without a partner module
        // the stages receive null.
        ChannelConvolver* partnerChannel = partner != nullptr ? partner->channels[ch].get() : nullptr;
        for (int32_t i = 0; i < channels[ch]->stageCount(); ++i)
            if (CountedRef<CoreFrts> stage = channels[ch]->stageAt (i))
                stage->shareSpectra (mode, partnerChannel);
        channels[ch]->setProcessMode (mode);
    }
}

void ConvolverModule::stop()
{
    // The same walk as start(), but with the fixed mode 3 and no partner for any stage.
    for (uint32_t ch = 0; ch < channels.size(); ++ch)
    {
        for (int32_t i = 0; i < channels[ch]->stageCount(); ++i)
            if (CountedRef<CoreFrts> stage = channels[ch]->stageAt (i))
                stage->shareSpectra (3, nullptr);
        channels[ch]->setProcessMode (3);
    }
}
