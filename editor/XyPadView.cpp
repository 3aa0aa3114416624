/*
 * Turns mouse positions over a travel rectangle into values held by hidden controls, and reports
 * them to a listener. A press starts a drag; setPosition writes x and y, and updateNearest derives
 * the map values from them. handleRect reads the same controls back, so the handle also follows
 * values set from outside. The map controls are made only if the point list has entries at
 * construction, and hasPoints guards their later use, so a list that starts empty must stay empty
 * while the view lives.
 */
#include "editor/XyPadView.h"

#include "platform/gui/Frame.h"

#include <cmath>
#include <limits>

namespace
{

// The place of coordinate along a travel side, cut to 0 .. 1; a side
// without length (or a NaN) gives 0.
double placeOnTravel (double coordinate, double start, double length)
{
    // Written as a negation so that a NaN length is caught too. Otherwise a coordinate of 60 on a
    // travel from 10 with length 200 gives 50 / 200 = 0.25.
    if (! (length > 0.0))
        return 0.0;
    const double place = (coordinate - start) / length;
    if (std::isnan (place) || place < 0.0)
        return 0.0;
    return place > 1.0 ? 1.0 : place;
}

// As a float; NaN, zero and values too small for a normal float are 0.
float mapValue (double value)
{
    const auto single = static_cast<float> (value);
    if (std::isnan (single) || std::fabs (single) < std::numeric_limits<float>::min())
        return 0.0f;
    return single;
}

struct Nearest
{
    // A negative distance marks a free slot; squared distances cannot be negative, so the first
    // point to arrive fills it.
    double distance = -1.0;
    int32_t index = -1;
};

} // namespace

// ---- XyPadControl ----

XyPadControl::XyPadControl (gui::Rect rect, gui::ControlListener* listener, int32_t tag) : gui::Control (rect, listener, tag)
{
}

gui::Ref<XyPadControl> XyPadControl::copy() const
{
    auto made = gui::makeRef<XyPadControl> (rect(), listener(), tag());
    made->setValue (value());
    return made;
}

bool XyPadControl::isTypeOf (std::string_view className) const
{
    return className == "CorePdct" || gui::Control::isTypeOf (className);
}

// ---- XyPadView ----

XyPadView::XyPadView (gui::Rect viewRect, gui::Rect travelRect, gui::ControlListener* padListener, int32_t xTag, int32_t yTag,
                      int32_t mapXTag, int32_t mapYTag, gui::Ref<gui::Bitmap> handlePicture, gui::Ref<gui::Bitmap> background,
                      gui::Offset backgroundOffset, CountedRef<PadPointList> pointMap)
    : gui::View (viewRect),
      handle (std::move (handlePicture)),
      controlX (gui::makeRef<XyPadControl> (viewRect, padListener, xTag)),
      controlY (gui::makeRef<XyPadControl> (viewRect, padListener, yTag)),
      points (std::move (pointMap)),
      listener (padListener),
      travelLeft (travelRect.left),
      travelTop (travelRect.top),
      width (double (travelRect.right) - travelRect.left),
      height (double (travelRect.bottom) - travelRect.top)
{
    setBackground (std::move (background));
    setBackgroundOffset (backgroundOffset);
    if (hasPoints())
    {
        mapX = gui::makeRef<XyPadControl> (viewRect, padListener, mapXTag);
        mapY = gui::makeRef<XyPadControl> (viewRect, padListener, mapYTag);
    }
    setDirty();
}

void XyPadView::tell (gui::Control& control)
{
    if (listener != nullptr)
        listener->valueChanged (control);
}

void XyPadView::setPosition (gui::Point point, gui::MouseButtons buttons)
{
    if ((buttons & gui::buttons::left) == 0)
        return;
    // Both values are in place before the listener is first told, so when it hears of x it can
    // already read the new y.
    controlX->setValue (static_cast<float> (placeOnTravel (point.x, travelLeft, width)));
    controlY->setValue (static_cast<float> (placeOnTravel (point.y, travelTop, height)));
    setDirty();
    tell (*controlX);
    tell (*controlY);
    updateNearest();
    if (hasPoints())
    {
        tell (*mapX);
        tell (*mapY);
    }
}

void XyPadView::updateNearest()
{
    if (! hasPoints())
        return;
    // The place is read from the controls, not from the mouse, so this also works after values
    // were set from outside.
    const double x = controlX->value();
    const double y = controlY->value();
    const PadPointList& map = *points;
    Nearest nearest[2];
    for (size_t index = 0; index < map.size(); ++index)
    {
        // The list is shared with the editor and read by the window thread
        // and the panel-state update at once: nothing is written into it.
        const PadPoint& point = map[index];
        const double distance = (x - point.x) * (x - point.x) + (y - point.y) * (y - point.y);
        // Keeps the two smallest squared distances in order. For 9, 4, 1 the slots go from 9 to 4,
        // 9 and then 1, 4. The comparison is strict, so of two equally near points the earlier in
        // the list stays first.
        for (int32_t j = 0; j < 2; ++j)
            if (distance < nearest[j].distance || nearest[j].distance < 0.0)
            {
                if (j == 0)
                    nearest[1] = nearest[0];
                nearest[j] = {distance, static_cast<int32_t> (index)};
                break;
            }
    }
    // The list is not empty here, so the first slot is filled. With a single point b is a as well,
    // and the blend gives that point's values whatever the share.
    const PadPoint& a = map[static_cast<size_t> (nearest[0].index)];
    const PadPoint& b = nearest[1].index >= 0 ? map[static_cast<size_t> (nearest[1].index)] : a;
    const double d0 = std::sqrt (nearest[0].distance);
    const double d1 = nearest[1].index >= 0 ? std::sqrt (nearest[1].distance) : 0.0;
    const double sum = d0 + d1;
    // The share grows with the distance from the nearest point: at distances 0.1 and 0.3 it is
    // 0.25, so values 0.2 and 0.6 blend to 0.3. The roots matter, since squared distances would
    // give a share of 0.1.
    const double share = sum > 0.0 ? d0 / sum : 0.0; // both under the handle: the first point's values
    mapX->setValue (mapValue ((b.valueX - a.valueX) * share + a.valueX));
    mapY->setValue (mapValue ((b.valueY - a.valueY) * share + a.valueY));
}

gui::Rect XyPadView::handleRect() const
{
    // A value the panel state put outside 0 .. 1 draws the handle at the
    // travel's edge.
    const auto across = static_cast<int64_t> (std::trunc (double (gui::limitToUnit (controlX->value())) * width));
    const auto down = static_cast<int64_t> (std::trunc (double (gui::limitToUnit (controlY->value())) * height));
    const int64_t centreX = across + static_cast<int64_t> (travelLeft);
    const int64_t centreY = down + static_cast<int64_t> (travelTop);
    const int64_t handleWidth = handle ? handle->width() : 0;
    const int64_t handleHeight = handle ? handle->height() : 0;
    // Centres the picture on the handle's place: 15 pixels wide at centre 100, it runs from 93 to
    // 108. Without a picture the size is zero.
    return gui::Rect::fromSize (centreX - handleWidth / 2, centreY - handleHeight / 2, handleWidth, handleHeight);
}

void XyPadView::draw (gui::DrawContext& context)
{
    // The background has to come first, as it paints over the handle's former place.
    gui::View::draw (context); // the panel behind the pad
    if (handle)
        context.drawBitmap (*handle, handleRect(), {0, 0}, 1.0f);
}

gui::MouseResult XyPadView::onMouseDown (gui::Point where, gui::MouseButtons buttons)
{
    // Any button starts the drag, but setPosition ignores a press without the left one, and the
    // next move then ends it.
    dragging = true;
    setPosition (where, buttons & gui::buttons::allButtons);
    return gui::MouseResult::handled; // so that the kit sends the moves and the release here
}

gui::MouseResult XyPadView::onMouseMoved (gui::Point where, gui::MouseButtons buttons)
{
    // On a frame, the buttons it reports now take precedence over those passed with the move. The
    // left button must be the only one held: adding another ends the drag, and only a new press
    // resumes it.
    const gui::MouseButtons held = frame() != nullptr ? frame()->mouseButtons() : buttons;
    if (dragging && (held & gui::buttons::allButtons) == gui::buttons::left)
        setPosition (where, gui::buttons::left);
    else
        dragging = false;
    return gui::MouseResult::handled;
}

gui::MouseResult XyPadView::onMouseUp (gui::Point, gui::MouseButtons)
{
    // The release sets no position, so the values of the last press or move stand.
    dragging = false;
    return gui::MouseResult::handled;
}
