/*
 * Drives option menus as a user would: a menu is popped up, the frame hands mouse presses and
 * moves to the open menus, and the outcome is read from the value listener, the closed callback
 * and the menu's last result. Submenus are opened by pressing or hovering their entry, and their
 * choices come back through the root menu. Further tests cover the popup's layout, menus that are
 * emptied, removed or destroyed while open, and the text that a closed menu draws.
 */
#include "platform/gui/OptionMenu.h"
#include "platform/gui/Frame.h"
#include "platform/gui/PixelFont.h"
#include "tests/platform/gui/GuiTestSupport.h"

#include <gtest/gtest.h>

namespace option_menu_test
{

using gui_test_support::RecordingListener;

constexpr gui::MouseButtons left = gui::buttons::left;

gui::Point centreOf (gui::Rect rect)
{
    return {(double (rect.left) + rect.right) / 2.0, (double (rect.top) + rect.bottom) / 2.0};
}

// A frame with one menu whose rect is empty, so the menu takes up no room until it opens. The
// listener is declared before the menu because the menu is given its address while being built.
// The callback captures this, so a fixture must not be copied or moved.
struct MenuFixture
{
    MenuFixture()
    {
        frame.addView (*menu);
        // The result is read inside the callback, so the menu has to set it before it announces
        // the close.
        menu->setClosedCallback ([this] (gui::OptionMenu& closed) { closes.push_back (closed.lastResult()); });
    }

    RecordingListener listener;
    gui::Frame frame {931, 279};
    gui::Ref<gui::OptionMenu> menu = gui::makeRef<gui::OptionMenu> (gui::Rect {100, 50, 100, 50}, &listener, 2000, 1152);
    std::vector<int32_t> closes;
};

TEST (OptionMenu, TwentyEntriesOfSixteenPerColumnMakeTwoColumns)
{
    MenuFixture f;
    for (int32_t i = 0; i < 20; ++i)
        f.menu->addEntry ("Entry " + std::to_string (i));
    // Entries 0 to 15 fill the first column and 16 to 19 start the second.
    f.menu->setEntriesPerColumn (16);
    ASSERT_TRUE (f.menu->popup ({100, 20}));
    EXPECT_TRUE (f.frame.hasOpenMenu());

    const gui::Rect first = f.menu->entryRect (0);
    const gui::Rect sixteenth = f.menu->entryRect (15);
    const gui::Rect seventeenth = f.menu->entryRect (16);
    EXPECT_EQ (sixteenth.left, first.left);
    EXPECT_EQ (sixteenth.top, first.top + 15 * gui::OptionMenu::entryHeight);
    EXPECT_EQ (seventeenth.left, first.right); // the second column
    EXPECT_EQ (seventeenth.top, first.top);
    const gui::Rect popup = f.menu->popupRect();
    EXPECT_EQ (popup.width(), 2 * first.width() + 2);
    // The height follows the full first column, although the second holds four entries.
    EXPECT_EQ (popup.height(), 16 * gui::OptionMenu::entryHeight + 2);
    EXPECT_LE (popup.bottom, 279); // moved up to stay inside the frame
    EXPECT_EQ (f.menu->entryAt (centreOf (f.menu->entryRect (19))), 19);
    // One row below entry 19 is still inside the popup, whose columns have room for 16 rows, yet
    // it must hit no entry.
    const gui::Point last = centreOf (f.menu->entryRect (19));
    EXPECT_EQ (f.menu->entryAt ({last.x, last.y + gui::OptionMenu::entryHeight}), -1); // below the last

    // Drawn: two columns of text over the menu's paper.
    gui::Image image;
    f.frame.render (image);
    // Counts the pixels dark enough to be text, taking a red value below 100 as ink.
    auto inkInside = [&image] (gui::Rect area) {
        int32_t dark = 0;
        for (int32_t y = area.top; y < area.bottom; ++y)
            for (int32_t x = area.left; x < area.right; ++x)
                dark += image.pixel (x, y).r < 100 ? 1 : 0;
        return dark;
    };
    EXPECT_GT (inkInside (f.menu->entryRect (16)), 10);
    // The fifth row of the second column, at 14 pixels a row, has no entry and so no ink. The area
    // is drawn in by a few pixels to keep clear of the edges.
    EXPECT_EQ (
        inkInside ({seventeenth.left + 2, seventeenth.top + 4 * 14 + 1, seventeenth.right - 2, seventeenth.top + 5 * 14 - 1}), 0);
}

TEST (OptionMenu, AChoiceReportsTheTagAndTheIndex)
{
    MenuFixture f;
    for (const char* title : {"One", "Two", "Three"})
        f.menu->addEntry (title);
    // The editor's frame presses the menu's (empty) view itself: it opens at the view.
    EXPECT_EQ (f.menu->onMouseDown ({0, 0}, left), gui::MouseResult::handled);
    ASSERT_TRUE (f.menu->isOpen());
    // The popup starts at the view's left edge, 100, and not at the 0, 0 of the press.
    EXPECT_EQ (f.menu->popupRect().left, 100);
    // This release ends the press that opened the menu. It must neither choose an entry nor close
    // the popup.
    f.frame.mouseUp ({100, 50}, left);
    EXPECT_TRUE (f.menu->isOpen());

    f.frame.mouseMoved (centreOf (f.menu->entryRect (2)), 0);
    EXPECT_EQ (f.menu->hoveredEntry(), 2);
    // The hover is on entry 2 while the press lands on entry 1: the place of the press decides.
    f.frame.mouseDown (centreOf (f.menu->entryRect (1)), left);
    EXPECT_FALSE (f.menu->isOpen());
    EXPECT_FALSE (f.frame.hasOpenMenu());
    ASSERT_EQ (f.listener.changes.size(), 1u);
    EXPECT_EQ (f.listener.changes[0].tag, 2000);
    // The listener receives the index as the control's value, so entry 1 arrives as 1.0.
    EXPECT_EQ (f.listener.changes[0].value, 1.0f);
    EXPECT_EQ (f.menu->lastResult(), 1);
    EXPECT_EQ (f.menu->currentIndex(), 1);
    // Starts at a value that no menu would report, so that the check below proves it was
    // overwritten.
    int32_t index = -5;
    EXPECT_EQ (f.menu->lastItemMenu (index), f.menu.get());
    EXPECT_EQ (index, 1);
    EXPECT_EQ (f.closes, (std::vector<int32_t> {1}));
    EXPECT_EQ (f.menu->style(), 1152);
}

TEST (OptionMenu, AClickOutsideClosesWithMinusOne)
{
    MenuFixture f;
    f.menu->addEntry ("Only");
    f.menu->addEntry ("-");
    ASSERT_TRUE (f.menu->popup ({10, 10}));
    f.frame.mouseDown (centreOf (f.menu->entryRect (1)), left); // the separator chooses nothing
    EXPECT_TRUE (f.menu->isOpen());
    // The press that dismisses the menu counts as handled, though it lands on no entry.
    EXPECT_EQ (f.frame.mouseDown ({900, 270}, left), gui::MouseResult::handled);
    EXPECT_FALSE (f.menu->isOpen());
    EXPECT_EQ (f.menu->lastResult(), -1);
    int32_t index = 0;
    EXPECT_EQ (f.menu->lastItemMenu (index), nullptr);
    // Without a choice the index is set to -1 as well, and does not keep the caller's 0.
    EXPECT_EQ (index, -1);
    EXPECT_TRUE (f.listener.changes.empty());
    EXPECT_EQ (f.closes, (std::vector<int32_t> {-1}));

    // An empty menu does not open, and says so through the callback.
    f.menu->removeAllEntries();
    EXPECT_FALSE (f.menu->popup ({10, 10}));
    // The first close came from the click outside, the second from the refused opening.
    EXPECT_EQ (f.closes.size(), 2u);
}

TEST (OptionMenu, ASubmenuOpensBesideItsEntryAndReportsThroughTheRoot)
{
    MenuFixture f;
    // The submenu has no listener of its own, so a choice made in it can reach the test just
    // through the root menu.
    const auto folder = gui::makeRef<gui::OptionMenu> (gui::Rect {}, nullptr, 2002, 128);
    folder->addEntry ("1-Piano");
    folder->addEntry ("2-Organ");
    f.menu->addEntry ("Last");
    f.menu->addSubmenu ("A", folder);
    f.menu->addEntry ("B");
    f.menu->checkEntry (2);
    EXPECT_TRUE (f.menu->isChecked (2));
    EXPECT_EQ (f.menu->submenu (1), folder.get());
    ASSERT_TRUE (f.menu->popup ({20, 20}));

    const gui::Rect entry = f.menu->entryRect (1);
    // A press on an entry with a submenu opens that submenu and leaves the parent open; it is no
    // choice.
    f.frame.mouseDown (centreOf (entry), left);
    ASSERT_TRUE (folder->isOpen());
    EXPECT_TRUE (f.menu->isOpen());
    EXPECT_EQ (folder->popupRect().left, entry.right);
    EXPECT_EQ (folder->popupRect().top, entry.top - 1);
    EXPECT_EQ (f.frame.openMenus().size(), 2u);

    // Resting on a plain entry of the parent closes the submenu; on its entry opens it again.
    f.frame.mouseMoved (centreOf (f.menu->entryRect (2)), 0);
    EXPECT_FALSE (folder->isOpen());
    f.frame.mouseMoved (centreOf (f.menu->entryRect (1)), 0);
    ASSERT_TRUE (folder->isOpen());

    // Choosing in the submenu closes the whole chain, and the root's listener hears of it once.
    f.frame.mouseDown (centreOf (folder->entryRect (1)), left);
    EXPECT_FALSE (folder->isOpen());
    EXPECT_FALSE (f.menu->isOpen());
    ASSERT_EQ (f.listener.changes.size(), 1u);
    // The change carries the root's tag, 2000, not the submenu's 2002. To learn what was chosen, a
    // listener has to ask the root for the last item's menu and index.
    EXPECT_EQ (f.listener.changes[0].tag, 2000);
    int32_t index = -1;
    gui::OptionMenu* chosenIn = f.menu->lastItemMenu (index);
    EXPECT_EQ (chosenIn, folder.get());
    EXPECT_EQ (index, 1);
    EXPECT_EQ (chosenIn->tag(), 2002);
    EXPECT_EQ (chosenIn->currentIndex(), 1);
    EXPECT_EQ (f.menu->entryTitle (1), "A");
    EXPECT_EQ (chosenIn->entryTitle (index), "2-Organ");
}

TEST (OptionMenu, ASubmenuNearTheRightEdgeOpensToTheLeft)
{
    MenuFixture f;
    const auto folder = gui::makeRef<gui::OptionMenu> (gui::Rect {}, nullptr, 2002);
    folder->addEntry ("A rather long title in here");
    f.menu->addSubmenu ("Folder", folder);
    // The frame is 931 pixels wide, so a popup asked for at 900 leaves no room on its right for
    // the long title.
    ASSERT_TRUE (f.menu->popup ({900, 100}));
    f.frame.mouseDown (centreOf (f.menu->entryRect (0)), left);
    ASSERT_TRUE (folder->isOpen());
    EXPECT_EQ (folder->popupRect().right, f.menu->popupRect().left);
}

TEST (OptionMenu, MenusThatGoAwayWhileOpenLeaveNothingBehind)
{
    MenuFixture f;
    auto folder = gui::makeRef<gui::OptionMenu> (gui::Rect {}, nullptr, 2002);
    folder->addEntry ("x");
    f.menu->addSubmenu ("Folder", folder);
    f.menu->addSubmenu ("Itself", f.menu); // refused: a menu never holds itself
    EXPECT_EQ (f.menu->submenu (1), nullptr);
    // Gives up the test's own reference, so that the parent's entry is what keeps the submenu
    // alive.
    folder.reset();
    ASSERT_TRUE (f.menu->popup ({20, 20}));
    f.frame.mouseDown (centreOf (f.menu->entryRect (0)), left);
    ASSERT_EQ (f.frame.openMenus().size(), 2u);
    f.menu->removeAllEntries(); // the submenu is released while open
    EXPECT_FALSE (f.frame.hasOpenMenu());
    gui::Image image;
    // Drawing now would reach the released submenu if the frame still listed it.
    f.frame.render (image);

    f.menu->addEntry ("y");
    ASSERT_TRUE (f.menu->popup ({20, 20}));
    // Taking the menu's view out of the frame must close its popup too.
    f.frame.removeView (*f.menu);
    EXPECT_FALSE (f.frame.hasOpenMenu());
    f.frame.addView (*f.menu);
    ASSERT_TRUE (f.menu->popup ({20, 20}));
    f.menu.reset(); // destroyed while open
    EXPECT_FALSE (f.frame.hasOpenMenu());
    // Presses where the popup was and draws once more, which would touch the destroyed menu if the
    // frame still held on to it.
    f.frame.mouseDown ({25, 25}, left);
    f.frame.render (image);
}

TEST (OptionMenu, TheClosedViewShowsTheCurrentEntryAligned)
{
    gui::Frame frame (100, 20);
    gui::OptionMenu menu ({0, 0, 100, 20}, nullptr, 1);
    menu.addEntry ("AB");
    frame.setBackgroundColour ({255, 255, 255, 255});
    frame.addView (menu);
    menu.setValue (0.0f);
    // Finds the leftmost column with a dark pixel by scanning column by column, or -1 when no text
    // was drawn. The white background set above keeps empty pixels from counting as ink.
    auto firstInkColumn = [&frame] {
        gui::Image image;
        frame.render (image);
        for (int32_t x = 0; x < 100; ++x)
            for (int32_t y = 0; y < 20; ++y)
                if (image.pixel (x, y).r < 100)
                    return x;
        return -1;
    };
    EXPECT_EQ (firstInkColumn(), 0);
    menu.setAlignment (gui::OptionMenu::Alignment::right);
    // The two characters take 12 pixels, so right-aligned text starts at 88 and centred text at
    // (100 - 12) / 2 = 44.
    EXPECT_EQ (firstInkColumn(), 100 - 12);
    menu.setAlignment (gui::OptionMenu::Alignment::centre);
    EXPECT_EQ (firstInkColumn(), 44);
    menu.setValue (5.0f); // no such entry: no text
    EXPECT_EQ (firstInkColumn(), -1);
}

} // namespace option_menu_test
