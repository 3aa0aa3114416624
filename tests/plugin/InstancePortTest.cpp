#include "core/properties/PropertyAccess.h"
#include "core/properties/PropertyIds.h"
#include "plugin/ControlThread.h"
#include "plugin/PluginEffect.h"
#include "tests/plugin/InstancePageSupport.h"
#include "tests/plugin/InstanceTestSupport.h"

#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>

namespace instance_port_test
{

using plugin_testing::effectOf;
using plugin_testing::eventually;
using plugin_testing::key;
using plugin_testing::ModuleFolder;
using plugin_testing::startInstance;

void* failingProbe (size_t)
{
    return nullptr;
}

// An instance whose probe finds no room: it stays disabled.
InstanceOptions disabledOptions (const ModuleFolder& folder)
{
    InstanceOptions options = plugin_testing::instanceOptions (folder);
    options.probeAllocate = &failingProbe;
    return options;
}

std::string fastTicks()
{
    return plugin_testing::steadyKeys() + key ("GUIRATE", "1000");
}

// An instance not resumed keeps its display on the boot page: it neither
// publishes browse records nor loads a browsed name.

// A listener thread that records what it is given.
class RecordingListener
{
public:
    RecordingListener()
        : thread (0.001, [this] (const ListenerItem& item) {
              std::lock_guard<std::mutex> hold (mutex);
              items.push_back (item);
          })
    {
    }
    std::vector<ListenerItem> received()
    {
        std::lock_guard<std::mutex> hold (mutex);
        return items;
    }
    size_t count() { return received().size(); }

    std::mutex mutex;
    std::vector<ListenerItem> items;
    EditorListenerThread thread; // last: it delivers into the members above
};

int32_t writeBytes (PluginEffect& port, int32_t id, int32_t index, const void* data, int32_t size)
{
    return port.setPropertyLocked (id, index, 0, data, size);
}

ParamInfoRecord readRecord (PluginEffect& port, int32_t parameter)
{
    ParamInfoRecord record;
    int32_t size = 0;
    EXPECT_EQ (port.getPropertyLocked (parameterInfoMessage + parameter, 0, 0, &record, sizeof record, size), 0);
    EXPECT_EQ (size, 32);
    return record;
}

double rackDouble (PluginEffect& effect, PropertyId id, int32_t first)
{
    PropertyArgs args;
    args.first = first;
    return effect.rackRef()->getDouble (id, &args);
}

void setValue (PluginEffect& port, int32_t parameter, double value)
{
    ParamInfoRecord record;
    record.setValue = 1;
    record.value = value;
    ASSERT_EQ (writeBytes (port, parameterInfoMessage + parameter, 0, &record, sizeof record), 0);
}

struct CatalogueRow
{
    int32_t id;
    int32_t size;      // what the size step answers (-1: refused, size 0)
    int32_t readCode;  // a read into a buffer of the message's size
    int32_t writeCode; // a write of the message's size
};

// The glyph grid of the default display (58 x 14 with three extra rows):
// small normal, small inverse and blank 58 x 17 cells each, big 29 x 8.
constexpr int32_t lcdGridBytes = 8 * (3 * 58 * 17 + 29 * 8);

// The catalogue as the port serves it before the display published any
// browse records.
const CatalogueRow catalogue[] {
    { 100000, 32, 0, 0 },  { 100025, 32, 0, 0 },  { 100026, -1, 11, 11 }, { 100100, 20, 11, 0 },
    { 100101, 12, 0, 0 },  { 100102, 360, 0, 0 }, { 100103, 1, 11, 0 },   { 100104, lcdGridBytes, 0, 11 },
    { 100105, 1, 0, 0 },   { 100106, 20, 0, 0 },  { 100107, 0, 0, 11 },   { 100108, 52, 11, 0 },
    { 100109, 1, 11, 0 },  { 100110, 8, 11, 0 },  { 100111, 3320, 0, 11 }, { 100112, -1, 11, 11 }, { 99999, -1, 11, 11 },
};

TEST (InstancePort, EveryMessageAnswersItsSizeAndCodeInEveryDirection)
{
    const ModuleFolder folder (fastTicks());
    auto serving = startInstance (folder, false);
    auto disabled = startInstance (disabledOptions (folder));
    PluginEffect& port = effectOf (*serving);
    PluginEffect& off = effectOf (*disabled);
    ASSERT_FALSE (port.isDisabled());
    ASSERT_TRUE (off.isDisabled());
    std::vector<uint8_t> buffer (lcdGridBytes, 0);
    // One valid step count for the slot pair; zeros for the rest.
    std::vector<uint8_t> payload (4096, 0);
    const SlotPair pair { 0, 1 };
    for (const CatalogueRow& row : catalogue)
    {
        SCOPED_TRACE (row.id);
        const int32_t expectedSize = std::max (row.size, 0);
        const int32_t sizeCode = row.size < 0 ? 11 : 0;
        const void* data = row.id == slotValueMessage ? static_cast<const void*> (&pair) : payload.data();
        const int32_t writeSize = std::max (row.size, 1);
        int32_t size = -5;

        // A null buffer asks for the size alone; it does not depend on the
        // disabled state, but an instance disabled before its display has no grid.
        for (PluginEffect* effect : { &port, &off })
        {
            EXPECT_EQ (effect->getPropertyLocked (row.id, 0, 0, nullptr, 0, size), sizeCode);
            EXPECT_EQ (size, row.id == lcdCellsMessage && effect == &off ? 0 : expectedSize);
        }
        EXPECT_EQ (port.getPropertyLocked (row.id, 0, 0, buffer.data(), expectedSize, size), row.size < 0 ? 11 : row.readCode);
        EXPECT_EQ (size, expectedSize);
        EXPECT_EQ (writeBytes (port, row.id, 0, data, writeSize), row.writeCode);

        // Index 1: refused everywhere while serving.
        EXPECT_EQ (port.getPropertyLocked (row.id, 1, 0, buffer.data(), 512, size), 11);
        EXPECT_EQ (size, 0);
        EXPECT_EQ (writeBytes (port, row.id, 1, data, writeSize), 11);

        // Disabled: reads check the index first, writes the disabled state.
        EXPECT_EQ (off.getPropertyLocked (row.id, 0, 0, buffer.data(), 512, size), row.size < 0 ? 11 : 12);
        EXPECT_EQ (off.getPropertyLocked (row.id, 1, 0, buffer.data(), 512, size), 11);
        EXPECT_EQ (writeBytes (off, row.id, 0, data, writeSize), 12);
        EXPECT_EQ (writeBytes (off, row.id, 1, data, writeSize), 12);
    }
    EXPECT_EQ (port.interfaceVersion(), 10.0f);
    EXPECT_EQ (port.hostSampleRate(), plugin_testing::testRate);
}

TEST (InstancePort, AWriteOfAnotherSizeOrWithoutDataCopiesNothing)
{
    const ModuleFolder folder (fastTicks());
    auto plugin = startInstance (folder);
    PluginEffect& port = effectOf (*plugin);
    const PointerRecord stored { 11, 22, 1, {} };
    ASSERT_EQ (writeBytes (port, pointerMessage, 0, &stored, sizeof stored), 0);

    uint8_t large[64];
    std::memset (large, 0x5A, sizeof large);
    EXPECT_EQ (writeBytes (port, pointerMessage, 0, large, 64), 11);
    EXPECT_EQ (writeBytes (port, pointerMessage, 0, large, 4), 11);
    EXPECT_EQ (writeBytes (port, pointerMessage, 0, nullptr, 12), 11);
    EXPECT_EQ (writeBytes (port, guiStateMessage, 0, large, 64), 11);
    EXPECT_EQ (writeBytes (port, parameterInfoMessage, 0, large, 64), 11);
    EXPECT_EQ (writeBytes (port, slotValueMessage, 0, large, 9), 11);

    PointerRecord read;
    int32_t size = 0;
    ASSERT_EQ (port.getPropertyLocked (pointerMessage, 0, 0, &read, sizeof read, size), 0);
    EXPECT_EQ (read.x, 11);
    EXPECT_EQ (read.y, 22);
    EXPECT_EQ (read.pressed, 1);
    // The editor's read copies at most what its buffer holds.
    uint8_t small[4] = { 0xEE, 0xEE, 0xEE, 0xEE };
    ASSERT_EQ (port.getPropertyLocked (pointerMessage, 0, 0, small, 2, size), 0);
    EXPECT_EQ (size, 12);
    EXPECT_EQ (small[0], 11);
    EXPECT_EQ (small[2], 0xEE);
}

TEST (InstancePort, ABrowseChoiceNeedsRecordsAndItsNameAlwaysEnds)
{
    const ModuleFolder folder (fastTicks());
    auto plugin = startInstance (folder, false);
    PluginEffect& port = effectOf (*plugin);
    BrowseRecord choice;
    std::memset (choice.name, 'x', sizeof choice.name); // no zero anywhere
    // No records: ignored, and nothing to read back.
    EXPECT_EQ (writeBytes (port, browseChoiceMessage, 0, &choice, sizeof choice), 0);
    int32_t size = -1;
    EXPECT_EQ (port.getPropertyLocked (browseRecordsMessage, 0, 0, nullptr, 0, size), 0);
    EXPECT_EQ (size, 0);

    BrowseRecord published[2];
    std::strcpy (published[0].name, "Halls");
    std::strcpy (published[1].name, "Rooms");
    published[1].parent = 0;
    port.publishBrowseRecords (published, 2);
    ASSERT_EQ (port.getPropertyLocked (browseRecordsMessage, 0, 0, nullptr, 0, size), 0);
    ASSERT_EQ (size, 104);
    choice.parent = 7;
    EXPECT_EQ (writeBytes (port, browseChoiceMessage, 0, &choice, sizeof choice), 0);
    BrowseRecord read[2];
    ASSERT_EQ (port.getPropertyLocked (browseRecordsMessage, 0, 0, read, sizeof read, size), 0);
    EXPECT_EQ (read[0].parent, 7);
    EXPECT_EQ (std::string (read[0].name), std::string (47, 'x'));
    EXPECT_EQ (std::string (read[1].name), "Rooms");
}

TEST (InstancePort, AParameterRecordReadFillsTwoFieldsAndAWriteAppliesItsRequests)
{
    const ModuleFolder folder (fastTicks());
    auto plugin = startInstance (folder);
    PluginEffect& port = effectOf (*plugin);
    // No tick meanwhile: it would send the moved control to the host and
    // overwrite the host value the write set.
    EventLock::Scoped noTicks (port.controlThread()->lock());

    ParamInfoRecord request;
    request.setHostValue = 1;
    request.hostValue = 0.125;
    request.selectControl = 1;
    request.setValue = 1;
    request.value = 0.625;
    ASSERT_EQ (writeBytes (port, parameterInfoMessage + 0, 0, &request, sizeof request), 0);
    EXPECT_DOUBLE_EQ (rackDouble (port, PropertyIds::controlHostValue, 0), 0.125);
    EXPECT_DOUBLE_EQ (rackDouble (port, PropertyIds::controlNormalized, 0), 0.625);
    // Byte 1 selected control 0 for stepping: one step moves it 1/128 of its range.
    PropertyArgs none;
    port.rackRef()->setInt (PropertyIds::stepControl, 1, &none);
    EXPECT_NEAR (rackDouble (port, PropertyIds::controlNormalized, 0), 0.625 + 1.0 / 128.0, 1e-9);

    // A read fills bytes 0 and 8; every other byte is zero.
    uint8_t bytes[32];
    std::memset (bytes, 0xAA, sizeof bytes);
    int32_t size = 0;
    ASSERT_EQ (port.getPropertyLocked (parameterInfoMessage + 0, 0, 0, bytes, sizeof bytes, size), 0);
    double hostValue = 0.0;
    std::memcpy (&hostValue, bytes + 8, sizeof hostValue);
    EXPECT_DOUBLE_EQ (hostValue, 0.125);
    EXPECT_LE (bytes[0], 1);
    for (int32_t i : { 1, 2, 3, 4, 5, 6, 7 })
        EXPECT_EQ (bytes[i], 0) << i;
    for (int32_t i = 16; i < 32; ++i)
        EXPECT_EQ (bytes[i], 0) << i;
    EXPECT_DOUBLE_EQ (readRecord (port, 25).hostValue, rackDouble (port, PropertyIds::controlHostValue, 25));
}

TEST (InstancePort, TheEditorOpenCountNeverGoesBelowZero)
{
    const ModuleFolder folder (fastTicks());
    auto plugin = startInstance (folder);
    PluginEffect& port = effectOf (*plugin);
    ControlThread& control = *port.controlThread();
    const uint8_t open = 1;
    const uint8_t closed = 0;
    writeBytes (port, editorOpenMessage, 0, &open, 1);
    writeBytes (port, editorOpenMessage, 0, &open, 1);
    writeBytes (port, editorOpenMessage, 0, &closed, 1);
    EXPECT_TRUE (control.isEditorOpen());
    for (int i = 0; i < 4; ++i)
        writeBytes (port, editorOpenMessage, 0, &closed, 1);
    EXPECT_FALSE (control.isEditorOpen());
    // Had the count gone below zero, one open would not open it.
    writeBytes (port, editorOpenMessage, 0, &open, 1);
    EXPECT_TRUE (control.isEditorOpen());
}

TEST (InstancePort, ListenersGetTheirKeysOnlyAndLeaveWithEveryRegistration)
{
    const ModuleFolder folder (fastTicks());
    auto plugin = startInstance (folder);
    PluginEffect& port = effectOf (*plugin);
    int source = 0;
    {
        RecordingListener listener;
        int target = 0;
        listener.thread.registerWith (port, &target, ListenerKey::forMessage (guiStateMessage, &port), ListenerList::notifications);
        listener.thread.registerWith (port, &target, ListenerKey::forMessage (textEntryMessage, &port), ListenerList::notifications);
        listener.thread.registerWith (port, &target, ListenerKey::forMessage (3, &port, 1), ListenerList::parameters);
        EXPECT_EQ (port.registrationCount (ListenerList::notifications), 2);
        EXPECT_EQ (port.registrationCount (ListenerList::parameters), 1);

        port.notifyKey (browseHeaderMessage); // nobody registered
        port.notifyKey (textEntryMessage);
        port.notifyParameter (3, 0.75f, &source);
        port.notifyParameter (4, 0.5f, &source); // nobody registered
        ASSERT_TRUE (eventually ([&] { return listener.count() >= 2; }));
        const std::vector<ListenerItem> items = listener.received();
        ASSERT_EQ (items.size(), 2u);
        EXPECT_EQ (items[0].target, &target);
        EXPECT_EQ (items[0].key.messageId(), textEntryMessage);
        EXPECT_EQ (items[0].value, 0.0f);
        EXPECT_EQ (items[1].target, &source);
        EXPECT_EQ (items[1].key.kind(), 1u);
        EXPECT_EQ (items[1].value, 0.75f);

        port.removeListener (listener.thread);
        EXPECT_EQ (port.registrationCount (ListenerList::notifications), 0);
        EXPECT_EQ (port.registrationCount (ListenerList::parameters), 0);
        port.notifyKey (guiStateMessage);
        EXPECT_EQ (listener.thread.pendingCount(), 0);
    }
    // The host heard of both parameter changes, first of all.
    const std::vector<host::HostCall> automation = plugin->automation();
    ASSERT_GE (automation.size(), 2u);
    bool toldThree = false;
    for (const host::HostCall& call : automation)
        toldThree = toldThree || (call.index == 3 && call.opt == 0.75f);
    EXPECT_TRUE (toldThree);
}

// An editor's move, as the editor sends it: the port's notice, then the
// record with the host value. The parameter takes the value; the
// control thread's sync then has nothing older to report.
TEST (InstancePort, AnEditorsMoveSetsTheParameterAndTheHostHearsOnlyThatValue)
{
    const ModuleFolder folder (fastTicks());
    auto plugin = startInstance (folder);
    PluginEffect& port = effectOf (*plugin);
    ASSERT_NE (plugin->getParameter (0), 0.25f); // MIX1, which the program uses
    port.notifyParameter (0, 0.25f, nullptr);
    ParamInfoRecord record;
    record.setHostValue = 1;
    record.hostValue = 0.25;
    record.selectControl = 1;
    ASSERT_EQ (writeBytes (port, parameterInfoMessage + 0, 0, &record, sizeof record), 0);
    EXPECT_FLOAT_EQ (plugin->getParameter (0), 0.25f);

    const int64_t ticks = port.controlThread()->tickCount();
    ASSERT_TRUE (eventually ([&] { return port.controlThread()->tickCount() >= ticks + 5; }));
    std::vector<float> told;
    for (const host::HostCall& call : plugin->automation())
        if (call.index == 0)
            told.push_back (call.opt);
    ASSERT_FALSE (told.empty());
    EXPECT_EQ (told.back(), 0.25f);
    EXPECT_FLOAT_EQ (plugin->getParameter (0), 0.25f);
}

// The panel state follows the display updates while the editor is open:
// ticks are frozen under the control lock to read the counts together.
// With the editor closed, and nobody reading the screen's cells, the
// display updates only while it has more to do than redraw the screen
// (here the boot page): the idle instance's control thread draws nothing.
TEST (InstancePort, ThePanelStateIsPostedAfterEachDisplayUpdateWhileTheEditorIsOpen)
{
    const ModuleFolder folder (fastTicks());
    auto plugin = startInstance (folder);
    PluginEffect& port = effectOf (*plugin);
    ControlThread& control = *port.controlThread();
    RecordingListener listener;
    listener.thread.registerWith (port, &port, ListenerKey::forMessage (guiStateMessage, &port), ListenerList::notifications);
    setValue (port, 0, 0.375);

    // The counts are read with the condition, under the control lock: a tick
    // that decided to update just before may not count its update after.
    int64_t closedUpdates = 0;
    int64_t closedTicks = 0;
    ASSERT_TRUE (eventually ([&] {
        EventLock::Scoped frozen (control.lock());
        closedUpdates = control.displayUpdateCount ();
        closedTicks = control.tickCount ();
        return closedTicks >= 7 && !port.displayServer ()->mustUpdateUnseen ();
    }));
    ASSERT_TRUE (eventually ([&] { return control.tickCount () >= closedTicks + 9; }));
    control.lock().acquire();
    EXPECT_EQ (control.panelPostCount(), 0);
    EXPECT_EQ (control.displayUpdateCount (), closedUpdates);
    const int64_t updatesBefore = control.displayUpdateCount();
    const int64_t ticksBefore = control.tickCount ();
    const uint8_t open = 1;
    writeBytes (port, editorOpenMessage, 0, &open, 1);
    control.lock().release();

    ASSERT_TRUE (eventually ([&] { return control.panelPostCount() >= 3 && listener.count() >= 3; }));
    control.lock().acquire();
    EXPECT_EQ (control.panelPostCount(), control.displayUpdateCount() - updatesBefore);
    // The first tick of the open editor draws at once, then every third.
    const int64_t ticksOpen = control.tickCount () - ticksBefore;
    EXPECT_EQ (control.displayUpdateCount () - updatesBefore, 1 + (ticksOpen - 1) / 3);
    control.lock().release();
    EXPECT_EQ (listener.received().front().target, &port);

    GuiStateBlock state;
    int32_t size = 0;
    ASSERT_EQ (port.getPropertyLocked (guiStateMessage, 0, 0, &state, sizeof state, size), 0);
    EXPECT_EQ (state.parameters[0], 0.375f);
    for (int32_t k = 0; k < parameterRecordCount; ++k)
        EXPECT_EQ (state.parameters[k], static_cast<float> (rackDouble (port, PropertyIds::controlNormalized, k))) << k;
    EXPECT_EQ (state.program, 0);
}

TEST (InstancePort, ThePanelStateHoldsEXPANDEDAUXSPlusFourAuxLevelsAtMostSixteen)
{
    struct Case
    {
        const char* expandedAuxs;
        int32_t written;
    };
    for (const Case c : { Case { "0", 4 }, Case { "12", 16 }, Case { "13", 16 } })
    {
        SCOPED_TRACE (c.expandedAuxs);
        const ModuleFolder folder (fastTicks() + key ("EXPANDEDAUXS", c.expandedAuxs));
        auto plugin = startInstance (folder);
        PluginEffect& port = effectOf (*plugin);
        {
            // Aux meters without an engine read the floor, -192.64 dB, which
            // tells a written level from an unwritten 0. The tick reads the
            // map under the control lock.
            EventLock::Scoped hold (port.controlThread()->lock());
            SlotMap map = port.rackRef()->slotMap();
            for (auto& row : map.meterRouting)
                row.fill (SlotMap::noEngine);
            port.rackRef()->setSlotMap (map);
        }
        const uint8_t open = 1;
        writeBytes (port, editorOpenMessage, 0, &open, 1);
        ASSERT_TRUE (eventually ([&] { return port.controlThread()->panelPostCount() >= 1; }));
        GuiStateBlock state;
        int32_t size = 0;
        ASSERT_EQ (port.getPropertyLocked (guiStateMessage, 0, 0, &state, sizeof state, size), 0);
        for (int32_t i = 0; i < panelAuxLevelCount; ++i)
            EXPECT_EQ (state.auxLevels[i], i < c.written ? -192.64 : 0.0) << i;
        for (uint8_t lamp : state.lamps)
            EXPECT_EQ (lamp, 0); // nothing ran past the levels; the default panel has no program buttons
    }
}

// A program's load holds its engine's loader lock for as long as its
// kernels take (seconds for a long response): the panel state, the meters
// and lamps with it, keeps coming meanwhile, for a response loaded from the
// panel and for a program change alike. Here the lock is held while the
// load waits, as a long load holds it.
TEST (InstancePort, ThePanelStateKeepsComingWhileAProgramLoadHoldsTheEnginesLoaderLock)
{
    for (const bool fromPanel : { true, false })
    {
        SCOPED_TRACE (fromPanel ? "a response's quiet load" : "a program change");
        const plugin_testing::KeyedFactoryFolder folder;
        auto plugin = startInstance (folder.options ());
        PluginEffect& port = effectOf (*plugin);
        ControlThread& control = *port.controlThread ();
        const uint8_t open = 1;
        writeBytes (port, editorOpenMessage, 0, &open, 1);
        ASSERT_TRUE (eventually ([&] { return plugin_testing::lcdShows (port, "ProgMode"); }));

        EventLock& loaderLock = PropertyAccess::loaderLock (*port.rackRef ()->core (0));
        loaderLock.acquire ();
        if (fromPanel)
            control.requestQuietProgram (1, Text ("Hall.wav"));
        else
            control.requestProgram (1, ControlThread::Waking::mayWait);
        const int64_t postsBefore = control.panelPostCount ();
        // More posts than the ticks between two host refreshes (twenty).
        const bool kept = eventually ([&] { return control.panelPostCount () >= postsBefore + 30; });
        const bool underWay = port.displayServer ()->isLoadUnderWay ();
        loaderLock.release ();
        EXPECT_TRUE (kept) << "posts: " << control.panelPostCount () - postsBefore;
        EXPECT_TRUE (underWay);
        ASSERT_TRUE (eventually ([&] { return !port.displayServer ()->isLoadUnderWay (); }));
    }
}

TEST (InstancePort, ASlotPairSetsTheStepOfThatControlOnEveryEngine)
{
    ModuleFolder folder (fastTicks() + key ("SETUPS", "2"));
    folder.write ("Lib/Setups/List2.xml", folder.read ("Lib/Setups/List.xml"));
    auto plugin = startInstance (folder);
    PluginEffect& port = effectOf (*plugin);
    CountedRef<EngineRack> rack = port.rackRef();
    ASSERT_EQ (rack->count(), 2);
    for (int32_t e = 0; e < 2; ++e)
    {
        PropertyArgs control0;
        rack->core (e)->setDouble (PropertyIds::controlNormalized, 0.25, &control0);
    }
    ParamInfoRecord select;
    select.selectControl = 1;
    ASSERT_EQ (writeBytes (port, parameterInfoMessage, 0, &select, sizeof select), 0);

    const SlotPair pair { 0, 4 }; // a step becomes a quarter of the range
    ControlThread& control = *port.controlThread();
    const int64_t ticks = control.tickCount();
    ASSERT_EQ (writeBytes (port, slotValueMessage, 0, &pair, sizeof pair), 0);
    ASSERT_TRUE (eventually ([&] { return control.tickCount() >= ticks + 2; }));
    PropertyArgs none;
    rack->setInt (PropertyIds::stepControl, 1, &none);
    for (int32_t e = 0; e < 2; ++e)
    {
        PropertyArgs control0;
        EXPECT_NEAR (rack->core (e)->getDouble (PropertyIds::controlNormalized, &control0), 0.5, 1e-9) << e;
    }
}

TEST (InstancePort, ProgramLampsFollowTheFirstRuleThatApplies)
{
    const auto row = [] (int16_t sequence, int16_t sequenceNot, int16_t shift, int16_t preOffset, int16_t postOffset) {
        ProgramButtonEntry entry;
        entry.sequence = sequence;
        entry.sequenceNot = sequenceNot;
        entry.shift = shift;
        entry.preOffset = preOffset;
        entry.postOffset = postOffset;
        return entry;
    };
    const bool holds = true;
    const bool fails = false;
    struct Case
    {
        const char* name;
        ProgramButtonEntry entry;
        int32_t program;
        const bool* combination;
        bool lit;
    };
    const Case cases[] {
        { "SEQUENCE 7 at 7", row (7, -1, -1, 0, 0), 7, nullptr, true },
        { "SEQUENCE 7 at 8", row (7, -1, -1, 0, 0), 8, nullptr, false },
        { "SEQUENCE 7 at 107", row (7, -1, -1, 0, 0), 107, nullptr, false },
        { "SEQUENCENOT 0 at 0", row (-1, 0, -1, 0, 0), 0, nullptr, false },
        { "SEQUENCENOT 0 at 5", row (-1, 0, -1, 0, 0), 5, nullptr, true },
        { "SEQUENCENOT before the combination", row (-1, 0, -1, 0, 0), 0, &holds, false },
        { "combination holds", row (7, -1, 1, 0, 0), 3, &holds, true },
        { "combination fails", row (3, -1, -1, 0, 0), 3, &fails, false },
        { "SHIFT 1 SEQUENCE 1, v 2", row (1, -1, 1, 0, 0), 2, nullptr, true },
        { "SHIFT 1 SEQUENCE 1, v 3", row (1, -1, 1, 0, 0), 3, nullptr, true },
        { "SHIFT 1 SEQUENCE 1, v 5", row (1, -1, 1, 0, 0), 5, nullptr, false },
        { "SHIFT 1 SEQUENCE 0, v 4", row (0, -1, 1, 0, 0), 4, nullptr, true },
        { "SHIFT 0 POSTOFFSET 1 PREOFFSET 1", row (0, -1, 0, 1, 1), 2, nullptr, true },
        { "SHIFT 16, v 65536 taken as 16 bits", row (1, -1, 16, 0, 0), 65536, nullptr, false },
    };
    for (const Case& c : cases)
        EXPECT_EQ (programLampLit (c.entry, c.program, c.combination), c.lit) << c.name;
}

} // namespace instance_port_test
