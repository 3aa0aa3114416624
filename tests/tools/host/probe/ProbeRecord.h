// ProbeRecord: what the test module probe.so records of every call it gets,
// and how tests read it (the one extra export, or a file named by the
// environment for a probe loaded by another process).
#pragma once

#include <cstdint>

namespace probe
{

enum class CallKind : int32_t
{
    dispatcher = 0,
    processReplacing = 1,
    processDoubleReplacing = 2,
    processAccumulating = 3,
    setParameter = 4,
    getParameter = 5,
};

struct ProbeCall
{
    int32_t instance;   // creation number of the probe instance in its process, from 1
    CallKind kind;
    int32_t opcode;     // dispatcher opcode; -1 for the other kinds
    int32_t index;      // dispatcher index or parameter index
    int64_t value;      // dispatcher value
    float opt;          // dispatcher opt, or the parameter value set
    int32_t frames;     // frames of a process call; events of processEvents
    uint32_t thread;    // kernel thread id of the caller
    char text[28];      // the text a call passed in (canDo, names, chunks), cut short
};

// extern "C" int32_t zorvanProbeRecord (int32_t start, ProbeCall* out, int32_t capacity):
// copies the calls from number start on (at most capacity) into out and
// answers how many calls the process has recorded so far, from all
// instances; a test takes that count as its mark before it starts.
using RecordFunction = int32_t (*) (int32_t start, ProbeCall* out, int32_t capacity);
constexpr const char* recordExportName = "zorvanProbeRecord";

// When this variable names a file, an instance appends its calls to it when
// it is closed, one line each: kind opcode index value opt frames thread text.
constexpr const char* recordFileVariable = "ZORVAN_PROBE_RECORD";

// vendorSpecific with this index makes the probe act as if its user moved
// parameter `value` to `opt`: it sets it and tells the host (automate).
constexpr int32_t automateVendorIndex = 0x7A707261;

// What the probe declares.
constexpr int32_t latencySamples = 5;
constexpr int32_t tailSamples = 480;
constexpr float defaultGain = 0.25f; // parameter 0; the factor is twice the value

} // namespace probe
