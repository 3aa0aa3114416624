// HostDropArea: a widget of the host's own that takes files dropped from a
// file manager, as a host's track list or file bin does: a strip of the
// host's top-level window below the plug-in's editor. The top-level is
// XdndAware, and the drop target answers what a drag source sends it about
// the strip: accepted there, refused elsewhere, and each drop's file list
// printed ("host drop: file:///..."). A plug-in's editor that names itself
// the top-level's proxy passes on what falls outside its own window: these
// drops still reach the host.
// Threads: the host's GUI thread, on the host's connection.
#pragma once

#include <X11/Xlib.h>

#include <string>

namespace host
{

class HostDropArea
{
public:
    static constexpr int height = 40; // pixels, below the editor

    // On window (the host's top-level, XdndAware from now on); the strip
    // spans its full width from top (window pixels) down.
    HostDropArea (Display* display, Window window, int top, int width);

    // A client message or selection answer of the drop protocol: handled.
    bool handle (const XEvent& event);
    void paint(); // the strip, grey

    int dropCount() const { return drops; }

private:
    Atom atom (const char* name) const;
    void answer (Window source, bool accept);
    void finish (Window source, bool accepted);

    Display* display;
    Window window;
    int top;
    int width;
    Window dragSource = 0;
    bool over = false;      // the last position was over the strip
    bool dropWaits = false; // the list was asked for a drop
    int drops = 0;
};

} // namespace host
