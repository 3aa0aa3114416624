/*
 * Keeps the picture given at construction beside an optional second one, and swaps the button's
 * background between the two.
 */
#include "editor/KickButtonView.h"

KickButtonView::KickButtonView (gui::Rect rect, gui::ControlListener* listener, int32_t tag, gui::Ref<gui::Bitmap> picture,
                                gui::Offset offset, int32_t frameHeight)
    : gui::KickButton (rect, listener, tag, picture, offset, frameHeight), first (picture)
{
}

void KickButtonView::showSecond (bool useSecond)
{
    setBackground (useSecond ? second : first);
}
