// SessionChunks: what a host's saved state holds that decides whether its
// program plays here, and the program that stands in for one that cannot:
// the library's own at the state's location, else the one playing, else
// location 0's, with the state's level, faders and gains. Read from disk:
// the effect reads its library only at its boot, which a restored state
// may come before. Used by the VST chunk and the LV2 state alike.
// Pure functions over files: any thread but the audio thread.
#pragma once

#include <cstdint>
#include <string>

// Empty when the chunk's selected program can play from the library of the
// data folder; else why not (its response file or its memory location
// missing), in a few words.
std::string whyChunkCannotPlay (const std::string& chunk, const std::string& dataFolder);

// The memory location the chunk selects when its program plays the copy
// named (a file name of the vector folder); -1 otherwise.
int32_t locationPlayingCopy (const std::string& chunk, const std::string& copyName);

struct ChunkFallback
{
    std::string chunk; // empty when the library has no program to play
    int32_t location = -1;
    std::string programName; // UTF-8
};

// In place of a chunk whose program cannot play here: the program the
// library of the data folder lists at the chunk's selected location, else
// the one at playingLocation, else location 0's, whichever can play first,
// with the chunk's level, faders and gains (MIX1 to MIX8, GAININ, GAINOUT);
// an empty chunk when none can. Read from disk: the effect reads its
// library only at its boot, which a restored state may come before.
ChunkFallback fallbackChunk (const std::string& chunk, int32_t playingLocation, const std::string& dataFolder);


// Whether the library of the data folder lists, at the chunk's selected
// location, the program file the chunk's program came from (its
// ORIGINALFILENAME, compared without regard to case or extension): the
// location the chunk names is then this library's own.
bool listsChunkProgram (const std::string& chunk, const std::string& dataFolder);

// The chunk with its program moved to the audition slot (SELECTEDPROGRAM
// and SEQUENCE) and every FILENAME equal to fromCopy (without regard to
// case) made toCopy: a response the session played, tried again here
// rather than taken for a program of this library. The chunk as it is when
// it cannot be read. Names in the chunk's code page (Latin-1).
std::string chunkAtAudition (const std::string& chunk, const std::string& fromCopy, const std::string& toCopy);
