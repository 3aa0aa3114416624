// Building vector elements for tests: one engine's pool, registry and
// sources, an element description with defaults, and constant file pairs.
#pragma once

#include "program/elements/VectorElement.h"

#include <gtest/gtest.h>
#include <memory>
#include <vector>

namespace element_test
{

// The text that binds a ranged value to the constant that maps onto hi.
inline const char* const full = "1";
// ... and onto lo.
inline const char* const none = "-1";

struct ElementSpec
{
    std::vector<double> weights = {};       // one per child
    std::vector<double> busWeights = {};    // empty: all 0
    VectorElement::Children children = {};  // empty (a leaf) or one per child (null for files)
    double minimum = 0.0;
    double maximum = 1.0;
    double busMinimum = 0.0;
    double busMaximum = 0.0;
    double liquidFactor = 0.5;              // already divided by 100
    Text liquidText = none;                 // liquid control 0: no smoothing
    std::vector<int32_t> fadeOuts = {};     // FADEOUT per channel, or empty
    std::vector<int32_t> lengths = {};      // LENGTH per channel, or empty
    int32_t switchMode = 0;
    int32_t tickDivider = -1;
    int32_t childDivider = -1;
    EnginePlayer* player = nullptr;
    CountedRef<SlotTable> slotTable = {};
    int16_t syncSlot = -1;
    int16_t syncChannel = -1;
};

class ElementFixture : public ::testing::Test
{
protected:
    ElementFixture()
    {
        sources->at (ModSourceTable::indexOff)->setValue (-1.0); // as the program engine sets them
        sources->at (ModSourceTable::indexOn)->setValue (1.0);
    }

    std::unique_ptr<VectorElement> makeElement (ElementSpec spec)
    {
        const int32_t n = static_cast<int32_t> (spec.weights.size());
        const bool leaf = spec.children.empty();
        std::vector<Text> names;
        for (int32_t i = 0; i < n; ++i)
            names.push_back (leaf ? Text ("file") + Text (i) + ".wav" : Text());
        if (spec.busWeights.empty())
            spec.busWeights.assign (spec.weights.size(), 0.0);
        return std::make_unique<VectorElement> (
            pool, registry, int16_t (0), spec.player, leaf ? VectorElement::Leaf::yes : VectorElement::Leaf::no, n,
            std::span<const Text> (names), std::span<const double> (spec.weights), std::move (spec.children),
            spec.minimum, spec.maximum, std::span<const double> (spec.busWeights), spec.busMinimum, spec.busMaximum,
            Text ("t"), sources, spec.liquidFactor, spec.liquidText, 0, 0, std::span<const int32_t> (spec.fadeOuts),
            std::span<const int32_t> (spec.lengths), spec.switchMode, int16_t (-1), int16_t (-1), spec.tickDivider,
            spec.childDivider, spec.slotTable, spec.syncSlot, spec.syncChannel, std::span<const int32_t>());
    }

    // Controls: the vector position on source "LFO1" (-1..1 maps onto
    // itself), gain pad and gain neutral, no pan, no limiter.
    void bindVector (VectorElement& element, double panFactor = 0.0, double gainPadFactor = 1.0)
    {
        element.setControlSources (true, -1.0, 1.0, Text ("LFO1"), false, Text(), panFactor, Text ("LFO2"),
                                   gainPadFactor, Text (full), false, Text(), false, 0.0, 1.0);
    }

    // Child i of a leaf reads a pair of n samples: left all left, right all right.
    void storeConstantPair (VectorElement& element, int32_t i, double left, double right, int32_t n)
    {
        double* l = nullptr;
        double* r = nullptr;
        element.allocatePair (&l, &r, n);
        std::fill (l, l + n, left);
        std::fill (r, r + n, right);
        element.storeVectorPair (i, l, r, element.childName (i), n, 0, 0, n, this, 0);
    }

    void sizeAndLink (VectorElement& root, int32_t n)
    {
        root.setDims (n, -1, -1);
        root.linkChildren();
    }

    void moveSource (const char* name, double value) { sources->find (Text (name))->setValue (value); }

    CountedRef<MemoryPool> pool = makeCounted<MemoryPool>();
    CountedRef<SharedBufferRegistry> registry = makeCounted<SharedBufferRegistry> (pool);
    CountedRef<ModSourceTable> sources = makeCounted<ModSourceTable>();
};

} // namespace element_test
