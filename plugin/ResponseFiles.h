// ResponseFiles: what the effect does with a response file a user chose
// (the panel's load key or a file dropped on it, the LV2 shell's file
// property), off the audio thread. A chosen file becomes a program of the
// effect's library exactly as zorvan-import makes one (importResponse, the
// same refusals), or, chosen before and its program unchanged, is found
// there (nothing written); the program is then placed in the effect's
// library at its location, so that a program change plays it. For a saved
// state, the file it names is made sure of before its chunk is taken: the
// library's copy of the response is used when it is still there (equal to
// the file, or the file gone), else the file is imported again (a new
// machine, another user, a session moved with its file), and the chunk
// then names the copy this library holds. A file that can be had in
// neither way is named as the user knows it (the path chosen, or the
// target of the link a host left in its session).
//
// Also ChosenResponse, SessionFile and SessionResponse. Threads: a worker or the host's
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
// library. Nothing is written for a refused file. readOnlyReason: empty,
// or why the data folder may not be written (every file is then refused
// with it).
ChosenResponse chooseResponse (const std::string& path, const std::string& dataFolder, const std::string& readOnlyReason,
                               PluginEffect& effect);

// The file a saved state names.
struct SessionFile
{
    std::string path;      // absolute, in the system's encoding
    std::string asChosen;  // the path the user chose; empty when the state has none
    std::string savedCopy; // the name of its copy in the library; empty when the state has none
};

// The file as the user knows it: the path as chosen; where the path is a
// link (a host keeps one in its session), its target; else the path.
std::string fileAsUserKnowsIt (const SessionFile& file);

struct SessionResponse
{
    enum class Outcome
    {
        asSaved,  // the library's copy plays, nothing imported
        imported, // the file made a program again (or its program found)
        unusable  // neither: message says why
    };
    Outcome outcome = Outcome::unusable;
    std::string message; // unusable: why; asSaved: a note when the file itself is gone (UTF-8)
    std::string chunk;   // the chunk to take: as saved, or naming this library's copy
    ChosenResponse chosen;
};

// For a state that names the file and holds the chunk.
SessionResponse responseOfSession (const SessionFile& file, const std::string& chunk, const std::string& dataFolder,
                                   const std::string& readOnlyReason, PluginEffect& effect);

// The chunk with every FILENAME equal to from (without regard to case) made
// to; the chunk as it is when it names no such file or cannot be read.
// Names in the chunk's code page (Latin-1).
std::string chunkNamingCopy (const std::string& chunk, const std::string& from, const std::string& to);
