/*
 * Loads wave files into an engine's kernel slots and checks where their samples land, which
 * dimensions the slots get and what a failed load leaves behind. A test adds waves to the file
 * store, describes a leaf with a LeafSpec, attaches it with setLeafSlot and calls loadWaveKernels;
 * engine flags and limits have to be set before that call, which reads them. The loader shifts a
 * file so that its peak falls on the slot offset, and the tests read the result through sourceLeft
 * and sourceRight. After clear a slot needs a new leaf before the next load. Sample values are
 * 16-bit, so 16384 reads back as 0.5, and at 48 kHz 1000 microseconds are 48 samples.
 */
#include "program/engine/ProgramEngine.h"

#include "foundation/DebugLog.h"
#include "tests/program/engine/LoadingTestSupport.h"

#include <gtest/gtest.h>

#include <string>

using namespace loading_test;

TEST_F (LoadingTest, PeaksLandOnTheSlotOffset)
{
    // The peaks sit three samples apart, so a.wav loses its first 52 samples and b.wav its first
    // 55 to bring both to 48. Without the alignment a cross-fade between the two would smear the
    // attack.
    addWave ({"a.wav", 48000, 1, impulses (300, {{100, 16384}, {101, 8192}})});
    addWave ({"b.wav", 48000, 1, impulses (300, {{103, 16384}, {104, 8192}})});
    LeafSpec spec;
    spec.files = {"a.wav", "b.wav"};
    spec.offsetMicros = 1000; // 48 samples
    VectorElement& leaf = setLeafSlot (0, spec);
    engine->loadWaveKernels (false);

    const KernelSlot& slot = engine->slot (0);
    EXPECT_EQ (slot.dims.offset, 48);
    // The length counts from the peak on: a.wav leaves 200 samples, which also covers the 197 of
    // b.wav.
    EXPECT_EQ (slot.dims.alignedLength, 200); // 300 - 100
    EXPECT_EQ (engine->load.largestSlotOffset, 48);
    EXPECT_EQ (engine->load.loadRateHz, 48000);
    EXPECT_EQ (engine->load.loadedFileCount, 2);
    EXPECT_DOUBLE_EQ (engine->load.vectorMemoryBytes, 2 * 300 * 8.0);
    for (int32_t j = 0; j < 2; ++j)
    {
        EXPECT_EQ (sample (leaf.sourceLeft (j), 48), 0.5) << j;
        EXPECT_EQ (sample (leaf.sourceLeft (j), 49), 0.25) << j;
        EXPECT_EQ (sample (leaf.sourceLeft (j), 47), 0.0) << j;
        EXPECT_EQ (sample (leaf.sourceRight (j), 48), 0.5) << j; // a mono file fills both sides
        EXPECT_EQ (leaf.childLevel (j), 0.5);
    }
    // The slot's working pointer refers to the leaf's own pair, not to a copy, so it is valid only
    // as long as that pair is.
    EXPECT_EQ (slot.workingLeft, leaf.pairLeft (0));
    EXPECT_EQ (leaf.name(), "VECTOR0");
}

TEST_F (LoadingTest, OffsetZeroBecomesOneAndNoFadeIsZero)
{
    addWave ({"a.wav", 48000, 1, impulses (64, {{10, 16384}})});
    LeafSpec spec;
    spec.files = {"a.wav"};
    VectorElement& leaf = setLeafSlot (0, spec);
    engine->loadWaveKernels (false);
    const SlotDimensions& dims = engine->slot (0).dims;
    // A one-sample fade-in silences sample 0. The offset of 1 puts the peak just behind it, so the
    // 0.5 survives at full level.
    EXPECT_EQ (dims.offset, 1);
    EXPECT_EQ (dims.fadeIn, 1);
    EXPECT_EQ (dims.fadeOut1, 1);
    EXPECT_EQ (dims.fadeOut2, 1);
    EXPECT_EQ (sample (leaf.sourceLeft (0), 1), 0.5);
}

// With no delay at all (zero latency) there is no sample to keep before
// the peak: the offset stays 0 and the kernel is the one-sample offset's,
// one sample earlier, its fade-in included; without a fade-in the peak is
// the kernel's first sample.
TEST_F (LoadingTest, WithoutAnyDelayTheOffsetStaysZeroAndThePeakComesFirst)
{
    // Setup values are passed when an engine is made, so each call builds a new one and sets its
    // rate again. The kernel is returned as a copy of 32 samples because the next call replaces
    // the engine that holds the leaf.
    const auto loadWith = [this] (int32_t delaySamples, int32_t fadeInMicros) {
        EngineSetup setup = EngineFixtureParts::defaultSetup();
        setup.offsetRoomSamples = 0;
        setup.lookaheadRoomSamples = 0;
        setup.delayCompensationSamples = delaySamples;
        engine = parts.makeEngine (setup);
        engine->numbers.rateHz = 48000;
        // The 4096 at sample 9 lies just before the peak at 10. With offset 1 it lands on sample
        // 0, where the fade-in silences it; with offset 0 it is cut off.
        addWave ({"a.wav", 48000, 1, impulses (64, {{9, 4096}, {10, 16384}, {11, 8192}, {12, -8192}, {13, 2048}})});
        LeafSpec spec;
        spec.files = {"a.wav"};
        spec.fadeInMicros = fadeInMicros;
        VectorElement& leaf = setLeafSlot (0, spec);
        engine->loadWaveKernels (false);
        const double* kernel = leaf.sourceLeft (0);
        return std::make_pair (engine->slot (0).dims.offset, std::vector<double> (kernel, kernel + 32));
    };
    const auto [zeroOffset, zeroKernel] = loadWith (0, 0);
    EXPECT_EQ (zeroOffset, 0);
    EXPECT_EQ (zeroKernel[0], 0.5);
    EXPECT_EQ (zeroKernel[1], 0.25);
    // 84 microseconds at 48 kHz are 4.032 samples, which become 4. The longer fade-in shows that
    // the fade moves along with the kernel and does not start over at the peak.
    for (int32_t fadeInMicros : {0, 84}) // none, 4 samples
    {
        SCOPED_TRACE (fadeInMicros);
        const auto [offset, kernel] = loadWith (0, fadeInMicros);
        const auto [delayedOffset, delayedKernel] = loadWith (1, fadeInMicros);
        EXPECT_EQ (offset, 0);
        EXPECT_EQ (delayedOffset, 1);
        EXPECT_EQ (delayedKernel[0], 0.0);
        // The loop ends one sample early because kernel[i] is compared with delayedKernel[i + 1],
        // giving 31 comparisons for 32 samples.
        for (size_t i = 0; i + 1 < kernel.size(); ++i)
            EXPECT_EQ (kernel[i], delayedKernel[i + 1]) << i;
    }
}

TEST_F (LoadingTest, WithoutAnOffsetRoomEveryVectorStartsAfterItsPeak)
{
    EngineSetup setup = EngineFixtureParts::defaultSetup();
    // A room of -1 overrides the 1000 microseconds the spec asks for and gives offset -1. Loading
    // then starts at file sample 11: its 0.25 falls on sample 0 and is faded to nothing, and the
    // 0.125 of file sample 12 lands on sample 1.
    setup.offsetRoomSamples = -1;
    engine = parts.makeEngine (setup);
    engine->numbers.rateHz = 48000;
    addWave ({"a.wav", 48000, 1, impulses (64, {{10, 16384}, {11, 8192}, {12, 4096}})});
    LeafSpec spec;
    spec.files = {"a.wav"};
    spec.offsetMicros = 1000;
    VectorElement& leaf = setLeafSlot (0, spec);
    engine->loadWaveKernels (false);
    EXPECT_EQ (engine->slot (0).dims.offset, -1);
    EXPECT_EQ (sample (leaf.sourceLeft (0), 0), 0.0);    // the fade-in of one sample starts at 0
    EXPECT_EQ (sample (leaf.sourceLeft (0), 1), 0.125);  // skip = peak + 1
}

TEST_F (LoadingTest, ShortVectorsOfSlotZeroAreNeverResampled)
{
    // Ten frames count as short, so the load rate stays at the file's 44100 Hz even though the
    // limit below would have it converted. The aligned length is 10 - 3 = 7 in the file's own
    // samples.
    addWave ({"short.wav", 44100, 1, impulses (10, {{3, 16384}})});
    LeafSpec spec;
    spec.files = {"short.wav"};
    VectorElement& leaf = setLeafSlot (0, spec);
    engine->load.rateConversionLimitMicros = 9000000; // resample everything else
    engine->loadWaveKernels (false);
    EXPECT_EQ (engine->load.loadRateHz, 44100);
    EXPECT_TRUE (engine->slot (0).isShort);
    EXPECT_EQ (engine->slot (0).dims.alignedLength, 7);
    EXPECT_EQ (sample (leaf.sourceLeft (0), 1), 0.5);
}

TEST_F (LoadingTest, RateConversionLimitDecidesWhatIsResampled)
{
    // 441 frames at 44100 Hz last 10000 microseconds. A file is converted when it is shorter than
    // the limit, so 9000000 converts this one, while 0 and 5000 leave it alone. Converted, it has
    // 480 frames with the peak near 10.88, hence 480 - 11.
    addWave ({"long.wav", 44100, 1, impulses (441, {{10, 16384}})});
    const struct
    {
        int32_t limitMicros;
        int32_t rate;
        int32_t aligned;
    } cases[] = {{0, 44100, 431}, {9000000, 48000, 480 - 11}, {5000, 44100, 431}};
    for (const auto& c : cases)
    {
        // The slot is emptied and set up again for each case, so that a load rate or kernel from
        // the previous limit cannot carry over.
        engine->clear();
        LeafSpec spec;
        spec.files = {"long.wav"};
        setLeafSlot (0, spec);
        engine->load.rateConversionLimitMicros = c.limitMicros;
        engine->loadWaveKernels (false);
        EXPECT_EQ (engine->load.loadRateHz, c.rate) << c.limitMicros;
        // The resampled impulse may spread: its peak lies near 10 * 48000 / 44100.
        EXPECT_NEAR (engine->slot (0).dims.alignedLength, c.aligned, 2) << c.limitMicros;
    }
}

TEST_F (LoadingTest, MonoFlagCopiesTheLeftChannelToTheRight)
{
    // The channels have impulses at different places, 10 on the left and 20 on the right. After
    // the shift by 38 they are at 48 and 58, so the right buffer shows at once which channel it
    // was filled from.
    addWave ({"st.wav", 48000, 2, interleave (impulses (64, {{10, 16384}}), impulses (64, {{20, 8192}}))});
    LeafSpec spec;
    spec.files = {"st.wav"};
    spec.offsetMicros = 1000; // 48 samples: lead = 38
    VectorElement& leaf = setLeafSlot (0, spec);
    engine->flags.mono = true;
    engine->loadWaveKernels (false);
    EXPECT_EQ (sample (leaf.sourceLeft (0), 48), 0.5);
    EXPECT_EQ (sample (leaf.sourceRight (0), 48), 0.5);
    EXPECT_EQ (sample (leaf.sourceRight (0), 58), 0.0);

    engine->clear();
    setLeafSlot (0, spec);
    engine->flags.mono = false;
    engine->loadWaveKernels (false);
    // The leaf is fetched from the slot again because the reference taken before clear belongs to
    // the earlier tree.
    const VectorElement& stereo = *engine->slot (0).root;
    EXPECT_EQ (sample (stereo.sourceRight (0), 58), 0.25);
    EXPECT_EQ (sample (stereo.sourceRight (0), 48), 0.0);
}

TEST_F (LoadingTest, TrainModeVectorShorterThanTheFirstPeakLoads)
{
    addWave ({"long.wav", 48000, 1, impulses (300, {{100, 16384}})});
    addWave ({"tiny.wav", 48000, 1, impulses (50, {{5, 16384}})});
    LeafSpec spec;
    spec.files = {"long.wav", "tiny.wav"};
    spec.offsetMicros = 2500; // 120 samples
    // In train mode later vectors take over vector 0's peak, here 100. That lies beyond the 50
    // frames of tiny.wav, so it is held to 49; its own impulse at 5 then lands on 76, not on the
    // offset. Without the limit the loader would start reading past the end of the file.
    VectorElement& leaf = setLeafSlot (0, spec);
    engine->flags.trainMode = true;
    engine->slot (0).trainThreshold = 0.5;
    engine->loadWaveKernels (false);
    // The short vector's peak is its last frame: it starts at offset - 49.
    EXPECT_EQ (sample (leaf.sourceLeft (0), 120), 0.5);
    EXPECT_EQ (sample (leaf.sourceLeft (1), 120 - 49 + 5), 0.5);
}

TEST_F (LoadingTest, LogLinesComeInOrder)
{
    testing_support::TempFolder logFolder;
    setLogFolder (Text (logFolder.withSlash().c_str()));
    initLog (7);
    addWave ({"a.wav", 48000, 1, impulses (64, {{10, 16384}})});
    LeafSpec spec;
    spec.files = {"a.wav"};
    setLeafSlot (0, spec);
    engine->loadWaveKernels (false);
    // Logging is switched off before the file is read back, and later tests don't inherit the
    // folder or the level.
    setLogFolder (Text());
    initLog (0);
    const std::string log = logFolder.readFile (logFileName);
    const char* expected[] = {">--starting wave reader<", ">--starting H1<", ">---iVleafvectors:1<", ">---iVcorevectors:0<",
                              ">---iVtoffset:1<", ">---iVtfadein:1<", ">---iVtfadeout:1<", ">---iVtlimitsize:",
                              ">---iVtfadeoutext:1<", ">---iVtlimitsizeext:", ">---opened \"a.wav\":64<",
                              ">---peaks detected<", ">---iVirn2dim:", ">---iVirn3dim:", ">---iVirn3paddim:",
                              ">---iVirn3blockdim:", ">---iVirmaxdim:", ">---irs synchronized and saved<",
                              ">---fades completed<", ">---vectors completed<", ">--end H1<"};
    // Each search starts where the previous line was found, so a line that appears too early fails
    // the test. Other lines may stand in between, and entries such as ">---iVirn2dim:" leave out
    // the number so that the check doesn't depend on it.
    size_t at = 0;
    for (const char* line : expected)
    {
        const size_t found = log.find (line, at);
        // This has to stop the test: going on with npos as the start would make every later line
        // fail as well.
        ASSERT_NE (found, std::string::npos) << line << "\n" << log;
        at = found;
    }
}

TEST_F (LoadingTest, MissingFileFailsTheLoadAndClearReturnsThePool)
{
    testing_support::TempFolder logFolder;
    setLogFolder (Text (logFolder.withSlash().c_str()));
    initLog (1);
    addWave ({"a.wav", 48000, 1, impulses (64, {{10, 16384}})});
    parts.store->registerEntry (Text ("x.wav"), FileStore::Lookup::exactOnly, FileStore::Indexing::byName); // warm the store
    // Taken before the leaf is attached, so clear has to give back the tree as well as the vectors
    // loaded before the failure. The entry for x.wav is registered earlier because the store draws
    // on the same pool and keeps that memory.
    const int64_t baseline = parts.pool->allocatedBytes();
    LeafSpec spec;
    spec.files = {"a.wav", "x.wav"};
    setLeafSlot (0, spec);
    EXPECT_THROW (engine->loadWaveKernels (false), Text);
    setLogFolder (Text());
    initLog (0);
    EXPECT_NE (logFolder.readFile (logFileName).find ("***ERROR***>Error in file \"x.wav\""), std::string::npos);
    engine->clear();
    EXPECT_EQ (parts.pool->allocatedBytes(), baseline);
    // An engine cleared after a failed load must still accept ticks, with no slot left to mix.
    for (int i = 0; i < 3; ++i)
        engine->modulationTick (true, 64.0, 0.0, 120.0, false, false);
}

TEST_F (LoadingTest, FailureAfterStoringLeavesThePoolAtItsBaseline)
{
    addWave ({"a.wav", 48000, 1, impulses (64, {{10, 16384}})});
    addWave ({"b.wav", 48000, 1, impulses (64, {{10, 16384}})});
    const int64_t baseline = parts.pool->allocatedBytes();
    LeafSpec spec;
    spec.files = {"a.wav"};
    setLeafSlot (0, spec);
    LeafSpec missing;
    // The second slot fails on its second file, so the failure comes with slot 0 complete and slot
    // 1 half read. Clear has to release both states.
    missing.files = {"b.wav", "nothing.wav"};
    setLeafSlot (1, missing);
    EXPECT_THROW (engine->loadWaveKernels (false), Text);
    EXPECT_TRUE (engine->slot (0).fadesReady); // slot 0 had loaded
    engine->clear();
    EXPECT_EQ (parts.pool->allocatedBytes(), baseline);
}

TEST_F (LoadingTest, TextVectorInAKernelSlotIsRefused)
{
    const std::string text = "0.5;0.25;0;";
    const int32_t id = parts.store->registerEntry (Text ("v.csv"), FileStore::Lookup::exactOnly, FileStore::Indexing::byName).id;
    // The data is stored under a registered id, so the file is found and the load fails on its
    // content, a list of numbers as text, rather than on a missing file.
    parts.store->setData (id, text.data(), static_cast<int32_t> (text.size()), Text ("v.csv"),
                          FileStore::PackagePathUpdate::replace);
    LeafSpec spec;
    spec.files = {"v.csv"};
    setLeafSlot (0, spec);
    EXPECT_THROW (engine->loadWaveKernels (false), Text);
    engine->clear();
    engine->modulationTick (true, 64.0, 0.0, 120.0, false, false);
}

TEST_F (LoadingTest, SlotWithoutATreeIsRefused)
{
    // The engine is told that one slot is loaded though no leaf was attached. The load must throw
    // here instead of following the slot's empty root.
    engine->load.loaded = true;
    engine->load.loadedSlotCount = 1;
    EXPECT_THROW (engine->loadWaveKernels (false), Text);
}

// The hybrid split: slot 0 plays the head (its time train) in the time
// domain, the hybrid slot the rest in the FFT stages; their sum is the whole
// response, so the hybrid slot's vectors hold nothing over the head.
TEST_F (LoadingTest, HybridSlotLeavesTheHeadToSlotZeroAndHoldsTheRest)
{
    // The peak moves from 10 to offset 1, so every tap moves by 9: 100 goes to 91 and 300 to 291.
    // Both lie past the 48-sample head and belong to the hybrid slot, while the peak itself lies
    // within the head.
    addWave ({"a.wav", 48000, 1, impulses (400, {{10, 16384}, {100, 4096}, {300, 8192}})});
    LeafSpec spec;
    spec.files = {"a.wav"};
    spec.lengthsMicros = {1000, 5000}; // train 1 of 48 samples, train 2 of 240
    setLeafSlot (0, spec);
    const int32_t hybridIndex = engine->hybridSlotIndex();
    VectorElement& hybridLeaf = setLeafSlot (hybridIndex, spec);
    engine->load.loadedSlotCount = 1; // the hybrid slot is not one of the numbered slots
    engine->flags.hybrid = true;
    engine->loadWaveKernels (false);
    const int32_t head = engine->slot (0).dims.train1;
    ASSERT_EQ (head, 48);
    for (int32_t i = 0; i < head; ++i)
        ASSERT_EQ (sample (hybridLeaf.sourceLeft (0), i), 0.0) << i;
    EXPECT_EQ (sample (hybridLeaf.sourceLeft (0), 91), 0.125);
    EXPECT_EQ (sample (hybridLeaf.sourceLeft (0), 291), 0.25);
    EXPECT_EQ (sample (engine->slot (0).root->sourceLeft (0), 1), 0.5); // slot 0 keeps its whole vector
    EXPECT_EQ (sample (engine->slot (0).root->sourceLeft (0), 291), 0.25);
    // The head plays train 1 and the hybrid slot train 2. The head must end without a fade-out
    // because the hybrid slot takes over at sample 48 at full level; a fade would leave a dip in
    // the sum.
    engine->applySlotFade (0, 0);
    engine->applySlotFade (hybridIndex, 1);
    EXPECT_EQ (engine->slot (0).dims.activeFadeOut, 0);
    // The ticks mix the source vectors into the pair. The pair must be silent at sample 1, or the
    // peak would sound from both slots.
    for (int i = 0; i < 3; ++i)
        engine->modulationTick (true, 64.0, 0.0, 120.0, false, false);
    const KernelSlot& hybrid = engine->slot (hybridIndex);
    EXPECT_EQ (hybrid.root->pairLeft (0)[1], 0.0);
    EXPECT_EQ (hybrid.root->pairLeft (0)[91], 0.125);
}

TEST_F (LoadingTest, ResizingSlotZeroHandsItsVectorsToTheHybridSlot)
{
    // The taps of a.wav land on 1, 51 and 291. h.wav has a lone impulse of 0.0625, so the 0.125
    // found at 291 after the resize can only come from slot 0's file.
    addWave ({"a.wav", 48000, 1, impulses (400, {{10, 16384}, {60, 8192}, {300, 4096}})});
    addWave ({"h.wav", 48000, 1, impulses (400, {{10, 2048}})});
    const int64_t baseline = parts.pool->allocatedBytes();
    LeafSpec spec;
    spec.files = {"a.wav"};
    spec.lengthsMicros = {1000, 5000}; // train 1 of 48 samples
    setLeafSlot (0, spec);
    const int32_t hybridIndex = engine->hybridSlotIndex();
    LeafSpec hybridSpec = spec;
    hybridSpec.files = {"h.wav"};
    VectorElement& hybridLeaf = setLeafSlot (hybridIndex, hybridSpec);
    engine->load.loadedSlotCount = 1;
    engine->flags.hybrid = true;
    engine->loadWaveKernels (false);

    // The head grows past the second tap: the hybrid slot now holds slot
    // 0's vector from the new head on.
    ASSERT_TRUE (engine->resizeSlot (0, 0, 80));
    const int32_t head = engine->slot (0).dims.train1;
    ASSERT_EQ (head, 80);
    // Read after the resize because the hybrid leaf's buffers have been replaced; a pointer taken
    // earlier would refer to freed memory. The tap at 51 now lies within the 80-sample head and
    // must be silent here.
    const double* shared = hybridLeaf.sourceLeft (0);
    for (int32_t i = 0; i < head; ++i)
        ASSERT_EQ (sample (shared, i), 0.0) << i;
    EXPECT_EQ (sample (shared, 291), 0.125); // slot 0's vector now
    EXPECT_EQ (sample (engine->slot (0).root->sourceLeft (0), 51), 0.25); // slot 0 is untouched
    EXPECT_EQ (sample (engine->slot (0).root->sourceLeft (0), 291), 0.125);
    engine->clear();
    EXPECT_EQ (parts.pool->allocatedBytes(), baseline); // the replaced pair was freed
}

// A file child's CHANNELS, START and PREDELAY: the picked channels make the
// left and right kernel (a picked channel of 0 none), the start is cut from
// the file before it is placed, and the pre-delay is silence before it.
TEST_F (LoadingTest, AFilesChannelsStartAndPredelayShapeWhereItsSamplesLand)
{
    // Four channels, channel k an impulse at 10 + k of (k + 1) / 8.
    std::vector<int64_t> quad (64 * 4, 0);
    // Samples are interleaved, so frame f of channel k is at f * 4 + k. Every channel has its own
    // position and level, which makes a mixed-up channel visible: k = 2 gives 0.375 at frame 12.
    for (int32_t k = 0; k < 4; ++k)
        quad[static_cast<size_t> ((10 + k) * 4 + k)] = 4096 * (k + 1);
    addWave ({"quad.wav", 48000, 4, quad});
    LeafSpec spec;
    spec.files = {"quad.wav", "quad.wav", "quad.wav"};
    VectorElement& leaf = setLeafSlot (0, spec);
    FileShaping picked;
    picked.picksChannels = true;
    picked.leftChannel = 2;
    picked.rightChannel = 1;
    picked.predelayMicros = 1000; // 48 samples
    FileShaping started;
    started.startMicros = 105; // 5 samples (5.04)
    FileShaping oneSide;
    oneSide.picksChannels = true;
    oneSide.leftChannel = FileShaping::silent;
    oneSide.rightChannel = 3;
    // The shaping has to be set before the load, which applies it while placing the samples.
    leaf.setFileShaping (0, picked);
    leaf.setFileShaping (1, started);
    leaf.setFileShaping (2, oneSide);
    engine->numbers.alignOffsetMicros = 10000000; // every file from its first sample: peaks at 0
    engine->loadWaveKernels (false);

    const KernelSlot& slot = engine->slot (0);
    ASSERT_EQ (slot.dims.offset, 1);
    // Child 0 sets the length, since its 48 samples of pre-delay come on top of the 64 frames of
    // the file.
    EXPECT_EQ (slot.dims.alignedLength, 64 + 48);
    // With the peaks taken as 0 and the offset at 1, file sample i lands on 1 + i, plus the
    // pre-delay, minus the start. So child 0 has its left impulse at 61, and child 1, which picks
    // no channels, has its impulses at 6 and 7.
    const struct
    {
        int32_t child;
        bool right;
        int32_t at;
        double value;
    } expected[] = {
        {0, false, 1 + 48 + 12, 0.375}, {0, true, 1 + 48 + 11, 0.25}, // channels 3 and 2, 48 samples later
        {1, false, 1 + 10 - 5, 0.125},  {1, true, 1 + 11 - 5, 0.25},  // channels 1 and 2, 5 samples earlier
        {2, true, 1 + 13, 0.5},                                       // channel 4 on the right alone
    };
    // The whole buffer is compared, not just the impulse, so a leftover from another channel or a
    // second copy at the unshifted place fails too.
    for (const auto& e : expected)
    {
        SCOPED_TRACE (std::to_string (e.child) + (e.right ? " right" : " left"));
        const double* buffer = e.right ? leaf.sourceRight (e.child) : leaf.sourceLeft (e.child);
        for (int32_t i = 0; i < slot.dims.alignedLength; ++i)
            EXPECT_EQ (buffer[i], i == e.at ? e.value : 0.0) << i;
    }
    // The silent left side of child 2 has no impulse and so no row in the table; it is checked on
    // its own.
    for (int32_t i = 0; i < slot.dims.alignedLength; ++i)
        EXPECT_EQ (leaf.sourceLeft (2)[i], 0.0) << i;
}
