// ParameterSections: the entries of a program file's DISPLAY element, read
// into and written from the engine's sixteen program parameters. Entry n
// is named "VEXAIIPRM" + n for a parameter of the core set, else "PRM" + n;
// when both are given the core-set entry is read.
//
// Without a DISPLAY element the parameters stay as they are. In one, an
// absent entry resets its parameter (disabled, unlabelled). A read entry
// is enabled; it is shown when it has a LABEL and no VISIBLE whose number
// is 0. The bar range defaults to the value range.
// The writer gives all sixteen entries, VISIBLE "0" for any parameter not
// shown, under the name its core flag picks. A plain entry stays beside a
// written core-set one (which the reader prefers); a core-set entry beside
// a written plain one is removed, so that the save reads back as written.
// The pass does not change the engine's last indices.
//
// Threads: the loader's and the save's, under the engine's locking.
#pragma once

#include "foundation/XmlDocument.h"
#include "foundation/XmlNode.h"
#include "program/engine/ProgramEngine.h"

// Which name an entry was read under, and so which the writer gives.
enum class ParameterSet
{
    program, // "PRM" + n
    core     // "VEXAIIPRM" + n
};

void readPrmSections (ProgramEngine& engine, const XmlNode& program);
// One entry into one parameter.
void readPrmSection (const XmlNode& entry, ProgramParameterModule& parameter, ParameterSet set);

void writePrmSections (const ProgramEngine& engine, XmlDocument& document);
