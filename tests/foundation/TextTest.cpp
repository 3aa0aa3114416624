/*
 * Fixes the value behaviour of Text: storage, copying, number formatting, comparison, slicing,
 * trimming and appending. Length counts the closing zero, so "abc" has length 4, while
 * characterCount and view leave it out. An object without storage has length 0 and one holding the
 * empty text has length 1, yet both read as "" and compare equal. Many checks sit at sizes where
 * storage has to grow or where a text is its own source, since there a wrong order of copying and
 * releasing would show.
 */
#include "foundation/Text.h"
#include "tests/support/WorkTallyScope.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <gtest/gtest.h>
#include <locale.h>
#include <string>
#include <new>

namespace text_test
{

struct SizeCase
{
    const char* text;
    int32_t length;
    int32_t capacity;
};

TEST (Text, LengthCountsTheZeroAndCapacityGrowsInStepsOfEight)
{
    // Capacity is length - length % 8 + 8. Length 7 gives 8, but length 8 already gives 16, so a
    // full multiple of eight moves on to the next step. A null pointer is taken as the empty text.
    const SizeCase cases[] = {
        {nullptr, 1, 8}, {"", 1, 8}, {"abcdef", 7, 8}, {"abcdefg", 8, 16}, {"abcdefghijklmno", 16, 24},
    };
    for (const SizeCase& c : cases)
    {
        const Text s (c.text);
        EXPECT_EQ (s.length(), c.length) << (c.text ? c.text : "null");
        EXPECT_EQ (s.capacity(), c.capacity) << (c.text ? c.text : "null");
        EXPECT_EQ (s.text()[s.length() - 1], 0);
    }
}

TEST (Text, DefaultStringHasNoStorageAndReadsEmpty)
{
    const Text s;
    EXPECT_STREQ (s.text(), "");
    EXPECT_EQ (s.length(), 0);
    EXPECT_EQ (s.capacity(), 0);
    EXPECT_FALSE (s.hasStorage());
    const Text copy (s);
    EXPECT_EQ (copy.length(), 1); // a copy of nothing is the empty text
}

TEST (Text, ShorterAssignmentReusesStorage)
{
    Text s ("abcdefghij");
    EXPECT_EQ (s.capacity(), 16);
    // The new text alone would need 8 bytes, but assignment keeps the larger storage it finds.
    s = Text ("ab");
    EXPECT_EQ (s.capacity(), 16);
    EXPECT_EQ (s.length(), 3);
    EXPECT_STREQ (s.text(), "ab");
    const Text& same = s; // self-assignment, through a reference so compilers do not flag it
    s = same;
    EXPECT_STREQ (s.text(), "ab");
}

TEST (Text, AssignmentFromARecordWithoutTheTagChangesNothing)
{
    // The object is built inside a byte array so that the test can change its first bytes, which
    // the language allows through unsigned char. The array owns the memory, so the destructor is
    // called by hand at the end.
    alignas (Text) unsigned char raw[sizeof (Text)];
    auto* source = new (raw) Text ("intruder");
    EXPECT_EQ (raw[0], 0x00);
    EXPECT_EQ (raw[1], 0x0D);
    // With its second byte changed the source is no longer accepted, and the assignment leaves the
    // target alone instead of failing.
    raw[1] = 0x0E;
    Text target ("kept");
    target = *source;
    EXPECT_STREQ (target.text(), "kept");
    raw[1] = 0x0D;
    target = *source;
    EXPECT_STREQ (target.text(), "intruder");
    source->~Text();
}

TEST (Text, NumberConstructorsPrintLikeTheWindowsLibrary)
{
    EXPECT_STREQ (Text (int32_t (0)).text(), "0");
    EXPECT_STREQ (Text (int32_t (-42)).text(), "-42");
    EXPECT_STREQ (Text (uint32_t (4294967295u)).text(), "4294967295");
    EXPECT_STREQ (Text (0.1).text(), "0.1");
    // Six significant digits are printed and the exponent has three digits. 0.00001 is below the
    // limit of 0.0001 and 2000000 needs seven digits, so both switch to the exponent form, while
    // 0.001 stays plain.
    EXPECT_STREQ (Text (0.00001).text(), "1E-005");
    EXPECT_STREQ (Text (2000000.0).text(), "2E+006");
    EXPECT_STREQ (Text (0.001).text(), "0.001");
    EXPECT_STREQ (Text ('x').text(), "x");
    EXPECT_EQ (Text ('\0').length(), 1);
}

TEST (Text, NumberTextsAreTheSameUnderACommaDecimalLocale)
{
    locale_t comma = newlocale (LC_ALL_MASK, "de_DE.UTF-8", static_cast<locale_t> (nullptr));
    // newlocale gives null where the German locale is not installed. The C locale then takes its
    // place so that uselocale and freelocale still get a valid object.
    if (comma == nullptr)
        comma = newlocale (LC_NUMERIC_MASK, "C", static_cast<locale_t> (nullptr));
    const locale_t previous = uselocale (comma);
    EXPECT_STREQ (Text (0.1).text(), "0.1");
    EXPECT_STREQ (Text (0.00001).text(), "1E-005");
    EXPECT_STREQ (Text().fixed (2.5, 3).text(), "2.500");
    // The thread must leave the locale before it is freed, and later tests must not inherit it.
    uselocale (previous);
    freelocale (comma);
}

TEST (Text, HugeNumberTextsAreWhole)
{
    // 1e300 has 301 digits before the point, then come the point and 10 decimals. A small fixed
    // buffer would cut such texts.
    const Text big = Text().fixed (1e300, 10);
    EXPECT_EQ (big.characterCount(), 301 + 1 + 10);
    Text s;
    s.format ("%.400f", 1.0);
    EXPECT_EQ (s.characterCount(), 402);
    EXPECT_STREQ (Text().fixed (2.5, 3).text(), "2.500");
    EXPECT_EQ (Text (std::numeric_limits<double>::quiet_NaN()).characterCount(), 3);
}

TEST (Text, ComparesUnsignedBytesWithPrefixFirst)
{
    EXPECT_LT (Text ("abc"), Text ("abd"));
    EXPECT_LT (Text ("ab"), Text ("abc"));
    // Byte E9 is 233 unsigned, above z with 122. Compared as signed char it would be negative and
    // sort first.
    EXPECT_LT (Text ("z"), Text ("\xE9"));
    EXPECT_EQ (Text ("same"), Text ("same"));
    EXPECT_EQ (Text(), Text (""));
    EXPECT_LE (Text ("a"), Text ("a"));
}

struct MidCase
{
    int32_t start;
    int32_t count;
    const char* expected; // null: no storage
};

TEST (Text, MidTakesOneBasedRanges)
{
    const Text s ("abcdef");
    // Positions start at 1, and 0 or a negative start counts as 1 without shortening the count. A
    // count of -1 or one past the end takes the rest. Start 7 lies behind the six characters and
    // gives an object without storage, not the empty text.
    const MidCase cases[] = {{2, 3, "bcd"}, {0, 2, "ab"}, {5, 10, "ef"}, {5, -1, "ef"}, {7, 1, nullptr}, {-4, 1, "a"}};
    for (const MidCase& c : cases)
    {
        const Text part = s.mid (c.start, c.count);
        if (c.expected == nullptr)
        {
            EXPECT_FALSE (part.hasStorage()) << c.start;
            EXPECT_EQ (part.length(), 0);
        }
        else
            EXPECT_STREQ (part.text(), c.expected) << c.start << "," << c.count;
    }
}

TEST (Text, TrimRemovesCLocaleWhiteSpace)
{
    EXPECT_STREQ (Text ("  a b \t").trim().text(), "a b");
    // Trimming everything away leaves the empty text with its zero, unlike mid past the end, which
    // has no storage.
    const Text blank = Text ("   ").trim();
    EXPECT_STREQ (blank.text(), "");
    EXPECT_EQ (blank.length(), 1);
    EXPECT_STREQ (Text ("\r\n\v\fx\r\n").trim().text(), "x");
}

TEST (Text, AppendAndWrite)
{
    Text s;
    s += "abc"; // on a string without storage: an assignment
    EXPECT_EQ (s.length(), 4);
    s += Text ("defgh");
    EXPECT_STREQ (s.text(), "abcdefgh");
    EXPECT_EQ (s.length(), 9);
    EXPECT_EQ (s.capacity(), 16);
    // The result needs 8 + 8 + 1 = 17 bytes and the capacity is 16, so storage grows while the
    // source is the same object. The old characters must last until they are copied.
    s += s;
    EXPECT_STREQ (s.text(), "abcdefghabcdefgh");
    EXPECT_STREQ ((Text ("x") + "y" + Text ("z")).text(), "xyz");

    Text w ("hello");
    w.write ("HEL", 0, 3); // position 0: new value of count - 1 characters
    EXPECT_STREQ (w.text(), "HE");
    w.write ("LLO", 3, -1); // from the 3rd character on, whole text
    EXPECT_STREQ (w.text(), "HELLO");
    EXPECT_EQ (w.length(), 6);
}

// A text built from many small pieces (the XML and chunk writers do this)
// reserves storage in proportion to its length, not to pieces times length;
// the text itself is every piece in order.
TEST (Text, AppendingManyPiecesReservesStorageInProportionToTheText)
{
    const char* const pieces[] = {"a", "<NAME>", " 0.5 ", "</NAME>\r\n"};
    for (const char* piece : pieces)
    {
        testing_support::WorkTallyScope work;
        Text built ("");
        std::string expected;
        for (int i = 0; i < 20000; ++i)
        {
            built += piece;
            expected += piece;
        }
        ASSERT_EQ (built.view(), expected) << piece;
        EXPECT_EQ (built.length(), static_cast<int32_t> (expected.size()) + 1) << piece;
        // Growing by half again reserves at most 3 x 1.5 times the length;
        // steps of 8 bytes reserved pieces x length / 2 (here 400 times).
        EXPECT_LE (work.tally().textBytesReserved, 5u * expected.size()) << piece;
    }
}

TEST (Text, UpperAndLowerChangeOnlyAsciiLetters)
{
    // Bytes above 127 pass through unchanged, so the result does not depend on a code page or
    // locale.
    EXPECT_STREQ (Text ("Prog.Xml \xE9").upper().text(), "PROG.XML \xE9");
    EXPECT_STREQ (Text ("Prog.Xml \xC9").lower().text(), "prog.xml \xC9");
}

TEST (Text, IsThrownAndCaughtByValue)
{
    try
    {
        throw Text ("Memory request failed 112");
    }
    catch (const Text& error)
    {
        EXPECT_STREQ (error.text(), "Memory request failed 112");
    }
}

// Short texts live inside the object and longer ones on the heap: every
// operation must give the same text on either side of that line and when a
// text crosses it (lengths 0 to 40 cover both, and the crossing both ways).
TEST (Text, EveryOperationGivesTheSameTextAtLengthsAroundTheInlineLimit)
{
    const std::string alphabet = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
    for (size_t length = 0; length <= 40; ++length)
    {
        const std::string expected = alphabet.substr (0, length);
        const Text made (expected.c_str());
        ASSERT_EQ (made.view(), expected);
        EXPECT_EQ (made.capacity(), static_cast<int32_t> ((length + 1) - (length + 1) % 8 + 8)) << length;

        Text copied (made);
        // Moving leaves the source without storage at short lengths too, where the characters lie
        // inside the object and there is no heap block to hand over.
        Text moved (std::move (copied));
        EXPECT_EQ (moved.view(), expected) << length;
        EXPECT_FALSE (copied.hasStorage()) << length;

        // The old lengths 0, 7, 14 up to 35 make the assignment go from short to long, long to
        // short and between equals.
        for (size_t other = 0; other <= 40; other += 7)
        {
            Text target (alphabet.substr (0, other));
            const int32_t capacityBefore = target.capacity();
            target = Text (expected.c_str());
            EXPECT_EQ (target.view(), expected) << length << " over " << other;
            EXPECT_GE (target.capacity(), capacityBefore) << length << " over " << other;
            Text assigned (alphabet.substr (0, other));
            assigned = made;
            EXPECT_EQ (assigned.view(), expected) << length << " copied over " << other;
        }

        Text grown (expected.c_str());
        grown += "0123456789";
        grown += grown;
        EXPECT_EQ (grown.view(), expected + "0123456789" + expected + "0123456789") << length;
        Text rewritten (expected.c_str());
        // Position length / 2 + 1 keeps the first half and writes the whole old text behind it:
        // "abcd" becomes "ababcd". The source is overwritten or moved by the very write that reads
        // it, so its characters must be secured first.
        rewritten.write (rewritten.text(), static_cast<int32_t> (length / 2 + 1), -1); // a source inside itself
        EXPECT_EQ (rewritten.view(), expected.substr (0, length / 2) + expected) << length;
        EXPECT_EQ (made.upper().lower().view(), made.lower().view()) << length;
        // Position 2 is index 1 in std::string. The minimum keeps substr from throwing for the
        // empty text.
        EXPECT_EQ (made.mid (2, 30).view(), expected.substr (std::min<size_t> (1, length), 30)) << length;
    }
}

} // namespace text_test
