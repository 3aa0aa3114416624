// BitmapIndicator: shows a value from 0 to 1 as a picture, for the status
// lamps, the program button lamps and the group-mode meters. Three forms:
// - one strip of frames in one view (createStrip), optionally reversed;
// - one picture per entry (addSegment), each entry its own view, of which
//   only the entry the value picks is on the frame;
// - one picture per entry where every entry sits at the first one's place:
//   the first entry's view holds every picture and swaps its background.
// An empty indicator (no frame) only stores its value, so that lamps a
// skin lacks can be driven like the others.
// Owner: the editor panel, from the panel's open to its close; destroy()
// (or destruction) takes its views off the frame, which outlives it.
// Threads: the window thread (open, close) or the listener thread inside
// the panel-state update under the frame's draw lock; no lock of its own.
#pragma once

#include "editor/MovieBitmapView.h"
#include "platform/gui/Frame.h"

#include <cstdint>
#include <vector>

class BitmapIndicator
{
public:
    enum class Direction
    {
        forward,
        reversed // meters: the strip runs from full to empty
    };

    BitmapIndicator() = default; // empty
    BitmapIndicator (int32_t entryCount, gui::Frame& frame);
    ~BitmapIndicator();
    BitmapIndicator (const BitmapIndicator&) = delete;
    BitmapIndicator& operator= (const BitmapIndicator&) = delete;

    // Gives entry index (0 .. count - 1) its picture at (x, y), one picture
    // high (1 pixel for a picture without height). Its view is not put on
    // the frame yet. Ignored for an index outside the entries.
    void addSegment (int32_t index, int32_t tag, int32_t x, int32_t y, gui::ControlListener* listener, gui::Ref<gui::Bitmap> picture);
    // Entry 0 as one strip of `frames` frames (the picture's height divided
    // by frames), shown on the frame at once. No view for frames below 1.
    void createStrip (int32_t frames, int32_t tag, int32_t x, int32_t y, gui::ControlListener* listener,
                      gui::Ref<gui::Bitmap> picture, Direction direction);
    // Shows the picture for value (NaN counts as 0); the frame is left alone
    // when neither the value nor the picture chosen changes.
    void setValue (double value);
    // Takes every view off the frame and releases the entries and the frame.
    void destroy();

    // ---- Queries ----
    int32_t count() const { return entryCount; }
    int32_t segmentsAdded() const { return added; }
    int32_t shownIndex() const { return shownEntry; }
    double value() const { return lastValue; }
    bool isSharedPosition() const { return sharedPosition; }
    bool isSharedShown() const { return sharedShown; }
    MovieBitmapView* entryView (int32_t index) const;
    MovieBitmapView* sharedView() const { return shared.get(); }

private:
    struct Entry
    {
        bool shown = false;                 // its view is on the frame
        gui::Ref<MovieBitmapView> view;
        gui::Rect rect;
    };

    Entry* entry (int32_t index);
    void showEntry (int32_t index);
    void hideEntry (int32_t index);

    int32_t entryCount = 0;           // 0 empty, 1 a strip, more: a picture per entry
    int32_t added = 0;                // entries given a picture so far
    int32_t shownEntry = -1;          // per-entry mode: the entry on the frame
    double lastValue = -1.0;
    double halfStep = 0.0;            // 0.5 / frames of the strip
    bool reversed = false;
    bool sharedPosition = false;      // every entry so far has the first one's top-left corner
    bool sharedShown = false;         // the shared view is on the frame
    gui::Rect firstRect;
    std::vector<Entry> entries;
    gui::Ref<MovieBitmapView> shared; // the first entry's view, holding every entry's picture
    gui::Frame* frame = nullptr;      // null when empty or destroyed
};
