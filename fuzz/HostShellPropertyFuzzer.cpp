// Hands any bytes to a live instance as a host shell's property calls: the
// exported typed getters and setters (and commands) on a descriptor attached
// to the instance, with id, indices, value and text from the input, between
// rendered blocks. Nothing may crash or trip a sanitizer, the output must
// stay finite, and the instance must afterwards still answer a getter
// with a rate its setters take.
//
// Record (16 bytes): byte 0 the call (see Call), bytes 1-2 the id (from -16
// to 319: every id served and some that are not), bytes 3-4 and 5-6 the two
// indices (signed 16 bits), bytes 7-14 the value (a double, or the low bytes
// as the integer types), byte 15 a text's length: that many of the bytes
// that follow the record are the text, and the next record starts after it.
#include "core/properties/PropertyIds.h"
#include "fuzz/LiveInstance.h"
#include "plugin/HostShellExports.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace
{

enum class Call : uint8_t
{
    getBool, setBool, getText, setText, getInt, setInt, getDouble, setDouble,
    getLong, setLong, getShort, setShort, command, render, count
};

constexpr size_t recordBytes = 16;

// Setter rows whose values are not yet checked against what their consumers
// can take: the fuzzer leaves them alone until the checks land (each entry
// names its fault). Empty once the property setters are safe.
struct PendingSetter
{
    Call call;
    PropertyId id;
    const char* fault;
};
constexpr std::array<PendingSetter, 0> pendingSetters {};

bool isPending (Call call, PropertyId id)
{
    return std::any_of (std::begin (pendingSetters), std::end (pendingSetters),
                        [&] (const PendingSetter& p) { return p.call == call && p.id == id; });
}

// An instance and the shell's descriptor attached to it.
struct ShellInstance
{
    fuzz_support::LiveInstance instance;
    void* descriptor = nullptr;

    ShellInstance()
    {
        if (Z4_newz4 (&descriptor, "0", "zorvan", 0) == nullptr)
            std::abort();
        instance.host().vendorSpecific (0, 0, descriptor, 0.0f);
        instance.host().setSampleRate (fuzz_support::LiveInstance::rateHz);
        instance.host().setBlockSize (fuzz_support::LiveInstance::blockFrames);
        instance.host().resume();
    }
    ~ShellInstance() { Z4_delte (descriptor); }
    ShellInstance (const ShellInstance&) = delete;
    ShellInstance& operator= (const ShellInstance&) = delete;
};

template <typename Value> Value readValue (const uint8_t* bytes)
{
    Value value {};
    std::memcpy (&value, bytes, sizeof value);
    return value;
}

void callOnce (ShellInstance& shell, Call call, PropertyId id, int32_t i1, int32_t i2, const uint8_t* valueBytes,
               const std::string& text)
{
    void* d = shell.descriptor;
    if (isPending (call, id))
        return;
    switch (call)
    {
        case Call::getBool: { uint8_t out = 0; Z4_getbb (d, &out, id, i1, i2); break; }
        case Call::setBool: Z4_setbb (d, valueBytes[0], id, i1, i2); break;
        case Call::getText:
        {
            char out[64];
            Z4_getbsn (d, out, static_cast<int32_t> (valueBytes[0] % sizeof out), id, i1, i2);
            break;
        }
        case Call::setText: Z4_setbs (d, text.c_str(), id, i1, i2); break;
        case Call::getInt: { int32_t out = 0; Z4_getbi (d, &out, id, i1, i2); break; }
        case Call::setInt: Z4_setbi (d, readValue<int32_t> (valueBytes), id, i1, i2); break;
        case Call::getDouble: { double out = 0; Z4_getbd (d, &out, id, i1, i2); break; }
        case Call::setDouble: Z4_setbd (d, readValue<double> (valueBytes), id, i1, i2); break;
        case Call::getLong: { int32_t out = 0; Z4_getbl (d, &out, id, i1, i2); break; }
        case Call::setLong: Z4_setbl (d, readValue<int32_t> (valueBytes), id, i1, i2); break;
        case Call::getShort: { int16_t out = 0; Z4_getbh (d, &out, id, i1, i2); break; }
        case Call::setShort: Z4_setbh (d, readValue<int16_t> (valueBytes), id, i1, i2); break;
        case Call::command: Z4_setbv (d, id, i1, i2); break;
        case Call::render: shell.instance.renderBlock (valueBytes[0] % fuzz_support::LiveInstance::blockFrames + 1); break;
        case Call::count: break;
    }
}

} // namespace

// Undefined behaviour in what a setter hands on stops the run.
extern "C" const char* __ubsan_default_options()
{
    return "halt_on_error=1:print_stacktrace=1";
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    static ShellInstance shell;
    if (size > 4096)
        return 0;
    size_t at = 0;
    while (at + recordBytes <= size)
    {
        const uint8_t* record = data + at;
        const auto call = static_cast<Call> (record[0] % static_cast<uint8_t> (Call::count));
        const PropertyId id = static_cast<PropertyId> (readValue<uint16_t> (record + 1) % 336) - 16;
        const int32_t i1 = readValue<int16_t> (record + 3);
        const int32_t i2 = readValue<int16_t> (record + 5);
        const size_t textLength = std::min<size_t> (record[15], size - at - recordBytes);
        const std::string text (reinterpret_cast<const char*> (record + recordBytes), textLength);
        callOnce (shell, call, id, i1, i2, record + 7, text.c_str());
        at += recordBytes + textLength;
    }
    shell.instance.renderBlock();
    // The instance still answers, within what its setters take (0: absent).
    int32_t rate = -1;
    Z4_getbi (shell.descriptor, &rate, PropertyIds::hostRate, 0, 0);
    if (rate < 0 || rate > 768000)
        std::abort();
    return 0;
}
