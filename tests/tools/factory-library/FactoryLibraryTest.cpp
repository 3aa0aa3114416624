/*
 * Compares the factory library in three places: the committed folder, a fresh regeneration in a
 * temporary folder, and the copy the build makes. Each is read into a map from relative path to
 * bytes, so names and contents can be compared together. Further tests check the total size, the
 * noise and decay behind the vectors, and the refusal of a bad recipe.
 */
#include "tools/factory-library/FactoryLibrary.h"
#include "tools/factory-library/FactoryVectors.h"

#include "foundation/Text.h"

#include "tests/tools/factory-library/FactoryTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <vector>

namespace factory_library_test
{

using namespace factory_testing;

std::vector<std::string> pathsOf (const std::map<std::string, std::string>& files)
{
    std::vector<std::string> paths;
    for (const auto& [path, bytes] : files)
        paths.push_back (path);
    return paths;
}

TEST (FactoryLibrary, RegenerationGivesTheCommittedFilesByteForByte)
{
    testing_support::TempFolder temp;
    writeFactoryLibrary (temp.path ());
    const auto made = filesUnder (temp.path ());
    const auto committed = filesUnder (committedFolder);

    std::vector<std::string> expected = { "ZORVAN2.XML", "Zorvan/Setups/Factory.xml" };
    for (const ExpectedProgram& program : expectedPrograms)
        expected.push_back (std::string ("Zorvan/Programs/") + program.programFile);
    for (const ExpectedVector& vector : expectedVectors)
        expected.push_back (std::string ("Zorvan/Vectors/") + vector.file);
    // The maps yield their paths in byte order, so this list is sorted the same way: ZORVAN2.XML
    // comes before Zorvan/ because 'O' is below 'o'.
    std::sort (expected.begin (), expected.end ());
    EXPECT_EQ (pathsOf (committed), expected);
    // Stops here on a mismatch, because made.at below throws for a path that was not regenerated.
    ASSERT_EQ (pathsOf (made), pathsOf (committed));
    for (const auto& [path, bytes] : committed)
        EXPECT_TRUE (made.at (path) == bytes) << path << " differs from its regeneration: run make-factory-library";

    // Twice in one process: nothing in the recipes depends on earlier calls.
    testing_support::TempFolder again;
    // The first call passed the folder without a trailing slash and this one passes it with one,
    // so both forms must give the same files.
    writeFactoryLibrary (again.withSlash ());
    EXPECT_TRUE (filesUnder (again.path ()) == made);
}

TEST (FactoryLibrary, TheFilesTogetherStayUnderOneMegabyte)
{
    const auto committed = filesUnder (committedFolder);
    const size_t total = std::accumulate (committed.begin (), committed.end (), size_t { 0 },
        [] (size_t sum, const auto& file) { return sum + file.second.size (); });
    EXPECT_LT (total, size_t { 1 } << 20);
}

TEST (FactoryLibrary, TheBuildCopiesTheLibraryBesideTheModule)
{
    const auto copied = filesUnder (buildCopyFolder);
    // Only the committed files are looked up, so other files in the build folder do not fail the
    // test.
    for (const auto& [path, bytes] : filesUnder (committedFolder))
    {
        ASSERT_TRUE (copied.contains (path)) << path << " missing in " << buildCopyFolder;
        EXPECT_TRUE (copied.at (path) == bytes) << path;
    }
}

TEST (FactoryLibrary, TheNoiseIsSplitMix64AndTheDecayFallsSixtyDecibelsPerDecayTime)
{
    // The published first outputs of splitmix64 from the seed 0.
    SeededNoise noise (0);
    EXPECT_EQ (noise.next (), 0xE220A8397B1DCDAFULL);
    EXPECT_EQ (noise.next (), 0x6E789E6AA1B965F4ULL);
    EXPECT_EQ (noise.next (), 0x06C45D188009454FULL);

    // Frame 16800 is 0.35 s at 48000 Hz, where the expected factor is 10^-3, or -60 dB. The
    // tolerance scales with the value, so small late factors are checked as strictly as early
    // ones.
    for (const int32_t frame : { 0, 1, 4800, 16800, 57599 })
        EXPECT_NEAR (decayFactor (frame, 0.35, 48000), std::pow (10.0, -3.0 * frame / (0.35 * 48000)),
            1e-14 * std::pow (10.0, -3.0 * frame / (0.35 * 48000)))
            << frame;
}

TEST (FactoryLibrary, ARecipeWhoseNoiseCouldReachTheDirectTapIsRefused)
{
    VectorRecipe recipe;
    recipe.frames = 100;
    // Equal gains are the boundary case: the recipe must be refused already here, not only when
    // the tail is louder.
    recipe.tailGain = recipe.directGain;
    EXPECT_THROW (makeVector (recipe), Text);
}

} // namespace factory_library_test
