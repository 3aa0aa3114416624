// MovieBitmapView: a movie bitmap that holds several pictures and shows
// the one last selected. A BitmapIndicator whose entries all sit at one
// place keeps every entry's picture in its first entry's view and swaps
// the background instead of moving views on the frame.
// Owner: the BitmapIndicator that made it. Threads: the window thread, or
// the listener thread under the frame's draw lock (the panel-state update).
#pragma once

#include "platform/gui/MovieBitmap.h"

#include <cstdint>
#include <vector>

class MovieBitmapView : public gui::MovieBitmap
{
public:
    MovieBitmapView (gui::Rect rect, gui::ControlListener* listener, int32_t tag, int32_t frameCount, int32_t frameHeight,
                     gui::Ref<gui::Bitmap> picture);

    // Releases the pictures held so far and makes room for count empty ones.
    void setBitmapCount (int32_t count);
    // Holds picture as number index (ignored outside the room made).
    void setBitmap (int32_t index, gui::Ref<gui::Bitmap> picture);
    // Shows picture index unless it is the one shown (ignored outside the room).
    void selectBitmap (int32_t index);

    int32_t bitmapCount() const { return static_cast<int32_t> (pictures.size()); }
    int32_t currentBitmap() const { return current; } // -1 until one is selected
    gui::Bitmap* bitmapAt (int32_t index) const;

private:
    std::vector<gui::Ref<gui::Bitmap>> pictures;
    int32_t current = -1;
};
