/*
 * Holds several pictures for one view and swaps the view's background among them. Room is made
 * first, pictures are then stored by index, and storing one does not change what is shown until it
 * is selected.
 */
#include "editor/MovieBitmapView.h"

#include <algorithm>

MovieBitmapView::MovieBitmapView (gui::Rect rect, gui::ControlListener* listener, int32_t tag, int32_t frameCount,
                                  int32_t frameHeight, gui::Ref<gui::Bitmap> picture)
    : gui::MovieBitmap (rect, listener, tag, frameCount, frameHeight, std::move (picture))
{
    setMouseEnabled (false); // lamps and meters only show
}

void MovieBitmapView::setBitmapCount (int32_t count)
{
    pictures.clear();
    pictures.resize (static_cast<size_t> (std::max (count, 0)));
    current = -1;
}

void MovieBitmapView::setBitmap (int32_t index, gui::Ref<gui::Bitmap> picture)
{
    if (index < 0 || index >= bitmapCount())
        return;
    pictures[static_cast<size_t> (index)] = std::move (picture);
}

void MovieBitmapView::selectBitmap (int32_t index)
{
    // A repeated selection returns early, so a picture stored anew at the shown index needs
    // another route to the screen; setBitmapCount resets current to -1, which lets the next valid
    // selection through.
    if (index == current || index < 0 || index >= bitmapCount())
        return;
    setBackground (pictures[static_cast<size_t> (index)]);
    current = index;
}

gui::Bitmap* MovieBitmapView::bitmapAt (int32_t index) const
{
    if (index < 0 || index >= bitmapCount())
        return nullptr;
    return pictures[static_cast<size_t> (index)].get();
}
