// The display server's input polls: what the update takes from the input
// queue on every update of an ordinary page, in the order pollToggle,
// pollButtons, applyWheel, pollPointer.
#include "display/DisplayServer.h"

#include <algorithm>

namespace
{

constexpr int64_t wheelLimit = 127; // a control moves by the square of the sum: far beyond a full sweep

// Flag bytes of a program-button event (bytes 12 to 15 of the record).
constexpr int32_t memoryFlagByte = 0;
constexpr int32_t everySecondByte = 1;
constexpr int32_t gainFlagByte = 2;
constexpr int32_t latestOnlyByte = 3;

} // namespace

bool DisplayServer::pollPointer (int16_t& column, int16_t& row, int32_t& x, int32_t& y, bool& held)
{
    // One pass: a click pushed while this update runs waits for the next
    // one instead of being dropped unseen with the others queued.
    InputEvent click;
    const bool taken = events->take (InputEvent::lcdClick, click, Take::oldestDroppingOthers);
    if (taken)
    {
        held = true;
        heldPress = click.press;
        column = static_cast<int16_t> (click.a);
        row = static_cast<int16_t> (click.b);
        x = pointerX = click.c;
        y = pointerY = click.d;
    }

    // The editor posts a press's pointer before its click, so the record
    // read now is of the held press or of a later one. A later one ends the
    // held press, even when its release was never read, and a taken click
    // keeps its own pixels.
    PointerRecord pointer;
    const bool reported = readPointer (messagePort, pointer);
    const bool ofHeldPress = reported && pointer.press == heldPress;
    if (! taken)
        held = held && ofHeldPress && pointer.pressed != 0;
    if (ofHeldPress || (reported && ! taken))
    {
        pointerX = pointer.x;
        pointerY = pointer.y;
    }
    return taken;
}

void DisplayServer::applyWheel()
{
    int64_t sum = 0;
    InputEvent turn;
    while (events->take (InputEvent::wheel, turn, Take::oldest))
        sum += turn.a; // 64 bits: no count of 32-bit distances overflows it
    sum = std::clamp (sum, -wheelLimit, wheelLimit);
    if (sum == 0)
        return;
    const int32_t engineCount = engines.engineCount();
    for (int32_t engine = 0; engine < engineCount; ++engine)
    {
        if (engines.isDead (engine))
            continue;
        engines.passStartLock (engine);
        engines.stepControl (engine, engines.selectedControl (engine), static_cast<int32_t> (sum));
    }
}

bool DisplayServer::pollToggle()
{
    InputEvent toggle;
    if (! events->take (InputEvent::toggle, toggle, Take::oldest))
        return false;
    bool due = true;
    if (toggle.lowByteOfA() != 0) // the kick button reports its press and its release
    {
        togglePhase = ! togglePhase;
        due = togglePhase;
    }
    if (due)
        events->removeAll (InputEvent::toggle);
    return due;
}

int32_t DisplayServer::pollButtons (bool& memoryFlag, bool& gainFlag, int32_t& program)
{
    constexpr int32_t nothing = -2;
    InputEvent button;
    if (events->take (InputEvent::extraButton, button, Take::oldest))
    {
        buttonPhase = ! buttonPhase;
        if (buttonPhase)
        {
            if (button.a == 0)
                callHost (HostCallbackCode::firstExtraButton);
            else if (button.a == 1)
                callHost (HostCallbackCode::secondExtraButton);
            events->removeAll (InputEvent::extraButton);
        }
        return nothing;
    }
    if (! events->take (InputEvent::programButton, button, Take::oldest))
        return nothing;
    const bool everySecond = button.flagByte (everySecondByte) != 0;
    buttonPhase = everySecond ? ! buttonPhase : true;
    if (! buttonPhase)
        return nothing;
    if (button.flagByte (latestOnlyByte) != 0)
    {
        InputEvent newest;
        if (events->take (InputEvent::programButton, newest, Take::allKeepNewest))
            button = newest;
    }
    program = button.b;
    memoryFlag = button.flagByte (memoryFlagByte) != 0;
    gainFlag = button.flagByte (gainFlagByte) != 0;
    if (everySecond)
        events->removeAll (InputEvent::programButton);
    return button.a;
}
