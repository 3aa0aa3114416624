// DropListener: what a window's drop target (x11/XdndTarget) asks of the
// window's owner about files dragged onto it, and tells it.
// Threads: the window thread.
#pragma once

#include "platform/gui/GuiTypes.h"

#include <string>
#include <vector>

namespace gui
{

class DropListener
{
public:
    virtual ~DropListener () = default;
    // Files dragged over the window at where (window pixels): whether a
    // drop would take them. Called as the drag comes and whenever it moves.
    virtual bool dragOver (const std::vector<std::string>& paths, Point where) = 0;
    // The drag left the window, ended elsewhere or was refused.
    virtual void dragLeft () = 0;
    // Accepted files dropped at where.
    virtual void dropped (const std::vector<std::string>& paths, Point where) = 0;
};

} // namespace gui
