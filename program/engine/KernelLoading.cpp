// Kernel slot and raw slot loading: every vector of a slot is read, its
// peak found, aligned on the slot offset, trimmed, copied into buffers of
// one common size, faded in, registered and handed to its leaf; the slot's
// dimensions and fades follow. [loader]
#include "program/engine/ProgramEngine.h"

#include "foundation/DebugLog.h"
#include "foundation/TextUtils.h"
#include "program/engine/ImpulsePeak.h"
#include "program/vectors/VectorFileOpener.h"
#include "program/vectors/WaveReader.h"

#include <algorithm>
#include <cmath>
#include <limits>

// Named, not file-local: the loader below, a friend of the engine and so
// outside any file-local namespace, holds these.
namespace kernel_loading
{
// One file of one leaf, as the two passes over a slot see it.
struct SlotVector
{
    VectorElement* leaf = nullptr;
    int32_t child = 0;              // index of the file in its leaf
    Text name;
    int32_t displacement = 0;       // "SYNCDISPLACEMENT", samples
    FileShaping shaping;            // channels, start and pre-delay of the file
    int32_t predelaySamples = 0;
    int32_t estimatedLength = -1;
    int32_t bufferLength = -1;
    int32_t fileLength = -1;
    int32_t plannedLength = -1;     // the file's frames at the plan's ratio, what tells a short slot
    int32_t leadIn = 0;             // of a converted read, the converter's frames before the file's first
    PoolBuffer left;                // read buffers
    PoolBuffer right;               // empty for a one-channel file (the left serves both)
    int32_t framesRead = 0;
    int32_t peak = 0;
    double level = 1.0;
    int32_t trimStart = 0;
    int32_t trimEnd = 0;
    int32_t lead = 0;
    double* workingLeft = nullptr;  // of the slot's allocation; owned by the leaf once stored
    double* workingRight = nullptr;
    bool stored = false;

    const double* readLeft() const { return left.doubles(); }
    const double* readRight() const { return right.isEmpty() ? left.doubles() : right.doubles(); }
};
} // namespace kernel_loading

namespace
{

// The longest vector any buffer of a slot may take.
constexpr int64_t largestVectorSamples = largestPowerOfTwo;

Text quoted (const Text& name)
{
    return Text ("\"") + name + "\"";
}

double largestMagnitude (const double* left, const double* right, int32_t n)
{
    double level = 0.0;
    for (int32_t k = 0; k < n; ++k)
        level = std::max ({level, std::fabs (left[k]), std::fabs (right[k])});
    return level;
}

int32_t orOne (int32_t samples)
{
    return samples == 0 ? 1 : samples;
}

// samples, at most the limit (and at most 1 sample under a limit below 1).
int32_t withinLimit (int32_t samples, int32_t limit)
{
    return std::min (samples, std::max (limit, 1));
}
} // namespace

void ProgramEngine::logLoad (const Text& text, int32_t depth, int16_t level) const
{
    logLine (text, depth, level);
}

void ProgramEngine::loadWaveKernels (bool readAtOwnRate)
{
    finishKernelWrites();
    load.fades = true;
    load.loadedFileCount = 0;
    load.vectorMemoryBytes = 0.0;
    load.lastInTrim = 1.0;
    load.lastOutTrim = 1.0;
    logLoad (Text ("starting wave reader"), 2, 5);
    WaveReader reader (store, pool);
    load.loadRateHz = 0;
    load.largestSlotOffset = -1;
    int32_t givenOffset = -1;
    const int32_t slotsToLoad = loadedSlots();
    for (int32_t i = 0; i < slotsToLoad; ++i)
    {
        loadKernelSlot (i, reader, givenOffset, readAtOwnRate);
        givenOffset = slots[0].dims.offset;
        load.largestSlotOffset = std::max (load.largestSlotOffset, slots[static_cast<size_t> (i)].dims.offset);
        slots[static_cast<size_t> (i)].root->setSyncOffset (givenOffset);
    }
    KernelSlot& first = slots[0];
    if (flags.hybrid && slots[static_cast<size_t> (setup.slotCount)].root)
    {
        logLoad (Text ("starting hybrid"), 2, 5);
        loadKernelSlot (setup.slotCount, reader, givenOffset, readAtOwnRate, first.dims.train1);
    }
    else if (numbers.smooth >= 0 && slotsToLoad > 0 && first.root)
    {
        first.root->makeSecondPair();
        first.secondLeft = first.root->pairLeft (1);
        first.secondRight = first.root->pairRight (1);
    }
}

// One kernel slot's load, step by step; the engine keeps the result.
class KernelSlotLoader
{
public:
    using SlotVector = kernel_loading::SlotVector;

    KernelSlotLoader (ProgramEngine& engine, int32_t slotIndex, WaveReader& reader, int32_t headSamples)
        : engine (engine),
          slot (engine.slot (slotIndex)),
          slotIndex (slotIndex),
          reader (reader),
          headSamples (std::max (headSamples, 0))
    {
    }

    void run (int32_t givenOffset, bool readAtOwnRate)
    {
        if (! slot.root)
        {
            logError (Text ("H") + Text (slotIndex + 1) + " has no vectors", 1);
            throw Text();
        }
        setSlotLengths (givenOffset);
        collectVectors();
        reader.setTargetRate (readAtOwnRate || engine.flags.noRateConversion ? -1 : engine.numbers.rateHz);
        measureVectors();
        keepLongVectorsAtTheirRate();
        readVectors();
        findPeaks();
        dimensionSlot();
        alignVectors();
        makeFades();
        slot.root->setDims (slot.dims.train1, slot.dims.train2, slot.dims.padded);
        storeVectors();
        finishSlot();
    }

    // After a failure: the batch closes, pairs not yet handed to a leaf go back.
    void abandon()
    {
        if (batchOpen)
            engine.registry->endName();
        batchOpen = false;
        for (SlotVector& v : vectors)
            if (! v.stored && v.workingLeft != nullptr)
                v.leaf->freePair (v.workingLeft, v.workingRight);
    }

private:
    int32_t toSamples (int32_t micros) const { return microsToSamples (engine.numbers.rateHz, micros); }

    // Offset, fades, limits and the two asked train lengths, in samples.
    void setSlotLengths (int32_t givenOffset)
    {
        VectorElement& root = *slot.root;
        engine.load.alignOffsetSamples = toSamples (engine.numbers.alignOffsetMicros);
        int32_t largestOffsetMicros = 0;
        int32_t largestFadeInMicros = 0;
        for (const auto* list : {&slot.leaves, &slot.cores})
            for (const VectorElement* element : *list)
            {
                largestOffsetMicros = std::max (largestOffsetMicros, element->offset());
                largestFadeInMicros = std::max (largestFadeInMicros, element->fadeIn());
            }
        SlotDimensions& dims = slot.dims;
        int32_t offset = givenOffset < 0 ? toSamples (largestOffsetMicros) : givenOffset;
        offset = std::min (offset, engine.setup.offsetRoomSamples);
        dims.timeLimit = toSamples (engine.setup.timeLimitMicros);
        dims.frequencyLimit = toSamples (engine.setup.frequencyLimitMicros);
        // The trains hold the fades: a fade longer than the slot may ever
        // be would size the slot's buffers from the program alone.
        dims.fadeIn = orOne (withinLimit (toSamples (largestFadeInMicros), dims.timeLimit));
        dims.fadeOut1 = orOne (withinLimit (toSamples (root.effectiveFadeOut (0)), dims.timeLimit));
        timeLength = std::min (toSamples (root.effectiveLength (0)), dims.timeLimit);
        dims.fadeOut2 = orOne (withinLimit (toSamples (root.effectiveFadeOut (1)), dims.frequencyLimit));
        const int32_t length2Micros = root.effectiveLength (1);
        frequencyLength = length2Micros < 1 ? std::min (dims.frequencyLimit, timeLength)
                                            : std::min (toSamples (length2Micros), dims.frequencyLimit);
        // A zero offset becomes one sample before the aligned peak (the
        // fade-in's first point, always 0, falls on it), which the
        // processing takes back from its delay compensation. Without any
        // delay (zero latency) there is nothing to take it from: the offset
        // stays 0 and the fade-in starts one point in (fadeInStart), so the
        // kernel is the one-sample offset's, one sample earlier, and an
        // impulse's peak plays at once, as the declared latency 0 says.
        dims.offset = offset == 0 && engine.setup.delayCompensationSamples < 1 ? 0 : orOne (offset);
        logValue ("iVtoffset:", dims.offset);
        logValue ("iVtfadein:", dims.fadeIn);
        logValue ("iVtfadeout:", dims.fadeOut1);
        logValue ("iVtlimitsize:", timeLength);
        logValue ("iVtfadeoutext:", dims.fadeOut2);
        logValue ("iVtlimitsizeext:", frequencyLength);
    }

    // Every file of every leaf, in leaf order.
    void collectVectors()
    {
        for (VectorElement* leaf : slot.leaves)
            for (int32_t j = 0; j < leaf->childCount(); ++j)
            {
                SlotVector& v = vectors.emplace_back();
                v.leaf = leaf;
                v.child = j;
                v.name = leaf->childName (j);
                v.displacement = leaf->syncDisplacement (j);
                v.shaping = leaf->fileShaping (j);
                v.predelaySamples = std::max (toSamples (v.shaping.predelayMicros), 0);
            }
    }

    // First pass: lengths only; a file that does not open fails the slot.
    void measureVectors()
    {
        for (SlotVector& v : vectors)
        {
            try
            {
                // Kernel slots read sound files only: not what the vector
                // file opener would read as text.
                if (pathExtension (v.name) == ".CSV")
                    throw Text (quoted (v.name) + ": a text vector in a kernel slot");
                openVector (v);
            }
            catch (const Text&)
            {
                logFileError (quoted (v.name), 1);
                throw;
            }
            const int64_t frames = reader.framesLeft();
            const double ratio = reader.ratio();
            const double scaled = static_cast<double> (frames) * ratio;
            const int64_t delivered = reader.deliveredFrames();
            if (frames > largestVectorSamples || scaled > static_cast<double> (largestVectorSamples)
                || delivered > largestVectorSamples)
            {
                logFileError (quoted (v.name) + " is too long", 1);
                throw Text();
            }
            // What a read delivers, the converter's lead-in included; the
            // file's frames land in the buffer before they are converted.
            v.estimatedLength = static_cast<int32_t> (delivered);
            v.bufferLength = static_cast<int32_t> (std::max (delivered, frames));
            v.plannedLength = ratio > 1.0 ? static_cast<int32_t> (std::ceil (scaled)) : static_cast<int32_t> (frames);
            v.fileLength = static_cast<int32_t> (frames);
            engine.load.lastFileRateHz = reader.fileRate();
            engine.load.vectorMemoryBytes += static_cast<double> (reader.channels()) * v.estimatedLength * 8.0;
            engine.logLoad (Text ("opened ") + quoted (v.name) + ":" + Text (v.estimatedLength), 3, 3);
            engine.store->close (reader.entryId());
            longest = std::max (longest, v.estimatedLength);
            longestPlanned = std::max (longestPlanned, v.plannedLength);
        }
    }

    // Vectors longer than the rate-conversion limit, and short ones of slot 0
    // and the hybrid slot, stay at their file rate.
    void keepLongVectorsAtTheirRate()
    {
        const int32_t limitMicros = engine.load.rateConversionLimitMicros;
        slot.isShort = longestPlanned < 16;
        const bool atHead = slotIndex == 0 || slotIndex == engine.hybridSlotIndex();
        if (! ((toSamples (limitMicros) < longestPlanned && limitMicros < 9000000) || (slot.isShort && atHead)))
            return;
        reader.setTargetRate (-1);
        longest = 0;
        for (SlotVector& v : vectors)
        {
            v.estimatedLength = v.fileLength;
            v.bufferLength = v.fileLength;
            longest = std::max (longest, v.fileLength);
        }
    }

    // Second pass: every vector into its read buffers.
    void readVectors()
    {
        const int32_t n = static_cast<int32_t> (vectors.size());
        for (int32_t k = 0; k < n; ++k)
        {
            SlotVector& v = vectors[static_cast<size_t> (k)];
            if (engine.consoleLines)
                engine.consoleLines->push (Text ("Executing H") + Text (slotIndex + 1) + ": " + Text (k * 100 / n) + "%");
            const int32_t length = std::max (v.bufferLength, 1);
            v.left.allocate (engine.pool, poolDoubles, length, "");
            openVector (v);
            if (engine.load.loadRateHz == 0 || engine.load.loadRateHz == engine.load.lastFileRateHz)
                engine.load.loadRateHz = reader.isOpen() ? reader.outputRate() : -1;
            if (reader.writesRight())
                v.right.allocate (engine.pool, poolDoubles, length, "");
            double* right = v.right.isEmpty() ? v.left.doubles() : v.right.doubles();
            v.leadIn = reader.leadInFrames();
            v.framesRead = std::clamp (reader.read (v.bufferLength, v.left.doubles(), right), 0, v.bufferLength);
            engine.store->close (reader.entryId());
            skipStart (v);
        }
    }

    // The reader takes the file's channel pick with each open.
    void openVector (const SlotVector& v)
    {
        if (v.shaping.picksChannels)
            reader.pickChannels (v.shaping.leftChannel, v.shaping.rightChannel);
        else
            reader.clearChannelPick();
        reader.open (v.name);
    }

    // A file's START: the samples before it are gone, so that the file
    // begins there for its peak, its level and its place in the kernel.
    void skipStart (SlotVector& v) const
    {
        // A START counts from the file's first frame: a converter's lead-in goes with what it skips.
        const int32_t fileStart = std::max (toSamples (v.shaping.startMicros), 0);
        if (fileStart <= 0)
            return;
        const int32_t start = std::min (fileStart + v.leadIn, v.framesRead);
        v.leadIn = 0;
        const int32_t kept = v.framesRead - start;
        for (PoolBuffer* side : {&v.left, &v.right})
            if (! side->isEmpty())
                std::copy (side->doubles() + start, side->doubles() + v.framesRead, side->doubles());
        v.framesRead = kept;
    }

    PeakSearchOptions peakOptions() const
    {
        PeakSearchOptions options;
        const double balance = engine.numbers.alignBalance;
        options.balance = balance >= 0.0 && balance <= 1.0 ? balance : 0.0;
        options.hrtfMode = engine.flags.hrtfMode;
        options.trainMode = engine.flags.trainMode;
        options.trainThreshold = slot.trainThreshold;
        options.jitterMode = engine.flags.jitterMode;
        options.firstPeakMode = engine.flags.firstPeakMode;
        options.firstPeakThreshold = engine.numbers.firstPeakThreshold;
        options.positive = std::any_of (vectors.begin(), vectors.end(), [] (const SlotVector& v) {
            return isPositivePolarity (v.readLeft(), v.framesRead);
        });
        return options;
    }

    // Peaks and levels; the aligned length.
    void findPeaks()
    {
        const PeakSearchOptions options = peakOptions();
        const int32_t n = static_cast<int32_t> (vectors.size());
        for (int32_t k = 0; k < n; ++k)
        {
            SlotVector& v = vectors[static_cast<size_t> (k)];
            // The peak lies in the response's own frames: what a converter
            // rings before its first frame (its lead-in) is searched past.
            const int32_t skip = std::min (v.leadIn, v.framesRead);
            const int32_t firstPeak = k == 0 ? 0 : std::max (vectors[0].peak - skip, 0);
            const int32_t peak = skip + findImpulsePeak (v.readLeft() + skip, v.readRight() + skip, v.framesRead - skip, options,
                                                         k, firstPeak, v.displacement);
            // A peak taken from a longer vector 0 stays within this one.
            v.peak = std::clamp (peak, 0, std::max (v.framesRead - 1, 0));
            v.level = largestMagnitude (v.readLeft(), v.readRight(), v.framesRead);
            if (v.level == 0.0)
                v.level = 1.0;
        }
        int32_t& firstPeak = engine.load.firstPeak;
        if (engine.numbers.syncVersion > 1 && n > 0)
        {
            if (slotIndex == 0)
                firstPeak = vectors[0].peak;
            for (SlotVector& v : vectors)
                if (v.framesRead > firstPeak && ! slot.isShort)
                    v.peak = firstPeak;
        }
        alignedLength = 0;
        for (SlotVector& v : vectors)
        {
            // A program's alignment offset may be any int32: a peak moved past
            // the longest vector a slot takes stays just past it, where no
            // sample of the vector follows it either, and the alignment's
            // sums stay within 32 bits.
            const int64_t aligned = std::max<int64_t> (int64_t (v.peak) - engine.load.alignOffsetSamples, 0);
            v.peak = static_cast<int32_t> (std::min<int64_t> (aligned, largestVectorSamples + 1));
            alignedLength = std::max (alignedLength, v.framesRead - v.peak + v.predelaySamples);
        }
        engine.logLoad (Text ("peaks detected"), 3, 3);
    }

    void dimensionSlot()
    {
        if (! slot.ot2 && timeLength < 1 && frequencyLength > 0)
            slot.ot2 = true;
        slot.dims.longestVector = longest;
        slot.dims.alignedLength = alignedLength;
        engine.setSlotDims (slotIndex, timeLength, frequencyLength);
    }

    // Every vector into a pair of the slot's allocation, its peak on the offset.
    void alignVectors()
    {
        const int32_t allocation = slot.dims.allocation;
        for (SlotVector& v : vectors)
            v.leaf->allocatePair (&v.workingLeft, &v.workingRight, allocation);
        slot.highestWritten = 0;
        for (SlotVector& v : vectors)
        {
            // A file's PREDELAY is silence in the kernel before where it would start.
            v.lead = std::max (0, slot.dims.offset - v.peak) + v.predelaySamples;
            int32_t skip = std::max (0, v.peak - slot.dims.offset);
            int32_t count = std::max (0, std::min (v.framesRead - skip, allocation - v.lead - 1));
            // The head stays empty before the pair is stored (a registered
            // pair is never written in place): slot 0 plays it.
            const int32_t inHead = std::clamp (headSamples - v.lead, 0, count);
            const int32_t at = v.lead + inHead;
            skip += inHead;
            count -= inHead;
            v.trimStart = skip;
            v.trimEnd = skip + count;
            const double* left = v.readLeft() + std::min (skip, v.framesRead);
            const double* right = engine.flags.mono ? left : v.readRight() + std::min (skip, v.framesRead);
            slot.root->copyIntoPairAt (v.workingLeft, v.workingRight, left, right, count, at);
            slot.highestWritten = std::max (slot.highestWritten, count + at);
            v.left.release();
            v.right.release();
        }
        engine.logLoad (Text ("irs synchronized and saved"), 3, 3);
    }

    void makeFades()
    {
        SlotDimensions& dims = slot.dims;
        dims.fadeOut2 = std::min (dims.fadeOut2, dims.train2);
        slot.fadesReady = true;
        slot.fadeInTable = slot.root->makeFadeInTable (dims.fadeIn);
        slot.fadeOutTable1 = slot.root->makeFadeOutTable (dims.fadeOut1);
        slot.fadeOutTable2 = slot.root->remakeFadeOutTable (dims.fadeOut2);
        engine.logLoad (Text ("fades completed"), 3, 3);
    }

    // Levels and gains to the leaves, then each pair faded in, scaled and
    // handed over inside one registry batch.
    void storeVectors()
    {
        const int32_t allocation = slot.dims.allocation;
        engine.registry->beginName (pathFileName (engine.store->packageNameText(), false),
                                    engine.registryShared ? SharedBufferRegistry::Share::yes
                                                          : SharedBufferRegistry::Share::no);
        batchOpen = true;
        for (SlotVector& v : vectors)
            v.leaf->recordChildLoad (v.child, v.level, v.trimStart, v.trimEnd);
        for (VectorElement* leaf : slot.leaves)
            leaf->normaliseGains (engine.numbers.irGain);
        for (SlotVector& v : vectors)
        {
            slot.root->applyGainTable (v.workingLeft, v.workingRight, std::min (slot.fadeInCount(), allocation),
                                       slot.fadeInPoints());
            v.leaf->applyChildGain (v.child, v.workingLeft, v.workingRight, allocation);
            // A pair with an empty head is another pair than the whole one.
            const Text fileName = headSamples > 0 ? sharedFileName (v) + "|h" + Text (headSamples) : sharedFileName (v);
            const Text pairName = VectorElement::sharedPairName (fileName, allocation, v.lead, slot.dims.fadeIn,
                                                                 engine.flags.mono, v.leaf->childGain (v.child));
            v.stored = true; // the leaf owns or frees the pair from here on, even when storing throws
            v.leaf->storeVectorPair (v.child, v.workingLeft, v.workingRight, pairName, alignedLength,
                                     engine.load.loadRateHz, v.trimStart, v.trimEnd, &engine,
                                     static_cast<int16_t> (slotIndex));
        }
        batchOpen = false;
        engine.registry->endName();
    }

    // The file's name for the registry, with the channels and the start it
    // was read with when the program gives them (other picks of the same
    // file are other pairs).
    static Text sharedFileName (const SlotVector& v)
    {
        if (v.shaping.isDefault())
            return v.name;
        const int32_t left = v.shaping.picksChannels ? v.shaping.leftChannel : -2;
        const int32_t right = v.shaping.picksChannels ? v.shaping.rightChannel : -2;
        return v.name + "|c" + Text (left) + "," + Text (right) + "|s" + Text (v.shaping.startMicros);
    }

    void finishSlot()
    {
        VectorElement& root = *slot.root;
        root.linkChildren();
        root.setName (Text ("VECTOR") + Text (slotIndex));
        slot.workingLeft = root.pairLeft (0);
        slot.workingRight = root.pairRight (0);
        slot.dims.activeLength = slot.dims.train1;
        slot.dims.activeFadeOut = slot.dims.fadeOut1;
        slot.activeFadeTable = slot.fadeOutTable1;
        root.setWindow (slot.dims.activeLength, slot.activeFadeTable, slot.dims.activeFadeOut, slot.dims.fadeIn);
        engine.load.loadedFileCount += static_cast<int32_t> (vectors.size());
        engine.logLoad (Text ("vectors completed"), 3, 3);
    }

    void logValue (const char* key, int32_t value) const { engine.logLoad (Text (key) + Text (value), 3, 3); }

    ProgramEngine& engine;
    KernelSlot& slot;
    const int32_t slotIndex;
    WaveReader& reader;
    const int32_t headSamples;          // kernel positions left empty (the hybrid slot's, slot 0 plays them); 0: none
    std::vector<SlotVector> vectors;
    bool batchOpen = false;             // a registry batch is open
    int32_t timeLength = 0;             // asked train lengths, samples
    int32_t frequencyLength = 0;
    int32_t longest = 0;                // of the estimated lengths
    int32_t longestPlanned = 0;         // of the planned lengths (the file's frames at the plan's ratio)
    int32_t alignedLength = 0;          // longest vector after its peak
};

void ProgramEngine::loadKernelSlot (int32_t slotIndex, WaveReader& reader, int32_t givenOffset, bool readAtOwnRate,
                                    int32_t headSamples)
{
    const KernelSlot& slot = slots[static_cast<size_t> (slotIndex)];
    const Text slotNumber (slotIndex + 1);
    logLoad (Text ("starting H") + slotNumber, 2, 2);
    logLoad (Text ("iVleafvectors:") + Text (static_cast<int32_t> (slot.leaves.size())), 3, 3);
    logLoad (Text ("iVcorevectors:") + Text (static_cast<int32_t> (slot.cores.size())), 3, 3);
    KernelSlotLoader loader (*this, slotIndex, reader, headSamples);
    try
    {
        loader.run (givenOffset, readAtOwnRate);
    }
    catch (...)
    {
        loader.abandon();
        logLoad (Text ("end H") + slotNumber, 2, 3);
        throw Text();
    }
    logLoad (Text ("end H") + slotNumber, 2, 3);
}

void ProgramEngine::shareHybridVectors (int32_t hybridIndex)
{
    finishKernelWrites();
    const KernelSlot& first = slots[0];
    KernelSlot& hybrid = slots[static_cast<size_t> (hybridIndex)];
    if (! hybrid.root || ! first.root)
        return;
    // Both slots' pairs are read or written over the smaller real length
    // only; the head that slot 0 plays stays empty.
    const int32_t length = std::min (first.dims.allocation, hybrid.dims.allocation);
    const int32_t head = std::max (0, std::min (length, first.dims.train1));
    const size_t leafCount = std::min (first.leaves.size(), hybrid.leaves.size());
    registry->beginName (pathFileName (store->packageNameText(), false), SharedBufferRegistry::Share::no);
    try
    {
        for (size_t i = 0; i < leafCount; ++i)
        {
            const VectorElement& from = *first.leaves[i];
            VectorElement& to = *hybrid.leaves[i];
            for (int32_t j = 0; j < std::min (from.childCount(), to.childCount()); ++j)
            {
                if (from.sourceLeft (j) == nullptr || from.sourceRight (j) == nullptr)
                    continue;
                double* left = nullptr;
                double* right = nullptr;
                to.allocatePair (&left, &right, hybrid.dims.allocation);
                to.copyIntoPairAt (left, right, from.sourceLeft (j) + head, from.sourceRight (j) + head, length - head, head);
                const Text pairName = VectorElement::sharedPairName (to.childName (j) + "|hybrid", hybrid.dims.allocation,
                                                                     0, first.dims.fadeIn, flags.mono, 1.0);
                to.storeVectorPair (j, left, right, pairName, hybrid.dims.alignedLength, load.loadRateHz, head, length,
                                    this, static_cast<int16_t> (hybridIndex));
            }
        }
    }
    catch (...)
    {
        registry->endName();
        throw;
    }
    registry->endName();
    hybrid.root->unsettle();
}

void ProgramEngine::releaseRawSlots()
{
    // No raw function keeps a pointer into a tree that goes.
    for (auto& rawFun : rawFuns)
        if (rawFun)
            rawFun->unbindData();
    for (RawSlot& raw : rawSlots)
    {
        if (! raw.used)
            continue;
        raw.root.reset();
        raw.used = false;
        raw.leaves.clear();
        raw.cores.clear();
    }
}

void ProgramEngine::loadRawKernels()
{
    logLoad (Text ("starting raw reader"), 2, 5);
    try
    {
        for (int32_t r = 0; r < rawSlotCount; ++r)
            if (rawSlots[static_cast<size_t> (r)].used)
                loadRawSlot (r);
    }
    catch (...)
    {
        throw Text();
    }
    for (auto& rawFun : rawFuns)
        rawFun->disableWithoutData();
}

void ProgramEngine::loadRawSlot (int32_t rawIndex)
{
    RawSlot& raw = rawSlots[static_cast<size_t> (rawIndex)];
    const Text rawNumber (rawIndex + 1);
    logLoad (Text ("starting raw ") + rawNumber, 2, 2);
    logLoad (Text ("iVleafvectors:") + Text (static_cast<int32_t> (raw.leaves.size())), 3, 3);
    logLoad (Text ("iVcorevectors:") + Text (static_cast<int32_t> (raw.cores.size())), 3, 3);
    if (! raw.root)
    {
        logError (raw.name + " has no vectors", 1);
        throw Text();
    }

    // First pass: every file must give values.
    int32_t longest = 0;
    bool failed = false;
    for (RawVectorElement* leaf : raw.leaves)
        for (int32_t j = 0; j < leaf->childCount(); ++j)
        {
            const Text name = leaf->childName (j);
            VectorFileOpener opener (pool, store);
            int32_t length = 0;
            try
            {
                length = opener.open (name);
            }
            catch (const Text&)
            {
                length = 0;
            }
            if (length <= 0)
            {
                logFileError (quoted (name), 1);
                failed = true;
            }
            logLoad (Text ("opened ") + quoted (name) + ":" + Text (opener.length()), 3, 3);
            longest = std::max (longest, opener.length());
        }
    if (failed)
        throw Text();

    // Second pass: each leaf copies its files' values.
    for (RawVectorElement* leaf : raw.leaves)
    {
        const int32_t count = leaf->childCount();
        std::vector<std::unique_ptr<VectorFileOpener>> openers;
        std::vector<const double*> data (static_cast<size_t> (count), nullptr);
        std::vector<int32_t> lengths (static_cast<size_t> (count), 0);
        for (int32_t j = 0; j < count; ++j)
        {
            auto& opener = openers.emplace_back (std::make_unique<VectorFileOpener> (pool, store));
            lengths[static_cast<size_t> (j)] = std::min (opener->open (leaf->childName (j)), longest);
            const auto set = opener->buffers();
            if (set && set->channels() > 0)
                data[static_cast<size_t> (j)] = set->channel (0);
        }
        leaf->storeRawData (longest, data, lengths);
    }
    raw.root->setDims (longest, -1, -1);
    raw.root->linkChildren();
    raw.root->setName (Text ("VECTOR") + Text (rawIndex));
    bindRawFunctionData (rawIndex);
    logLoad (Text ("end raw ") + rawNumber, 2, 3);
}

void ProgramEngine::bindRawFunctionData (int32_t rawIndex)
{
    const RawSlot& raw = rawSlots[static_cast<size_t> (rawIndex)];
    const double* values = raw.root->workingLeft();
    const int32_t length = raw.root->mixLength();
    for (auto& rawFun : rawFuns)
        for (int32_t which = 0; which < 2; ++which)
            if (rawFun->dataName (which) == raw.name)
                rawFun->bindData (which, values, length);
}
