// KickButtonView: a kick button that remembers two pictures, so that a
// ToggleButtonPair whose two faces sit at one place shows either face by
// swapping the background (the first picture is the one it was made with).
// Owner: the ToggleButtonPair that made it. Threads: as MovieBitmapView.
#pragma once

#include "platform/gui/KickButton.h"

#include <cstdint>

class KickButtonView : public gui::KickButton
{
public:
    // frameHeight: one look's height (each picture holds the released
    // look above the pressed one).
    KickButtonView (gui::Rect rect, gui::ControlListener* listener, int32_t tag, gui::Ref<gui::Bitmap> picture, gui::Offset offset,
                    int32_t frameHeight);

    void setSecondBitmap (gui::Ref<gui::Bitmap> picture) { second = std::move (picture); }
    // Shows the second picture (when one is set) or the first.
    void showSecond (bool useSecond);

    gui::Bitmap* firstBitmap() const { return first.get(); }
    gui::Bitmap* secondBitmap() const { return second.get(); }

private:
    gui::Ref<gui::Bitmap> first;
    gui::Ref<gui::Bitmap> second; // empty unless set
};
