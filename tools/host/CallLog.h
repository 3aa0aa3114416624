// CallLog: a record of every call between our host and a plug-in, both ways,
// with the thread that made it. Any thread appends without waiting (a slot
// is claimed with one atomic add and published with a flag), so the audio
// thread and the plug-in's own threads record as freely as the host's.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

namespace host
{

enum class CallKind : uint8_t
{
    dispatcher,             // host -> plug-in
    processReplacing,       // host -> plug-in
    processDoubleReplacing, // host -> plug-in
    processAccumulating,    // host -> plug-in
    setParameter,           // host -> plug-in
    getParameter,           // host -> plug-in
    hostCallback,           // plug-in -> host
};

struct HostCall
{
    CallKind kind = CallKind::dispatcher;
    int32_t opcode = -1;    // dispatcher or callback opcode; -1 for the other kinds
    int32_t index = 0;      // opcode index or parameter index
    intptr_t value = 0;
    float opt = 0.0f;       // opcode opt, or the parameter value set or read
    int32_t frames = 0;     // frames of a process call
    intptr_t result = 0;
    uint32_t thread = 0;    // kernel thread id of the caller
    char text[24] {};       // a text the call passed in (canDo), cut short

    bool isToHost() const { return kind == CallKind::hostCallback; }
};

class CallLog
{
public:
    explicit CallLog (int32_t capacity); // 0 keeps only the count
    CallLog (const CallLog&) = delete;
    CallLog& operator= (const CallLog&) = delete;

    // [any] Claims the next slot (in call order), or -1 when the log is full.
    int32_t begin();
    // [any] Stores and publishes a slot claimed by begin (-1 is ignored).
    void finish (int32_t slot, const HostCall& call);
    // [any] begin and finish in one.
    void add (const HostCall& call) { finish (begin(), call); }

    // [any] The calls published so far, in call order, up to the first slot
    // still being written.
    std::vector<HostCall> calls() const;
    int64_t callCount() const { return count.load (std::memory_order_acquire); } // kept or not

private:
    const int32_t capacity;
    std::atomic<int64_t> count { 0 };
    std::unique_ptr<HostCall[]> slots;
    std::unique_ptr<std::atomic<bool>[]> published;
};

} // namespace host
