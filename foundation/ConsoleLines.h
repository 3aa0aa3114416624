// ConsoleLines: a fixed number of fixed-width text lines under a lock that
// scroll when full: the boot, load and job log that the display shows, and
// the processing core's one-line loading status. One thread writes, others
// read; every access to the lines holds the lock.
#pragma once

#include "foundation/Text.h"
#include "foundation/CountedRef.h"
#include "foundation/EventLock.h"
#include "foundation/PointerArray.h"

#include <cstdint>

class ConsoleLines
{
public:
    ConsoleLines (int32_t lineCount, int32_t width); // a count below 1 keeps one line
    ConsoleLines (const ConsoleLines&) = delete;
    ConsoleLines& operator= (const ConsoleLines&) = delete;

    void clear(); // [any] used = 0, every line empty

    // [any] Appends the text as the next line, scrolling the oldest line away
    // when all are used. A text longer than the width keeps the width
    // characters that end just before its last character.
    void push (const Text& text);

    // [any] Copies line i into lines[i] for every line; lines holds at least
    // lineCount() elements.
    void copyAll (Text* lines);

    // [any] A copy of line index; the empty text outside [0, lineCount()).
    Text line (int16_t index);

    int32_t lineCount() const { return count; }
    int32_t lineWidth() const { return width; }
    int32_t usedLines(); // [any]

    static Text clipToWidth (const Text& text, int32_t width);

private:
    const int32_t count;          // lines, fixed at creation
    const int32_t width;          // characters a line keeps
    int32_t used = 0;             // lines written, 0..count; under lock
    CountedArray<Text> lines; // count lines; lines at used and above are empty; under lock
    CountedRef<EventLock> lock;   // taken by every access, briefly; never by the audio thread
};
