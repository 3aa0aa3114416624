// ProgramReader: fills a program engine from a parsed program document
// (root element PROGRAM) and loads the program's impulse responses.
//
// The engine is reused from program to program: it is emptied first, and
// every setting with a default is set also when its element is absent.
// Only the values a program may leave to its predecessor stay: the gain-in
// and gain-out controls, the mix controls when the mix pass does not run,
// the feedback and dry-gain controls and the dry compensation without their
// factors, the engine rate without FORCERATE and the first-peak threshold
// without FIRSTPEAKMODE. The program parameters are not among them: the
// emptying resets them, so a program without DISPLAY has none.
//
// Reading order: the header settings, the LFO, RAWFUN, FUN, EVF, DNM and
// ENV sections, feedback and dry gain, AUX, CON1 .. CON4, SMOOTH, DISPLAY,
// the kernel slots H1 .. Hn (a run up to the first missing number, the
// hybrid slot built from H1 with FORCEHYBRID), the gain-pad stage A1, the
// raw slots RAW1 .. RAW4; then the kernel and raw vector files.
//
// Failures: a document without PROGRAM, a program with neither H1 nor A1,
// a slot without ELEMENT or a slot tree that does not read logs "Error in
// tag" with the tag being read, empties the engine and loads no vector
// file. A vector file that does not load logs "start " (kernel slots) or
// "starr " (raw slots) and the program name and empties the engine. Either
// way the result is false; nothing is thrown and the document is only read.
//
// Threads: the caller's loading thread [loader], under the processing
// core's engine lock; the mix controls take their own locks.
#pragma once

#include "foundation/XmlNode.h"

#include <cstdint>

class ProgramEngine;

// How vector files meet the engine rate.
enum class FileRate
{
    convert,    // resampled to the engine rate (unless the program forbids it)
    keep        // read at their own rate
};

// Whether the program's FORCERATE may replace the engine rate.
enum class ForcedRate
{
    ignore,
    allow
};

// Whether the program's MIX1 .. MIX8 replace the mix controls.
enum class MixValues
{
    read,               // always
    keepUnlessMemory    // only when FORCEMEMORY is set now or was set for the program before
};

struct ProgramLoadOptions
{
    FileRate fileRate = FileRate::convert;
    ForcedRate forcedRate = ForcedRate::ignore;
    MixValues mixValues = MixValues::read;
};

// The highest FORCERATE taken; above it the engine rate stays and a line is
// logged (at 10^9 Hz every vector would be resampled to 20,000 times its
// length).
inline constexpr int32_t highestForcedRateHz = 768000;

// root: the document's root node, the parent of PROGRAM. True when the
// program and its vector files were loaded.
bool loadProgramDocument (ProgramEngine& engine, const XmlNode& root, ProgramLoadOptions options);
