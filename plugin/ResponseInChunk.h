// ResponseInChunk: the state chunk's note of the response file a program
// was made from, beside the program: a RESPONSE element at the head of the
// chunk's SETUP with the file as the user chose it (its file: URI) and the
// name of the library's copy that the program plays (escaped the same way),
// so both stay plain ASCII whatever the names hold:
//   <SETUP><RESPONSE><FILE> file:///home/me/irs/Hall%20A.wav </FILE>
//   <COPY> Hall%20A.wav </COPY></RESPONSE><SELECTEDPROGRAM> 6 </SELECTEDPROGRAM>...
// A chunk without it loads as chunks always did, and a module that knows
// nothing of it passes over it. The element comes from the host: a file
// that is not an absolute local path, or a copy that is not one plain file
// name, makes the note count as absent.
// Pure functions: any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// The file a program of the library was made from.
struct ChosenFile
{
    std::string path;     // as the user chose it (native)
    std::string copyName; // the library's copy in its vector folder (file name, native)
};

// The chunk with the note of file added at the head of its SETUP (the chunk
// unchanged when it has no SETUP element or a note there already).
std::string chunkWithResponse (std::string_view chunk, const ChosenFile& file);

struct ChunkResponse
{
    std::optional<ChosenFile> file; // the note's file, when it has a usable one
    std::string chunk;              // the chunk without the note
};
// The note of a chunk, taken out of it (every note at the head of its
// SETUP goes; the first that names a usable file is the one).
ChunkResponse takeResponseFromChunk (std::string_view chunk);

// The memory location the chunk's SETUP selects; -1 when it names none.
int32_t selectedLocationOf (std::string_view chunk);

// Whether a FILENAME of the chunk names copy (a file name in the chunk's
// code page, Latin-1; compared without regard to case or blanks).
bool chunkNamesFile (std::string_view chunk, std::string_view copy);
