#include "tests/core/processing/BootTestSupport.h"
#include "tests/core/rack/RackTestSupport.h"

#include <gtest/gtest.h>

#include <string>

namespace engine_rack_chunk_test
{

using boot_testing::BootFolder;
using boot_testing::chunkBytes;
using rack_testing::argumentsFor;

const std::string noChunk ("NOCHUNK", 8); // with its terminating zero

// A rack of n engines on the boot folder, each booted at once.
struct ChunkRack
{
    std::unique_ptr<EngineRack> rack;

    ChunkRack (const BootFolder& folder, int engines, bool boot = true)
    {
        rack = std::make_unique<EngineRack> (argumentsFor (folder.folder, folder.parts));
        for (int e = 1; e < engines; ++e)
            rack->addEngine (argumentsFor (folder.folder, folder.parts));
        for (int e = 0; e < engines && boot; ++e)
        {
            EXPECT_TRUE (rack->core (e)->bootStepRecorded (true));
        }
    }
    ProcessingCore& core (int e) { return *rack->core (e); }
    // A chunk names a program only once one has been selected.
    void select (int e, int32_t location)
    {
        core (e).selectProgram (location, ProcessingCore::Standby::restoreAfter, ForcedRate::ignore, MixValues::read);
    }
    std::string save()
    {
        const char* text = nullptr;
        const int32_t length = rack->saveChunk (&text);
        return text != nullptr && length > 0 ? std::string (text, static_cast<size_t> (length)) : std::string();
    }
    void load (const std::string& bytes) { rack->loadChunk (bytes.data(), static_cast<int32_t> (bytes.size())); }
    std::string given (int e) { return rack->entry (e)->chunkText.toStdString(); }
};

std::string withoutZero (const std::string& bytes)
{
    return ! bytes.empty() && bytes.back() == '\0' ? bytes.substr (0, bytes.size() - 1) : bytes;
}

// Engine texts A and B: A with MULTI 2 and a SETUP2 leaf holding B appended
// inside its SETUP; loaded back, the first engine gets the whole chunk and
// the second B in compact form.
TEST (EngineRackChunk, TwoEnginesSaveIntoTheFirstEnginesSetupAndLoadBack)
{
    BootFolder folder;
    ChunkRack source (folder, 2);
    source.select (0, 0);
    source.select (1, 1);
    const std::string a = withoutZero (chunkBytes (source.core (0)));
    const std::string b = withoutZero (chunkBytes (source.core (1)));
    ASSERT_EQ (a.rfind ("<SETUP>", 0), 0u) << a;
    ASSERT_EQ (a.substr (a.size() - 8), "</SETUP>");
    ASSERT_NE (a, b);

    const std::string chunk = source.save();
    const std::string expected = a.substr (0, a.size() - 8) + "<MULTI> 2 </MULTI><SETUP2> " + b + " </SETUP2></SETUP>";
    EXPECT_EQ (chunk, expected + std::string (1, '\0'));
    EXPECT_EQ (source.save(), chunk); // a second save gives the same bytes

    ChunkRack target (folder, 2, false);
    target.load (chunk);
    EXPECT_EQ (target.given (1), b);
    EXPECT_EQ (target.core (0).currentLocation(), 0);
    EXPECT_EQ (target.core (1).currentLocation(), 1);
    EXPECT_EQ (target.save(), chunk);
}

TEST (EngineRackChunk, OneEngineHandsOnItsOwnChunk)
{
    BootFolder folder;
    ChunkRack one (folder, 1);
    one.select (0, 1);
    EXPECT_EQ (one.save(), chunkBytes (one.core (0)));
    ChunkRack unbooted (folder, 1, false);
    EXPECT_EQ (unbooted.save(), noChunk);
}

TEST (EngineRackChunk, AFirstEngineWithoutChunkGivesNoChunk)
{
    BootFolder folder;
    ChunkRack rack (folder, 2, false);
    ASSERT_TRUE (rack.core (1).bootStepRecorded (true));
    EXPECT_EQ (rack.save(), noChunk);
}

// The further engines' sections, by case: those beyond the rack are
// ignored, engines without a section get "NOCHUNK", and so does every
// further engine when the chunk does not parse.
TEST (EngineRackChunk, FurtherSectionsByCase)
{
    BootFolder folder;
    ChunkRack two (folder, 2);
    two.select (0, 0);
    two.select (1, 1);
    const std::string a = withoutZero (chunkBytes (two.core (0)));
    const std::string b = withoutZero (chunkBytes (two.core (1)));
    const std::string head = a.substr (0, a.size() - 8);
    struct Case
    {
        const char* name;
        int engines;
        std::string chunk;
        std::vector<std::string> given; // engines 2, 3, ...
    };
    const Case cases[] = {
        {"MULTI 3 into two engines", 2,
         head + "<MULTI> 3 </MULTI><SETUP2> " + b + " </SETUP2><SETUP3> " + b + " </SETUP3></SETUP>", {b}},
        {"two engines into three", 3, head + "<MULTI> 2 </MULTI><SETUP2> " + b + " </SETUP2></SETUP>", {b, "NOCHUNK"}},
        {"SETUP2 NOCHUNK", 2, head + "<MULTI> 2 </MULTI><SETUP2> NOCHUNK </SETUP2></SETUP>", {"NOCHUNK"}},
        {"no MULTI", 2, a, {"NOCHUNK"}},
        {"NOCHUNK", 3, "NOCHUNK", {"NOCHUNK", "NOCHUNK"}},
        {"does not parse", 3, "<SETUP><MULTI> 3 </MULTI></X></SETUP>", {"NOCHUNK", "NOCHUNK"}},
        {"MULTI huge", 2, head + "<MULTI> 99999999999 </MULTI><SETUP2> " + b + " </SETUP2></SETUP>", {b}},
    };
    for (const Case& row : cases)
    {
        SCOPED_TRACE (row.name);
        ChunkRack target (folder, row.engines, false);
        target.load (row.chunk);
        for (size_t i = 0; i < row.given.size(); ++i)
            EXPECT_EQ (target.given (static_cast<int> (i) + 1), row.given[i]) << "engine " << i + 2;
        // The exchange was closed: another one runs (a batch poll without a job ends it at once).
        EXPECT_TRUE (target.rack->getBool (PropertyIds::batchStep, nullptr));
    }
}

// A chunk one engine cannot restore is refused whole before any engine
// takes its part: the first engine keeps its program although its own part
// is good, and the rack's chunk stays as it was.
TEST (EngineRackChunk, AChunkAFurtherEngineCannotRestoreChangesNoEngine)
{
    BootFolder folder;
    ChunkRack source (folder, 2);
    source.select (0, 0);
    source.select (1, 1);
    const std::string a = withoutZero (chunkBytes (source.core (0)));
    const std::string head = a.substr (0, a.size() - 8);
    const struct
    {
        const char* name;
        std::string section;
    } cases[] = {
        {"SETUP2 selects an empty location", "<SETUP><SELECTEDPROGRAM> 57 </SELECTEDPROGRAM></SETUP>"},
        {"SETUP2's program never reads",
         "<SETUP><SELECTEDPROGRAM> 1 </SELECTEDPROGRAM><PROGRAM><NAME> X </NAME><SEQUENCE> 1 </SEQUENCE></PROGRAM></SETUP>"},
    };
    for (const auto& row : cases)
    {
        SCOPED_TRACE (row.name);
        BootFolder targetFolder;
        ChunkRack target (targetFolder, 2);
        target.select (0, 1);
        target.select (1, 0);
        const std::string before = target.save();
        target.load (head + "<MULTI> 2 </MULTI><SETUP2> " + row.section + " </SETUP2></SETUP>");
        EXPECT_EQ (target.core (0).currentLocation(), 1);
        EXPECT_EQ (target.core (1).currentLocation(), 0);
        EXPECT_EQ (target.save(), before);
        EXPECT_TRUE (targetFolder.logged ("***ERROR***> state chunk refused, the state stays: "));
    }
}

} // namespace engine_rack_chunk_test
