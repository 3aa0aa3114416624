/*
 * Checks how separator-delimited text becomes doubles, first through RawVectorFile alone and then
 * through VectorFileOpener. The fixture writes a text into a temporary folder, opens it by name in
 * a FileStore on that folder, and takes the count from loadText before parse fills an array of
 * that size. One table of texts runs twice, in the default locale and in a comma-decimal one, so
 * both must give identical values. The last tests compare sox's text output with the same file
 * read as sound, and bound the work of a large load.
 */
#include "program/vectors/RawVectorFile.h"

#include "program/vectors/VectorFileOpener.h"
#include "program/vectors/WaveReader.h"
#include "tests/program/vectors/WaveFixtures.h"
#include "tests/support/CommaLocale.h"
#include "tests/support/AllocationCounter.h"
#include "tests/support/TempFolder.h"
#include "tests/support/WorkTallyScope.h"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

namespace raw_vector_file_test
{

struct TextCase
{
    const char* text;
    // One value per ';' in the text. Characters after the last ';' are dropped, so "1;2;3" gives 1
    // and 2 but not 3.
    std::vector<double> values;
};

// The decimal grammar in the C locale: ';' ends a value, '\n' vanishes,
// a value is its leading number or 0.
const TextCase textCases[] = {
    {"0.5;\r\n-0.25;\r\n", {0.5, -0.25}},
    {"1;2;3", {1.0, 2.0}},
    {";;", {0.0, 0.0}},
    {"1,5;", {1.0}},
    {"", {}},
    {"no separator at all", {}},
    {"0x10;", {0.0}},
    {"1e999;-1e999;", {0.0, 0.0}},
    {"1e-400;", {0.0}},
    {" \t+.5;-2.;1.5e2;2E-3x;", {0.5, -2.0, 150.0, 0.002}},
    {"1e;1e+;.;-;e5;abc;", {1.0, 1.0, 0.0, 0.0, 0.0, 0.0}},
    {"1\n2;3\n\n;", {12.0, 3.0}},
    {"inf;nan;", {0.0, 0.0}},
    {"0.1;", {0.1}},
};

// Gives each test its own folder, pool and store, so file names cannot clash between tests.
class RawVectorFileTest : public ::testing::Test
{
protected:
    RawVectorFileTest()
        : pool (makeCounted<MemoryPool>()), store (makeCounted<FileStore> (pool, Text (folder.withSlash().c_str())))
    {
    }

    // The values of a text through loadText and parse.
    std::vector<double> readText (const std::string& name, const std::string& text)
    {
        folder.writeFile (name, text);
        RawVectorFile reader (pool, store);
        reader.open (Text (name.c_str()));
        const int32_t count = reader.loadText();
        // The extra slot holds a marker: were parse to write one value more than loadText counted,
        // the 7.0 there would change. It also keeps data() pointing at real storage when the count
        // is 0.
        std::vector<double> values (size_t (count) + 1, 7.0);
        EXPECT_EQ (reader.parse (values.data(), RawVectorFile::Output::values), count);
        EXPECT_EQ (values[size_t (count)], 7.0); // nothing written past the count
        values.resize (size_t (count));
        return values;
    }

    void checkTextCases (const char* prefix)
    {
        // The number gives each case a file name of its own, because a store keeps the bytes of a
        // name it has loaded.
        int number = 0;
        for (const TextCase& c : textCases)
        {
            std::string name (prefix);
            name += std::to_string (++number);
            name += ".csv";
            EXPECT_EQ (readText (name, c.text), c.values) << '"' << c.text << '"';
        }
    }

    // Must stay declared before the store, which is built from this folder's path; members are
    // constructed in declaration order.
    testing_support::TempFolder folder;
    CountedRef<MemoryPool> pool;
    CountedRef<FileStore> store;
};

TEST_F (RawVectorFileTest, ValuesFollowTheDecimalGrammar)
{
    checkTextCases ("c");
}

TEST_F (RawVectorFileTest, ValuesIgnoreACommaDecimalLocale)
{
    testing_support::CommaLocale comma;
    // Without this check the test could pass on a machine where the comma locale did not take
    // hold, having proved nothing.
    ASSERT_TRUE (comma.usesComma());
    checkTextCases ("comma");
}

TEST_F (RawVectorFileTest, AMissingOrUnopenedFileGivesNoValues)
{
    RawVectorFile reader (pool, store);
    // A null target is fine here because there are no values to write.
    EXPECT_EQ (reader.parse (nullptr, RawVectorFile::Output::values), 0); // never opened
    reader.open ("missing.csv");
    EXPECT_FALSE (reader.isOpen());
    EXPECT_EQ (reader.loadText(), 0);
}

TEST_F (RawVectorFileTest, SoxTextOfAFloatFileMatchesItsWaveRead)
{
    std::vector<float> samples;
    for (int i = 0; i < 64; ++i)
        samples.push_back (static_cast<float> (std::sin (i * 0.37) * 0.9));
    wave_fixtures::soxWrap (folder, wave_fixtures::rawSamples (samples), "-r 44100 -e floating-point -b 32 -c 1", "ir.wav");
    ASSERT_TRUE (wave_fixtures::runSox (std::string ("'") + folder.file ("ir.wav") + "' '" + folder.file ("ir.dat") + "'"));

    // "; comment" lines, then "time value" per frame: keep the value column.
    std::istringstream lines (folder.readFile ("ir.dat"));
    std::string line, csv;
    int printedDigits = 0;
    while (std::getline (lines, line))
    {
        if (line.empty() || line[0] == ';')
            continue;
        std::istringstream columns (line);
        std::string time, value;
        columns >> time >> value;
        csv += value + ";\r\n";
        // Counts characters, so a sign, point or exponent is included.
        printedDigits = std::max (printedDigits, static_cast<int> (value.size()));
    }
    // Guards the comparison below: values printed with few digits could not meet its 1e-10
    // tolerance.
    ASSERT_GT (printedDigits, 8);
    const std::vector<double> fromText = readText ("ir.csv", csv);

    WaveReader reader (store, pool);
    reader.open ("ir.wav");
    std::vector<double> fromWave (samples.size());
    // Both sides get the same array, which works because the file is mono and a mono read leaves
    // the right side alone.
    ASSERT_EQ (reader.read (int32_t (samples.size()), fromWave.data(), fromWave.data()), int32_t (samples.size()));
    ASSERT_EQ (fromText.size(), fromWave.size());
    for (size_t i = 0; i < fromWave.size(); ++i)
        EXPECT_NEAR (fromText[i], fromWave[i], 1e-10) << i; // sox prints 11 significant digits
}

// A million values cost work in proportion to them: the text is taken in
// one piece and parsed in one pass, with no allocation per value. The load
// time is file_load_bench's.
TEST_F (RawVectorFileTest, AMillionValuesLoadWithWorkInProportionToThem)
{
    std::string text;
    // The lines are 11 and 10 characters long by turns, 10.5 million in all, so the string never
    // regrows.
    text.reserve (12000000);
    for (int i = 0; i < 1000000; ++i)
        text += (i % 2 == 0) ? "0.123456;\r\n" : "-1.5e-3;\r\n";
    folder.writeFile ("million.csv", text);
    testing_support::WorkTallyScope work;
    // Read after the text is built and written, and compared before the assertions, so the
    // difference covers just the opener.
    const uint64_t heapBefore = testing_support::threadHeapAllocations();
    VectorFileOpener opener (pool, store);
    const int32_t length = opener.open ("million.csv");
    const uint64_t heapAllocations = testing_support::threadHeapAllocations() - heapBefore;
    ASSERT_EQ (length, 1000000);
    EXPECT_EQ (opener.buffers()->channel (0)[0], 0.123456);
    EXPECT_EQ (opener.buffers()->channel (0)[999999], -1.5e-3);
    // Far below one allocation per value, which would be a million.
    EXPECT_LE (heapAllocations, 1000u);
    EXPECT_LE (work.tally().textBytesReserved, 4u * text.size());
}

} // namespace raw_vector_file_test
