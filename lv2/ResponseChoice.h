// ResponseChoice: the LV2 shell's way to what the effect does with a
// response file (plugin/ResponseFiles): its file property's choice and a
// saved state's file, on the hosted effect.
//
// Threads: [worker] and [host] (file I/O, the library's list lock, a few
// FFTs); never the audio thread.
#pragma once

#include "lv2/HostedEffect.h"
#include "plugin/ResponseFiles.h"

#include <string>

namespace zorvan_lv2
{

using ::ChosenResponse;
using ::chunkNamingCopy;
using ::SessionResponse;

// The file at path (absolute, in the system's encoding) made a program of
// the library of the data folder (native, with its final '/'), or found
// there as the program it made before; its program placed in the effect's
// library. Nothing is written for a refused file.
ChosenResponse chooseResponse (const std::string& path, const std::string& dataFolder, HostedEffect& effect);

// For a state that names the file at path with its copy savedCopyName (a
// file name; empty when the state has none) and holds the chunk.
SessionResponse responseOfSession (const std::string& path, const std::string& savedCopyName, const std::string& chunk,
    const std::string& dataFolder, HostedEffect& effect);

} // namespace zorvan_lv2
