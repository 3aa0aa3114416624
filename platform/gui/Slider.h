// Sliders: a handle picture that moves along a travel between a minimum and
// a maximum position (panel pixels of the handle's top or left edge), over
// an optional background drawn from an offset. VerticalSlider counts from
// the bottom by default (value 0 with the handle at the maximum position,
// style bottom | vertical = 66), HorizontalSlider from the left (style left
// | horizontal = 9). A press on the handle drags it from where it was
// taken; a press elsewhere centres the handle on the pointer first.
#pragma once

#include "platform/gui/Control.h"

#include <cstdint>

namespace gui
{

namespace sliderStyle
{
constexpr int32_t horizontal = 1 << 0;
constexpr int32_t vertical = 1 << 1;
constexpr int32_t left = 1 << 3;
constexpr int32_t right = 1 << 4;
constexpr int32_t top = 1 << 5;
constexpr int32_t bottom = 1 << 6;
} // namespace sliderStyle

class Slider : public Control
{
public:
    Slider (Rect rect, ControlListener* listener, int32_t tag, int32_t minimumPosition, int32_t maximumPosition,
        Ref<Bitmap> handle, Ref<Bitmap> background, Offset backgroundOffset, int32_t style);

    bool isVertical() const { return (sliderStyleBits & sliderStyle::horizontal) == 0; }
    int32_t style() const { return sliderStyleBits; }
    int32_t minimumPosition() const { return minimum; }
    int32_t maximumPosition() const { return maximum; }
    Bitmap* handle() const { return handleBitmap.get(); }

    Rect handleRect() const; // where the handle is drawn for the value
    float valueAt (Point centre) const; // the value that centres the handle there

    void draw (DrawContext& context) override;
    MouseResult onMouseDown (Point where, MouseButtons buttons) override;
    MouseResult onMouseMoved (Point where, MouseButtons buttons) override;
    MouseResult onMouseUp (Point where, MouseButtons buttons) override;
    bool isTypeOf (std::string_view className) const override;

private:
    int64_t travel() const { return std::max<int64_t> (int64_t (maximum) - minimum, 0); }
    bool countsFromMaximum() const; // value 0 at the maximum position (bottom or right styles)
    void dragTo (Point where);

    int32_t minimum;
    int32_t maximum;
    Ref<Bitmap> handleBitmap;
    int32_t sliderStyleBits;
    bool dragging = false;
    Point grabOffset; // [window] pointer minus handle centre at the press
};

class VerticalSlider : public Slider
{
public:
    VerticalSlider (Rect rect, ControlListener* listener, int32_t tag, int32_t minimumPosition, int32_t maximumPosition,
        Ref<Bitmap> handle, Ref<Bitmap> background, Offset backgroundOffset,
        int32_t style = sliderStyle::bottom | sliderStyle::vertical);
    bool isTypeOf (std::string_view className) const override;
};

class HorizontalSlider : public Slider
{
public:
    HorizontalSlider (Rect rect, ControlListener* listener, int32_t tag, int32_t minimumPosition, int32_t maximumPosition,
        Ref<Bitmap> handle, Ref<Bitmap> background, Offset backgroundOffset,
        int32_t style = sliderStyle::left | sliderStyle::horizontal);
    bool isTypeOf (std::string_view className) const override;
};

} // namespace gui
