// ClapParameters: the effect's host parameters as the CLAP plug-in shows
// them. A parameter's id is the effect's index and its plain value the
// effect's own (0 to 1), so a session's automation means what the VST
// module's means. Its name is the one the panel gives the control in the
// program that plays ("Control n" where the program gives none), and its
// text is in the panel's units: dB for the level (20 log10 of the value)
// and for the input and output gains (20 log10 of twice the value: 0.5 is
// 0 dB, as their faders show), the effect's own display for the value it
// holds, else the plain value. Text read back gives the value that shows
// it. A parameter's default is the value the playing program gave it
// (before the first boot, the neutral value of its scale).
// Owner: the CLAP instance. Threads: [main] (reading the effect's names
// and displays through its dispatcher).
#pragma once

#include "clap/abi/ClapAbi.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class HostedEffect;

namespace zorvan_clap
{

// How a parameter's value reads in the panel's units.
enum class ValueScale
{
    plain, // the effect's display for the value it holds, else the value itself
    levelDb, // 20 log10 (value): 1 is 0 dB, 0 is silence
    gainDb // 20 log10 (2 value): 0.5 is 0 dB, 1 is +6.02 dB
};

struct ParameterView
{
    std::string name; // UTF-8
    ValueScale scale = ValueScale::plain;
    std::string unit; // the effect's unit ("dB", "Hz", or none)
    std::string shown; // the effect's display of `value`
    double value = 0.0; // the effect's value when the view was read
    double defaultValue = 0.0;
};

// The effect's host parameters 8 and 9 are the input and output gain
// stages, whose panel readout is 20 log10 of twice the value.
constexpr int32_t gainInParameter = 8;
constexpr int32_t gainOutParameter = 9;

// The name a host lists for parameter index, from the effect's full name
// of it ("Mix n", the control's own label, is a control the program does
// not name).
std::string parameterName (int32_t index, std::string_view effectName);
// The scale of parameter index from what the effect shows of its value.
ValueScale scaleOf (int32_t index, std::string_view unit, std::string_view shown, double value);
// The text of value for a parameter (C locale, whatever the host's).
std::string textOfValue (const ParameterView& view, double value);
// The value a text stands for (a number, with or without the unit; "-inf"
// for silence on a dB scale), held to 0..1; none when it is no number.
std::optional<double> valueOfText (const ParameterView& view, std::string_view text);

class ClapParameters
{
public:
    explicit ClapParameters (HostedEffect& effect);

    // [main] The effect's declared count (read once, at the start).
    uint32_t count () const { return static_cast<uint32_t> (views.size ()); }
    // [main] Reads the effect's names, units and displays again; booted:
    // the effect has loaded a program (its values are the program's).
    // True when a name or a scale changed.
    bool refresh (bool booted);
    // [main] The view of parameter id (null past the count).
    const ParameterView* view (uint32_t id) const { return id < views.size () ? &views[id] : nullptr; }
    bool info (uint32_t index, clap::ParamInfo& info) const;

private:
    HostedEffect& effect;
    std::vector<ParameterView> views;
};

} // namespace zorvan_clap
