/*
 * Checks a text console of fixed height and width: pushed lines fill it from the top, and once it
 * is full each push drops the oldest. The tests compare the whole content through allLines, which
 * also reads unused rows, so those must come back as empty texts.
 */
#include "foundation/ConsoleLines.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace console_lines_test
{

std::vector<std::string> allLines (ConsoleLines& console)
{
    // copyAll is given no size, so the buffer must already hold lineCount() texts.
    std::vector<Text> copies (static_cast<size_t> (console.lineCount()));
    console.copyAll (copies.data());
    std::vector<std::string> lines;
    for (const Text& line : copies)
        lines.push_back (line.toStdString());
    return lines;
}

TEST (ConsoleLines, NewLinesGoBelowAndTheOldestScrollsAway)
{
    ConsoleLines console (3, 20);
    EXPECT_EQ (console.usedLines(), 0);
    EXPECT_EQ (allLines (console), (std::vector<std::string> {"", "", ""}));
    for (const char* text : {"A", "B", "C", "D"})
        console.push (Text (text));
    EXPECT_EQ (console.usedLines(), 3);
    EXPECT_EQ (allLines (console), (std::vector<std::string> {"B", "C", "D"}));

    console.clear();
    EXPECT_EQ (console.usedLines(), 0);
    EXPECT_EQ (allLines (console), (std::vector<std::string> {"", "", ""}));
    console.push (Text ("E"));
    EXPECT_EQ (console.line (0), "E");
    EXPECT_EQ (console.line (1), "");
    EXPECT_EQ (console.line (3), "");  // outside: empty
    EXPECT_EQ (console.line (-1), "");
}

TEST (ConsoleLines, LongTextsKeepTheWidthCharactersBeforeTheLastOne)
{
    ConsoleLines console (5, 5);
    for (const char* text : {"abcde", "abcdef", "abcdefgh", "", "abc"})
        console.push (Text (text));
    // At width 5, "abcdefgh" loses its last character and keeps the five before it, "cdefg". The
    // empty text still takes a row.
    EXPECT_EQ (allLines (console), (std::vector<std::string> {"abcde", "abcde", "cdefg", "", "abc"}));
}

TEST (ConsoleLines, OneLineConsoleKeepsOnlyTheLatestText)
{
    ConsoleLines console (1, 256);
    const std::string longText (300, 'x');
    console.push (Text ("Loading"));
    // Of 301 characters the final "!" is dropped, which leaves 256 times x.
    console.push (Text ((longText + "!").c_str()));
    EXPECT_EQ (console.usedLines(), 1);
    EXPECT_EQ (console.line (0).toStdString(), std::string (256, 'x'));
    console.push (Text ("Ready"));
    EXPECT_EQ (console.line (0), "Ready");
}

} // namespace console_lines_test
