// FileUtils: the system's plain functions on files and folders: folder
// listings, folder chains, emptying a folder, directory test, file dates
// and the day clock, the module's own path and a small text-file writer.
// Paths are the Windows kind (any case, '\' or '/'); they are resolved by
// the platform layer, and nothing here changes the process's current
// directory. No function reports an error: each fails quietly as stated.
#pragma once

#include "foundation/Text.h"
#include "foundation/PointerArray.h"
#include "platform/os/OsFiles.h"

#include <cstdint>
#include <cstdio>
#include <string>

// Lists the files of folder that match filePattern ("*", "*.xml", a
// relative pattern is taken in the folder), then, unless folderPattern is
// exactly "0", the sub-folders that match folderPattern and whose names do
// not begin with '.'. Each group comes in the file system's listing order
// (names compared without case). names is re-created with count elements;
// a folder that cannot be listed gives count 0 and an empty array. An
// entry that would be listed but whose name on disk Latin-1 cannot hold is
// left out with an error line in the log, and counted in leftOutCount.
void listFolder (const Text& folder, const Text& filePattern, CountedArray<Text>& names, int32_t& count,
                 const Text& folderPattern, int32_t* leftOutCount = nullptr);

bool directoryExists (const Text& path); // a folder we may enter

// Creates every folder of the path's folder part, from the top down
// ("C:\a\b\file.txt" creates \a\ and \a\b\; a drive letter has no meaning
// here and is dropped). A relative folder part stays relative. Existing
// folders, and folders that cannot be made, are passed over.
void createFolderChain (const Text& path);

// Makes one folder (its parent must exist). False when it exists already
// or cannot be made.
bool makeFolder (const Text& path);

// Deletes a file (never a folder), found as the platform resolves paths
// (any case); read-only files stay. False when nothing was deleted.
bool deleteFile (const Text& path);

// Deletes the files directly in folder (not its sub-folders, not their
// contents, not an entry named exactly "0"); read-only files stay. The
// separator between folder and name is added when the folder lacks it.
void emptyFolder (const Text& folder);

// The last-write time of a readable file as local time; false when the
// file cannot be opened.
bool fileDateLocal (const Text& path, os::LocalDateTime& date);

// The local last-write time in days since 30 December 1899 00:00 (the
// fraction is the time of day); 0 when the file cannot be opened.
double fileDateDays (const Text& path);

// Day number of a local date and time, as fileDateDays counts.
double localTimeToDays (const os::LocalDateTime& date);

// The file name of the module holding addressInModule (null: the module
// holding this code), split: folderOut receives its folder with the final
// separator, the result is the file name without its extension.
Text modulePath (const void* addressInModule, Text& folderOut);

// Days since the millisecond clock started (ms * 0.001 / 86400); wraps
// with the 32-bit millisecond count.
double clockDays();

// Writes the text and a line end in Windows text form (every "\n" as
// "\r\n"), replacing the file only when all is written. False on failure;
// the old file then stays.
bool writeTextFile (const Text& path, const Text& text);

// fopen on the resolved path; null when it cannot be opened.
std::FILE* openPathFile (const Text& path, const char* mode);

// A native folder path (UTF-8, '/' separators) with its final '/', ready
// for a name to be appended ("" becomes "/").
inline std::string withFinalSlash (std::string folder)
{
    if (folder.empty () || folder.back () != '/')
        folder += '/';
    return folder;
}
