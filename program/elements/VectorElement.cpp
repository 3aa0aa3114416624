/*
 * Blends the stereo kernels of a node's children into the node's own buffer pair, recursively
 * through a tree. Set-up stores or links file pairs, then setDims() allocates the working pairs
 * and linkChildren() points parents at their children's buffers; that order matters, because
 * setDims() drops the links. A tick runs the children first, looks up the weights for the control
 * value, and writes the mix at once or records it in a KernelWriteBatch. Kernel numbers tell which
 * pair holds which mix, so that needless writes and copies are skipped.
 */
#include "program/elements/VectorElement.h"

#include "convolution/engine/EnginePlayer.h"
#include "convolution/kernels/TimeDomainKernels.h"
#include "foundation/TextUtils.h"
#include "foundation/WorkTally.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <utility>

namespace
{
constexpr double halfPi = 1.5707963267948966;

// A file child never stops being settled: its data does not move.
constexpr bool fileChildSettled = true;

template <typename T>
T entryOr (std::span<const T> values, int32_t i, T fallback)
{
    // A span shorter than the child count is allowed: the missing entries take the fallback.
    return static_cast<size_t> (i) < values.size() ? values[static_cast<size_t> (i)] : fallback;
}

// The registry may free a shared pair after the element and the player that
// registered it are gone, so it frees through the host operation, which
// needs no device context. Every usable row keeps file pairs in host memory
// (row 16, the one row with device buffers, is never usable).
void freeSharedBuffer (void*, MemoryPool* pool, double* buffer)
{
    hostDevice::free (nullptr, *pool, buffer);
}
// Every new window of any root gets a stamp no earlier one had, so that a
// reader that keeps sources by address never takes a buffer of another
// program or window for one it kept.
uint64_t nextKernelMixStamp()
{
    static std::atomic<uint64_t> stamps {0};
    // Relaxed order is enough, since the stamps need only differ. The first one is 1, which leaves
    // 0 free to mean that no window was noted yet.
    return stamps.fetch_add (1, std::memory_order_relaxed) + 1;
}
} // namespace

// Brings the settings into the ranges the tick relies on. A divider of 0 becomes 1, because the
// tick takes a remainder by it, while a negative one is kept and switches the counting off. The
// liquid factor stays within 0.01 .. 0.99, so that the previous kernel fades out instead of being
// held for good. A single child gets the empty range 0 .. 0.
VectorElement::VectorElement (CountedRef<MemoryPool> elementPool, CountedRef<SharedBufferRegistry> bufferRegistry,
                              int16_t kernelSlotIndex, EnginePlayer* slotPlayer, Leaf leafFlag, int32_t childCount,
                              std::span<const Text> childNames, std::span<const double> weights, Children childElements,
                              double minimum, double maximum, std::span<const double> busWeights, double busMinimumValue,
                              double busMaximumValue, Text unit, CountedRef<ModSourceTable> table, double liquidFactor,
                              Text liquidSource, int32_t offset, int32_t fadeIn, std::span<const int32_t> fadeOuts,
                              std::span<const int32_t> lengths, int32_t mode, int16_t fadeInCurve, int16_t fadeOutCurve,
                              int32_t tickDivider, int32_t childDivider, CountedRef<SlotTable> syncTable,
                              int16_t syncSlot, int16_t syncChannelIndex, std::span<const int32_t> syncDisplacements)
    : leaf (leafFlag == Leaf::yes),
      count (std::max (childCount, int32_t (0))),
      unitLabel (std::move (unit)),
      liquidSourceName (std::move (liquidSource)),
      slotIndex (kernelSlotIndex),
      fadeInCurveType (fadeInCurve),
      fadeOutCurveType (fadeOutCurve),
      offsetMicros (offset),
      fadeInMicros (fadeIn),
      switchMode (mode),
      minimumValue (count == 1 ? 0.0 : minimum),
      maximumValue (count == 1 ? 0.0 : maximum),
      busMinimum (busMinimumValue),
      busMaximum (busMaximumValue),
      liquidScale (std::isnan (liquidFactor) ? 0.01 : std::clamp (liquidFactor, 0.01, 0.99)),
      gainHandle (minimumValue),
      mixDivider (tickDivider == 0 ? 1 : tickDivider),
      childTickDivider (childDivider == 0 ? 1 : childDivider),
      sourceTable (std::move (table)),
      pool (std::move (elementPool)),
      registry (std::move (bufferRegistry)),
      slotTable (std::move (syncTable)),
      player (slotPlayer),
      syncSlotIndex (syncSlot),
      syncChannel (syncChannelIndex)
{
    const size_t n = static_cast<size_t> (count);
    fileNames.resize (n);
    childWeights.resize (n);
    childBusWeights.resize (n);
    displacements.resize (n);
    shapings.resize (n);
    childGains.assign (n, 1.0);
    childLevels.assign (n, 0.0);
    childStarts.assign (n, 0);
    childEnds.assign (n, 0);
    childLoaded.assign (n, 0);
    sourceLefts.assign (n, nullptr);
    sourceRights.assign (n, nullptr);
    ownsSource.assign (n, 0);
    // Points at a constant that is true; linkChildren() redirects the entry of a child element to
    // that element's own flag.
    childSettled.assign (n, &fileChildSettled);
    children.resize (n);
    for (int32_t i = 0; i < count; ++i)
    {
        const size_t k = static_cast<size_t> (i);
        if (k < childNames.size())
            fileNames[k] = childNames[k];
        childWeights[k] = entryOr (weights, i, 0.0);
        childBusWeights[k] = entryOr (busWeights, i, 0.0);
        displacements[k] = entryOr (syncDisplacements, i, int32_t (0));
        // A leaf has file children alone: elements handed to it are not taken over.
        if (! leaf && k < childElements.size())
            children[k] = std::move (childElements[k]);
    }
    // Both channels or none: with fewer than two entries the default lengths stay.
    if (fadeOuts.size() >= 2)
        std::copy_n (fadeOuts.begin(), 2, fadeOutLengths);
    if (lengths.size() >= 2)
        std::copy_n (lengths.begin(), 2, channelLengths);

    buildWeightTree();

    vectorValue = makeCounted<RangedValue> (Text ("Vector Control"), Text ("Vector Control"), unitLabel, minimumValue,
                                            maximumValue, sourceTable);
    liquidValue = makeControlInput (Text ("Liquid Control"), sourceTable);
    gainPadValue = makeControlInput (Text ("Gainpad Control"), sourceTable);
    gainValue = makeControlInput (Text ("Gain Control"), sourceTable);
    panValue = makeControlInput (Text ("Pan Control"), sourceTable);
    liquidValue->setText (liquidSourceName, 0.0, 1.0);
}

VectorElement::~VectorElement()
{
    // Children go first, while this element's buffers still exist. Registered pairs are then given
    // back by id and owned pairs freed; ownsSource is 0 for a registered pair, so none is freed
    // twice. The freeing goes through deviceOps(), which asks the player, so the player must
    // outlive the element.
    for (std::unique_ptr<VectorElement>& element : children)
        element.reset();
    releaseRegisteredIds();
    for (int32_t i = 0; i < count; ++i)
        freeOwnedSource (i);
    freeWorkingPairs();
    for (int t = 0; t < 3; ++t)
        freeTable (t);
    freeRetiredTables();
}

// --- Set-up ---

void VectorElement::buildWeightTree()
{
    // Each distinct weight keeps its first child; a weight that is not a
    // finite number has no place on the axis and is left out.
    weightTree.reserve (static_cast<size_t> (count));
    for (int32_t i = 0; i < count; ++i)
    {
        const double w = childWeights[static_cast<size_t> (i)];
        // With the weights 0, 0.5, 0.5 and 1 the tree gets three nodes, and the third child is
        // never chosen by the search. Equal keys would also give a distance of zero between
        // neighbours, which searchWeights() divides by.
        const bool seen = std::any_of (weightTree.begin(), weightTree.end(), [w] (const WeightNode& node) { return node.key == w; });
        if (std::isfinite (w) && ! seen)
            weightTree.push_back (WeightNode {w, childBusWeights[static_cast<size_t> (i)], i, nullptr, nullptr});
    }
    treeRoot = buildSortedTree (weightTree.data(), static_cast<int32_t> (weightTree.size()));
}

// Stores the control settings and makes the next mix start afresh. Where hasSource, hasBus or
// hasGain is false, the matching source keeps its earlier setting and the mix does not read it.
void VectorElement::setControlSources (bool hasSource, double lo, double hi, Text sourceText, bool hasBus,
                                       Text busSourceText, double pan, Text panText, double padFactor, Text padText,
                                       bool hasGain, Text gainText, bool hasLimiter, double handle, double limiter)
{
    hasVectorSource = hasSource;
    if (hasSource)
    {
        vectorSourceName = std::move (sourceText);
        // A single child has no axis: its control is fixed at 1.
        if (count == 1)
            vectorValue->setText (Text(), 1.0, 1.0);
        else
            vectorValue->setText (vectorSourceName, lo, hi);
    }
    hasBusSource = hasBus;
    if (hasBus)
    {
        busSource = sourceTable->find (busSourceText);
        // The scale maps busMinimum .. busMaximum to a width of 2: a range of 0 .. 4 gives 0.5.
        // writeBusValue() then subtracts 1 to reach -1 .. 1.
        const double span = busMaximum - busMinimum;
        // An empty bus range would make the bus value infinite or NaN.
        busScale = isZeroOrDenormal (span) || ! std::isfinite (2.0 / span) ? 0.0 : 2.0 / span;
    }
    // Factors that are no finite number would put NaNs into every mix:
    // such a pan is off, such a gain pad changes nothing.
    panFactor = std::isfinite (pan) ? pan : 0.0;
    panSourceName = std::move (panText);
    panValue->setText (panSourceName, -1.0, 1.0);
    // A zero or negative factor switches pan off, and with it the pan matrix in the mix.
    panOn = panFactor > 0.0;
    hasGainSource = hasGain;
    gainSourceName = std::move (gainText);
    if (hasGain)
        gainValue->setText (gainSourceName, 0.0, 1.0);
    gainPadFactor = std::isfinite (padFactor) ? padFactor : 1.0;
    gainPadSourceName = std::move (padText);
    gainPadValue->setText (gainPadSourceName, 0.0, 1.0);
    // The limiter settings matter to normaliseGains() alone, which works on leaves.
    if (leaf)
    {
        hasGainLimiter = hasLimiter;
        gainHandle = handle;
        gainLimiter = limiter;
    }
    // The next mix counts as changed whatever its weights are, so the kernel is written with the
    // new settings.
    unchanged = false;
    settled = false;
    lastChild0 = -1;
    lastChild1 = -1;
}

void VectorElement::setName (const Text& newName)
{
    elementName = newName;
    if (leaf)
        return;
    // Names follow the position among all children: under "A", the element at index 2 becomes
    // "A_2" even if the children before it are files.
    for (int32_t i = 0; i < count; ++i)
        if (VectorElement* element = child (i))
            element->setName (newName + "_" + Text (i));
}

VectorElement::Children VectorElement::clearChildSlots()
{
    // Has to come before the elements are moved out. unlinkChildPairs() finds the affected sources
    // by their child elements; afterwards the slots are empty, and the sources would keep pointing
    // into buffers that left with their owners.
    unlinkChildPairs();
    Children handedOver (children.size());
    for (size_t k = 0; k < children.size(); ++k)
        handedOver[k] = std::move (children[k]);
    // The old pointers lead into the elements handed over, which the caller may destroy, so they
    // go back to the constant.
    std::fill (childSettled.begin(), childSettled.end(), &fileChildSettled);
    return handedOver;
}

Text VectorElement::childName (int32_t i) const
{
    return i >= 0 && i < count ? fileNames[static_cast<size_t> (i)] : Text();
}

void VectorElement::setFileShaping (int32_t i, const FileShaping& shaping)
{
    if (i >= 0 && i < count)
        shapings[static_cast<size_t> (i)] = shaping;
}

FileShaping VectorElement::fileShaping (int32_t i) const
{
    return i >= 0 && i < count ? shapings[static_cast<size_t> (i)] : FileShaping();
}

VectorElement* VectorElement::child (int32_t i) const
{
    return i >= 0 && i < count ? children[static_cast<size_t> (i)].get() : nullptr;
}

// --- Buffer operations ---

VectorElement::DeviceOps VectorElement::deviceOps() const
{
    // Without a player, or with a row outside the table, the host operations apply. The choice is
    // made anew at each call, so a buffer has to be freed while the same row is in force as when
    // it was allocated.
    const int16_t row = player != nullptr ? player->row() : int16_t (-1);
    if (row >= 0 && row < engineVariantCount)
    {
        const EngineVariant& variant = player->variant (row);
        return {variant.allocate, variant.free, variant.copy, variant.scale, variant.window, variant.mix,
                player->deviceContext()};
    }
    return {&hostDevice::allocate, &hostDevice::free, &hostDevice::copy, &hostDevice::scale, &hostDevice::window,
            &hostDevice::mix, nullptr};
}

MemoryPool& VectorElement::filePool() const
{
    // File pairs come from the registry's pool where there is one, since a registered pair may
    // outlive this element. Working pairs and fade tables use the element's own pool.
    return registry ? *registry->poolRef() : *pool;
}

// --- Loading ---

void VectorElement::allocatePair (double** left, double** right, int32_t n)
{
    const DeviceOps ops = deviceOps();
    // A length of 0 or less still gets a buffer of one sample, so a requested side has an address
    // to link.
    const int32_t size = std::max (n, int32_t (1));
    if (left != nullptr)
        *left = ops.allocate (ops.device, filePool(), size);
    if (right != nullptr)
        *right = ops.allocate (ops.device, filePool(), size);
}

void VectorElement::freePair (double* left, double* right)
{
    const DeviceOps ops = deviceOps();
    if (left != nullptr)
        ops.free (ops.device, filePool(), left);
    // A mono pair uses one buffer for both sides, which must be freed once.
    if (right != nullptr && right != left)
        ops.free (ops.device, filePool(), right);
}

// Makes a pair the source of child i without taking ownership. A pair the element owned there is
// freed first, so the new pair must not be that same one.
void VectorElement::linkSourcePair (int32_t i, double* left, double* right)
{
    if (i < 0 || i >= count)
        return;
    freeOwnedSource (i);
    sourceLefts[static_cast<size_t> (i)] = left;
    sourceRights[static_cast<size_t> (i)] = right;
    refreshSourcesComplete();
}

// Takes over a file pair. With a registry and a player the pair is registered and the element
// keeps an id to release; otherwise the element owns the buffers itself and frees them when the
// source is replaced or the element is destroyed.
void VectorElement::storeVectorPair (int32_t i, double* left, double* right, Text pairName, int32_t key1, int32_t key2,
                                     int32_t key3, int32_t key4, const void* owner, int16_t shortKey)
{
    if (i < 0 || i >= count)
    {
        freePair (left, right); // the pair was handed over: it must not leak
        return;
    }
    if (registry && player != nullptr)
    {
        // The registry may hand out an equal pair of another owner instead.
        const int32_t id = registry->acquire (&freeSharedBuffer, nullptr, left, right, pairName, key1, key2, key3, key4,
                                              owner, shortKey);
        // The same lock guards the list in releaseRegisteredIds(), which takes the ids out. The
        // link below uses left and right as they stand after acquire().
        EventLock::Scoped hold (idsLock);
        registeredIds.push_back (id);
        linkSourcePair (i, left, right);
        return;
    }
    linkSourcePair (i, left, right);
    // Set after linking: linkSourcePair() frees the earlier pair if this flag is 1, so setting it
    // sooner would free a pair that was merely linked.
    ownsSource[static_cast<size_t> (i)] = 1;
}

Text VectorElement::sharedPairName (const Text& fileName, int32_t allocation, int32_t lead, int32_t fadeInLength,
                                    bool mono, double gain)
{
    Text gainText;
    // Seventeen significant digits tell any two different doubles apart, so pairs scaled by
    // slightly different gains get different names. A stereo "x.wav" with allocation 4096, lead 0,
    // fade 64 and gain 1 is named "x.wav|a4096|l0|f64|s|g1".
    gainText.format ("%.17g", gain);
    return fileName + "|a" + Text (allocation) + "|l" + Text (lead) + "|f" + Text (fadeInLength) + (mono ? "|m" : "|s")
           + "|g" + gainText;
}

void VectorElement::freeOwnedSource (int32_t i)
{
    // The index is not checked here; callers pass one inside the child range. They also set or
    // refresh what depends on the sources, as sourcesComplete is not updated in this method.
    const size_t k = static_cast<size_t> (i);
    if (ownsSource[k] == 0)
        return;
    freePair (const_cast<double*> (sourceLefts[k]), const_cast<double*> (sourceRights[k]));
    ownsSource[k] = 0;
    sourceLefts[k] = sourceRights[k] = nullptr;
}

void VectorElement::copyIntoPair (int32_t i, const double* left, const double* right, int32_t n)
{
    if (i < 0 || i >= count || n <= 0)
        return;
    // Writes over the start of the linked buffers, which the mix otherwise only reads, hence the
    // casts. The caller keeps n within the length the pair was allocated with. A mono pair takes
    // the left data alone.
    const size_t k = static_cast<size_t> (i);
    double* destinationLeft = const_cast<double*> (sourceLefts[k]);
    double* destinationRight = const_cast<double*> (sourceRights[k]);
    const DeviceOps ops = deviceOps();
    if (destinationLeft != nullptr)
        ops.copy (ops.device, destinationLeft, left, n, false, 0, false);
    if (destinationRight != nullptr && destinationRight != destinationLeft)
        ops.copy (ops.device, destinationRight, right, n, false, 0, false);
}

void VectorElement::copyIntoPairAt (double* destinationLeft, double* destinationRight, const double* left,
                                    const double* right, int32_t n, int32_t at)
{
    if (n <= 0 || at < 0)
        return;
    const DeviceOps ops = deviceOps();
    if (destinationLeft != nullptr)
        ops.copy (ops.device, destinationLeft, left, n, false, at, true);
    if (destinationRight != nullptr)
        ops.copy (ops.device, destinationRight, right, n, false, at, true);
}

const double* VectorElement::makeFadeInTable (int32_t n)
{
    return makeTable (n, fadeInIndex, false);
}

const double* VectorElement::makeFadeOutTable (int32_t n)
{
    return makeTable (n, fadeOutIndex, true);
}

const double* VectorElement::remakeFadeOutTable (int32_t n)
{
    // The previous table is set aside instead of freed, because windows and published mixes may
    // still name it. It stays allocated until freeRetiredTables().
    return makeTable (n, effectiveFadeOutIndex, true, OldTable::retired);
}

void VectorElement::freeRetiredTables()
{
    // Call this once nothing reads the retired tables any more: they are freed at once, without
    // asking a reader.
    const DeviceOps ops = deviceOps();
    for (double* table : retiredTables)
        ops.free (ops.device, *pool, table);
    retiredTables.clear();
}

const double* VectorElement::makeTable (int32_t n, int tableIndex, bool falling, OldTable old)
{
    // Built in a pool buffer, then copied into a buffer of the device
    // operations (where the window operation reads it).
    const int32_t size = std::max (n, int32_t (1));
    PoolBuffer points;
    points.allocate (pool, poolDoubles, size, "");
    double* values = points.doubles();
    if (n >= 2)
    {
        // The points are evenly spaced: n = 5 gives a step of 0.25. The falling table is 1 minus
        // the rising one, entry by entry.
        const double step = 1.0 / (n - 1);
        for (int32_t k = 1; k < n; ++k)
            values[k] = values[k - 1] + step;
    }
    if (falling)
        for (int32_t k = 0; k < size; ++k)
            values[k] = flushedToZero (1.0 - values[k]);

    // Emptying the slot makes the freeTable() call below do nothing for a retired table; in the
    // other case that call frees the old one. Either way the slot holds one table at most.
    if (old == OldTable::retired && fadeTables[tableIndex] != nullptr)
    {
        retiredTables.push_back (fadeTables[tableIndex]);
        fadeTables[tableIndex] = nullptr;
    }
    freeTable (tableIndex);
    const DeviceOps ops = deviceOps();
    double* table = ops.allocate (ops.device, *pool, size);
    ops.copy (ops.device, table, values, size, false, 0, false);
    fadeTables[tableIndex] = table;
    return table;
}

void VectorElement::freeTable (int tableIndex)
{
    if (fadeTables[tableIndex] == nullptr)
        return;
    const DeviceOps ops = deviceOps();
    ops.free (ops.device, *pool, fadeTables[tableIndex]);
    fadeTables[tableIndex] = nullptr;
}

void VectorElement::applyGainTable (double* left, double* right, int32_t n, const double* table)
{
    if (n <= 0 || left == nullptr || right == nullptr || table == nullptr)
        return;
    if (left == right)
    {
        // One buffer for both sides (never a loader's pair): weighted once.
        for (int32_t k = 0; k < n; ++k)
            left[k] = flushedToZero (left[k] * table[k]);
        return;
    }
    const DeviceOps ops = deviceOps();
    // The table goes in as n gains, one per sample, with no second table. It must therefore hold
    // at least n entries.
    ops.window (ops.device, n, left, right, n, table, 0, nullptr);
}

// Notes what the loader measured for a child. The level is what normaliseGains() works from, so
// the levels have to be recorded before it is called.
void VectorElement::recordChildLoad (int32_t i, double level, int32_t trimStart, int32_t trimEnd)
{
    if (i < 0 || i >= count)
        return;
    const size_t k = static_cast<size_t> (i);
    childLevels[k] = level;
    childStarts[k] = trimStart;
    childEnds[k] = trimEnd;
    childLoaded[k] = 1;
}

// Finds one gain per child that brings its level towards the target. gainLimiter blends two rules:
// at 1 each child is raised to the target by its own level, at 0 all children share the gain that
// suits the level at the gain handle.
void VectorElement::normaliseGains (double target)
{
    if (! leaf || ! hasGainLimiter || count < 1)
        return;

    // The level the gain handle sits at: the children enclosing it, interpolated.
    int32_t below = -1;
    int32_t above = -1;
    // The starting distances reach one unit beyond the range, so a child at its very end still
    // counts as nearer. With equal weights the first child wins.
    double distanceBelow = gainHandle - minimumValue + 1.0;
    double distanceAbove = maximumValue - gainHandle + 1.0;
    for (int32_t i = 0; i < count; ++i)
    {
        const double w = childWeights[static_cast<size_t> (i)];
        if (gainHandle - w >= 0.0 && gainHandle - w < distanceBelow)
        {
            distanceBelow = gainHandle - w;
            below = i;
        }
        if (w - gainHandle > 0.0 && w - gainHandle < distanceAbove)
        {
            distanceAbove = w - gainHandle;
            above = i;
        }
    }
    // Each neighbour counts by the distance to the other one. With the handle at 0.25 between
    // children at 0 and 1 whose levels are 0.5 and 1.0, the result is 0.75 * 0.5 + 0.25 * 1.0 =
    // 0.625.
    double handleLevel = childLevels[0];
    if (below >= 0 && above < 0)
        handleLevel = childLevels[static_cast<size_t> (below)];
    else if (above >= 0 && below < 0)
        handleLevel = childLevels[static_cast<size_t> (above)];
    else if (below >= 0 && above >= 0)
        handleLevel = (distanceAbove * childLevels[static_cast<size_t> (below)]
                       + distanceBelow * childLevels[static_cast<size_t> (above)])
                      / (distanceAbove + distanceBelow);

    std::vector<double> gains (static_cast<size_t> (count));
    double scale = 0.0;
    for (int32_t i = 0; i < count; ++i)
    {
        const size_t k = static_cast<size_t> (i);
        gains[k] = target / childLevels[k] * gainLimiter + target / handleLevel * (1.0 - gainLimiter);
        // Collects the highest level any child reaches after its gain. Dividing by it keeps the
        // stored samples at or below level 1, and mix() multiplies by the same number again. For
        // levels 0.5 and 1.0, target 1 and limiter 0 with a handle level of 0.625, both gains are
        // 1.6 and so is scale; the stored gains become 1 and normalisation 1.6.
        scale = std::max (scale, gains[k] * childLevels[k]);
    }
    // A silent child or target leaves nothing to normalise against.
    if (isZeroOrDenormal (scale) || ! std::isfinite (scale))
        return;
    for (int32_t i = 0; i < count; ++i)
    {
        const double g = gains[static_cast<size_t> (i)] / scale;
        if (! std::isfinite (g))
            return; // keep the gains at 1 rather than a partial set
        gains[static_cast<size_t> (i)] = g;
    }
    childGains = std::move (gains);
    normalisation = scale;
}

void VectorElement::applyChildGain (int32_t i, double* left, double* right, int32_t n)
{
    if (i < 0 || i >= count || n <= 0 || left == nullptr || right == nullptr)
        return;
    // Still 1 unless normaliseGains() has run before and succeeded, so the order of the two calls
    // matters. The common factor is not applied here but in mix().
    const double g = childGains[static_cast<size_t> (i)];
    if (left == right)
    {
        for (int32_t k = 0; k < n; ++k)
            left[k] = flushedToZero (left[k] * g);
        return;
    }
    const DeviceOps ops = deviceOps();
    ops.scale (ops.device, left, right, n, g);
}

// --- Buffers and lengths ---

void VectorElement::setDims (int32_t length, int32_t lengthB, int32_t allocation)
{
    lengthASamples = std::max (length, int32_t (0));
    // A negative length B means the same as A, and a negative allocation means as much as B. For
    // length 1000, lengthB 4000 and allocation -1, the buffers hold 4000 samples and the mix
    // starts with 1000.
    lengthBSamples = lengthB >= 0 ? lengthB : lengthASamples;
    allocationSamples = allocation >= 0 ? allocation : lengthBSamples;
    // A parent reads this element's pair over its own mix length, which may
    // be either length: the buffers hold both.
    allocationSamples = std::max ({allocationSamples, lengthASamples, lengthBSamples, int32_t (1)});
    mixSamples = lengthASamples;
    for (int32_t i = 0; i < count; ++i)
        if (VectorElement* element = child (i))
            element->setDims (length, lengthB, -1);

    // The children have just replaced their buffers, so the links to them are dropped as well.
    // sourcesComplete turns false for an element with child elements, and mix() writes nothing
    // until linkChildren() has run.
    freeOwnWorkingPairs();
    unlinkChildPairs(); // stale until linkChildren
    forgetKernelMixes();
    terms = KernelTerms {};
    const DeviceOps ops = deviceOps();
    pairs[0][0] = ops.allocate (ops.device, *pool, allocationSamples);
    pairs[0][1] = ops.allocate (ops.device, *pool, allocationSamples);
    working[0] = pairs[0][0];
    working[1] = pairs[0][1];
    selected = 0;
    ready[0] = 1;
    // A fresh number marks the contents as a kernel no other pair holds.
    pairKernels[0] = ++kernelNumbers;
    unchanged = false;
    // Writes cannot be recorded again until one mix has gone through at the new size.
    mixedSinceSized = false;
    noteLanded();
    // Reserves room for the longer of the two lengths now, so that publishSync() finds enough of
    // it on the audio thread.
    if (slotTable && syncSlotIndex >= 0)
        slotTable->reserve (syncSlotIndex, std::max (lengthASamples, lengthBSamples), 2);
}

void VectorElement::makeSecondPair()
{
    if (pairs[0][0] == nullptr)
        return; // sized first by setDims
    const DeviceOps ops = deviceOps();
    // A repeated call replaces the second pair. Its spares go too, so setPairReader() has to
    // follow if the pair needs them.
    freeBuffer (pairs[1][0]);
    freeBuffer (pairs[1][1]);
    freeSpares (1);
    pairs[1][0] = ops.allocate (ops.device, *pool, allocationSamples);
    pairs[1][1] = ops.allocate (ops.device, *pool, allocationSamples);
    selected = 0;
    working[0] = pairs[0][0];
    working[1] = pairs[0][1];
    secondPair = true;
    ready[1] = 1;
    pairKernels[1] = ++kernelNumbers;
    noteLanded();
}

// Decides how many spare buffers a pair needs beside its own. A reader that reads kernels later
// gets maxSpares per side and is remembered, so that it can be asked which buffers it uses.
// Another reader gets one, which lets recorded writes go elsewhere while the landed buffer is
// read. Without a reader there is none. setDims() and makeSecondPair() drop spares, so call this
// after them.
void VectorElement::setPairReader (int16_t pair, const EnginePlayer* reader)
{
    if (pair != 0 && pair != 1)
        return;
    const bool readsLater = reader != nullptr && reader->readsKernelsLater();
    pairReaders[pair] = readsLater ? reader : nullptr;
    const int spareCount = pairs[pair][0] == nullptr ? 0 : readsLater ? maxSpares : reader != nullptr ? 1 : 0;
    int spareCountNow = 0;
    // Spares fill the array from the front, so the first empty entry ends the count. The left side
    // stands for both, since they are allocated alike.
    while (spareCountNow < maxSpares && spares[pair][0][spareCountNow] != nullptr)
        ++spareCountNow;
    if (spareCount == spareCountNow)
        return; // kept: a reader may hold one of them
    freeSpares (pair);
    if (spareCount == 0)
        return;
    const DeviceOps ops = deviceOps();
    for (auto& side : spares[pair])
        for (int k = 0; k < spareCount; ++k)
            side[k] = ops.allocate (ops.device, *pool, allocationSamples);
}

void VectorElement::freeSpares (int16_t pair)
{
    for (auto& side : spares[pair])
        for (double*& spare : side)
        {
            freeBuffer (spare);
            spare = nullptr;
        }
}

void VectorElement::freeWorkingPairs()
{
    // Children free their pairs first, then the links to those pairs are cleared. Links to file
    // pairs stay, as those are not working buffers.
    for (int32_t i = 0; i < count; ++i)
        if (VectorElement* element = child (i))
            element->freeWorkingPairs();
    freeOwnWorkingPairs();
    unlinkChildPairs();
}

void VectorElement::freeOwnWorkingPairs()
{
    for (auto& pair : pairs)
        for (double*& side : pair)
        {
            freeBuffer (side);
            side = nullptr;
        }
    for (int16_t pair = 0; pair < 2; ++pair)
    {
        freeSpares (pair);
        // The reader is forgotten with the buffers, so nobody is asked about addresses that no
        // longer belong to the pair.
        pairReaders[pair] = nullptr;
    }
    working[0] = working[1] = nullptr;
    secondPair = false;
    selected = 0;
    previousPair = -1;
    // Children reading silence read it again after linkChildren.
    for (int32_t i = 0; i < count; ++i)
    {
        // The links are cleared while silence still has its address, as the comparison needs it;
        // after the free they would dangle.
        const size_t k = static_cast<size_t> (i);
        if (silence != nullptr && sourceLefts[k] == silence)
            sourceLefts[k] = sourceRights[k] = nullptr;
    }
    freeBuffer (silence);
    silence = nullptr;
    refreshSourcesComplete();
}

void VectorElement::unlinkChildPairs()
{
    for (int32_t i = 0; i < count; ++i)
        if (child (i) != nullptr)
            sourceLefts[static_cast<size_t> (i)] = sourceRights[static_cast<size_t> (i)] = nullptr;
    refreshSourcesComplete();
}

void VectorElement::freeBuffer (double* buffer)
{
    if (buffer == nullptr)
        return;
    const DeviceOps ops = deviceOps();
    ops.free (ops.device, *pool, buffer);
}

void VectorElement::linkChildren()
{
    for (int32_t i = 0; i < count; ++i)
    {
        VectorElement* element = child (i);
        if (element == nullptr)
            continue;
        // Depth first. The parent stores the addresses of the child's pair 0, so whatever replaces
        // those buffers afterwards calls for linking again.
        element->linkChildren();
        const size_t k = static_cast<size_t> (i);
        sourceLefts[k] = element->pairs[0][0];
        sourceRights[k] = element->pairs[0][1];
        // A pointer rather than a copy: the child updates its flag in its own tick, and the parent
        // reads the new state in the same tick.
        childSettled[k] = &element->settled;
    }
    // A file child of a core element is never loaded, and a leaf child may
    // lack its pair: they read zeros rather than nothing.
    const bool missing = std::any_of (sourceLefts.begin(), sourceLefts.end(), [] (const double* s) { return s == nullptr; })
                         || std::any_of (sourceRights.begin(), sourceRights.end(), [] (const double* s) { return s == nullptr; });
    // Before setDims() the allocation is still unset, so no silent buffer is made and the sources
    // stay incomplete.
    if (missing && allocationSamples > 0)
    {
        if (silence == nullptr)
        {
            const DeviceOps ops = deviceOps();
            silence = ops.allocate (ops.device, *pool, allocationSamples);
        }
        for (int32_t i = 0; i < count; ++i)
        {
            const size_t k = static_cast<size_t> (i);
            if (sourceLefts[k] == nullptr || sourceRights[k] == nullptr)
            {
                // If one side is missing, an owned buffer on the other side is freed before both
                // links are replaced; it would have no owner left.
                freeOwnedSource (i);
                sourceLefts[k] = sourceRights[k] = silence;
            }
        }
    }
    refreshSourcesComplete();
}

void VectorElement::refreshSourcesComplete()
{
    // mix() consults this flag on each tick instead of looking through the sources, so code that
    // changes a link has to refresh it.
    sourcesComplete = true;
    for (int32_t i = 0; i < count; ++i)
        if (sourceLefts[static_cast<size_t> (i)] == nullptr || sourceRights[static_cast<size_t> (i)] == nullptr)
            sourcesComplete = false;
}

void VectorElement::setSyncOffset (int32_t offset)
{
    syncOffsetSamples = offset;
    for (int32_t i = 0; i < count; ++i)
        if (VectorElement* element = child (i))
            element->setSyncOffset (offset);
}

// A length set on the element itself wins, including 0. Otherwise a non-leaf takes the longest
// among its child elements: with children of 2000 and -1 it reports 2000. A result of -1 means
// that no length is set anywhere below.
int32_t VectorElement::effectiveLength (int32_t channel) const
{
    if (channel < 0 || channel > 1)
        return -1;
    int32_t result = channelLengths[channel];
    if (result >= 0 || leaf)
        return result;
    for (int32_t i = 0; i < count; ++i)
        if (const VectorElement* element = child (i))
            result = std::max (result, element->effectiveLength (channel));
    return result;
}

int32_t VectorElement::effectiveFadeOut (int32_t channel) const
{
    if (channel < 0 || channel > 1)
        return 0;
    int32_t result = fadeOutLengths[channel];
    // As with the length: once this element sets the channel's length, its own fade applies and
    // the children are not asked.
    if (channelLengths[channel] >= 0 || leaf)
        return result;
    for (int32_t i = 0; i < count; ++i)
        if (const VectorElement* element = child (i))
            result = std::max (result, element->effectiveFadeOut (channel));
    return result;
}

bool VectorElement::setWindow (int32_t length, const double* table, int32_t end, int32_t fadeInLength)
{
    // Tables are compared by address. remakeFadeOutTable() keeps the old table allocated while it
    // makes the new one, so the two addresses differ and the change is noticed.
    const bool changed
        = length != windowSamples || table != window || end != windowEndSample || fadeInLength != fadeInSamples;
    if (changed)
        forgetKernelMixes(); // the old window's tables may go: no mix names them again
    windowSamples = length;
    window = table;
    windowEndSample = end;
    fadeInSamples = fadeInLength;
    return changed;
}

// --- Running ---

bool VectorElement::tick (Apply apply, Force force, Single single)
{
    // Both flags describe this tick alone. The return value says whether a kernel was written that
    // may still change with further ticks.
    mixedUnsettled = false;
    wroteKernel = false;
    bool partial = false;
    // Force::yes skips both dividers of this element. The children are still ticked with Force::no
    // and keep to their own.
    if (force == Force::no)
    {
        // The remainder keeps the sign of the dividend: the counter runs
        // 0, -1, ..., -(divider - 1), 0, so the first tick mixes.
        if (mixDivider >= 0)
        {
            // With a divider of 3 the counter goes from 0 to -1, -2 and back to 0, so one tick in
            // three mixes. A divider of 1 gives 0 each time.
            tickCounter = (tickCounter - 1) % mixDivider;
            if (tickCounter != 0)
            {
                // A flip may be pending from before. This tick will not mix, so the kernel is
                // copied over to keep the selected pair up to date.
                copyPreviousPair();
                return false;
            }
        }
        // Counts the ticks that got past the first divider, not all of them.
        if (childTickDivider >= 0)
        {
            childCounter = (childCounter - 1) % childTickDivider;
            partial = childCounter != 0;
        }
    }
    // Children come before the mix, which reads their kernels and their settled flags from this
    // same tick.
    tickChildren (apply, single, partial);
    mix (apply == Apply::yes, single == Single::yes);
    // Finishes a flip the mix did not take care of, as happens when mix() returns without writing.
    copyPreviousPair();
    return mixedUnsettled;
}

void VectorElement::tickChildren (Apply apply, Single single, bool partial)
{
    // child0 and child1 may be -1 below; child() then returns null and the entry is passed over.
    if (leaf)
        return;
    if (partial)
    {
        // Only the two children the last search mixes.
        for (const int32_t i : {child0, child1})
            if (VectorElement* element = child (i))
                element->tick (apply, Force::no, single);
        return;
    }
    for (int32_t i = 0; i < count; ++i)
        if (VectorElement* element = child (i))
            element->tick (apply, Force::no, single);
}

void VectorElement::searchWeights (double v)
{
    // Walks down the tree and keeps the nearest key on either side of v. Below the first key the
    // upper child gets the full weight, above the last key the lower one does. A v that is not a
    // number fails both comparisons, so the walk goes right throughout and ends at the child with
    // the highest key.
    const WeightNode* lower = nullptr;
    const WeightNode* upper = nullptr;
    for (const WeightNode* node = treeRoot; node != nullptr;)
    {
        if (node->key == v)
        {
            // An exact hit needs no neighbour: dropping the upper one leads to the full weight on
            // this child whatever the switch mode is.
            lower = node;
            upper = nullptr;
            break;
        }
        if (node->key > v)
        {
            upper = node;
            node = node->left;
        }
        else
        {
            lower = node;
            node = node->right;
        }
    }
    child0 = lower != nullptr ? lower->child : -1;
    child1 = upper != nullptr ? upper->child : -1;
    if (lower == nullptr)
    {
        weight0 = 0.0;
        weight1 = 1.0;
        return;
    }
    if (upper == nullptr)
    {
        weight0 = 1.0;
        weight1 = 0.0;
        return;
    }
    const double distanceLower = v - lower->key;
    const double distanceUpper = upper->key - v;
    // Both distances are above zero here, so the sum is the gap between the two keys. For keys 4
    // and 10 and v = 5.5, the distances are 1.5 and 4.5, k is 1/6, and the cross-fade gives 0.75
    // to the lower and 0.25 to the upper child.
    const double k = flushedToZero (1.0 / (distanceUpper + distanceLower));
    switch (switchMode)
    {
        case 0: // cross-fade
            weight0 = k * distanceUpper;
            weight1 = k * distanceLower;
            break;
        case 1: // the nearer child, the upper one on a tie
            weight0 = distanceUpper <= distanceLower ? 0.0 : 1.0;
            weight1 = 1.0 - weight0;
            break;
        case 2: // the lower child
            weight0 = 1.0;
            weight1 = 0.0;
            break;
        case 3: // the upper child
            weight0 = 0.0;
            weight1 = 1.0;
            break;
        default:
            // An unknown mode gives neither child any weight.
            weight0 = weight1 = 0.0;
            break;
    }
}

void VectorElement::writeBusValue()
{
    double bus = 0.0;
    if (child0 >= 0)
        bus += weight0 * childBusWeights[static_cast<size_t> (child0)];
    if (child1 >= 0)
        bus += weight1 * childBusWeights[static_cast<size_t> (child1)];
    // With a bus range of 0 .. 4 the scale is 0.5, so a blended weight of 2.5 is sent as 0.25. An
    // empty range has scale 0 and sends -1.
    bus = (bus - busMinimum) * busScale - 1.0;
    busSource->setValue (std::isfinite (bus) ? flushedToZero (bus) : 0.0);
}

void VectorElement::mix (bool apply, bool single)
{
    // The gain pad moves from no change towards its factor: a control of 0.5 with a factor of 0.2
    // gives 1 - 0.5 * 0.8 = 0.6.
    double gain = flushedToZero (1.0 - gainPadValue->value() * (1.0 - gainPadFactor));
    if (hasGainSource)
        gain *= gainValue->value();
    lastGain = gain;
    // The share of the previous kernel that is carried over. New material gets the rest, 1 -
    // liquid, so an unchanging mix approaches its plain level instead of building up.
    const double liquid = flushedToZero (liquidValue->value() * liquidScale);
    const double total = flushedToZero (1.0 - liquid) * normalisation * gain;

    // Starts with neutral pan, no child chosen (-1) and no separate previous kernel; the steps
    // below fill in what applies.
    MixParameters parameters {total, liquid, 1.0, 0.0, 0.0, 1.0, 0.0, 0.0, -1, -1};
    if (hasVectorSource)
    {
        const double v = vectorValue->value();
        // The search runs when the control moves, and so does the bus write. A value that is not a
        // number never equals the last one and is searched at each mix.
        if (! (weightsReady && v == lastVectorValue))
        {
            lastVectorValue = v;
            searchWeights (v);
            if (hasBusSource)
                writeBusValue();
        }
        weight0 = flushedToZero (weight0);
        weight1 = flushedToZero (weight1);
        weightsReady = true;
        // With a vector source the two weights carry the total themselves; without one the total
        // applies to each child directly.
        parameters.weight0 = weight0 * total;
        parameters.weight1 = weight1 * total;
        parameters.child0 = child0;
        parameters.child1 = child1;
    }

    // Without apply, the gain, the weights and the bus value are brought up to date but no kernel
    // is touched.
    if (apply)
    {
        bool isUnchanged = unchanged;
        // The call stands first on purpose: it stores the current pan and fills the matrix, and &&
        // would skip it if isUnchanged came first and were false. The next call keeps to the same
        // order.
        if (panOn)
            isUnchanged = updatePan (parameters) && isUnchanged;
        isUnchanged = inputsUnchanged (parameters) && isUnchanged;
        updateSettling (liquid, isUnchanged);
        // Holds until something clears it. writeMix() does so when it finds no buffer to write to,
        // hence the assignment comes before it.
        unchanged = true;
        if (working[0] != nullptr && sourcesComplete)
            writeMix (parameters, single);
    }
    if (slotTable)
        syncPending = true;
}

// The mix into the selected pair: from the previous pair's kernel after a
// flip, else from the pair's own, wherever makePairWritable leaves it.
void VectorElement::writeMix (MixParameters& parameters, bool single)
{
    // Equal numbers mean equal kernels, so the flip needs no transfer.
    if (previousPair >= 0 && pairKernels[previousPair] == pairKernels[selected])
        previousPair = -1; // the selected pair holds that kernel already
    // A settled element still writes once after a flip, because the newly selected pair holds an
    // older kernel.
    if (settled && previousPair < 0)
        return; // it would write the kernel the pair holds
    double* from[2];
    // Both sides are in use by a reader and no spare is free, or one side is. Clearing unchanged
    // makes the next mix count as changed, so the write is tried again.
    if (! makePairWritable (selected, from))
    {
        unchanged = false; // mixed at the next tick
        return;
    }
    const DeviceOps ops = deviceOps();
    // The one-value mix belongs to elements without a player; with a player the row's full mix
    // runs even if single is set.
    const DeviceMix mixOperation = player == nullptr && single ? &mixSingle : ops.mix;
    const int16_t source = previousPair >= 0 ? previousPair : selected;
    // After a flip the old kernel lies in the other pair, so the mix reads it from there and the
    // copy is saved.
    if (previousPair >= 0)
    {
        from[0] = pairs[previousPair][0];
        from[1] = pairs[previousPair][1];
        previousPair = -1;
    }
    // When the old kernel is not in the buffers being written, the mix is told where to find it.
    // Otherwise it works in place and the two pointers stay as they were set up.
    if (from[0] != working[0] || from[1] != working[1])
    {
        parameters.previousLeft = from[0];
        parameters.previousRight = from[1];
    }
    // The recorded mix holds the addresses of the two source arrays, not their contents, so the
    // links must stay put until the batch has run. The samples are counted when the batch runs,
    // not here.
    if (writeBatch != nullptr)
        writeBatch->addMix ({mixOperation, ops.device, settled, hasVectorSource, panOn, parameters, mixSamples, count,
                             working[0], working[1], sourceLefts.data(), sourceRights.data()});
    else
    {
        mixOperation (ops.device, settled, hasVectorSource, panOn, parameters, mixSamples, count, working[0],
                      working[1], sourceLefts.data(), sourceRights.data());
        WorkTally::countKernelSamplesWritten (2 * static_cast<uint64_t> (mixSamples));
    }
    mixedUnsettled = ! settled;
    wroteKernel = true;
    mixedSinceSized = true;
    // A settled mix moves the same kernel into another pair and keeps its number. An unsettled one
    // makes a new kernel, which gets a new number.
    pairKernels[selected] = settled ? pairKernels[source] : ++kernelNumbers;
    if (! settled)
    {
        terms = describeMix (parameters, single);
        termsKernel = pairKernels[selected];
    }
}

bool KernelTerms::add (const double* source, double toLeft, double toRight)
{
    // A source that occurs twice is merged: shares of 0.25 and 0.5 become one term of 0.75. When
    // the table is full, the call fails and leaves the terms as they were.
    for (int32_t j = 0; j < count; ++j)
        if (sources[j] == source)
        {
            left[j] += toLeft;
            right[j] += toRight;
            return true;
        }
    if (count >= maxTerms)
        return false;
    sources[count] = source;
    left[count] = toLeft;
    right[count] = toRight;
    ++count;
    return true;
}

const KernelTerms* VectorElement::currentTerms() const
{
    // The terms belong to the kernel that was mixed last. If the selected pair holds another one,
    // they do not describe it and null is returned.
    return terms.describes() && termsKernel != 0 && termsKernel == pairKernels[selected] ? &terms : nullptr;
}

// As the mix operation adds: each added child's kernel with its weight,
// through the pan matrix when pan is on. A child element's kernel counts by
// its own terms; a file child's buffers are terms themselves.
KernelTerms VectorElement::describeMix (const MixParameters& parameters, bool single) const
{
    KernelTerms sum;
    KernelTerms none;
    // With a liquid share the kernel depends on earlier kernels, and a one-value mix fills just
    // the first sample, so neither is a plain sum of file buffers.
    if (single || parameters.liquid != 0.0)
        return none; // the kernel carries the previous one
    // A count of 0 is a valid description, a sum of nothing; the untouched none stands for no
    // description.
    sum.count = 0;
    const auto addChild = [&] (int32_t i, double w) {
        if (i < 0 || i >= count)
            return true;
        KernelTerms file;
        const KernelTerms* childTerms = &file;
        if (const VectorElement* element = child (i))
        {
            childTerms = element->currentTerms();
            // A child mixed over fewer samples than this element does not match its terms to the
            // end, so the sum would be wrong there.
            if (childTerms == nullptr || element->mixSamples < mixSamples)
                return false;
        }
        else
        {
            const size_t k = static_cast<size_t> (i);
            // The left buffer feeds the left side and the right buffer the right side. For a mono
            // file both are the same address, and add() merges them into one term with 1 on either
            // side.
            file.count = 0;
            if (sourceLefts[k] == nullptr || sourceRights[k] == nullptr || ! file.add (sourceLefts[k], 1.0, 0.0)
                || ! file.add (sourceRights[k], 0.0, 1.0))
                return false;
        }
        for (int32_t j = 0; j < childTerms->count; ++j)
        {
            const double a = childTerms->left[j];
            const double b = childTerms->right[j];
            // a and b are the source's shares in the child's left and right kernel. The matrix
            // sends a to both sides through m0 and m1, and b through m2 and m3.
            const double toLeft = panOn ? w * (parameters.m0 * a + parameters.m2 * b) : w * a;
            const double toRight = panOn ? w * (parameters.m1 * a + parameters.m3 * b) : w * b;
            if (! sum.add (childTerms->sources[j], toLeft, toRight))
                return false;
        }
        return true;
    };
    if (hasVectorSource)
    {
        if (! addChild (parameters.child0, parameters.weight0) || ! addChild (parameters.child1, parameters.weight1))
            return none;
    }
    else
        for (int32_t i = 0; i < count; ++i)
            if (! addChild (i, parameters.totalWeight))
                return none;
    return sum;
}

void VectorElement::noteWindowed (const KernelWindow& kernelWindow)
{
    // Tells this element that the selected pair's kernel has just been windowed. An identical
    // window keeps its stamp, so readers can go on using what they kept; a different one gets a
    // new stamp.
    const bool same = kernelWindow.length == lastWindow.length && kernelWindow.fadeInCount == lastWindow.fadeInCount
                      && kernelWindow.fadeIn == lastWindow.fadeIn && kernelWindow.fadeOutCount == lastWindow.fadeOutCount
                      && kernelWindow.fadeOut == lastWindow.fadeOut;
    if (! same || windowStamp == 0)
        windowStamp = nextKernelMixStamp();
    lastWindow = kernelWindow;
    windowedKernel = pairKernels[selected];
    refreshKernelMixes();
}

// A pair's mixes describe its kernel when that kernel is the last one mixed
// as a sum of file buffers, over the whole mixed length, and was windowed
// since.
void VectorElement::refreshKernelMixes()
{
    for (int16_t pair = 0; pair < 2; ++pair)
    {
        const uint64_t number = pairKernels[pair];
        // Without these conditions a reader could take a description that belongs to another
        // kernel or window. Number 0 means that there is no kernel.
        const bool described = terms.describes() && number != 0 && termsKernel == number && windowedKernel == number
                               && lastWindow.length == mixSamples;
        for (int side = 0; side < 2; ++side)
        {
            KernelMix& mix = publishedMixes[pair][side];
            mix.count = 0;
            if (! described)
                continue;
            for (int32_t j = 0; j < terms.count; ++j)
            {
                const double w = side == 0 ? terms.left[j] : terms.right[j];
                // A source panned entirely to one side is left out on the other, so the two sides
                // may list different numbers of sources.
                if (w == 0.0)
                    continue;
                mix.sources[mix.count] = terms.sources[j];
                mix.weights[mix.count] = w;
                ++mix.count;
            }
            if (mix.count == 0)
            {
                // Count 0 already means that there is no description, so real silence is published
                // as one empty source with weight 0.
                mix.sources[0] = nullptr; // silence
                mix.weights[0] = 0.0;
                mix.count = 1;
            }
            mix.window = lastWindow;
            mix.stamp = windowStamp;
        }
    }
}

void VectorElement::forgetKernelMixes()
{
    // Clearing the number as well keeps refreshKernelMixes() from publishing the old description
    // again before noteWindowed() is called.
    windowedKernel = 0;
    for (auto& pair : publishedMixes)
        for (KernelMix& mix : pair)
            mix.count = 0;
}

bool VectorElement::readerHolds (int16_t pair, const double* buffer) const
{
    if (writeBatch != nullptr && (buffer == landed[pair][0] || buffer == landed[pair][1]))
        return true; // the players read it until the recorded writes land
    // A reader that reads at once is not stored in pairReaders, so for it this is false.
    return pairReaders[pair] != nullptr && pairReaders[pair]->kernelBufferInUse (buffer);
}

bool VectorElement::makePairWritable (int16_t pair, double* (&from)[2])
{
    bool writable = true;
    for (int side = 0; side < 2; ++side)
    {
        double*& own = pairs[pair][side];
        from[side] = own;
        // Each side is treated on its own. Its buffer is written in place unless a reader holds
        // it, and then a free spare takes its place. The held buffer becomes a spare and can be
        // used again once the reader lets go, while from still points to the kernel as it was.
        if (! hasSpareBuffers (pair) || ! readerHolds (pair, own))
            continue;
        double** free = nullptr;
        for (double*& spare : spares[pair][side])
            if (free == nullptr && spare != nullptr && ! readerHolds (pair, spare))
                free = &spare;
        if (free == nullptr)
            writable = false;
        else
            std::swap (own, *free);
    }
    if (pair == selected)
    {
        // The swap may have changed the selected pair's buffers, and the mix writes through
        // working.
        working[0] = pairs[pair][0];
        working[1] = pairs[pair][1];
    }
    return writable;
}

void VectorElement::copyPair (int16_t into, int16_t from)
{
    // Equal numbers mean the target already holds this kernel.
    if (pairKernels[into] == pairKernels[from])
        return;
    double* unused[2];
    if (! makePairWritable (into, unused))
        return;
    const DeviceOps ops = deviceOps();
    if (writeBatch != nullptr)
        writeBatch->addCopy ({ops.copy, ops.device, pairs[into][0], pairs[into][1], pairs[from][0], pairs[from][1],
                              mixSamples});
    else
    {
        ops.copy (ops.device, pairs[into][0], pairs[from][0], mixSamples, false, 0, false);
        ops.copy (ops.device, pairs[into][1], pairs[from][1], mixSamples, false, 0, false);
        WorkTally::countKernelSamplesWritten (2 * static_cast<uint64_t> (mixSamples));
    }
    // The copy shares the number of its source, so later flips between the two pairs cost nothing
    // until a new mix is written.
    pairKernels[into] = pairKernels[from];
    if (into == selected)
        wroteKernel = true;
}

bool VectorElement::updatePan (MixParameters& parameters)
{
    // Turns the pan into a matrix and returns whether it is the same as last time. A positive pan
    // moves the left signal over to the right: at q = 0.5 the angle is a quarter of pi, so left
    // keeps 0.707 of itself and right receives 0.707 of it on top of its own. A negative pan does
    // the same from right to left, and 0 changes nothing.
    const double q = panValue->value() * panFactor;
    const double a = q * halfPi;
    if (a >= 0.0)
    {
        parameters.m0 = std::cos (a);
        parameters.m1 = std::sin (a);
        parameters.m2 = 0.0;
        parameters.m3 = 1.0;
    }
    else
    {
        parameters.m0 = 1.0;
        parameters.m1 = 0.0;
        parameters.m2 = std::sin (-a);
        parameters.m3 = std::cos (a);
    }
    const bool same = q == lastPan;
    lastPan = q;
    return same;
}

bool VectorElement::inputsUnchanged (const MixParameters& parameters)
{
    // Compares with the previous call and stores the new values, so it has to run once per applied
    // mix. The weights already contain the total, so a change of gain shows up in them.
    bool same = true;
    if (hasVectorSource)
    {
        same = parameters.child0 == lastChild0 && parameters.weight0 == lastWeight0 && parameters.child1 == lastChild1
               && parameters.weight1 == lastWeight1;
        // A child that is still changing makes this mix change too, even with equal weights. Index
        // -1 stands for no child and has no flag.
        for (const int32_t i : {parameters.child0, parameters.child1})
            if (i >= 0)
                same = same && *childSettled[static_cast<size_t> (i)];
        lastChild0 = parameters.child0;
        lastChild1 = parameters.child1;
        lastWeight0 = parameters.weight0;
        lastWeight1 = parameters.weight1;
        return same;
    }
    same = parameters.totalWeight == lastTotal;
    lastTotal = parameters.totalWeight;
    for (const bool* childIsSettled : childSettled)
        same = same && *childIsSettled;
    return same;
}

void VectorElement::updateSettling (double liquid, bool isUnchanged)
{
    // Any change starts the decay again from 1.
    if (! isUnchanged)
    {
        settled = false;
        decayValue = 1.0;
        return;
    }
    if (settled)
        return;
    // Tracks how much of the kernel from before the last change is left. With a liquid share of
    // 0.5 it falls to 0.5, 0.25 and 0.125 over three unchanged mixes; with no liquid it is 0 at
    // the first one, and the element settles at once.
    decayValue = liquid * decayValue;
    if (isZeroOrDenormal (decayValue))
    {
        settled = true;
        decayValue = 0.0;
        return;
    }
    settled = decayValue < settledDecay;
}

void VectorElement::publishSync()
{
    // mix() only marks the block as due. The write happens here, after the tick, when the working
    // pair holds the finished kernel.
    if (! syncPending)
        return;
    if (syncSlotIndex >= 0 && slotTable && working[0] != nullptr)
    {
        try
        {
            slotTable->writeBlock (syncSlotIndex, syncChannel, working[0], working[1], mixSamples, syncOffsetSamples);
        }
        catch (const Text&)
        {
            // Only a slot larger than its reservation could need memory; its
            // readers keep the previous block. The audio thread cannot log.
            ++failedSyncWrites;
        }
    }
    syncPending = false;
    for (int32_t i = 0; i < count; ++i)
        if (VectorElement* element = child (i))
            element->publishSync();
}

void VectorElement::unsettle()
{
    // Use this when something the mix cannot notice by itself has changed: the next mix then
    // writes the kernel again.
    unchanged = false;
    settled = false;
}

void VectorElement::selectLength (int32_t choice)
{
    if (choice != 0 && choice != 1)
        return;
    const int32_t length = choice == 0 ? lengthASamples : lengthBSamples;
    // Samples beyond the old length were never mixed: mix them again.
    if (length != mixSamples)
        unchanged = false;
    mixSamples = length;
    // The children follow, because this element reads their buffers over its own mix length.
    for (int32_t i = 0; i < count; ++i)
        if (VectorElement* element = child (i))
            element->selectLength (choice);
}

void VectorElement::selectBuffers (int16_t pair)
{
    if (! secondPair || (pair != 0 && pair != 1))
        return;
    // A flip still pending must be finished first, otherwise the selected pair would pass on a
    // kernel that is not the current one.
    copyPreviousPair();
    // The kernel is copied before the switch, so the new pair is current at once. flipBuffers()
    // leaves that transfer to the next tick.
    if (pair != selected)
        copyPair (pair, selected);
    working[0] = pairs[pair][0];
    working[1] = pairs[pair][1];
    selected = pair;
    unchanged = false;
}

void VectorElement::flipBuffers (int16_t pair)
{
    if (! secondPair || (pair != 0 && pair != 1))
        return;
    copyPreviousPair();
    // Remembers where the current kernel lies. Until the next tick mixes from there or copies it,
    // the newly selected pair still holds its older contents.
    if (pair != selected)
        previousPair = selected;
    working[0] = pairs[pair][0];
    working[1] = pairs[pair][1];
    selected = pair;
    unchanged = false;
}

void VectorElement::copyPreviousPair()
{
    if (previousPair < 0)
        return;
    const int16_t from = previousPair;
    previousPair = -1;
    copyPair (selected, from);
}

void VectorElement::markSelectedPairReady()
{
    ready[selected] = 1;
    // A copy between pairs may have changed the kernel numbers, so the published mixes are matched
    // to the pairs again.
    refreshKernelMixes();
}

void VectorElement::markPairsReady()
{
    ready[0] = 1;
    if (secondPair)
        ready[1] = 1;
    refreshKernelMixes();
}

void VectorElement::clearPairsReady()
{
    ready[0] = ready[1] = 0;
}

void VectorElement::recordWritesInto (KernelWriteBatch* batch)
{
    // The whole tree has to switch together: a parent that writes at once would read the buffers
    // of a recording child before they are filled. Null returns to direct writes.
    writeBatch = batch;
    for (int32_t i = 0; i < count; ++i)
        if (VectorElement* element = child (i))
            element->recordWritesInto (batch);
}

bool VectorElement::canRecordWrites (bool secondPairAllowed) const
{
    // A second pair counts against recording unless the caller allows it and it has spares to
    // write to. Elements that publish to sync slots are excluded, because publishSync() reads the
    // working pair directly and a recorded mix may not have been written by then.
    const bool pairsWritable = secondPair ? secondPairAllowed && hasSpareBuffers (1) : true;
    return mixedSinceSized && hasSpareBuffers (0) && pairsWritable && ! usesSyncSlots();
}

bool VectorElement::usesSyncSlots() const
{
    if (slotTable && syncSlotIndex >= 0)
        return true;
    for (int32_t i = 0; i < count; ++i)
        if (const VectorElement* element = child (i); element != nullptr && element->usesSyncSlots())
            return true;
    return false;
}

void VectorElement::noteLanded()
{
    // Notes which buffers hold finished kernels. While writes are being recorded, readerHolds()
    // protects exactly these, so call this once the recorded writes are done.
    for (int16_t pair = 0; pair < 2; ++pair)
    {
        landed[pair][0] = pairs[pair][0];
        landed[pair][1] = pairs[pair][1];
    }
}

void VectorElement::releaseRegisteredIds()
{
    if (! registry)
        return;
    std::vector<int32_t> ids;
    {
        // The ids are taken out under the lock and released after it, so the registry is not
        // called while the lock is held. A second call finds an empty list.
        EventLock::Scoped hold (idsLock);
        ids.swap (registeredIds);
    }
    for (const int32_t id : ids)
        registry->release (id, SharedBufferRegistry::Force::no, SharedBufferRegistry::KeepName::no);
}

VectorElement::Settings VectorElement::settings() const
{
    return {hasVectorSource, hasBusSource, hasGainSource, hasGainLimiter, panOn,       panFactor,  gainPadFactor, gainHandle,
            gainLimiter,     busMinimum,   busMaximum,    switchMode,    syncChannel, mixDivider, childTickDivider};
}
