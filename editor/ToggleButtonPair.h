// ToggleButtonPair: a two-state push button made of one or two kick
// buttons with the same tag, for the program buttons and the extra
// buttons. The editor adds the off face first and the on face second:
// value 1.0 shows the on face, anything else the off face. When both faces
// sit at the same place the pair is single: its one button swaps pictures
// and the frame is left alone; otherwise exactly one of the two buttons is
// on the frame. A kick button reports its press and its release, so one
// click gives two value changes with the pair's tag.
// Owner: the editor panel, from the panel's open to its close; detach()
// (or destruction) takes its button off the frame, which outlives it.
// Threads: as BitmapIndicator; no lock of its own.
#pragma once

#include "editor/KickButtonView.h"
#include "platform/gui/Frame.h"

#include <array>
#include <cstdint>

class ToggleButtonPair
{
public:
    static constexpr int32_t maxButtons = 2;

    explicit ToggleButtonPair (gui::Frame& frame);
    ~ToggleButtonPair(); // detaches
    ToggleButtonPair (const ToggleButtonPair&) = delete;
    ToggleButtonPair& operator= (const ToggleButtonPair&) = delete;

    // A button of picture (the released look above the pressed one, each
    // half its height) on rect; the first one goes on the frame. A third
    // button is ignored.
    void addButton (int32_t tag, gui::Rect rect, gui::ControlListener* listener, gui::Ref<gui::Bitmap> picture, gui::Offset offset = {});
    void setValue (double value);
    // Brings the button on the frame to the top.
    void attach();
    // Takes the button on the frame off and releases both.
    void detach();

    // ---- Queries ----
    int32_t buttonCount() const { return count; }
    bool isSingle() const { return single; }
    int32_t visibleIndex() const { return visible; }
    double value() const { return lastValue; }
    KickButtonView* button (int32_t index) const;

private:
    KickButtonView* shownButton() const; // the one on the frame

    std::array<gui::Ref<KickButtonView>, maxButtons> buttons;
    gui::Rect firstRect;
    gui::Frame* frame;     // null once detached
    int32_t visible = -1;  // index of the button on the frame
    int32_t count = 0;     // buttons added
    bool single = true;    // every button added has the first one's rect
    double lastValue = 0.0;
};
