// GpuBridge: the processing core's handle on the optional GPU bridge
// library that the GPU engine rows (12 to 16) run through. Loads the
// library on first use ("ZoCuBr03", then "ZoCuBr01"), logs its texts, and
// counts it as not loaded when it lacks any entry the GPU rows call.
// Owner: one processing core, shared with its players by pointer (the core
// holds the CountedRef). Not locked: the core serialises load, the GPU
// rows' set-up and unload [control] [worker].
#pragma once

#include "foundation/Text.h"
#include "platform/gpu/GpuLibrary.h"

#include <string>

class GpuBridge
{
public:
    // Searches next to the module and on the library path; a non-empty
    // folder restricts the search to that folder (tests, installers).
    explicit GpuBridge (std::string onlyFolder = {});
    ~GpuBridge();
    GpuBridge (const GpuBridge&) = delete;
    GpuBridge& operator= (const GpuBridge&) = delete;

    // The first call opens and checks the library; later calls return the
    // result of the first until unload().
    bool load();
    void unload();
    // Calls cudabridge_init_ (0) once per load; false without a loaded library.
    bool initialiseOnce();

    bool isLoaded() const { return loaded; }
    bool wasAttempted() const { return attempted; }
    const gpu::BridgeEntries& entries() const { return library.entries(); }

    // "N/A", or the version text when the library is loaded and reports a device.
    Text deviceText();

private:
    // Asks a text entry through a 256-byte buffer; the text is cut at the
    // buffer's end when the library leaves it unterminated.
    template <typename Ask>
    bool askText (Ask ask, Text& text);
    bool hasEveryUsedEntry() const;

    std::string searchFolder;  // empty: module folder and library path
    gpu::GpuLibrary library;
    bool loaded = false;
    bool attempted = false;
    bool initialised = false;
};
