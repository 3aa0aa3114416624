/*
 * Draws its own copy of a response record as a title above a stack of level bands. setPicture
 * stores the record and marks the view dirty; draw then takes each band from plotOf, the record
 * column under each pixel from recordColumnAt and its height from columnHeight. A click runs the
 * stored action on the release, not on the press.
 */
#include "editor/ResponsePictureView.h"

#include "platform/gui/DrawContext.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace
{

// A fixed-point figure without the locale's decimal mark: "2.500".
std::string fixed (double value, int32_t decimals)
{
    const double scale = std::pow (10.0, decimals);
    // Rounding comes before the split, so a carry reaches the whole part: 1.9996 with 3 decimals
    // is 2000, hence "2.000". The remainder loses its leading zeros and is padded again: 2.05 with
    // 2 decimals is 205, whose "5" becomes "05".
    const auto scaled = static_cast<long long> (std::llround (std::max (value, 0.0) * scale));
    std::string fraction = std::to_string (scaled % static_cast<long long> (scale));
    fraction.insert (0, static_cast<size_t> (decimals) - std::min (fraction.size(), static_cast<size_t> (decimals)), '0');
    return std::to_string (scaled / static_cast<long long> (scale)) + (decimals > 0 ? "." + fraction : "");
}

// The capacity bounds the read, so a field filled to its last byte needs no terminating NUL.
std::string textOf (const char* bytes, size_t capacity) { return std::string (bytes, strnlen (bytes, capacity)); }

int32_t pathsOf (const ResponsePictureRecord& record)
{
    // Bounds the loops over the record's per-path arrays, whatever count the record carries.
    return std::clamp (record.pathCount, 0, ResponsePictureRecord::largestPathCount);
}

} // namespace

ResponsePictureView::ResponsePictureView (gui::Rect rect) : gui::View (rect) {}

void ResponsePictureView::setPicture (const ResponsePictureRecord& record)
{
    shown = record;
    setDirty();
}

std::string ResponsePictureView::titleOf (const ResponsePictureRecord& record)
{
    std::string title = textOf (record.name, sizeof record.name);
    title += (title.empty() ? "" : "  ") + fixed (record.lengthSeconds, 3) + " s";
    if (record.decaySeconds > 0.0f)
        title += "  decay " + fixed (record.decaySeconds, 2) + " s";
    return title;
}

gui::Rect ResponsePictureView::plotOf (int32_t path) const
{
    const gui::Rect area = rect();
    const int32_t paths = std::max (pathsOf (shown), 1);
    const int32_t top = area.top + margin + titleHeight;
    // With an area from 0 to 100 and two paths, top is 18 and height (96 - 18 - 3) / 2 = 37,
    // giving bands 18 to 55 and 58 to 95; the odd pixel stays free at the foot.
    const int32_t height = std::max ((area.bottom - margin - top - (paths - 1) * bandGap) / paths, 1);
    const int32_t bandTop = top + path * (height + bandGap);
    return {area.left + margin + labelWidth, bandTop, area.right - margin, bandTop + height};
}

int32_t ResponsePictureView::columnHeight (float levelDb, int32_t height)
{
    const float floor = ResponsePictureRecord::floorDb;
    // NaN and infinite levels count as the floor and so draw nothing. With the floor at -90, a
    // level of -30 is 60 above it and fills 60 of 90 pixels.
    const float above = std::clamp (std::isfinite (levelDb) ? levelDb : floor, floor, 0.0f) - floor;
    return static_cast<int32_t> (std::lround (above / -floor * static_cast<float> (height)));
}

int32_t ResponsePictureView::recordColumnAt (int32_t x, int32_t width)
{
    // Picks one column per pixel: in a plot narrower than the record, the columns between are
    // skipped, not merged.
    return std::clamp (static_cast<int32_t> (int64_t (x) * ResponsePictureRecord::columnCount / std::max (width, 1)), 0,
                       ResponsePictureRecord::columnCount - 1);
}

void ResponsePictureView::draw (gui::DrawContext& context)
{
    const gui::Rect area = rect();
    context.fillRect (area, paper);
    context.frameRect (area, ink);
    const int32_t paths = pathsOf (shown);
    if (paths == 0)
    {
        context.drawText ("no picture of the response", area.left + margin, area.top + margin, ink);
        return;
    }
    context.drawText (titleOf (shown), area.left + margin, area.top + margin, ink);
    for (int32_t p = 0; p < paths; ++p)
    {
        const gui::Rect plot = plotOf (p);
        const int32_t height = plot.bottom - plot.top;
        context.drawText (textOf (shown.pathLabels[p], sizeof shown.pathLabels[p]), area.left + margin,
                          plot.top + std::max ((height - 12) / 2, 0), ink);
        // The -30 and -60 dB marks, dotted, under the columns.
        for (const float markDb : {-30.0f, -60.0f})
        {
            const int32_t y = plot.bottom - columnHeight (markDb, height);
            for (int32_t x = plot.left; x < plot.right; x += 4)
                context.fillRect ({x, y, x + 1, y + 1}, faint);
        }
        context.fillRect ({plot.left, plot.bottom - 1, plot.right, plot.bottom}, faint);
        const int32_t width = plot.right - plot.left;
        for (int32_t x = 0; x < width; ++x)
        {
            const int32_t column = columnHeight (shown.levelsDb[p][recordColumnAt (x, width)], height);
            if (column > 0)
                context.fillRect ({plot.left + x, plot.bottom - column, plot.left + x + 1, plot.bottom}, ink);
        }
    }
}

gui::MouseResult ResponsePictureView::onMouseDown (gui::Point, gui::MouseButtons)
{
    // The press is claimed so that the release comes to this view, where the action runs.
    return gui::MouseResult::handled;
}

gui::MouseResult ResponsePictureView::onMouseUp (gui::Point, gui::MouseButtons)
{
    if (clicked)
        clicked();
    return gui::MouseResult::handled;
}
