// ResponseDropTarget: the panel's side of a file dragged onto it from a file
// manager (the window's XdndTarget asks it). One response file, a type the
// import reads, is accepted: while it is over the panel a frame of the
// accepting colour is drawn round the panel and the program page says
// "DROP TO LOAD Hall.wav"; dropped, it goes to the ResponseTaker. Anything
// else is refused with words ("CANNOT LOAD notes.txt", and why) and a frame
// of the refusing colour, and the words stay after the drag has gone.
// Threads: the window thread (the window's pump); the notice goes to the
// display through its own lock.
#pragma once

#include "display/DisplayServer.h"
#include "editor/ResponseTaker.h"
#include "platform/gui/View.h"
#include "platform/gui/DropListener.h"

#include <string>
#include <vector>

// The frame drawn round the panel while a drag is over it.
class DropHighlight : public gui::View
{
public:
    static constexpr int32_t thickness = 3; // pixels
    static constexpr gui::Colour accepting {250, 190, 40, 255};
    static constexpr gui::Colour refusing {230, 50, 40, 255};

    explicit DropHighlight (gui::Rect rect);

    enum class Look
    {
        none,
        accepting,
        refusing
    };
    void show (Look look); // [window] marks the view dirty when the look changes
    Look look() const { return shown; }

    void draw (gui::DrawContext& context) override;

private:
    Look shown = Look::none;
};

class ResponseDropTarget : public gui::DropListener
{
public:
    // display may be null (no notices).
    ResponseDropTarget (ResponseTaker& taker, DisplayServer* display);

    // [window] The panel's frame opened with its highlight (null: closed).
    void setHighlight (DropHighlight* highlight) { frameView = highlight; }

    bool dragOver (const std::vector<std::string>& paths, gui::Point where) override;
    void dragLeft() override;
    void dropped (const std::vector<std::string>& paths, gui::Point where) override;

    // Why the paths cannot be loaded (empty when they can).
    static std::string refusalOf (const std::vector<std::string>& paths);

private:
    void look (DropHighlight::Look look);

    ResponseTaker& taker;
    DisplayServer* display;
    DropHighlight* frameView = nullptr;
    std::vector<std::string> over; // the paths over the panel, as last told
    bool refused = false;          // the last paths over it were refused
};
