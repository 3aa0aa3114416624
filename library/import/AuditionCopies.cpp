/*
 * Keeps sound files as copies in a subfolder of the vector folder, under names built from a stem
 * and a hash of the bytes, and later clears out the old ones. Writing the same bytes under the
 * same name again finds the copy already there and only renews its modification time. That time is
 * the one record of use: cleaning measures age by it and removes the oldest first. A copy that a
 * program file names is kept whatever its age, so names on disk and names in programs are both
 * upper-cased before they are compared.
 */
#include "library/import/AuditionCopies.h"

#include "platform/os/OsFileEntries.h"
#include "platform/os/OsFileNames.h"
#include "platform/os/OsFiles.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <set>
#include <system_error>

namespace audition_copies
{
namespace
{

namespace fs = std::filesystem;

// The leading dot matters: clean passes over dot names, so a half-written file is never counted as
// a copy.
constexpr const char* temporaryPrefix = ".zorvan-partial-";
constexpr size_t largestProgramBytes = 4u << 20;

// 64-bit FNV-1a: xor the byte in, then multiply, with the unsigned product wrapping modulo 2^64.
// The result becomes part of file names, so a change here would give the same bytes a new name and
// the existing copies would no longer be found.
uint64_t fnv1a (const std::string& bytes)
{
    uint64_t hash = 0xcbf29ce484222325ull;
    for (const char c : bytes)
    {
        // Without the cast, a byte above 0x7f could be sign-extended and flip the upper 56 bits as
        // well.
        hash ^= static_cast<unsigned char> (c);
        hash *= 0x100000001b3ull;
    }
    return hash;
}

Text folderOf (const Text& vectorFolder) { return vectorFolder + subFolder; }

// Every FILENAME value in a program's text, upper-cased, that names an
// audition copy: the names the program files keep.
void collectNamedCopies (const std::string& text, std::set<std::string>& names)
{
    constexpr std::string_view open = "<FILENAME>";
    constexpr std::string_view close = "</FILENAME>";
    for (size_t at = text.find (open); at != std::string::npos; at = text.find (open, at + open.size ()))
    {
        const size_t end = text.find (close, at + open.size ());
        // An opening tag with no closing tag after it ends the search, since no later one could be
        // closed either.
        if (end == std::string::npos)
            return;
        const Text name = Text (std::string_view (text).substr (at + open.size (), end - at - open.size ())).trim ();
        if (isAuditionCopy (name))
        {
            // mid counts from 1, so a prefix of n characters is dropped by starting at n + 1. What
            // remains is the bare file name, the form clean looks up.
            const Text base = name.mid (static_cast<int32_t> (std::string_view (subFolder).size ()) + 1, name.characterCount ());
            names.insert (base.upper ().toStdString ());
        }
    }
}

std::set<std::string> copiesNamedByPrograms (const Text& programFolder)
{
    std::set<std::string> names;
    std::error_code error;
    const fs::path folder = os::resolvePath (programFolder.view ());
    for (fs::directory_iterator entry (folder, error), end; !error && entry != end; entry.increment (error))
    {
        std::error_code kindError;
        if (!entry->is_regular_file (kindError))
            continue;
        std::string contents;
        std::string failure;
        if (os::readRegularFile (entry->path ().string (), largestProgramBytes, contents, failure) == os::RegularRead::read)
            collectNamedCopies (contents, names);
    }
    return names;
}

// One file found in the copies folder, with what clean needs to decide on it: the name to look up
// among the programs' names, the time of last use and the size.
struct CopyEntry
{
    fs::path path;
    std::string upperName; // as a program names it (system text)
    fs::file_time_type used;
    int64_t bytes = 0;
};

} // namespace

// The hash is always 16 hex digits, zero-padded, so the buffer needs 18 bytes with the dash and
// the terminator. Empty bytes, for example, give "-cbf29ce484222325". Different contents with the
// same stem thus get different names, barring a hash collision.
Text copyNameFor (const Text& cleanedStem, const Text& extension, const std::string& bytes)
{
    char hash[24];
    std::snprintf (hash, sizeof hash, "-%016llx", static_cast<unsigned long long> (fnv1a (bytes)));
    // The stem shortened so that the name stays well within a file name's 255 bytes.
    const Text stem = cleanedStem.characterCount () > 120 ? cleanedStem.mid (1, 120) : cleanedStem;
    return stem + hash + extension;
}

// Accepts either slash and any letter case, as program files may hold both. The name must be
// longer than the prefix: the subfolder alone names no copy.
bool isAuditionCopy (const Text& fileName)
{
    std::string name = fileName.trim ().toStdString ();
    std::replace (name.begin (), name.end (), '\\', '/');
    const std::string_view prefix (subFolder);
    return name.size () > prefix.size ()
        && Text (std::string_view (name).substr (0, prefix.size ())).upper () == Text (prefix).upper ();
}

// Never overwrites: a file with other bytes at the name is reported as a failure. wasThere tells
// the caller that an equal copy was found rather than made.
WrittenCopy writeCopy (const Text& vectorFolder, const Text& name, const std::string& bytes)
{
    WrittenCopy written;
    const Text folder = folderOf (vectorFolder);
    written.path = folder + name;
    // The second isFolder covers another writer making the folder between the first test and
    // makeFolder.
    if (!os::isFolder (folder.view ()) && !os::makeFolder (folder.view ()) && !os::isFolder (folder.view ()))
    {
        written.failure = "cannot make the folder " + os::latin1ToUtf8 (folder.view ());
        return written;
    }
    // Two rounds are enough for a race: if the file appears after the read, creation reports
    // neither made nor failed, and the second round compares its bytes.
    for (int attempt = 0; attempt < 2; ++attempt)
    {
        std::string there;
        std::string failure;
        const os::RegularRead read = os::readRegularFile (written.path.view (), bytes.size () + 1, there, failure);
        if (read == os::RegularRead::read)
        {
            if (there != bytes)
            {
                written.failure = os::latin1ToUtf8 (written.path.view ()) + ": another file stands at the copy's name";
                return written;
            }
            written.done = true;
            written.wasThere = true;
            // The result is ignored on purpose of the flow: the copy is usable even if its time
            // could not be renewed.
            markUsed (os::resolvePath (written.path.view ()));
            return written;
        }
        os::FileIdentity made;
        const os::NewFile outcome = os::createNewFile (written.path.view (), bytes, temporaryPrefix, made, failure);
        if (outcome == os::NewFile::made)
        {
            written.done = true;
            return written;
        }
        if (outcome == os::NewFile::failed)
        {
            written.failure = os::latin1ToUtf8 (written.path.view ()) + ": cannot be written (" + failure + ")";
            return written;
        }
        // Another writer made it meanwhile: read it again.
    }
    written.failure = os::latin1ToUtf8 (written.path.view ()) + ": cannot be written";
    return written;
}

bool markUsed (const std::string& path)
{
    std::error_code error;
    fs::last_write_time (path, fs::file_time_type::clock::now (), error);
    return !error;
}

// Removes a copy only if no program names it, it was not used recently, and it is either stale or
// the folder is still over its count or byte limit. The limits can therefore stay exceeded when
// the remaining copies are all named or recent.
Cleaning clean (const Text& vectorFolder, const Text& programFolder)
{
    Cleaning cleaning;
    const fs::path folder = os::resolvePath (folderOf (vectorFolder).view ());
    std::vector<CopyEntry> copies;
    std::error_code error;
    for (fs::directory_iterator entry (folder, error), end; !error && entry != end; entry.increment (error))
    {
        // Kept apart from error, which the loop condition tests: trouble with one entry must not
        // end the scan.
        std::error_code kindError;
        const std::string fileName = entry->path ().filename ().string ();
        if (fileName.empty () || fileName.front () == '.' || !entry->is_regular_file (kindError))
        {
            if (fileName.rfind (temporaryPrefix, 0) == 0)
                os::removeIfAbandoned (entry->path ().string ());
            continue;
        }
        CopyEntry copy;
        copy.path = entry->path ();
        std::string systemName;
        os::systemNameOf (fileName, systemName);
        copy.upperName = Text (std::string_view (systemName)).upper ().toStdString ();
        copy.used = entry->last_write_time (kindError);
        copy.bytes = static_cast<int64_t> (entry->file_size (kindError));
        copies.push_back (std::move (copy));
    }
    const auto now = fs::file_time_type::clock::now ();
    // A modification time in the future gives a negative age, which counts as recently used.
    const auto age
        = [&] (const CopyEntry& copy) { return std::chrono::duration_cast<std::chrono::seconds> (now - copy.used).count (); };
    int64_t totalBytes = 0;
    for (const CopyEntry& copy : copies)
        totalBytes += copy.bytes;
    const bool anyStale = std::any_of (
        copies.begin (), copies.end (), [&] (const CopyEntry& copy) { return age (copy) > int64_t (unusedDays) * 86400; });
    const bool overBounds = static_cast<int32_t> (copies.size ()) > largestCopyCount || totalBytes > largestTotalBytes;
    if (!anyStale && !overBounds)
    {
        cleaning.kept = static_cast<int32_t> (copies.size ());
        cleaning.keptBytes = totalBytes;
        return cleaning;
    }
    // Only now are the program files read: most cleanings remove nothing.
    const std::set<std::string> named = copiesNamedByPrograms (programFolder);
    // Oldest first, so that removals made for the limits take the longest unused copies.
    std::sort (copies.begin (), copies.end (), [] (const CopyEntry& a, const CopyEntry& b) { return a.used < b.used; });
    int32_t count = static_cast<int32_t> (copies.size ());
    for (const CopyEntry& copy : copies)
    {
        const bool keptByProgram = named.count (copy.upperName) > 0;
        const bool stale = age (copy) > int64_t (unusedDays) * 86400;
        // Worked out afresh for each copy from the running totals. With two copies over the count
        // limit, none stale and bytes within bounds, the two oldest removable ones go and the rest
        // stay.
        const bool over = count > largestCopyCount || totalBytes > largestTotalBytes;
        if (!keptByProgram && age (copy) > recentlyUsedSeconds && (stale || over))
        {
            std::error_code removeError;
            // A copy that could not be removed stays in both totals, so it is reported as kept and
            // still weighs on the limits.
            if (fs::remove (copy.path, removeError))
            {
                ++cleaning.removed;
                --count;
                totalBytes -= copy.bytes;
                continue;
            }
        }
    }
    cleaning.kept = count;
    cleaning.keptBytes = totalBytes;
    return cleaning;
}

} // namespace audition_copies
