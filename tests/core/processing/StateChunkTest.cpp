#include "tests/core/processing/BootTestSupport.h"

#include "core/properties/PropertyIds.h"
#include "library/programfile/ProgramValues.h"
#include "tests/support/WorkTallyScope.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace state_chunk_test
{

using boot_testing::bootOnce;
using boot_testing::BootFolder;
using boot_testing::chunkBytes;
using boot_testing::baseKeys;
using core_testing::key;
using Standby = ProcessingCore::Standby;

double mixValue (ProcessingCore& core, int32_t index)
{
    return core.programEngine()->controlRef (index)->normalized (TargetBank::bankZero);
}

// A started core with location 1 selected.
CountedRef<ProcessingCore> startedOnSecond (const BootFolder& f)
{
    CountedRef<ProcessingCore> core = f.makeCore();
    EXPECT_TRUE (bootOnce (*core, true).result);
    core->selectProgram (1, Standby::restoreAfter, ForcedRate::ignore, MixValues::read);
    EXPECT_EQ (core->programEngine()->programName(), "Second");
    return core;
}

size_t loadCount (const BootFolder& f)
{
    size_t count = 0;
    for (const std::string& line : f.log())
        count += line.rfind ("ldpsm starts", 0) == 0 ? 1 : 0;
    return count;
}

void setChunkText (ProcessingCore& core, const std::string& text)
{
    core.setChunk (text.c_str(), static_cast<int32_t> (text.size()));
}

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
    f.parts = core_testing::deadCoreParts();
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

TEST (StateChunk, WithoutASelectionOrAfterAFallBackTheChunkIsNoChunk)
{
    BootFolder f;
    CountedRef<ProcessingCore> core = f.makeCore();
    ASSERT_TRUE (bootOnce (*core, true).result);
    EXPECT_EQ (chunkBytes (*core), noChunk); // booted on location 0, nothing selected yet

    f.folder.write ("programs/NOVECTOR.xml", core_testing::program ("No vector", core_testing::kernelSlot (1, "missing.wav")));
    {
        FileSystemManager& library = *core->library();
        LibraryLock::Scoped hold (library.lock());
        library.loadProgram (5, Text ("NOVECTOR"), "0", FileSystemManager::SaveIndex::no);
    }
    core->selectProgram (5, Standby::restoreAfter, ForcedRate::ignore, MixValues::read);
    ASSERT_TRUE (core->hasFallenBack());
    EXPECT_EQ (chunkBytes (*core), noChunk);
}

// The chunk of one core given to another gives that core the same program
// and values, and its own chunk is the same bytes.
TEST (StateChunk, AChunkMovedToASecondCoreComesBackAsTheSameBytes)
{
    BootFolder first;
    CountedRef<ProcessingCore> a = startedOnSecond (first);
    a->setControlValue (2, 0.125, true); // MIX3, edited after the load
    const std::string chunk = chunkBytes (*a);
    ASSERT_GT (chunk.size(), 8u);
    EXPECT_EQ (chunk.back(), '\0');
    EXPECT_NE (chunk.find ("SELECTEDPROGRAM"), std::string::npos) << chunk;

    BootFolder second;
    CountedRef<ProcessingCore> b = second.makeCore();
    b->setChunk (chunk.data(), static_cast<int32_t> (chunk.size()));
    EXPECT_EQ (b->currentLocation(), 1);
    EXPECT_EQ (b->programEngine()->programName(), "Second");
    for (int32_t mix = 0; mix < 8; ++mix)
        EXPECT_DOUBLE_EQ (mixValue (*b, mix), mixValue (*a, mix)) << "MIX" << mix + 1;
    EXPECT_DOUBLE_EQ (mixValue (*b, 2), 0.125);
    EXPECT_EQ (chunkBytes (*b), chunk);
    EXPECT_TRUE (second.logged ("setck:<SETUP>"));
}

// A bare 0 is the absent value, but the library hands the loader its
// program as the XML writer writes it, every leaf padded: a chunk's bare 0
// in a slot tree plays as a present 0 (not -1) and the chunk given back
// says so, save after save.
TEST (StateChunk, BareZerosInAChunksProgramComeBackAsTheValuesThatPlayed)
{
    BootFolder first;
    CountedRef<ProcessingCore> a = startedOnSecond (first);
    std::string chunk = chunkBytes (*a);
    chunk.pop_back(); // the terminating zero
    const size_t common = chunk.find ("</COMMON>");
    ASSERT_NE (common, std::string::npos) << chunk;
    chunk.insert (common, "<FADEINCURVE>0</FADEINCURVE><SYNCCHAN>0</SYNCCHAN>");

    BootFolder second;
    CountedRef<ProcessingCore> b = second.makeCore();
    setChunkText (*b, chunk);
    ASSERT_EQ (b->programEngine()->programName(), "Second");
    const std::string once = chunkBytes (*b);
    EXPECT_EQ (chunkBytes (*b), once);
    XmlDocument saved;
    saved.parseText (Text (once.c_str()));
    const Text path[] = {Text ("SETUP"), Text ("PROGRAM"), Text ("H1"), Text ("ELEMENT"), Text ("VECTOR"),
                         Text ("COMMON")};
    XmlNode* commonNode = saved.root() != nullptr ? saved.root()->resolvePath (path, 6) : nullptr;
    ASSERT_NE (commonNode, nullptr) << once;
    EXPECT_EQ (program_values::readShortOr (*commonNode, Text ("FADEINCURVE"), -1), 0);
    EXPECT_EQ (program_values::readShortOr (*commonNode, Text ("SYNCCHAN"), -1), 0);
}

TEST (StateChunk, AGetStoresTheProgramsEditsIntoItsLocation)
{
    BootFolder f;
    CountedRef<ProcessingCore> core = startedOnSecond (f);
    const Text before = core->library()->programText (1, FileSystemManager::CacheRefresh::no);
    core->setControlValue (2, 0.125, true);
    chunkBytes (*core);
    const Text after = core->library()->programText (1, FileSystemManager::CacheRefresh::no);
    EXPECT_NE (after, before);
    // The stored text is the program as the writer makes it now.
    Text written;
    {
        EventLock::Scoped hold (BootTestAccess::loaderLock (*core));
        written = core->programXmlText();
    }
    EXPECT_EQ (after, written);
}

// A host may save many times a minute: a save with nothing changed gives
// the same bytes and does no work in the library (its lock is not taken),
// while a change made in the library alone, the program unchanged, shows in
// the next save.
TEST (StateChunk, ASaveRepeatedGivesTheSameBytesAndALibraryChangeShowsInTheNext)
{
    BootFolder f;
    CountedRef<ProcessingCore> core = startedOnSecond (f);
    FileSystemManager& library = *core->library();
    const std::string first = chunkBytes (*core);
    const uint64_t takesBefore = library.lock().takeCount();
    EXPECT_EQ (chunkBytes (*core), first);
    EXPECT_EQ (library.lock().takeCount(), takesBefore);

    {
        LibraryLock::Scoped hold (library.lock());
        library.slotTable().existing (1)->fileName = "RENAMED.xml";
    }
    const std::string renamed = chunkBytes (*core);
    EXPECT_NE (renamed.find ("RENAMED.xml"), std::string::npos) << renamed;

    core->setControlValue (2, 0.125, true);
    const std::string edited = chunkBytes (*core);
    EXPECT_NE (edited, renamed);
    EXPECT_NE (edited.find ("RENAMED.xml"), std::string::npos) << edited;
    EXPECT_EQ (chunkBytes (*core), edited);
}

// Saved again with nothing changed, the program is not written again (each
// write builds every section of the program anew); an edit of any kind
// after such saves shows in the next one.
TEST (StateChunk, ASaveWithNothingChangedWritesNoProgramAndAnEditOfAnyKindShowsInTheNext)
{
    struct Case
    {
        const char* name;
        std::function<void (ProcessingCore&)> edit;
    };
    const Case cases[] = {
        {"a control set by the core", [] (ProcessingCore& core) { core.setControlValue (2, 0.125, true); }},
        {"a control set through the property interface",
            [] (ProcessingCore& core)
            {
                PropertyArgs mix {2, 0};
                core.setDouble (PropertyIds::controlNormalizedBankZero, 0.375, &mix);
            }},
        {"a MIDI controller learned on the control",
            [] (ProcessingCore& core)
            {
                core.programMidiSlot (2, 0xB0, 7);
                core.receiveMidi (0, static_cast<int32_t> ((0xB0u << 8) | (7u << 16) | (100u << 24)));
            }},
        {"another program selected",
            [] (ProcessingCore& core) { core.selectProgram (0, Standby::restoreAfter, ForcedRate::ignore, MixValues::read); }},
    };
    for (const Case& row : cases)
    {
        SCOPED_TRACE (row.name);
        BootFolder f;
        CountedRef<ProcessingCore> core = startedOnSecond (f);
        const std::string written = chunkBytes (*core);
        EXPECT_EQ (chunkBytes (*core), written);
        uint64_t unchangedComparisons = 0;
        {
            testing_support::WorkTallyScope counting;
            EXPECT_EQ (chunkBytes (*core), written);
            unchangedComparisons = counting.tally().textComparisons;
        }
        row.edit (*core);
        testing_support::WorkTallyScope counting;
        const std::string edited = chunkBytes (*core);
        EXPECT_TRUE (edited != written) << "the edit does not show";
        // A write compares each section's name with the document's names.
        EXPECT_LT (unchangedComparisons * 10, counting.tally().textComparisons);
        EXPECT_EQ (chunkBytes (*core), edited);
    }
}

TEST (StateChunk, TheChunkTextEndsAtItsLengthOrItsFirstZeroByte)
{
    BootFolder f;
    CountedRef<ProcessingCore> a = startedOnSecond (f);
    const std::string chunk = chunkBytes (*a);
    const std::string text = chunk.substr (0, chunk.size() - 1);

    struct Case
    {
        const char* name;
        std::string bytes;
        int32_t length;
    };
    const Case cases[] = {
        {"exact length", text, static_cast<int32_t> (text.size())},
        {"with its zero", chunk, static_cast<int32_t> (chunk.size())},
        {"garbage after the zero", chunk + "<junk>", static_cast<int32_t> (chunk.size() + 6)},
    };
    for (const Case& row : cases)
    {
        SCOPED_TRACE (row.name);
        BootFolder other;
        CountedRef<ProcessingCore> b = other.makeCore();
        b->setChunk (row.bytes.data(), row.length);
        EXPECT_EQ (b->currentLocation(), 1);
        EXPECT_EQ (chunkBytes (*b), chunk);
    }
}

TEST (StateChunk, NoChunkWithBlanksChangesNothing)
{
    BootFolder f;
    CountedRef<ProcessingCore> core = startedOnSecond (f);
    core->setControlValue (0, 0.3, true);
    const size_t loads = loadCount (f);
    setChunkText (*core, " NOCHUNK ");
    EXPECT_EQ (core->currentLocation(), 1);
    EXPECT_DOUBLE_EQ (mixValue (*core, 0), 0.3);
    EXPECT_EQ (loadCount (f), loads);
    EXPECT_TRUE (f.logged ("setck: NOCHUNK "));
}

// An empty text (no byte, or a zero byte first) carries no state: what
// plays stays, as for any chunk that cannot be restored whole.
TEST (StateChunk, AnEmptyChunkChangesNothing)
{
    for (int32_t length : {0, -5})
    {
        SCOPED_TRACE (length);
        BootFolder f;
        CountedRef<ProcessingCore> core = startedOnSecond (f);
        const size_t loads = loadCount (f);
        core->setChunk ("<SETUP><SELECTEDPROGRAM>1</SELECTEDPROGRAM></SETUP>", length);
        EXPECT_EQ (core->currentLocation(), 1);
        EXPECT_EQ (core->programEngine()->programName(), "Second");
        EXPECT_EQ (loadCount (f), loads);
        EXPECT_TRUE (f.logged ("setck:"));
        EXPECT_FALSE (f.logged ("setck:<"));
    }
}

// SKIPDUPLICATES skips a selection of the program already playing; a chunk
// of that program still brings its own values back.
TEST (StateChunk, AnOlderChunkOfTheSameProgramBringsItsValuesBackUnderSkipDuplicates)
{
    BootFolder f (baseKeys() + key ("SKIPDUPLICATES", "1"));
    CountedRef<ProcessingCore> core = startedOnSecond (f);
    core->setControlValue (0, 0.2, true);
    const std::string older = chunkBytes (*core);
    core->setControlValue (0, 0.9, true);
    core->setChunk (older.data(), static_cast<int32_t> (older.size()));
    EXPECT_EQ (core->currentLocation(), 1);
    EXPECT_DOUBLE_EQ (mixValue (*core, 0), 0.2);
}

// A stray closing tag does not parse; a text cut short would restore a
// partial program over the user's; text with no SETUP element (garbage)
// would select location 0; a closing tag of another name would move the
// program's values out of it; a selection that names no program would play
// location 0 as if new; a program with no kernel slot and no gain-pad group
// never reads, here or on any machine.
TEST (StateChunk, AChunkThatDoesNotParseOrIsCutShortOrHasNoSetupChangesNothing)
{
    const std::string cases[] = {
        "<SETUP><SELECTEDPROGRAM>0</SELECTEDPROGRAM></PROGRAM></SETUP>",
        "<SETUP><SELECTEDPROGRAM>1</SELECTEDPROGRAM><PROGRAM><NAME>Second</NAME><SEQUENCE>1</SEQUENCE>",
        "garbage <SETUP",
        "<OTHER><SELECTEDPROGRAM>0</SELECTEDPROGRAM></OTHER>",
        "just text",
        "<SETUP><SELECTEDPROGRAM>1</SELECTEDPROGRAM><PROGRAM><NAME>Second</NAME></NAME></PROGRAM></SETUP>",
        "<SETUP><SELECTEDPROGRAM>57</SELECTEDPROGRAM></SETUP>",
        "<SETUP><SELECTEDPROGRAM>abc</SELECTEDPROGRAM></SETUP>",
        "<SETUP></SETUP>",
        "<SETUP><SELECTEDPROGRAM>1</SELECTEDPROGRAM><PROGRAM><NAME>Second</NAME><MIX1>0.9</MIX1>"
        "<SEQUENCE>1</SEQUENCE></PROGRAM></SETUP>",
    };
    for (const std::string& text : cases)
    {
        SCOPED_TRACE (text);
        BootFolder f;
        CountedRef<ProcessingCore> core = startedOnSecond (f);
        core->setControlValue (0, 0.3, true);
        const Text slotBefore = core->library()->programText (1, FileSystemManager::CacheRefresh::no);
        const size_t loads = loadCount (f);
        setChunkText (*core, text);
        EXPECT_EQ (core->currentLocation(), 1);
        EXPECT_EQ (core->programEngine()->programName(), "Second");
        EXPECT_DOUBLE_EQ (mixValue (*core, 0), 0.3);
        EXPECT_EQ (loadCount (f), loads);
        EXPECT_EQ (core->library()->programText (1, FileSystemManager::CacheRefresh::no), slotBefore);
        EXPECT_TRUE (f.logged ("***ERROR***> state chunk refused, the state stays: "));
    }
}

} // namespace state_chunk_test
