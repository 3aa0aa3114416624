// EnvelopeFollowerSections: the EVF sections of a program file, read into
// and written from the engine's five envelope followers ("EVF1" .. "EVF5"
// configure followers 0 .. 4).
//
// The fifth follower listens to the side chain: its SIDECHAIN defaults to
// on, and a program with EVF1 but without EVF5 gives it EVF1's settings
// with detector type 9 (off). Every child is read with the presence test;
// the optional sources (bus balance, dynamic and override time pairs,
// filter) are source names that are in use unless their text is exactly
// "OFF" (a pair only when both are), and a name that matches no source
// finds "OFF". The attack and release sources may also be constants.
//
// The writer gives all five sections, leaving out the texts of a group
// not in use and settings at their "none" value. ORDER is always written
// and the fifth follower's SIDECHAIN also when off, so that both read back
// as they were (their reading defaults are 1 and on).
//
// Threads: the loader's and the save's, under the engine's locking.
#pragma once

#include "foundation/XmlDocument.h"
#include "foundation/XmlNode.h"
#include "program/engine/ProgramEngine.h"

#include <cstdint>

// Which follower a section is read into.
enum class FollowerRole
{
    ordinary,          // EVF1 .. EVF4
    sideChain,         // EVF5 from its own section
    sideChainFromFirst // EVF5 given EVF1's section: the detector type is 9
};

// Absent sections reset their follower, except the fifth (see above).
void readEvfSections (ProgramEngine& engine, const XmlNode& program);
// One section into one follower at the engine rate; logs its value line.
void readEvfSection (const XmlNode& section, EnvelopeFollowerModule& follower, FollowerRole role, int32_t rateHz);

void writeEvfSections (const ProgramEngine& engine, XmlDocument& document);
