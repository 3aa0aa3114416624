/*
 * Implements the rack link and the registry of live descriptors. A caller's raw pointer serves
 * find only as a map key and is not dereferenced; the descriptor found then yields its rack
 * through the link. Both steps return counted references taken under a mutex, so a concurrent
 * remove or clear cannot destroy what the caller still holds.
 */
#include "plugin/HostShell.h"

CountedRef<EngineRack> RackLink::rack()
{
    std::lock_guard<std::mutex> hold (lock);
    return linked;
}

bool RackLink::linkIfEmpty (const CountedRef<EngineRack>& rack)
{
    std::lock_guard<std::mutex> hold (lock);
    // Test and store share one lock hold, so of two racing callers only the first links.
    if (linked || ! rack)
        return false;
    linked = rack;
    return true;
}

void RackLink::clear()
{
    CountedRef<EngineRack> released;
    {
        std::lock_guard<std::mutex> hold (lock);
        released = linked;
        linked = CountedRef<EngineRack>();
    }
    // A rack released last here is destroyed outside the cell's lock.
}

LiveDescriptors& LiveDescriptors::process()
{
    static LiveDescriptors descriptors;
    return descriptors;
}

ExportDescriptor* LiveDescriptors::create (const char* folder, const char* fileName, int32_t sampleRate)
{
    auto descriptor = std::make_shared<ExportDescriptor>();
    descriptor->folder = Text (folder);
    descriptor->fileName = Text (fileName);
    descriptor->sampleRate = sampleRate;
    std::lock_guard<std::mutex> hold (lock);
    live[descriptor.get()] = descriptor;
    return descriptor.get();
}

bool LiveDescriptors::remove (const void* pointer)
{
    // Declared before the guard and so destroyed after it: if this is the last reference, the
    // descriptor dies with the mutex already released.
    std::shared_ptr<ExportDescriptor> removed;
    std::lock_guard<std::mutex> hold (lock);
    const auto found = live.find (pointer);
    if (found == live.end())
        return false;
    removed = std::move (found->second);
    live.erase (found);
    return true;
}

std::shared_ptr<ExportDescriptor> LiveDescriptors::find (const void* pointer)
{
    std::lock_guard<std::mutex> hold (lock);
    const auto found = live.find (pointer);
    return found != live.end() ? found->second : std::shared_ptr<ExportDescriptor>();
}

int32_t LiveDescriptors::count()
{
    std::lock_guard<std::mutex> hold (lock);
    return static_cast<int32_t> (live.size());
}
