// GainPadGroup: the gain stage of a program that replaces its kernel slots
// ("A1"): a set of pads whose product, computed once per modulation tick,
// gives one gain for the left and one for the right output. A pad moves
// linearly from factor 1 (its control at 0) to its gain g (control at 1).
// Owner: the program engine (CountedRef); the processing core keeps the
// addresses of the two output gains while the group lives.
// Threads: addPad runs on the loading thread, productGain on the audio
// thread; the pad list's lock is held for one pad read or append at a time.
#pragma once

#include "foundation/CountedRef.h"
#include "foundation/LockedArray.h"
#include "foundation/Text.h"
#include "program/modulation/ModSource.h"
#include "program/modulation/RangedValue.h"

struct GainPad
{
    double gain = 1.0;               // the pad's full factor g
    Text sourceText;                 // the text that drives the pad
    CountedRef<RangedValue> control; // "Gainpad Control" on the range 0..1
};

class GainPadGroup
{
public:
    explicit GainPadGroup (CountedRef<ModSourceTable> sources);
    GainPadGroup (const GainPadGroup&) = delete;
    GainPadGroup& operator= (const GainPadGroup&) = delete;

    // [loader] Appends a pad of gain g whose control follows the text on 0..1;
    // a g that is not a finite number makes a pad of gain 1 (no change).
    void addPad (double gain, Text sourceText);
    // [loader] Before the group is shared: 0 mutes a side, 1 keeps it.
    void setLeftFactor (double factor) { leftFactor = factor; }
    void setRightFactor (double factor) { rightFactor = factor; }

    // [audio] Multiplies the pads' factors 1 - (1 - g) v into both outputs
    // (times the side factors); returns the right output. No allocation.
    double productGain();

    const double* leftOutputAddress() const { return &leftOutput; }  // valid while the group lives
    const double* rightOutputAddress() const { return &rightOutput; }
    double leftGain() const { return leftOutput; }
    double rightGain() const { return rightOutput; }
    int32_t padCount() const { return pads.count(); }
    // [any] Pad i's gain and source text, as added; 1 and "" outside the pads.
    double padGain (int32_t i);
    Text padSourceText (int32_t i);
    double leftSideFactor() const { return leftFactor; }
    double rightSideFactor() const { return rightFactor; }

private:
    CountedRef<ModSourceTable> sources; // the pads' controls look their sources up here
    LockedArray<GainPad> pads;          // in the order added; owned
    double leftOutput = 1.0;            // written by productGain [audio]
    double rightOutput = 1.0;
    double leftFactor = 1.0;            // 0 when the program mutes the left side
    double rightFactor = 1.0;
};
