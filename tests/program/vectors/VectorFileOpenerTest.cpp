/*
 * Opens sound and text files through VectorFileOpener and checks the length it returns and the
 * single channel it keeps. The extension chooses the reader, and a refused sound file must throw
 * and leave nothing of the file opened before.
 */
#include "program/vectors/VectorFileOpener.h"

#include "tests/program/vectors/WaveFixtures.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vector_file_opener_test
{

using namespace wave_fixtures;

// The opener is declared last because it is built from the pool and the store.
class VectorFileOpenerTest : public ::testing::Test
{
protected:
    VectorFileOpenerTest()
        : pool (makeCounted<MemoryPool>()),
          store (makeCounted<FileStore> (pool, Text (folder.withSlash().c_str()))),
          opener (pool, store)
    {
    }

    std::vector<double> values() const
    {
        CountedRef<ChannelBufferSet> buffers = opener.buffers();
        // Copies channel 0 out, so the result does not depend on the buffer set.
        return std::vector<double> (buffers->channel (0), buffers->channel (0) + buffers->frames());
    }

    testing_support::TempFolder folder;
    CountedRef<MemoryPool> pool;
    CountedRef<FileStore> store;
    VectorFileOpener opener;
};

TEST_F (VectorFileOpenerTest, AStereoFileGivesItsRightChannelAndAMonoFileItsOnlyOne)
{
    soxWrap (folder, rawIntegers ({1, -1, 2, -2, 3, -3}, 2), "-r 44100 -e signed -b 16 -c 2", "stereo.wav");
    soxWrap (folder, rawIntegers ({4, 5}, 2), "-r 44100 -e signed -b 16 -c 1", "mono.wav");

    EXPECT_EQ (opener.open ("STEREO.WAV"), 3);
    // The interleaved frames are (1, -1), (2, -2), (3, -3), so the negative numbers show that the
    // right channel was taken.
    EXPECT_EQ (values(), (std::vector<double> {-1 / 32767.0, -2 / 32767.0, -3 / 32767.0}));
    // Held across the next open to show that opening another file does not overwrite it.
    CountedRef<ChannelBufferSet> stereo = opener.buffers();

    EXPECT_EQ (opener.open ("mono.wav"), 2);
    EXPECT_EQ (values(), (std::vector<double> {4 / 32767.0, 5 / 32767.0}));
    EXPECT_EQ (stereo->channel (0)[2], -3 / 32767.0); // a set handed out stays valid
}

TEST_F (VectorFileOpenerTest, ACsvExtensionInAnyCaseReadsAsText)
{
    // Bytes that would also pass for nothing like a sound file.
    folder.writeFile ("x.CsV", "0.5;\r\n-0.25;\r\n");
    EXPECT_EQ (opener.open ("x.CsV"), 2);
    EXPECT_EQ (values(), (std::vector<double> {0.5, -0.25}));

    folder.writeFile ("empty.csv", "");
    EXPECT_EQ (opener.open ("empty.csv"), 0);
    // A length of 0 does not mean closed: an empty text file is open with no values.
    EXPECT_TRUE (opener.isOpen());
    EXPECT_EQ (opener.open ("missing.csv"), 0);
}

TEST_F (VectorFileOpenerTest, ARefusedSoundFileLeavesTheOpenerClosed)
{
    // Opened first so that the checks below prove the refusal also drops the earlier file's
    // values.
    folder.writeFile ("good.csv", "1;2;");
    EXPECT_EQ (opener.open ("good.csv"), 2);
    folder.writeFile ("text.wav", "1;2;"); // not a sound file, whatever it holds
    EXPECT_THROW (opener.open ("text.wav"), Text);
    EXPECT_FALSE (opener.isOpen());
    EXPECT_EQ (opener.length(), 0);
    EXPECT_TRUE (opener.buffers().isEmpty());
}

} // namespace vector_file_opener_test
