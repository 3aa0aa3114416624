#include "tests/core/processing/BootTestSupport.h"

#include <gtest/gtest.h>

#include <string>

namespace state_chunk_test
{

using boot_testing::bootOnce;
using boot_testing::BootFolder;
using boot_testing::chunkBytes;

const std::string noChunk ("NOCHUNK", 8); // with its terminating zero

TEST (StateChunk, BeforeTheBootTheChunkIsNoChunkOfLengthEight)
{
    BootFolder f;
    CountedRef<ProcessingCore> core = f.makeCore();
    const char* text = nullptr;
    EXPECT_EQ (core->getChunk (text), 8);
    ASSERT_NE (text, nullptr);
    EXPECT_STREQ (text, "NOCHUNK");
    EXPECT_TRUE (core->isNotStarted()); // asking for a chunk does not boot
}

TEST (StateChunk, ADeadCoreGivesZeroAndLeavesThePointer)
{
    BootFolder f;
    f.folder.write ("ZORVAN2.XML", "</MASTER>");
    CountedRef<ProcessingCore> core = f.makeCore();
    ASSERT_TRUE (core->isDead());
    const char* text = "kept";
    EXPECT_EQ (core->getChunk (text), 0);
    EXPECT_STREQ (text, "kept");
    core->setChunk ("<SETUP/>", 8); // does nothing
}

TEST (StateChunk, SetChunkOnACoreNotYetStartedBootsItFirst)
{
    BootFolder f;
    CountedRef<ProcessingCore> core = f.makeCore();
    core->setChunk ("NOCHUNK", 8);
    EXPECT_FALSE (core->isNotStarted());
    EXPECT_EQ (core->bootStepCounter(), 12);
    EXPECT_EQ (core->programEngine()->programName(), "Init");
    EXPECT_TRUE (f.logged ("setck:NOCHUNK"));
}

} // namespace state_chunk_test
