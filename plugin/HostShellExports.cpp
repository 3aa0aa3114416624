// The host-shell interface of zorvan.so: a descriptor made by Z4_newz4,
// attached to an instance through vendorSpecific index 0, then typed reads
// and writes of engine properties by id and two indices on the rack the
// descriptor links. Z4_setbh is exported under its C++ name, as shells look
// for it; the others under plain names (zorvan.map).
// Every call first looks its descriptor up among the live ones: a pointer
// this module did not make, or made and deleted, changes nothing; a
// descriptor whose instance has closed has no rack, and getters then leave
// their out value as it was. Any thread may call.
#include "plugin/HostShellExports.h"

#include "plugin/HostShell.h"

#include <algorithm>
#include <cstring>

namespace host_shell_exports
{

// The rack the live descriptor links, held for the call; empty otherwise.
CountedRef<EngineRack> linkedRack (const void* descriptor)
{
    const std::shared_ptr<ExportDescriptor> found = LiveDescriptors::process().find (descriptor);
    return found ? found->link->rack() : CountedRef<EngineRack>();
}

PropertyArgs indices (int32_t i1, int32_t i2)
{
    PropertyArgs args;
    args.first = i1;
    args.second = i2;
    return args;
}

// Calls read (rack, args) with the descriptor's rack and stores its answer
// through out; nothing without both.
template <typename Value, typename Read>
void get (const void* descriptor, Value* out, int32_t i1, int32_t i2, Read read)
{
    if (out == nullptr)
        return;
    CountedRef<EngineRack> rack = linkedRack (descriptor);
    if (! rack)
        return;
    PropertyArgs args = indices (i1, i2);
    *out = read (*rack, args);
}

template <typename Write>
void set (const void* descriptor, int32_t i1, int32_t i2, Write write)
{
    CountedRef<EngineRack> rack = linkedRack (descriptor);
    if (! rack)
        return;
    PropertyArgs args = indices (i1, i2);
    write (*rack, args);
}

} // namespace host_shell_exports

namespace hse = host_shell_exports;

extern "C" {

__attribute__ ((visibility ("default"))) void* Z4_newz4 (void** out, const char* folder, const char* fileName, int32_t sampleRate)
{
    if (out == nullptr || folder == nullptr || fileName == nullptr)
        return nullptr;
    ExportDescriptor* descriptor = LiveDescriptors::process().create (folder, fileName, sampleRate);
    *out = descriptor;
    return descriptor;
}

// The rack stays with the instances that use it.
__attribute__ ((visibility ("default"))) void Z4_delte (void* descriptor)
{
    if (descriptor != nullptr)
        LiveDescriptors::process().remove (descriptor);
}

__attribute__ ((visibility ("default"))) void Z4_getbb (void* descriptor, uint8_t* out, int32_t id, int32_t i1, int32_t i2)
{
    hse::get (descriptor, out, i1, i2, [id] (EngineRack& rack, PropertyArgs& args) -> uint8_t {
        return rack.getBool (id, &args) ? 1 : 0;
    });
}

__attribute__ ((visibility ("default"))) void Z4_setbb (void* descriptor, uint8_t value, int32_t id, int32_t i1, int32_t i2)
{
    hse::set (descriptor, i1, i2, [=] (EngineRack& rack, PropertyArgs& args) { rack.setBool (id, value != 0, &args); });
}

// The caller's buffer must hold the whole text and its zero; Z4_getbsn is
// the bounded form.
__attribute__ ((visibility ("default"))) void Z4_getbs (void* descriptor, char* out, int32_t id, int32_t i1, int32_t i2)
{
    if (out == nullptr)
        return;
    CountedRef<EngineRack> rack = hse::linkedRack (descriptor);
    if (! rack)
        return;
    PropertyArgs args = hse::indices (i1, i2);
    const Text text = rack->getText (id, &args);
    std::memcpy (out, text.view().data(), text.view().size());
    out[text.view().size()] = 0;
}

// At most size - 1 characters and a zero; returns the text's whole length
// in characters (0 when nothing was read), so a caller sees a cut.
__attribute__ ((visibility ("default"))) int32_t Z4_getbsn (void* descriptor, char* out, int32_t size, int32_t id, int32_t i1, int32_t i2)
{
    if (out == nullptr || size <= 0)
        return 0;
    CountedRef<EngineRack> rack = hse::linkedRack (descriptor);
    if (! rack)
        return 0;
    PropertyArgs args = hse::indices (i1, i2);
    const Text text = rack->getText (id, &args);
    const size_t copied = std::min (text.view().size(), static_cast<size_t> (size - 1));
    std::memcpy (out, text.view().data(), copied);
    out[copied] = 0;
    return text.characterCount();
}

__attribute__ ((visibility ("default"))) void Z4_setbs (void* descriptor, const char* value, int32_t id, int32_t i1, int32_t i2)
{
    if (value == nullptr)
        return;
    hse::set (descriptor, i1, i2, [=] (EngineRack& rack, PropertyArgs& args) { rack.setText (id, Text (value), &args); });
}

__attribute__ ((visibility ("default"))) void Z4_getbi (void* descriptor, int32_t* out, int32_t id, int32_t i1, int32_t i2)
{
    hse::get (descriptor, out, i1, i2, [id] (EngineRack& rack, PropertyArgs& args) { return rack.getInt (id, &args); });
}

__attribute__ ((visibility ("default"))) void Z4_setbi (void* descriptor, int32_t value, int32_t id, int32_t i1, int32_t i2)
{
    hse::set (descriptor, i1, i2, [=] (EngineRack& rack, PropertyArgs& args) { rack.setInt (id, value, &args); });
}

__attribute__ ((visibility ("default"))) void Z4_getbd (void* descriptor, double* out, int32_t id, int32_t i1, int32_t i2)
{
    hse::get (descriptor, out, i1, i2, [id] (EngineRack& rack, PropertyArgs& args) { return rack.getDouble (id, &args); });
}

__attribute__ ((visibility ("default"))) void Z4_setbd (void* descriptor, double value, int32_t id, int32_t i1, int32_t i2)
{
    hse::set (descriptor, i1, i2, [=] (EngineRack& rack, PropertyArgs& args) { rack.setDouble (id, value, &args); });
}

__attribute__ ((visibility ("default"))) void Z4_getbl (void* descriptor, int32_t* out, int32_t id, int32_t i1, int32_t i2)
{
    hse::get (descriptor, out, i1, i2, [id] (EngineRack& rack, PropertyArgs& args) { return rack.getLong (id, &args); });
}

// Every engine, each fetched under the rack's lock in turn.
__attribute__ ((visibility ("default"))) void Z4_setbl (void* descriptor, int32_t value, int32_t id, int32_t i1, int32_t i2)
{
    hse::set (descriptor, i1, i2, [=] (EngineRack& rack, PropertyArgs& args) { rack.setLong (id, value, &args); });
}

// The first engine.
__attribute__ ((visibility ("default"))) void Z4_getbh (void* descriptor, int16_t* out, int32_t id, int32_t i1, int32_t i2)
{
    hse::get (descriptor, out, i1, i2, [id] (EngineRack& rack, PropertyArgs& args) { return rack.getShort (id, &args); });
}

// A command on every engine.
__attribute__ ((visibility ("default"))) void Z4_setbv (void* descriptor, int32_t id, int32_t i1, int32_t i2)
{
    hse::set (descriptor, i1, i2, [=] (EngineRack& rack, PropertyArgs& args) { rack.doCommand (id, &args); });
}

} // extern "C"

// Exported under its C++ name, _Z8Z4_setbhPvsiii: every engine.
__attribute__ ((visibility ("default"))) void Z4_setbh (void* descriptor, short value, int id, int i1, int i2)
{
    hse::set (descriptor, i1, i2,
              [=] (EngineRack& rack, PropertyArgs& args) { rack.setShort (id, static_cast<int16_t> (value), &args); });
}
