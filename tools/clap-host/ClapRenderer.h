// ClapRenderer: a whole input through an activated CLAP plug-in on the
// calling thread (the render's audio thread), in blocks of a pattern, in
// single or double precision, with the events a caller gives each block.
#pragma once

#include "tools/clap-host/ClapHost.h"
#include "tools/host/BlockPattern.h"

#include <cstdint>
#include <functional>
#include <vector>

namespace clap_host
{

// What happens at the start of block number block (frames from offset):
// the events of the call, at frames within it.
using BlockEvents = std::function<void (int32_t block, int64_t offset, int32_t frames, InputEventList& events)>;

struct ClapRenderPlan
{
    host::BlockPattern blocks = host::BlockPattern::fixed (512);
    bool doublePrecision = false;
    BlockEvents events; // may be empty
};

// input: two channels; the output's two channels, as long.
std::vector<std::vector<double>> renderClap (
    ClapPluginHost& plugin, const std::vector<std::vector<double>>& input, ClapRenderPlan plan);

} // namespace clap_host
