// Small value types of the GUI kit: points, pixel rectangles, colours, mouse
// buttons and keys. Rectangles hold int32 pixel edges (right and bottom
// exclusive); every operation on them computes in 64 bits and saturates, so
// inverted, negative or huge rectangles from any caller stay harmless.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

namespace gui
{

// A pointer position in frame pixels (fractions come from hosts that scale).
struct Point
{
    double x = 0.0;
    double y = 0.0;
};

// A source offset into a bitmap, in whole pixels.
struct Offset
{
    int32_t x = 0;
    int32_t y = 0;
};

inline int32_t saturateToInt32 (int64_t value)
{
    return static_cast<int32_t> (
        std::clamp<int64_t> (value, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
}

// A coordinate from a double: NaN counts as 0, the rest is floored and saturated.
inline int32_t pixelFromCoordinate (double value)
{
    if (std::isnan (value))
        return 0;
    const double limited = std::clamp (std::floor (value), -2147483648.0, 2147483647.0);
    return static_cast<int32_t> (limited);
}

struct Rect
{
    int32_t left = 0;
    int32_t top = 0;
    int32_t right = 0; // exclusive
    int32_t bottom = 0; // exclusive

    static Rect fromSize (int64_t x, int64_t y, int64_t width, int64_t height)
    {
        return {saturateToInt32 (x), saturateToInt32 (y), saturateToInt32 (x + std::max<int64_t> (width, 0)),
            saturateToInt32 (y + std::max<int64_t> (height, 0))};
    }

    int64_t width() const { return std::max<int64_t> (int64_t (right) - left, 0); }
    int64_t height() const { return std::max<int64_t> (int64_t (bottom) - top, 0); }
    int64_t area() const { return width() * height(); }
    bool isEmpty() const { return right <= left || bottom <= top; }

    // The same edges in order (left <= right, top <= bottom).
    Rect normalized() const
    {
        return {std::min (left, right), std::min (top, bottom), std::max (left, right), std::max (top, bottom)};
    }

    bool contains (Point p) const
    {
        return !std::isnan (p.x) && !std::isnan (p.y) && p.x >= left && p.x < right && p.y >= top && p.y < bottom;
    }
    bool contains (const Rect& other) const
    {
        return !other.isEmpty() && other.left >= left && other.right <= right && other.top >= top && other.bottom <= bottom;
    }
    bool intersects (const Rect& other) const { return !intersection (other).isEmpty(); }

    // The common part; an empty rectangle when there is none.
    Rect intersection (const Rect& other) const
    {
        const Rect common {std::max (left, other.left), std::max (top, other.top), std::min (right, other.right),
            std::min (bottom, other.bottom)};
        return common.isEmpty() ? Rect {} : common;
    }

    // The smallest rectangle holding both; an empty one counts as nothing.
    Rect unionWith (const Rect& other) const
    {
        if (isEmpty())
            return other.isEmpty() ? Rect {} : other;
        if (other.isEmpty())
            return *this;
        return {std::min (left, other.left), std::min (top, other.top), std::max (right, other.right),
            std::max (bottom, other.bottom)};
    }

    Rect movedBy (int64_t dx, int64_t dy) const
    {
        return {
            saturateToInt32 (left + dx), saturateToInt32 (top + dy), saturateToInt32 (right + dx), saturateToInt32 (bottom + dy)};
    }

    bool operator== (const Rect&) const = default;
};

struct Colour
{
    uint8_t r = 0;
    uint8_t g = 0;
    uint8_t b = 0;
    uint8_t a = 255;

    bool operator== (const Colour&) const = default;
};

// Mouse buttons and modifier keys held during a pointer event.
using MouseButtons = uint32_t;
namespace buttons
{
constexpr MouseButtons left = 1u << 0;
constexpr MouseButtons middle = 1u << 1;
constexpr MouseButtons right = 1u << 2;
constexpr MouseButtons fourth = 1u << 3;
constexpr MouseButtons fifth = 1u << 4;
constexpr MouseButtons allButtons = left | middle | right | fourth | fifth;
constexpr MouseButtons shift = 1u << 8;
constexpr MouseButtons control = 1u << 9;
constexpr MouseButtons alt = 1u << 10;
} // namespace buttons

enum class MouseResult
{
    notHandled,
    handled, // the view takes the moves and the release that follow
};

// Keys that carry no character of their own.
enum class VirtualKey
{
    none,
    end,
    home,
    left,
    right,
    up,
    down,
    insert,
    remove, // the Delete key
};

// A typed key: a Latin-1 character (0 when none) or a virtual key. A
// character Latin-1 lacks ("€") comes as notInLatin1, the ASCII substitute
// character, so that what the user typed is not lost without a trace.
struct KeyEvent
{
    static constexpr uint8_t notInLatin1 = 0x1A;

    uint8_t character = 0;
    VirtualKey key = VirtualKey::none;
};

} // namespace gui
