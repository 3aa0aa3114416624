/*
 * Opens the bridge library on demand, accepts it only when the required entries exist and a device
 * is reported as available, and hands its entry table to the GPU rows. Three flags carry the
 * state: attempted prevents a repeated search, loaded tells whether the entries may be used, and
 * initialised limits the init call to one; unload() clears them together. deviceText() and
 * initialiseOnce() go through load() themselves, so neither needs an earlier call.
 */
#include "convolution/kernels/GpuBridge.h"

#include "foundation/DebugLog.h"

#include <cstring>
#include <memory>

GpuBridge::GpuBridge (std::string onlyFolder) : searchFolder (std::move (onlyFolder))
{
}

GpuBridge::~GpuBridge()
{
    unload();
}

template <typename Ask>
bool GpuBridge::askText (Ask ask, Text& text)
{
    // make_unique zero-fills the array, so an entry that writes nothing yields an empty text.
    auto buffer = std::make_unique<char[]> (gpu::bridgeTextBytes);
    char* pointer = buffer.get();
    const bool result = ask (&pointer);
    // The library may have written a text without its terminating zero;
    // read at most the buffer's bytes. A replaced pointer is not trusted.
    buffer[gpu::bridgeTextBytes - 1] = 0;
    text = Text (buffer.get(), strnlen (buffer.get(), gpu::bridgeTextBytes - 1));
    return result;
}

bool GpuBridge::hasEveryUsedEntry() const
{
    // stop_, check, cnm18 and the av entries serve no usable row.
    const gpu::BridgeEntries& e = library.entries();
    return e.devcs && e.init && e.cudav && e.versn && e.mallc && e.free && e.plan && e.despl && e.exect && e.op32p
           && e.op32d && e.op32c && e.opchp && e.opchd && e.cnm15 && e.cnm16 && e.af32p && e.af32d && e.af32c && e.afchp
           && e.afchd && e.cnm17;
}

bool GpuBridge::load()
{
    if (attempted)
        return loaded;
    attempted = true;
    if (! library.open ({"ZoCuBr03", "ZoCuBr01"}, searchFolder))
        return false;
    loaded = true;
    if (! hasEveryUsedEntry())
    {
        Text missing ("GPU bridge lacks entries:");
        // The names are gathered while the library is still open, ahead of unload().
        for (const std::string& name : library.missingEntries())
            missing += (" " + name).c_str();
        logLine (missing, 0, 3);
        unload();
        attempted = true; // a later load() keeps reporting the failure
        return false;
    }
    Text text;
    const gpu::BridgeEntries& e = library.entries();
    const bool available = askText ([&e] (char** pointer) { return e.cudav (0, pointer) != 0; }, text);
    logLine (text, 0, 3);
    if (available)
    {
        askText ([&e] (char** pointer) { return e.versn (pointer) != 0; }, text);
        logLine (text, 0, 3);
    }
    else
        unload();
    return loaded;
}

void GpuBridge::unload()
{
    library.close();
    loaded = false;
    attempted = false;
    initialised = false;
}

bool GpuBridge::initialiseOnce()
{
    if (! load())
        return false;
    if (! initialised)
    {
        if (library.entries().init != nullptr)
            library.entries().init (0);
        // unload() clears the flag, so a library opened again gets its own init call.
        initialised = true;
    }
    return true;
}

Text GpuBridge::deviceText()
{
    // The order matters: devcs is reached only with a loaded library, because a failed load() ends
    // the test first.
    if (! load() || library.entries().devcs() <= 0)
        return Text ("N/A");
    Text text;
    const gpu::BridgeEntries& e = library.entries();
    askText ([&e] (char** pointer) { return e.versn (pointer) != 0; }, text);
    return text;
}
