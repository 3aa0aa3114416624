// LcdCellView: one character cell (or one margin tile) of the LCD on the
// panel: a movie bitmap that shows one frame of its font's glyph strip, and
// nothing at all while hidden. It remembers its strip, puts the strip up as
// its background when shown and takes it down when hidden, and adds itself
// to the frame the first time it is shown (or at once, when asked); once
// added it stays on the frame until it is destroyed.
// Owner: the LCD panel view. Threads: built and destroyed on the window
// thread; shown, hidden and given values by the LCD view's update under the
// frame's draw lock, which every render holds too.
#pragma once

#include "editor/PanelBitmap.h"
#include "platform/gui/Frame.h"
#include "platform/gui/MovieBitmap.h"

#include <cstdint>

class LcdCellView : public gui::MovieBitmap
{
public:
    enum class AddNow
    {
        no,
        yes
    };

    LcdCellView (gui::Rect rect, gui::ControlListener* listener, int32_t tag, int32_t frameCount, int32_t glyphHeight,
                 gui::Ref<PanelBitmap> strip, gui::Frame& frame, AddNow addNow);
    ~LcdCellView() override;

    void show(); // adds itself to the frame when it never was; the strip as background
    void hide(); // no background; draws nothing
    bool isShown() const { return shown; }
    bool isAdded() const { return added; }

    void draw (gui::DrawContext& context) override; // only while shown

private:
    gui::Frame& frame;           // the frame it adds itself to; outlives the view or detaches it first
    gui::Ref<PanelBitmap> strip; // its font's strip
    bool shown = false;
    bool added = false;
};
