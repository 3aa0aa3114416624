// Golden screens: each file in tests/display/golden holds its rack answers,
// its steps and the screen (and glyph maps) expected after them, written
// from the pages' positions and texts.
#include "tests/display/support/DisplayHarness.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace golden_screen_test
{

class GoldenScreen : public testing::TestWithParam<std::string>
{
};

TEST_P (GoldenScreen, MatchesItsFile)
{
    const std::string path = std::string (ZORVAN_DISPLAY_GOLDEN_DIR) + "/" + GetParam();
    const DisplayHarness::Golden golden = DisplayHarness::runGolden (path);
    ASSERT_TRUE (golden.error.empty()) << golden.error;
    ASSERT_FALSE (golden.expectedText.empty()) << "no screen in " << path;
    EXPECT_EQ (golden.actualText, golden.expectedText);
    EXPECT_EQ (golden.actualMaps, golden.expectedMaps);
}

std::vector<std::string> goldenFiles()
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator (ZORVAN_DISPLAY_GOLDEN_DIR))
        if (entry.path().extension() == ".txt")
            names.push_back (entry.path().filename().string());
    std::sort (names.begin(), names.end());
    return names;
}

INSTANTIATE_TEST_SUITE_P (Files, GoldenScreen, testing::ValuesIn (goldenFiles()), [] (const testing::TestParamInfo<std::string>& info) {
    std::string name = info.param.substr (0, info.param.size() - 4);
    for (char& c : name)
        if (! std::isalnum (static_cast<unsigned char> (c)))
            c = '_';
    return name;
});

} // namespace golden_screen_test
