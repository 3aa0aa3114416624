/*
 * Keeps a two-state button in step with a value, either by swapping the picture of one button or
 * by swapping which of two buttons is on the frame. addButton chooses the way by comparing
 * rectangles and setValue carries it out. detach ends the pair's use: with the frame pointer null,
 * adding, setting and attaching do nothing.
 */
#include "editor/ToggleButtonPair.h"

ToggleButtonPair::ToggleButtonPair (gui::Frame& onFrame) : frame (&onFrame)
{
}

ToggleButtonPair::~ToggleButtonPair()
{
    detach();
}

KickButtonView* ToggleButtonPair::button (int32_t index) const
{
    if (index < 0 || index >= count)
        return nullptr;
    return buttons[static_cast<size_t> (index)].get();
}

KickButtonView* ToggleButtonPair::shownButton() const
{
    return single ? button (0) : button (visible);
}

void ToggleButtonPair::addButton (int32_t tag, gui::Rect rect, gui::ControlListener* listener, gui::Ref<gui::Bitmap> picture,
                                  gui::Offset offset)
{
    if (count >= maxButtons || frame == nullptr)
        return;
    if (count == 0)
        firstRect = rect;
    else if (rect.left == firstRect.left && rect.top == firstRect.top && rect.right == firstRect.right
             && rect.bottom == firstRect.bottom)
        buttons[0]->setSecondBitmap (picture);
    else
        single = false;
    const int32_t lookHeight = picture ? static_cast<int32_t> (picture->height() * 0.5) : 0;
    // The second button is made and counted even when the pair stays single, though it then never
    // goes on the frame.
    buttons[static_cast<size_t> (count)] = gui::makeRef<KickButtonView> (rect, listener, tag, std::move (picture), offset, lookHeight);
    if (count == 0)
    {
        frame->addView (*buttons[0]);
        visible = 0;
        lastValue = 0.0;
    }
    ++count;
}

void ToggleButtonPair::setValue (double value)
{
    // The off face is already up after the first addButton, so a first value of 0.0 changes
    // nothing.
    if (value == lastValue || frame == nullptr || count == 0)
        return;
    lastValue = value;
    if (single)
    {
        buttons[0]->showSecond (value == 1.0 && buttons[0]->secondBitmap() != nullptr);
        return;
    }
    if (KickButtonView* const onFrame = button (visible))
        frame->removeView (*onFrame);
    // Changed only after the removal above, which needs the old index to find the button on the
    // frame.
    visible = value == 1.0 && count != 1 ? 1 : 0;
    frame->addView (*buttons[static_cast<size_t> (visible)]);
}

void ToggleButtonPair::attach()
{
    if (frame == nullptr)
        return;
    if (KickButtonView* const onFrame = shownButton())
    {
        frame->removeView (*onFrame);
        frame->addView (*onFrame);
    }
}

void ToggleButtonPair::detach()
{
    if (frame == nullptr)
        return;
    if (KickButtonView* const onFrame = shownButton())
        frame->removeView (*onFrame);
    frame = nullptr;
    buttons = {};
    count = 0;
    visible = -1;
}
