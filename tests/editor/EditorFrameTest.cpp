// The panel frame's input side: clicks on the LCD's cells, the held
// pointer, the wheel, the toggle rectangle, the pop-up region, and typed
// keys through the keyboard entry.
#include "editor/EditorFrame.h"
#include "editor/KeyboardEntry.h"
#include "tests/editor/support/FakeMessagePort.h"

#include <gtest/gtest.h>

namespace editor_frame_test
{

constexpr gui::MouseButtons left = gui::buttons::left;

// The default LCD: 58 x 14 cells of 6 x 12 pixels from (194, 53).
LcdGeometry defaultLcd()
{
    return {true, 194, 53, 194 + 58 * 6, 53 + 14 * 12, 6, 12};
}

struct Frame
{
    explicit Frame (ReadOnly readOnly = ReadOnly::no) : frame (931, 279, &port, readOnly) { frame.setLcdGeometry (defaultLcd()); }
    FakeMessagePort port;
    EditorFrame frame;
};

TEST (EditorFrame, AClickOnTheCellsSendsItsCellAndPixelsAfterThePointer)
{
    struct Case
    {
        double x, y;
        bool inside;
        int32_t column, row;
    };
    const Case cases[] {
        {194.0, 53.0, true, 0, 0},   {199.9, 64.9, true, 0, 0}, {200.0, 65.0, true, 1, 1},  {541.0, 220.0, true, 57, 13},
        {542.0, 100.0, false, 0, 0}, {193.9, 100.0, false, 0, 0}, {300.0, 221.0, false, 0, 0}, {300.0, 52.5, false, 0, 0},
    };
    for (const Case& c : cases)
    {
        Frame f;
        f.frame.mouseDown ({c.x, c.y}, left);
        const std::vector<InputEvent> events = f.port.inputEvents();
        if (! c.inside)
        {
            EXPECT_TRUE (events.empty()) << c.x << ", " << c.y;
            EXPECT_TRUE (f.port.writes().empty());
            continue;
        }
        ASSERT_EQ (events.size(), 1u) << c.x << ", " << c.y;
        EXPECT_EQ (events[0].kind, InputEvent::lcdClick);
        EXPECT_EQ (events[0].a, c.column);
        EXPECT_EQ (events[0].b, c.row);
        EXPECT_EQ (events[0].c, int32_t (c.x));
        EXPECT_EQ (events[0].d, int32_t (c.y));
        const std::vector<FakeMessagePort::Written> writes = f.port.writes();
        ASSERT_EQ (writes.size(), 2u);
        EXPECT_EQ (writes[0].id, pointerMessage); // the pointer first, pressed
        EXPECT_EQ (f.port.pointers()[0].pressed, 1);
    }
}

TEST (EditorFrame, AHeldClickReportsThePointerAtEveryIdleUntilReleasedThenPressedZeroOnce)
{
    Frame f;
    f.frame.idle();
    EXPECT_TRUE (f.port.pointers().empty()); // nothing held yet
    f.frame.mouseDown ({300.0, 100.0}, left);
    f.frame.mouseMoved ({310.7, 120.2}, left);
    f.frame.idle();
    f.frame.mouseMoved ({-4.5, 500.0}, left); // dragged off the panel
    f.frame.idle();
    f.frame.mouseMoved ({320.0, 130.0}, left | gui::buttons::right);
    f.frame.idle(); // another button with the left one: not the left button alone
    f.frame.idle();
    f.frame.idle();

    const std::vector<PointerRecord> pointers = f.port.pointers();
    ASSERT_EQ (pointers.size(), 4u);
    EXPECT_EQ (pointers[1].x, 310);
    EXPECT_EQ (pointers[1].y, 120);
    EXPECT_EQ (pointers[1].pressed, 1);
    EXPECT_EQ (pointers[2].x, -4); // truncated towards zero
    EXPECT_EQ (pointers[2].pressed, 1);
    EXPECT_EQ (pointers[3].pressed, 0);
    EXPECT_FALSE (f.frame.isLcdHeld());

    f.frame.mouseDown ({300.0, 100.0}, left);
    f.frame.mouseUp ({300.0, 100.0}, left);
    f.frame.idle();
    f.frame.idle();
    const std::vector<PointerRecord> after = f.port.pointers();
    ASSERT_EQ (after.size(), 6u);
    EXPECT_EQ (after[5].pressed, 0);
}

// Every press of the frame is numbered, in its LCD click and in its pointer
// records, so that the display tells a later press's pointer from the one
// it holds when it never read the release between them: here no idle
// reports the first press's release, nor the second's before a press off
// the LCD (a slider's).
TEST (EditorFrame, EachPressNumbersItsClickAndItsPointerRecords)
{
    Frame f;
    f.frame.mouseDown ({300.0, 100.0}, left);
    f.frame.mouseUp ({300.0, 100.0}, left);
    f.frame.mouseDown ({400.0, 150.0}, left);
    f.frame.idle();
    f.frame.mouseUp ({400.0, 150.0}, left);
    f.frame.mouseDown ({700.0, 250.0}, left);
    f.frame.idle();

    const std::vector<InputEvent> clicks = f.port.inputEvents();
    const std::vector<PointerRecord> pointers = f.port.pointers();
    ASSERT_EQ (clicks.size(), 2u);
    ASSERT_EQ (pointers.size(), 4u);
    EXPECT_NE (clicks[1].press, clicks[0].press);
    EXPECT_EQ (pointers[0].press, clicks[0].press);
    EXPECT_EQ (pointers[1].press, clicks[1].press);
    EXPECT_EQ (pointers[2].press, clicks[1].press) << "held at the idle";
    EXPECT_EQ (pointers[3].x, 700);
    EXPECT_EQ (pointers[3].pressed, 1);
    EXPECT_NE (pointers[3].press, clicks[1].press) << "the press off the LCD is not the LCD's";
}

TEST (EditorFrame, AFrameDestroyedWhileAClickIsHeldReportsTheButtonReleased)
{
    FakeMessagePort port;
    {
        EditorFrame frame (931, 279, &port, ReadOnly::no);
        frame.setLcdGeometry (defaultLcd());
        frame.mouseDown ({250.0, 60.0}, left);
    }
    const std::vector<PointerRecord> pointers = port.pointers();
    ASSERT_EQ (pointers.size(), 2u);
    EXPECT_EQ (pointers[1].pressed, 0);
    EXPECT_EQ (pointers[1].x, 250);
}

TEST (EditorFrame, TheWheelGoesToTheDisplayUnlessReadOnlyWhileClicksAlwaysDo)
{
    Frame writable;
    writable.frame.wheel ({10.0, 10.0}, -1.0f, 0);
    writable.frame.wheel ({10.0, 10.0}, 2.9f, 0);
    const std::vector<InputEvent> events = writable.port.inputEvents();
    ASSERT_EQ (events.size(), 2u);
    EXPECT_EQ (events[0].kind, InputEvent::wheel);
    EXPECT_EQ (events[0].a, -1);
    EXPECT_EQ (events[1].a, 2);

    Frame readOnly (ReadOnly::yes);
    readOnly.frame.wheel ({300.0, 100.0}, 1.0f, 0);
    readOnly.frame.mouseDown ({300.0, 100.0}, left);
    const std::vector<InputEvent> readOnlyEvents = readOnly.port.inputEvents();
    ASSERT_EQ (readOnlyEvents.size(), 1u);
    EXPECT_EQ (readOnlyEvents[0].kind, InputEvent::lcdClick);
}

TEST (EditorFrame, TheToggleRectangleSendsAToggleWhoseEveryEventCounts)
{
    Frame f;
    f.frame.setToggleRect ({700, 200, 720, 230});
    f.frame.mouseDown ({700.0, 229.5}, left);
    f.frame.mouseDown ({720.0, 210.0}, left); // the right edge is outside
    const std::vector<InputEvent> events = f.port.inputEvents();
    ASSERT_EQ (events.size(), 1u);
    EXPECT_EQ (events[0].kind, InputEvent::toggle);
    EXPECT_EQ (events[0].lowByteOfA(), 0);
}

TEST (EditorFrame, NothingIsSentWithoutAPortOrWithoutAnLcd)
{
    EditorFrame withoutPort (931, 279, nullptr, ReadOnly::no);
    withoutPort.setLcdGeometry (defaultLcd());
    withoutPort.mouseDown ({300.0, 100.0}, left);
    withoutPort.idle();
    withoutPort.wheel ({300.0, 100.0}, 1.0f, 0);
    EXPECT_TRUE (withoutPort.isLcdHeld());

    FakeMessagePort port;
    EditorFrame withoutLcd (931, 279, &port, ReadOnly::no);
    withoutLcd.mouseDown ({300.0, 100.0}, left);
    EXPECT_TRUE (port.writes().empty());
}

// The pop-up region with a menu of three entries; its close reports to the
// frame as the browse pop-up's does.
struct PopupFrame : Frame
{
    PopupFrame()
    {
        for (const char* title : {"One", "Two", "Three"})
            menu->addEntry (title);
        menu->setClosedCallback ([this] (gui::OptionMenu& closed) { frame.popupClosed (closed); });
        frame.setPopupRegion (menu, 2, 3, 10, 4); // pixels 206 to 266 and 89 to 137, edges included
    }
    gui::Ref<gui::OptionMenu> menu = gui::makeRef<gui::OptionMenu> (gui::Rect {}, nullptr, 2000);
};

TEST (EditorFrame, AClickInTheArmedRegionOpensTheMenuInsteadOfAnLcdClickAndNothingChosenArmsItAgain)
{
    PopupFrame f;
    EXPECT_EQ (f.frame.popupRect(), (gui::Rect {206, 89, 266, 137}));
    f.frame.mouseDown ({266.0, 137.0}, left); // the far corner belongs to the region
    EXPECT_TRUE (f.menu->isOpen());
    EXPECT_TRUE (f.port.inputEvents().empty());
    EXPECT_EQ (f.port.pointers().size(), 1u);
    EXPECT_FALSE (f.frame.isPopupArmed());
    EXPECT_TRUE (f.frame.isPopupInUse());

    f.frame.mouseDown ({900.0, 270.0}, left); // outside the menu: closed without a choice
    EXPECT_FALSE (f.menu->isOpen());
    EXPECT_TRUE (f.frame.isPopupArmed());

    f.frame.mouseDown ({206.0, 89.0}, left);
    ASSERT_TRUE (f.menu->isOpen());
    const gui::Rect entry = f.menu->entryRect (1);
    f.frame.mouseDown ({entry.left + 2.0, entry.top + 2.0}, left);
    EXPECT_EQ (f.menu->lastResult(), 1);
    EXPECT_FALSE (f.frame.isPopupArmed()); // a choice leaves it to the display's next header
    EXPECT_FALSE (f.frame.isPopupInUse());

    f.frame.mouseDown ({210.0, 100.0}, left);
    EXPECT_EQ (f.port.inputEvents().size(), 1u); // an ordinary LCD click again
}

TEST (EditorFrame, ClearingOrRebuildingTheRegionKeepsTheMenuShut)
{
    PopupFrame f;
    f.frame.mouseDown ({266.5, 100.0}, left); // just outside
    EXPECT_FALSE (f.menu->isOpen());
    EXPECT_TRUE (f.frame.beginPopupRebuild());
    f.frame.mouseDown ({210.0, 100.0}, left);
    EXPECT_FALSE (f.menu->isOpen());
    f.frame.setPopupRegion (f.menu, 2, 3, 10, 4);
    f.frame.mouseDown ({210.0, 100.0}, left);
    ASSERT_TRUE (f.menu->isOpen());
    EXPECT_FALSE (f.frame.beginPopupRebuild()); // not while it is open
    f.frame.clearPopupRegion();
    f.frame.mouseDown ({900.0, 270.0}, left);
    EXPECT_FALSE (f.frame.isPopupArmed()); // cleared meanwhile: no re-arm
}

TEST (KeyboardEntry, KeysReachTheDisplayOnlyWhileInstalledAndAreSwallowed)
{
    Frame f;
    std::vector<bool> focusRequests;
    auto entry = makeCounted<KeyboardEntry> (&f.port, [&focusRequests] (bool on) { focusRequests.push_back (on); });
    f.frame.setKeyboardEntry (entry);

    EXPECT_FALSE (f.frame.keyDown ({'a', gui::VirtualKey::none}));
    entry->install();
    entry->install();
    struct Case
    {
        gui::KeyEvent key;
        int32_t sent; // -1: nothing
    };
    // The keys without a character send their codes marked, so that the same
    // bytes typed stay characters.
    constexpr int32_t marked = InputEvent::navigationKeyFlag;
    const Case cases[] {
        {{'a', gui::VirtualKey::none}, 'a'},           {{13, gui::VirtualKey::none}, 13},
        {{'#', gui::VirtualKey::none}, '#'},           {{'$', gui::VirtualKey::none}, '$'},
        {{'%', gui::VirtualKey::none}, '%'},           {{'\'', gui::VirtualKey::none}, '\''},
        {{'-', gui::VirtualKey::none}, '-'},           {{'.', gui::VirtualKey::none}, '.'},
        {{0, gui::VirtualKey::end}, marked | 0x23},    {{0, gui::VirtualKey::home}, marked | 0x24},
        {{0, gui::VirtualKey::left}, marked | 0x25},   {{0, gui::VirtualKey::right}, marked | 0x27},
        {{0, gui::VirtualKey::insert}, marked | 0x2D}, {{0, gui::VirtualKey::remove}, marked | 0x2E},
        {{0, gui::VirtualKey::up}, -1},                {{0, gui::VirtualKey::down}, -1},
        {{0, gui::VirtualKey::none}, -1},
    };
    for (const Case& c : cases)
    {
        const size_t before = f.port.inputEvents().size();
        EXPECT_TRUE (f.frame.keyDown (c.key)) << c.sent;
        const std::vector<InputEvent> events = f.port.inputEvents();
        if (c.sent < 0)
        {
            EXPECT_EQ (events.size(), before);
            continue;
        }
        ASSERT_EQ (events.size(), before + 1);
        EXPECT_EQ (events.back().kind, InputEvent::key);
        EXPECT_EQ (events.back().a, c.sent);
    }

    entry->remove();
    entry->remove();
    const size_t sent = f.port.inputEvents().size();
    EXPECT_FALSE (f.frame.keyDown ({'b', gui::VirtualKey::none}));
    EXPECT_EQ (f.port.inputEvents().size(), sent);
    EXPECT_EQ (focusRequests, (std::vector<bool> {true, false}));
}

} // namespace editor_frame_test
