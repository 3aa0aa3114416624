// HostOrders: the orders in which real hosts make their calls, replayed on a
// loaded plug-in. Each order is one table of steps, each step with the
// thread that makes it; one routine runs any order.
//   "scan"           a plug-in scanner: open, version, names, category, canDo
//                    of the MIDI texts, suspend, close (no rate, no resume)
//   "project"        a project host: rate and block size after open, parameter
//                    names and properties, canDo "bypass", setBypass 0, resume,
//                    a parameter set, processing on a second thread that also
//                    suspends and resumes, program then bank chunk, suspend, close
//   "project reload" every parameter set before the first resume, resume,
//                    setProgram 0, the bank chunk restored, resume, processing
//   "offline editor" rate, block size 8192 and identify before open; 8192-frame
//                    blocks on the calling thread between start and stop
//                    process; rate and block size again while resumed; the
//                    program chunk restored between begin and end set program,
//                    then every parameter
//   "careless"       processing with no rate, block size or resume
#pragma once

#include "tools/host/PluginHost.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace host
{

enum class OrderAction
{
    open,
    close,
    setSampleRate,
    setBlockSize,       // argument: frames, or 0 for the settings' block size
    identify,
    getVstVersion,
    getNames,           // effect name, vendor string, product string, vendor version
    getCategory,
    canDoMidiTexts,     // "receiveVstEvents", "receiveVstMidiEvent", "sendVstEvents", "sendVstMidiEvent"
    canDoBypass,
    bypassOff,
    getParameterInfo,   // per parameter: name, then properties
    setOneParameter,    // parameter 0 := the settings' value
    setEveryParameter,  // each parameter := its settings value
    resume,
    suspend,
    setProgramZero,
    beginSetProgram,
    endSetProgram,
    startProcess,
    stopProcess,
    process,            // the settings' count of blocks of the host's block size
    getProgramChunk,    // index 1
    getBankChunk,       // index 0
    setBankChunk,       // index 0, the settings' chunk, else the one got earlier
    setProgramChunk,    // index 1, the chunk got earlier in the order
};

enum class StepThreadRole { caller, second };

struct OrderStep
{
    OrderAction action;
    StepThreadRole thread = StepThreadRole::caller;
    int32_t argument = 0;
};

struct HostOrder
{
    std::string_view name;
    std::vector<OrderStep> steps;
};

const std::vector<HostOrder>& hostOrders();
const HostOrder* findHostOrder (std::string_view name); // null when unknown

struct OrderSettings
{
    double sampleRate = 48000.0;
    int32_t blockSize = 512;
    int32_t processBlocks = 4;          // per process step
    float parameterValue = 0.75f;       // setOneParameter, and setEveryParameter past parameterValues
    std::vector<float> parameterValues; // setEveryParameter, by index
    std::vector<uint8_t> bankChunk;     // setBankChunk
    uint64_t noiseSeed = 1;             // the input of the process steps
};

struct OrderResult
{
    uint32_t callerThread = 0;          // kernel thread ids
    uint32_t secondThread = 0;
    std::vector<uint8_t> programChunk;  // got by the order
    std::vector<uint8_t> bankChunk;
    std::vector<std::vector<float>> input;   // what the process steps fed, per plug-in input
    std::vector<std::vector<float>> output;  // what they got, per plug-in output
};

// Runs the order's steps in turn on the loaded (not yet opened) plug-in;
// throws Text when a step cannot be made (a chunk to restore is missing).
OrderResult runHostOrder (PluginHost& host, const HostOrder& order, const OrderSettings& settings);

} // namespace host
