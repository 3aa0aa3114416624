/*
 * Applies one selected table formula to two text-driven inputs and writes the result to a source.
 * The constructor already selects an entry, so evaluate() can dereference it before any setUp().
 */
#include "program/modulation/FormulaModule.h"

#include "convolution/kernels/TimeDomainKernels.h"

#include <utility>

FormulaModule::FormulaModule (Text name, CountedRef<ModFunctionTables> tables, CountedRef<ModSourceTable> sourceTable,
                              CountedRef<ModSource> outputSource)
    : moduleName (std::move (name)), output (std::move (outputSource)), functionTables (std::move (tables))
{
    valueA = makeModuleInput (moduleName, "_A", sourceTable);
    valueB = makeModuleInput (moduleName, "_B", sourceTable);
    setFunction (Text (""));
}

void FormulaModule::setUp (Text a, Text b, Text key)
{
    valueA->setText (std::move (a), -1.0, 1.0);
    valueB->setText (std::move (b), -1.0, 1.0);
    setFunction (key);
}

void FormulaModule::setFunction (const Text& key)
{
    // The table never changes: the same key finds the same entry again
    // (every load resets all modules to the empty key).
    if (function && key == lookedUpKey)
        return;
    function = functionTables->find (ModFunctionRow::formulas, key);
    // For a key that falls back to entry 0 the two stored keys differ; comparing against the given
    // one lets a repeat of that key skip the lookup too.
    selectedKey = function->key();
    lookedUpKey = key;
}

void FormulaModule::evaluate()
{
    const double a = valueA->value();
    const double b = valueB->value();
    const double result = evaluateModFunction (*function, a, b, nullptr);
    // A zero of either sign or a denormal goes out as +0.
    output->setValue (isZeroOrDenormal (result) ? 0.0 : result);
}
