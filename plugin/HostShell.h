// HostShell: what the exported host-shell interface shares with the effect
// object. A host shell creates an ExportDescriptor (Z4_newz4), attaches it
// to an instance through vendorSpecific index 0, and then reads and writes
// engine properties through it; attached to further instances, it makes
// them share the first one's engine rack.
//
// RackLink is the descriptor's link to that rack: a counted cell shared by
// the descriptor and the instance core that linked it. The core's tear-down
// clears it, so a descriptor never names a rack that its instance has let
// go; a typed call takes a counted reference to the rack for its duration.
// LiveDescriptors is the process-wide set of descriptors made and not yet
// deleted: a pointer from outside is looked up there before anything is
// read through it.
// Threads: [any]; the link's and the set's locks are leaves held only for
// a copy or a lookup.
#pragma once

#include "core/rack/EngineRack.h"
#include "display/DisplayServer.h"
#include "foundation/CountedRef.h"
#include "foundation/Text.h"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

class RackLink
{
public:
    CountedRef<EngineRack> rack();                            // [any] empty when unlinked
    // [host] Links rack when the cell holds none; true when it did.
    bool linkIfEmpty (const CountedRef<EngineRack>& rack);
    void clear();                                             // [host] the linking core's tear-down

private:
    std::mutex lock;
    CountedRef<EngineRack> linked;                            // under lock
};

// What a host shell hands to an instance. Written at creation only; the
// link is the one part that changes, under its own lock.
struct ExportDescriptor
{
    CountedRef<RackLink> link = makeCounted<RackLink>();
    Text folder {"0"};           // replaces the module's folder; "0": none
    Text fileName {"0"};         // replaces the module's file name
    int32_t sampleRate = 0;      // replaces the host's rate while the core is built, when above 0
    Text skinFile {"0"};         // a skin file in the configured skin's folder; "0": none
    HostCallbackCell* hostCallback = nullptr; // the display's host callback cell; nothing sets them yet
    void* hostContext = nullptr;              // no callback while null
};

class LiveDescriptors
{
public:
    static LiveDescriptors& process();

    // A new descriptor, live until remove.
    ExportDescriptor* create (const char* folder, const char* fileName, int32_t sampleRate);
    // False (nothing done) for a pointer that is not a live descriptor.
    bool remove (const void* pointer);
    // The live descriptor at pointer, kept alive while held; empty otherwise.
    std::shared_ptr<ExportDescriptor> find (const void* pointer);
    int32_t count();

private:
    LiveDescriptors() = default;

    std::mutex lock;
    std::map<const void*, std::shared_ptr<ExportDescriptor>> live; // under lock
};
