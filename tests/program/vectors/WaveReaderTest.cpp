/*
 * Checks WaveReader against sound files made by sox and against RIFF and Wave64 bytes assembled by
 * hand. Most tests write a file into the fixture's folder, open it by name, and compare what read
 * delivers with values computed from the original integers or floats, exactly and not within a
 * tolerance. Settings such as the target rate and the channel pick are made before an open, which
 * applies them. Further groups cover refused files, with limits on store calls and memory
 * requests, and resampling, where SampleRateConverter run directly supplies the expected output.
 */
#include "program/vectors/WaveReader.h"

#include "convolution/resampling/RatePlanTable.h"
#include "convolution/resampling/SampleRateConverter.h"
#include "tests/program/vectors/WaveFixtures.h"
#include "tests/support/TempFolder.h"
#include "tests/support/WorkTallyScope.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace wave_reader_test
{

using namespace wave_fixtures;

constexpr double untouched = 7.0; // what a read must not overwrite

// What one read gave: both sides, and the frame count that read returned.
struct Channels
{
    std::vector<double> left;
    std::vector<double> right;
    int32_t delivered = 0;
};

// A store on a temporary folder, with a reader on it.
class WaveReaderTest : public ::testing::Test
{
protected:
    WaveReaderTest()
        : pool (makeCounted<MemoryPool>()),
          store (makeCounted<FileStore> (pool, Text (folder.withSlash().c_str()))),
          reader (store, pool)
    {
    }

    // Use a fresh name for new content within a test, since the store goes on serving the bytes it
    // loaded under a name.
    void openFile (const std::string& name, const std::string& bytes)
    {
        folder.writeFile (name, bytes);
        reader.open (Text (name.c_str()));
    }

    // Every frame left, into arrays pre-filled with `untouched`.
    Channels readAll()
    {
        const auto frames = static_cast<int32_t> (reader.framesLeft());
        // One slot more than the frames, so each array has an untouched element at its end even
        // when the whole file is read.
        Channels out {std::vector<double> (size_t (frames) + 1, untouched), std::vector<double> (size_t (frames) + 1, untouched)};
        out.delivered = reader.read (frames, out.left.data(), out.right.data());
        return out;
    }

    // The order of these members matters: the store needs the folder's path, and the reader needs
    // the store and the pool.
    testing_support::TempFolder folder;
    CountedRef<MemoryPool> pool;
    CountedRef<FileStore> store;
    WaveReader reader;
};

// Turns stored integers into expected doubles. The offset is for unsigned 8-bit samples: with
// offset 128 and full scale 127, 255 gives 1.0, 128 gives 0.0, and 0 gives -128/127, slightly
// below -1.
std::vector<double> scaled (const std::vector<int64_t>& integers, double fullScale, int64_t offset = 0)
{
    std::vector<double> out;
    for (const int64_t value : integers)
        out.push_back (static_cast<double> (value - offset) / fullScale);
    return out;
}

// Channel c of interleaved values.
std::vector<double> channelOf (const std::vector<double>& interleaved, int channels, int c)
{
    std::vector<double> out;
    // Starts at the channel's own index and steps one frame at a time: channel 1 of six takes
    // indices 1, 7, 13 and so on.
    for (size_t i = static_cast<size_t> (c); i < interleaved.size(); i += static_cast<size_t> (channels))
        out.push_back (interleaved[i]);
    return out;
}

// Compares just the expected values, so the spare slot that readAll adds is allowed. The size
// assertion is fatal to this helper alone; the calling test carries on after it.
void expectChannel (const std::vector<double>& read, const std::vector<double>& expected, const std::string& what)
{
    ASSERT_GE (read.size(), expected.size()) << what;
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ (read[i], expected[i]) << what << " at " << i;
}

// ---- Files written by sox -----------------------------------------------------------

TEST_F (WaveReaderTest, SoxFilesOfEveryAcceptedEncodingReadExactly)
{
    // Both ends of the unsigned range and the values around its midpoint, 128, which is silence.
    const std::vector<int64_t> bytes8 = {0, 1, 127, 128, 129, 255};
    const std::vector<int64_t> ints16 = {1, -2, 32767, -32768, 100, -100};
    const std::vector<int64_t> ints24 = {1, -2, 8388607, -8388608, 4660, -4660};
    // The smallest 32-bit value is written as a subtraction because 2147483648 does not fit an int
    // literal.
    const std::vector<int64_t> ints32 = {1, -2, 2147483647, -2147483647 - 1, 123456789, -123456789};
    // Floats and doubles that sox's 32-bit integer path carries unchanged.
    const std::vector<float> floats = {0.5f, -0.25f, 0.3f, -0.7f, 0.0078125f, -1.0f, 0.9f, 0.6180339887f};
    // Each is a whole number of 1/2147483648 steps, which is why a 32-bit integer can hold it
    // without rounding.
    const std::vector<double> doubles = {0.5, -1.0, 123456789.0 / 2147483648.0, -987654321.0 / 2147483648.0};
    // Widening a float to a double is exact, so these can be compared for equality.
    const std::vector<double> floatsAsDoubles (floats.begin(), floats.end());

    struct Case
    {
        const char* name;
        std::string raw;
        std::string rawFormat;
        std::string outputOptions;
        int channels;
        int bits;
        std::vector<double> expected; // interleaved
    };
    // Full scale is the largest positive integer of the width, so -32768 in 16 bits reads as
    // slightly less than -1. The six-channel row expects the first two channels: 1 and -1 on the
    // left, 2 and -2 on the right.
    const Case cases[] = {
        {"u8.wav", rawIntegers (bytes8, 1), "-r 44100 -e unsigned -b 8 -c 1", "", 1, 8, scaled (bytes8, 127.0, 128)},
        {"s16.wav", rawIntegers (ints16, 2), "-r 44100 -e signed -b 16 -c 2", "", 2, 16, scaled (ints16, 32767.0)},
        {"s24.wav", rawIntegers (ints24, 3), "-r 44100 -e signed -b 24 -c 2", "", 2, 24, scaled (ints24, 8388607.0)},
        {"s24pcm.wav", rawIntegers (ints24, 3), "-r 44100 -e signed -b 24 -c 2", "-t wavpcm", 2, 24, scaled (ints24, 8388607.0)},
        {"s32.wav", rawIntegers (ints32, 4), "-r 44100 -e signed -b 32 -c 2", "", 2, 32, scaled (ints32, 2147483647.0)},
        {"s32pcm.wav", rawIntegers (ints32, 4), "-r 44100 -e signed -b 32 -c 2", "-t wavpcm", 2, 32, scaled (ints32, 2147483647.0)},
        {"f32.wav", rawSamples (floats), "-r 44100 -e floating-point -b 32 -c 1", "", 1, 32, floatsAsDoubles},
        {"f64.wav", rawSamples (doubles), "-r 44100 -e floating-point -b 64 -c 2", "", 2, 64, doubles},
        {"s16x6.wav", rawIntegers ({1, 2, 3, 4, 5, 6, -1, -2, -3, -4, -5, -6}, 2), "-r 44100 -e signed -b 16 -c 6", "", 6, 16,
         scaled ({1, 2, 3, 4, 5, 6, -1, -2, -3, -4, -5, -6}, 32767.0)},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE (c.name);
        const std::string file = soxWrap (folder, c.raw, c.rawFormat, c.name, c.outputOptions);
        reader.open (c.name);
        EXPECT_EQ (reader.channels(), c.channels);
        EXPECT_EQ (reader.bitsPerSample(), c.bits);
        EXPECT_EQ (reader.fileRate(), 44100);
        EXPECT_EQ (reader.outputRate(), 44100);
        const size_t frames = c.expected.size() / static_cast<size_t> (c.channels);
        EXPECT_EQ (reader.framesLeft(), int64_t (frames));
        const Channels read = readAll();
        EXPECT_EQ (read.delivered, int32_t (frames));
        expectChannel (read.left, channelOf (c.expected, c.channels, 0), "left");
        // A mono file fills the left side alone, so the first right element must still hold the
        // marker.
        if (c.channels == 1)
            EXPECT_EQ (read.right[0], untouched);
        else
            expectChannel (read.right, channelOf (c.expected, c.channels, 1), "right");
    }
}

TEST_F (WaveReaderTest, Wave64ReadsLikeTheSameRiffFile)
{
    const std::vector<int64_t> ints24 = {1, -2, 8388607, -8388608, 4660, -4660, 77, -77};
    const std::string raw = rawIntegers (ints24, 3);
    soxWrap (folder, raw, "-r 44100 -e signed -b 24 -c 2", "stereo.wav");
    soxWrap (folder, raw, "-r 44100 -e signed -b 24 -c 2", "stereo.w64");

    reader.open ("stereo.wav");
    const Channels riff = readAll();
    reader.open ("stereo.w64");
    EXPECT_EQ (reader.channels(), 2);
    EXPECT_EQ (reader.fileRate(), 44100);
    const Channels wave64 = readAll();
    EXPECT_EQ (wave64.delivered, 4);
    // Whole arrays are compared, including the unwritten slot at the end, so both files must also
    // have the same number of frames.
    EXPECT_EQ (wave64.left, riff.left);
    EXPECT_EQ (wave64.right, riff.right);
    expectChannel (wave64.left, channelOf (scaled (ints24, 8388607.0), 2, 0), "left");
}

TEST_F (WaveReaderTest, AnOddChunkBeforeTheDataChangesNothing)
{
    const std::vector<int64_t> ints16 = {11, -12, 13, -14};
    const std::string plain = soxWrap (folder, rawIntegers (ints16, 2), "-r 44100 -e signed -b 16 -c 2", "plain.wav");
    // The payload is 5 bytes, so a pad byte follows it. A reader that skipped the declared size
    // alone would look for the data chunk one byte too early.
    openFile ("list.wav", spliceBeforeData (plain, riffChunk ("LIST", "INFOx")));
    const Channels read = readAll();
    EXPECT_EQ (read.delivered, 2);
    expectChannel (read.left, {11 / 32767.0, 13 / 32767.0}, "left");
    expectChannel (read.right, {-12 / 32767.0, -14 / 32767.0}, "right");
}

TEST_F (WaveReaderTest, AnALawFileIsRefused)
{
    // sox encodes the 16-bit input as A-law on output, which makes this a well-formed file in an
    // encoding the reader does not take.
    soxWrap (folder, rawIntegers ({100, -100, 2000, -2000}, 2), "-r 8000 -e signed -b 16 -c 1", "alaw.wav", "-e a-law");
    EXPECT_THROW (reader.open ("alaw.wav"), Text);
}

// ---- Hand-built files ----------------------------------------------------------------

TEST_F (WaveReaderTest, HandBuiltEncodingsReadAsTheirFormatSays)
{
    const uint32_t nanBits = 0x7FC00000u, infinityBits = 0x7F800000u, denormalBits = 0x00000001u, halfBits = 0x3F000000u;
    const std::string floatData = le32 (nanBits) + le32 (infinityBits) + le32 (denormalBits) + le32 (halfBits);
    // A NaN, minus infinity and 0.25, as IEEE 754 doubles.
    const std::string doubleData = le64 (0x7FF8000000000000ull) + le64 (0xFFF0000000000000ull) + le64 (0x3FD0000000000000ull);
    struct Case
    {
        const char* name;
        std::string file;
        std::vector<double> left; // mono files
    };
    // The 12-bit row shows that the container sets the scale: 0x7FF0 is 32752 and is divided by
    // 32767, not by a 12-bit maximum. The oversized row claims 1000 data bytes but holds 4, which
    // is two 16-bit frames. The partial row has 5 bytes, so the fifth is left out.
    const Case cases[] = {
        {"non-finite floats read as 0, a denormal as 0",
         riffFile (riffChunk ("fmt ", formatPayload (3, 1, 48000, 32)) + riffChunk ("data", floatData)), {0.0, 0.0, 0.0, 0.5}},
        {"non-finite doubles read as 0",
         riffFile (riffChunk ("fmt ", formatPayload (3, 1, 48000, 64)) + riffChunk ("data", doubleData)), {0.0, 0.0, 0.25}},
        {"extensible float",
         riffFile (riffChunk ("fmt ", extensibleFormatPayload (1, 48000, 32, 3)) + riffChunk ("data", le32 (halfBits))), {0.5}},
        {"extensible PCM",
         riffFile (riffChunk ("fmt ", extensibleFormatPayload (1, 48000, 16, 1)) + riffChunk ("data", le16 (-32767))), {-1.0}},
        {"12 bits sit in a 16-bit container",
         riffFile (riffChunk ("fmt ", formatPayload (1, 1, 48000, 12)) + riffChunk ("data", le16 (0x7FF0) + le16 (-16))),
         {32752 / 32767.0, -16 / 32767.0}},
        {"a data size beyond the file reads what is there",
         riffFile (riffChunk ("fmt ", formatPayload (1, 1, 48000, 16)) + "data" + le32 (1000) + le16 (5) + le16 (6)),
         {5 / 32767.0, 6 / 32767.0}},
        {"a partial trailing frame is never read",
         riffFile (riffChunk ("fmt ", formatPayload (1, 1, 48000, 16)) + riffChunk ("data", le16 (5) + le16 (6) + "x")),
         {5 / 32767.0, 6 / 32767.0}},
        {"a Wave64 format chunk of 40 bytes plus padding",
         wave64File (wave64Chunk (formatGuid, formatPayload (1, 1, 48000, 16) + le16 (0)) + wave64Chunk (dataGuid, le16 (9))),
         {9 / 32767.0}},
    };
    int fileNumber = 0;
    for (const Case& c : cases)
    {
        SCOPED_TRACE (c.name);
        // One file each: the store keeps a loaded name's bytes.
        openFile ("hand" + std::to_string (++fileNumber) + ".wav", c.file);
        const Channels read = readAll();
        EXPECT_EQ (read.delivered, int32_t (c.left.size()));
        expectChannel (read.left, c.left, "left");
        EXPECT_EQ (read.right[0], untouched);
    }
}

// What a reader of the whole file (the import) checks besides the samples:
// the non-finite samples it read as 0, and a data chunk that runs past the
// file's end.
TEST_F (WaveReaderTest, NonFiniteSamplesAreCountedAndADataChunkPastTheEndIsNoted)
{
    // A NaN, 0.5 and minus infinity: two of the three samples count as non-finite.
    const std::string nans = le32 (0x7FC00000u) + le32 (0x3F000000u) + le32 (0xFF800000u);
    openFile ("nan.wav", riffFile (riffChunk ("fmt ", formatPayload (3, 1, 48000, 32)) + riffChunk ("data", nans)));
    // The values are not needed here; the read runs through all samples so that the count below
    // covers the whole file.
    readAll();
    EXPECT_EQ (reader.nonFiniteSamples(), 2);
    EXPECT_FALSE (reader.dataCutShort());
    openFile ("short.wav", riffFile (riffChunk ("fmt ", formatPayload (1, 1, 48000, 16)) + "data" + le32 (1000) + le16 (5)));
    EXPECT_EQ (reader.nonFiniteSamples(), 0); // counted per open
    // Known as soon as the file is open, before any sample is read.
    EXPECT_TRUE (reader.dataCutShort());
    // The chunk claims 1000 bytes, but the 2 that exist make one frame.
    EXPECT_EQ (readAll().delivered, 1);
}

// A pick names the channels reads deliver (or silence for a side); a file
// without a picked channel is refused; without a pick, the first two.
TEST_F (WaveReaderTest, PickedChannelsAreReadAndAFileWithoutThemIsRefused)
{
    const std::vector<int64_t> quad = {1, 2, 3, 4, -1, -2, -3, -4};
    const std::string quadFile = riffFile (riffChunk ("fmt ", formatPayload (1, 4, 44100, 16)) + riffChunk ("data", rawIntegers (quad, 2)));
    const std::string monoFile = riffFile (riffChunk ("fmt ", formatPayload (1, 1, 44100, 16)) + riffChunk ("data", rawIntegers ({7, -7}, 2)));
    folder.writeFile ("quad.wav", quadFile);
    folder.writeFile ("mono.wav", monoFile);
    struct Case
    {
        const char* file;
        // The -2 is this table's own mark for clearing the pick and is never passed to the reader.
        int32_t left, right; // picks; -2: none
        std::vector<double> expectedLeft, expectedRight;
    };
    const double q = 1.0 / 32767.0;
    // Picks count from 0, so 2 and 1 on the four-channel file give its third and second channels.
    // A pick may name one channel for both sides, as the first mono row does, and a silent side is
    // written with zeros instead of being left alone.
    const Case cases[] = {
        {"quad.wav", 2, 1, {3 * q, -3 * q}, {2 * q, -2 * q}},
        {"quad.wav", 0, 3, {1 * q, -1 * q}, {4 * q, -4 * q}},
        {"quad.wav", WaveReader::silentSide, 1, {0.0, 0.0}, {2 * q, -2 * q}},
        {"quad.wav", -2, -2, {1 * q, -1 * q}, {2 * q, -2 * q}},
        {"mono.wav", 0, 0, {7 * q, -7 * q}, {7 * q, -7 * q}},
        {"mono.wav", 0, WaveReader::silentSide, {7 * q, -7 * q}, {0.0, 0.0}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE (std::string (c.file) + " " + std::to_string (c.left) + " " + std::to_string (c.right));
        // A pick outlasts an open, so the row without one has to clear what the row before it set.
        if (c.left == -2)
            reader.clearChannelPick();
        else
            reader.pickChannels (c.left, c.right);
        reader.open (c.file);
        // Holds for the mono file too, because its rows pick something for the right side.
        EXPECT_TRUE (reader.writesRight());
        const Channels read = readAll();
        EXPECT_EQ (read.delivered, 2);
        expectChannel (read.left, c.expectedLeft, "left");
        expectChannel (read.right, c.expectedRight, "right");
    }
    // Four channels have indices 0 to 3, so 4 is the first one missing.
    reader.pickChannels (4, 0);
    EXPECT_THROW (reader.open ("quad.wav"), Text);
    // The right pick is what fails here: a mono file has channel 0 alone.
    reader.pickChannels (0, 1);
    EXPECT_THROW (reader.open ("mono.wav"), Text);
}

TEST_F (WaveReaderTest, StereoFramesWithAPartialTrailingFrameAndReadsPastTheEnd)
{
    // Three whole 4-byte frames and two stray bytes.
    openFile ("partial.wav", riffFile (riffChunk ("fmt ", formatPayload (1, 2, 44100, 16))
                                       + riffChunk ("data", rawIntegers ({1, 2, 3, 4, 5, 6, 7}, 2))));
    EXPECT_EQ (reader.framesLeft(), 3);
    // Larger than the file, so the requests for 5 frames below still have room for what they might
    // write.
    std::vector<double> left (8, untouched), right (8, untouched);
    EXPECT_EQ (reader.read (2, left.data(), right.data()), 2);
    EXPECT_EQ (reader.read (5, left.data() + 2, right.data() + 2), 1); // more than is left: what is left
    EXPECT_EQ (reader.read (5, left.data() + 3, right.data() + 3), 0); // after the end: nothing
    // The fourth element is where the read after the end was pointed, so finding the marker there
    // shows it wrote nothing.
    expectChannel (left, {1 / 32767.0, 3 / 32767.0, 5 / 32767.0, untouched}, "left");
    expectChannel (right, {2 / 32767.0, 4 / 32767.0, 6 / 32767.0, untouched}, "right");
    EXPECT_EQ (reader.framesLeft(), 0);
}

TEST_F (WaveReaderTest, LongDataReadsAcrossBlocks)
{
    // 6-byte frames: 170 per 1020-byte block, so 1000 frames take six blocks.
    std::vector<int64_t> samples;
    for (int64_t i = 0; i < 1000; ++i)
    {
        // Runs from -4000000 to 3992000, inside the 24-bit range. The two channels follow
        // different patterns, so a swapped side or a frame lost at a block boundary would show.
        samples.push_back (i * 8000 - 4000000);
        samples.push_back (-i);
    }
    openFile ("long.wav", riffFile (riffChunk ("fmt ", formatPayload (1, 2, 44100, 24)) + riffChunk ("data", rawIntegers (samples, 3))));
    // The largest multiple of the 6-byte frame that fits in 1024, so no frame is split between two
    // blocks.
    EXPECT_EQ (reader.blockBytes(), 1020);
    const Channels read = readAll();
    EXPECT_EQ (read.delivered, 1000);
    const std::vector<double> expected = scaled (samples, 8388607.0);
    expectChannel (read.left, channelOf (expected, 2, 0), "left");
    expectChannel (read.right, channelOf (expected, 2, 1), "right");
}

TEST_F (WaveReaderTest, MalformedFilesAreRefusedQuicklyWithoutLargeRequests)
{
    // Valid pieces that the cases below combine with a broken one, put in the wrong order, or
    // leave out.
    const std::string fmt16 = riffChunk ("fmt ", formatPayload (1, 1, 44100, 16));
    const std::string data4 = riffChunk ("data", le16 (1) + le16 (2));
    const std::string w64Fmt = wave64Chunk (formatGuid, formatPayload (1, 1, 44100, 16));
    const std::string w64Data = wave64Chunk (dataGuid, le16 (1));
    struct Case
    {
        const char* name;
        std::string file;
    };
    // Some rows sit just past a limit. 513 channels of 2 bytes make a 1026-byte frame, over 1024.
    // Three data bytes are less than one 4-byte stereo frame. A Wave64 format chunk with 8 payload
    // bytes is 32 bytes long with its header, below 40. The size 0x80000000 is negative when taken
    // as a signed 32-bit number.
    const Case cases[] = {
        {"empty", ""},
        {"short", "RIFF"},
        {"neither RIFF nor Wave64", std::string (64, 'x')},
        {"data before the format chunk", riffFile (data4 + fmt16)},
        {"no format chunk", riffFile (data4)},
        {"no data chunk", riffFile (fmt16)},
        {"empty data chunk", riffFile (fmt16 + riffChunk ("data", ""))},
        {"negative chunk size", riffFile (riffChunk ("junk", "", 0x80000000) + fmt16 + data4)},
        {"negative data size", riffFile (fmt16 + "data" + le32 (-8) + le16 (1) + le16 (2))},
        {"format chunk below 16 bytes", riffFile (riffChunk ("fmt ", formatPayload (1, 1, 44100, 16).substr (0, 14)) + data4)},
        {"huge format chunk", riffFile ("fmt " + le32 (0x7FFFFFF0) + formatPayload (1, 1, 44100, 16) + data4)},
        {"no channels", riffFile (riffChunk ("fmt ", formatPayload (1, 0, 44100, 16)) + data4)},
        {"negative channels", riffFile (riffChunk ("fmt ", formatPayload (1, -1, 44100, 16)) + data4)},
        {"rate 0", riffFile (riffChunk ("fmt ", formatPayload (1, 1, 0, 16)) + data4)},
        {"negative rate", riffFile (riffChunk ("fmt ", formatPayload (1, 1, -44100, 16)) + data4)},
        {"0 bits", riffFile (riffChunk ("fmt ", formatPayload (1, 1, 44100, 0)) + data4)},
        {"5-byte samples", riffFile (riffChunk ("fmt ", formatPayload (1, 1, 44100, 40)) + riffChunk ("data", std::string (10, 'x')))},
        {"8-byte PCM", riffFile (riffChunk ("fmt ", formatPayload (1, 1, 44100, 64)) + riffChunk ("data", std::string (16, 'x')))},
        {"2-byte float", riffFile (riffChunk ("fmt ", formatPayload (3, 1, 44100, 16)) + data4)},
        {"frames over 1024 bytes", riffFile (riffChunk ("fmt ", formatPayload (1, 513, 44100, 16)) + riffChunk ("data", std::string (2052, 'x')))},
        {"no whole frame", riffFile (riffChunk ("fmt ", formatPayload (1, 2, 44100, 16)) + riffChunk ("data", "xyz"))},
        {"A-law", riffFile (riffChunk ("fmt ", formatPayload (6, 1, 8000, 8)) + data4)},
        {"ADPCM", riffFile (riffChunk ("fmt ", formatPayload (2, 1, 8000, 4)) + data4)},
        {"extensible format of 18 bytes", riffFile (riffChunk ("fmt ", formatPayload (0xFFFE, 1, 44100, 16) + le16 (0)) + data4)},
        {"extensible A-law", riffFile (riffChunk ("fmt ", extensibleFormatPayload (1, 8000, 8, 6)) + data4)},
        {"Wave64 chunk below 24 bytes", wave64File (wave64Chunk (guidBytes ({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}), "", 8) + w64Fmt + w64Data)},
        {"Wave64 chunk of size 0", wave64File (wave64Chunk (formatGuid, "", 0) + w64Data)},
        {"Wave64 format below 40 bytes", wave64File (wave64Chunk (formatGuid, formatPayload (1, 1, 44100, 16).substr (0, 8)) + w64Data)},
        {"Wave64 huge chunk", wave64File (dataGuid + le64 (~0ull) + w64Fmt + w64Data)},
        {"Wave64 data before format", wave64File (w64Data + w64Fmt)},
        {"Wave64 header only", wave64File ("")},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE (c.name);
        // A new pool and store for each case: the file name is reused, so a shared store could
        // serve the previous case's bytes, and the pool's largest request has to belong to this
        // case alone.
        CountedRef<MemoryPool> casePool = makeCounted<MemoryPool>();
        CountedRef<FileStore> caseStore = makeCounted<FileStore> (casePool, Text (folder.withSlash().c_str()));
        WaveReader caseReader (caseStore, casePool);
        folder.writeFile ("bad.wav", c.file);
        // Started after the file is written, so the tally covers the open and not the setup.
        testing_support::WorkTallyScope work;
        try
        {
            caseReader.open ("bad.wav");
            // Reached when open did not throw. It is not fatal, so the limits below are still
            // checked.
            ADD_FAILURE() << "accepted";
        }
        catch (const Text& error)
        {
            // The message has to name the file it refuses.
            EXPECT_NE (std::string (error.view()).find ("bad.wav"), std::string::npos) << error.text();
        }
        // Refused after a few header reads: no walk over a size the file claims.
        EXPECT_LE (work.tally().storeCalls, 64u);
        // Memory may grow with the real file but not with a claimed size: the huge format chunk
        // declares 0x7FFFFFF0 bytes, and a request for that many would fail here.
        EXPECT_LE (casePool->largestRequestBytes(), int64_t (c.file.size()) + 65536);
        EXPECT_FALSE (caseReader.foundData());
    }
}

TEST_F (WaveReaderTest, AFileTooLongOnceResampledIsRefused)
{
    // 48 Hz to 48 kHz converts by 1000 (three stages of 10): 2.2 million
    // frames would become 2.2 billion.
    const int32_t frames = 2200000;
    // One byte is one mono 8-bit frame, and 0x80 is silence in unsigned samples.
    std::string data (frames, '\x80');
    openFile ("slow.wav", riffFile (riffChunk ("fmt ", formatPayload (1, 1, 48, 8)) + riffChunk ("data", data)));
    EXPECT_EQ (reader.framesLeft(), frames); // at its own rate it is fine

    // The same file is opened again with a target rate. The resampled length, 2,200,000,000, is
    // above 2,147,483,647, the largest 32-bit signed integer.
    reader.setTargetRate (48000);
    EXPECT_THROW (reader.open ("slow.wav"), Text);
    // The refusal has to come before any buffer for the converted length is requested.
    EXPECT_LE (pool->largestRequestBytes(), int64_t (data.size()) + 65536);
}

// ---- Resampling ------------------------------------------------------------------------

TEST_F (WaveReaderTest, ResampledReadsDeliverWhatTheConverterGives)
{
    constexpr int32_t frames = 600;
    // A fixed seed, so a failure can be repeated with the same samples.
    std::mt19937 random (17);
    std::uniform_int_distribution<int> sample (-32768, 32767);
    std::vector<int64_t> interleaved;
    for (int32_t i = 0; i < 2 * frames; ++i)
        interleaved.push_back (sample (random));
    soxWrap (folder, rawIntegers (interleaved, 2), "-r 44100 -e signed -b 16 -c 2", "hall.wav");

    reader.setTargetRate (48000);
    reader.open ("hall.wav");
    EXPECT_EQ (reader.fileRate(), 44100);
    EXPECT_EQ (reader.outputRate(), 48000);
    // An index of 0 or more means a conversion plan is in use; without resampling it is -1.
    ASSERT_GE (reader.planIndex(), 0);
    EXPECT_DOUBLE_EQ (reader.ratio(), 48000.0 / 44100.0);

    // 600 frames times 48000/44100 is about 653.06, so 654 output frames are asked for.
    const auto wanted = static_cast<int32_t> (std::ceil (frames * reader.ratio()));
    std::vector<double> left (size_t (wanted), untouched), right (size_t (wanted), untouched);
    const int32_t delivered = reader.read (wanted, left.data(), right.data());

    const std::vector<double> expected = scaled (interleaved, 32767.0);
    CountedRef<RatePlanTable> table = makeCounted<RatePlanTable> (pool);
    SampleRateConverter converter (pool, table);
    const int32_t plan = table->findNearest (44100, 48000);
    // The converter takes one channel at a time, so the expected output is made separately from
    // each side of the interleaved samples, with the same plan.
    for (const int channel : {0, 1})
    {
        const std::vector<double> input = channelOf (expected, 2, channel);
        int32_t convertedLength = 0;
        double reached = 48000;
        const double* converted = converter.convert (input.data(), frames, convertedLength, 44100, reached, int16_t (plan));
        // The reader delivers the converter's full length unless the request was smaller.
        ASSERT_EQ (delivered, std::min (convertedLength, wanted));
        const std::vector<double>& read = channel == 0 ? left : right;
        // Exact equality, with a fatal check so that one early difference does not print hundreds
        // of failures.
        for (int32_t i = 0; i < delivered; ++i)
            ASSERT_EQ (read[size_t (i)], converted[i]) << "channel " << channel << " at " << i;
    }
    EXPECT_EQ (reader.framesLeft(), 0);
}

TEST_F (WaveReaderTest, ConversionOverflowReadsAsZeroNotInfinity)
{
    // Doubles near the largest finite value overflow in the filter sums.
    std::string data;
    // The sign changes with each sample and the size is close to the double maximum of about
    // 1.8e308, so adding a few weighted samples can exceed it.
    for (int i = 0; i < 64; ++i)
        data += rawSamples (std::vector<double> {(i % 2 == 0 ? 1.7e308 : -1.7e308)});
    openFile ("loud.wav", riffFile (riffChunk ("fmt ", formatPayload (3, 1, 44100, 64)) + riffChunk ("data", data)));
    // Read first at the file's own rate: the stored samples are finite and arrive unchanged, so a
    // non-finite value further down could come only from the conversion.
    const Channels plain = readAll();
    EXPECT_EQ (plain.left[0], 1.7e308);

    reader.setTargetRate (48000);
    reader.open ("loud.wav");
    std::vector<double> left (200, untouched);
    // 64 frames become about 70, so 100 asks for all of them. One array serves both sides because
    // the file is mono.
    const int32_t delivered = reader.read (100, left.data(), left.data());
    ASSERT_GT (delivered, 0);
    for (int32_t i = 0; i < delivered; ++i)
        EXPECT_TRUE (std::isfinite (left[size_t (i)])) << i;
}

TEST_F (WaveReaderTest, TheTargetRateTakesEffectAtTheNextOpen)
{
    soxWrap (folder, rawIntegers ({1, 2, 3, 4}, 2), "-r 48000 -e signed -b 16 -c 1", "same.wav");
    reader.setTargetRate (48000);
    reader.open ("same.wav"); // equal rates: no plan
    // With the target equal to the file's rate there is nothing to convert, even though a target
    // is set.
    EXPECT_EQ (reader.planIndex(), -1);
    EXPECT_EQ (reader.ratio(), 1.0);
    EXPECT_EQ (readAll().delivered, 4);

    reader.setTargetRate (96000);
    // The open file keeps the rate it was opened with, so a change of target cannot alter a read
    // already under way.
    EXPECT_EQ (reader.outputRate(), 48000); // until the next open
    reader.open ("same.wav");
    EXPECT_EQ (reader.outputRate(), 96000);
    EXPECT_EQ (reader.ratio(), 2.0);

    reader.setTargetRate (-1);
    // Already false before the next open, unlike the output rate above, which waits for it.
    EXPECT_FALSE (reader.isResampling());
    reader.open ("same.wav");
    // Back to the file's own rate, and the read below delivers the original four frames again.
    EXPECT_EQ (reader.outputRate(), 48000);
    EXPECT_EQ (readAll().delivered, 4);
}

TEST_F (WaveReaderTest, EachOpenClosesTheFileBefore)
{
    soxWrap (folder, rawIntegers ({1, 2}, 2), "-r 48000 -e signed -b 16 -c 1", "a.wav");
    soxWrap (folder, rawIntegers ({3, 4}, 2), "-r 48000 -e signed -b 16 -c 1", "b.wav");
    reader.open ("a.wav");
    // Remembered so the store can be asked about this entry after the reader has moved on.
    const int32_t first = reader.entryId();
    reader.open ("b.wav");
    EXPECT_NE (reader.entryId(), first);
    EXPECT_TRUE (store->entryImage (first).loaded); // closing keeps a memory entry
    EXPECT_TRUE (reader.isOpen());
    // The failed open has already let go of b.wav, so the reader ends up closed and does not fall
    // back to the earlier file.
    EXPECT_THROW (reader.open ("missing.wav"), Text);
    EXPECT_FALSE (reader.isOpen());
    // With no file open the read returns before it touches the arrays, which is why null pointers
    // are fine here.
    EXPECT_EQ (reader.read (4, nullptr, nullptr), 0);
}

} // namespace wave_reader_test
