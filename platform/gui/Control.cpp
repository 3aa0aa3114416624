/*
 * Stores a value atomically and splits changes in two: setValue only marks the view dirty, while
 * user input such as the wheel goes through changeValueByUser, which also notifies the listener.
 */
#include "platform/gui/Control.h"

#include <cmath>

namespace gui
{

Control::Control (Rect rect, ControlListener* listener, int32_t tag, Ref<Bitmap> background)
    : View (rect), valueListener (listener), controlTag (tag)
{
    setBackground (std::move (background));
}

void Control::setValue (float value)
{
    // NaN compares unequal to itself, so storing it would mark the view dirty on every call.
    if (std::isnan (value))
        value = 0.0f;
    if (currentValue.exchange (value, std::memory_order_acq_rel) != value)
        setDirty();
}

void Control::changeValueByUser (float value)
{
    setValue (limitToUnit (value));
    notifyListener();
}

void Control::notifyListener()
{
    if (valueListener != nullptr)
        valueListener->valueChanged (*this);
}

bool Control::onWheel (Point, float distance, MouseButtons)
{
    if (wheelStep == 0.0f || std::isnan (distance) || distance == 0.0f)
        return false;
    changeValueByUser (value() + distance * wheelStep);
    return true;
}

bool Control::isTypeOf (std::string_view className) const { return className == "CControl" || View::isTypeOf (className); }

} // namespace gui
