// ResponseRates: the rates an imported response is made to play at. The
// engine converts a response to the host's rate when it loads, by its rate
// plans; a file at a rate from which the plans do not reach every host
// rate exactly (22050 Hz to 192000 Hz has none; 44056 Hz would play at
// 44100 Hz's plans, a little off pitch) is converted once, at import, to
// the nearest rate they do reach from.
//
// Plain functions; no state.
#pragma once

#include <cstdint>
#include <span>

namespace response_rates
{

// The host rates every imported response plays at.
std::span<const int32_t> hostRates ();

// The host rates the level of a response is computed for (those the
// musicians' hosts run at; the others play within a dB of them).
std::span<const int32_t> levelRates ();

// The plans convert this rate to every host rate exactly (or it is one).
bool reachesEveryHostRate (int32_t rateHz);

// The rate a file's copy is kept at: its own where the plans reach every
// host rate from it, else the nearest of the studio rates from which they
// do (the higher of two as near).
int32_t copyRateFor (int32_t fileRateHz);

} // namespace response_rates
