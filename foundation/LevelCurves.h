// LevelCurves: small numeric functions of the audio side: amplitudes and
// dB levels, one PCM sample of a wave file, the fade tables by shape number
// (power curves, dB ramps, window halves), their inversion, windows, and
// the bipolar-to-unit conversion of modulation values. Pure functions on
// caller-owned memory; the fade and window functions run when tables are
// built, not per audio block (fillFadeCurve allocates for window shapes).
#pragma once

#include <cstdint>

inline constexpr double silenceDb = -192.64; // the level that stands for silence

// 20 log10 (x), never below silenceDb; silenceDb for 0, negative, denormal,
// infinite and NaN inputs (only positive normal numbers have a level).
double ampToDb (double amplitude);

// 10^(dB / 20); 0 dB or a denormal dB value gives exactly 1.
double dbToAmp (double levelDb);

// One sample at byteOffset: width 1 unsigned with 128 as zero, / 127;
// widths 2 and 3 little-endian two's complement, / 32767 or / 8388607;
// width 4 a little-endian IEEE single. 0 for any other width.
double pcmSampleToDouble (const uint8_t* buffer, int64_t byteOffset, int32_t widthBytes);

// Fills n values of a falling fade by shape: below 2 linear, 2 to 19 the
// power of the shape, 20 and 21 linear in dB from 0 to -100 dB, 22 to 30
// that ramp to the power (shape - 20), 31 to 35 the falling half of window
// types 0 to 4, 36 and above all ones. Results that are 0, denormal or
// negative are stored as 0. n = 1 gives the curve's first value (1, or
// the flat top's peak 4.64).
void fillFadeCurve (int32_t n, double* table, int16_t shape);

// v -> 1 - v; a 0 or denormal result (of either sign) is stored as +0.
void invertCurve (int32_t n, double* table);

// Multiplies count values in place by a window: 0 Hann, 1 Hamming, 2 flat
// top, 3 Blackman-Nuttall, 4 an 11-term cosine sum; any other type changes
// nothing. A single value is the window's peak (its middle value).
void windowFunction (double* table, int32_t count, int16_t type);

// (x + 1) * 0.5: a modulation value (-1 .. 1) as a factor (0 .. 1); a zero
// or denormal result is returned as +0.
double bipolarToUnit (double x);
