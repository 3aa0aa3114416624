/*
 * Takes XDND file drops on a strip of a top-level X11 window and prints each list. The constructor
 * marks the window as a drop target; after that, handle follows one drag at a time through the
 * events passed to it. dragSource ties a drag's messages together, and over carries the last
 * position's verdict to the drop. An accepted drop ends in a later call, when the requested list
 * arrives as a SelectionNotify.
 */
#include "tools/host/HostDropArea.h"

#include <X11/Xatom.h>

#include <cstdio>
#include <string>

namespace host
{

HostDropArea::HostDropArea (Display* shown, Window topLevel, int stripTop, int stripWidth)
    : display (shown), window (topLevel), top (stripTop), width (stripWidth)
{
    // Xlib takes format 32 property data as an array of long, even where long has 64 bits, so this
    // must not be an int.
    const long version = 5;
    XChangeProperty (display, window, atom ("XdndAware"), XA_ATOM, 32, PropModeReplace, reinterpret_cast<const unsigned char*> (&version), 1);
    XFlush (display);
}

Atom HostDropArea::atom (const char* name) const { return XInternAtom (display, name, False); }

void HostDropArea::paint()
{
    const int screen = DefaultScreen (display);
    GC context = XCreateGC (display, window, 0, nullptr);
    XSetForeground (display, context, 0x606870);
    XFillRectangle (display, window, context, 0, top, static_cast<unsigned> (width), static_cast<unsigned> (height));
    XSetForeground (display, context, WhitePixel (display, screen));
    const char* label = "host: drop files here";
    XDrawString (display, window, context, 8, top + 25, label, static_cast<int> (std::string (label).size()));
    XFreeGC (display, context);
    XFlush (display);
}

void HostDropArea::answer (Window source, bool accept)
{
    XEvent event {};
    event.xclient.type = ClientMessage;
    event.xclient.window = source;
    event.xclient.message_type = atom ("XdndStatus");
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long> (window);
    // Bit 0 accepts, bit 1 asks for further positions: 3 accepts, 2 refuses. Without those
    // positions, over could go stale as the pointer crosses the strip's edge.
    event.xclient.data.l[1] = (accept ? 1 : 0) | 2;
    event.xclient.data.l[4] = accept ? static_cast<long> (atom ("XdndActionCopy")) : 0;
    XSendEvent (display, source, False, NoEventMask, &event);
    XFlush (display);
}

void HostDropArea::finish (Window source, bool accepted)
{
    XEvent event {};
    event.xclient.type = ClientMessage;
    event.xclient.window = source;
    event.xclient.message_type = atom ("XdndFinished");
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long> (window);
    event.xclient.data.l[1] = accepted ? 1 : 0;
    event.xclient.data.l[2] = accepted ? static_cast<long> (atom ("XdndActionCopy")) : 0;
    XSendEvent (display, source, False, NoEventMask, &event);
    XFlush (display);
}

bool HostDropArea::handle (const XEvent& event)
{
    if (event.type == SelectionNotify && event.xselection.requestor == window && event.xselection.property == atom ("HOST_XDND_FILES"))
    {
        Atom type = None;
        int format = 0;
        unsigned long items = 0;
        unsigned long after = 0;
        unsigned char* data = nullptr;
        // Reads at most 16384 units of 4 bytes, 65536 bytes; True deletes the property once
        // nothing is left unread.
        XGetWindowProperty (display, window, event.xselection.property, 0, 16384, True, AnyPropertyType, &type, &format, &items, &after, &data);
        std::string list = data != nullptr ? std::string (reinterpret_cast<const char*> (data), items) : std::string();
        if (data != nullptr)
            XFree (data);
        for (char& c : list)
            if (c == '\r' || c == '\n')
                c = ' ';
        ++drops;
        std::printf ("host drop: %s\n", list.c_str());
        if (dragSource != 0)
            finish (dragSource, true);
        dragSource = 0;
        dropWaits = false;
        return true;
    }
    if (event.type != ClientMessage || event.xclient.window != window || event.xclient.format != 32)
        return false;
    const XClientMessageEvent& message = event.xclient;
    const auto source = static_cast<Window> (message.data.l[0]);
    if (message.message_type == atom ("XdndEnter"))
    {
        dragSource = source;
        // A drop that comes with no position before it is thereby refused.
        over = false;
    }
    else if (message.message_type == atom ("XdndPosition") && source == dragSource)
    {
        int x = 0;
        int y = 0;
        Window child = 0;
        // The message packs root coordinates, x in the upper 16 bits and y in the lower:
        // 0x0064012C is (100, 300). With the window at root (40, 10) that becomes (60, 290), over
        // a strip 400 wide with top 280.
        XTranslateCoordinates (display, DefaultRootWindow (display), window, static_cast<int> ((message.data.l[2] >> 16) & 0xffff),
                               static_cast<int> (message.data.l[2] & 0xffff), &x, &y, &child);
        over = y >= top && y < top + height && x >= 0 && x < width;
        answer (source, over);
    }
    else if (message.message_type == atom ("XdndLeave") && source == dragSource)
        dragSource = 0;
    else if (message.message_type == atom ("XdndDrop") && source == dragSource)
    {
        if (! over)
        {
            finish (source, false);
            dragSource = 0;
            return true;
        }
        dropWaits = true;
        // The list comes later, so dragSource is kept until then for finish. The drop's own
        // timestamp goes with the request so the selection's owner can match it to this drag.
        XConvertSelection (display, atom ("XdndSelection"), atom ("text/uri-list"), atom ("HOST_XDND_FILES"), window,
                           static_cast<Time> (message.data.l[2]));
        XFlush (display);
    }
    else
        return false;
    return true;
}

} // namespace host
