// ResponseFiles: what the effect does with a response file a user chose
// (the panel's load key, a file dropped on it, previous and next, the LV2
// shell's file property), off the audio thread. A chosen file is an
// audition: read and levelled as zorvan-import reads it (auditionResponse,
// the same refusals), its copy kept in the library's auditions folder and
// its program placed in the audition slot of the effect's library (no
// location of it), so that a program change to that slot plays it; the
// library's list is not touched. Keeping it (keepAudition) makes it a
// listed program through the library's transaction, as the import does
// (an equal program already listed is the one). For a saved state, the
// file it names is made sure of before its chunk is taken: the program
// plays as saved where this library holds what it names (the audition's
// copy, or a listed program at the very location), else the file is tried
// again as an audition and the chunk moved to the audition slot; a file
// that can be had in neither way is named as the user knows it (the path
// chosen, or the target of the link a host left in its session).
//
// Also ChosenResponse, SessionFile and SessionResponse. Threads: a worker or the host's
// thread (file I/O, the library's list lock, a few FFTs); never the audio
// thread.
#pragma once

#include "library/import/ResponseImport.h"
#include "library/import/ResponseLevel.h"

#include <cstdint>
#include <string>
#include <vector>

class PluginEffect;

struct ChosenResponse
{
    bool done = false;
    bool audition = false;           // tried, not listed: it plays from the audition slot
    std::string message;             // a refusal: the import's message (UTF-8)
    int32_t location = -1;           // of the program: a location of the library, or the audition slot; -1 when not known
    std::string name;                // the program's name (UTF-8)
    std::string copyName;            // the response's copy as the program names it in the vector folder (UTF-8)
    bool reused = false;             // the program this file made before (nothing written)
    LevelEstimate level;             // at the program's gain
    ImportResult result;             // what the import did, as data, for the readers that word it
    std::vector<std::string> report; // the import's lines
};

// The file at path (absolute, in the system's encoding) tried as an
// audition in the library of the data folder (native, with its final
// '/'): its copy in the auditions folder, its program placed in the
// effect's audition slot. Nothing is listed, and nothing is written for a
// refused file. readOnlyReason: empty, or why the data folder may not be
// written (every file is then refused with it).
ChosenResponse chooseResponse (const std::string& path, const std::string& dataFolder, const std::string& readOnlyReason,
                               PluginEffect& effect);

// The audition whose copy the program names (copyName, "Auditions/...")
// kept: made a listed program of the library by the import, under the name
// the user chose the file by (shownFileName), through the library's
// transaction; an equal program already listed is the one (reused). The
// program is placed in the effect's library at its location.
ChosenResponse keepAudition (const std::string& copyName, const std::string& shownFileName, const std::string& dataFolder,
                             const std::string& readOnlyReason, PluginEffect& effect);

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
