/*
 * Checks the PNG codec from three sides: pictures written and read back, files made by another
 * encoder whose pixels follow known formulas, and damaged or oversized data that must be refused.
 * For the size checks, files are assembled here chunk by chunk with correct checksums, so that a
 * refusal is due to the size and not to a malformed header. The bitmap tests also capture the
 * kit's log, because a failed load is reported there and leaves an empty or unchanged bitmap.
 */
#include "platform/gui/PngCodec.h"
#include "platform/gui/Bitmap.h"
#include "tests/platform/gui/GuiTestSupport.h"
#include "tests/support/TempFolder.h"

#include <array>
#include <cstdio>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <iterator>

namespace png_codec_test
{

using gui_test_support::CapturedLog;

std::vector<uint8_t> readFile (const std::string& path)
{
    std::ifstream file (path, std::ios::binary);
    return {std::istreambuf_iterator<char> (file), std::istreambuf_iterator<char>()};
}

// The seeds are also the decoder's fuzzing corpus, so changing a file there changes what these
// tests read. The source root comes from a macro that the build has to define.
std::string seedPath (const std::string& name)
{
    return std::string (ZORVAN_SOURCE_DIR) + "/fuzz/corpus/fuzz_png_decode/" + name;
}

// The CRC-32 that PNG chunks carry, computed bit by bit without a table. Subtracting the low bit
// from zero gives a mask of all ones or all zeros, which applies the polynomial just when that bit
// is set. The register starts as all ones and is inverted at the end, as the format demands.
uint32_t crc32 (const uint8_t* data, size_t size)
{
    uint32_t crc = 0xffffffffu;
    for (size_t i = 0; i < size; ++i)
    {
        crc ^= data[i];
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// The highest byte goes first, as PNG stores its numbers: 16385 becomes 00 00 40 01.
void appendBigEndian (std::vector<uint8_t>& bytes, uint32_t value)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        bytes.push_back (static_cast<uint8_t> (value >> shift));
}

// The length counts the data alone, while the checksum covers the type and the data. That is why
// the start of the type is remembered after the length has been written.
void appendChunk (std::vector<uint8_t>& bytes, const char* type, const std::vector<uint8_t>& data)
{
    appendBigEndian (bytes, static_cast<uint32_t> (data.size()));
    const size_t typeStart = bytes.size();
    bytes.insert (bytes.end(), type, type + 4);
    bytes.insert (bytes.end(), data.begin(), data.end());
    appendBigEndian (bytes, crc32 (bytes.data() + typeStart, bytes.size() - typeStart));
}

// A well-formed header of the given size (RGBA, 8 bits) and an empty image.
std::vector<uint8_t> headerOnly (uint32_t width, uint32_t height)
{
    std::vector<uint8_t> bytes = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    std::vector<uint8_t> header;
    appendBigEndian (header, width);
    appendBigEndian (header, height);
    // Bit depth 8 and colour type 6, then the default compression and filter methods and no
    // interlacing.
    header.insert (header.end(), {8, 6, 0, 0, 0});
    appendChunk (bytes, "IHDR", header);
    // The empty image chunk lets a header pass its checks and makes decoding fail afterwards, so a
    // caller can tell a refused size from missing data.
    appendChunk (bytes, "IDAT", {});
    appendChunk (bytes, "IEND", {});
    return bytes;
}

TEST (PngCodec, RoundTripKeepsEveryByte)
{
    for (const auto& [width, height] : std::vector<std::pair<int32_t, int32_t>> {{1, 1}, {37, 23}, {2000, 1}, {1, 300}})
    {
        // Alpha is random too, so the colours of transparent pixels must survive as well. The seed
        // comes from the size, 37 x 23 giving 1170, which makes each run use the same bytes.
        const gui::Image picture
            = gui_test_support::randomPicture (width, height, static_cast<uint32_t> (width * 31 + height), false);
        const std::vector<uint8_t> encoded = gui::encodePng (picture);
        ASSERT_FALSE (encoded.empty());
        std::string error;
        EXPECT_EQ (gui::decodePng (encoded, &error), picture) << width << " x " << height << ": " << error;
    }
}

TEST (PngCodec, FileRoundTripGoesThroughATemporaryFile)
{
    testing_support::TempFolder folder;
    const std::string path = folder.path() + "/picture.png";
    const gui::Image picture = gui_test_support::randomPicture (5, 4, 7, true);
    ASSERT_TRUE (gui::writePngFile (path, picture));
    EXPECT_EQ (gui::readPngFile (path), picture);
    // A successful write must not leave its temporary file beside the picture.
    std::FILE* leftover = std::fopen ((path + ".tmp").c_str(), "rb");
    EXPECT_EQ (leftover, nullptr);
    EXPECT_FALSE (gui::writePngFile (folder.path() + "/no/such/folder/x.png", picture));
    // An image without pixels encodes to no bytes at all.
    EXPECT_TRUE (gui::encodePng (gui::Image()).empty());
}

// Files written by the seed maker (Python and zlib, not libpng); the
// expected pixels follow its formulas.
struct SeedCase
{
    const char* name;
    int32_t width;
    int32_t height;
    std::function<gui::Colour (int32_t, int32_t)> expected;
};

TEST (PngCodec, DecodesEveryColourTypeOfFilesMadeElsewhere)
{
    const std::array<gui::Colour, 4> palette = {{{255, 0, 0, 255}, {0, 255, 0, 128}, {0, 0, 255, 0}, {10, 20, 30, 255}}};
    auto grey = [] (int v, int a = 255) { return gui::Colour {uint8_t (v), uint8_t (v), uint8_t (v), uint8_t (a)}; };
    // In the one-bit file the leftmost pixel is the highest bit: row 0 is 10110010, so x = 0 is 1
    // and becomes 255, while x = 1 is 0.
    const SeedCase cases[] = {
        {"grey8.png", 5, 3, [&] (int x, int y) { return grey ((x * 40 + y * 70) % 256); }},
        {"grey1.png", 8, 2, [&] (int x, int y) { return grey (((y == 0 ? 0b10110010 : 0b01001101) >> (7 - x) & 1) * 255); }},
        {"grey-alpha8.png", 3, 2, [&] (int x, int y) { return grey (x * 100, 255 - y * 100); }},
        {"rgb8-filters.png", 4, 6,
            [] (int x, int y) {
                return gui::Colour {uint8_t (x * 60 + y), uint8_t (y * 40), uint8_t ((x * y * 13) % 256), 255};
            }},
        {"rgba8-interlaced.png", 9, 9,
            [] (int x, int y) {
                return gui::Colour {uint8_t (x * 20), uint8_t (y * 25), uint8_t ((x + y) * 10), uint8_t (255 - x * 10 - y)};
            }},
        {"palette-trns.png", 4, 2, [&] (int x, int y) { return palette[size_t ((x + y) % 4)]; }},
        {"rgb16-srgb.png", 2, 2,
            [] (int x, int y) {
                // Sixteen-bit samples are expected back as eight bits: the pixel at 1, 1 is 150,
                // 170, 190.
                return gui::Colour {
                    uint8_t (x * 100 + y * 50), uint8_t (x * 100 + y * 50 + 20), uint8_t (x * 100 + y * 50 + 40), 255};
            }},
    };
    for (const SeedCase& c : cases)
    {
        std::string error;
        const gui::Image picture = gui::decodePng (readFile (seedPath (c.name)), &error);
        // The sizes are fatal checks, so the loops below do not read pixels outside a picture of
        // the wrong size.
        ASSERT_EQ (picture.width(), c.width) << c.name << ": " << error;
        ASSERT_EQ (picture.height(), c.height) << c.name;
        for (int32_t y = 0; y < c.height; ++y)
            for (int32_t x = 0; x < c.width; ++x)
                ASSERT_EQ (picture.pixel (x, y), c.expected (x, y)) << c.name << " at " << x << ", " << y;
    }
}

TEST (PngCodec, BadDataGivesAnEmptyBitmapAndALogLine)
{
    const std::vector<uint8_t> whole = gui::encodePng (gui_test_support::randomPicture (40, 30, 3, false));
    const std::vector<std::vector<uint8_t>> bad = {
        {},
        {whole.begin(), whole.begin() + 8}, // the signature alone
        {whole.begin(), whole.begin() + static_cast<ptrdiff_t> (whole.size() / 2)}, // cut inside the image data
        readFile (seedPath ("truncated.png")),
        std::vector<uint8_t> (100, 0x89),
    };
    for (size_t i = 0; i < bad.size(); ++i)
    {
        // A fresh log for each case, so that the count below is that case's alone: one line, even
        // for empty data.
        CapturedLog log;
        const gui::Bitmap bitmap {std::span<const uint8_t> (bad[i])};
        EXPECT_EQ (bitmap.width(), 0) << "case " << i;
        EXPECT_EQ (bitmap.height(), 0) << "case " << i;
        ASSERT_EQ (log.lines().size(), 1u) << "case " << i;
        EXPECT_NE (log.lines()[0].find ("PNG"), std::string::npos) << log.lines()[0];
    }
}

TEST (PngCodec, RefusesHugeSidesBeforeDecoding)
{
    struct SizeCase
    {
        uint32_t width;
        uint32_t height;
    };
    // The first two exceed the side limit of 16384. The third keeps within it but needs 16384 *
    // 1025 * 4 = 67174400 bytes, more than 64 MiB (67108864). The last has a pixel count that
    // would overflow 32 bits.
    for (const SizeCase c : {SizeCase {16385, 1}, SizeCase {1, 16385}, SizeCase {16384, 1025}, SizeCase {1000000, 1000000}})
    {
        std::string error;
        EXPECT_TRUE (gui::decodePng (headerOnly (c.width, c.height), &error).isEmpty());
        // The word in the message is what separates a size refusal from other decoding errors, so
        // rewording it breaks this test and the check at its end.
        EXPECT_NE (error.find ("refused"), std::string::npos) << c.width << " x " << c.height << ": " << error;
    }
    EXPECT_TRUE (gui::decodePng (headerOnly (0x7fffffff, 0x7fffffff)).isEmpty()); // beyond the format's own limit
    // 64 MiB exactly passes the size check and fails only for want of image data.
    std::string error;
    EXPECT_TRUE (gui::decodePng (headerOnly (16384, 1024), &error).isEmpty());
    EXPECT_EQ (error.find ("refused"), std::string::npos) << error;
}

TEST (PngCodec, ReplacingAPictureKeepsTheOldOneWhenTheNewIsBad)
{
    // Captures the whole test, so the single line counted at the end must come from the junk; the
    // two good pictures log nothing.
    CapturedLog log;
    gui::Bitmap bitmap (gui::encodePng (gui::Image (3, 2, {1, 2, 3, 255})));
    ASSERT_EQ (bitmap.width(), 3);
    const std::vector<uint8_t> junk (20, 7);
    EXPECT_FALSE (bitmap.loadPng (junk));
    EXPECT_EQ (bitmap.width(), 3);
    EXPECT_TRUE (bitmap.loadPng (gui::encodePng (gui::Image (5, 1, {9, 9, 9, 128}))));
    EXPECT_EQ (bitmap.width(), 5);
    // The opacity follows the new picture, whose alpha is 128, and is not kept from the opaque
    // first one.
    EXPECT_FALSE (bitmap.isOpaque());
    EXPECT_EQ (log.lines().size(), 1u);
}

} // namespace png_codec_test
