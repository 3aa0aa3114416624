// FormulaModule: a function module of the modulation system. Every tick it
// applies one of the two-input formulas (row 1 of the engine's function
// tables) to its inputs A and B and writes the result into its source
// "FUN" + n.
// Owner: the program engine. Threads: evaluate() on the audio thread; set-up
// and edits on the loading or property thread, serialised by the engine's
// owner against the tick.
#pragma once

#include "foundation/CountedRef.h"
#include "foundation/Text.h"
#include "program/modulation/ModEvaluators.h"
#include "program/modulation/ModFunctionTables.h"
#include "program/modulation/ModSource.h"
#include "program/modulation/RangedValue.h"

class FormulaModule
{
public:
    FormulaModule (Text name, CountedRef<ModFunctionTables> functionTables, CountedRef<ModSourceTable> sourceTable,
                   CountedRef<ModSource> output);
    FormulaModule (const FormulaModule&) = delete;
    FormulaModule& operator= (const FormulaModule&) = delete;

    // [loader] Both inputs on -1..1 and the formula by key; empty texts (a
    // missing section) follow "OFF" through formula 0, "a".
    void setUp (Text a, Text b, Text functionKey);
    // [loader, property] The formula whose key equals, else entry 0; the
    // stored key is the chosen entry's.
    void setFunction (const Text& key);
    void evaluate(); // [audio] no allocation

    const CountedRef<RangedValue>& inputA() const { return valueA; }
    const CountedRef<RangedValue>& inputB() const { return valueB; }
    Text functionKey() const { return selectedKey; }
    const Text& name() const { return moduleName; }

private:
    Text moduleName;                    // "FUN1" .. "FUN10"
    Text selectedKey;                   // the key of the selected formula, as the table spells it
    Text lookedUpKey;                   // the key that selected it, as given
    CountedRef<ModSource> output;       // "FUN" + n
    CountedRef<RangedValue> valueA;     // "FUNn_A", -1..1
    CountedRef<RangedValue> valueB;     // "FUNn_B", -1..1
    CountedRef<ModFunctionTables> functionTables;
    CountedRef<ModFunctionEntry> function; // the selected entry of row 1
};
