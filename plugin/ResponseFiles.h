// ResponseFiles: what the effect does with a response file a user chose
// (the panel's load key or a file dropped on it, the LV2 shell's file
// property), off the audio thread. A chosen file becomes a program of the
// effect's library exactly as zorvan-import makes one (importResponse, the
// same refusals), or, chosen before and its program unchanged, is found
// there (nothing written); the program is then placed in the effect's
// library at its location, so that a program change plays it. For a saved
// state, the file it names is made sure of before its chunk is taken: the
// library's copy of the response is used when it is still there and equal,
// else the file is imported again (a new machine, another user, a session
// moved with its file), and the chunk then names the copy this library
// holds.
//
// Also ChosenResponse and SessionResponse. Threads: a worker or the host's
// thread (file I/O, the library's list lock, a few FFTs); never the audio
// thread.
#pragma once

#include "library/import/ResponseLevel.h"

#include <cstdint>
#include <string>
#include <vector>

class PluginEffect;

struct ChosenResponse
{
    bool done = false;
    std::string message;             // a refusal: the import's message (UTF-8)
    int32_t location = -1;           // of the program; -1 when not known
    std::string name;                // the program's name (UTF-8)
    std::string copyName;            // the response's copy in the library's vector folder (file name, UTF-8)
    bool reused = false;             // the program this file made before (nothing written)
    LevelEstimate level;             // at the program's gain
    std::vector<std::string> report; // the import's lines
};

// The file at path (absolute, in the system's encoding) made a program of
// the library of the data folder (native, with its final '/'), or found
// there as the program it made before; its program placed in the effect's
// library. Nothing is written for a refused file.
ChosenResponse chooseResponse (const std::string& path, const std::string& dataFolder, PluginEffect& effect);

struct SessionResponse
{
    bool done = false;
    std::string message; // why the state's file cannot be had (UTF-8)
    std::string chunk;   // the chunk to take: as saved, or naming this library's copy
    ChosenResponse chosen;
};

// For a state that names the file at path with its copy savedCopyName (a
// file name; empty when the state has none) and holds the chunk.
SessionResponse responseOfSession (const std::string& path, const std::string& savedCopyName, const std::string& chunk,
                                   const std::string& dataFolder, PluginEffect& effect);

// The chunk with every FILENAME equal to from (without regard to case) made
// to; the chunk as it is when it names no such file or cannot be read.
// Names in the chunk's code page (Latin-1).
std::string chunkNamingCopy (const std::string& chunk, const std::string& from, const std::string& to);
