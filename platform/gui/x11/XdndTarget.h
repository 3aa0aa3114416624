// XdndTarget: the X11 window's side of a drag from a file manager (the
// XDND protocol, version 5, files as text/uri-list). A drag source sends
// its messages to the top-level window under the pointer, which is the
// host's, not ours: unless that top-level names a proxy (XdndProxy), the
// target makes our window its proxy, and every message of a drag over the
// host's window comes to us. What falls on our window we take (or refuse);
// the rest goes on to the host: to a top-level that takes drops itself
// (XdndAware; GTK's windows are) each message of the drag outside our
// window is passed on as the source sent it (an XdndEnter first, an
// XdndLeave when the pointer comes over our window), so the host's own
// widgets get their drops as before and the host answers the source
// itself; a top-level that takes none refuses them as it would have. A
// top-level with a proxy of its own is left alone: our window is XdndAware
// all the same, for a host that passes drops on to it. The proxy (and an
// XdndAware we set) is taken back at detach, if it is still ours.
//
// The dragged files' paths are asked for (the selection converted to our
// window) as soon as the drag comes over our window, and the listener
// decides from them whether it would take them; the source hears so in
// each status. A drop of accepted files hands them to the listener.
//
// Threads: the window thread (the window's pump), on the window's own
// connection.
#pragma once

#include "platform/gui/DropListener.h"
#include "platform/gui/GuiTypes.h"

#include <X11/Xlib.h>

#include <string>
#include <vector>

namespace gui
{

class XdndTarget
{
public:
    static constexpr long version = 5;
    static constexpr size_t maxUriListBytes = 65536; // a longer list is not read
    static constexpr size_t maxFiles = 64;

    XdndTarget (Display* display, Window window, DropListener& listener);
    ~XdndTarget (); // takes the proxy back
    XdndTarget (const XdndTarget&) = delete;
    XdndTarget& operator= (const XdndTarget&) = delete;

    // The event when it is one of the protocol's (a client message or the
    // selection's answer to our window): handled, true.
    bool handle (const XEvent& event);

    Window topLevel () const { return hostTopLevel; }
    bool isProxyForTopLevel () const { return proxyInstalled; }

private:
    struct Atoms
    {
        Atom aware, proxy, enter, position, status, leave, drop, finished, selection, typeList, actionCopy, uriList, property,
            wmState;
    };

    void install ();
    void installOnTopLevel ();
    void takeProxyBack ();
    Window findTopLevel ();
    bool hasProperty (Window window, Atom property) const;
    Window proxyOf (Window window) const;

    void onEnter (const XClientMessageEvent& message);
    void onPosition (const XClientMessageEvent& message);
    void onLeave (const XClientMessageEvent& message);
    void onDrop (const XClientMessageEvent& message);
    void onSelection (const XSelectionEvent& selection);
    void requestPaths (Time time);
    void decide ();
    void passOn (const XClientMessageEvent& message); // to the host's top-level
    void leaveHost();
    void sendStatus (bool accept);
    void sendFinished (bool accepted);
    void reset ();

    Display* display;
    Window window;
    DropListener& listener;
    Atoms atoms {};
    Window hostTopLevel = 0;
    bool proxyInstalled = false;
    bool awareInstalled = false;  // the top-level had no XdndAware: ours
    bool hostTakesDrops = false;  // the top-level is XdndAware of its own: the drag outside our window is passed on
    std::vector<Window> ancestors; // watched for reparenting, from our parent up

    // The drag in hand.
    Window source = 0; // 0: none
    Window addressed = 0; // the window the source sends to (the top-level, or ours)
    bool offersUris = false; // text/uri-list among its types
    bool pathsAsked = false;
    bool pathsKnown = false;
    std::vector<std::string> paths;
    Point where; // in our window
    bool inside = false; // the pointer is over our window
    bool statusOwed = false; // a position waits for the paths
    bool dropOwed = false; // a drop waits for the paths
    bool accepted = false; // the last status said yes
    bool overReported = false; // the listener heard of this drag over us
    XClientMessageEvent enterMessage {}; // the source's XdndEnter, for the host
    bool hostHasDrag = false;  // the host got the XdndEnter and no XdndLeave since
};

} // namespace gui
