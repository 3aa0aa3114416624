// The benchmarks' FFT wisdom: our transforms measured as a plug-in's are
// once its setup folder holds the wisdom file. The folder is kept between
// runs (the first run measures, later ones plan from the file), and each
// case waits for the measurements of the plans it made before timing.
#pragma once

#include "platform/dsp/FftPlanner.h"

#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

namespace bench_support
{

constexpr const char* defaultWisdomFolder = "/tmp/zorvan-bench-fft-wisdom";

// Gives the planner the folder (made when missing); false when it cannot be made.
inline bool useWisdomFolder (const std::string& folder)
{
    std::error_code error;
    std::filesystem::create_directories (folder, error);
    if (!std::filesystem::is_directory (folder, error))
    {
        std::fprintf (stderr, "cannot make the wisdom folder %s\n", folder.c_str ());
        return false;
    }
    dsp::FftPlanner::process ().useWisdomFolder (
        folder, [] (const std::string& line) { std::fprintf (stderr, "%s\n", line.c_str ()); });
    return true;
}

// Waits (up to ten minutes) for every plan made so far to be measured.
inline void waitForMeasuredPlans ()
{
    if (!dsp::FftPlanner::process ().waitUntilMeasured (600000))
        std::fprintf (stderr, "FFT plans still being measured after ten minutes\n");
}

} // namespace bench_support
