// The browse pop-up: records to menus, the last-folder menu, the choice
// sent as record 0 of message 100108 (and loaded by the display), the
// header's open flag, and records of any content.
#include "display/pages/DisplayPage.h"
#include "editor/BrowserPopup.h"
#include "tests/display/support/DisplayHarness.h"
#include "tests/editor/support/FakeMessagePort.h"

#include <gtest/gtest.h>

#include <cstring>

namespace browser_popup_test
{

constexpr gui::MouseButtons left = gui::buttons::left;

BrowseRecord record (int32_t parent, const char* name)
{
    BrowseRecord r;
    r.parent = parent;
    std::strncpy (r.name, name, BrowseRecord::longestName);
    return r;
}

// The library tree of five records: the root label, folder A with two
// programs, and folder B without children.
std::vector<BrowseRecord> fiveRecords()
{
    return {record (-1, "Library"), record (-1, "A"), record (1, "1-Piano"), record (1, "2-Organ"), record (-1, "B")};
}

BrowseHeader openHeader (int32_t count, int16_t itemsPerColumn = 16)
{
    BrowseHeader header;
    header.open = 1;
    header.recordCount = count;
    header.x = 2;
    header.y = 3;
    header.width = 10;
    header.height = 4;
    header.itemsPerColumn = itemsPerColumn;
    return header;
}

std::vector<std::string> titles (gui::OptionMenu& menu)
{
    std::vector<std::string> list;
    for (int32_t i = 0; i < menu.entryCount(); ++i)
        list.push_back (menu.entryTitle (i));
    return list;
}

// The editor's part: a choice in a pop-up menu (tags from 2000 on) goes to select.
class SelectingListener : public gui::ControlListener
{
public:
    void valueChanged (gui::Control& control) override
    {
        if (control.tag() >= BrowserPopup::firstTag && popup != nullptr)
            popup->select();
    }
    BrowserPopup* popup = nullptr;
};

class BrowserPopupFixture
{
public:
    explicit BrowserPopupFixture (FakeMessagePort& messagePort) : port (messagePort), frame (931, 279, &port, ReadOnly::no), popup (&port)
    {
        frame.setLcdGeometry ({true, 194, 53, 542, 221, 6, 12});
        listener.popup = &popup;
    }

    // Clicks the region, then the entries named, from menu to submenu.
    void choose (const std::vector<int32_t>& path)
    {
        const gui::Rect region = frame.popupRect();
        ASSERT_FALSE (region.isEmpty());
        frame.mouseDown ({region.left + 1.0, region.top + 1.0}, left);
        gui::OptionMenu* menu = popup.topMenu().get();
        for (const int32_t index : path)
        {
            ASSERT_TRUE (menu->isOpen());
            const gui::Rect entry = menu->entryRect (index);
            gui::OptionMenu* const next = menu->submenu (index);
            frame.mouseDown ({entry.left + 2.0, entry.top + 2.0}, left);
            menu = next;
        }
    }

    FakeMessagePort& port;
    EditorFrame frame;
    BrowserPopup popup;
    SelectingListener listener;
};

// The port is a base, so that it is made before the frame and outlives it.
struct PortHolder
{
    FakeMessagePort ownPort;
};

class BrowserPopups : public testing::Test, protected PortHolder, public BrowserPopupFixture
{
protected:
    BrowserPopups() : BrowserPopupFixture (ownPort) {}
};

TEST_F (BrowserPopups, RecordsBecomeTheLastFolderMenuSubmenusAndPlainEntries)
{
    port.setBrowse (openHeader (5, 12), fiveRecords());
    popup.open (frame, &listener);
    gui::OptionMenu& top = *popup.topMenu();
    EXPECT_EQ (top.tag(), 2000);
    EXPECT_EQ (titles (top), (std::vector<std::string> {"Library", "A", "B"}));
    EXPECT_EQ (top.submenu (0), popup.lastFolderMenu().get());
    EXPECT_EQ (popup.lastFolderMenu()->tag(), 2001);
    ASSERT_NE (top.submenu (1), nullptr);
    EXPECT_EQ (top.submenu (1)->tag(), 2002);
    EXPECT_EQ (titles (*top.submenu (1)), (std::vector<std::string> {"1-Piano", "2-Organ"}));
    EXPECT_EQ (top.submenu (2), nullptr);
    EXPECT_EQ (top.entriesPerColumn(), 12);
    EXPECT_EQ (top.submenu (1)->entriesPerColumn(), 12);
    EXPECT_TRUE (popup.isShown());
    EXPECT_EQ (frame.popupRect(), (gui::Rect {206, 89, 266, 137}));
    EXPECT_TRUE (frame.isChild (top));
}

TEST_F (BrowserPopups, ChoosingAnEntryRefillsTheLastFolderMenuAndSendsRecordZeroWithItsName)
{
    port.setBrowse (openHeader (5), fiveRecords());
    popup.open (frame, &listener);
    choose ({1, 1}); // A, then 2-Organ
    gui::OptionMenu& lastFolder = *popup.lastFolderMenu();
    EXPECT_EQ (titles (lastFolder), (std::vector<std::string> {"1-Piano", "2-Organ"}));
    EXPECT_FALSE (lastFolder.isChecked (0));
    EXPECT_TRUE (lastFolder.isChecked (1));
    const std::vector<BrowseRecord> sent = port.browseChoices();
    ASSERT_EQ (sent.size(), 1u);
    EXPECT_STREQ (sent[0].name, "2-Organ");
    EXPECT_EQ (sent[0].parent, -1);
    EXPECT_TRUE (port.inputEvents().empty()); // the clicks opened the menu, no LCD click

    // The next header rebuilds the top menu, whose last-folder entry now
    // bears the chosen name (the port keeps it as record 0); the last-folder
    // menu keeps its entries.
    popup.refresh();
    EXPECT_EQ (titles (*popup.topMenu()), (std::vector<std::string> {"2-Organ", "A", "B"}));
    EXPECT_EQ (titles (*popup.lastFolderMenu()), (std::vector<std::string> {"1-Piano", "2-Organ"}));
    choose ({0, 0}); // from the last-folder menu: sent, the menu stays as it is
    ASSERT_EQ (port.browseChoices().size(), 2u);
    EXPECT_STREQ (port.browseChoices()[1].name, "1-Piano");
    EXPECT_TRUE (popup.lastFolderMenu()->isChecked (1));
}

TEST_F (BrowserPopups, AClosedHeaderDisarmsAndKeepsTheMenus)
{
    port.setBrowse (openHeader (5), fiveRecords());
    popup.open (frame, &listener);
    BrowseHeader closed;
    port.setBrowse (closed, {});
    popup.refresh();
    EXPECT_FALSE (popup.isShown());
    EXPECT_FALSE (frame.isPopupArmed());
    EXPECT_EQ (titles (*popup.topMenu()), (std::vector<std::string> {"Library", "A", "B"}));
    frame.mouseDown ({210.0, 100.0}, left);
    EXPECT_FALSE (popup.topMenu()->isOpen());
    EXPECT_EQ (port.inputEvents().size(), 1u);
}

TEST_F (BrowserPopups, AHeaderArrivingWhileTheMenuIsOpenIsAppliedWhenItCloses)
{
    port.setBrowse (openHeader (5), fiveRecords());
    popup.open (frame, &listener);
    frame.mouseDown ({210.0, 100.0}, left);
    ASSERT_TRUE (popup.topMenu()->isOpen());

    port.setBrowse (openHeader (3), {record (-1, "Other"), record (-1, "X"), record (-1, "Y")});
    popup.refresh();
    EXPECT_TRUE (popup.topMenu()->isOpen());
    EXPECT_EQ (titles (*popup.topMenu()), (std::vector<std::string> {"Library", "A", "B"})); // never changed while open

    frame.mouseDown ({900.0, 270.0}, left); // closed without a choice
    EXPECT_EQ (titles (*popup.topMenu()), (std::vector<std::string> {"Other", "X", "Y"}));
    EXPECT_TRUE (frame.isPopupArmed());
}

TEST_F (BrowserPopups, RecordsOfAnyContentGiveABoundedTree)
{
    std::vector<BrowseRecord> records {record (-1, "Root")};
    const char* const chain[] {"L1", "L2", "L3", "L4", "L5", "L6", "L7"}; // a chain seven deep
    for (int32_t level = 1; level <= 7; ++level)
        records.push_back (record (level == 1 ? -1 : level - 1, chain[level - 1]));
    records.push_back (record (10, "Forward")); // a later record: the deepest entry so far
    records.push_back (record (500, "Outside")); // outside the records: the top level
    records.push_back (record (-9, "Negative"));
    BrowseRecord unterminated = record (-1, "");
    std::memset (unterminated.name, 'x', sizeof (unterminated.name));
    records.push_back (unterminated);
    port.setBrowse (openHeader (1000), records); // the header claims more than there are
    popup.open (frame, &listener);

    EXPECT_EQ (popup.records().size(), records.size());
    gui::OptionMenu& top = *popup.topMenu();
    EXPECT_EQ (titles (top), (std::vector<std::string> {"Root", "L1", "Outside", "Negative", std::string (47, 'x')}));
    gui::OptionMenu* menu = top.submenu (1);
    for (const char* name : {"L2", "L3", "L4"})
    {
        ASSERT_NE (menu, nullptr);
        ASSERT_EQ (menu->entryCount(), 1) << name;
        EXPECT_EQ (menu->entryTitle (0), name);
        menu = menu->submenu (0);
    }
    ASSERT_NE (menu, nullptr); // L4: everything deeper sits at the fifth level
    EXPECT_EQ (titles (*menu), (std::vector<std::string> {"L5", "L6", "L7", "Forward"}));
    EXPECT_EQ (popup.submenuCount(), 4);
}

TEST_F (BrowserPopups, FewerRecordsThanTheHeaderSaysOrNoneAtAllAreNoFault)
{
    port.setBrowse (openHeader (-3), fiveRecords());
    popup.open (frame, &listener);
    EXPECT_TRUE (popup.records().empty());
    EXPECT_EQ (titles (*popup.topMenu()), (std::vector<std::string> {""}));

    port.setBrowse (openHeader (2), fiveRecords()); // fewer than published: only those
    popup.refresh();
    EXPECT_EQ (titles (*popup.topMenu()), (std::vector<std::string> {"Library", "A"}));

    port.refuse (browseRecordsMessage);
    popup.refresh();
    EXPECT_TRUE (popup.records().empty());
    port.refuse (browseHeaderMessage);
    popup.refresh(); // keeps what it had
    EXPECT_TRUE (popup.isShown());
}

TEST_F (BrowserPopups, CloseTakesTheMenuOffTheFrameAndKeepsTheRecords)
{
    port.setBrowse (openHeader (5), fiveRecords());
    popup.open (frame, &listener);
    const gui::Ref<gui::OptionMenu> top = popup.topMenu();
    frame.mouseDown ({210.0, 100.0}, left);
    ASSERT_TRUE (top->isOpen());
    popup.close();
    EXPECT_FALSE (top->isOpen());
    EXPECT_FALSE (frame.isChild (*top));
    EXPECT_FALSE (frame.isPopupArmed());
    EXPECT_FALSE (popup.topMenu());
    EXPECT_EQ (popup.records().size(), 5u);
    popup.refresh(); // closed: nothing to build
    popup.select();
    EXPECT_TRUE (port.browseChoices().empty());
}

// The program page's browse pop-up as the display posts it.
class BrowsingPage : public DisplayPage
{
public:
    void enter (DisplayServer& server, PageCycle&) override
    {
        server.browseActive = true;
        const std::vector<BrowseRecord> records = fiveRecords();
        server.port()->publishBrowseRecords (records.data(), static_cast<int32_t> (records.size()));
        const BrowseHeader header = openHeader (5);
        server.port()->setMessage (browseHeaderMessage, &header, static_cast<int32_t> (sizeof (header)));
        server.port()->notifyKey (browseHeaderMessage);
    }
    void draw (DisplayServer&, PageCycle&) override {}
};

TEST (BrowserPopup, TheChosenProgramIsLoadedByTheDisplayOnItsProgramPage)
{
    FakeMessagePort port;
    DisplayHarness::Options options;
    options.port = &port;
    DisplayHarness display (options);
    port.attachServer (&display.server());
    display.server().pages().install (DisplayMode::program, CountedRef<DisplayPage> (new BrowsingPage()));

    BrowserPopupFixture editor (port);
    editor.popup.open (editor.frame, &editor.listener);
    display.leaveBoot(); // enters the program page, which posts the tree
    editor.popup.refresh(); // as the listener does on the notification
    display.rack().clearWrites();
    editor.choose ({1, 1});

    const auto values = display.rack().writesOf ("setText", 224);
    ASSERT_EQ (values.size(), 4u);
    EXPECT_EQ (values[1].text, "2"); // "2-Organ" loads program 2
    EXPECT_EQ (display.server().nextMode(), DisplayMode::batch);
}

} // namespace browser_popup_test
