/*
 * Checks the engine's state outside the modulation tick: starting values, clearing, ownership of
 * shared objects, index ranges and the derived sample counts and slot dimensions. Each test builds
 * its own engine from the fixture's parts, changes public fields or calls setters, and reads the
 * result back through the accessors. Where a test expects something to be reset, it first moves
 * that state away from its starting value, so that an operation doing nothing would be noticed.
 * Use counts and shared cells show who still holds a reference, and a freeing callback counts
 * buffer pairs given back to the pool.
 */
#include "program/engine/ProgramEngine.h"

#include "tests/program/engine/EngineTestSupport.h"

#include <gtest/gtest.h>

namespace program_engine_test
{
// Holds only the parts, not an engine, so each test can choose its setup, such as freeze, room
// sizes or a shared registry. GoogleTest creates a new fixture for every test, so no parts carry
// over.
struct EngineTest : ::testing::Test
{
    EngineFixtureParts parts;

    // Packs the fields into an array so that one failure prints all of them. Expected values must
    // follow the order used here: lfo, evf, fun, dnm, env, rawFun, con, raw.
    static void expectLastIndices (const LastModuleIndices& last, std::array<int32_t, 8> expected)
    {
        const std::array<int32_t, 8> actual {last.lfo, last.evf, last.fun, last.dnm, last.env, last.rawFun, last.con, last.raw};
        EXPECT_EQ (actual, expected);
    }
};

// Global because the freeing callback is a plain function and is registered with a null context. A
// test sets it to 0 before each count.
int freedPairs = 0;
// Runs when the registry gives up a pair. It frees one pointer only, which is enough because
// registerOnePair uses a single block for both sides.
void countFreedPair (void*, MemoryPool* pool, double* buffer)
{
    ++freedPairs;
    pool->free (buffer);
}

// Left and right are the same block, so the pair must be freed once, not once per side. The
// returned id is what usersOf and release need.
int32_t registerOnePair (SharedBufferRegistry& registry, MemoryPool& pool)
{
    double* left = static_cast<double*> (pool.alloc (0, 16, "test"));
    double* right = left;
    return registry.acquire (countFreedPair, nullptr, left, right, Text ("a.wav"), 16, 0, 0, 0, nullptr, 0);
}

TEST_F (EngineTest, FreshEngineHoldsTheStartingValues)
{
    auto engine = parts.makeEngine (EngineFixtureParts::defaultSetup());
    EXPECT_EQ (engine->numbers.rateHz, 44100);
    EXPECT_EQ (engine->texts.vectorFileName, "0");
    EXPECT_EQ (engine->numbers.programRate, -1);
    // With a period of -1 the kernel countdown is off, so the countdown of 1 stays as it is until
    // a test sets a period.
    EXPECT_EQ (engine->numbers.kernelPeriodSamples, -1);
    EXPECT_EQ (engine->load.kernelCountdownSamples, 1);
    EXPECT_EQ (engine->load.loadRateHz, 0);
    EXPECT_EQ (engine->load.loadedSlotCount, 0);
    EXPECT_EQ (engine->slotCount(), 2);
    // The bound is inclusive because the hybrid slot sits at index slotCount(), just after the
    // slots that are counted.
    for (int32_t i = 0; i <= engine->slotCount(); ++i)
    {
        EXPECT_FALSE (engine->slot (i).loaded);
        EXPECT_EQ (engine->slot (i).dims.allocation, 0);
    }
    const ModSourceTable& sources = *engine->sources();
    EXPECT_EQ (sources.entry (ModSourceTable::indexOn).value(), 1.0);
    EXPECT_EQ (sources.entry (ModSourceTable::indexOff).value(), -1.0);
    for (const char* name : {"IN_L", "IN_R", "OUTL", "OUTR"})
        EXPECT_EQ (sources.find (Text (name))->value(), -1.0) << name;
    // Indices start at 0 and names at 1, so index 3 is RAW4. The modules and controls below are
    // numbered the same way.
    EXPECT_EQ (engine->rawSlot (3).name, "RAW4");
    EXPECT_FALSE (engine->rawSlot (0).used);
    // These are inclusive indices of the last module to run, not counts. An lfo value of 3 covers
    // all four LFOs, and 9 covers the ten FUN modules.
    expectLastIndices (engine->last, {3, 4, 9, 1, 1, 3, 3, 3});
}

TEST_F (EngineTest, ModulesAndControlsAreNamedAndWiredToTheirSources)
{
    auto engine = parts.makeEngine (EngineFixtureParts::defaultSetup());
    EXPECT_EQ (engine->lfoRef (3)->name(), "LFO4");
    EXPECT_EQ (engine->funRef (9)->name(), "FUN10");
    EXPECT_EQ (engine->rawFunRef (0)->name(), "RAWFUN1");
    EXPECT_EQ (engine->prmRef (15)->name(), "PRM16");
    EXPECT_EQ (engine->evfRef (4)->name(), "EVF5");
    EXPECT_EQ (engine->dnmRef (1)->name(), "DNM2");
    EXPECT_EQ (engine->envRef (1)->name(), "ENV2");
    EXPECT_EQ (engine->conRef (3)->name(), "CON4");
    // Samples the controls around the two gains at 8 and 9, which start at 1 with a minimum of 0,
    // while the mixes start at 0 with a minimum of -1. The mix numbers follow the index, so the
    // one after the gains is MIX11, not MIX9.
    const struct
    {
        int32_t index;
        const char* name;
        const char* label;
        double min;
        double value;
    } controls[] = {{0, "MIX1", "Mix 1", -1.0, 0.0}, {7, "MIX8", "Mix 8", -1.0, 0.0}, {8, "GAININ", "Gain in", 0.0, 1.0},
                    {9, "GAINOUT", "Gain out", 0.0, 1.0}, {10, "MIX11", "Mix 11", -1.0, 0.0}, {25, "MIX26", "Mix 26", -1.0, 0.0}};
    for (const auto& c : controls)
    {
        auto control = engine->controlRef (c.index);
        // Stops the test here on an empty reference, because the next lines dereference it.
        ASSERT_FALSE (control.isEmpty()) << c.index;
        EXPECT_EQ (control->name(), c.name);
        EXPECT_EQ (control->label(), c.label);
        EXPECT_EQ (control->min(), c.min);
        EXPECT_EQ (control->value (TargetBank::bankZero), c.value);
    }
    // MIX1 publishes into its source; the controls from 10 on publish nothing.
    engine->controlRef (0)->setValue (0.25, BankEnable::enabled, TargetBank::bankZero);
    EXPECT_EQ (engine->sources()->find (Text ("MIX1"))->value(), 0.25);
    engine->controlRef (10)->setValue (0.5, BankEnable::enabled, TargetBank::bankZero);
    // The OFF entry must still hold its constant -1 after the write to control 10.
    EXPECT_EQ (engine->sources()->entry (ModSourceTable::indexOff).value(), -1.0);
    EXPECT_EQ (engine->feedbackControl()->name(), "Feedback Control");
    EXPECT_EQ (engine->inTrimSide (1)->name(), "Gainpadin Trim Right Control");
    EXPECT_EQ (engine->auxRef (15)->name(), "Aux Control");
    EXPECT_EQ (engine->inTrim()->declaredHi(), 1.0);
}

TEST_F (EngineTest, ClearResetsLastIndicesWithAndWithoutFreeze)
{
    auto engine = parts.makeEngine (EngineFixtureParts::defaultSetup (false));
    // Only this index is moved; the comparison after clear covers all eight.
    engine->last.lfo = 0;
    engine->texts.categories[1] = Text ("Hall");
    engine->texts.description = Text ("long");
    engine->texts.vectorFileName = Text ("v.wav");
    engine->texts.name = Text ("kept");
    engine->flags.edited = true;
    engine->clear();
    expectLastIndices (engine->last, {3, 4, 9, 1, 1, 3, 3, 3});
    EXPECT_EQ (engine->categoryText (1), "");
    EXPECT_EQ (engine->description(), "");
    EXPECT_EQ (engine->texts.vectorFileName, "0");
    EXPECT_EQ (engine->programName(), "kept"); // the reader replaces the name
    EXPECT_FALSE (engine->flags.edited);

    // A frozen engine starts with every last index at -1, and clear has to return to that value
    // rather than to the ends of the families.
    auto frozen = parts.makeEngine (EngineFixtureParts::defaultSetup (true));
    expectLastIndices (frozen->last, {-1, -1, -1, -1, -1, -1, -1, -1});
    frozen->last.fun = 4;
    frozen->clear();
    expectLastIndices (frozen->last, {-1, -1, -1, -1, -1, -1, -1, -1});
}

TEST_F (EngineTest, ClearEmptiesALoadedProgram)
{
    auto engine = parts.makeEngine (EngineFixtureParts::defaultSetup());
    engine->load.loaded = true;
    engine->load.loadedSlotCount = 1;
    // The reference is taken before clear and read after it, so the test also relies on clear
    // resetting the slot in place.
    KernelSlot& slot = engine->slot (0);
    slot.loaded = true;
    slot.changed = true;
    slot.dims.allocation = 64;
    slot.dims.train1 = 16;
    slot.dims.train2 = 32;
    engine->setGainPadStage (makeCounted<GainPadGroup> (engine->sources()));
    PrmSettings settings;
    settings.label = Text ("Size");
    engine->prmRef (2)->setUp (settings);
    // Without this precondition the last check could pass on a module that was never enabled.
    ASSERT_TRUE (engine->prmRef (2)->isEnabled());

    engine->clear();
    EXPECT_FALSE (engine->load.loaded);
    EXPECT_EQ (engine->load.loadedSlotCount, 0);
    EXPECT_FALSE (slot.loaded);
    EXPECT_FALSE (slot.changed);
    EXPECT_EQ (slot.dims.allocation, 0);
    EXPECT_EQ (slot.dims.train1, 0);
    EXPECT_EQ (slot.dims.train2, 0);
    EXPECT_FALSE (engine->hasGainPadStage());
    EXPECT_FALSE (engine->prmRef (2)->isEnabled());
}

TEST_F (EngineTest, AnOwnRegistryDiesWithTheEngineAGivenOneDoesNot)
{
    freedPairs = 0;
    auto engine = parts.makeEngine (EngineFixtureParts::defaultSetup());
    EXPECT_FALSE (engine->sharesRegistry());
    // The engine created this registry itself and holds it, so destroying the engine must run the
    // callback for the pair.
    registerOnePair (*engine->registryRef(), *parts.pool);
    engine.reset();
    EXPECT_EQ (freedPairs, 1);

    freedPairs = 0;
    auto shared = makeCounted<SharedBufferRegistry> (parts.pool);
    auto sharing = parts.makeEngine (EngineFixtureParts::defaultSetup(), shared);
    EXPECT_TRUE (sharing->sharesRegistry());
    EXPECT_TRUE (sharing->registryRef().sharesCellWith (shared));
    // Registered directly in the shared registry, so the pair's one user is not the engine.
    // Destroying the engine must leave both that user and the buffer alone.
    const int32_t id = registerOnePair (*shared, *parts.pool);
    sharing.reset();
    EXPECT_EQ (freedPairs, 0);
    EXPECT_EQ (shared->usersOf (id), 1);
    // Only the test's own reference is left, which shows that the engine gave its reference back.
    EXPECT_EQ (shared.useCount(), 1);
    shared->release (id, SharedBufferRegistry::Force::yes, SharedBufferRegistry::KeepName::no);
    EXPECT_EQ (freedPairs, 1);
}

TEST_F (EngineTest, ModuleReferencesOutsideTheirRangesAreEmpty)
{
    auto engine = parts.makeEngine (EngineFixtureParts::defaultSetup());
    // Each family is asked for the first index past its end, and some also for -1. The answer is
    // an empty reference, so callers can test isEmpty() instead of checking ranges first.
    EXPECT_TRUE (engine->lfoRef (4).isEmpty());
    EXPECT_TRUE (engine->lfoRef (-1).isEmpty());
    EXPECT_TRUE (engine->prmRef (16).isEmpty());
    EXPECT_TRUE (engine->funRef (10).isEmpty());
    EXPECT_TRUE (engine->evfRef (5).isEmpty());
    EXPECT_TRUE (engine->envRef (2).isEmpty());
    EXPECT_TRUE (engine->dnmRef (2).isEmpty());
    EXPECT_TRUE (engine->controlRef (26).isEmpty());
    EXPECT_TRUE (engine->controlRef (-1).isEmpty());
    EXPECT_EQ (engine->categoryText (3), "");
    EXPECT_EQ (engine->categoryText (-1), "");
    // A returned reference keeps its module alive.
    auto held = engine->prmRef (0);
    engine.reset();
    EXPECT_EQ (held->name(), "PRM1");
}

TEST_F (EngineTest, SlotOperationsOutsideTheSlotsChangeNothing)
{
    auto engine = parts.makeEngine (EngineFixtureParts::defaultSetup()); // slots 0, 1 and the hybrid slot 2
    // One index below the range, the first one past the hybrid slot, and one far beyond. Slot 2
    // would be valid, so 3 is the nearest upper miss.
    for (const int32_t outside : {-1, 3, 1000000})
    {
        engine->applySlotFade (outside, 1);
        engine->setSlotFadeOut (outside, 10, true);
        EXPECT_FALSE (engine->resizeSlot (outside, 0, 100)) << outside;
    }
    for (int32_t i = 0; i <= engine->slotCount(); ++i)
    {
        EXPECT_FALSE (engine->slot (i).changed) << i;
        EXPECT_EQ (engine->slot (i).dims.train1, 0) << i;
    }
}

TEST_F (EngineTest, SetPrmRefReplacesInRangeAndAlwaysReleasesItsArgument)
{
    auto engine = parts.makeEngine (EngineFixtureParts::defaultSetup());
    auto replacement = makeCounted<ProgramParameterModule> (Text ("PRMX"), engine->functionTables(), engine->sources(),
                                               engine->sources()->find (Text ("PRM1")));
    // Index 15 is the last valid one, so a write for 16 that was clamped into range would replace
    // this module and show up below.
    const auto before = engine->prmRef (15);
    engine->setPrmRef (16, replacement);
    // The engine kept no reference to the rejected module, so only the test's own remains.
    EXPECT_EQ (replacement.useCount(), 1);
    EXPECT_TRUE (engine->prmRef (15).sharesCellWith (before));
    engine->setPrmRef (3, replacement);
    // One reference belongs to the test and one to the engine, so nothing extra was kept while the
    // module was put in place.
    EXPECT_EQ (replacement.useCount(), 2);
    EXPECT_EQ (engine->prmRef (3)->name(), "PRMX");
}

TEST_F (EngineTest, LookaheadIsLimitedByTheRoomsAfterTheLargestOffset)
{
    // The result is the smallest of the requested lookahead, the lookahead room and the offset
    // room minus the largest slot offset. At offset 100 both rooms allow 1000 samples; at 700 the
    // offset room allows only 1100 - 700 = 400 and becomes the tighter limit.
    EngineSetup setup = EngineFixtureParts::defaultSetup();
    setup.lookaheadRoomSamples = 1000;
    setup.offsetRoomSamples = 1100;
    auto engine = parts.makeEngine (setup);
    engine->numbers.rateHz = 48000;
    engine->load.largestSlotOffset = 100;
    EXPECT_LE (engine->lookaheadSamples(), 0); // lookahead 0
    engine->numbers.lookaheadMicros = 10000;
    EXPECT_EQ (engine->lookaheadSamples(), 480);
    engine->load.largestSlotOffset = 700;
    EXPECT_EQ (engine->lookaheadSamples(), 400); // offset room - offset
    engine->setGainPadStage (makeCounted<GainPadGroup> (engine->sources()));
    EXPECT_EQ (engine->lookaheadSamples(), 480); // a gain-pad program has no slot offset
    // 100000 microseconds at 48 kHz are 4800 samples, well over the room of 1000.
    engine->numbers.lookaheadMicros = 100000;
    EXPECT_EQ (engine->lookaheadSamples(), 1000); // the lookahead room
    // 64-bit conversion: an hour of lookahead does not wrap.
    engine->numbers.lookaheadMicros = 2000000000;
    EXPECT_EQ (engine->lookaheadSamples(), 1000);
}

// A positive time is multiplied by the rate and divided by a million, dropping the fraction: 44100
// x 1 gives 0.0441, hence 0. Zero and negative values come back unchanged, so -5 stays -5 and is
// not scaled.
TEST_F (EngineTest, MicrosecondsBecomeSamplesOnlyWhenPositive)
{
    EXPECT_EQ (microsToSamples (48000, 10000), 480);
    EXPECT_EQ (microsToSamples (44100, 1), 0);
    EXPECT_EQ (microsToSamples (48000, 0), 0);
    EXPECT_EQ (microsToSamples (48000, -5), -5);
    // The product is 2147520000, just above the int32 maximum of 2147483647, while the result of
    // 2147 is small. The multiplication therefore has to be done in a wider type.
    EXPECT_EQ (microsToSamples (48000, 44740), 2147); // int32 arithmetic would overflow here
    EXPECT_EQ (microsToSamples (48000, 2000000000), 96000000);
    EXPECT_EQ (microsToSamples (192000, 2147483647), 412316860);
}

TEST_F (EngineTest, HybridSwitchOnCopiesTheFrequencyCapAndMarksSlotZero)
{
    auto engine = parts.makeEngine (EngineFixtureParts::defaultSetup());
    KernelSlot& first = engine->slot (0);
    first.dims.frequencyCap = 4000;
    // Differs from the frequency cap, so the copy made by switching to hybrid is visible.
    first.dims.train2 = 1000;
    first.ot2 = true;
    engine->numbers.smooth = 3;
    engine->flags.forceOt2 = true;
    engine->setHybrid (true);
    EXPECT_EQ (engine->numbers.smooth, -1);
    EXPECT_TRUE (first.changed);
    EXPECT_EQ (first.dims.train2, 4000);
    // Slot 0 keeps its domain for the way back to classic.
    EXPECT_TRUE (first.ot2);
    EXPECT_FALSE (engine->flags.forceOt2);
    EXPECT_TRUE (engine->flags.hybrid);

    // Already hybrid with a loaded hybrid slot: slot 0 takes its train 2.
    KernelSlot& hybrid = engine->slot (engine->hybridSlotIndex());
    hybrid.loaded = true;
    hybrid.dims.train2 = 777;
    hybrid.dims.fadeOut2 = 55;
    hybrid.ot2 = true;
    // Cleared so that the check after the switch back proves that this switch marks the slot too.
    first.changed = false;
    engine->setHybrid (false);
    EXPECT_EQ (first.dims.train2, 777);
    EXPECT_EQ (first.dims.fadeOut2, 55);
    EXPECT_FALSE (hybrid.ot2);
    EXPECT_TRUE (first.ot2); // back in the frequency domain, where it played before the split
    EXPECT_TRUE (first.changed);
    EXPECT_FALSE (engine->flags.hybrid);

    // A clean kernel that played in the time domain goes back there.
    first.ot2 = false;
    // Repeats the round trip with ot2 off. Together with the first trip it shows that the switch
    // back keeps slot 0's own setting instead of forcing one value.
    engine->setHybrid (true);
    engine->setHybrid (false);
    EXPECT_FALSE (first.ot2);
}

TEST_F (EngineTest, SourceTextsBindTheirControls)
{
    auto engine = parts.makeEngine (EngineFixtureParts::defaultSetup());
    engine->setFeedbackSource (Text ("LFO1"));
    EXPECT_EQ (engine->feedbackSource(), "LFO1");
    EXPECT_TRUE (engine->feedbackControl()->source().sharesCellWith (engine->sources()->find (Text ("LFO1"))));
    engine->sources()->find (Text ("LFO1"))->setValue (0.5);
    // Sources run from -1 to 1 and this control from 0 to 1, so 0.5 becomes (0.5 + 1) / 2 = 0.75.
    EXPECT_DOUBLE_EQ (engine->feedbackControl()->value(), 0.75);
    // A text holding a number makes the control constant. The number is still read on the source
    // scale, so it gives the same 0.75 as a source at 0.5.
    engine->setGainDrySource (Text ("0.5"));
    EXPECT_TRUE (engine->gainDryControl()->isConstant());
    EXPECT_DOUBLE_EQ (engine->gainDryControl()->value(), 0.75);
    engine->setLookaheadSource (Text ("ON"));
    EXPECT_EQ (engine->lookaheadSource(), "ON");
    EXPECT_DOUBLE_EQ (engine->lookaheadControl()->value(), 1.0);
}

TEST_F (EngineTest, StoreAndConsoleCanBeReplaced)
{
    auto engine = parts.makeEngine (EngineFixtureParts::defaultSetup());
    auto otherStore = makeCounted<FileStore> (parts.pool);
    engine->setFileStore (otherStore);
    EXPECT_TRUE (engine->fileStore().sharesCellWith (otherStore));
    // The engine let go of the old store, leaving the fixture as its only holder.
    EXPECT_EQ (parts.store.useCount(), 1);
    auto console = makeCounted<ConsoleLines> (8, 40);
    engine->setConsole (console);
    EXPECT_TRUE (engine->console().sharesCellWith (console));
}

// The block is a quarter of the longer train, with that train held to the aligned length. It is
// rounded up to a power of two and then kept between the load's minimum block and the setup's
// block limit.
TEST_F (EngineTest, SlotDimensionsUseTheEngineBlockLimits)
{
    EngineSetup setup = EngineFixtureParts::defaultSetup();
    setup.blockLimit = 64;
    auto engine = parts.makeEngine (setup);
    engine->load.minimumBlock = 32;
    KernelSlot& slot = engine->slot (1);
    slot.dims.alignedLength = 100;
    slot.dims.timeLimit = 1000;
    slot.dims.frequencyLimit = 1000;
    EXPECT_TRUE (engine->setSlotDims (1, 20, 20));
    EXPECT_EQ (slot.dims.block, 32); // 20 / 4 = 5 -> 8, raised to the minimum block
    // The return value reports a change, so repeating the same lengths gives false.
    EXPECT_FALSE (engine->setSlotDims (1, 20, 20));
    // Gives true although the block stays at 32, because the second train has changed.
    EXPECT_TRUE (engine->setSlotDims (1, 20, 1000));
    EXPECT_EQ (slot.dims.block, 32); // 100 / 4 = 25 -> 32
    slot.dims.alignedLength = 1000;
    engine->setSlotDims (1, 20, 1000);
    EXPECT_EQ (slot.dims.block, 64); // 250 -> 256, capped by the block limit
}

} // namespace program_engine_test
