#include "platform/gui/x11/XdndTarget.h"

#include "platform/gui/GuiLog.h"
#include "platform/os/FileUri.h"

#include <X11/Xatom.h>

#include <algorithm>
#include <cstring>
#include <string_view>

namespace gui
{
namespace
{

void sendClientMessage (Display* display, Window to, Atom type, const long (&data)[5])
{
    XEvent event {};
    event.xclient.type = ClientMessage;
    event.xclient.display = display;
    event.xclient.window = to;
    event.xclient.message_type = type;
    event.xclient.format = 32;
    for (int i = 0; i < 5; ++i)
        event.xclient.data.l[i] = data[i];
    XSendEvent (display, to, False, NoEventMask, &event);
    XFlush (display);
}

} // namespace

XdndTarget::XdndTarget (Display* shown, Window own, DropListener& dropListener)
    : display (shown)
    , window (own)
    , listener (dropListener)
{
    const char* names[] = { "XdndAware", "XdndProxy", "XdndEnter", "XdndPosition", "XdndStatus", "XdndLeave", "XdndDrop",
        "XdndFinished", "XdndSelection", "XdndTypeList", "XdndActionCopy", "text/uri-list", "ZORVAN_XDND_FILES", "WM_STATE" };
    Atom found[std::size (names)] = {};
    XInternAtoms (display, const_cast<char**> (names), static_cast<int> (std::size (names)), False, found);
    atoms = { found[0], found[1], found[2], found[3], found[4], found[5], found[6], found[7], found[8], found[9], found[10],
        found[11], found[12], found[13] };
    install ();
}

XdndTarget::~XdndTarget ()
{
    if (source != 0 && overReported)
        listener.dragLeft ();
    leaveHost ();
    takeProxyBack ();
    for (const Window ancestor : ancestors)
        XSelectInput (display, ancestor, NoEventMask);
    XFlush (display);
}

void XdndTarget::install ()
{
    const long awareVersion = version;
    XChangeProperty (display, window, atoms.aware, XA_ATOM, 32, PropModeReplace, reinterpret_cast<const unsigned char*> (&awareVersion), 1);
    // A proxy window names itself as its proxy (the protocol's check that
    // the property is not stale).
    XChangeProperty (display, window, atoms.proxy, XA_WINDOW, 32, PropModeReplace, reinterpret_cast<const unsigned char*> (&window), 1);
    installOnTopLevel ();
}

void XdndTarget::installOnTopLevel ()
{
    hostTopLevel = findTopLevel ();
    hostTakesDrops = false;
    if (hostTopLevel == 0 || hostTopLevel == window || hasProperty (hostTopLevel, atoms.proxy))
        return; // a proxy of the host's own (or no top-level to speak of)
    hostTakesDrops = hasProperty (hostTopLevel, atoms.aware);
    XChangeProperty (display, hostTopLevel, atoms.proxy, XA_WINDOW, 32, PropModeReplace, reinterpret_cast<const unsigned char*> (&window), 1);
    if (! hostTakesDrops)
    {
        const long awareVersion = version;
        XChangeProperty (display, hostTopLevel, atoms.aware, XA_ATOM, 32, PropModeReplace,
            reinterpret_cast<const unsigned char*> (&awareVersion), 1);
        awareInstalled = true;
    }
    proxyInstalled = true;
    XFlush (display);
}

void XdndTarget::takeProxyBack ()
{
    if (proxyInstalled && proxyOf (hostTopLevel) == window)
    {
        XDeleteProperty (display, hostTopLevel, atoms.proxy);
        if (awareInstalled)
            XDeleteProperty (display, hostTopLevel, atoms.aware);
    }
    proxyInstalled = false;
    awareInstalled = false;
    hostTakesDrops = false;
}

// The window a drag source addresses for ours: the first ancestor with
// WM_STATE (a window manager's client), else the child of the root. Every
// ancestor on the way is watched for a move to another parent.
Window XdndTarget::findTopLevel ()
{
    for (const Window ancestor : ancestors)
        XSelectInput (display, ancestor, NoEventMask);
    ancestors.clear ();
    Window current = window;
    Window belowRoot = window;
    while (true)
    {
        if (current != window && hasProperty (current, atoms.wmState))
            return current;
        Window root = 0;
        Window parent = 0;
        Window* children = nullptr;
        unsigned int count = 0;
        if (XQueryTree (display, current, &root, &parent, &children, &count) == 0)
            return 0;
        if (children != nullptr)
            XFree (children);
        if (parent == 0 || parent == root)
            return belowRoot;
        // Our own mask on the host's window; the host's masks are its own.
        XSelectInput (display, parent, StructureNotifyMask);
        ancestors.push_back (parent);
        current = parent;
        belowRoot = parent;
    }
}

bool XdndTarget::hasProperty (Window of, Atom property) const
{
    Atom type = None;
    int format = 0;
    unsigned long items = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    const bool read
        = XGetWindowProperty (display, of, property, 0, 1, False, AnyPropertyType, &type, &format, &items, &after, &data)
        == Success;
    if (data != nullptr)
        XFree (data);
    return read && type != None;
}

Window XdndTarget::proxyOf (Window of) const
{
    Atom type = None;
    int format = 0;
    unsigned long items = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    Window proxy = 0;
    if (XGetWindowProperty (display, of, atoms.proxy, 0, 1, False, XA_WINDOW, &type, &format, &items, &after, &data) == Success
        && data != nullptr && format == 32 && items == 1)
        proxy = static_cast<Window> (*reinterpret_cast<const long*> (data));
    if (data != nullptr)
        XFree (data);
    return proxy;
}

bool XdndTarget::handle (const XEvent& event)
{
    if (event.type == ReparentNotify
        && (event.xreparent.window == window
            || std::find (ancestors.begin (), ancestors.end (), event.xreparent.window) != ancestors.end ()))
    {
        // The host embedded our window or a parent of it elsewhere: the
        // top-level it has now. Our own window's move is the window's news
        // too.
        takeProxyBack ();
        installOnTopLevel ();
        return event.xreparent.window != window;
    }
    if (event.type == SelectionNotify && event.xselection.requestor == window)
    {
        onSelection (event.xselection);
        return true;
    }
    if (event.type != ClientMessage || event.xclient.format != 32)
        return false;
    const XClientMessageEvent& message = event.xclient;
    if (message.message_type == atoms.enter)
        onEnter (message);
    else if (message.message_type == atoms.position)
        onPosition (message);
    else if (message.message_type == atoms.leave)
        onLeave (message);
    else if (message.message_type == atoms.drop)
        onDrop (message);
    else
        return false;
    return true;
}

void XdndTarget::onEnter (const XClientMessageEvent& message)
{
    if (source != 0 && overReported)
        listener.dragLeft ();
    leaveHost ();
    reset ();
    source = static_cast<Window> (message.data.l[0]);
    addressed = message.window;
    enterMessage = message;
    const long sourceVersion = (message.data.l[1] >> 24) & 0xff;
    if (sourceVersion < 3)
        return; // older than any file manager of the last twenty years: nothing offered
    std::vector<Atom> types;
    if ((message.data.l[1] & 1) != 0)
    {
        Atom type = None;
        int format = 0;
        unsigned long items = 0;
        unsigned long after = 0;
        unsigned char* data = nullptr;
        if (XGetWindowProperty (display, source, atoms.typeList, 0, 256, False, XA_ATOM, &type, &format, &items, &after, &data)
                == Success
            && data != nullptr && format == 32)
            for (unsigned long i = 0; i < items; ++i)
                types.push_back (static_cast<Atom> (reinterpret_cast<const long*> (data)[i]));
        if (data != nullptr)
            XFree (data);
    }
    else
        for (int i = 2; i < 5; ++i)
            types.push_back (static_cast<Atom> (message.data.l[i]));
    for (const Atom type : types)
        offersUris = offersUris || type == atoms.uriList;
}

void XdndTarget::onPosition (const XClientMessageEvent& message)
{
    if (static_cast<Window> (message.data.l[0]) != source || source == 0)
        return;
    addressed = message.window;
    const int rootX = static_cast<int> ((message.data.l[2] >> 16) & 0xffff);
    const int rootY = static_cast<int> (message.data.l[2] & 0xffff);
    int x = 0;
    int y = 0;
    Window child = 0;
    XWindowAttributes attributes {};
    const bool placed = XTranslateCoordinates (display, DefaultRootWindow (display), window, rootX, rootY, &x, &y, &child) != 0
        && XGetWindowAttributes (display, window, &attributes) != 0;
    inside = placed && x >= 0 && y >= 0 && x < attributes.width && y < attributes.height;
    where = { double (x), double (y) };
    if (! inside)
    {
        if (overReported)
            listener.dragLeft ();
        overReported = false;
        if (hostTakesDrops && addressed == hostTopLevel)
        {
            // The host's own part of its window: the host answers.
            if (! hostHasDrag)
                passOn (enterMessage);
            hostHasDrag = true;
            passOn (message);
        }
        else
            sendStatus (false);
        return;
    }
    leaveHost ();
    if (! offersUris)
    {
        sendStatus (false);
        return;
    }
    if (! pathsKnown)
    {
        requestPaths (static_cast<Time> (message.data.l[3]));
        statusOwed = true; // answered when the paths come
        return;
    }
    decide ();
}

void XdndTarget::onLeave (const XClientMessageEvent& message)
{
    if (static_cast<Window> (message.data.l[0]) != source || source == 0)
        return;
    if (overReported)
        listener.dragLeft ();
    if (hostHasDrag)
        passOn (message);
    hostHasDrag = false;
    reset ();
}

void XdndTarget::onDrop (const XClientMessageEvent& message)
{
    if (static_cast<Window> (message.data.l[0]) != source || source == 0)
        return;
    addressed = message.window;
    if (! inside && hostHasDrag)
    {
        passOn (message); // the host finishes it with the source
        hostHasDrag = false;
        reset ();
        return;
    }
    if (! inside || ! offersUris)
    {
        sendFinished (false);
        if (overReported)
            listener.dragLeft ();
        reset ();
        return;
    }
    if (! pathsKnown)
    {
        requestPaths (static_cast<Time> (message.data.l[2]));
        dropOwed = true;
        return;
    }
    const bool take = accepted && ! paths.empty ();
    sendFinished (take);
    if (take)
        listener.dropped (paths, where);
    else if (overReported)
        listener.dragLeft ();
    reset ();
}

void XdndTarget::passOn (const XClientMessageEvent& message)
{
    XEvent event {};
    event.xclient = message;
    event.xclient.window = hostTopLevel;
    event.xclient.send_event = True;
    XSendEvent (display, hostTopLevel, False, NoEventMask, &event);
    XFlush (display);
}

// The pointer came over our window (or the drag ended): the host's part of
// the drag ends as if the pointer had left its window.
void XdndTarget::leaveHost ()
{
    if (! hostHasDrag)
        return;
    XClientMessageEvent leave = enterMessage;
    leave.message_type = atoms.leave;
    leave.data.l[1] = 0;
    leave.data.l[2] = leave.data.l[3] = leave.data.l[4] = 0;
    passOn (leave);
    hostHasDrag = false;
}

void XdndTarget::requestPaths (Time time)
{
    if (pathsAsked)
        return;
    pathsAsked = true;
    XConvertSelection (display, atoms.selection, atoms.uriList, atoms.property, window, time != 0 ? time : CurrentTime);
    XFlush (display);
}

void XdndTarget::onSelection (const XSelectionEvent& selection)
{
    if (source == 0 || !pathsAsked || pathsKnown || selection.selection != atoms.selection)
        return;
    pathsKnown = true;
    if (selection.property != None)
    {
        Atom type = None;
        int format = 0;
        unsigned long items = 0;
        unsigned long after = 0;
        unsigned char* data = nullptr;
        const long longs = static_cast<long> (maxUriListBytes / 4);
        if (XGetWindowProperty (
                display, window, selection.property, 0, longs, True, AnyPropertyType, &type, &format, &items, &after, &data)
                == Success
            && data != nullptr && format == 8 && after == 0)
        {
            // A list longer than the bound (or sent in pieces, INCR, which
            // is not 8-bit text) takes no file.
            const std::string_view list (reinterpret_cast<const char*> (data), items);
            for (const std::string& uri : os::urisOfList (list, maxFiles))
                if (const std::optional<std::string> path = os::pathOfFileUri (uri))
                    paths.push_back (*path);
        }
        if (data != nullptr)
            XFree (data);
    }
    if (statusOwed && inside)
        decide ();
    statusOwed = false;
    if (dropOwed)
    {
        dropOwed = false;
        const bool take = !paths.empty () && listener.dragOver (paths, where);
        sendFinished (take);
        if (take)
            listener.dropped (paths, where);
        else
            listener.dragLeft ();
        reset ();
    }
}

void XdndTarget::decide ()
{
    const bool take = !paths.empty () && listener.dragOver (paths, where);
    overReported = true;
    sendStatus (take);
}

void XdndTarget::sendStatus (bool accept)
{
    accepted = accept;
    // Bit 1: send every position, whatever the rectangle (none is given).
    const long data[5]
        = { static_cast<long> (addressed), (accept ? 1L : 0L) | 2L, 0, 0, accept ? static_cast<long> (atoms.actionCopy) : 0L };
    sendClientMessage (display, source, atoms.status, data);
}

void XdndTarget::sendFinished (bool took)
{
    const long data[5]
        = { static_cast<long> (addressed), took ? 1L : 0L, took ? static_cast<long> (atoms.actionCopy) : 0L, 0, 0 };
    sendClientMessage (display, source, atoms.finished, data);
}

void XdndTarget::reset ()
{
    source = 0;
    addressed = 0;
    offersUris = false;
    pathsAsked = false;
    pathsKnown = false;
    paths.clear ();
    inside = false;
    statusOwed = false;
    dropOwed = false;
    accepted = false;
    overReported = false;
}

} // namespace gui
