// ResponseComparison: how far a plug-in's response lies from a reference
// made by another tool, within the limits of the host-conformance matrix:
// at the reference's own rate the largest difference over the peak, at a
// converted rate (two converters differ near the band's edge) the error's
// RMS over the reference's after both are low-passed alike. Also the
// windowed-sinc low-pass itself and the timing of a reference converted by
// sox as the plug-in's converter times it.
//
// Used by zorvan-conformance and by the tests of imported responses. Plain
// functions; no state.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace host
{

using Channels = std::vector<std::vector<double>>;

// At the impulse response's own rate the response is the file's samples
// (largest difference over the peak). At another rate the reference is the
// file as sox converts it, timed as the program's converter times it, scaled
// by the rates' ratio (an impulse response
// keeps its frequency response, so its samples scale with the sample
// period); two converters differ near the band's edge, so both are first
// low-passed alike to 0.4 of the lower rate, and the error's RMS is taken
// over the reference's.
constexpr double sameRateLimit = 1e-6;
constexpr double convertedRateLimit = 0.01;
constexpr double comparedBandOfLowerRate = 0.4;

// A windowed-sinc low-pass (Blackman window, 255 taps, unit gain at DC) at
// the given share of the rate, applied to the first frames and delayed by
// the given samples (a fraction too; 0: zero phase, the output aligned with
// the input).
constexpr int lowPassTaps = 255;

// The zero-phase low-pass as taps of unit sum.
std::vector<double> lowPassTapsOf (double cutoffOfRate);
std::vector<double> lowPassed (const std::vector<double>& signal, int64_t frames, double cutoffOfRate, double delay = 0.0);

// How far a response lies from its reference over the first frames:
// at the reference's own rate the largest difference over the peak, at a
// converted rate the error's RMS over the reference's.
struct Comparison
{
    double error = 0.0;
    double limit = 0.0;
    std::string fault; // what else is wrong (a moving kernel's mix the LFO cannot give); empty: nothing
    bool passes () const { return error <= limit && fault.empty (); } // false for NaN
};

// cutoffOfRate: 0 at the reference's own rate, else the low-pass both
// signals go through first (comparedBandOfLowerRate x lower rate / rate).
Comparison compare (const Channels& response, const Channels& reference, int64_t frames, double cutoffOfRate);
// The cutoff compare takes for a response at rate of a reference made at ownRate.
double comparedCutoff (int32_t rate, int32_t ownRate);

// The delay, in samples at rate, of the plug-in's conversion of a response
// from ownRate against sox's (linear phase): the plug-in converts P silent
// samples (its lead-in) before the response and takes output t at the
// input's (t + 1) / rate - (1 + P) / ownRate, where sox takes it at t /
// rate, so rate (1 + P) / ownRate - 1. 0 at the response's own rate.
double pluginConversionDelay (int32_t ownRate, int32_t rate);
// The lead-in in whole samples at rate: up to the first sample within a
// period of the lower rate before the delay above (where the main lobe of
// the response's first sample starts); what a program's START and its
// first-peak search skip. 0 at the response's own rate.
int32_t pluginConversionLeadIn (int32_t ownRate, int32_t rate);

// A response converted from ownRate to rate by sox (linear phase), timed as
// the plug-in's converter times it and scaled as it is: delayed by
// pluginConversionDelay (band-limited at the rate's Nyquist); a response
// keeps its frequency response, so its samples scale by ownRate / rate. At
// its own rate it is left as it is.
std::vector<double> timedAsThePluginConverts (const std::vector<double>& soxConverted, int32_t ownRate, int32_t rate);

} // namespace host
