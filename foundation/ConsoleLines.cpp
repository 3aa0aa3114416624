/*
 * Keeps the newest lines of a text log in a fixed array, oldest first. push clips a text, then
 * adds it behind the last used slot, shifting the others down once the array is full. Readers take
 * copies under the same lock, so they never see a half-shifted array.
 */
#include "foundation/ConsoleLines.h"

#include "foundation/TextUtils.h"

ConsoleLines::ConsoleLines (int32_t lineCount, int32_t lineWidth)
    : count (lineCount > 0 ? lineCount : 1), width (lineWidth > 0 ? lineWidth : 0),
      lines (static_cast<uint32_t> (count)), lock (new EventLock ("consoleLinesLock"))
{
    clear();
}

void ConsoleLines::clear()
{
    EventLock::Scoped hold (*lock);
    used = 0;
    for (Text& line : lines)
        line = "";
}

Text ConsoleLines::clipToWidth (const Text& text, int32_t width)
{
    // With width 4, "abcdef" has 6 characters, so clipText starts at position 2 and keeps "bcde".
    const int32_t characters = text.characterCount();
    if (characters <= width)
        return text.hasStorage() ? text : Text ("");
    // The width characters at 1-based positions c - w to c - 1: the last
    // character is dropped (the log's texts end with a line break).
    return clipText (text, characters - width, width);
}

void ConsoleLines::push (const Text& text)
{
    const Text clipped = clipToWidth (text, width);
    EventLock::Scoped hold (*lock);
    if (used == count)
    {
        // With a count of 1 the loop does not run, and the new text replaces the only line.
        for (int32_t i = 0; i + 1 < count; ++i)
            lines[static_cast<uint32_t> (i)] = lines[static_cast<uint32_t> (i + 1)];
        --used;
    }
    lines[static_cast<uint32_t> (used)] = clipped;
    ++used;
}

void ConsoleLines::copyAll (Text* destination)
{
    if (destination == nullptr)
        return;
    EventLock::Scoped hold (*lock);
    for (int32_t i = 0; i < count; ++i)
        destination[i] = lines[static_cast<uint32_t> (i)];
}

Text ConsoleLines::line (int16_t index)
{
    if (index < 0 || index >= count)
        return Text ("");
    EventLock::Scoped hold (*lock);
    return lines[static_cast<uint32_t> (index)];
}

int32_t ConsoleLines::usedLines()
{
    EventLock::Scoped hold (*lock);
    return used;
}
