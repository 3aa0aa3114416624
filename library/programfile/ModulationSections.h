// ModulationSections: the LFO, RAWFUN and FUN sections of a program file,
// read into and written from the engine's oscillators, raw functions and
// two-input functions.
//
// Each pass walks its family in index order ("LFO1" .. "LFO4" configure
// LFO modules 0 .. 3). A present section is read into the settings and
// raises the engine's last index of the family; an absent one sets the
// module up from the defaults (empty texts and zeros: the source "OFF",
// entry 0 of its table). Values read as ProgramValues says; an unknown
// shape, formula or kind key selects entry 0 and a text that names no
// source is a constant.
//
// The writers rebuild their sections in the program document (see
// SectionPlacement). RAWFUN sections are never written, so a save keeps
// them as read. An LFO without a shape is not written either.
//
// Threads: the loader's (passes) and the save's (writers), both under the
// engine's locking; no lock of their own.
#pragma once

#include "foundation/XmlDocument.h"
#include "foundation/XmlNode.h"
#include "program/engine/ProgramEngine.h"

void readLfoSections (ProgramEngine& engine, const XmlNode& program);
void readRawFunSections (ProgramEngine& engine, const XmlNode& program);
void readFunSections (ProgramEngine& engine, const XmlNode& program);

void writeLfoSections (const ProgramEngine& engine, XmlDocument& document);
void writeFunSections (const ProgramEngine& engine, XmlDocument& document);
