// The editor's input side under load: a display thread posts browse trees
// and changes the screen every 2 ms, the listener thread refreshes the
// pop-up and the LCD view (switching font sets) from those notifications,
// and the window thread meanwhile clicks, opens and chooses in the menus,
// idles and draws, for ten seconds. No race (ThreadSanitizer), no hang,
// and every part kept working.
#include "editor/BrowserPopup.h"
#include "editor/EditorListenerThread.h"
#include "editor/LcdPanelView.h"
#include "tests/display/support/DisplayHarness.h"
#include "tests/editor/support/FakeMessagePort.h"
#include "tools/panel-art/BuiltinPanelArt.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <random>
#include <thread>

namespace threaded_editor_input_test
{

constexpr int32_t backgroundResource = 100; // the built-in panel background

using Clock = std::chrono::steady_clock;

// A name longer than longestName is cut there, the same index at which the port puts the closing
// zero of a chosen record.
BrowseRecord record (int32_t parent, const std::string& name)
{
    BrowseRecord r;
    r.parent = parent;
    std::strncpy (r.name, name.c_str(), BrowseRecord::longestName);
    return r;
}

// Tree n: a root label, three folders of four programs, one plain entry.
std::vector<BrowseRecord> tree (int32_t n)
{
    std::vector<BrowseRecord> records {record (-1, "Tree " + std::to_string (n))};
    for (int32_t folder = 0; folder < 3; ++folder)
    {
        // Taken before the push, so it is the index the folder is about to get: the root label is
        // 0, the folders land on 1, 6 and 11, and each folder's programs name that index as
        // parent. With the plain entry at 16 a tree has 17 records.
        const auto folderIndex = static_cast<int32_t> (records.size());
        records.push_back (record (-1, "Folder " + std::to_string (folder)));
        for (int32_t program = 0; program < 4; ++program)
            records.push_back (record (folderIndex, std::to_string (n + program) + "-Program"));
    }
    records.push_back (record (-1, "Plain"));
    return records;
}

// Turns a value change of the popup's controls, told apart by tags from firstTag up, into
// select(). It counts the calls, whatever select() made of them. The counter is a plain integer
// because the callback and the test's loop both run on the window thread.
class SelectingListener : public gui::ControlListener
{
public:
    explicit SelectingListener (BrowserPopup& browse) : popup (browse) {}
    void valueChanged (gui::Control& control) override
    {
        if (control.tag() >= BrowserPopup::firstTag)
        {
            popup.select();
            ++choices;
        }
    }
    int32_t choices = 0; // [window]

private:
    BrowserPopup& popup;
};

TEST (ThreadedEditorInput, TheListenerRefreshesThePopupAndTheLcdWhileTheWindowClicksChoosesAndDraws)
{
    // Must come before the background bitmap below, which is asked for by its resource number.
    panel_art::registerBuiltinPictures();
    FakeMessagePort port;
    DisplayHarness::Options options;
    options.port = &port;
    // Two font elements, so the indexes 0 and 1 that the listener hands to lcd.update() both
    // exist; the second differs by its width.
    options.romXml = "<SKIN><FONTS><ELEMENT><FONTNAME>A</FONTNAME></ELEMENT>"
                     "<ELEMENT><FONTNAME>B</FONTNAME><FONTWIDTH>7</FONTWIDTH></ELEMENT></FONTS></SKIN>";
    DisplayHarness display (options);
    display.leaveBoot();
    DisplayServer& server = display.server();
    port.attachServer (&server);

    EditorFrame frame (931, 279, &port, ReadOnly::no);
    frame.setBackground (gui::makeRef<gui::Bitmap> (backgroundResource));
    BitmapCache cache;
    NamedBitmapList used;
    const SkinModel& skin = server.skin();
    LcdPanelView lcd (server, cache, used, skin.fileStoreRef(), skin, &port);
    int32_t tags = 26;
    lcd.open (nullptr, tags, frame, 0);
    BrowserPopup popup (&port);
    SelectingListener selecting (popup);
    // The popup opens on an empty list, so whatever it offers later came in through a refresh on
    // the listener thread.
    port.setBrowse (BrowseHeader(), {});
    popup.open (frame, &selecting);

    std::atomic<int32_t> lcdUpdates {0};
    std::atomic<int32_t> refreshes {0};
    // Runs on the listener thread. It refers to the frame, popup, view and counters by reference,
    // so the listener has to go before any of them is closed.
    auto listener = std::make_unique<EditorListenerThread> (0.002, [&] (const ListenerItem& item) {
        if (item.key.messageId() == browseHeaderMessage)
        {
            popup.refresh();
            ++refreshes;
        }
        else if (item.key.messageId() == guiStateMessage)
        {
            EventLock::Scoped hold (frame.drawLock()); // as the panel-state update does
            // The font set changes after every 50 updates: updates 0 to 49 show set 0, 50 to 99
            // set 1, and update 100 is back at set 0.
            lcd.update (static_cast<int16_t> ((lcdUpdates.load() / 50) % 2));
            ++lcdUpdates;
        }
    });
    for (const int32_t id : {browseHeaderMessage, guiStateMessage})
        listener->registerWith (port, &frame, ListenerKey::forMessage (id, &port), ListenerList::notifications);

    std::atomic<bool> stop {false};
    std::thread displayThread ([&] {
        for (int32_t step = 0; ! stop.load(); ++step)
        {
            BrowseHeader header;
            // The cycles of 7, 5, 3 and 4 steps share no factor, so every mix of closed header,
            // excessive count, column length and tree comes round within 420 steps, under a second
            // at 2 ms each.
            header.open = step % 7 != 6 ? 1 : 0;
            header.recordCount = step % 5 == 4 ? 1000 : 15; // sometimes more than there are
            header.x = 4;
            header.y = 2;
            header.width = 20;
            header.height = 6;
            header.itemsPerColumn = static_cast<int16_t> (step % 3 == 0 ? 3 : 16);
            // Header and records are in place before the notification goes out, since the listener
            // may refresh as soon as it is posted.
            port.setBrowse (header, tree (step % 4));
            port.notifyKey (browseHeaderMessage);
            {
                // The screen is changed under the server's lock, and the braces release it before
                // notifyKey() and the sleep, so neither happens with the display locked.
                EventLock::Scoped hold (server.lock());
                server.screen().printAt (Text (("Step " + std::to_string (step)).c_str()), 0, step % 10,
                                         step % 2 == 0 ? GlyphMap::smallNormal : GlyphMap::smallInverse, 0, Wrap::no);
            }
            port.notifyKey (guiStateMessage);
            std::this_thread::sleep_for (std::chrono::milliseconds (2));
        }
    });

    // A fixed seed repeats the window's sequence of draws, though the timing between the threads
    // still varies from run to run.
    std::mt19937 random (11);
    gui::Image image;
    int32_t renders = 0;
    int32_t opened = 0;
    const auto end = Clock::now() + std::chrono::seconds (10);
    const auto hardEnd = end + std::chrono::seconds (60);
    // Ten seconds is the minimum. The loop goes on until a menu was opened, a choice made and 100
    // LCD updates seen, but gives up 60 seconds later, so a part that stalls shows up as a failed
    // expectation.
    while ((Clock::now() < end || selecting.choices == 0 || opened == 0 || lcdUpdates.load() < 100) && Clock::now() < hardEnd)
    {
        std::this_thread::sleep_for (std::chrono::microseconds (500)); // a host's idle rate, roughly
        frame.renderDirty (image);
        ++renders;
        frame.idle();
        const std::vector<gui::OptionMenu*> openMenus = frame.openMenus();
        if (! openMenus.empty())
        {
            gui::OptionMenu& menu = *openMenus.back();
            const int32_t count = menu.entryCount();
            // The test for an empty menu also keeps the remainder below from dividing by zero.
            // About one press in five goes outside the entries.
            if (random() % 5 == 0 || count == 0)
                frame.mouseDown ({925.0, 275.0}, gui::buttons::left); // closes without a choice
            else
            {
                const gui::Rect entry = menu.entryRect (static_cast<int32_t> (random() % static_cast<uint32_t> (count)));
                frame.mouseDown ({entry.left + 2.0, entry.top + 2.0}, gui::buttons::left);
            }
            // A round with an open menu ends here, so the presses further down are made with no
            // menu open.
            continue;
        }
        const gui::Rect region = frame.popupRect();
        if (! region.isEmpty() && random() % 2 == 0)
        {
            frame.mouseDown ({region.left + 1.0, region.top + 1.0}, gui::buttons::left);
            opened += frame.hasOpenMenu() ? 1 : 0;
        }
        else
        {
            // Points from x 194 to 541 and y 53 to 220. The idle call between press and release
            // lets the frame's periodic work run while the button is held.
            const gui::Point cell {194.0 + random() % 348, 53.0 + random() % 168};
            frame.mouseDown (cell, gui::buttons::left);
            frame.idle();
            frame.mouseUp (cell, gui::buttons::left);
        }
    }
    // The order matters: once the display thread is joined nothing more is posted, and once the
    // listener is destroyed its callback cannot touch the popup or the LCD view, which are closed
    // after that.
    stop = true;
    displayThread.join();
    listener.reset();

    EXPECT_LT (Clock::now(), hardEnd) << "a part stopped working";
    EXPECT_GT (opened, 0);
    EXPECT_FALSE (port.browseChoices().empty());
    EXPECT_GT (refreshes.load(), 0);
    EXPECT_GT (lcdUpdates.load(), 100); // both font sets were shown
    EXPECT_GT (renders, 0);
    EXPECT_EQ (port.registrationCount(), 0);

    popup.close();
    lcd.close();
    EXPECT_EQ (frame.viewCount(), 0);
}

} // namespace threaded_editor_input_test
