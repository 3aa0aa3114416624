/*
 * Checks a string class that manages its own storage: sizes, assignment, number texts, comparison,
 * ranges, trimming and appending. length() includes the terminating zero while characterCount()
 * does not. A string without storage has length 0 and the empty text has length 1, yet both read
 * as "" and compare equal, so the tests check length() or hasStorage() where the difference
 * matters.
 */
#include "foundation/CoreAnsx.h"

#include <cstring>
#include <limits>
#include <gtest/gtest.h>
#include <locale.h>
#include <new>

namespace
{

struct SizeCase
{
    const char* text;
    int32_t length;
    int32_t capacity;
};

TEST (CoreAnsx, LengthCountsTheZeroAndCapacityGrowsInStepsOfEight)
{
    // The capacity is the next multiple of 8 above the length, never equal to it: length 7 gives
    // 8, but length 8 gives 16. A null pointer is taken as the empty text.
    const SizeCase cases[] = {
        {nullptr, 1, 8}, {"", 1, 8}, {"abcdef", 7, 8}, {"abcdefg", 8, 16}, {"abcdefghijklmno", 16, 24},
    };
    for (const SizeCase& c : cases)
    {
        const CoreAnsx s (c.text);
        EXPECT_EQ (s.length(), c.length) << (c.text ? c.text : "null");
        EXPECT_EQ (s.capacity(), c.capacity) << (c.text ? c.text : "null");
        EXPECT_EQ (s.text()[s.length() - 1], 0);
    }
}

TEST (CoreAnsx, DefaultStringHasNoStorageAndReadsEmpty)
{
    const CoreAnsx s;
    EXPECT_STREQ (s.text(), "");
    EXPECT_EQ (s.length(), 0);
    EXPECT_EQ (s.capacity(), 0);
    EXPECT_FALSE (s.hasStorage());
    const CoreAnsx copy (s);
    EXPECT_EQ (copy.length(), 1); // a copy of nothing is the empty text
}

TEST (CoreAnsx, ShorterAssignmentReusesStorage)
{
    CoreAnsx s ("abcdefghij");
    EXPECT_EQ (s.capacity(), 16);
    s = CoreAnsx ("ab");
    EXPECT_EQ (s.capacity(), 16);
    EXPECT_EQ (s.length(), 3);
    EXPECT_STREQ (s.text(), "ab");
    // Self-assignment must not free or overwrite the text before it is read.
    s = s;
    EXPECT_STREQ (s.text(), "ab");
}

TEST (CoreAnsx, AssignmentFromARecordWithoutTheTagChangesNothing)
{
    // Building the object in a raw buffer lets the test alter its leading bytes, the tag that
    // assignment checks in its source. The destructor must then be called by hand.
    alignas (CoreAnsx) unsigned char raw[sizeof (CoreAnsx)];
    auto* source = new (raw) CoreAnsx ("intruder");
    EXPECT_EQ (raw[0], 0x00);
    EXPECT_EQ (raw[1], 0x0D);
    raw[1] = 0x0E;
    CoreAnsx target ("kept");
    target = *source;
    EXPECT_STREQ (target.text(), "kept");
    // With the tag restored the same assignment copies the text.
    raw[1] = 0x0D;
    target = *source;
    EXPECT_STREQ (target.text(), "intruder");
    source->~CoreAnsx();
}

TEST (CoreAnsx, NumberConstructorsPrintLikeTheWindowsLibrary)
{
    EXPECT_STREQ (CoreAnsx (int32_t (0)).text(), "0");
    EXPECT_STREQ (CoreAnsx (int32_t (-42)).text(), "-42");
    EXPECT_STREQ (CoreAnsx (uint32_t (4294967295u)).text(), "4294967295");
    EXPECT_STREQ (CoreAnsx (0.1).text(), "0.1");
    // The exponent has at least three digits, where standard C's %G would print 1E-05.
    EXPECT_STREQ (CoreAnsx (0.00001).text(), "1E-005");
    EXPECT_STREQ (CoreAnsx (2000000.0).text(), "2E+006");
    EXPECT_STREQ (CoreAnsx (0.001).text(), "0.001");
    EXPECT_STREQ (CoreAnsx ('x').text(), "x");
    // A zero character gives the empty text, whose length is just the terminator.
    EXPECT_EQ (CoreAnsx ('\0').length(), 1);
}

TEST (CoreAnsx, NumberTextsAreTheSameUnderACommaDecimalLocale)
{
    locale_t comma = newlocale (LC_ALL_MASK, "de_DE.UTF-8", static_cast<locale_t> (nullptr));
    // Where the German locale is not installed newlocale returns null, and the C locale stands in
    // so that the test still runs.
    if (comma == nullptr)
        comma = newlocale (LC_NUMERIC_MASK, "C", static_cast<locale_t> (nullptr));
    const locale_t previous = uselocale (comma);
    EXPECT_STREQ (CoreAnsx (0.1).text(), "0.1");
    EXPECT_STREQ (CoreAnsx (0.00001).text(), "1E-005");
    EXPECT_STREQ (CoreAnsx().fixed (2.5, 3).text(), "2.500");
    // uselocale affects only this thread. The previous locale must be back in place before the
    // other is freed, as a locale in use may not be freed.
    uselocale (previous);
    freelocale (comma);
}

TEST (CoreAnsx, HugeNumberTextsAreWhole)
{
    const CoreAnsx big = CoreAnsx().fixed (1e300, 10);
    // 1e300 has 301 digits before the point, then come the point and 10 decimals.
    EXPECT_EQ (big.characterCount(), 301 + 1 + 10);
    CoreAnsx s;
    s.format ("%.400f", 1.0);
    EXPECT_EQ (s.characterCount(), 402);
    EXPECT_STREQ (CoreAnsx().fixed (2.5, 3).text(), "2.500");
    EXPECT_EQ (CoreAnsx (std::numeric_limits<double>::quiet_NaN()).characterCount(), 3);
}

TEST (CoreAnsx, ComparesUnsignedBytesWithPrefixFirst)
{
    EXPECT_LT (CoreAnsx ("abc"), CoreAnsx ("abd"));
    EXPECT_LT (CoreAnsx ("ab"), CoreAnsx ("abc"));
    // As a signed char 0xE9 would be negative and sort before z.
    EXPECT_LT (CoreAnsx ("z"), CoreAnsx ("\xE9"));
    EXPECT_EQ (CoreAnsx ("same"), CoreAnsx ("same"));
    EXPECT_EQ (CoreAnsx(), CoreAnsx (""));
    EXPECT_LE (CoreAnsx ("a"), CoreAnsx ("a"));
}

struct MidCase
{
    int32_t start;
    int32_t count;
    const char* expected; // null: no storage
};

TEST (CoreAnsx, MidTakesOneBasedRanges)
{
    const CoreAnsx s ("abcdef");
    // Character 1 is the first. A start below 1 acts as 1 with the count unchanged, so -4 with 1
    // gives "a". A count of -1 or one past the end takes the rest, and a start behind the last
    // character gives a string without storage.
    const MidCase cases[] = {{2, 3, "bcd"}, {0, 2, "ab"}, {5, 10, "ef"}, {5, -1, "ef"}, {7, 1, nullptr}, {-4, 1, "a"}};
    for (const MidCase& c : cases)
    {
        const CoreAnsx part = s.mid (c.start, c.count);
        if (c.expected == nullptr)
        {
            EXPECT_FALSE (part.hasStorage()) << c.start;
            EXPECT_EQ (part.length(), 0);
        }
        else
            EXPECT_STREQ (part.text(), c.expected) << c.start << "," << c.count;
    }
}

TEST (CoreAnsx, TrimRemovesCLocaleWhiteSpace)
{
    EXPECT_STREQ (CoreAnsx ("  a b \t").trim().text(), "a b");
    const CoreAnsx blank = CoreAnsx ("   ").trim();
    EXPECT_STREQ (blank.text(), "");
    // Trimming everything away leaves the empty text with its terminator, not a string without
    // storage.
    EXPECT_EQ (blank.length(), 1);
    EXPECT_STREQ (CoreAnsx ("\r\n\v\fx\r\n").trim().text(), "x");
}

TEST (CoreAnsx, AppendAndWrite)
{
    CoreAnsx s;
    s += "abc"; // on a string without storage: an assignment
    EXPECT_EQ (s.length(), 4);
    s += CoreAnsx ("defgh");
    EXPECT_STREQ (s.text(), "abcdefgh");
    EXPECT_EQ (s.length(), 9);
    EXPECT_EQ (s.capacity(), 16);
    // Source and target are the same string, and the new length 17 exceeds the capacity 16, so the
    // old text must stay readable while the storage grows.
    s += s;
    EXPECT_STREQ (s.text(), "abcdefghabcdefgh");
    EXPECT_STREQ ((CoreAnsx ("x") + "y" + CoreAnsx ("z")).text(), "xyz");

    CoreAnsx w ("hello");
    w.write ("HEL", 0, 3); // position 0: new value of count - 1 characters
    EXPECT_STREQ (w.text(), "HE");
    // "HE" has two characters, so position 3 lies just behind them and the write extends the text.
    w.write ("LLO", 3, -1); // from the 3rd character on, whole text
    EXPECT_STREQ (w.text(), "HELLO");
    EXPECT_EQ (w.length(), 6);
}

TEST (CoreAnsx, UpperAndLowerChangeOnlyAsciiLetters)
{
    // 0xE9 and 0xC9 are the two cases of one Latin-1 letter and must pass through unchanged.
    EXPECT_STREQ (CoreAnsx ("Prog.Xml \xE9").upper().text(), "PROG.XML \xE9");
    EXPECT_STREQ (CoreAnsx ("Prog.Xml \xC9").lower().text(), "prog.xml \xC9");
}

TEST (CoreAnsx, IsThrownAndCaughtByValue)
{
    try
    {
        throw CoreAnsx ("Memory request failed 112");
    }
    catch (const CoreAnsx& error)
    {
        EXPECT_STREQ (error.text(), "Memory request failed 112");
    }
}

} // namespace
