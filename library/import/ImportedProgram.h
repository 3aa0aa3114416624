// ImportedProgram: the program file an imported response plays from, as
// the system writes program files. Its kernel slot H1 holds the direct
// paths (left to left, right to right; a mono file both) and, for a
// true-stereo response, H2 the cross paths with its inputs swapped; each
// file element names the channels it reads, where the response starts and
// the silence before it. The program plays every response from its first
// sample (no alignment on a peak), for its whole length or the one given,
// with a linear fade-out at the end. Fader 1 (MIX1, "Level") is the
// convolved signal in dB, fader 2 (MIX2, "Dry") the input in dB; the
// normalising gain is the output gain pad, below both.
//
// Also ImportedFile, ImportedSlot and ImportedProgramSettings. Plain data
// and one function; no threads.
#pragma once

#include "foundation/Text.h"

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

// One file element: its name in the library's vector folder and the file
// channels (from 1, 0 for silence) of the slot's left and right kernel; 0
// and 0 for the file's own (a mono file on both sides, a stereo file left
// and right).
struct ImportedFile
{
    Text fileName;
    int16_t leftChannel = 0;
    int16_t rightChannel = 0;

    bool picksChannels () const { return leftChannel != 0 || rightChannel != 0; }
};

struct ImportedSlot
{
    bool swapsInputs = false; // the cross paths of a true-stereo response
    std::vector<ImportedFile> files;
};

struct ImportedProgramSettings
{
    static constexpr double silentDb = -192.64; // what a fader shows at gain 0

    Text name;
    std::array<Text, 3> categories; // empty levels are left out
    Text description;
    double outputGainDb = 0.0; // the normalising gain and the user's own
    std::optional<double> dryDb; // the input beside the response; none: silent (at most 0 dB)
    int64_t startMicros = 0; // skipped at each file's start
    int64_t predelayMicros = 0; // silence before the response
    int64_t lengthMicros = 0; // the kernel: pre-delay and response (the engine's longest at most)
    int64_t fadeOutMicros = 0; // at the kernel's end
    int64_t alignOffsetMicros = 0; // above any response's length: the responses play from their first sample
    std::vector<ImportedSlot> slots;
};

// The whole program file: the declaration lines and the document, pretty
// printed. The texts must hold no '<' or '>' (the caller refuses them).
Text importedProgramText (const ImportedProgramSettings& settings);
