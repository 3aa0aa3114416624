#include "library/slots/LibraryTransaction.h"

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
constexpr size_t largestJournalBytes = 1u << 20;
constexpr size_t longestKeptExtensionBytes = 16; // a longer "extension" is part of the stem

// Journal lines: "list <path>" first (the list the writer changes: another
// list may share its folder), "planned <path>" before a file gets its name,
// "made <device> <inode> <path>" once it has it, "dropped <path>" when it
// did not get it, "entry <file name>" before the list's entry is spliced in.
constexpr std::string_view listLine = "list ";
constexpr std::string_view plannedLine = "planned ";
constexpr std::string_view madeLine = "made ";
constexpr std::string_view droppedLine = "dropped ";
constexpr std::string_view entryLine = "entry ";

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
    const size_t dot = name.rfind ('.');
    if (dot == std::string::npos || dot == 0 || name.size () - dot > longestKeptExtensionBytes)
        return { name, std::string () };
    return { name.substr (0, dot), name.substr (dot) };
}

Text stemKey (const Text& fileName) { return pathFileName (fileName.trim (), true).upper (); }

bool isLineText (std::string_view text) { return text.find ('\n') == std::string_view::npos; }

struct JournalRecord
{
    std::optional<Text> list;
    std::vector<Text> planned;
    std::vector<Text> dropped;
    std::vector<std::pair<Text, os::FileIdentity>> made;
    std::optional<Text> entry;
};

std::optional<uint64_t> numberOf (std::string_view text)
{
    uint64_t value = 0;
    const auto [end, error] = std::from_chars (text.data (), text.data () + text.size (), value);
    if (error != std::errc () || end != text.data () + text.size ())
        return std::nullopt;
    return value;
}

// The complete lines of a journal (a line cut short by a death is left out).
JournalRecord readJournal (const std::string& bytes)
{
    JournalRecord record;
    size_t start = 0;
    for (size_t end = bytes.find ('\n'); end != std::string::npos; start = end + 1, end = bytes.find ('\n', start))
    {
        const std::string_view line = std::string_view (bytes).substr (start, end - start);
        if (line.starts_with (listLine))
            record.list = Text (line.substr (listLine.size ()));
        else if (line.starts_with (plannedLine))
            record.planned.emplace_back (line.substr (plannedLine.size ()));
        else if (line.starts_with (droppedLine))
            record.dropped.emplace_back (line.substr (droppedLine.size ()));
        else if (line.starts_with (entryLine))
            record.entry = Text (line.substr (entryLine.size ()));
        else if (line.starts_with (madeLine))
        {
            const std::string_view rest = line.substr (madeLine.size ());
            const size_t first = rest.find (' ');
            const size_t second = first == std::string_view::npos ? first : rest.find (' ', first + 1);
            if (second == std::string_view::npos)
                continue;
            const std::optional<uint64_t> device = numberOf (rest.substr (0, first));
            const std::optional<uint64_t> inode = numberOf (rest.substr (first + 1, second - first - 1));
            if (device && inode)
                record.made.emplace_back (Text (rest.substr (second + 1)), os::FileIdentity { *device, *inode });
        }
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

// A dead writer's journal undone (its files removed unless the list took
// its entry) and removed; the folders it made files in are added.
void undoDeadWriter (const Text& listPath, const Text& journalPath, std::vector<Text>& folders)
{
    std::string bytes;
    std::string failure;
    if (os::readRegularFile (journalPath.view (), largestJournalBytes, bytes, failure) != os::RegularRead::read)
    {
        if (os::entryKindOf (journalPath.view ()) == os::EntryKind::regularFile)
            os::deleteFile (journalPath.view ()); // too large to be ours
        return;
    }
    const JournalRecord record = readJournal (bytes);
    const bool finished = record.entry && listNames (record.list.value_or (listPath), *record.entry);
    for (const auto& [path, identity] : record.made)
    {
        folders.push_back (pathFolder (path));
        if (!finished)
            os::removeIfSame (path.view (), identity);
    }
    for (const Text& path : record.planned)
    {
        folders.push_back (pathFolder (path));
        const bool settled
            = std::any_of (record.made.begin (), record.made.end (), [&] (const auto& m) { return m.first == path; })
            || std::find (record.dropped.begin (), record.dropped.end (), path) != record.dropped.end ();
        // Died between its link and its note: the file at the name is the one it made.
        os::FileIdentity identity;
        if (!finished && !settled && os::entryKindOf (path.view ()) == os::EntryKind::regularFile
            && os::identityOf (path.view (), identity))
            os::removeIfSame (path.view (), identity);
    }
    os::deleteFile (journalPath.view ());
}

void removeAbandonedTemporaries (const std::vector<Text>& folders)
{
    std::set<std::string> seen;
    const std::string pattern = std::string (writerTemporaryPrefix) + "*";
    for (const Text& folder : folders)
    {
        if (folder.isEmpty () || !seen.insert (os::resolvePath (folder.view ())).second)
            continue;
        std::vector<os::FolderEntry> entries;
        if (!os::listFolderEntries (folder.view (), pattern, entries))
            continue;
        for (const os::FolderEntry& entry : entries)
            if (!entry.isFolder && entry.name.starts_with (writerTemporaryPrefix))
                os::removeIfAbandoned ((folder + Text (std::string_view (entry.name))).view ());
    }
}

// Step 2 of the protocol, with the lock held.
void removeLeftoversHoldingLock (const Text& listPath, const Text& journalPath, std::vector<Text> folders)
{
    undoDeadWriter (listPath, journalPath, folders);
    folders.push_back (pathFolder (listPath));
    // A list that is a link is written beside the file it leads to.
    if (os::entryKindOf (listPath.view ()) == os::EntryKind::link)
        if (const std::string linked = os::linkedFileOf (listPath.view ()); !linked.empty ())
            folders.push_back (pathFolder (Text (std::string_view (linked))));
    removeAbandonedTemporaries (folders);
}

Text journalPathOf (const Text& listPath) { return pathFolder (listPath) + LibraryTransaction::journalName; }

} // namespace library_transaction

using namespace library_transaction;

LibraryTransaction::LibraryTransaction (const Text& listPath, const std::vector<Text>& folders, uint32_t waitMillis)
    : listPath (listPath)
    , journalPath (journalPathOf (listPath))
    , lock (pathFolder (listPath).view (), waitMillis)
{
    if (!lock.isHeld ())
    {
        lockFailure = Text ("the setup list ") + pathFileName (listPath, false)
            + " cannot be written: its folder cannot be locked: " + Text (std::string_view (lock.failure ()));
        return;
    }
    removeLeftoversHoldingLock (listPath, journalPath, folders);
}

LibraryTransaction::~LibraryTransaction ()
{
    if (!done)
        undo ();
    if (journal >= 0)
        ::close (journal);
}

void LibraryTransaction::removeLeftovers (const Text& listPath, const std::vector<Text>& folders)
{
    const os::FolderLock lock (pathFolder (listPath).view (), 0);
    if (lock.isHeld ())
        removeLeftoversHoldingLock (listPath, journalPathOf (listPath), folders);
}

ListLocations LibraryTransaction::listed () const { return locationsInList (listPath, listBank); }

Text LibraryTransaction::fittedFileName (const Text& name)
{
    const size_t numberBytes = 1 + std::to_string (largestNameNumber).size ();
    if (diskBytesOf (name.view ()) + numberBytes <= longestFileNameBytes)
        return name;
    auto [stem, extension] = stemAndExtension (name.toStdString ());
    const size_t room = longestFileNameBytes - numberBytes - diskBytesOf (extension);
    while (!stem.empty () && diskBytesOf (stem) > room)
        stem.pop_back ();
    while (!stem.empty () && (stem.back () == ' ' || stem.back () == '.'))
        stem.pop_back ();
    return Text (std::string_view (stem + extension));
}

std::optional<LibraryTransaction::FreeName> LibraryTransaction::freeName (
    const Text& folder, const Text& wanted, NameUse use, const std::string* sameBytes) const
{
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
        if (kind == os::EntryKind::regularFile && sameBytes != nullptr)
        {
            std::string bytes;
            std::string failure;
            if (os::readRegularFile (path.view (), sameBytes->size (), bytes, failure) == os::RegularRead::read
                && bytes == *sameBytes)
                return FreeName { candidate, true };
        }
        if (kind != os::EntryKind::none)
            continue;
        if (use == NameUse::program)
        {
            // The library keys a program by its stem: any file of it, or an entry naming it, takes it.
            const Text key = Text (std::string_view (candidateStem)).upper ();
            if (listedStems.count (key) > 0)
                continue;
            const Text bare = folder + Text (std::string_view (candidateStem));
            if (os::entryKindOf ((bare + ".xml").view ()) != os::EntryKind::none
                || os::entryKindOf ((bare + ".z2p").view ()) != os::EntryKind::none)
                continue;
        }
        return FreeName { candidate, false };
    }
    return std::nullopt;
}

bool LibraryTransaction::note (const std::string& line)
{
    if (journal < 0)
    {
        const std::string path = os::resolvePath (journalPath.view ());
        journal = ::open (path.c_str (), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
        if (journal < 0 || !isLineText (listPath.view ()) || !note (std::string (listLine) + listPath.toStdString ()))
            return false;
    }
    const std::string text = line + "\n";
    size_t done = 0;
    while (done < text.size ())
    {
        const ssize_t wrote = ::write (journal, text.data () + done, text.size () - done);
        if (wrote < 0 && errno == EINTR)
            continue;
        if (wrote <= 0)
            return false;
        done += static_cast<size_t> (wrote);
    }
    return ::fdatasync (journal) == 0;
}

LibraryTransaction::MadeFile LibraryTransaction::createFile (const Text& folder, const Text& name, std::string_view bytes)
{
    MadeFile result;
    result.path = folder + name;
    if (!isOpen () || done)
    {
        result.reason = isOpen () ? "the transaction is done" : lockFailure.toStdString ();
        return result;
    }
    const std::string path = result.path.toStdString ();
    if (!isLineText (path))
    {
        result.reason = "a path with a line break";
        return result;
    }
    if (!note (std::string (plannedLine) + path))
    {
        result.reason = std::string (std::strerror (errno)) + ", writing the journal beside the setup list";
        return result;
    }
    os::FileIdentity identity;
    std::string failure;
    const os::NewFile outcome = os::createNewFile (result.path.view (), bytes, writerTemporaryPrefix, identity, failure);
    if (outcome != os::NewFile::made)
    {
        note (std::string (droppedLine) + path);
        result.nameTaken = outcome == os::NewFile::nameTaken;
        result.reason = result.nameTaken ? "something stands at that name" : failure;
        return result;
    }
    made.push_back ({ result.path, identity });
    // Noted now; a death before this line is undone from the planned one.
    note (std::string (madeLine) + std::to_string (identity.device) + " " + std::to_string (identity.inode) + " " + path);
    result.done = true;
    return result;
}

ListUpdateResult LibraryTransaction::addToList (const ListedProgram& program, int32_t location, ExistingEntry existing)
{
    if (!isOpen () || done)
        return ListUpdateResult { false, -1, isOpen () ? Text ("the transaction is done") : lockFailure,
            ListRefusal::unwritable };
    if (!made.empty ()
        && (!isLineText (program.fileName.view ()) || !note (std::string (entryLine) + program.fileName.toStdString ())))
        return ListUpdateResult { false, -1, Text ("the journal ") + journalName + " cannot be written",
            ListRefusal::unwritable };
    const ListUpdateResult added = addProgramToListHoldingLock (listPath, listBank, program, location, existing);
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
    removeJournal ();
}

void LibraryTransaction::removeJournal ()
{
    if (journal < 0)
        return;
    ::close (journal);
    journal = -1;
    ::unlink (os::resolvePath (journalPath.view ()).c_str ());
}
