/*
 * Pins text formatting, number parsing and random numbers to fixed results, whatever the C library
 * or locale would give. Formatting is compared with literal strings, also under a comma-decimal
 * locale and with a buffer too small for the text. The random test depends on call order: each
 * draw advances its own thread's sequence.
 */
#include "platform/os/OsRandom.h"
#include "platform/os/OsText.h"
#include "tests/support/CommaLocale.h"

#include <clocale>
#include <gtest/gtest.h>
#include <locale.h>
#include <thread>

namespace os_text_test
{

struct FormatCase
{
    const char* format;
    double value;
    const char* expected;
};

TEST (OsText, FormatsWithWindowsExponentDigits)
{
    // Exponents get at least three digits: 0.00001 gives E-005, while 0.001 is still large enough
    // for %G to write without one.
    const FormatCase cases[] = {
        {"%G", 0.00001, "1E-005"},  {"%G", 2000000.0, "2E+006"},   {"%G", 0.001, "0.001"},
        {"%G", 0.1, "0.1"},         {"%e", 1.5, "1.500000e+000"}, {"%G", 1e300, "1E+300"},
        {"%g", 1.25e-7, "1.25e-007"}, {"%.3f", 2.5, "2.500"},     {"%G", 123456789.0, "1.23457E+008"},
    };
    for (const FormatCase& c : cases)
        EXPECT_EQ (os::formatText (c.format, c.value), c.expected) << c.format << " " << c.value;
}

TEST (OsText, FormattingAndParsingIgnoreTheThreadLocale)
{
    testing_support::CommaLocale comma;
    ASSERT_TRUE (comma.usesComma());
    EXPECT_EQ (os::formatText ("%G", 0.1), "0.1");
    EXPECT_EQ (os::formatText ("%.2f", 1.5), "1.50");
    const char* end = nullptr;
    EXPECT_DOUBLE_EQ (os::parseDouble ("1.5", &end), 1.5);
    EXPECT_EQ (*end, 0);
    // Parsing stops at the comma even in this locale, leaving end on it.
    EXPECT_DOUBLE_EQ (os::parseDouble ("1,5", &end), 1.0);
    EXPECT_EQ (*end, ',');
}

TEST (OsText, BufferFormattingNeverOverflows)
{
    char small[8];
    // The result is the full length, 301 digits plus a point and six decimals, though only 7
    // characters and the terminator fit.
    const int needed = os::formatToBuffer (small, sizeof (small), "%f", 1e300);
    EXPECT_GT (needed, 300);
    EXPECT_EQ (std::string (small).size(), 7u);
    EXPECT_EQ (os::formatText ("%.500f", 1.0).size(), 502u);
}

TEST (OsRandom, FollowsTheWindowsSequencePerThread)
{
    // rand() of the Windows C library after srand(1): 41, 18467, 6334, 26500.
    os::seedRandom (1);
    EXPECT_EQ (os::nextRandom(), 41);
    EXPECT_EQ (os::nextRandom(), 18467);
    int otherThreadFirst = -1;
    std::thread other ([&] { otherThreadFirst = os::nextRandom(); });
    other.join();
    EXPECT_EQ (otherThreadFirst, 41); // a new thread starts from the unseeded state
    // The other thread's draw left this sequence where it was, so the third value follows.
    EXPECT_EQ (os::nextRandom(), 6334);
    EXPECT_EQ (os::nextRandom(), 26500);
    os::seedRandom (12345);
    for (int i = 0; i < 1000; ++i)
    {
        const int value = os::nextRandom();
        ASSERT_GE (value, 0);
        ASSERT_LE (value, os::randomMax);
    }
}

} // namespace os_text_test
