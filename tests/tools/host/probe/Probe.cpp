// probe.so: a stereo test module whose output is known by formula, so that
// a wrong render through our host is the host's fault, not the plug-in's.
// Output = input delayed by exactly latencySamples, times twice parameter 0;
// the state chunk is the text "gain=<value>". Every call is recorded.
// Variants (compile definitions) make the faulty modules the host must
// refuse: PROBE_NO_ENTRY, PROBE_NULL_EFFECT, PROBE_BAD_MAGIC, and
// PROBE_MAIN_ONLY for a module that exports only the legacy entry name.
#include "platform/vst/VstAbi.h"
#include "tests/tools/host/probe/ProbeRecord.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <unistd.h>

// extern "C" keeps the symbol name unmangled for lookup by name, and default visibility exports it
// even when the module is built with hidden symbols.
#define PROBE_EXPORT extern "C" __attribute__ ((visibility ("default")))

namespace
{

using probe::CallKind;
using probe::ProbeCall;

// The process-wide call record: slots are claimed with one atomic add and
// published with a flag, so the audio thread never waits to record.
class CallRecord
{
public:
    // Safe to call from several threads at once: each caller gets its own slot, and slots are not
    // reused, so a published entry stays unchanged.
    void add (const ProbeCall& call)
    {
        // Relaxed order is enough here because the add only hands out distinct indices; the
        // contents are published by the ready flag.
        const int32_t slot = count.fetch_add (1, std::memory_order_relaxed);
        if (slot >= capacity)
            return; // counted, not kept
        // The entry must be complete before the release store; a reader that sees the flag with
        // acquire then sees the whole call.
        calls[slot] = call;
        ready[slot].store (true, std::memory_order_release);
    }

    // Copies entries from start onwards and returns the number of calls ever made, not the number
    // copied. With 10 calls, start 7 and room 2, it writes entries 7 and 8 and returns 10. The
    // result can exceed capacity once calls have been dropped.
    int32_t copy (int32_t start, ProbeCall* out, int32_t room) const
    {
        const int32_t total = count.load (std::memory_order_acquire);
        const int32_t kept = std::min (total, capacity);
        int32_t written = 0;
        for (int32_t i = std::max (start, 0); i < kept && written < room; ++i)
        {
            // Stops instead of skipping, so the copied entries are an unbroken run from start.
            if (! ready[i].load (std::memory_order_acquire))
                break; // still being written by its caller
            out[written++] = calls[i];
        }
        return total;
    }

    // Writes one instance's calls, one per line. Append mode lets several instances closing in
    // turn share a file; a file that can't be opened is silently passed over.
    void appendToFile (const char* path, int32_t instance) const
    {
        FILE* file = std::fopen (path, "a");
        if (file == nullptr)
            return;
        const int32_t kept = std::min (count.load (std::memory_order_acquire), capacity);
        for (int32_t i = 0; i < kept; ++i)
        {
            if (! ready[i].load (std::memory_order_acquire))
                break;
            const ProbeCall& call = calls[i];
            if (call.instance != instance)
                continue;
            // Nine significant digits are enough to restore a float exactly. The text comes last,
            // with "-" for an empty one, so a line keeps eight fields and spaces in the text don't
            // shift the others.
            std::fprintf (file, "%d %d %d %lld %.9g %d %u %s\n", static_cast<int> (call.kind), call.opcode, call.index,
                          static_cast<long long> (call.value), static_cast<double> (call.opt), call.frames, call.thread,
                          call.text[0] != 0 ? call.text : "-");
        }
        std::fclose (file);
    }

private:
    // 131072 entries. Later calls still raise count, but readers clamp to this limit before they
    // index the arrays.
    static constexpr int32_t capacity = 1 << 17;
    std::atomic<int32_t> count { 0 };
    ProbeCall calls[capacity] {};
    std::atomic<bool> ready[capacity] {};
};

// Shared by all instances in the process, which is why each entry carries its instance number. It
// outlives the effects, so calls can still be read after close.
CallRecord callRecord;
std::atomic<int32_t> instancesCreated { 0 };

// The kernel's thread id, which the tests compare with os::currentThreadId().
uint32_t threadId() { return static_cast<uint32_t> (gettid()); }

// Copies at most room - 1 characters and the zero.
void copyText (char* target, const char* text, size_t room)
{
    // room must be at least 1, since room - 1 is unsigned and would wrap at 0. Longer text is cut,
    // and the target is always terminated.
    const size_t length = strnlen (text, room - 1);
    std::memcpy (target, text, length);
    target[length] = 0;
}

// Joins the C function table the host sees to a C++ object. The host holds a pointer to the effect
// member; the static entries find the object again through effect.object and forward to its
// methods. The object lives on the heap and deletes itself on the close opcode.
class ProbeEffect
{
public:
    explicit ProbeEffect (vst::HostCallback hostCallback) : host (hostCallback)
    {
        effect.magic = vst::effectMagic;
        effect.dispatcher = &ProbeEffect::dispatchEntry;
        effect.processAccumulating = &ProbeEffect::processAccumulatingEntry;
        effect.setParameter = &ProbeEffect::setParameterEntry;
        effect.getParameter = &ProbeEffect::getParameterEntry;
        effect.numPrograms = 1;
        effect.numParams = 1;
        effect.numInputs = channels;
        effect.numOutputs = channels;
        effect.flags = vst::EffectFlags::canReplacing | vst::EffectFlags::canDoubleReplacing
                     | vst::EffectFlags::programChunks;
        // The same constant sizes the delay ring, so the latency reported to the host and the real
        // delay can't drift apart.
        effect.initialDelay = probe::latencySamples;
        // Ties the table to this address, so the object must not be copied or moved once the host
        // has it.
        effect.object = this;
        effect.uniqueId = vst::fourCharacterId ('Z', 'P', 'r', 'b');
        effect.version = 1;
        effect.processReplacing = &ProbeEffect::processReplacingEntry;
        effect.processDoubleReplacing = &ProbeEffect::processDoubleEntry;
    }

    // Points into this object, so it is valid only until close.
    vst::Effect* record() { return &effect; }

private:
    static constexpr int32_t channels = 2;
    static constexpr int32_t delay = probe::latencySamples;

    static ProbeEffect* self (vst::Effect* e) { return static_cast<ProbeEffect*> (e->object); }

    static intptr_t dispatchEntry (vst::Effect* e, int32_t opcode, int32_t index, intptr_t value, void* ptr, float opt)
    {
        return self (e)->dispatch (opcode, index, value, ptr, opt);
    }
    static void processReplacingEntry (vst::Effect* e, float** in, float** out, int32_t frames)
    {
        self (e)->process (CallKind::processReplacing, in, out, frames);
    }
    static void processDoubleEntry (vst::Effect* e, double** in, double** out, int32_t frames)
    {
        self (e)->process (CallKind::processDoubleReplacing, in, out, frames);
    }
    static void processAccumulatingEntry (vst::Effect* e, float** in, float** out, int32_t frames)
    {
        self (e)->process (CallKind::processAccumulating, in, out, frames);
    }
    static void setParameterEntry (vst::Effect* e, int32_t index, float value)
    {
        // Recorded before the index check and with the value as passed, so the record also shows
        // out-of-range requests that have no effect on the gain.
        self (e)->recordCall (CallKind::setParameter, -1, index, 0, value, 0, nullptr);
        if (index == 0)
            self (e)->gain.store (std::clamp (value, 0.0f, 1.0f));
    }
    static float getParameterEntry (vst::Effect* e, int32_t index)
    {
        self (e)->recordCall (CallKind::getParameter, -1, index, 0, 0.0f, 0, nullptr);
        return index == 0 ? self (e)->gain.load() : 0.0f;
    }

    // Runs on the caller's thread, which is how the record knows who made the call. Text is
    // copied, so the pointer need not outlive the call; null leaves the field empty.
    void recordCall (CallKind kind, int32_t opcode, int32_t index, intptr_t value, float opt, int32_t frames, const char* text)
    {
        ProbeCall call {};
        call.instance = instance;
        call.kind = kind;
        call.opcode = opcode;
        call.index = index;
        call.value = value;
        call.opt = opt;
        call.frames = frames;
        call.thread = threadId();
        if (text != nullptr)
            copyText (call.text, text, sizeof call.text);
        callRecord.add (call);
    }

    // The delay ring holds doubles, so both process forms share it exactly.
    template <typename Sample>
    void process (CallKind kind, Sample** in, Sample** out, int32_t frames)
    {
        recordCall (kind, -1, 0, 0, 0.0f, frames, nullptr);
        // Read once per call, so a gain moved by another thread takes effect at the next block and
        // a block has a single factor: 0.75 gives 1.5. Relaxed order is enough, as no other data
        // depends on the gain.
        const Sample factor = static_cast<Sample> (2.0f * gain.load (std::memory_order_relaxed));
        // Saved because the channel loop overwrites ringPosition; each channel must start from the
        // same slot. With a delay of 5, a 64-frame block starting at slot 0 ends at slot 4.
        const int32_t start = ringPosition;
        for (int32_t c = 0; c < channels; ++c)
        {
            int32_t position = start;
            for (int32_t i = 0; i < frames; ++i)
            {
                // The slot is read before it is overwritten, so it yields the sample stored delay
                // frames earlier. The input is also read before the output is written, which lets
                // in[c] and out[c] be the same buffer.
                const Sample delayed = static_cast<Sample> (ring[c][position]);
                ring[c][position] = in[c][i];
                if (kind == CallKind::processAccumulating)
                    out[c][i] += factor * delayed;
                else
                    out[c][i] = factor * delayed;
                position = position + 1 == delay ? 0 : position + 1;
            }
            ringPosition = position;
        }
    }

    // Records the opcode first and acts on it afterwards, so even close and unknown opcodes leave
    // an entry.
    intptr_t dispatch (int32_t opcode, int32_t index, intptr_t value, void* ptr, float opt)
    {
        using Op = vst::EffectOpcode;
        const Op op = static_cast<Op> (opcode);
        // Only for these opcodes is ptr read as zero-terminated text; elsewhere it may be an
        // output buffer or a structure. A chunk has its length in value and goes through
        // recordChunk instead.
        const bool passesText = op == Op::canDo || op == Op::setProgramName || op == Op::stringToParameter;
        if (op == Op::setChunk)
            recordChunk (opcode, index, value, ptr);
        else
            recordCall (CallKind::dispatcher, opcode, index, value, opt, eventCount (op, ptr),
                        passesText && ptr != nullptr ? static_cast<const char*> (ptr) : nullptr);

        switch (op)
        {
            case Op::close:
                // The file is written only when the environment variable is set, and before the
                // delete, since instance is a member. It includes the close call itself, recorded
                // above.
                if (const char* path = std::getenv (probe::recordFileVariable))
                    callRecord.appendToFile (path, instance);
                // Ends the life of the effect record too; the host must not use its pointer after
                // this call, and nothing below may touch a member.
                delete this;
                return 1;
            case Op::setProgram: program = static_cast<int32_t> (value); return 0;
            case Op::getProgram: return program;
            case Op::getProgramName: copyText (static_cast<char*> (ptr), "Probe program", vst::TextLimits::programName + 1); return 0;
            case Op::getProgramNameIndexed:
                // There is one program, so any other index answers 0 and leaves the buffer alone.
                if (index != 0)
                    return 0;
                copyText (static_cast<char*> (ptr), "Probe program", vst::TextLimits::programName + 1);
                return 1;
            case Op::getParameterName: return parameterText (index, ptr, "Gain");
            case Op::getParameterLabel: return parameterText (index, ptr, "x");
            case Op::getParameterDisplay:
            {
                char display[32];
                // Shows the factor applied to the audio, not the raw parameter: 0.75 is displayed
                // as "1.500".
                std::snprintf (display, sizeof display, "%.3f", 2.0 * gain.load());
                return parameterText (index, ptr, display);
            }
            case Op::mainsChanged:
                // Clearing on resume keeps the tail of an earlier render out of the next one.
                // ringPosition can stay where it is, because with all slots zero any start gives
                // the same output.
                if (value == 1)
                    std::fill (&ring[0][0], &ring[0][0] + channels * delay, 0.0);
                return 0;
            case Op::identify: return vst::identifyAnswer;
            case Op::getChunk: return getChunk (ptr);
            case Op::setChunk: return setChunk (ptr, value);
            case Op::processEvents: return 1;
            case Op::canBeAutomated: return index == 0 ? 1 : 0;
            case Op::stringToParameter: return stringToParameter (index, ptr);
            case Op::getInputProperties:
            case Op::getOutputProperties: return pinProperties (op == Op::getInputProperties, index, ptr);
            case Op::getPlugCategory: return vst::PlugCategory::effect;
            case Op::setSpeakerArrangement: return acceptsArrangement (value, ptr);
            case Op::getEffectName: copyText (static_cast<char*> (ptr), "Probe", vst::TextLimits::effectName + 1); return 1;
            case Op::getVendorString: copyText (static_cast<char*> (ptr), "Zorvan tests", vst::TextLimits::vendorString + 1); return 1;
            case Op::getProductString: copyText (static_cast<char*> (ptr), "Zorvan probe", vst::TextLimits::productString + 1); return 1;
            case Op::getVendorVersion: return 1;
            case Op::vendorSpecific: return automateFromUser (index, value, opt);
            case Op::canDo: return canDo (static_cast<const char*> (ptr));
            case Op::getTailSize: return probe::tailSamples;
            case Op::getParameterProperties: return parameterProperties (index, ptr);
            case Op::getVstVersion: return vst::interfaceVersion;
            // Either precision is accepted without storing a mode, as the float and double entries
            // are both present at all times.
            case Op::setProcessPrecision: return 1;
            case Op::getNumMidiInputChannels: return 1;
            default: return 0;
        }
    }

    // The event count goes into the frames field of the record; other opcodes, or a null list,
    // give 0.
    static int32_t eventCount (vst::EffectOpcode op, void* ptr)
    {
        if (op != vst::EffectOpcode::processEvents || ptr == nullptr)
            return 0;
        return static_cast<const vst::EventList*> (ptr)->count;
    }

    // Keeps at most the first 27 bytes of the chunk. The length comes from value, so the chunk
    // needs no terminator; a null pointer or a size of 0 or less records empty text.
    void recordChunk (int32_t opcode, int32_t index, intptr_t value, void* ptr)
    {
        std::string text;
        if (ptr != nullptr && value > 0)
            text.assign (static_cast<const char*> (ptr), static_cast<size_t> (std::min<intptr_t> (value, 27)));
        recordCall (CallKind::dispatcher, opcode, index, value, 0.0f, 0, text.c_str());
    }

    // Shared by name, label and display: answers 1 for parameter 0, and 0 with the buffer
    // untouched for another index or a null buffer.
    intptr_t parameterText (int32_t index, void* ptr, const char* text)
    {
        if (index != 0 || ptr == nullptr)
            return 0;
        copyText (static_cast<char*> (ptr), text, vst::TextLimits::parameterText + 1);
        return 1;
    }

    // Hands out a pointer to memory the probe still owns. It stays valid until the next getChunk
    // or close, so the host must copy the bytes and not free them. The returned size leaves out
    // the terminator: "gain=0.75" gives 9.
    intptr_t getChunk (void* ptr)
    {
        if (ptr == nullptr)
            return 0;
        char text[48];
        // Nine digits let setChunk restore the same float.
        std::snprintf (text, sizeof text, "gain=%.9g", static_cast<double> (gain.load()));
        chunk = text;
        *static_cast<void**> (ptr) = chunk.data();
        return static_cast<intptr_t> (chunk.size());
    }

    // Leaves the gain unchanged and answers 0 when the chunk is refused. The size must be 6 to 64
    // bytes, so "gain=" with no number fails before any parsing.
    intptr_t setChunk (void* ptr, intptr_t size)
    {
        constexpr std::string_view key = "gain=";
        if (ptr == nullptr || size <= static_cast<intptr_t> (key.size()) || size > 64)
            return 0;
        const std::string_view text (static_cast<const char*> (ptr), static_cast<size_t> (size));
        if (text.substr (0, key.size()) != key)
            return 0;
        float value = 0.0f;
        // Parsing is bounded by size, so the host's data needs no terminator. Values below 0 or
        // above 1 are refused here, whereas setParameter clamps them.
        const auto [end, error] = std::from_chars (text.data() + key.size(), text.data() + text.size(), value);
        if (error != std::errc() || value < 0.0f || value > 1.0f)
            return 0;
        gain.store (value);
        return 1;
    }

    // Needs zero-terminated text. Out-of-range numbers are clamped, so "1.5" sets 1.0; text that
    // doesn't start with a number answers 0 and keeps the gain.
    intptr_t stringToParameter (int32_t index, void* ptr)
    {
        if (index != 0 || ptr == nullptr)
            return 0;
        const char* text = static_cast<const char*> (ptr);
        float value = 0.0f;
        const auto [end, error] = std::from_chars (text, text + std::strlen (text), value);
        if (error != std::errc())
            return 0;
        gain.store (std::clamp (value, 0.0f, 1.0f));
        return 1;
    }

    static intptr_t pinProperties (bool input, int32_t index, void* ptr)
    {
        if (index < 0 || index >= channels || ptr == nullptr)
            return 0;
        auto* pin = static_cast<vst::PinProperties*> (ptr);
        std::snprintf (pin->label, sizeof pin->label, "Probe %s %c", input ? "In" : "Out", index == 0 ? 'L' : 'R');
        // Only the first pin carries the stereo flag, marking it as the start of the left and
        // right pair.
        pin->flags = vst::PinFlags::isActive | (index == 0 ? vst::PinFlags::isStereo : 0);
        return 1;
    }

    static intptr_t acceptsArrangement (intptr_t input, void* output)
    {
        // The opcode passes the input arrangement as an address inside the integer value and the
        // output arrangement in ptr. Both must be stereo.
        const auto* in = reinterpret_cast<const vst::SpeakerArrangement*> (input);
        const auto* out = static_cast<const vst::SpeakerArrangement*> (output);
        if (in == nullptr || out == nullptr)
            return 0;
        return in->type == vst::SpeakerArrangementType::stereo && out->type == vst::SpeakerArrangementType::stereo;
    }

    // Plays the part of a user moving the control: a test thread calls it through vendorSpecific,
    // and the host callback runs on that same thread. No setParameter entry results, so the record
    // can tell these moves from the host's own.
    intptr_t automateFromUser (int32_t index, intptr_t parameter, float value)
    {
        if (index != probe::automateVendorIndex || parameter != 0)
            return 0;
        // Stored before the host is told, so a host that reads the parameter back inside the
        // callback gets the new value.
        gain.store (std::clamp (value, 0.0f, 1.0f));
        host (&effect, vst::code (vst::HostOpcode::automate), 0, 0, nullptr, value);
        return 1;
    }

    static intptr_t canDo (const char* text)
    {
        if (text == nullptr)
            return 0;
        const std::string_view capability (text);
        // 1 means yes and -1 a definite no; 0 is left for a null question.
        return capability == "receiveVstEvents" || capability == "receiveVstMidiEvent" ? 1 : -1;
    }

    static intptr_t parameterProperties (int32_t index, void* ptr)
    {
        if (index != 0 || ptr == nullptr)
            return 0;
        auto* properties = static_cast<vst::ParameterProperties*> (ptr);
        copyText (properties->label, "Gain", sizeof properties->label);
        copyText (properties->shortLabel, "Gain", sizeof properties->shortLabel);
        return 1;
    }

    vst::Effect effect {};
    vst::HostCallback host;
    // Numbered from 1 in order of creation; tags this object's entries in the shared record.
    const int32_t instance = instancesCreated.fetch_add (1) + 1;
    // Atomic because automation may write it while the audio thread is inside process.
    std::atomic<float> gain { probe::defaultGain };  // parameter 0, set from any thread
    int32_t program = 0;
    double ring[channels][delay] {};                 // [audio] the delay line; cleared on resume
    int32_t ringPosition = 0;                        // [audio]
    // Must be a member, since getChunk returns a pointer into it.
    std::string chunk;                               // the last chunk handed out
};

} // namespace

// Lets a test look up the record by symbol name, outside the plug-in interface.
PROBE_EXPORT int32_t zorvanProbeRecord (int32_t start, probe::ProbeCall* out, int32_t capacity)
{
    return callRecord.copy (start, out, capacity);
}

namespace
{

// Common to all entry points. A null callback, or a host that answers 0 to the version question,
// gets no effect; the question carries a null effect because none exists yet.
vst::Effect* createProbe (vst::HostCallback host)
{
    if (host == nullptr || host (nullptr, vst::code (vst::HostOpcode::version), 0, 0, nullptr, 0.0f) == 0)
        return nullptr;
#if defined(PROBE_NULL_EFFECT)
    return nullptr;
#elif defined(PROBE_BAD_MAGIC)
    static vst::Effect withoutMagic {}; // never handed a dispatcher: the host must not call it
    return &withoutMagic;
#else
    // No owner is kept here: the host holds the only pointer and frees the object by sending
    // close.
    return (new ProbeEffect (host))->record();
#endif
}

} // namespace

#if ! defined(PROBE_NO_ENTRY)
#if ! defined(PROBE_MAIN_ONLY)
PROBE_EXPORT vst::Effect* VSTPluginMain (vst::HostCallback host)
{
    return createProbe (host);
}
#endif
// The legacy entry name; C++ reserves "main", so the symbol is named by hand.
PROBE_EXPORT vst::Effect* probeLegacyMain (vst::HostCallback host) __asm__ ("main");
// Leads to the same createProbe as VSTPluginMain, so a host gets the same kind of effect through
// either name.
vst::Effect* probeLegacyMain (vst::HostCallback host)
{
    return createProbe (host);
}
#else
// Exported under a name that is not an entry name, so the module loads but a search for either
// entry finds nothing.
PROBE_EXPORT vst::Effect* probeWithoutEntry (vst::HostCallback host)
{
    return createProbe (host);
}
#endif
