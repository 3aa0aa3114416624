// EnvelopeGeneratorSections: the ENV sections of a program file, read into
// and written from the engine's two envelope generators ("ENV1", "ENV2").
//
// A section holds four groups: CONTROL (activation and deactivation
// sources), LEVEL and TIME (four stage values each, then a COMMON child
// with the modulation factor and source) and CURVE (four curve orders).
// Every value is read without the presence test. A group that is missing
// gives absent values (empty texts, zeros) and one log line names it; the
// program still loads. Stage times are microseconds in the file and
// samples in the module.
// An absent section resets its module; both sections are always written.
//
// Threads: the loader's and the save's, under the engine's locking.
#pragma once

#include "foundation/XmlDocument.h"
#include "foundation/XmlNode.h"
#include "program/engine/ProgramEngine.h"

#include <cstdint>

void readEnvSections (ProgramEngine& engine, const XmlNode& program);
// One section into one module at the engine rate; logs its value lines.
void readEnvSection (const XmlNode& section, EnvelopeGeneratorModule& module, int32_t rateHz);

void writeEnvSections (const ProgramEngine& engine, XmlDocument& document);
