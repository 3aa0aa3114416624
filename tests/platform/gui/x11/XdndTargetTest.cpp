// The window's drop target against a real X server (Xvfb in CI), driven by
// a drag source of the test's own on a connection of its own, as a file
// manager in another process drives it: the source finds the top-level's
// proxy or the window itself, sends XDND messages and answers the request
// for its text/uri-list.
#include "platform/gui/Frame.h"
#include "platform/gui/x11/X11Window.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

// Last: Xlib's macros would break the headers above.
#include "platform/gui/x11/XdndTarget.h"
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace xdnd_target_test
{

class RecordingListener : public gui::DropListener
{
public:
    bool dragOver (const std::vector<std::string>& paths, gui::Point where) override
    {
        offered.push_back (paths);
        lastPoint = where;
        return paths.size () == 1 && paths[0].size () > 4 && paths[0].substr (paths[0].size () - 4) == ".wav";
    }
    void dragLeft () override { ++left; }
    void dropped (const std::vector<std::string>& paths, gui::Point where) override
    {
        drops.push_back (paths);
        lastPoint = where;
    }
    std::vector<std::vector<std::string>> offered;
    std::vector<std::vector<std::string>> drops;
    gui::Point lastPoint;
    int left = 0;
};

// A file manager's side of a drag: its own connection and window, the
// XdndSelection owned, the uri list served on request.
class DragSource
{
public:
    DragSource ()
    {
        display = XOpenDisplay (nullptr);
        window = XCreateSimpleWindow (display, DefaultRootWindow (display), 0, 0, 10, 10, 0, 0, 0);
        atom = [this] (const char* name) { return XInternAtom (display, name, False); };
        XSync (display, False);
    }
    ~DragSource ()
    {
        XDestroyWindow (display, window);
        XCloseDisplay (display);
    }

    // The window the source sends to for top-level: its proxy, if it has one.
    Window destinationFor (Window topLevel)
    {
        Atom type = None;
        int format = 0;
        unsigned long items = 0;
        unsigned long after = 0;
        unsigned char* data = nullptr;
        Window proxy = 0;
        if (XGetWindowProperty (
                display, topLevel, atom ("XdndProxy"), 0, 1, False, XA_WINDOW, &type, &format, &items, &after, &data)
                == Success
            && data != nullptr && items == 1)
            proxy = static_cast<Window> (*reinterpret_cast<long*> (data));
        if (data != nullptr)
            XFree (data);
        return proxy != 0 ? proxy : topLevel;
    }

    void begin (Window addressed, Window destination, std::string uriList)
    {
        list = std::move (uriList);
        target = addressed;
        sendTo = destination;
        XSetSelectionOwner (display, atom ("XdndSelection"), window, CurrentTime);
        send ("XdndEnter", { long (window), 5L << 24, long (atom ("text/uri-list")), 0, 0 });
    }
    void moveTo (int rootX, int rootY)
    {
        send ("XdndPosition", { long (window), 0, (long (rootX) << 16) | rootY, CurrentTime, long (atom ("XdndActionCopy")) });
    }
    void leave () { send ("XdndLeave", { long (window), 0, 0, 0, 0 }); }
    void drop () { send ("XdndDrop", { long (window), 0, CurrentTime, 0, 0 }); }

    // Serves the selection and collects the target's answers.
    void process ()
    {
        while (XPending (display) > 0)
        {
            XEvent event {};
            XNextEvent (display, &event);
            if (event.type == SelectionRequest)
                serve (event.xselectionrequest);
            else if (event.type == ClientMessage && event.xclient.message_type == atom ("XdndStatus"))
                statuses.push_back ({ static_cast<Window> (event.xclient.data.l[0]), (event.xclient.data.l[1] & 1) != 0 });
            else if (event.type == ClientMessage && event.xclient.message_type == atom ("XdndFinished"))
                finishes.push_back ({ static_cast<Window> (event.xclient.data.l[0]), (event.xclient.data.l[1] & 1) != 0 });
        }
    }

    struct Answer
    {
        Window target;
        bool accepted;
    };
    std::vector<Answer> statuses;
    std::vector<Answer> finishes;
    Display* display = nullptr;
    Window window = 0;
    std::function<Atom (const char*)> atom;

private:
    void send (const char* type, std::vector<long> data)
    {
        XEvent event {};
        event.xclient.type = ClientMessage;
        event.xclient.window = target;
        event.xclient.message_type = atom (type);
        event.xclient.format = 32;
        for (size_t i = 0; i < 5; ++i)
            event.xclient.data.l[i] = data[i];
        XSendEvent (display, sendTo, False, NoEventMask, &event);
        XFlush (display);
    }

    void serve (const XSelectionRequestEvent& request)
    {
        XEvent reply {};
        reply.xselection.type = SelectionNotify;
        reply.xselection.requestor = request.requestor;
        reply.xselection.selection = request.selection;
        reply.xselection.target = request.target;
        reply.xselection.time = request.time;
        reply.xselection.property = None;
        if (request.target == atom ("text/uri-list"))
        {
            XChangeProperty (display, request.requestor, request.property, request.target, 8, PropModeReplace,
                reinterpret_cast<const unsigned char*> (list.data ()), static_cast<int> (list.size ()));
            reply.xselection.property = request.property;
        }
        XSendEvent (display, request.requestor, False, NoEventMask, &reply);
        XFlush (display);
    }

    std::string list;
    Window target = 0;
    Window sendTo = 0;
};

class XdndTarget : public ::testing::Test
{
protected:
    // A connection held for the whole suite: the server resets itself when
    // its last client leaves, and a test that connects during the reset
    // finds no server.
    static void SetUpTestSuite ()
    {
        if (std::getenv ("DISPLAY") != nullptr)
            keepAlive = XOpenDisplay (nullptr);
    }
    static void TearDownTestSuite ()
    {
        if (keepAlive != nullptr)
            XCloseDisplay (keepAlive);
        keepAlive = nullptr;
    }
    static inline Display* keepAlive = nullptr;

    void SetUp () override
    {
        if (std::getenv ("DISPLAY") == nullptr)
            GTEST_SKIP () << "no X display: these tests run under xvfb-run (label gui-x11)";
        host = XOpenDisplay (nullptr);
        ASSERT_NE (host, nullptr);
        // The host's top-level, with a margin of its own around the panel.
        topLevel = XCreateSimpleWindow (host, DefaultRootWindow (host), 0, 0, 300, 200, 0, 0, 0);
        XMapWindow (host, topLevel);
        XSync (host, False);
    }
    void TearDown () override
    {
        if (host == nullptr)
            return;
        window.detach ();
        XDestroyWindow (host, topLevel);
        XCloseDisplay (host);
    }

    void attach ()
    {
        window.setDropListener (&listener);
        ASSERT_TRUE (window.attach (topLevel));
        XSync (host, False);
    }

    // Pumps the window and the source until done says so (a hang, not a
    // speed, after 10 s).
    bool pumpUntil (DragSource& source, const std::function<bool ()>& done)
    {
        const auto limit = std::chrono::steady_clock::now () + std::chrono::seconds (10);
        while (std::chrono::steady_clock::now () < limit)
        {
            window.pump ();
            source.process ();
            if (done ())
                return true;
        }
        return false;
    }

    bool hasProperty (Window of, const char* name)
    {
        Atom type = None;
        int format = 0;
        unsigned long items = 0;
        unsigned long after = 0;
        unsigned char* data = nullptr;
        XGetWindowProperty (
            host, of, XInternAtom (host, name, False), 0, 1, False, AnyPropertyType, &type, &format, &items, &after, &data);
        if (data != nullptr)
            XFree (data);
        return type != None;
    }

    Display* host = nullptr;
    Window topLevel = 0;
    gui::Frame frame { 100, 80 }; // at (0, 0) of the top-level: root 10, 10 is inside, 200, 150 outside
    gui::X11Window window { frame };
    RecordingListener listener;
};

TEST_F (XdndTarget, AHostWithoutDropsLendsItsTopLevelAndTakesItBack)
{
    attach ();
    EXPECT_TRUE (window.isDropProxy ());
    EXPECT_EQ (window.dropTopLevel (), topLevel);
    DragSource source;
    EXPECT_EQ (source.destinationFor (topLevel), window.windowId ());
    window.detach ();
    XSync (host, False);
    EXPECT_FALSE (hasProperty (topLevel, "XdndProxy"));
    EXPECT_FALSE (hasProperty (topLevel, "XdndAware"));
}

TEST_F (XdndTarget, AResponseFileOverThePanelIsAcceptedAndDropped)
{
    attach ();
    DragSource source;
    source.begin (topLevel, source.destinationFor (topLevel), "file:///music/irs/Hall%202.wav\r\n");
    source.moveTo (10, 12);
    ASSERT_TRUE (pumpUntil (source, [&] { return !source.statuses.empty (); }));
    EXPECT_TRUE (source.statuses.back ().accepted);
    EXPECT_EQ (source.statuses.back ().target, topLevel); // the window the source addressed
    ASSERT_EQ (listener.offered.size (), 1u);
    EXPECT_EQ (listener.offered[0], std::vector<std::string> { "/music/irs/Hall 2.wav" });
    EXPECT_EQ (listener.lastPoint.x, 10);
    EXPECT_EQ (listener.lastPoint.y, 12);

    source.drop ();
    ASSERT_TRUE (pumpUntil (source, [&] { return !source.finishes.empty (); }));
    EXPECT_TRUE (source.finishes.back ().accepted);
    ASSERT_EQ (listener.drops.size (), 1u);
    EXPECT_EQ (listener.drops[0], std::vector<std::string> { "/music/irs/Hall 2.wav" });
}

TEST_F (XdndTarget, WhatTheListenerRefusesOrWhatFallsBesideThePanelIsRefused)
{
    attach ();
    DragSource source;
    // A text file: refused while over the panel, and the drag's end told.
    source.begin (topLevel, source.destinationFor (topLevel), "file:///music/notes.txt\r\n");
    source.moveTo (20, 20);
    ASSERT_TRUE (pumpUntil (source, [&] { return source.statuses.size () == 1; }));
    EXPECT_FALSE (source.statuses.back ().accepted);
    source.leave ();
    ASSERT_TRUE (pumpUntil (source, [&] { return listener.left == 1; }));
    EXPECT_TRUE (listener.drops.empty ());

    // Over the host's own part of its window: refused without asking.
    const size_t asked = listener.offered.size ();
    source.begin (topLevel, source.destinationFor (topLevel), "file:///music/Hall.wav\r\n");
    source.moveTo (200, 150);
    ASSERT_TRUE (pumpUntil (source, [&] { return source.statuses.size () == 2; }));
    EXPECT_FALSE (source.statuses.back ().accepted);
    EXPECT_EQ (listener.offered.size (), asked);
    source.drop ();
    ASSERT_TRUE (pumpUntil (source, [&] { return source.finishes.size () == 1; }));
    EXPECT_FALSE (source.finishes.back ().accepted);
    EXPECT_TRUE (listener.drops.empty ());

    // Not files (another machine's, a web page), several files, a list
    // past the bound: refused.
    const std::string tooLong = "file:///" + std::string (gui::XdndTarget::maxUriListBytes, 'a') + ".wav";
    for (const std::string& list : { std::string ("file://elsewhere/music/Hall.wav"), std::string ("http://example.org/Hall.wav"),
             std::string ("file:///a.wav\nfile:///b.wav"), tooLong })
    {
        const size_t before = source.statuses.size ();
        source.begin (topLevel, source.destinationFor (topLevel), list);
        source.moveTo (30, 30);
        ASSERT_TRUE (pumpUntil (source, [&] { return source.statuses.size () == before + 1; })) << list.substr (0, 60);
        EXPECT_FALSE (source.statuses.back ().accepted) << list.substr (0, 60);
        source.leave ();
    }
    EXPECT_TRUE (listener.drops.empty ());
}

// The host's side of a drag on its top-level, as a GTK host's would see
// it: the XDND messages its top-level receives.
std::vector<std::string> hostMessages (Display* host, Window topLevel, Window source)
{
    std::vector<std::string> seen;
    XSync (host, False);
    while (XPending (host) > 0)
    {
        XEvent event {};
        XNextEvent (host, &event);
        if (event.type != ClientMessage || event.xclient.window != topLevel || static_cast<Window> (event.xclient.data.l[0]) != source)
            continue;
        char* name = XGetAtomName (host, event.xclient.message_type);
        seen.emplace_back (name);
        XFree (name);
    }
    return seen;
}

TEST_F (XdndTarget, AHostThatTakesDropsGetsEveryDragOutsideThePanel)
{
    const long version = 5;
    XChangeProperty (host, topLevel, XInternAtom (host, "XdndAware", False), XA_ATOM, 32, PropModeReplace,
                     reinterpret_cast<const unsigned char*> (&version), 1);
    XSync (host, False);
    attach();
    EXPECT_TRUE (window.isDropProxy());
    DragSource source;
    ASSERT_EQ (source.destinationFor (topLevel), window.windowId());
    using Messages = std::vector<std::string>;
    std::vector<std::string> seen;
    const auto hostSaw = [&] (size_t count) {
        return pumpUntil (source, [&] {
            for (const std::string& name : hostMessages (host, topLevel, source.window))
                seen.push_back (name);
            return seen.size() >= count;
        });
    };

    // Beside the panel: the host gets the drag as the source sent it, and
    // answers it itself (the panel says nothing).
    source.begin (topLevel, source.destinationFor (topLevel), "file:///music/Hall.wav\r\n");
    source.moveTo (200, 150);
    ASSERT_TRUE (hostSaw (2));
    EXPECT_EQ (seen, (Messages {"XdndEnter", "XdndPosition"}));
    EXPECT_TRUE (source.statuses.empty());

    // Over the panel: the host's part ends, the panel answers.
    source.moveTo (10, 10);
    ASSERT_TRUE (pumpUntil (source, [&] { return ! source.statuses.empty(); }));
    EXPECT_TRUE (source.statuses.back().accepted);
    ASSERT_TRUE (hostSaw (3));
    EXPECT_EQ (seen.back(), "XdndLeave");

    // Back beside it and dropped there: the host's drop.
    source.moveTo (250, 150);
    source.drop();
    ASSERT_TRUE (hostSaw (6));
    EXPECT_EQ (seen, (Messages {"XdndEnter", "XdndPosition", "XdndLeave", "XdndEnter", "XdndPosition", "XdndDrop"}));
    EXPECT_TRUE (listener.drops.empty());
    EXPECT_EQ (listener.left, 1);

    window.detach();
    XSync (host, False);
    EXPECT_FALSE (hasProperty (topLevel, "XdndProxy"));
    EXPECT_TRUE (hasProperty (topLevel, "XdndAware")); // the host's, untouched
}

TEST_F (XdndTarget, AHostWithAProxyOfItsOwnKeepsItAndMayPassDragsToThePanel)
{
    const Window hostProxy = topLevel;
    XChangeProperty (host, topLevel, XInternAtom (host, "XdndProxy", False), XA_WINDOW, 32, PropModeReplace,
                     reinterpret_cast<const unsigned char*> (&hostProxy), 1);
    XSync (host, False);
    attach();
    EXPECT_FALSE (window.isDropProxy());
    DragSource source;
    EXPECT_EQ (source.destinationFor (topLevel), topLevel);

    // A host that passes a drag over the panel on sends it to the panel's window.
    const Window panel = static_cast<Window> (window.windowId());
    source.begin (panel, panel, "file:///music/Hall.wav\n");
    source.moveTo (5, 5);
    ASSERT_TRUE (pumpUntil (source, [&] { return ! source.statuses.empty(); }));
    EXPECT_TRUE (source.statuses.back().accepted);
    EXPECT_EQ (source.statuses.back().target, panel);
    source.drop();
    ASSERT_TRUE (pumpUntil (source, [&] { return ! source.finishes.empty(); }));
    EXPECT_EQ (listener.drops.size(), 1u);
    window.detach();
    XSync (host, False);
    EXPECT_TRUE (hasProperty (topLevel, "XdndProxy"));
}

} // namespace xdnd_target_test
