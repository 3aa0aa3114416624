// Loading kernel slots in the engine suites: float wave files made by sox
// in a memory file store, and one-leaf element trees as a program reader
// would build them.
#pragma once

#include "program/engine/ProgramEngine.h"

#include "tests/program/engine/EngineTestSupport.h"
#include "tests/program/vectors/WaveFixtures.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace loading_test
{
using namespace wave_fixtures;

// A power of two, so dividing by it adds no rounding: 16384 becomes exactly 0.5, and -32768
// becomes exactly -1.0.
constexpr double fullScale16 = 32768.0;

// A float wave file made by sox from samples given in 1/32768 (interleaved when stereo).
struct WaveSpec
{
    // Serves twice: it is handed to soxWrap and it is the name of the store entry, so a LeafSpec
    // refers to the wave by this same string.
    std::string name;
    int32_t rateHz = 48000;
    int channels = 1;
    std::vector<int64_t> samples;
};

// Starts from silence and writes the listed values over it. Positions must lie in 0 to frames - 1,
// since the indexing is unchecked. If a position is listed twice, the later value stays.
inline std::vector<int64_t> impulses (int32_t frames, std::initializer_list<std::pair<int32_t, int64_t>> values)
{
    std::vector<int64_t> out (static_cast<size_t> (frames), 0);
    for (const auto& [position, value] : values)
        out[static_cast<size_t> (position)] = value;
    return out;
}

// The length of left drives the loop, so right must be at least as long, and its surplus samples
// are dropped. {1, 2} and {3, 4} give 1, 3, 2, 4.
inline std::vector<int64_t> interleave (const std::vector<int64_t>& left, const std::vector<int64_t>& right)
{
    std::vector<int64_t> out;
    for (size_t i = 0; i < left.size(); ++i)
    {
        out.push_back (left[i]);
        out.push_back (right[i]);
    }
    return out;
}

// The shape of a leaf a program reader would build: every child a file.
struct LeafSpec
{
    std::vector<std::string> files;
    int32_t offsetMicros = 0;
    int32_t fadeInMicros = 0;
    std::vector<int32_t> fadeOutsMicros = {};
    std::vector<int32_t> lengthsMicros = {};
    std::vector<int32_t> displacements = {};
    Text vectorSource = Text ("-1");
    int16_t syncSlot = -1;          // publishes into the engine's slot table when 0 or more
};

// A test first calls addWave for each file and then setLeafSlot with the same names. This only
// prepares the store and the slot; the loading itself is left to the test. Members are destroyed
// in reverse order, so the engine goes before the folder and the parts it was built from.
struct LoadingTest : ::testing::Test
{
    EngineFixtureParts parts;
    testing_support::TempFolder folder;
    std::unique_ptr<ProgramEngine> engine;

    LoadingTest()
    {
        EngineSetup setup = EngineFixtureParts::defaultSetup();
        setup.offsetRoomSamples = 1000;
        engine = parts.makeEngine (setup);
        // A fresh engine starts at 44100, so the rate is set here to match the default rate of
        // WaveSpec.
        engine->numbers.rateHz = 48000;
        engine->load.minimumBlock = 16;
    }

    void addWave (const WaveSpec& spec)
    {
        // 32-bit float samples carry the test's values exactly.
        std::vector<int64_t> floatBits;
        for (const int64_t value : spec.samples)
        {
            const float sample = static_cast<float> (value / fullScale16);
            uint32_t bits = 0;
            // Copies the bit pattern, because a cast would convert the value instead. 0.5f travels
            // as the integer 0x3F000000, and sox is told to read those four bytes as a float.
            std::memcpy (&bits, &sample, sizeof bits);
            floatBits.push_back (bits);
        }
        const std::string bytes = soxWrap (folder, rawIntegers (floatBits, 4),
                                           "-r " + std::to_string (spec.rateHz) + " -e floating-point -b 32 -c "
                                               + std::to_string (spec.channels),
                                           spec.name);
        const Text name (spec.name.c_str());
        // The entry has to exist before its data, because setData addresses it by the returned id.
        const int32_t id = parts.store->registerEntry (name, FileStore::Lookup::exactOnly, FileStore::Indexing::byName).id;
        parts.store->setData (id, bytes.data(), static_cast<int32_t> (bytes.size()), name,
                              FileStore::PackagePathUpdate::replace);
    }

    // Slot s gets one leaf as its whole tree.
    VectorElement& setLeafSlot (int32_t s, const LeafSpec& spec)
    {
        const int32_t n = static_cast<int32_t> (spec.files.size());
        std::vector<Text> names;
        std::vector<double> weights;
        for (int32_t i = 0; i < n; ++i)
        {
            names.emplace_back (spec.files[static_cast<size_t> (i)].c_str());
            // Spreads the children evenly over -1 to 1: three files get -1, 0 and 1. A single file
            // gets 0, which also avoids dividing by n - 1 = 0.
            weights.push_back (n > 1 ? -1.0 + 2.0 * i / (n - 1) : 0.0);
        }
        const std::vector<double> busWeights (static_cast<size_t> (n), 0.0);
        auto leaf = makeCountedRef (new VectorElement (
            engine->poolRef(), engine->registryRef(), static_cast<int16_t> (s), nullptr, VectorElement::Leaf::yes, n,
            names, weights, VectorElement::Children(), n > 1 ? -1.0 : 0.0, n > 1 ? 1.0 : 0.0, busWeights, 0.0, 0.0,
            Text ("t"), engine->sources(), 0.5, Text ("-1"), spec.offsetMicros, spec.fadeInMicros, spec.fadeOutsMicros,
            spec.lengthsMicros, 0, int16_t (-1), int16_t (-1), -1, -1,
            spec.syncSlot >= 0 ? parts.slotTable : CountedRef<SlotTable>(), spec.syncSlot, int16_t (-1),
            spec.displacements));
        leaf->setControlSources (true, -1.0, 1.0, spec.vectorSource, false, Text(), 0.0, Text ("-1"), 1.0, Text ("1"),
                                 false, Text(), false, 0.0, 1.0);
        KernelSlot& slot = engine->slot (s);
        // The slot's reference keeps the leaf alive after the local one ends. Both the pointer in
        // leaves and the returned reference depend on it, so they are valid only while root holds
        // this leaf.
        slot.root = leaf;
        slot.leaves = {leaf.get()};
        // Drops cores left by an earlier use of the slot, which would belong to another tree.
        slot.cores.clear();
        slot.loaded = true;
        engine->load.loaded = true;
        // The count is one above the highest slot set so far. Filling slot 2 and then slot 0
        // leaves it at 3.
        engine->load.loadedSlotCount = static_cast<int16_t> (std::max<int32_t> (engine->load.loadedSlotCount, s + 1));
        return *leaf;
    }

    static double sample (const double* buffer, int32_t i) { return buffer[i]; }
};
} // namespace loading_test
