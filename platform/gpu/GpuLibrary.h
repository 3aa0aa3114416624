// GpuLibrary: opens the GPU bridge library by name and resolves its thirty
// entries (our stand-in for LoadLibrary/GetProcAddress of the bridge).
// The names are tried in order, each as "<name>.so" and "lib<name>.so":
// first in the given folder (when one is given, only there), otherwise
// next to the module that contains this code and then on the system's
// library path. Owner: the GpuBridge of one processing core; not shared
// between threads without its owner's serialisation.
#pragma once

#include "platform/gpu/GpuBridgeApi.h"

#include <string>
#include <vector>

namespace gpu
{

class GpuLibrary
{
public:
    GpuLibrary() = default;
    ~GpuLibrary() { close(); }
    GpuLibrary (const GpuLibrary&) = delete;
    GpuLibrary& operator= (const GpuLibrary&) = delete;

    // Opens the first library found among the names (without extension) and
    // resolves every entry (absent ones stay null). False when none opens.
    bool open (const std::vector<std::string>& names, const std::string& onlyFolder = {});
    void close();

    bool isOpen() const { return handle != nullptr; }
    const BridgeEntries& entries() const { return table; }
    const std::string& path() const { return openedPath; } // the file that was opened
    // The names of the entries the library lacks, in resolving order.
    std::vector<std::string> missingEntries() const;

    static std::string moduleFolder(); // the folder of the module holding this code, with a trailing '/'

private:
    void resolveEntries();

    void* handle = nullptr;   // dlopen handle
    BridgeEntries table;      // null entries when closed
    std::string openedPath;
};

} // namespace gpu
