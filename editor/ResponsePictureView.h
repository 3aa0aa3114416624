// ResponsePictureView: the picture of the response that plays, drawn over
// the LCD in the LCD's own colours while the panel's picture key (skin
// GLOBAL PICTUREBUTTON) is on: a title row (the response's name, its
// length and its decay time), then one band per path (labelled "L>L",
// "R>R", ... or "L+R") with the envelope as columns rising from the band's
// foot: a column's height is its level above the floor (-90 dB) over the
// floor's depth, so 0 dB fills the band. A click on it, or the key again,
// puts it away. The picture comes from the effect as message 100111
// (ResponsePictureRecord); the panel reads it again when its serial moves.
// Threads: the window thread (the frame draws under its drawLock).
#pragma once

#include "editor/PanelRecords.h"
#include "platform/gui/View.h"

#include <cstdint>
#include <functional>
#include <string>

class ResponsePictureView : public gui::View
{
public:
    static constexpr gui::Colour paper {18, 40, 74, 255}; // the LCD's
    static constexpr gui::Colour ink {237, 215, 181, 255};
    static constexpr gui::Colour faint {90, 100, 120, 255}; // the bands' floor and the -30 and -60 dB marks
    static constexpr int32_t margin = 4;
    static constexpr int32_t titleHeight = 14;
    static constexpr int32_t labelWidth = 4 * 6; // three characters and a gap
    static constexpr int32_t bandGap = 3;

    explicit ResponsePictureView (gui::Rect rect);

    // [window] The record to draw (a record without paths draws "no picture").
    void setPicture (const ResponsePictureRecord& record);
    const ResponsePictureRecord& picture() const { return shown; }

    // Where a path's band lies, and its columns: the plot (right of the
    // label) of band path, of the bands the record has.
    gui::Rect plotOf (int32_t path) const;
    // The height in pixels of a column of the plot whose level is levelDb,
    // in a plot height pixels high.
    static int32_t columnHeight (float levelDb, int32_t height);
    // The record's column drawn at x pixels into a plot width pixels wide.
    static int32_t recordColumnAt (int32_t x, int32_t width);
    // "Hall.wav  2.500 s  decay 2.20 s" (no decay: without it).
    static std::string titleOf (const ResponsePictureRecord& record);

    void draw (gui::DrawContext& context) override;
    gui::MouseResult onMouseDown (gui::Point where, gui::MouseButtons buttons) override;
    gui::MouseResult onMouseUp (gui::Point where, gui::MouseButtons buttons) override;

    // [window] Called on a click on the view (the panel puts it away).
    void setClickAction (std::function<void()> action) { clicked = std::move (action); }

private:
    ResponsePictureRecord shown;
    std::function<void()> clicked;
};
