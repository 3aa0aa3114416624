// ProgramWriter: saves a program by updating, in place, the document it was
// read from, so that everything no writer produces (unknown elements, the
// slot trees, AUX, CON, A1, RAW and RAWFUN sections, values the engine only
// reads) keeps its content and place.
//
// Each value written destroys the first element of its name in its parent
// and is appended as the parent's last child; a removed value takes every
// element of its name, so that no older copy is read in its stead. The
// parents are found as the reader finds them: the last PROGRAM, H n,
// ELEMENT, VECTOR and COMMON of their names.
//
// A value the reader took as absent reads back absent: a bare "0" kept from
// the file is written bare, while every value a writer writes, a zero
// included, is present (" 0 "), in the document as in its text. A text the
// writer made itself saves again to the same bytes.
//
// What reads back differently, by design of the file format: FORCERATE
// carries the engine's rate; a gain of factor 0 is written -192.64 dB;
// slot lengths are the computed train dimensions.
// Times are written as whole microseconds that read back to the same
// sample count. Texts are written without '<', which the XML dialect
// cannot hold: each becomes '(' (logged).
//
// Threads: the save's, under the processing core's engine lock; the mix
// and gain controls take their own locks. The text and the file are made
// after that lock is released: serialising a large program is the slow
// part of a save.
#pragma once

#include "foundation/Text.h"
#include "foundation/XmlDocument.h"
#include "program/engine/ProgramEngine.h"

#include <cstdint>

// Whether the loaded program had a PROGRAMRATE of its own above 0.
enum class ProgramRate
{
    absent,
    own
};

// MIX1 .. MIX8 (removed for a disabled control), GAININ and GAINOUT.
void writeMixSection (const ProgramEngine& engine, XmlDocument& document);

// The PROGRAM header values (NAME .. FORCEQUADRORUNNING), then for every
// loaded kernel slot marked changed its FORCEOT2 and the stage data OT1 and
// OT2 of its root COMMON. A slot whose ELEMENT holds no VECTOR (an element
// file or a single file) gets only its FORCEOT2; a slot the document does
// not hold gets nothing (both logged).
void writeProgramSection (const ProgramEngine& engine, XmlDocument& document);

// PROGRAMRATE with the rate in microseconds when the program had its own,
// else removed.
void writeProgramRateTag (XmlDocument& document, ProgramRate rate, int32_t rateMicros);

// The whole save, in its fixed order: the mix and gains, the header and
// slot stage data, the LFOs, PROGRAMRATE, then the FUN, EVF, ENV, DNM and
// DISPLAY sections (see the section writers). DISPLAY then moves last as a
// whole, so that saving the save again gives the same text.
void writeProgramDocument (const ProgramEngine& engine, XmlDocument& document, ProgramRate rate, int32_t rateMicros);

// The compact text of the document, as a program is stored; a leaf of
// exactly "0" stays bare (absent).
Text programDocumentText (const XmlDocument& document);

// Writes the program's own file (the XML declaration, then the text) through
// a temporary file renamed over it. False when the file could not be written
// whole (logged): the old file stays and no temporary is left.
bool saveProgramFile (const Text& path, const Text& text);

// A text as a leaf of the program file: every '<' becomes '(' (logged with
// the tag), since the reader would take it for a tag.
Text programLeafText (const char* tag, const Text& text);
