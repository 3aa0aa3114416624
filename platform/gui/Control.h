// Control: a view with a value and a tag that tells its listener when the
// user changes it. Values are floats, normally 0 to 1; a NaN is stored as 0.
// setValue from code redraws the control when the value changed and does
// not call the listener; user input calls the listener after the change.
#pragma once

#include "platform/gui/View.h"

#include <atomic>
#include <cstdint>

namespace gui
{

class Control;

class ControlListener
{
public:
    virtual ~ControlListener() = default;
    // [window] The control's tag() and value() say what changed.
    virtual void valueChanged (Control& control) = 0;
};

class Control : public View
{
public:
    Control (Rect rect, ControlListener* listener, int32_t tag, Ref<Bitmap> background = {});

    int32_t tag() const { return controlTag; }
    void setTag (int32_t tag) { controlTag = tag; }

    float value() const { return currentValue.load (std::memory_order_acquire); }
    void setValue (float value); // [any, under the owner's draw lock]

    ControlListener* listener() const { return valueListener; }
    void setListener (ControlListener* listener) { valueListener = listener; }

    // Wheel steps change the value by this much per notch (0 ignores the wheel).
    void setWheelStep (float step) { wheelStep = step; }
    bool onWheel (Point where, float distance, MouseButtons buttons) override;

    bool isTypeOf (std::string_view className) const override;

protected:
    // Sets the value (limited to 0..1) and tells the listener: user input.
    void changeValueByUser (float value);
    void notifyListener();

private:
    ControlListener* valueListener;
    int32_t controlTag;
    std::atomic<float> currentValue {0.0f};
    float wheelStep = 0.0f;
};

// 0..1, with NaN as 0.
inline float limitToUnit (float value) { return value > 0.0f ? (value < 1.0f ? value : 1.0f) : 0.0f; }

} // namespace gui
