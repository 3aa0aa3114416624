// SetupKeyTable: the keys of the master setup file, in the order each
// section is read. One row per key (a row may stand for a numbered family,
// such as MIDISTSMIX1 to MIDICTRMIX8) gives its type, its field in
// MasterSetup (the field's initial value is the key's default), how it is
// read, where its log line goes and where the setup writer puts it. The
// reader, the log and the writer are all driven by this one table.
//
// Also SetupKey and the reading and text helpers on one row.
#pragma once

#include "core/settings/MasterSetup.h"
#include "foundation/Text.h"
#include "foundation/XmlNode.h"

#include <cstdint>
#include <span>
#include <variant>

enum class SetupKeyType
{
    boolean,  // true when the integer part is not 0
    shortInt, // the low 16 bits of the integer part
    integer,  // the integer part, saturated to int32
    real,     // the number
    text,     // the trimmed value
    path,     // the trimmed value with '\' turned to '/'
    special   // a family or section read by its rule
};

enum class SetupReadRule
{
    plain,                  // the value in force is the default
    clearsAbsentFlag,       // plain; presence clears the row's flag
    marksGiven,             // plain; presence sets the row's flag
    defaultsToAheadLength,  // PROGRAMRATE: absent takes the AHEADLENGTH in force
    defaultsToProgramRate,  // AHEADLENGTH: absent takes the PROGRAMRATE just read
    dspBuffer,              // presence also sets the configured buffer, clears the absent flag, lowers HOSTBUFFER
    perMille,               // presence: the value / 1000
    dbAsFactor,             // presence: 10^(dB / 20), a denormal counting as 0 dB
    inverted,               // the field holds the negation
    sticky,                 // a true value is never reset by a later false
    setsAlternative,        // presence sets ALTERNATIVESKINNAME too
    midiSlots,              // MIDISTSMIXn with MIDICTRMIXn, n = 1 to 8
    channelFunctions        // CHANFUNn sections with FUN and A, n = 1 to 10
};

enum class SetupWriteRule
{
    field,            // the field's value
    configuredBuffer, // the configured DSP buffer, not the power of two in force
    perMille,         // value x 1000 as the nearest integer
    lookaheadMicros,  // the lookahead samples back in whole microseconds, or the setting as read
    offsetSetting,    // the forced offset as the user set it, not the value in force
    midiSlots         // MIDISTSMIXn and MIDICTRMIXn from the controller map, n = 1 to 8
};

using SetupField = std::variant<std::monostate, bool MasterSetup::*, int16_t MasterSetup::*, int32_t MasterSetup::*,
                                double MasterSetup::*, Text MasterSetup::*>;

struct SetupKey
{
    const char* name;
    SetupKeyType type;
    SetupField field;
    SetupReadRule rule = SetupReadRule::plain;
    bool MasterSetup::*flag = nullptr; // the absent or given flag of clearsAbsentFlag and marksGiven
    int32_t logPlace = 0;              // 1-based place among the logged values; 0 not logged
    int32_t writePlace = 0;            // 1-based place among the written keys; 0 not written
    SetupWriteRule writeRule = SetupWriteRule::field;
};

// The place of the "*rate:" line among the logged values.
inline constexpr int32_t sampleRateLogPlace = 42;
inline constexpr int32_t lastLogPlace = 62;
inline constexpr int32_t lastWritePlace = 23; // the MIDI family is the 23rd to 38th key written

std::span<const SetupKey> setupKeyTable();
// The row logged or written at place; null when none.
const SetupKey* setupKeyAtLogPlace (int32_t place);
const SetupKey* setupKeyAtWritePlace (int32_t place);

// Reads the row from section into setup, with the value in force as the
// default (an absent key changes nothing).
void readSetupKey (const SetupKey& key, const XmlNode& section, MasterSetup& setup);
// The field's value as the log shows it: bools 0 or 1, integers in
// decimal, doubles "%G", texts as they are; an inverted row its value as read.
Text setupKeyLogText (const SetupKey& key, const MasterSetup& setup);
