// PortLayout: the LV2 plug-in's and its UI's URIs and the index of each of
// its ports, shared by the shell (Lv2Instance), the UI (lv2/ui/), the
// generator of the bundle's data (tools/lv2-bundle) and the tests. The ports' names, ranges, defaults and
// scale points are the effect's own and are written by the generator; what
// is fixed here is only the order and the symbols.
#pragma once

#include <cstdint>

namespace zorvan_lv2
{

constexpr const char* pluginUri = "urn:zorvan:convolver";
constexpr const char* uriPrefix = "urn:zorvan:convolver#"; // our own properties
constexpr const char* binaryName = "zorvan.so"; // in the bundle, beside its data
constexpr const char* uiUri = "urn:zorvan:convolver#panel"; // the UI: the effect's editor panel
constexpr const char* uiBinaryName = "zorvan-ui.so"; // the UI's module, apart from the plug-in's
constexpr const char* bundleName = "zorvan.lv2";
constexpr const char* moduleName = "zorvan"; // the effect's module name, which names its setup
constexpr const char* pluginName = "Zorvan"; // what hosts list

// State keys (urn:zorvan:convolver#...).
constexpr const char* chunkKey = "urn:zorvan:convolver#chunk"; // the effect's state chunk, an atom:String
// The impulse-response file property (patch:writable, atom:Path, "Impulse
// response"): set by patch:Set, answered on patch:Get, saved as the file's
// path (state:mapPath) beside the chunk, with the name of its copy in the
// user's library and the path as the user chose it (atom:Strings: a host
// maps a path into its session, often as a link, which names the file
// when it has gone missing only through its target).
constexpr const char* impulseResponseKey = "urn:zorvan:convolver#impulseResponse";
constexpr const char* impulseResponseLabel = "Impulse response";
constexpr const char* responseCopyKey = "urn:zorvan:convolver#responseCopy";
constexpr const char* responseAsChosenKey = "urn:zorvan:convolver#responseAsChosen";

// Port indices, in the order the data lists them.
namespace ports
{
constexpr uint32_t audioInLeft = 0;
constexpr uint32_t audioInRight = 1;
constexpr uint32_t audioOutLeft = 2;
constexpr uint32_t audioOutRight = 3;
constexpr uint32_t firstParameter = 4; // the effect's host parameters 0..9
constexpr uint32_t parameterCount = 10;
constexpr uint32_t program = firstParameter + parameterCount; // 14: memory location to load
constexpr uint32_t latency = 15; // output: the effect's declared latency in samples
constexpr uint32_t freeWheeling = 16; // input: 1 while the host renders faster than real time
constexpr uint32_t control = 17; // atom sequence in: MIDI, patch messages
constexpr uint32_t notify = 18; // atom sequence out: patch replies
constexpr uint32_t programPlaying = 19; // output: the memory location that plays
constexpr uint32_t count = 20;
} // namespace ports

constexpr int32_t audioChannels = 2;
constexpr int32_t highestLocation = 9999; // bank 99, location 99: what MIDI can reach

// Symbols: valid C identifiers, stable across versions (sessions name
// ports by symbol).
inline const char* portSymbol (uint32_t index)
{
    static constexpr const char* fixed[] = { "in_left", "in_right", "out_left", "out_right" };
    static constexpr const char* parameters[]
        = { "param_0", "param_1", "param_2", "param_3", "param_4", "param_5", "param_6", "param_7", "param_8", "param_9" };
    if (index < ports::firstParameter)
        return fixed[index];
    if (index < ports::program)
        return parameters[index - ports::firstParameter];
    switch (index)
    {
    case ports::program:
        return "program";
    case ports::latency:
        return "latency";
    case ports::freeWheeling:
        return "freewheel";
    case ports::control:
        return "control";
    case ports::notify:
        return "notify";
    case ports::programPlaying:
        return "playing";
    default:
        return "";
    }
}

} // namespace zorvan_lv2
