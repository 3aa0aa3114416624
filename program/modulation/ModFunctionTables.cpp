/*
 * Builds both function rows once from constant records, then answers lookups and listings by
 * choosing a row and handing it to the shared row helpers.
 */
#include "program/modulation/ModFunctionTables.h"

#include "program/modulation/LfoShapes.h"
#include "program/modulation/TwoInputFormulas.h"

ModFunctionTables::ModFunctionTables()
    : shapes (buildNamedFunctionRow<ModFunction> (lfoShapeRecords())),
      formulas (buildNamedFunctionRow<ModFunction> (twoInputFormulaRecords()))
{
}

const NamedFunctionRow<ModFunction>& ModFunctionTables::entries (ModFunctionRow row) const
{
    // Tests for formulas alone, so a row value other than 1 reads the shapes.
    return row == ModFunctionRow::formulas ? formulas : shapes;
}

CountedRef<ModFunctionEntry> ModFunctionTables::find (ModFunctionRow row, const Text& key) const
{
    return findNamedFunction (entries (row), key);
}

void ModFunctionTables::listNames (ModFunctionRow row, std::span<Text> longNames, std::span<Text> keys) const
{
    listNamedFunctions (entries (row), longNames, keys);
}
