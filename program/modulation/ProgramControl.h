// ProgramControl: one of the twenty-six user controls of a program (mix
// controls, input and output gain) that the host automates, the panel's
// sliders move and the display edits. A control keeps two banks (bank 0 the
// program's value, bank 1 a scratch value the user can switch to), publishes
// bank 0 into its modulation source, and remembers in which direction the
// user moved it away from the value last set, shown steadily for three
// seconds and then blinking.
// Owner: the program engine. Threads: every operation takes the control's
// lock [any]; the audio thread only reads the published source.
#pragma once

#include "foundation/BlinkClock.h"
#include "foundation/CountedRef.h"
#include "foundation/EventLock.h"
#include "foundation/FileUtils.h"
#include "foundation/Text.h"
#include "program/modulation/ModSource.h"

#include <atomic>
#include <cstdint>

// Which bank an operation addresses: bank 0 always, or the current bank.
enum class TargetBank
{
    current,
    bankZero
};

enum class BankEnable
{
    disabled,
    enabled
};

enum class DirectionDisplay
{
    hidden,
    shown
};

class ProgramControl
{
public:
    using DaysClock = double (*)(); // a clockDays-like clock; tests pass their own

    static constexpr double stepSize = 0.0078125;                // 1/128 of the range per unit step
    static constexpr double steadyDisplayDays = 3.0 / 86400.0;   // a change shows steadily for 3 s
    static constexpr uint16_t directionNone = 0;
    static constexpr uint16_t directionUp = 1;
    static constexpr uint16_t directionDown = 2;
    static constexpr uint16_t directionEqual = 3;

    // Bank 0 starts enabled at the initial value, equal to its reference
    // (direction 3); bank 1 starts disabled at min. output may be empty (a
    // control that publishes nothing); the blink clock is kept only when
    // the control shows directions.
    ProgramControl (Text name, double min, double max, Text label, Text unit, CountedRef<ModSource> output,
                    double initialValue, DirectionDisplay display, CountedRef<BlinkClock> blinkClock,
                    DaysClock clock = clockDays);
    ProgramControl (const ProgramControl&) = delete;
    ProgramControl& operator= (const ProgramControl&) = delete;

    // [any] Sets the bank's value and reference to x, direction "equal",
    // its enable flag; bank 0 publishes. Ignored for an x that is not a
    // finite number.
    void setValue (double x, BankEnable enable, TargetBank target);
    // [any] Enables bank 0 and keeps its value, reference and direction: a
    // program that keeps the user's mix values still switches them on.
    void enableBankZero();
    // [any] u in 0..1 mapped into the range; ignored by a disabled bank and
    // for a u that is not a finite number.
    void setNormalized (double u, TargetBank target);
    double normalized (TargetBank target);          // [any]
    double value (TargetBank target);               // [any]
    uint16_t direction();                           // [any] 0 none, 1 up, 2 down, 3 equal
    uint16_t shownDirection();                      // [any] what direction() answered last, not recomputed
    bool isEnabled();                               // [any] bank 0's enable flag
    void selectBank (bool bankOne);                 // [any] bank 1 starts afresh at min, disabled
    void step (int32_t n);                          // [any] n * n steps of the range, clamped
    void setStepDivisor (int32_t n);                // [any] a step becomes 1 / n of the range; n above 0
    int16_t prmIndex();                             // [any] linked program parameter 0..15, -1 none
    void setPrmIndex (int16_t index);               // [any]
    void saveNormalized();                          // [any] keeps the current bank's 0..1 value
    double savedNormalized();                       // [any]
    void loadNormalized (double u);                 // [any] bank 0 without publishing or direction
    double hostValue();                             // [any] -2 until the shell exchanged one
    void setHostValue (double x);                   // [any]
    // [any] Writes so far of anything the host's view of the control reads
    // (values, banks, enables, the host value): a reader that saw the same
    // count before has nothing new to look at.
    uint32_t writeCount () const { return writes.load (std::memory_order_acquire); }

    const Text& name() const { return controlName; } // fixed after construction
    Text label() const { return controlLabel; }
    const Text& unit() const { return controlUnit; }
    double min() const { return lowest; }
    double max() const { return highest; }
    int16_t currentBank();                          // [any]

private:
    struct Bank
    {
        double value = 0.0;
        double reference = 0.0;         // the value at the last setValue; directions are judged against it
        uint16_t direction = directionEqual;
        uint16_t shownDirection = directionNone;
        bool enabled = false;           // a disabled bank ignores normalized writes
    };

    Bank& bank (TargetBank target) { return banks[target == TargetBank::bankZero ? 0 : currentBankIndex]; }
    double normalizedOf (const Bank& b) const { return (b.value - lowest) / (highest - lowest); }
    void publish();                     // bank 0's value into the output; under lock

    const Text controlName;             // "MIX1", "GAININ", ...
    const Text controlLabel;            // "Mix 1", "Gain in", ...
    const Text controlUnit;             // empty or "dB"
    const double lowest;                // range, non-empty
    const double highest;
    const bool showsDirection;          // mix controls yes, gains no
    double hostNormalized = -2.0;       // under hostLock; -2 none yet
    int16_t currentBankIndex = 0;       // 0 or 1
    int16_t linkedPrm = -1;             // -1 for none
    bool directionExpired = false;      // the steady three seconds of the last change have passed
    Bank banks[2];
    double savedValue = 0.0;            // saved normalized value
    double stepFraction = stepSize;     // of the range per unit step
    double displayDeadlineDays = 0.0;   // a change shows steadily until this clock time
    CountedRef<ModSource> output;       // receives bank 0's value; may be empty
    CountedRef<BlinkClock> blinkClock;  // only for controls that show directions
    DaysClock clock;                    // clockDays unless a test gives another
    EventLock lock {"programControlLock"}; // every operation, briefly
    EventLock hostLock {"programHostLock"}; // the host value only
    std::atomic<uint32_t> writes { 0 }; // see writeCount; raised after each write
};

// A pointer drag: v plus 0.012 per unit the second coordinate fell and
// 0.0012 per unit the first rose, clamped to 0..1; the previous coordinates
// take the new ones.
double dragValue (double v, int32_t& previousFirst, int32_t& previousSecond, int32_t first, int32_t second);
