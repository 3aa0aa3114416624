// XyPadView: an XY pad of the panel. The user drags a handle over the
// travel rectangle; its horizontal place (0 at the left edge, 1 at the
// right) drives one control slot and its vertical place (0 at the top)
// another. With a point map, the two points nearest to the handle are
// blended by distance into the values of two more slots. The values live
// in hidden XyPadControls (never on the frame) whose tags are the slots
// they drive, so the editor handles them like its sliders.
// A travel of zero width or height fixes that axis at 0; when both nearest
// points lie under the handle the first one's values are taken; a map
// value that is NaN, zero or not a normal float is 0.
// Owner: the editor panel, from the panel's open to its close.
// Threads: mouse and drawing on the window thread; updateNearest and the
// controls' values also on the listener thread inside the panel-state
// update, under the frame's draw lock. No lock of its own.
#pragma once

#include "foundation/CountedRef.h"
#include "platform/gui/Control.h"

#include <cstdint>
#include <vector>

// One point of a pad's map: its place across and down the travel (0 .. 1)
// and the two values it stands for.
struct PadPoint
{
    double x = 0.0;
    double y = 0.0;
    double valueX = 0.0;
    double valueY = 0.0;
};

using PadPointList = std::vector<PadPoint>;

// A pad's value holder for one slot: a control with no picture that is
// never put on the frame; its tag is the slot it drives.
class XyPadControl : public gui::Control
{
public:
    XyPadControl (gui::Rect rect, gui::ControlListener* listener, int32_t tag);

    gui::Ref<XyPadControl> copy() const;
    bool isTypeOf (std::string_view className) const override; // also "CorePdct"
};

class XyPadView : public gui::View
{
public:
    // points may be empty (no map): then only the x and y controls exist.
    // background is drawn behind the handle from backgroundOffset, so that
    // the panel under the pad is repainted.
    XyPadView (gui::Rect viewRect, gui::Rect travelRect, gui::ControlListener* listener, int32_t xTag, int32_t yTag, int32_t mapXTag,
               int32_t mapYTag, gui::Ref<gui::Bitmap> handle, gui::Ref<gui::Bitmap> background, gui::Offset backgroundOffset,
               CountedRef<PadPointList> points);

    // With the left button among buttons: the values for point, the
    // listener told of the x and y controls, the map values recomputed and
    // the listener told of the two map controls.
    void setPosition (gui::Point point, gui::MouseButtons buttons);
    // The map controls' values from the two points nearest to the handle
    // (nothing without points); the listener is not told.
    void updateNearest();

    void draw (gui::DrawContext& context) override;
    gui::MouseResult onMouseDown (gui::Point where, gui::MouseButtons buttons) override;
    gui::MouseResult onMouseUp (gui::Point where, gui::MouseButtons buttons) override;
    gui::MouseResult onMouseMoved (gui::Point where, gui::MouseButtons buttons) override;

    XyPadControl& xControl() const { return *controlX; }
    XyPadControl& yControl() const { return *controlY; }
    XyPadControl* mapXControl() const { return mapX.get(); } // null without points
    XyPadControl* mapYControl() const { return mapY.get(); }
    bool isDragging() const { return dragging; }
    // The rect the handle is drawn into for the current values.
    gui::Rect handleRect() const;

private:
    bool hasPoints() const { return points.get() != nullptr && ! points->empty(); }
    void tell (gui::Control& control);

    gui::Ref<gui::Bitmap> handle;
    gui::Ref<XyPadControl> controlX;
    gui::Ref<XyPadControl> controlY;
    gui::Ref<XyPadControl> mapX;        // empty without points
    gui::Ref<XyPadControl> mapY;
    CountedRef<PadPointList> points;    // shared with the editor; empty without a map
    gui::ControlListener* listener;     // the editor
    double travelLeft;
    double travelTop;
    double width;                       // of the travel; 0 fixes the axis at 0
    double height;
    bool dragging = false;              // a press in the pad is being followed
};
