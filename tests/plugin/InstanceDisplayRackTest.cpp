// The display server on a real engine rack through EngineRackAccess: two
// engines built from a test-made setup folder (a setup list of two
// programs and the vector they play), the boot run from the boot page, and
// program loads from the mailbox and from a program button carried out by
// the engines' batch sequencers while the job page is shown.
#include "plugin/EngineRackAccess.h"

#include "core/processing/ProcessingCore.h"
#include "core/rack/EngineRack.h"
#include "display/DisplayModes.h"
#include "display/DisplayServer.h"
#include "display/input/InputEventQueue.h"
#include "display/lcd/ScreenDump.h"
#include "library/skin/SkinModel.h"
#include "tests/core/processing/BootTestSupport.h"
#include "tests/core/rack/RackTestSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace instance_display_rack_test
{

using boot_testing::BootFolder;
using rack_testing::argumentsFor;

// The program page draws the program's name and number in large glyphs,
// one cell apart in the dump.
std::string spaced (const std::string& text)
{
    std::string out;
    for (const char c : text)
        if (c != ' ')
            out += out.empty() ? std::string (1, c) : std::string (" ") + c;
    return out;
}

// Enough updates for every boot step, one per update.
constexpr int maxUpdates = 40;

struct DisplayOnRack : testing::Test
{
    BootFolder folder;
    std::unique_ptr<EngineRack> rack;
    std::unique_ptr<EngineRackAccess> access;
    CountedRef<InputEventQueue> queue = makeCounted<InputEventQueue>();
    HostCallbackCell callbackCell {&DisplayOnRack::recordCallback};
    std::vector<int32_t> callbackCodes;
    std::unique_ptr<DisplayServer> server;

    DisplayOnRack()
    {
        rack = std::make_unique<EngineRack> (argumentsFor (folder.folder, folder.parts));
        rack->addEngine (argumentsFor (folder.folder, folder.parts));
        access = std::make_unique<EngineRackAccess> (*rack);
    }
    ~DisplayOnRack() override
    {
        server.reset(); // before the rack it reads
    }

    static void recordCallback (void* context, int32_t code)
    {
        static_cast<DisplayOnRack*> (context)->callbackCodes.push_back (code);
    }

    DisplayServer& display()
    {
        if (server == nullptr)
        {
            // No skin folder: the default skin (58 x 14).
            CountedRef<SkinModel> skin = SkinModel::load (makeCounted<MemoryPool>(), Text ("/nonexistent-skin"),
                                                          CountedRef<FileStore>(), CountedRef<PatchList>(), Text (""));
            server = std::make_unique<DisplayServer> (*access, queue, makeCounted<BlinkClock>(), skin, nullptr,
                                                      &callbackCell, this, JobThread::none);
        }
        return *server;
    }
    std::string screen() { return dumpText (display().screen()); }

    // Updates with the editor open until the mode is no longer `mode`.
    int updatesWhile (int16_t mode)
    {
        int updates = 0;
        while (display().currentMode() == mode && updates < maxUpdates)
        {
            display().update (true);
            ++updates;
        }
        return updates;
    }

    // Boot page to program page.
    void boot()
    {
        display().update (true); // enters the boot page
        ASSERT_EQ (display().currentMode(), DisplayMode::boot);
        updatesWhile (DisplayMode::boot);
        ASSERT_EQ (display().currentMode(), DisplayMode::program) << screen();
    }

    // The posted load on the job page: its pass, then back on the home page.
    // A mailbox request is posted by the update that enters the job page; a
    // program button by the page's input handling, one update earlier.
    void runPostedJob()
    {
        for (int updates = 0; updates < 2 && display().currentMode() != DisplayMode::batch; ++updates)
            display().update (true);
        ASSERT_EQ (display().currentMode(), DisplayMode::batch) << screen();
        display().runJobPass();
        display().update (true); // enters the page the job named
    }

    void expectEnginesOn (int32_t location, int engines = 2)
    {
        for (int e = 0; e < engines; ++e)
        {
            EXPECT_EQ (rack->core (e)->currentLocation(), location) << "engine " << e;
            EXPECT_TRUE (rack->core (e)->lastLoadSucceeded()) << "engine " << e;
        }
    }

    void pushProgramButton (int32_t value)
    {
        InputEvent event;
        event.kind = InputEvent::programButton;
        event.a = value;
        ASSERT_TRUE (queue->push (event));
    }
};

TEST_F (DisplayOnRack, TheBootPageBootsBothEnginesAndHandsOverToTheProgramPage)
{
    display().update (true);
    display().update (true); // the first boot step
    EXPECT_TRUE (access->getBool (46, nullptr)) << "one step leaves the cores not started";
    const std::string duringBoot = screen();
    EXPECT_NE (duringBoot.find ("LOADER"), std::string::npos) << duringBoot;

    updatesWhile (DisplayMode::boot);
    ASSERT_EQ (display().currentMode(), DisplayMode::program) << screen();
    for (int e = 0; e < 2; ++e)
        EXPECT_FALSE (rack->core (e)->isNotStarted()) << "engine " << e;
    EXPECT_EQ (callbackCodes, std::vector<int32_t> ({HostCallbackCode::bootFinished}));
    display().update (true);
    const std::string page = screen();
    EXPECT_NE (page.find ("PROG"), std::string::npos) << page;
    EXPECT_NE (page.find (spaced ("Init 0")), std::string::npos) << page; // location 0, the list's first program
}

// A request from the mailbox (a MIDI program change) posts a load job for
// every engine; the engines' sequencers read program 1 and the display
// returns to the program page showing it.
TEST_F (DisplayOnRack, AMailboxLoadRunsOnEveryEngineAndReturnsToTheProgramPage)
{
    boot();
    callbackCodes.clear();
    display().requestProgramLoad (1);
    runPostedJob();
    EXPECT_EQ (display().currentMode(), DisplayMode::program) << screen();
    expectEnginesOn (1);
    EXPECT_EQ (callbackCodes, std::vector<int32_t> ({HostCallbackCode::programLoadPosted, HostCallbackCode::jobPassEnded}));
    display().update (true);
    const std::string page = screen();
    EXPECT_NE (page.find (spaced ("Second 1")), std::string::npos) << page;
}

// Program button 1 loads program 1 into the engine of selection row 0 (the
// first engine, the default skin's map) and returns to the list page with
// the new program current.
TEST_F (DisplayOnRack, AProgramButtonLoadsItsRowsEngineAndReturnsToTheListPage)
{
    boot();
    const int32_t secondBefore = rack->core (1)->currentLocation();
    pushProgramButton (1);
    runPostedJob();
    EXPECT_EQ (display().currentMode(), DisplayMode::list) << screen();
    expectEnginesOn (1, 1);
    EXPECT_EQ (rack->core (1)->currentLocation(), secondBefore);
    display().update (true);
    const std::string page = screen();
    EXPECT_NE (page.find ("1 /SECOND"), std::string::npos) << page;
}

// The per-engine operations reach each core: a dead or missing engine
// answers neutrally, the wheel's step lands on the addressed engine's
// control, the folder list is the engine's own.
TEST_F (DisplayOnRack, PerEngineOperationsReachEachCoreAndOutsideTheRackAnswerNeutrally)
{
    boot();
    EXPECT_EQ (access->engineCount(), 2);
    EXPECT_FALSE (access->isDead (0));
    EXPECT_FALSE (access->isDead (1));
    EXPECT_TRUE (access->isDead (2));
    EXPECT_TRUE (access->isDead (-1));
    EXPECT_EQ (access->sampleRate (1), 44100);
    EXPECT_EQ (access->sampleRate (2), 0);
    EXPECT_EQ (access->folderListCount (7), 0);
    EXPECT_EQ (access->categoryChildCount (7), 0);
    access->passStartLock (0);

    // MIX1 is control 0 of the mix program (0.5): one step up, then back.
    PropertyArgs control {0, 0};
    ProcessingCore& second = *rack->core (1);
    const double before = second.getDouble (155, &control);
    access->stepControl (1, 0, 1);
    EXPECT_EQ (access->selectedControl (1), 0);
    const double after = second.getDouble (155, &control);
    EXPECT_GT (after, before);
    EXPECT_DOUBLE_EQ (rack->core (0)->getDouble (155, &control), before) << "engine 0 not stepped";
    access->stepControl (1, 0, -1);
    EXPECT_DOUBLE_EQ (second.getDouble (155, &control), before);

    // The folder list of the engine's program folder: the two programs.
    access->setEngineText (1, 237, Text ((folder.path ("programs") + "/").c_str()), nullptr);
    access->setEngineText (1, 238, Text ("*.xml"), nullptr);
    access->doCommand (239, nullptr);
    EXPECT_EQ (access->folderListCount (1), 2);
}

} // namespace instance_display_rack_test
