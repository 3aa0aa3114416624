// InputEvent and InputEventQueue: what the user does on the panel that
// concerns the display (clicks on the LCD cells, keys, the standby toggle,
// the wheel, program buttons, the two extra buttons), queued from the
// editor's window thread for the display's page renderer.
// Owner: the instance core; the display server, the editor's frame and the
// keyboard hook hold it. Threads: push on the editor's thread [editor], the
// takes on the control thread [control]; every operation holds the queue's
// lock for one pass over the queue and nothing else, so pushing never waits
// for the display.
#pragma once

#include "foundation/CountedRef.h"
#include "foundation/EventLock.h"

#include <bit>
#include <cstddef>
#include <cstdint>
#include <deque>

static_assert (std::endian::native == std::endian::little, "the event record is little-endian");

// One event, 20 bytes, copied by value (message 100100). The fields by kind:
//   0 LCD click      a column, b row of the cell (low 16 bits); c, d pointer pixels;
//                    press: the number of the press, as its pointer records carry it
//   1 key            low byte of a: the typed character; with bit 8 of a set
//                    (navigationKeyFlag), the key code of End (35), Home (36),
//                    Left (37), Right (39), Insert (45) or Delete (46) instead,
//                    so that a typed '#', '$', '%', '\'', '-' or '.' is text
//   2 toggle         low byte of a: 1 from the kick button (every second one
//                    counts), 0 from the toggle rectangle (each one counts)
//   3 wheel          a: the wheel distance
//   4 program button a: program number (1-based) or -1; b: with a = -1, the
//                    selection-map row; flag bytes 12 memory, 13 every second
//                    event counts, 14 gain without memory, 15 only the latest counts
//   5 extra button   a: 0 the first button, 1 the second
struct InputEvent
{
    static constexpr int16_t lcdClick = 0;
    static constexpr int16_t key = 1;
    static constexpr int16_t toggle = 2;
    static constexpr int16_t wheel = 3;
    static constexpr int16_t programButton = 4;
    static constexpr int16_t extraButton = 5;

    int16_t kind = 0;
    uint8_t press = 0;  // LCD click: the press's number (PointerRecord::press)
    uint8_t unused = 0; // not read
    int32_t a = 0;
    int32_t b = 0;
    int32_t c = 0;          // or four flag bytes (program button)
    int32_t d = 0;

    // Marks a key event whose low byte is the code of a key without a
    // character, not a typed character.
    static constexpr int32_t navigationKeyFlag = 0x100;

    static bool isKnownKind (int16_t kind) { return kind >= lcdClick && kind <= extraButton; }
    uint8_t lowByteOfA() const { return static_cast<uint8_t> (a); }
    bool isNavigationKey() const { return (a & navigationKeyFlag) != 0; }
    // Byte 12 + index of the record (index 0 to 3): the flags of a program button.
    uint8_t flagByte (int32_t index) const { return static_cast<uint8_t> (static_cast<uint32_t> (c) >> (8 * index)); }
    void setFlagByte (int32_t index, uint8_t value);
};
static_assert (sizeof (InputEvent) == 20);
static_assert (offsetof (InputEvent, a) == 4 && offsetof (InputEvent, b) == 8);
static_assert (offsetof (InputEvent, c) == 12 && offsetof (InputEvent, d) == 16);

enum class Take
{
    oldest,              // the oldest event of the kind
    allKeepNewest,       // every event of the kind; the out record holds the newest
    oldestDroppingOthers // the oldest event of the kind; the others queued with it are removed
};

class InputEventQueue
{
public:
    InputEventQueue();
    InputEventQueue (const InputEventQueue&) = delete;
    InputEventQueue& operator= (const InputEventQueue&) = delete;

    // Appends a copy. An event of a kind outside 0 to 5 is refused (false):
    // nothing would ever take it out.
    bool push (const InputEvent& event); // [editor]
    // Scans from the oldest event, removing the events of the kind it meets
    // (the others keep their order): the first only for Take::oldest, every
    // one for the other modes. out holds the oldest of them, or the newest
    // for Take::allKeepNewest. Whether any was taken. One pass under the
    // lock: an event pushed meanwhile stays queued.
    bool take (int16_t kind, InputEvent& out, Take mode); // [control]
    void removeAll (int16_t kind);                         // [control]
    int32_t size();                                        // [any]

private:
    std::deque<InputEvent> events; // in the order of pushing; under lock
    CountedRef<EventLock> lock;    // held for one pass over events, never across another lock
};
