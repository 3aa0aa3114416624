/*
 * Turns program, host and slider input into a value in the control's own units and passes bank 0's
 * value on to the modulation source. Absolute writes move the reference along with the value,
 * while normalized writes move the value alone, and the gap between the two gives the direction.
 * Asking for the direction is also what lets the steady display expire and records the mark last
 * shown, so a display has to keep polling it. Writes the host can see raise a count before their
 * lock is released.
 */
#include "program/modulation/ProgramControl.h"

#include "convolution/kernels/TimeDomainKernels.h"

#include <algorithm>
#include <cmath>
#include <utility>

ProgramControl::ProgramControl (Text name, double min, double max, Text label, Text unit, CountedRef<ModSource> outputSource,
                                double initialValue, DirectionDisplay display, CountedRef<BlinkClock> clockOfBlinks,
                                DaysClock daysClock)
    : controlName (std::move (name)), controlLabel (std::move (label)), controlUnit (std::move (unit)), lowest (min),
      highest (max), showsDirection (display == DirectionDisplay::shown), output (std::move (outputSource)),
      clock (daysClock)
{
    banks[0].value = banks[0].reference = initialValue;
    banks[0].enabled = true;
    banks[1].value = banks[1].reference = min;
    if (showsDirection)
    {
        // A fresh mix control blinks its "equal" mark from the start.
        directionExpired = true;
        blinkClock = std::move (clockOfBlinks);
    }
}

namespace
{
// Raises a write count when the write's scope ends (its lock released
// after): a reader that sees the new count sees the write.
struct CountWrite
{
    std::atomic<uint32_t>& count;
    ~CountWrite () { count.fetch_add (1, std::memory_order_release); }
};
} // namespace

void ProgramControl::publish()
{
    if (output.isEmpty())
        return;
    // The source receives the value in the control's own range, not 0..1. The caller already holds
    // the lock.
    const double x = banks[0].value;
    output->setValue (isZeroOrDenormal (x) ? 0.0 : x);
}

void ProgramControl::setValue (double x, BankEnable enable, TargetBank target)
{
    // A program or host value that is no number would poison the source.
    if (! std::isfinite (x))
        return;
    EventLock::Scoped hold (lock);
    // Declared after the lock holder and therefore destroyed before it: the count rises once the
    // fields are written but while the lock is still held.
    const CountWrite counted { writes };
    Bank& b = bank (target);
    b.value = b.reference = x;
    b.direction = directionEqual;
    b.shownDirection = directionNone;
    b.enabled = enable == BankEnable::enabled;
    // Compares addresses because the current bank may itself be bank 0; a write to bank 1 must
    // leave the source alone.
    if (&b == &banks[0])
        publish();
}

void ProgramControl::enableBankZero()
{
    EventLock::Scoped hold (lock);
    const CountWrite counted { writes };
    banks[0].enabled = true;
}

void ProgramControl::setNormalized (double u, TargetBank target)
{
    // A host or editor value that is no number would poison the source.
    if (! std::isfinite (u))
        return;
    EventLock::Scoped hold (lock);
    const CountWrite counted { writes };
    Bank& b = bank (target);
    if (! b.enabled)
        return;
    // In a range of -1..1, u = 0.75 gives 2 * 0.75 - 1 = 0.5.
    const double x = (highest - lowest) * u + lowest;
    const double old = b.value;
    b.value = x;
    // Judged against the reference, not the previous value: with reference 0.5, a move to 0.8 and
    // back to 0.6 still reads "up".
    if (x > b.reference)
        b.direction = directionUp;
    else if (x == b.reference)
        b.direction = directionEqual;
    else
        b.direction = directionDown;
    // Writing the same value again does not restart the three seconds, so a repeating host cannot
    // hold the mark steady.
    if (x != old)
    {
        directionExpired = false;
        displayDeadlineDays = clock() + steadyDisplayDays;
    }
    if (&b == &banks[0])
        publish();
}

double ProgramControl::normalized (TargetBank target)
{
    EventLock::Scoped hold (lock);
    return normalizedOf (bank (target));
}

double ProgramControl::value (TargetBank target)
{
    EventLock::Scoped hold (lock);
    return bank (target).value;
}

uint16_t ProgramControl::direction()
{
    EventLock::Scoped hold (lock);
    Bank& b = banks[currentBankIndex];
    if (! showsDirection || ! b.enabled)
        return directionNone;
    uint16_t d = b.direction;
    const double now = clock();
    // Bank 1 never expires: its direction stays steady.
    if (! directionExpired && currentBankIndex == 0 && now > displayDeadlineDays)
        directionExpired = true;
    // Once expired, the mark is hidden during the blink clock's off phase; without a blink clock
    // it stays steady.
    if (directionExpired && ! blinkClock.isEmpty() && ! blinkClock->isOnAt (now))
        d = directionNone;
    b.shownDirection = d;
    return d;
}

uint16_t ProgramControl::shownDirection()
{
    EventLock::Scoped hold (lock);
    return banks[currentBankIndex].shownDirection;
}

bool ProgramControl::isEnabled()
{
    EventLock::Scoped hold (lock);
    return banks[0].enabled;
}

void ProgramControl::selectBank (bool bankOne)
{
    EventLock::Scoped hold (lock);
    const CountWrite counted { writes };
    if (! bankOne)
    {
        currentBankIndex = 0;
        return;
    }
    currentBankIndex = 1;
    Bank& b = banks[1];
    // Runs on every selection, even if bank 1 is already current. Being disabled, it ignores
    // normalized writes until setValue enables it; bank 0 and its published value are untouched.
    b.value = b.reference = lowest;
    b.enabled = false;
    b.direction = directionEqual;
    b.shownDirection = directionNone;
    // The flag is shared by both banks. Back in bank 0, the next direction call tests the old
    // deadline again.
    directionExpired = false;
}

int16_t ProgramControl::currentBank()
{
    EventLock::Scoped hold (lock);
    return currentBankIndex;
}

void ProgramControl::step (int32_t n)
{
    // Read and write are two acquisitions: a concurrent write in between
    // is overwritten, as for any two writers of one control.
    double u = normalized (TargetBank::current);
    double fraction = stepSize;
    {
        EventLock::Scoped hold (lock);
        fraction = stepFraction;
    }
    // Squaring makes larger steps accelerate: n = 3 at 1/128 moves 9/128, about 0.07 of the range.
    // It also loses the sign, so the branch below restores it. Converting first keeps the product
    // out of integer overflow.
    const double change = static_cast<double> (n) * static_cast<double> (n) * fraction;
    if (n > 0)
        u = std::min (u + change, 1.0);
    else
        u = std::max (u - change, 0.0);
    setNormalized (u, TargetBank::current);
}

void ProgramControl::setStepDivisor (int32_t n)
{
    if (n < 1)
        return;
    EventLock::Scoped hold (lock);
    stepFraction = 1.0 / static_cast<double> (n);
}

int16_t ProgramControl::prmIndex()
{
    EventLock::Scoped hold (lock);
    return linkedPrm;
}

void ProgramControl::setPrmIndex (int16_t index)
{
    EventLock::Scoped hold (lock);
    const CountWrite counted { writes };
    linkedPrm = index;
}

void ProgramControl::saveNormalized()
{
    EventLock::Scoped hold (lock);
    savedValue = normalizedOf (banks[currentBankIndex]);
}

double ProgramControl::savedNormalized()
{
    EventLock::Scoped hold (lock);
    return savedValue;
}

void ProgramControl::loadNormalized (double u)
{
    if (! std::isfinite (u))
        return;
    EventLock::Scoped hold (lock);
    const CountWrite counted { writes };
    // Works on a disabled bank too. Moving the reference as well makes later moves count from the
    // loaded value; the source keeps its old value until bank 0 is next published.
    banks[0].value = banks[0].reference = lowest + (highest - lowest) * u;
}

double ProgramControl::hostValue()
{
    EventLock::Scoped hold (hostLock);
    return hostNormalized;
}

void ProgramControl::setHostValue (double x)
{
    // The host value has its own lock, so exchanging it never waits for an operation on the banks.
    EventLock::Scoped hold (hostLock);
    const CountWrite counted { writes };
    hostNormalized = x;
}

double dragValue (double v, int32_t& previousFirst, int32_t& previousSecond, int32_t first, int32_t second)
{
    // Converted before subtracting, so coordinates at opposite ends of the integer range cannot
    // overflow. A fall of 10 here and a rise of 10 in the first coordinate add 0.12 + 0.012 =
    // 0.132.
    const double secondFall = static_cast<double> (previousSecond) - static_cast<double> (second);
    const double firstRise = static_cast<double> (first) - static_cast<double> (previousFirst);
    const double moved = v + secondFall * 0.012 + firstRise * 0.0012;
    // Stored even when the result is clamped, so a drag that reverses past the end responds at
    // once.
    previousFirst = first;
    previousSecond = second;
    return std::clamp (moved, 0.0, 1.0);
}
