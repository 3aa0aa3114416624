/*
 * Checks free functions for paths, display texts, numbers and small arrays, mostly as tables of
 * inputs with exact results. Text results pass through str, so a failed comparison prints them as
 * ordinary strings. Several functions turn empty text into a blank instead of leaving it empty,
 * and those blanks are part of the expected values. The array tests fill the target with a marker
 * value first, and the tree test walks the finished links with two small recursive helpers.
 */
#include "foundation/TextUtils.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace text_utils_test
{

std::string str (const Text& text) { return text.toStdString(); }

struct PathCase
{
    const char* path;
    const char* drive;
    const char* folder;
    const char* stem;
    const char* extension;
};

TEST (PathParts, SplitIntoDriveFolderStemAndExtensionWithEitherSeparator)
{
    // The folder ends at the last separator of either kind, and the extension starts at the last
    // dot after it. The dot in "Lib 1.2" therefore starts no extension, and c.tar.gz splits into
    // c.tar and .gz.
    const PathCase cases[] = {
        {"C:\\Lib\\Prog.Xml", "C:", "\\Lib\\", "Prog", ".Xml"},
        {"C:/Lib/Prog.Xml", "C:", "/Lib/", "Prog", ".Xml"},
        {"C:\\Prog.xml", "C:", "\\", "Prog", ".xml"},
        {"C:/Prog.xml", "C:", "/", "Prog", ".xml"},
        {"D:\\Lib 1.2\\readme", "D:", "\\Lib 1.2\\", "readme", ""},
        {"D:/Lib 1.2/readme", "D:", "/Lib 1.2/", "readme", ""},
        {"/home/u/a.b/c.tar.gz", "", "/home/u/a.b/", "c.tar", ".gz"},
        {"mixed\\sub/x.wav", "", "mixed\\sub/", "x", ".wav"},
        {"plain", "", "", "plain", ""},
        {"", "", "", "", ""},
    };
    for (const PathCase& c : cases)
    {
        SCOPED_TRACE (c.path);
        const PathParts parts = splitPath (Text (c.path));
        EXPECT_EQ (str (parts.drive), c.drive);
        EXPECT_EQ (str (parts.folder), c.folder);
        EXPECT_EQ (str (parts.stem), c.stem);
        EXPECT_EQ (str (parts.extension), c.extension);
        // The pieces keep their colon, separators and dot, so joining them gives back the exact
        // path.
        EXPECT_EQ (str (parts.drive + parts.folder + parts.stem + parts.extension), c.path);
    }
}

TEST (PathParts, ExtensionReplacementStemSuffixAndFolder)
{
    for (const char* separator : {"\\", "/"})
    {
        SCOPED_TRACE (separator);
        const std::string s (separator);
        const Text path (("C:" + s + "Lib" + s + "Prog.Xml").c_str());
        // The extension is returned with its dot and in upper case, ready for comparing.
        EXPECT_EQ (str (pathExtension (path)), ".XML");
        // The new extension is written in lower case while the rest of the path keeps its own. An
        // empty one removes the dot as well.
        EXPECT_EQ (str (replaceExtension (path, Text (".Bak"))), "C:" + s + "Lib" + s + "Prog.bak");
        EXPECT_EQ (str (replaceExtension (path, Text (""))), "C:" + s + "Lib" + s + "Prog");
        EXPECT_EQ (str (addStemSuffix (path, Text ("_installer"))), "C:" + s + "Lib" + s + "Prog_installer.Xml");
        EXPECT_EQ (str (pathFileName (path, false)), "Prog.Xml");
        EXPECT_EQ (str (pathFileName (path, true)), "Prog");
        EXPECT_EQ (str (pathFolder (path)), "C:" + s + "Lib" + s);
        EXPECT_EQ (str (pathFolder (Text (("C:" + s + "Prog.xml").c_str()))), "C:" + s);
        EXPECT_EQ (str (pathExtension (Text (("D:" + s + "Lib 1.2" + s + "readme").c_str()))), "");
        // A stem without a number gets _01, and an existing number is raised by one. The extension
        // turns to lower case on the way.
        EXPECT_EQ (str (nextNumberedName (Text (("C:" + s + "a" + s + "x.XML").c_str()))), "C:" + s + "a" + s + "x_01.xml");
        EXPECT_EQ (str (nextNumberedName (Text (("C:" + s + "a" + s + "x_01.xml").c_str()))), "C:" + s + "a" + s + "x_02.xml");
    }
    // The number has two digits and wraps from 99 to 00, so the name that follows need not be an
    // unused one.
    EXPECT_EQ (str (nextNumberedName (Text ("x_99.xml"))), "x_00.xml");
    // Blanks at the ends, letter case and the kind of separator all disappear, so different
    // spellings of one path give one key.
    EXPECT_EQ (str (pathKey (Text (" C:\\Lib\\prog.xml "))), "C:/LIB/PROG.XML");
    EXPECT_EQ (str (toForwardSlashes (Text ("a\\b\\c"))), "a/b/c");
}

TEST (TextFunctions, ClipPadAndCentreForTheFixedWidthDisplay)
{
    // Start 5 lies behind the three characters, and the result is one blank, not an empty text.
    // Starts below 1 count as 1, and a count past the end takes what is left.
    EXPECT_EQ (str (clipText (Text ("abc"), 5, 2)), " ");
    EXPECT_EQ (str (clipText (Text ("abc"), 0, 2)), "ab");
    EXPECT_EQ (str (clipText (Text ("abc"), -4, 2)), "ab");
    EXPECT_EQ (str (clipText (Text ("abcdef"), 3, 10)), "cdef");
    EXPECT_EQ (str (clipText (Text (""), 0, 3)), " ");
    EXPECT_EQ (str (padLeft (Text ("7"), 3, '0')), "007");
    // The empty text counts as one blank, so only two zeros are needed to reach width 3. Texts
    // that are too long are cut to the width.
    EXPECT_EQ (str (padLeft (Text (""), 3, '0')), "00 ");
    EXPECT_EQ (str (padLeft (Text ("abcd"), 3, '0')), "abc");
    EXPECT_EQ (str (padRight (Text ("ab"), 4, '-')), "ab--");
    // Of the 8 - 3 = 5 spare places two go to the left and three to the right.
    EXPECT_EQ (str (centreIn8 (Text ("abc"))), "  abc   ");
    EXPECT_EQ (str (centreIn8 (Text ("abcdefghij"))), "abcdefgh");
    // The padding is worked out from the trimmed length, (5 - 1) / 2 = 2, but the blanks of the
    // text stay. A longer text is not cut here, unlike in centreIn8.
    EXPECT_EQ (str (centreIn5 (Text (" a "))), "   a "); // two blanks, then the untrimmed text
    EXPECT_EQ (str (centreIn5 (Text ("abcdefg"))), "abcdefg");
    // Later vowels drop out before the cut to five: RESONANCE loses its O and A but keeps the
    // first E. GAIN already fits and keeps both of its vowels.
    EXPECT_EQ (str (abbreviate5 (Text ("RESONANCE"))), "RESNN");
    EXPECT_EQ (str (abbreviate5 (Text ("LOWPASS FILTER"))), "LOWPS");
    EXPECT_EQ (str (abbreviate5 (Text ("GAIN"))), "GAIN");
    EXPECT_EQ (str (replaceChar (Text ("1,5"), ',', '.')), "1.5");
}

TEST (TextFunctions, ReplaceAllRestartsFromTheStartAndAlwaysEnds)
{
    // The first replacement turns abb into ab, which matches again and becomes a. A single pass
    // would stop at ab.
    EXPECT_EQ (str (replaceAll (Text ("abb"), Text ("ab"), Text ("a"))), "a");
    EXPECT_EQ (str (replaceAll (Text ("a-b-c"), Text ("-"), Text ("::"))), "a::b::c");
    EXPECT_EQ (str (replaceAll (Text ("abc"), Text ("x"), Text ("y"))), "abc");
    // Would never end if the search restarted: the inputs come back or
    // are replaced once per occurrence.
    EXPECT_EQ (str (replaceAll (Text ("abc"), Text (""), Text ("x"))), "abc");
    EXPECT_EQ (str (replaceAll (Text ("a.a"), Text ("a"), Text ("aa"))), "aa.aa");
}

TEST (TextFunctions, SplitAtSeparatorStopsAtTheFirstEmptyPiece)
{
    LockedArray<Text> words;
    // The two blanks after B enclose an empty piece, which ends the split, so C is never
    // delivered.
    splitAtSeparator (Text ("A B  C"), Text (" "), words);
    ASSERT_EQ (words.count(), 2);
    EXPECT_EQ (str (*words.at (0)), "A");
    EXPECT_EQ (str (*words.at (1)), "B");

    LockedArray<Text> pieces;
    splitAtSeparator (Text ("C:\\LIB\\PACK.Z2S\\PROG.XML"), Text (".Z2S"), pieces);
    ASSERT_GE (pieces.count(), 1);
    EXPECT_EQ (str (*pieces.at (0)), "C:\\LIB\\PACK.");

    LockedArray<Text> none;
    splitAtSeparator (Text ("word"), Text (""), none); // ends however odd the separator
    EXPECT_GE (none.count(), 1);
}

TEST (TextFunctions, IndexInByTextIgnoresCaseAndBlanksAndByNumberTakesTheFirstNearest)
{
    const Text shapes[] = {Text ("LINEAR"), Text ("POW 4")};
    EXPECT_EQ (Text (" pow 4 ").indexIn (2, shapes, Text::IndexMode::byText, Text::NotFound::givesMinusOne), 1);
    EXPECT_EQ (Text ("cubic").indexIn (2, shapes, Text::IndexMode::byText, Text::NotFound::givesMinusOne), -1);
    // With givesZero a missing text looks the same as a match on the first entry, so a caller that
    // must tell them apart needs givesMinusOne.
    EXPECT_EQ (Text ("cubic").indexIn (2, shapes, Text::IndexMode::byText, Text::NotFound::givesZero), 0);
    const Text numbers[] = {Text ("1"), Text ("5"), Text ("2"), Text ("4")};
    // Both 2 and 4 are at distance 1 from 3. The earlier one wins, which is index 2.
    EXPECT_EQ (Text ("3").indexIn (4, numbers, Text::IndexMode::byNumber, Text::NotFound::givesMinusOne), 2);
    EXPECT_EQ (Text ("4.9").indexIn (4, numbers, Text::IndexMode::byNumber, Text::NotFound::givesMinusOne), 1);
    EXPECT_EQ (Text ("3").indexIn (0, numbers, Text::IndexMode::byNumber, Text::NotFound::givesMinusOne), -1);
}

TEST (TextFunctions, AbsentValuesAndNumberTexts)
{
    EXPECT_EQ (str (textOrNull (Text ("0"))), "NULL");
    EXPECT_EQ (str (textOrNull (Text ("  "))), "NULL");
    EXPECT_EQ (str (textOrNull (Text (""))), "NULL");
    EXPECT_EQ (str (textOrNull (Text ("Hall"))), "Hall");
    // The zero comes back with a blank behind it, also when the input was already "0". Comparing
    // the result with plain "0" would fail.
    EXPECT_EQ (str (zeroForEmpty (Text (""))), "0 ");
    EXPECT_EQ (str (zeroForEmpty (Text ("0"))), "0 ");
    EXPECT_EQ (str (zeroForEmpty (Text ("x"))), "x");
    EXPECT_EQ (str (intText (-42)), "-42");
    EXPECT_EQ (str (doubleText (0.0)), "0");
    EXPECT_EQ (str (doubleText (0.00001)), "1E-005");
    // The key holds the sum 1.5 + 2 = 3.5 with ten decimals, filled with zeros to 20 characters.
    // At equal width, texts of non-negative sums sort in the order of their numbers.
    const Text key = fixedKey (1.5, 2);
    EXPECT_EQ (key.characterCount(), 20);
    EXPECT_EQ (str (key), "000000003.5000000000");
}

TEST (TextFunctions, ByteSizeTextStepsUnitsAndStaysDefinedForHugeAndNonFiniteCounts)
{
    EXPECT_EQ (str (byteSizeText (1536)), "1.5 kB");
    EXPECT_EQ (str (byteSizeText (100)), "100.0 B");
    EXPECT_EQ (str (byteSizeText (3.0 * 1024 * 1024 * 1024)), "3.0 GB");
    EXPECT_EQ (str (byteSizeText (std::pow (1024.0, 6))), "1.0 EB");
    // EB is the last unit, so the division stops there and the number may exceed 1023. Infinity
    // never falls below 1024 by dividing, so it needs the same stop.
    EXPECT_EQ (str (byteSizeText (std::pow (1024.0, 7))), "1024.0 EB");
    EXPECT_EQ (str (byteSizeText (std::numeric_limits<double>::infinity())), "inf EB");
    // A count that is not a number is shown as zero bytes.
    EXPECT_EQ (str (byteSizeText (std::numeric_limits<double>::quiet_NaN())), "0.0 B");
}

TEST (Numbers, NextPowerOfTwoIsDefinedOverTheWholeRange)
{
    // Values are rounded up and powers stay as they are, except that 1 gives 2, the smallest
    // positive result. Zero and negative inputs give 0.
    const int32_t inputs[] = {-5, 0, 1, 2, 3, 1024, 1025, 1 << 30};
    const int32_t expected[] = {0, 0, 2, 2, 4, 1024, 2048, 1 << 30};
    for (size_t i = 0; i < std::size (inputs); ++i)
        EXPECT_EQ (nextPowerOfTwo (inputs[i]), expected[i]) << inputs[i];
    // The next power would be 2 to the 31st, which int32_t cannot hold, so the function throws
    // instead of overflowing.
    EXPECT_THROW (nextPowerOfTwo ((1 << 30) + 1), Text);
    EXPECT_THROW (nextPowerOfTwo (std::numeric_limits<int32_t>::max()), Text);
}

TEST (Numbers, IsPowerOfTwoAcceptsOnlyPositivePowers)
{
    const int64_t powers[] = {1, 2, 4, 1 << 30, int64_t (1) << 31, int64_t (1) << 62};
    // Zero needs its own check, since the common test n & (n - 1) would accept it.
    const int64_t others[] = {0, -1, -2, -(int64_t (1) << 30), 3, 6, (1 << 30) + 1, std::numeric_limits<int64_t>::max()};
    for (int64_t n : powers)
        EXPECT_TRUE (isPowerOfTwo (n)) << n;
    for (int64_t n : others)
        EXPECT_FALSE (isPowerOfTwo (n)) << n;
}

TEST (Numbers, ApplyBitButtonByMode)
{
    // The value less the base 10 is a bit set: 13 gives 3, and bit 1 is worth 2. Mode -1 makes the
    // bit follow the button, so 0 gives 10 + 1 = 11. Mode 0 flips it, 13 to 11 and back. Mode 1
    // ignores button 0 but acts on 5, and mode 2 leaves the value alone.
    EXPECT_EQ (applyBitButton (13, 1, 1, 10, -1), 13); // offset 3 has bit 1 set already
    EXPECT_EQ (applyBitButton (13, 0, 1, 10, -1), 11);
    EXPECT_EQ (applyBitButton (13, 1, 1, 10, 0), 11);
    EXPECT_EQ (applyBitButton (11, 1, 1, 10, 0), 13);
    EXPECT_EQ (applyBitButton (13, 0, 1, 10, 1), 13);
    EXPECT_EQ (applyBitButton (13, 5, 1, 10, 1), 11);
    EXPECT_EQ (applyBitButton (13, 1, 1, 10, 2), 13);
    EXPECT_EQ (applyBitButton (13, 1, 33, 10, 0), 11); // the bit index is taken modulo 32
    EXPECT_EQ (applyBitButton (-1, 1, 0, 0, 2), 65535); // unchanged: read as unsigned 16 bits
}

TEST (Numbers, ZeroPaddedCopiesClearEverythingAroundTheCopy)
{
    const double source[] = {1, 2, 3};
    // The nines show which elements a call wrote: a zero was cleared, a nine was never touched.
    double destination[6] = {9, 9, 9, 9, 9, 9};
    // Three values are copied and two cleared to fill a total of 5. The sixth element lies past
    // the total and must keep its nine.
    copyZeroPadded (5, 3, destination, source);
    EXPECT_EQ (std::vector<double> (destination, destination + 6), (std::vector<double> {1, 2, 3, 0, 0, 9}));
    std::fill (std::begin (destination), std::end (destination), 9.0);
    placeZeroPadded (2, 6, 3, destination, source);
    EXPECT_EQ (std::vector<double> (destination, destination + 6), (std::vector<double> {0, 0, 1, 2, 3, 0}));
    std::fill (std::begin (destination), std::end (destination), 9.0);
    // The copy would cover places 4 to 6, but the total is 5, so only the first source value fits.
    placeZeroPadded (4, 5, 3, destination, source); // clamped to total
    EXPECT_EQ (std::vector<double> (destination, destination + 6), (std::vector<double> {0, 0, 0, 0, 1, 9}));
}

// Counts the nodes on the longest way down, with 0 for an empty tree.
int depthOf (const SortedTreeRecord* node)
{
    return node == nullptr ? 0 : 1 + std::max (depthOf (node->left), depthOf (node->right));
}

// Visits left, node, right, so the keys of a correct search tree come out in rising order.
void inOrder (const SortedTreeRecord* node, std::vector<double>& keys)
{
    if (node == nullptr)
        return;
    inOrder (node->left, keys);
    keys.push_back (node->key);
    inOrder (node->right, keys);
}

TEST (Numbers, BuildSortedTreeLinksABalancedSearchTreeWithTheLowerMiddleAsRoot)
{
    EXPECT_EQ (buildSortedTree<SortedTreeRecord> (nullptr, 0), nullptr);
    std::vector<SortedTreeRecord> records (7);
    const double keys[] = {5, 1, 7, 3, 2, 6, 4};
    for (size_t i = 0; i < records.size(); ++i)
    {
        records[i].key = keys[i];
        // The payload is ten times the key, so the loop over the records below can tell whether
        // sorting moved whole records or keys alone.
        records[i].payloadB = static_cast<int64_t> (keys[i] * 10); // travels with its record
    }
    const SortedTreeRecord* root = buildSortedTree (records.data(), 7);
    ASSERT_NE (root, nullptr);
    EXPECT_EQ (root->key, 4);
    std::vector<double> walked;
    inOrder (root, walked);
    EXPECT_EQ (walked, (std::vector<double> {1, 2, 3, 4, 5, 6, 7}));
    // Seven nodes fill three levels, 1 + 2 + 4. A tree linked as a plain chain would give the same
    // walk but a depth of 7.
    EXPECT_EQ (depthOf (root), 3);
    for (const SortedTreeRecord& record : records)
        EXPECT_EQ (record.payloadB, static_cast<int64_t> (record.key * 10));

    // An even count has two middle records. The keys 4, 3, 2, 1 sort to 1, 2, 3, 4, and the lower
    // middle is 2.
    std::vector<SortedTreeRecord> four (4);
    for (int i = 0; i < 4; ++i)
        four[static_cast<size_t> (i)].key = 4 - i;
    EXPECT_EQ (buildSortedTree (four.data(), 4)->key, 2); // lo + (hi - lo) / 2 of 0..3 is 1
}

} // namespace text_utils_test
