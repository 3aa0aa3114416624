#pragma once

#include <cstdint>

// How a convolver's accumulated spectrum is used: a group of modules that
// convolve one input sums its spectra before one inverse transform.
enum class ProcessMode : int16_t
{
    publishSpectrum = 0,      // copy into the exchange ring; no output
    addToExchange = 1,        // add into the exchange ring; no output
    addExchangeAndOutput = 2, // add the exchange ring into the own spectrum, output
    outputOwn = 3             // output the own spectrum alone
};
