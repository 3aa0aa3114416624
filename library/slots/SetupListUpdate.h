// SetupListUpdate: adds a program to a setup list on disk, or takes one out
// of it, so that a program written into the program folder (a save from
// the panel, an imported response) is in the library in every later
// session. Any number of writers may change one list at once (instances of
// the module in one process, hosts in other processes, the import
// command): none loses another's entry.
//
// Where an entry lands: the boot reads a list into its bank in SEQUENCE
// order (the list's own sort, SetupLists.h), each entry into the first slot
// not used from bank x 100 on, so into an empty bank the k-th entry of that
// order lands at location bank x 100 + k: a location is an entry's rank,
// not its SEQUENCE. A new entry gets the SEQUENCE max (its location,
// largest SEQUENCE + 1): above every other, so that it is placed last
// whatever gaps the numbers have, and equal to its location where they have
// none (as saveBank numbers a list). Locations hold while every listed
// program loads: one that does not leaves no gap, and those after it move
// up one.
//
// How a list changes: each change takes the lock of the list's folder
// (os::FolderLock), reads the list from disk inside it, splices the change
// into the list's own bytes (every other byte stays as it was), checks that
// the result reads back as the old list with exactly that change, writes it
// to a temporary file in the same folder (synced) and renames that over the
// list. Nothing read before the lock is written back. A refusal writes
// nothing.
//
// A list that is a symbolic link is one list with the file it leads to,
// whoever reaches it: every writer locks the folder that holds that file
// (listLockFolder), for the whole change, and writes through the link (the
// file is replaced, the link stays). Two libraries whose lists lead to one
// file so never refuse or lose each other's entries. A pipe, a device or a
// folder at the list's name is refused, never waited on. The temporary file is named
// writerTemporaryPrefix and six random characters: a writer that finds one
// nobody holds knows its writer died, and removes it (LibraryTransaction).
//
// Threads: any but the audio thread (file I/O, and a lock that another
// process may hold); the lock is held for one read and one write of one
// small file, at most listLockWaitMillis waited for.
#pragma once

#include "foundation/Text.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// A program as a list entry names it.
struct ListedProgram
{
    Text fileName; // relative to the program folder, with or without extension
    Text vectorSubPath { "0" }; // VECTORSUBPATH; "0": none
};

// What to do when the location wanted holds an entry already.
enum class ExistingEntry
{
    refuse,
    replace // the entry keeps its SEQUENCE and LOAD mark and names the new program
};

// Why a change was refused.
enum class ListRefusal
{
    none,
    locationTaken, // the location holds an entry (and it was not to be replaced)
    locationOutOfReach, // below the bank, or past the next location the list places
    full, // no location or no SEQUENCE number left
    notListable, // a name the list cannot hold
    notFound, // nothing to take out
    unreadable, // the list cannot be read, or not as a list
    unwritable // the list cannot be written (or locked)
};

struct ListUpdateResult
{
    bool done = false; // the list was changed (a refusal changed nothing)
    int32_t location = -1; // the location taken, replaced or emptied; -1 when none
    Text message; // what happened or why not, for the user
    ListRefusal refusal = ListRefusal::none;
};

struct ListLocations
{
    bool readable = false; // a list that does not exist is readable and empty
    std::vector<int32_t> locations; // ascending: bank x 100, bank x 100 + 1, ...
    std::vector<Text> fileNames; // the FILENAME of each location's entry, as the list gives it
    Text message; // why the list cannot be read
};

// Which entry to take out: the one at location when it is 0 or above, else
// every entry naming fileName (compared as the library keys programs: the
// upper-cased stem).
struct ListRemoval
{
    int32_t location = -1;
    Text fileName;
};

inline constexpr int32_t firstFreeListLocation = -1; // addProgramToList: the next location, whatever it is then
inline constexpr uint32_t listLockWaitMillis = 10000;
// The start of the name of every temporary file a writer of the library
// makes (the list's, and LibraryTransaction's new files).
inline constexpr std::string_view writerTemporaryPrefix = ".zorvan-partial-";

// The locations the list's entries take when the boot places them.
ListLocations locationsInList (const Text& listPath, int32_t bank);
// The location a new entry would take now; -1 when the list cannot be read
// or has no location left.
int32_t firstFreeLocationAfterThoseInUse (const Text& listPath, int32_t bank);
// Adds the program at wantedLocation (or at the first free location). A
// location in use is refused or replaced as existing says; a location past
// the first free one cannot be reached (the boot leaves no gaps) and is
// refused. A list that does not exist is made, in a folder that does.
ListUpdateResult addProgramToList (
    const Text& listPath, int32_t bank, const ListedProgram& program, int32_t wantedLocation, ExistingEntry existing);
// Takes the entry (or entries) out; the entries after it move up one
// location each.
ListUpdateResult removeProgramFromList (const Text& listPath, int32_t bank, const ListRemoval& removal);

// The folder whose lock guards a list: the folder of the file the list's
// name leads to, every link followed; the list's own folder when it is no
// link, or a link that leads nowhere.
Text listLockFolder (const Text& listPath);

// The same two changes for a caller that holds the lock of
// listLockFolder (listPath) already (LibraryTransaction).
ListUpdateResult addProgramToListHoldingLock (
    const Text& listPath, int32_t bank, const ListedProgram& program, int32_t wantedLocation, ExistingEntry existing);
ListUpdateResult removeProgramFromListHoldingLock (const Text& listPath, int32_t bank, const ListRemoval& removal);

// ---- The same on a list's bytes (no lock, no file), for tests and fuzzing ----

struct ListTextChange
{
    ListUpdateResult result;
    std::string text; // the whole new list when result.done
};

// listText: the file's bytes; none when there is no file. listName names
// the list in messages.
ListLocations locationsInListText (const std::optional<std::string>& listText, int32_t bank, const Text& listName);
ListTextChange addProgramToListText (const std::optional<std::string>& listText, int32_t bank, const ListedProgram& program,
    int32_t wantedLocation, ExistingEntry existing, const Text& listName);
ListTextChange removeProgramFromListText (
    const std::optional<std::string>& listText, int32_t bank, const ListRemoval& removal, const Text& listName);
