// ProgramValues: how program files give their values. Every value is the
// text of a child element of a section (the child's first leaf), read with
// the XmlNode getters and then made safe for the engine:
// - present: the child exists and its value is not exactly "0" (the absent
//   value); the system writes " 0 " for a real zero, which is present;
// - text and source: the trimmed value, "" when absent (a source text is
//   later bound by RangedValue::setText, which turns unknown names into
//   constants);
// - number: ',' read as '.', 0 when absent, no number or not finite
//   ("inf", "nan", "1e999" would otherwise reach mixes and integer casts);
// - integer: decimal, saturated to 32 bits;
// - whole number: the number truncated toward zero, saturated to 32 bits;
// - short: the whole number's low 16 bits (as XmlNode::getShortOr keeps them);
// - flag: a number above 0 (program settings) or any number but 0 (module
//   sections);
// - dB value: held as the factor 10^(dB / 20); 0 dB, a denormal dB value and
//   a factor beyond the double range give 1;
// - microseconds: a whole number, converted to samples at the engine rate
//   (positive times only, truncated).
// The functions without a fallback read the child directly (an absent child
// gives the empty value); those named ...Or apply the presence test and give
// the fallback when the child is absent.
//
// Writers give times back as whole microseconds rounded up, so that what a
// save writes reads back as the same sample count.
//
// Pure functions of a tree their caller owns; any thread.
#pragma once

#include "foundation/Text.h"
#include "foundation/XmlNode.h"

#include <cstdint>
#include <memory>

namespace program_values
{

bool isPresent (const XmlNode& section, const Text& tag);

Text readText (const XmlNode& section, const Text& tag);
Text readTextOr (const XmlNode& section, const Text& tag, const Text& fallback);

double readNumber (const XmlNode& section, const Text& tag);
double readNumberOr (const XmlNode& section, const Text& tag, double fallback);

int32_t readInteger (const XmlNode& section, const Text& tag);
int32_t readIntegerOr (const XmlNode& section, const Text& tag, int32_t fallback);

int32_t readWholeNumber (const XmlNode& section, const Text& tag);
int32_t readWholeNumberOr (const XmlNode& section, const Text& tag, int32_t fallback);

int16_t readShort (const XmlNode& section, const Text& tag);
int16_t readShortOr (const XmlNode& section, const Text& tag, int16_t fallback);

// Program settings: set by a value above 0, so "-1" clears.
bool readFlag (const XmlNode& section, const Text& tag);
// Module sections: set by any value but 0, so "-1" sets.
bool readSectionFlag (const XmlNode& section, const Text& tag);

double readDecibelFactor (const XmlNode& section, const Text& tag);
double readDecibelFactorOr (const XmlNode& section, const Text& tag, double fallbackFactor);

int32_t readMicrosAsSamples (const XmlNode& section, const Text& tag, int32_t rateHz);
int32_t readMicrosAsSamplesOr (const XmlNode& section, const Text& tag, int32_t rateHz, int32_t fallbackSamples);

// The value rules on their own, for callers that hold the number already.
double finiteOrZero (double value);
int32_t truncateSaturated (double value);      // NaN gives 0
double decibelsToFactor (double decibels);     // the dB value rule

// A sample count as written microseconds: ceil (samples x 1,000,000 / rate)
// in 64 bits, so that reading it back (truncating rate x micros / 1,000,000)
// gives the count again for every rate up to 1 MHz. A count of 0 or less,
// or a rate below 1, is written as the count itself.
int64_t samplesAsMicros (int32_t rateHz, int32_t samples);
Text wholeNumberText (int64_t value);                               // "%lld"
std::unique_ptr<XmlNode> microsNode (int32_t rateHz, int32_t samples); // a leaf of samplesAsMicros

} // namespace program_values
