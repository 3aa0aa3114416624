/*
 * Turns a value into a picture in one of three ways, picked by the entry count and by whether the
 * segments share a corner. A caller constructs the indicator, fills it through createStrip or
 * addSegment, then drives it with setValue, which moves a strip, swaps the shared view's bitmap or
 * exchanges one entry's view for another. The shown flags record which views the frame holds, so
 * that destroy removes just those.
 */
#include "editor/BitmapIndicator.h"

#include <algorithm>
#include <cmath>

// entryCount is declared before entries, so the clamped count is ready when the vector is sized; a
// negative count gives no entries.
BitmapIndicator::BitmapIndicator (int32_t count, gui::Frame& onFrame)
    : entryCount (std::max (count, 0)), entries (static_cast<size_t> (entryCount)), frame (&onFrame)
{
}

BitmapIndicator::~BitmapIndicator()
{
    destroy();
}

BitmapIndicator::Entry* BitmapIndicator::entry (int32_t index)
{
    // Tests the vector's size rather than entryCount, because destroy empties the vector and
    // leaves the count as it was.
    if (index < 0 || static_cast<size_t> (index) >= entries.size())
        return nullptr;
    return &entries[static_cast<size_t> (index)];
}

MovieBitmapView* BitmapIndicator::entryView (int32_t index) const
{
    if (index < 0 || static_cast<size_t> (index) >= entries.size())
        return nullptr;
    return entries[static_cast<size_t> (index)].view.get();
}

void BitmapIndicator::addSegment (int32_t index, int32_t tag, int32_t x, int32_t y, gui::ControlListener* listener,
                                  gui::Ref<gui::Bitmap> picture)
{
    Entry* const target = entry (index);
    if (target == nullptr || frame == nullptr)
        return;
    const int32_t width = picture ? picture->width() : 0;
    const int32_t height = picture && picture->height() > 0 ? picture->height() : 1;
    target->rect = gui::Rect::fromSize (x, y, width, height);
    // Only the corner is compared, not the size. One differing entry ends sharing for good:
    // corners (10, 20) and (10, 30) give per-entry views.
    if (added > 0 && sharedPosition && (target->rect.left != firstRect.left || target->rect.top != firstRect.top))
        sharedPosition = false;
    if (target->shown && target->view)
        frame->removeView (*target->view);
    target->shown = false;
    target->view = gui::makeRef<MovieBitmapView> (target->rect, listener, tag, 1, height, picture);
    // The first segment added supplies the shared view, whatever its index.
    if (added == 0)
    {
        firstRect = target->rect;
        shared = target->view;
        shared->setBitmapCount (entryCount);
        sharedPosition = true;
    }
    // Filled even once the corners differ; setValue then ignores the shared view.
    shared->setBitmap (index, std::move (picture));
    ++added;
}

void BitmapIndicator::createStrip (int32_t frames, int32_t tag, int32_t x, int32_t y, gui::ControlListener* listener,
                                   gui::Ref<gui::Bitmap> picture, Direction direction)
{
    Entry* const strip = entry (0);
    if (strip == nullptr || frame == nullptr || frames < 1)
        return; // no frames: nothing to show, and nothing to divide by
    const int32_t width = picture ? picture->width() : 0;
    const int32_t frameHeight = (picture ? picture->height() : 0) / frames;
    if (strip->shown && strip->view)
        frame->removeView (*strip->view);
    strip->rect = gui::Rect::fromSize (x, y, width, frameHeight);
    strip->view = gui::makeRef<MovieBitmapView> (strip->rect, listener, tag, frames, frameHeight, std::move (picture));
    strip->shown = frame->addView (*strip->view);
    reversed = direction == Direction::reversed;
    // With 10 frames this is 0.05, so a reversed strip receives 0.95 for value 0 and 0.45 for
    // value 0.5.
    halfStep = 0.5 / frames;
}

void BitmapIndicator::showEntry (int32_t index)
{
    Entry* const target = entry (index);
    if (target == nullptr || ! target->view || target->shown)
        return;
    target->shown = frame->addView (*target->view);
}

void BitmapIndicator::hideEntry (int32_t index)
{
    Entry* const target = entry (index);
    if (target == nullptr || ! target->shown)
        return;
    frame->removeView (*target->view);
    target->shown = false;
}

void BitmapIndicator::setValue (double value)
{
    // A NaN equals nothing, so it would defeat the comparisons with lastValue, and casting it to
    // an integer is undefined.
    if (std::isnan (value))
        value = 0.0;
    if (entryCount == 0 || frame == nullptr)
    {
        lastValue = value;
        return;
    }
    if (entryCount == 1)
    {
        MovieBitmapView* const strip = entryView (0);
        if (! reversed)
        {
            lastValue = value;
            if (strip != nullptr)
                strip->setValue (static_cast<float> (value));
            return;
        }
        if (value == lastValue)
            return;
        lastValue = value;
        if (strip != nullptr)
            strip->setValue (static_cast<float> (1.0 - value - halfStep));
        return;
    }
    if (value == lastValue)
        return;
    lastValue = value;
    const double scaled = double (entryCount) * value;
    // With 4 entries, 0.5 scales to 2 and picks entry 2; 0.99 scales to 3.96 and picks entry 3.
    // Both bounds are tested before the cast, which is undefined for a double outside the int32_t
    // range.
    const int32_t chosen = scaled >= double (entryCount - 1) ? entryCount - 1 : (scaled > 0.0 ? static_cast<int32_t> (scaled) : 0);
    if (sharedPosition)
    {
        if (! shared)
            return;
        if (! sharedShown)
            sharedShown = frame->addView (*shared);
        shared->selectBitmap (chosen);
        return;
    }
    if (chosen == shownEntry)
        return;
    // On the first value shownEntry is -1, for which entry gives null, so nothing is hidden.
    hideEntry (shownEntry);
    showEntry (chosen);
    shownEntry = chosen;
}

void BitmapIndicator::destroy()
{
    if (frame != nullptr)
    {
        if (sharedShown && shared)
            frame->removeView (*shared);
        for (Entry& each : entries)
            if (each.shown && each.view)
                frame->removeView (*each.view);
    }
    sharedShown = false;
    entries.clear();
    shared = {};
    // The null frame makes a second destroy harmless, such as the destructor's after an explicit
    // call, and reduces later setValue calls to storing the value.
    frame = nullptr;
}
