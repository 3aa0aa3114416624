/*
 * Makes program files and changes a library's setup list under a folder lock, with a journal on
 * disk from which a later writer can clear up after one that died. The constructor takes the lock
 * and deals with leftovers first. createFile opens the journal on first use and notes each new
 * file's identity in it; addToList notes the entry before it changes the list. A successful list
 * change ends the transaction and removes the journal, while a destructor reached without one
 * removes the files made.
 */
#include "library/slots/LibraryTransaction.h"

#include "foundation/DebugLog.h"
#include "foundation/TextUtils.h"
#include "platform/os/OsFileNames.h"
#include "platform/os/OsFiles.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <fcntl.h>
#include <set>
#include <unistd.h>

namespace library_transaction
{

constexpr int32_t listBank = 0;
// 1048576 bytes. A larger journal is not parsed: undoDeadWriter notes it and removes none of the
// files it names.
constexpr size_t largestJournalBytes = 1u << 20;
constexpr size_t longestKeptExtensionBytes = 16; // a longer "extension" is part of the stem
constexpr size_t longestShownNameBytes = 80; // of a name a note quotes from a journal

// The journal's lines (LibraryTransaction.h).
constexpr std::string_view journalHead = "zorvan journal 2";
// The blank belongs to each of these prefixes, so what follows the prefix starts right at the
// value.
constexpr std::string_view libraryLine = "library ";
constexpr std::string_view listLine = "list ";
constexpr std::string_view newLine = "new ";
constexpr std::string_view entryLine = "entry ";

// Counts the name as UTF-8 holds it: a Latin-1 byte below 0x80 stays one byte and a higher one
// becomes two, so a name of one accented letter and ".xml" counts 6, not 5.
size_t diskBytesOf (std::string_view latin1)
{
    size_t bytes = 0;
    for (const char c : latin1)
        bytes += static_cast<unsigned char> (c) < 0x80 ? 1 : 2;
    return bytes;
}

// Stem and extension ("" when none, or one too long to be one).
std::pair<std::string, std::string> stemAndExtension (const std::string& name)
{
    // The extension keeps its dot, and the dot counts towards its length. A name whose only dot
    // comes first, such as ".xml", is all stem.
    const size_t dot = name.rfind ('.');
    if (dot == std::string::npos || dot == 0 || name.size () - dot > longestKeptExtensionBytes)
        return { name, std::string () };
    return { name.substr (0, dot), name.substr (dot) };
}

// Names that differ only in letter case or extension get the same key, so "Hall.xml" and
// "HALL.z2p" count as one program.
Text stemKey (const Text& fileName) { return pathFileName (fileName.trim (), true).upper (); }

// A line break ends a journal line, so a name holding one would be read back as two lines.
bool isLineText (std::string_view text) { return text.find ('\n') == std::string_view::npos; }

// A name that stands for one entry of one folder: no separator, no "." or
// "..", no control character, not too long for a disk.
bool isPlainFileName (std::string_view name)
{
    if (name.empty () || name == "." || name == ".." || diskBytesOf (name) > LibraryTransaction::longestFileNameBytes)
        return false;
    // Without the cast, a Latin-1 letter from 0x80 up would be negative where char is signed, and
    // would pass for a control character.
    return std::none_of (
        name.begin (), name.end (), [] (char c) { return c == '/' || c == '\\' || static_cast<unsigned char> (c) < 0x20; });
}

// A name from a journal as a note quotes it.
Text quoted (std::string_view name)
{
    std::string shown (name.substr (0, longestShownNameBytes));
    for (char& c : shown)
        if (static_cast<unsigned char> (c) < 0x20)
            c = '?';
    return Text ("\"") + Text (std::string_view (shown)) + (name.size () > longestShownNameBytes ? "...\"" : "\"");
}

// One "new" line of a journal. Folder and file are known by identity; the name serves only to
// build the path and the notes.
struct JournalFile
{
    os::FolderIdentity folder;
    os::FileIdentity identity;
    Text name;
};

// An empty optional means that the line never came or, for the library, could not be read. A
// repeated list or entry line replaces the earlier one, while files and unread lines add up.
struct JournalRecord
{
    bool current = false; // this version's format
    std::optional<os::FolderIdentity> library;
    std::optional<Text> list;
    std::vector<JournalFile> files;
    std::vector<Text> unreadLines; // lines of no kind it knows, or with bad numbers
    std::optional<Text> entry;
};

// Whole numbers separated by single blanks, then the rest of the line.
bool splitNumbers (std::string_view text, size_t count, std::vector<int64_t>& numbers, std::string_view& rest)
{
    numbers.clear ();
    for (size_t k = 0; k < count; ++k)
    {
        // Every number needs a blank after it, the last one too. With a count of 2, "5 9 a b.xml"
        // gives 5, 9 and the rest "a b.xml", while "5 9" fails.
        const size_t blank = text.find (' ');
        if (blank == std::string_view::npos)
            return false;
        int64_t value = 0;
        const auto [end, error] = std::from_chars (text.data (), text.data () + blank, value);
        // The number must fill the text up to the blank: two blanks in a row, a trailing letter or
        // a value beyond int64_t fails the whole line.
        if (error != std::errc () || end != text.data () + blank)
            return false;
        numbers.push_back (value);
        text.remove_prefix (blank + 1);
    }
    rest = text;
    return true;
}

// The complete lines of a journal (a line cut short by a death is left out).
JournalRecord readJournal (const std::string& bytes)
{
    JournalRecord record;
    size_t start = 0;
    std::vector<int64_t> numbers;
    std::string_view rest;
    for (size_t end = bytes.find ('\n'); end != std::string::npos; start = end + 1, end = bytes.find ('\n', start))
    {
        const std::string_view line = std::string_view (bytes).substr (start, end - start);
        // The first line decides for the whole journal: if it is not the expected head, current
        // stays false and the next pass leaves the loop with nothing else taken.
        if (start == 0)
            record.current = line == journalHead;
        else if (!record.current)
            break;
        else if (line.starts_with (libraryLine) && splitNumbers (line.substr (libraryLine.size ()), 1, numbers, rest))
        {
            // The inode ends the line with no blank after it, which splitNumbers would refuse. So
            // only the device goes through splitNumbers, and the inode is read here and must reach
            // the end of the line.
            int64_t inode = 0;
            const auto [at, error] = std::from_chars (rest.data (), rest.data () + rest.size (), inode);
            if (error == std::errc () && at == rest.data () + rest.size ())
                record.library = os::FolderIdentity { uint64_t (numbers[0]), uint64_t (inode) };
            else
                record.unreadLines.emplace_back (line);
        }
        else if (line.starts_with (listLine))
            record.list = Text (line.substr (listLine.size ()));
        else if (line.starts_with (entryLine))
            record.entry = Text (line.substr (entryLine.size ()));
        else if (line.starts_with (newLine) && splitNumbers (line.substr (newLine.size ()), 6, numbers, rest))
            record.files.push_back ({ { uint64_t (numbers[0]), uint64_t (numbers[1]) },
                { uint64_t (numbers[2]), uint64_t (numbers[3]), numbers[4], numbers[5] }, Text (rest) });
        else if (start > 0)
            record.unreadLines.emplace_back (line);
    }
    return record;
}

bool listNames (const Text& listPath, const Text& fileName)
{
    const ListLocations listed = locationsInList (listPath, listBank);
    const Text key = stemKey (fileName);
    return std::any_of (
        listed.fileNames.begin (), listed.fileNames.end (), [&] (const Text& listedName) { return stemKey (listedName) == key; });
}

// What step 2 could not vouch for: logged, and kept for the writer.
struct LeftoverNotes
{
    std::vector<Text>& notes;

    void add (const Text& note)
    {
        logError (Text ("library writer: ") + note, 1);
        notes.push_back (note);
    }
};

// The writer's own folder whose identity a journal line gives; none when
// it is no folder of the writer's.
std::optional<Text> ownFolderOf (const os::FolderIdentity& identity, const std::vector<Text>& folders)
{
    // The journal gives a folder by device and inode, not by path, so the result is this writer's
    // own spelling of it. A folder whose identity cannot be read is passed over.
    for (const Text& folder : folders)
    {
        os::FolderIdentity own;
        if (os::folderIdentityOf (folder.view (), own) && own == identity)
            return folder;
    }
    return std::nullopt;
}

// A dead writer's journal: the files it made and can vouch for removed
// (unless the list took its entry), everything else left and noted; the
// journal removed.
void undoDeadWriter (const Text& listPath, const Text& journalPath, const std::vector<Text>& folders, LeftoverNotes& notes)
{
    // Needs the list's lock, and must run before this writer opens its own journal, which has the
    // same path.
    const os::EntryKind kind = os::entryKindOf (journalPath.view ());
    if (kind == os::EntryKind::none)
        return;
    const Text journalText = Text ("the journal ") + journalPath;
    std::string bytes;
    std::string failure;
    if (kind != os::EntryKind::regularFile
        || os::readRegularFile (journalPath.view (), largestJournalBytes, bytes, failure) != os::RegularRead::read)
    {
        notes.add (journalText + " is no journal of a writer ("
            + (kind == os::EntryKind::regularFile ? "too large or unreadable" : "no regular file")
            + "): nothing it names was removed");
        os::deleteFile (journalPath.view ());
        return;
    }
    const JournalRecord record = readJournal (bytes);
    os::FolderIdentity here;
    if (!record.current)
        notes.add (journalText + " is of another version or damaged: nothing it names was removed");
    else if (!record.library || !os::folderIdentityOf (pathFolder (journalPath).view (), here) || !(*record.library == here))
        notes.add (journalText
            + " was written in another library (this one is a copy of it, or came from another disk): nothing it names was "
              "removed");
    else
    {
        // The dead writer may have worked on another list in the same folder, so its entry is
        // looked up in the list the journal names. A missing name, or one that is not plain, falls
        // back to listPath.
        const Text listed
            = record.list && isPlainFileName (record.list->view ()) ? pathFolder (journalPath) + *record.list : listPath;
        // The entry line is written before the list changes, so alone it proves nothing. Only if
        // the list really holds the name did the writer finish, and then its files belong to the
        // library and must stay.
        const bool finished = record.entry && listNames (listed, *record.entry);
        for (const Text& line : record.unreadLines)
            notes.add (journalText + ": a line it cannot read, " + quoted (line.view ()) + ", was passed over");
        for (const JournalFile& file : record.files)
        {
            // The name is joined to a folder path below, so one with a separator, such as
            // "../a.xml", has to be turned away first.
            if (!isPlainFileName (file.name.view ()))
            {
                notes.add (journalText + " names " + quoted (file.name.view ()) + ", no file of one folder: left");
                continue;
            }
            const std::optional<Text> folder = ownFolderOf (file.folder, folders);
            if (!folder)
            {
                notes.add (
                    journalText + " names " + quoted (file.name.view ()) + " in a folder that is not this library's: left");
                continue;
            }
            const Text path = *folder + file.name;
            // The order counts: a finished writer's files are not touched, otherwise removal by
            // identity is tried, and a path where nothing stands needs no note. Only something
            // still standing there gets as far as the note.
            if (finished || os::removeIfSame (path.view (), file.identity)
                || os::entryKindOf (path.view ()) == os::EntryKind::none)
                continue;
            notes.add (path + " is no longer the file the writer that died made: left");
        }
    }
    // Done whichever branch was taken, or each later writer would read the same journal and add
    // the same notes again.
    os::deleteFile (journalPath.view ());
}

void removeAbandonedTemporaries (const std::vector<Text>& folders)
{
    std::set<std::string> seen;
    const std::string pattern = std::string (writerTemporaryPrefix) + "*";
    for (const Text& folder : folders)
    {
        // A folder may be given more than once; the set of resolved paths has it searched a single
        // time.
        if (folder.isEmpty () || !seen.insert (os::resolvePath (folder.view ())).second)
            continue;
        std::vector<os::FolderEntry> entries;
        if (!os::listFolderEntries (folder.view (), pattern, entries))
            continue;
        // The prefix is tested again here, so what may be removed does not rest on the listing
        // pattern alone.
        for (const os::FolderEntry& entry : entries)
            if (!entry.isFolder && entry.name.starts_with (writerTemporaryPrefix))
                os::removeIfAbandoned ((folder + Text (std::string_view (entry.name))).view ());
    }
}

// The writer's own folders: those given, the list's, and the one its lock
// guards (where a linked list is written).
std::vector<Text> ownFolders (const Text& listPath, std::vector<Text> folders)
{
    // A repeated folder does no harm: ownFolderOf stops at the first match, and
    // removeAbandonedTemporaries skips a path it has seen.
    folders.push_back (pathFolder (listPath));
    folders.push_back (listLockFolder (listPath));
    return folders;
}

// Step 2 of the protocol, with the lock held.
void removeLeftoversHoldingLock (
    const Text& listPath, const Text& journalPath, const std::vector<Text>& folders, std::vector<Text>& notes)
{
    LeftoverNotes noting { notes };
    undoDeadWriter (listPath, journalPath, folders, noting);
    removeAbandonedTemporaries (folders);
}

Text journalPathOf (const Text& listPath) { return pathFolder (listPath) + LibraryTransaction::journalName; }

// The lock of the list's lock folder. A link changed between the look and
// the lock is looked at again.
void lockList (const Text& listPath, uint32_t waitMillis, std::optional<os::FolderLock>& lock)
{
    constexpr int tries = 3;
    // The wait applies to each attempt, so a link that keeps changing can cost up to three times
    // waitMillis. The optional is filled on return, even when the lock was not obtained, so
    // callers may ask isHeld at once.
    for (int attempt = 0; attempt < tries; ++attempt)
    {
        const Text folder = listLockFolder (listPath);
        // Lets go of the previous folder's lock before the next is asked for, so that no attempt
        // waits while holding another.
        lock.reset ();
        lock.emplace (folder.view (), waitMillis);
        if (!lock->isHeld () || listLockFolder (listPath) == folder)
            return;
    }
}

// Device, then inode: the order in which readJournal takes them.
std::string identityText (const os::FolderIdentity& identity)
{
    return std::to_string (identity.device) + " " + std::to_string (identity.inode);
}

} // namespace library_transaction

using namespace library_transaction;

LibraryTransaction::LibraryTransaction (const Text& listPath, const std::vector<Text>& folders, uint32_t waitMillis)
    : listPath (listPath)
    , journalPath (journalPathOf (listPath))
    , folders (ownFolders (listPath, folders))
{
    lockList (listPath, waitMillis, lock);
    // A lock that cannot be had does not throw. The object stays closed, and createFile, addToList
    // and removeFromList each answer with lockFailure.
    if (!isOpen ())
    {
        lockFailure = Text ("the setup list ") + pathFileName (listPath, false)
            + " cannot be written: its folder cannot be locked: " + Text (std::string_view (lock->failure ()));
        return;
    }
    // this-> is needed: the parameter hides the member, and only the member includes the list's
    // folder and its lock folder.
    removeLeftoversHoldingLock (listPath, journalPath, this->folders, notes);
}

LibraryTransaction::~LibraryTransaction ()
{
    // Without a successful list change no entry stands for the files made, so they are removed
    // again. If the lock was never held, none were made.
    if (!done)
        undo ();
    if (journal >= 0)
        ::close (journal);
}

std::vector<Text> LibraryTransaction::removeLeftovers (const Text& listPath, const std::vector<Text>& folders)
{
    std::vector<Text> notes;
    std::optional<os::FolderLock> lock;
    // With a wait of 0 a list that another writer holds is left alone, and the empty result then
    // looks the same as a library with no leftovers.
    lockList (listPath, 0, lock);
    if (lock->isHeld ())
        removeLeftoversHoldingLock (listPath, journalPathOf (listPath), ownFolders (listPath, folders), notes);
    return notes;
}

ListLocations LibraryTransaction::listed () const { return locationsInList (listPath, listBank); }

Text LibraryTransaction::fittedFileName (const Text& name)
{
    // Room for "-" and the longest number is kept even when no number is needed yet, so that
    // freeName can add any suffix to the result. If the largest number were 999, that would be 1 +
    // 3 = 4 bytes.
    const size_t numberBytes = 1 + std::to_string (largestNameNumber).size ();
    if (diskBytesOf (name.view ()) + numberBytes <= longestFileNameBytes)
        return name;
    auto [stem, extension] = stemAndExtension (name.toStdString ());
    const size_t room = longestFileNameBytes - numberBytes - diskBytesOf (extension);
    // One char is one Latin-1 letter, so a cut from the end never splits a letter, though it may
    // free two disk bytes.
    while (!stem.empty () && diskBytesOf (stem) > room)
        stem.pop_back ();
    // The cut can fall just after a word: "Large Hall" cut to "Large " becomes "Large", with no
    // blank or dot left before the extension.
    while (!stem.empty () && (stem.back () == ' ' || stem.back () == '.'))
        stem.pop_back ();
    return Text (std::string_view (stem + extension));
}

std::optional<LibraryTransaction::FreeName> LibraryTransaction::freeName (
    const Text& folder, const Text& wanted, NameUse use, const std::string* sameBytes) const
{
    // Tries the fitted name as it is, then with numbers before the extension: "Hall.xml",
    // "Hall-2.xml", "Hall-3.xml". The answer is only a look at the disk; createFile still reports
    // nameTaken if something has come to stand there since.
    const Text fitted = fittedFileName (wanted);
    const auto [stem, extension] = stemAndExtension (fitted.toStdString ());
    std::set<Text> listedStems;
    if (use == NameUse::program)
        for (const Text& fileName : listed ().fileNames)
            listedStems.insert (stemKey (fileName));
    for (int32_t n = 1; n <= largestNameNumber; ++n)
    {
        const std::string candidateStem = n == 1 ? stem : stem + "-" + std::to_string (n);
        const Text candidate (std::string_view (candidateStem + extension));
        const Text path = folder + candidate;
        const os::EntryKind kind = os::entryKindOf (path.view ());
        // A file that already holds exactly the wanted bytes is returned as it stands, marked with
        // true. The wanted size is also the read limit, so a longer file is not read in full just
        // to be compared. This comes before the stem tests, which would turn the file down because
        // of its own name.
        if (kind == os::EntryKind::regularFile && sameBytes != nullptr)
        {
            std::string bytes;
            std::string failure;
            if (os::readRegularFile (path.view (), sameBytes->size (), bytes, failure) == os::RegularRead::read
                && bytes == *sameBytes)
                return FreeName { candidate, true };
        }
        // A folder or anything else that is no regular file takes the name as well.
        if (kind != os::EntryKind::none)
            continue;
        if (use == NameUse::program)
        {
            // The library keys a program by its stem: any file of it, or an entry naming it, takes it.
            const Text key = Text (std::string_view (candidateStem)).upper ();
            if (listedStems.count (key) > 0)
                continue;
            const Text bare = folder + Text (std::string_view (candidateStem));
            // Both extensions are tried whatever the candidate's own is: "Hall.xml" is not free
            // while "Hall.z2p" exists.
            if (os::entryKindOf ((bare + ".xml").view ()) != os::EntryKind::none
                || os::entryKindOf ((bare + ".z2p").view ()) != os::EntryKind::none)
                continue;
        }
        return FreeName { candidate, false };
    }
    return std::nullopt;
}

bool LibraryTransaction::openJournal ()
{
    // Opened for the first file only, so a transaction that just changes the list leaves no
    // journal behind.
    if (journal >= 0)
        return true;
    os::FolderIdentity here;
    const Text listName = pathFileName (listPath, false);
    if (!os::folderIdentityOf (pathFolder (journalPath).view (), here) || !isLineText (listName.view ()))
    {
        // Set by hand because createFile turns errno into the reason it reports.
        errno = ENOENT;
        return false;
    }
    const std::string path = os::resolvePath (journalPath.view ());
    // O_TRUNC loses nothing that is still needed, since the constructor has already dealt with a
    // dead writer's journal under the same lock. O_NOFOLLOW makes the open fail if the last part
    // of the path is a symbolic link.
    journal = ::open (path.c_str (), O_WRONLY | O_TRUNC | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (journal < 0)
        return false;
    if (note (std::string (journalHead) + "\n" + std::string (libraryLine) + identityText (here) + "\n" + std::string (listLine)
            + listName.toStdString ()))
        return true;
    // A journal without its head vouches for nothing: none rather than that.
    const int error = errno;
    // Closing and unlinking can change errno, so the cause of the failed write is saved before and
    // put back after.
    removeJournal ();
    errno = error;
    return false;
}

bool LibraryTransaction::note (const std::string& line)
{
    if (journal < 0)
        return false;
    const std::string text = line + "\n";
    size_t written = 0;
    while (written < text.size ())
    {
        // write may take only part of the text; the loop goes on from the first byte not yet
        // written, and repeats a call that a signal interrupted.
        const ssize_t wrote = ::write (journal, text.data () + written, text.size () - written);
        if (wrote < 0 && errno == EINTR)
            continue;
        if (wrote <= 0)
        {
            // A write of 0 bytes sets no errno, yet the callers report one.
            if (wrote == 0)
                errno = ENOSPC;
            return false;
        }
        written += static_cast<size_t> (wrote);
    }
    // A line counts as noted only once it is on the disk. Otherwise a file or list entry could
    // survive a crash that the journal line about it did not.
    return ::fdatasync (journal) == 0;
}

LibraryTransaction::MadeFile LibraryTransaction::createFile (const Text& folder, const Text& name, std::string_view bytes)
{
    MadeFile result;
    result.path = folder + name;
    // Starts out as a failure that blames the file itself; a journal error puts the journal's path
    // here, and success empties it.
    result.unwritablePath = result.path;
    if (!isOpen () || done)
    {
        result.reason = isOpen () ? "the transaction is done" : lockFailure.toStdString ();
        return result;
    }
    // Noted as a plain name in the folder that holds it.
    const Text fileFolder = pathFolder (result.path);
    const Text fileName = pathFileName (result.path, false);
    os::FolderIdentity folderIdentity;
    // The same test that undoDeadWriter applies to names it reads, so a name noted here is not
    // refused there. It also rules out line breaks.
    if (!isPlainFileName (fileName.view ()) || !os::folderIdentityOf (fileFolder.view (), folderIdentity))
    {
        result.reason = "no file name in a folder";
        return result;
    }
    if (!openJournal ())
    {
        result.reason = std::strerror (errno);
        result.unwritablePath = journalPath;
        return result;
    }
    int journalError = 0;
    // createNewFile calls this with the new file's identity. The fields must keep the order
    // readJournal expects: two numbers for the folder, four for the file, and the name last
    // because it may contain blanks.
    const auto noteIdentity = [&] (const os::FileIdentity& identity)
    {
        const bool noted = note (std::string (newLine) + identityText (folderIdentity) + " " + std::to_string (identity.device)
            + " " + std::to_string (identity.inode) + " " + std::to_string (identity.sizeBytes) + " "
            + std::to_string (identity.modifiedNanos) + " " + fileName.toStdString ());
        // Kept at once, since later calls inside createNewFile may overwrite errno before it
        // returns.
        journalError = noted ? 0 : errno;
        return noted;
    };
    os::FileIdentity identity;
    std::string failure;
    const os::NewFile outcome
        = os::createNewFile (result.path.view (), bytes, writerTemporaryPrefix, identity, failure, noteIdentity);
    if (outcome != os::NewFile::made)
    {
        result.nameTaken = outcome == os::NewFile::nameTaken;
        result.reason = result.nameTaken ? "something stands at that name"
            : journalError != 0          ? std::strerror (journalError)
                                         : failure;
        if (journalError != 0)
            result.unwritablePath = journalPath;
        return result;
    }
    // The identity is kept beside the path so that undo removes this very file and not another
    // that has since taken its name.
    made.push_back ({ result.path, identity });
    result.done = true;
    result.unwritablePath = Text ();
    return result;
}

ListUpdateResult LibraryTransaction::addToList (const ListedProgram& program, int32_t location, ExistingEntry existing)
{
    if (!isOpen () || done)
        return ListUpdateResult { false, -1, isOpen () ? Text ("the transaction is done") : lockFailure,
            ListRefusal::unwritable };
    // With no file made there is nothing for a later writer to undo, so no line is needed.
    // Otherwise the entry must be on disk before the list changes: if the process dies in between,
    // the next writer looks for it in the list and keeps or removes the files accordingly.
    if (!made.empty ()
        && (!isLineText (program.fileName.view ()) || !note (std::string (entryLine) + program.fileName.toStdString ())))
        return ListUpdateResult { false, -1, journalPath + ": cannot be written (" + Text (std::strerror (errno)) + ")",
            ListRefusal::unwritable };
    const ListUpdateResult added = addProgramToListHoldingLock (listPath, listBank, program, location, existing);
    // A refusal leaves the files and the journal in place, so the caller may try again or let the
    // destructor undo. Another try adds a second entry line, and readJournal keeps the last one.
    if (added.done)
    {
        done = true;
        removeJournal ();
    }
    return added;
}

ListUpdateResult LibraryTransaction::removeFromList (const ListRemoval& removal)
{
    if (!isOpen () || done)
        return ListUpdateResult { false, -1, isOpen () ? Text ("the transaction is done") : lockFailure,
            ListRefusal::unwritable };
    const ListUpdateResult removed = removeProgramFromListHoldingLock (listPath, listBank, removal);
    // A removal settles the transaction just as an addition does: files made earlier in it stay,
    // and further calls are refused.
    if (removed.done)
    {
        done = true;
        removeJournal ();
    }
    return removed;
}

void LibraryTransaction::undo ()
{
    for (auto it = made.rbegin (); it != made.rend (); ++it)
        os::removeIfSame (it->path.view (), it->identity);
    made.clear ();
    // The journal goes last: if the process dies among the removals above, the next writer can
    // still finish them from it.
    removeJournal ();
}

void LibraryTransaction::removeJournal ()
{
    // With no journal open, whatever stands at that path is not this transaction's to unlink.
    if (journal < 0)
        return;
    ::close (journal);
    // Makes a second call do nothing and lets openJournal start a fresh journal if another file is
    // made.
    journal = -1;
    ::unlink (os::resolvePath (journalPath.view ()).c_str ());
}
