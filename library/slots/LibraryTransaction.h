// LibraryTransaction: one write into a program library, whoever writes (a
// response's import from the command line, the renderer or the LV2 shell;
// the panel's SAVEAS; a program taken out of the list). The lock of the
// folder that holds the setup list (listLockFolder: the file a linked list
// leads to) is taken first and held to the end, so the location and the
// file names are chosen, the files made and the list's entry spliced in
// while no other writer of the list runs, in this process or another.
//
// The protocol:
//  1. Lock: the list's lock folder's os::FolderLock, waited for at most
//     waitMillis.
//  2. Leftovers of writers that died (killed, or the machine off): the
//     journal of one that did not finish names the files it made; those it
//     can vouch for are removed, unless the list names its entry (it died
//     once its entry was in: only the journal goes). Temporary files
//     (writerTemporaryPrefix) that no process holds are removed from the
//     library's own folders.
//  3. Names and location are chosen (freeName, listed): a name is free
//     where nothing stands under it in any case (file, folder, pipe,
//     link), and for a program where no program file of its stem (.xml or
//     .z2p) and no list entry of its stem is; a file of equal bytes is
//     found to reuse. Nothing is opened but regular files.
//  4. Files (createFile): each is written under a temporary name and
//     synced, noted in the journal with its identity, and linked to its
//     name only where nothing stands: no file is ever replaced.
//  5. The entry (addToList): spliced into the list (SetupListUpdate); the
//     journal goes; the transaction is done.
// A transaction that ends before it is done (a refusal, an exception)
// removes the files it made, while they are still the files it made, and
// nothing else.
//
// The journal (journalName, beside the list) is data a library carries
// wherever it is copied, so nothing in it can lead a writer elsewhere:
//   zorvan journal 2
//   library <device> <inode>        the folder the journal stands in
//   list <file name>                the list changed, in that folder
//   new <folder device> <folder inode> <device> <inode> <bytes> <modified ns> <file name>
//   entry <program file name>       before the entry is spliced in
// A file is named by a plain name inside a folder known by its identity,
// and is removed only when that folder is one of the writer's own (the
// list's, the lock folder, those it was given), the journal was written
// in this folder (not a copy of the library, nor one moved to another
// disk), and the file at the name is still the one the dead writer made:
// same device, inode, size and modification time (a file that never got
// its name has none of them). A journal of another format or another
// library, and every line it cannot vouch for, remove nothing: they are
// logged (leftoverNotes), and the journal goes.
//
// Owner: one thread, for one short write; never the audio thread (file
// I/O, and a lock another process may hold).
#pragma once

#include "foundation/Text.h"
#include "library/slots/SetupListUpdate.h"
#include "platform/os/OsFileEntries.h"
#include "platform/os/OsFileLock.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class LibraryTransaction
{
public:
    static constexpr size_t longestFileNameBytes = 255; // of a name on disk (UTF-8), as Linux file systems take it
    static constexpr int32_t largestNameNumber = 999; // "-2" to "-999" before the extension
    static constexpr const char* journalName = ".zorvan-journal"; // in the list's folder

    // listPath: the setup list of the library (its bank 0); folders: those
    // the writer will make files in, each with its trailing separator.
    LibraryTransaction (const Text& listPath, const std::vector<Text>& folders, uint32_t waitMillis = listLockWaitMillis);
    ~LibraryTransaction ();
    LibraryTransaction (const LibraryTransaction&) = delete;
    LibraryTransaction& operator= (const LibraryTransaction&) = delete;

    bool isOpen () const { return lock && lock->isHeld (); }
    // Why the transaction is not open: the lock's reason.
    const Text& failure () const { return lockFailure; }
    bool isDone () const { return done; }

    // The list's entries as they are now.
    ListLocations listed () const;

    enum class NameUse
    {
        file, // a file of its own (a response's copy)
        program // a program file: its stem is the program's key in the library
    };
    struct FreeName
    {
        Text name;
        bool equalFile = false; // a regular file of the same bytes stands there: use it
    };
    // wanted, fitted (fittedFileName), or its stem followed by "-2" ...
    // "-999": the first that is free, or that holds sameBytes (when given).
    // None when every one is taken.
    std::optional<FreeName> freeName (const Text& folder, const Text& wanted, NameUse use, const std::string* sameBytes) const;

    struct MadeFile
    {
        bool done = false;
        bool nameTaken = false; // something stood at the name (nothing made)
        Text path;
        std::string reason; // the system's reason when not done
        Text unwritablePath; // when not done: what could not be written (the file, or the journal beside the list)
    };
    // A new file folder + name holding bytes (step 4).
    MadeFile createFile (const Text& folder, const Text& name, std::string_view bytes);

    // The entry spliced into the list (step 5); done when the list took it.
    ListUpdateResult addToList (const ListedProgram& program, int32_t location, ExistingEntry existing);
    // An entry taken out of the list; done when it was.
    ListUpdateResult removeFromList (const ListRemoval& removal);

    // What step 2 left and why (a journal or a line it could not vouch
    // for); each is in the debug log too.
    const std::vector<Text>& leftoverNotes () const { return notes; }

    // Step 2 alone, at a plug-in's start: only when the lock is free at
    // once. Gives the notes.
    static std::vector<Text> removeLeftovers (const Text& listPath, const std::vector<Text>& folders);

    // name with its stem shortened (whole characters, blanks and dots at its
    // end dropped) so that the name and its numbered variants fit
    // longestFileNameBytes on disk.
    static Text fittedFileName (const Text& name);

private:
    struct Made
    {
        Text path;
        os::FileIdentity identity;
    };

    bool openJournal (); // made with its head lines, synced; false when it cannot be written
    bool note (const std::string& line); // one journal line, synced; false when it cannot be written
    void undo (); // removes what was made, and the journal
    void removeJournal ();

    Text listPath;
    Text journalPath; // the list's folder + journalName
    std::vector<Text> folders; // the writer's own: those given, the list's folder, the lock folder
    std::optional<os::FolderLock> lock; // the list's lock folder's, held for the whole transaction
    Text lockFailure; // why the lock is not held
    std::vector<Text> notes; // what step 2 left, and why
    int journal = -1; // the open journal, from the first file made
    std::vector<Made> made; // the files this transaction made, in order
    bool done = false; // the list took the entry
};
