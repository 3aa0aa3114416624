// ResponseChoice: what the plug-in's file property does with a response
// file, off the audio thread, on the hosted effect: the effect's own way
// (plugin/ResponseFiles: a chosen file made a program of the user's library
// as zorvan-import makes one, or found there, and placed in the effect's
// library; a saved state's file made sure of before its chunk is taken,
// named as the user knows it when it can be had in neither way), the
// import's report naming how to reach the program through the Program
// control. A chunk whose program cannot play here (its response, or its
// memory location, missing from this library) gives way to the library's
// program at its location or the one playing, with the chunk's level and
// faders (fallbackChunk).
//
// Also ChunkFallback. Threads: [worker] and [host] (file I/O, the library's
// list lock, a few FFTs); never the audio thread.
#pragma once

#include "plugin/HostedEffect.h"
#include "plugin/ResponseFiles.h"
#include "plugin/SessionChunks.h"

#include <cstdint>
#include <string>
#include <vector>

namespace zorvan_lv2
{

using ::ChosenResponse;
using ::chunkNamingCopy;
using ::fileAsUserKnowsIt;
using ::SessionFile;
using ::SessionResponse;

// The file at path (absolute, in the system's encoding) made a program of
// the library of the data folder (native, with its final '/'), or found
// there as the program it made before; its program placed in the effect's
// library. Nothing is written for a refused file. readOnlyReason: empty,
// or why the data folder may not be written (every file is then refused
// with it).
ChosenResponse chooseResponse (
    const std::string& path, const std::string& dataFolder, const std::string& readOnlyReason, HostedEffect& effect);

// For a state that names the file and holds the chunk.
SessionResponse responseOfSession (const SessionFile& file, const std::string& chunk, const std::string& dataFolder,
    const std::string& readOnlyReason, HostedEffect& effect);

using ::ChunkFallback;
using ::fallbackChunk;
using ::locationPlayingCopy;
using ::whyChunkCannotPlay;

} // namespace zorvan_lv2
