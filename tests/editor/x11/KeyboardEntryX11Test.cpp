// Keyboard entry against a real X server (Xvfb in CI): the listener's
// install asks the window for the keyboard, the window thread applies it at
// its next pump, and typed keys reach the display as key events; removed,
// keys go on to the host's window. A test window plays the host's parent;
// xdotool types.
#include "display/widgets/LcdFieldForm.h"
#include "editor/EditorFrame.h"
#include "editor/KeyboardEntry.h"
#include "platform/gui/x11/X11Window.h"
#include "tests/display/support/TestScreens.h"
#include "tests/editor/support/FakeMessagePort.h"

#include <chrono>
#include <cstdlib>
#include <functional>
#include <gtest/gtest.h>
#include <thread>

// Last: Xlib's macros (None, Bool, Status) would break the headers above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

namespace keyboard_entry_x11_test
{

bool run (const std::string& command) { return std::system (command.c_str()) == 0; }

class KeyboardEntryX11 : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (std::getenv ("DISPLAY") == nullptr)
            GTEST_SKIP() << "no X display: these tests run under xvfb-run (label editor-x11)";
        host = XOpenDisplay (nullptr);
        ASSERT_NE (host, nullptr);
        parent = XCreateSimpleWindow (host, DefaultRootWindow (host), 0, 0, 1000, 400, 0, 0, 0);
        XSelectInput (host, parent, KeyPressMask);
        XMapWindow (host, parent);
        XSync (host, False);
        frame.setKeyboardEntry (entry);
        ASSERT_TRUE (window.attach (parent));
        window.pump();
        ASSERT_TRUE (run ("xdotool mousemove --sync --window " + std::to_string (window.windowId()) + " 10 10"));
    }

    void TearDown() override
    {
        if (host == nullptr)
            return;
        entry->remove(); // the frame keeps the entry longer than the window lives
        window.detach();
        XDestroyWindow (host, parent);
        XSync (host, False);
        XCloseDisplay (host);
    }

    // Pumps the window until done, or gives up after a generous limit (a hang, not a speed).
    bool pumpUntil (const std::function<bool()>& done, double seconds = 10.0)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double> (seconds);
        while (std::chrono::steady_clock::now() < end)
        {
            window.pump();
            if (done())
                return true;
            std::this_thread::sleep_for (std::chrono::milliseconds (2));
        }
        return false;
    }

    std::vector<int32_t> keysSent()
    {
        std::vector<int32_t> keys;
        for (const InputEvent& event : port.inputEvents())
            if (event.kind == InputEvent::key)
                keys.push_back (event.a);
        return keys;
    }

    Display* host = nullptr;
    Window parent = 0;
    CountedRef<InputEventQueue> queue = makeCounted<InputEventQueue>(); // where the port puts the key events
    FakeMessagePort port {queue};
    EditorFrame frame {931, 279, &port, ReadOnly::no};
    gui::X11Window window {frame};
    CountedRef<KeyboardEntry> entry = makeCounted<KeyboardEntry> (&port, [this] (bool on) { window.requestKeyboardEntry (on); });
};

TEST_F (KeyboardEntryX11, TypedKeysReachTheDisplayWhileInstalledAndTheHostAfterwards)
{
    std::thread listener ([this] { entry->install(); }); // the listener thread's call
    listener.join();
    window.pump();
    ASSERT_TRUE (window.isKeyboardEntryOn());
    ASSERT_TRUE (run ("xdotool key a Up End Delete"));
    ASSERT_TRUE (pumpUntil ([this] { return keysSent().size() >= 3; }));
    window.pump();
    constexpr int32_t marked = InputEvent::navigationKeyFlag; // a key without a character
    EXPECT_EQ (keysSent(), (std::vector<int32_t> {'a', marked | 0x23, marked | 0x2E})); // Up sends nothing

    entry->remove();
    window.pump();
    EXPECT_FALSE (window.isKeyboardEntryOn());
    XSync (host, True); // the host forgets what it had so far
    ASSERT_TRUE (run ("xdotool key b"));
    bool hostGotIt = false;
    pumpUntil (
        [&] {
            XEvent event {};
            XSync (host, False);
            while (XCheckTypedWindowEvent (host, parent, KeyPress, &event))
                hostGotIt = true;
            return hostGotIt;
        },
        5.0);
    EXPECT_TRUE (hostGotIt);
    window.pump();
    EXPECT_EQ (keysSent().size(), 3u);
}

TEST_F (KeyboardEntryX11, TypedPunctuationReachesAFieldAsTextAndTheDeleteKeyStillDeletes)
{
    LcdFieldForm form (makeTestScreen(), queue, nullptr);
    form.createFields (1);
    const CountedRef<LcdEditField> field = form.fieldAt (0);
    field->init (0, 1, 12, LcdEditField::OnEntry::keepText, LcdEditField::textMode);
    form.click (0, 1, true);

    entry->install();
    window.pump();
    ASSERT_TRUE (window.isKeyboardEntryOn());
    ASSERT_TRUE (run ("xdotool type '44.1 kHz'"));
    ASSERT_TRUE (run ("xdotool key Home Delete"));
    ASSERT_TRUE (pumpUntil ([this] { return keysSent().size() >= 10; }));
    form.processKeys();
    EXPECT_EQ (field->text().toStdString(), "4.1 kHz     ");
    EXPECT_EQ (field->cursor(), 0);
}

// Binds each keysym to a key of the server's map that has none, as a
// keyboard layout with those characters has them; false when no keys are free.
bool bindToFreeKeys (Display* display, const std::vector<KeySym>& symbols)
{
    int first = 0;
    int last = 0;
    XDisplayKeycodes (display, &first, &last);
    int perKey = 0;
    KeySym* map = XGetKeyboardMapping (display, static_cast<KeyCode> (first), last - first + 1, &perKey);
    size_t bound = 0;
    for (int code = last; code >= first && bound < symbols.size(); --code)
    {
        bool free = true;
        for (int k = 0; k < perKey; ++k)
            free = free && map[(code - first) * perKey + k] == NoSymbol;
        if (! free)
            continue;
        KeySym symbol = symbols[bound++];
        XChangeKeyboardMapping (display, code, 1, &symbol, 1);
    }
    XFree (map);
    XSync (display, False);
    return bound == symbols.size();
}

// A character Latin-1 holds comes as its byte; one it lacks (the Euro
// sign, a Cyrillic letter) comes as the substitute character instead of
// vanishing, so that a name typed with it is refused rather than shortened.
TEST_F (KeyboardEntryX11, ACharacterBeyondLatin1ReachesTheDisplayAsTheSubstituteCharacter)
{
    ASSERT_TRUE (bindToFreeKeys (host, {XK_EuroSign, XK_eacute, XK_Cyrillic_ya}));
    std::thread listener ([this] { entry->install(); });
    listener.join();
    window.pump();
    ASSERT_TRUE (window.isKeyboardEntryOn());
    ASSERT_TRUE (run ("xdotool key EuroSign eacute Cyrillic_ya u"));
    ASSERT_TRUE (pumpUntil ([this] { return keysSent().size() >= 4; }));
    window.pump();
    EXPECT_EQ (keysSent(), (std::vector<int32_t> {0x1A, 0xE9, 0x1A, 'u'}));
}

} // namespace keyboard_entry_x11_test
