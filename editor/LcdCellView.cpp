#include "editor/LcdCellView.h"

LcdCellView::LcdCellView (gui::Rect rect, gui::ControlListener* listener, int32_t tag, int32_t frameCount, int32_t glyphHeight,
                          gui::Ref<PanelBitmap> glyphStrip, gui::Frame& onFrame, AddNow addNow)
    : gui::MovieBitmap (rect, listener, tag, frameCount, glyphHeight, {}), frame (onFrame), strip (std::move (glyphStrip))
{
    setMouseEnabled (false); // clicks on the cells belong to the frame's LCD handling
    if (addNow == AddNow::yes)
        added = frame.addView (*this);
}

LcdCellView::~LcdCellView()
{
    if (shown)
        setBackground ({});
    // The view leaves its frame in the kit's destructor; a frame destroyed
    // first has already let it go.
}

void LcdCellView::show()
{
    if (! added)
        added = frame.addView (*this);
    setBackground (strip);
    shown = true;
}

void LcdCellView::hide()
{
    setBackground ({});
    shown = false;
}

void LcdCellView::draw (gui::DrawContext& context)
{
    if (shown)
        gui::MovieBitmap::draw (context);
}
