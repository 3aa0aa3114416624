/*
 * Loads each corpus program into a new engine, once for each of two sets of load options, and
 * compares what the engine then holds with a table keyed by file name. The options may change
 * rates and mix values but not the number of slots, pads or raw functions, so one table entry
 * serves both loads. The log is captured around each load, so an error message fails the test even
 * when the load reports success.
 */
#include "library/programfile/ProgramReader.h"

#include "tests/library/programfile/ProgramCorpus.h"
#include "tests/library/slots/ProgramLoadingSupport.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace program_corpus_test
{

// What each corpus program makes of the engine.
struct Shape
{
    int32_t kernelSlots;
    bool hybrid;
    int32_t gainPads;       // -1: no gain-pad stage
    // Counts raw slots that are used and whose tree has a length above zero.
    int32_t rawSlots;
};

// A program added to the corpus needs an entry here under its exact file name.
const std::map<std::string, Shape> shapes = {
    {"01-typical-hall.xml", {1, false, -1, 0}},
    {"02-nested-paths.xml", {3, false, -1, 0}},
    {"03-element-file-hybrid.xml", {2, true, -1, 0}},
    {"04-raw-functions.xml", {1, false, -1, 4}},
    {"05-gain-pads.xml", {0, false, 3, 0}},
    {"06-followers-dynamics.xml", {1, false, -1, 0}},
    {"07-parameters.xml", {1, false, -1, 0}},
    {"08-modes-and-rates.xml", {3, false, -1, 0}},
    {"09-feedback-chain.xml", {1, false, -1, 0}},
    {"10-true-stereo.xml", {2, false, -1, 0}},
};

TEST (ProgramCorpusTest, EveryProgramLoadsWithBothFileRatesAndLogsNoError)
{
    const std::vector<std::string> names = program_corpus::programNames();
    // Equal sizes, together with shapes.at below, which throws for an unknown name, mean that
    // folder and table hold the same names.
    ASSERT_EQ (names.size(), shapes.size());
    for (const std::string& name : names)
        for (const ProgramLoadOptions options : {ProgramLoadOptions {FileRate::convert, ForcedRate::allow, MixValues::read},
                                                 ProgramLoadOptions {FileRate::keep, ForcedRate::ignore, MixValues::keepUnlessMemory}})
        {
            SCOPED_TRACE (name);
            loading_testing::LogCapture log (3);
            program_corpus::CorpusEngine corpus;
            const auto document = program_corpus::parseProgram (program_corpus::programText (name));
            // Stops here on a failed parse, as the root is dereferenced next.
            ASSERT_TRUE (document->hasRoot());
            EXPECT_TRUE (loadProgramDocument (*corpus.engine, *document->root(), options));
            EXPECT_EQ (log.text().find ("***ERROR***"), std::string::npos) << log.text();

            const ProgramEngine& engine = *corpus.engine;
            const Shape& shape = shapes.at (name);
            EXPECT_EQ (engine.load.loadedSlotCount, shape.kernelSlots);
            for (int32_t s = 0; s < shape.kernelSlots; ++s)
                EXPECT_NE (engine.slot (s).workingLeft, nullptr) << s;
            // The hybrid slot is told by its working buffer, which must be absent for programs
            // without one.
            EXPECT_EQ (engine.slot (engine.hybridSlotIndex()).workingLeft != nullptr, shape.hybrid);
            EXPECT_EQ (engine.hasGainPadStage() ? engine.gainPads()->padCount() : -1, shape.gainPads);
            int32_t rawSlots = 0;
            // Each term adds 0 or 1, and the root is followed only when the slot is used.
            for (int32_t r = 0; r < ProgramEngine::rawSlotCount; ++r)
                rawSlots += corpus.engine->rawSlot (r).used && corpus.engine->rawSlot (r).root->mixLength() > 0;
            EXPECT_EQ (rawSlots, shape.rawSlots);
        }
}

} // namespace program_corpus_test
