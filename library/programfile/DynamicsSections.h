// DynamicsSections: the DNM sections of a program file, read into and
// written from the engine's two dynamics modules ("DNM1", "DNM2").
//
// The ratio source names the mode: RATIOCOMSOURCE a compressor (also when
// neither ratio child is given), else RATIOEXPSOURCE an expander. A
// RATIOCURVE of 0 or more turns the ratio curve on (the module keeps at
// most order 8); absent or negative leaves it off, written back as -1.
// An absent section resets its module; both sections are always written.
//
// Threads: the loader's and the save's, under the engine's locking.
#pragma once

#include "foundation/XmlDocument.h"
#include "foundation/XmlNode.h"
#include "program/engine/ProgramEngine.h"

void readDnmSections (ProgramEngine& engine, const XmlNode& program);
// One section into one module; logs its value line.
void readDnmSection (const XmlNode& section, DynamicsModule& module);

void writeDnmSections (const ProgramEngine& engine, XmlDocument& document);
