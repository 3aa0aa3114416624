// AuditionCopies: where a response a user tries from the panel plays from.
// Its copy lives in the library's own vector folder, in the sub-folder
// "Auditions/", so that the program that plays it names it as every
// program names its files (FILENAME "Auditions/Hall-<hash>.wav", inside
// the library's folders) and a session saved with it finds it again in the
// same library, whether or not the user kept the response and whether or
// not the file is still where it was chosen. The copy's name is the file's
// stem and the 64-bit FNV-1a hash of its bytes: the same response tried
// twice, or from two instances, is one copy; another file of the same
// name is another copy; a copy is never overwritten.
//
// A copy is "used" (its modification time set to now) whenever it is
// auditioned, restored with a session or saved into one. The folder is
// kept bounded: a copy no program file of the library names and unused
// for unusedDays is removed; beyond largestCopyCount copies or
// largestTotalBytes, the least recently used of those no program names go
// first, never one used within the last hour (an instance may be playing
// it). Cleaning runs when a copy is written and when an instance starts.
//
// Threads: any but the audio thread (file I/O); no state.
#pragma once

#include "foundation/Text.h"

#include <cstdint>
#include <string>
#include <vector>

namespace audition_copies
{

inline constexpr const char* subFolder = "Auditions/"; // in the vector folder
inline constexpr int32_t unusedDays = 60;
inline constexpr int32_t largestCopyCount = 200;
inline constexpr int64_t largestTotalBytes = int64_t (2) << 30;
inline constexpr int32_t recentlyUsedSeconds = 3600;

// The name a copy of bytes gets, from the user's file name (its stem
// cleaned as the import cleans names) and the extension: "Hall-0123456789abcdef.wav".
Text copyNameFor (const Text& cleanedStem, const Text& extension, const std::string& bytes);

// Whether a file name a program names is an audition copy ("Auditions/...").
bool isAuditionCopy (const Text& fileName);

struct WrittenCopy
{
    bool done = false;
    bool wasThere = false; // an equal copy stood there already
    Text path; // the copy's path
    std::string failure; // why not done
};

// The copy of bytes under name in the auditions folder of vectorFolder (made
// when missing), used now.
WrittenCopy writeCopy (const Text& vectorFolder, const Text& name, const std::string& bytes);

// Marks the copy at path used now; false when it is not there.
bool markUsed (const std::string& path);

struct Cleaning
{
    int32_t removed = 0;
    int32_t kept = 0;
    int64_t keptBytes = 0;
};

// Cleans the auditions folder of vectorFolder as said above. programFolder
// holds the library's program files: a copy one of them names stays.
Cleaning clean (const Text& vectorFolder, const Text& programFolder);

} // namespace audition_copies
