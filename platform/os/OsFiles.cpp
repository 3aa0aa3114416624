/*
 * Maps system paths, with drive letters, either separator and names that ignore case, onto real
 * disk paths, and does the file work on the result. Functions taking a windowsPath pass it through
 * resolvePath, which matches the components against the disk, and hand the outcome to the
 * operating system. Listing goes the other way and turns disk names into system texts.
 * AtomicFileWriter keeps state between calls: begin, then writes, then commit, which puts the
 * finished file in place by a rename, or discard, which drops it.
 */
#include "platform/os/OsFiles.h"

#include "platform/os/OsFileNames.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <cstdlib>
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

namespace os
{

namespace
{

bool isSeparator (char c) { return c == '/' || c == '\\'; }

bool equalsIgnoringCase (std::string_view a, std::string_view b)
{
    if (a.size () != b.size ())
        return false;
    for (size_t i = 0; i < a.size (); ++i)
        if (foldLatin1Case (a[i]) != foldLatin1Case (b[i]))
            return false;
    return true;
}

bool hasDriveLetter (std::string_view path)
{
    return path.size () >= 2 && path[1] == ':' && ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'));
}

// lstat, so a link whose target is gone still counts as an existing name.
bool entryExists (const std::string& path)
{
    struct stat status = {};
    return ::lstat (path.c_str (), &status) == 0;
}

// The name on disk in the folder whose system text equals component but
// for case; the smallest in byte order when there are several, empty when
// there is none. A name Latin-1 cannot hold is compared by its bytes.
std::string findIgnoringCase (const std::string& folder, std::string_view component)
{
    DIR* listing = ::opendir (folder.empty () ? "." : folder.c_str ());
    if (listing == nullptr)
        return {};
    std::string best;
    std::string systemName;
    while (const dirent* entry = ::readdir (listing))
    {
        const std::string_view name (entry->d_name);
        if (name == "." || name == "..")
            continue;
        systemNameOf (name, systemName);
        // readdir gives names in no fixed order; keeping the smallest makes the choice repeatable:
        // of README and Readme, README wins.
        if (equalsIgnoringCase (systemName, component) && (best.empty () || name < best))
            best = name;
    }
    ::closedir (listing);
    return best;
}

// The name on disk of one component of a system path below an existing
// folder: its UTF-8 form; else its bytes as they are (a file written
// before names were converted, or a component the system took from the
// disk unconverted); else a name equal to it but for case. Empty when none
// exists.
std::string findComponent (const std::string& folder, std::string_view component, const std::string& utf8)
{
    // The exact checks come first: they spare a scan of the folder and let an exact name win over
    // one that differs in case.
    if (entryExists (folder + utf8))
        return utf8;
    if (utf8 != component && entryExists (folder + std::string (component)))
        return std::string (component);
    return findIgnoringCase (folder, component);
}

// Byte order of the upper-cased names, then plain byte order: the order in
// which a Windows file system lists a folder.
bool listsBefore (const FolderEntry& a, const FolderEntry& b)
{
    const size_t common = std::min (a.name.size (), b.name.size ());
    for (size_t i = 0; i < common; ++i)
    {
        const auto ua = static_cast<unsigned char> (foldLatin1Case (a.name[i]));
        const auto ub = static_cast<unsigned char> (foldLatin1Case (b.name[i]));
        if (ua != ub)
            return ua < ub;
    }
    // A name that is the beginning of another comes first, so ab lists before ABC; plain byte
    // order then only separates names equal but for case.
    if (a.name.size () != b.name.size ())
        return a.name.size () < b.name.size ();
    return a.name < b.name;
}

// The resolved folder with a trailing '/', ready for a name to be appended;
// empty when the path resolves to nothing.
std::string resolveFolder (std::string_view windowsFolder)
{
    std::string folder = resolvePath (windowsFolder);
    // An empty result stays empty: adding '/' would turn it into the root.
    if (!folder.empty () && folder.back () != '/')
        folder += '/';
    return folder;
}

} // namespace

// Walks the path from the left and replaces each component with the name the disk has for it, so
// C:\Data\a.txt becomes /data/A.txt when it is stored that way. Repeated separators collapse and a
// trailing one is kept. Nothing has to exist: from the first missing component on, names are taken
// as given, in UTF-8.
std::string resolvePath (std::string_view windowsPath)
{
    // The drive is dropped and no separator added, so C:a resolves as the relative a, and C: alone
    // as an empty path.
    std::string_view rest = hasDriveLetter (windowsPath) ? windowsPath.substr (2) : windowsPath;
    const bool isAbsolute = !rest.empty () && isSeparator (rest.front ());
    const bool endsWithSeparator = !rest.empty () && isSeparator (rest.back ());

    std::vector<std::string_view> components;
    size_t start = 0;
    for (size_t i = 0; i <= rest.size (); ++i)
    {
        if (i == rest.size () || isSeparator (rest[i]))
        {
            if (i > start)
                components.push_back (rest.substr (start, i - start));
            start = i + 1;
        }
    }

    std::string resolved = isAbsolute ? "/" : "";
    bool parentExists = true; // below a missing component nothing can exist
    for (size_t i = 0; i < components.size (); ++i)
    {
        const std::string_view component = components[i];
        // A component that does not exist yet (a file about to be written)
        // gets its UTF-8 name.
        const std::string utf8 = latin1ToUtf8 (component);
        std::string candidate = resolved + utf8;
        // Dot components are left for the system to interpret; folding .. in the text would go
        // wrong across symbolic links.
        if (parentExists && component != "." && component != "..")
        {
            const std::string match = findComponent (resolved, component, utf8);
            if (match.empty ())
                parentExists = false;
            else
                candidate = resolved + match;
        }
        resolved = std::move (candidate);
        if (i + 1 < components.size () || endsWithSeparator)
            resolved += '/';
    }
    return resolved;
}

bool matchesWildcard (std::string_view pattern, std::string_view name)
{
    // Taken literally the pattern would demand a dot in the name; on Windows it matches every
    // name.
    if (pattern == "*.*")
        pattern = "*";
    // Greedy match with one backtrack point: the last '*' seen.
    size_t p = 0;
    size_t n = 0;
    size_t starAt = std::string_view::npos;
    size_t starName = 0;
    while (n < name.size ())
    {
        // The star is tested before the literal comparison, as a disk name may itself contain '*'.
        if (p < pattern.size () && pattern[p] == '*')
        {
            starAt = p++;
            starName = n;
        }
        else if (p < pattern.size () && (pattern[p] == '?' || foldLatin1Case (pattern[p]) == foldLatin1Case (name[n])))
        {
            ++p;
            ++n;
        }
        else if (starAt != std::string_view::npos)
        {
            // The last star takes one more character and matching restarts behind it: for *.txt on
            // a.b.txt the star first takes a, fails at b, and grows until it holds a.b.
            p = starAt + 1;
            n = ++starName;
        }
        else
            return false;
    }
    while (p < pattern.size () && pattern[p] == '*')
        ++p;
    return p == pattern.size ();
}

// The pattern may carry a folder of its own: with the folder C:\a, the pattern sub\*.txt lists
// /a/sub, while D:\b\*.txt ignores the folder given. False means the folder could not be opened;
// one without matches gives true and empty lists.
bool listFolderEntries (std::string_view windowsFolder, std::string_view pattern, std::vector<FolderEntry>& entries,
                        std::vector<FolderEntry>* notLatin1Entries)
{
    entries.clear ();
    if (notLatin1Entries != nullptr)
        notLatin1Entries->clear ();
    const size_t lastSeparator = pattern.find_last_of ("/\\");
    std::string folder (windowsFolder);
    std::string_view namePattern = pattern;
    if (lastSeparator != std::string_view::npos)
    {
        const std::string_view patternFolder = pattern.substr (0, lastSeparator + 1);
        namePattern = pattern.substr (lastSeparator + 1);
        if (isSeparator (patternFolder.front ()) || hasDriveLetter (patternFolder))
            folder = std::string (patternFolder);
        else
        {
            folder += '/';
            folder.append (patternFolder);
        }
    }
    if (folder.empty ())
        return false;

    const std::string directory = resolveFolder (folder);
    if (directory.empty ())
        return false;
    DIR* listing = ::opendir (directory.c_str ());
    if (listing == nullptr)
        return false;
    std::string systemName;
    while (const dirent* entry = ::readdir (listing))
    {
        const std::string_view name (entry->d_name);
        if (name == "." || name == "..")
            continue;
        const DiskName kind = systemNameOf (name, systemName);
        if (!matchesWildcard (namePattern, systemName))
            continue;
        struct stat status = {};
        // Built from the name as on disk, since the converted system name may not lead to the
        // file.
        const std::string full = directory + std::string (name);
        // stat follows links, so a link to a folder lists as a folder; an entry whose stat fails,
        // such as a dangling link, is listed as no folder.
        const bool folderEntry = ::stat (full.c_str (), &status) == 0 && S_ISDIR (status.st_mode);
        if (kind != DiskName::notLatin1)
            entries.push_back ({ systemName, folderEntry });
        else if (notLatin1Entries != nullptr)
            notLatin1Entries->push_back ({ systemName, folderEntry });
    }
    ::closedir (listing);
    // The sort must come before std::unique, which only drops equal neighbours.
    std::sort (entries.begin (), entries.end (), listsBefore);
    // A file saved as UTF-8 beside its older copy in raw Latin-1 has one
    // system name: it is listed once, and opens as the UTF-8 file.
    entries.erase (std::unique (entries.begin (), entries.end (),
                                [] (const FolderEntry& a, const FolderEntry& b) { return a.name == b.name; }),
                   entries.end ());
    if (notLatin1Entries != nullptr)
        std::sort (notLatin1Entries->begin (), notLatin1Entries->end (), listsBefore);
    return true;
}

bool isFolder (std::string_view windowsPath)
{
    const std::string path = resolvePath (windowsPath);
    struct stat status = {};
    return !path.empty () && ::stat (path.c_str (), &status) == 0 && S_ISDIR (status.st_mode);
}

// Read-only means no write bit for owner, group or others. The mode alone decides, whoever asks:
// 0444 counts, 0464 does not.
bool isReadOnlyFile (std::string_view windowsPath)
{
    const std::string path = resolvePath (windowsPath);
    struct stat status = {};
    return !path.empty () && ::stat (path.c_str (), &status) == 0 && S_ISREG (status.st_mode) && (status.st_mode & 0222) == 0;
}

bool canEnterFolder (std::string_view windowsPath)
{
    const std::string path = resolvePath (windowsPath);
    struct stat status = {};
    return !path.empty () && ::stat (path.c_str (), &status) == 0 && S_ISDIR (status.st_mode)
        && ::access (path.c_str (), X_OK) == 0;
}

// Creating or removing a name needs both write and search permission on the folder; write alone is
// not enough.
bool canWriteInFolder (std::string_view windowsPath)
{
    const std::string path = resolvePath (windowsPath);
    struct stat status = {};
    return !path.empty () && ::stat (path.c_str (), &status) == 0 && S_ISDIR (status.st_mode)
        && ::access (path.c_str (), W_OK | X_OK) == 0;
}

// Makes one level only: the parent must exist already, and a name in use gives false. The umask
// narrows 0777.
bool makeFolder (std::string_view windowsPath)
{
    const std::string path = resolvePath (windowsPath);
    return !path.empty () && ::mkdir (path.c_str (), 0777) == 0;
}

namespace
{

// lstat makes a link itself be judged and removed, not its target. unlink asks for rights on the
// folder only, so without the mode check a read-only file would go too.
bool deleteResolvedFile (const std::string& path)
{
    struct stat status = {};
    if (path.empty () || ::lstat (path.c_str (), &status) != 0 || S_ISDIR (status.st_mode))
        return false;
    if (S_ISREG (status.st_mode) && (status.st_mode & 0222) == 0)
        return false; // read-only
    return ::unlink (path.c_str ()) == 0;
}

} // namespace

bool deleteFile (std::string_view windowsPath) { return deleteResolvedFile (resolvePath (windowsPath)); }

// The name must match exactly, unlike in deleteFile: a file differing only in case is left alone.
// The UTF-8 form is preferred to the raw bytes, as in findComponent. Names that are no plain entry
// of the folder (., .., or one with '/') are refused.
bool deleteFileInFolder (std::string_view windowsFolder, std::string_view name)
{
    if (name.empty () || name == "." || name == ".." || name.find ('/') != std::string_view::npos)
        return false;
    const std::string folder = resolveFolder (windowsFolder);
    if (folder.empty ())
        return false;
    const std::string utf8 = latin1ToUtf8 (name);
    return deleteResolvedFile (folder + (entryExists (folder + utf8) ? utf8 : std::string (name)));
}

bool fileModifiedLocal (std::string_view windowsPath, LocalDateTime& date)
{
    const std::string path = resolvePath (windowsPath);
    const int file = ::open (path.c_str (), O_RDONLY | O_CLOEXEC);
    if (file < 0)
        return false;
    struct stat status = {};
    const bool haveStatus = ::fstat (file, &status) == 0;
    ::close (file);
    if (!haveStatus)
        return false;
    const time_t seconds = status.st_mtim.tv_sec;
    struct tm local
    {
    };
    if (::localtime_r (&seconds, &local) == nullptr)
        return false;
    // tm counts years from 1900 and months from 0: 124 and 0 become 2024 and 1.
    date.year = local.tm_year + 1900;
    date.month = local.tm_mon + 1;
    date.dayOfWeek = local.tm_wday;
    date.day = local.tm_mday;
    date.hour = local.tm_hour;
    date.minute = local.tm_min;
    date.second = local.tm_sec;
    // Cut, not rounded, so 999999999 ns gives 999 and never carries into the next second.
    date.milliseconds = static_cast<int32_t> (status.st_mtim.tv_nsec / 1000000);
    return true;
}

std::FILE* openFile (std::string_view windowsPath, const char* mode)
{
    const std::string path = resolvePath (windowsPath);
    if (path.empty () || mode == nullptr)
        return nullptr;
    return std::fopen (path.c_str (), mode);
}

namespace
{

PathKind kindOfStatus (const struct stat& status)
{
    if (S_ISREG (status.st_mode))
        return PathKind::regularFile;
    if (S_ISDIR (status.st_mode))
        return PathKind::folder;
    if (S_ISFIFO (status.st_mode) || S_ISSOCK (status.st_mode))
        return PathKind::pipe;
    return PathKind::device;
}

} // namespace

// Looks twice, by name and then on the open descriptor: the first look spares opening a pipe or
// device, the second catches a file exchanged in between. On success the caller owns the
// descriptor. On -1, kind tells why, and failure stays empty when something other than a regular
// file stands there.
int openRegularFileDescriptor (const std::string& nativePath, int64_t& sizeBytes, PathKind& kind, std::string& failure)
{
    sizeBytes = 0;
    failure.clear ();
    struct stat status = {};
    if (nativePath.empty () || ::stat (nativePath.c_str (), &status) != 0)
    {
        // ENOTDIR counts as missing: something above the name is no folder, so nothing can stand
        // below it.
        kind = nativePath.empty () || errno == ENOENT || errno == ENOTDIR ? PathKind::missing : PathKind::unreadable;
        failure = nativePath.empty () ? std::string ("no path") : std::strerror (errno);
        return -1;
    }
    kind = kindOfStatus (status);
    if (kind != PathKind::regularFile)
        return -1;
    // Non-blocking, so that a pipe put there meanwhile is refused, not waited on.
    const int descriptor = ::open (nativePath.c_str (), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (descriptor < 0)
    {
        kind = errno == ENOENT ? PathKind::missing : PathKind::unreadable;
        failure = std::strerror (errno);
        return -1;
    }
    if (::fstat (descriptor, &status) != 0)
    {
        kind = PathKind::unreadable;
        // Taken before close, which may overwrite errno.
        failure = std::strerror (errno);
        ::close (descriptor);
        return -1;
    }
    kind = kindOfStatus (status);
    if (kind != PathKind::regularFile)
    {
        ::close (descriptor);
        return -1;
    }
    // O_NONBLOCK was needed for the open only; callers get an ordinary blocking descriptor. A
    // failure here is ignored, as the flag makes no difference to reading a regular file.
    const int flags = ::fcntl (descriptor, F_GETFL);
    if (flags >= 0)
        ::fcntl (descriptor, F_SETFL, flags & ~O_NONBLOCK);
    sizeBytes = static_cast<int64_t> (status.st_size);
    return descriptor;
}

std::FILE* openRegularFile (std::string_view windowsPath, int64_t& sizeBytes)
{
    sizeBytes = 0;
    const std::string path = resolvePath (windowsPath);
    if (path.empty ())
        return nullptr;
    return openRegularNativeFile (path, sizeBytes);
}

std::FILE* openRegularNativeFile (const std::string& path, int64_t& sizeBytes)
{
    sizeBytes = 0;
    PathKind kind = PathKind::missing;
    std::string failure;
    const int descriptor = openRegularFileDescriptor (path, sizeBytes, kind, failure);
    if (descriptor < 0)
        return nullptr;
    // On success the stream owns the descriptor and fclose closes it; on failure it is still ours
    // to close.
    std::FILE* file = ::fdopen (descriptor, "rb");
    if (file == nullptr)
    {
        ::close (descriptor);
        sizeBytes = 0;
        return nullptr;
    }
    return file;
}

int seekFile (std::FILE* file, int64_t offset, int origin)
{
    static const int whence[] = {SEEK_SET, SEEK_CUR, SEEK_END};
    if (file == nullptr || origin < 0 || origin > 2)
        return -1;
    return ::fseeko (file, static_cast<off_t> (offset), whence[origin]) == 0 ? 0 : -1;
}

int64_t tellFile (std::FILE* file)
{
    return file != nullptr ? static_cast<int64_t> (::ftello (file)) : -1;
}

// A name not starting with '/' is refused, since dlopen would look it up by search path or current
// folder and might meet another file. RTLD_NODELETE keeps the library in memory whatever its
// reference count, so the handle need not be kept.
bool keepLibraryLoaded (const void* addressInLibrary)
{
    Dl_info info {};
    if (addressInLibrary == nullptr || ::dladdr (addressInLibrary, &info) == 0 || info.dli_fname == nullptr
        || info.dli_fname[0] != '/')
        return false;
    // Already loaded: this only adds a reference, and marks it never to go.
    return ::dlopen (info.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE) != nullptr;
}

namespace
{

// Gives the disk path of the module holding the address: the loader's name when absolute, else the
// running program's file, else what realpath makes of the name. Empty when no module holds the
// address.
std::string diskModulePathOf (const void* addressInModule)
{
    Dl_info info {};
    if (addressInModule == nullptr || ::dladdr (addressInModule, &info) == 0)
        return {};
    const std::string named = info.dli_fname != nullptr ? info.dli_fname : "";
    if (!named.empty () && named.front () == '/')
        return named;

    // The main program may be named as it was started (relative, or not at
    // all); the kernel knows its real file.
    char self[PATH_MAX] {};
    const ssize_t selfLength = ::readlink ("/proc/self/exe", self, sizeof (self) - 1);
    const std::string selfPath = selfLength > 0 ? std::string (self, static_cast<size_t> (selfLength)) : std::string ();
    struct stat namedStatus
    {
    };
    struct stat selfStatus
    {
    };
    // A relative name may belong to the program or to a library loaded by a relative path; equal
    // device and inode show that it is the program.
    if (named.empty ()
        || (!selfPath.empty () && ::stat (named.c_str (), &namedStatus) == 0 && ::stat (selfPath.c_str (), &selfStatus) == 0
            && namedStatus.st_dev == selfStatus.st_dev && namedStatus.st_ino == selfStatus.st_ino))
        return selfPath;
    char absolute[PATH_MAX] {};
    if (::realpath (named.c_str (), absolute) != nullptr)
        return absolute;
    return named;
}

} // namespace

std::string modulePathOf (const void* addressInModule) { return systemPathOf (diskModulePathOf (addressInModule)); }

// Creates the file when missing. O_APPEND puts each write at the end as it is at that moment, so
// bytes appended by others meanwhile are not overwritten. False may leave part of the bytes in the
// file; nothing is rolled back.
bool appendToFile (std::string_view windowsPath, std::string_view bytes)
{
    const std::string path = resolvePath (windowsPath);
    const int file = path.empty () ? -1 : ::open (path.c_str (), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (file < 0)
        return false;
    size_t done = 0;
    while (done < bytes.size ())
    {
        const ssize_t wrote = ::write (file, bytes.data () + done, bytes.size () - done);
        if (wrote < 0 && errno == EINTR)
            continue;
        if (wrote <= 0)
            break;
        done += static_cast<size_t> (wrote);
    }
    ::close (file);
    return done == bytes.size ();
}

bool readWholeFile (std::string_view windowsPath, std::string& contents)
{
    std::string failure;
    return readWholeFileReporting (windowsPath, contents, failure) == ReadOutcome::read;
}

// contents is left alone until a regular file is open; after a read error it holds the part read
// so far. An empty file gives read with empty contents.
ReadOutcome readWholeFileReporting (std::string_view windowsPath, std::string& contents, std::string& failure)
{
    failure.clear ();
    const std::string path = resolvePath (windowsPath);
    // Non-blocking, and regular files only: a pipe without a writer is not
    // waited on, and a device is not read without end.
    const int file = ::open (path.c_str (), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (file < 0)
    {
        // An empty resolved path ends here too, as open answers ENOENT for it.
        if (errno == ENOENT)
            return ReadOutcome::missing;
        failure = std::strerror (errno);
        return ReadOutcome::failed;
    }
    struct stat status = {};
    if (::fstat (file, &status) != 0 || !S_ISREG (status.st_mode))
    {
        failure = S_ISDIR (status.st_mode) ? std::strerror (EISDIR) : "not a regular file";
        ::close (file);
        return ReadOutcome::failed;
    }
    contents.clear ();
    char chunk[65536];
    for (;;)
    {
        const ssize_t got = ::read (file, chunk, sizeof (chunk));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
        {
            failure = std::strerror (errno);
            ::close (file);
            return ReadOutcome::failed;
        }
        if (got == 0)
            break;
        contents.append (chunk, static_cast<size_t> (got));
    }
    ::close (file);
    return ReadOutcome::read;
}

bool AtomicFileWriter::begin (std::string_view windowsPath)
{
    return beginWithTemporary (windowsPath, {});
}

bool AtomicFileWriter::begin (std::string_view windowsPath, std::string_view temporaryPrefix)
{
    return beginWithTemporary (windowsPath, temporaryPrefix);
}

// Starts a new file after dropping an unfinished one. The temporary lies in the target's folder
// because rename cannot cross file systems: for /d/a.txt an empty prefix gives /d/a.txt.XXXXXX,
// the prefix tmp- gives /d/tmp-XXXXXX. Without a '/' in the target, npos + 1 is 0 and the prefix
// stands alone.
bool AtomicFileWriter::beginWithTemporary (std::string_view windowsPath, std::string_view temporaryPrefix)
{
    discard ();
    failed = false;
    failureText.clear ();
    targetPath = resolvePath (windowsPath);
    if (temporaryPrefix.empty ())
        temporaryPath = targetPath + ".XXXXXX";
    else
        temporaryPath = targetPath.substr (0, targetPath.rfind ('/') + 1) + std::string (temporaryPrefix) + "XXXXXX";
    // mkostemp writes the chosen name back into temporaryPath, where commit and discard find it.
    descriptor = ::mkostemp (temporaryPath.data (), O_CLOEXEC);
    if (descriptor < 0)
        fail (errno);
    else
        (void) ::flock (descriptor, LOCK_EX | LOCK_NB); // held until the rename: a cleaner leaves it alone
    return !failed;
}

// Keeps the first reason, as later errors often only follow from it. failed stays set until the
// next begin, so commit cannot rename an incomplete file.
void AtomicFileWriter::fail (int error)
{
    if (failureText.empty ())
        failureText = std::strerror (error);
    failed = true;
}

bool AtomicFileWriter::write (const void* bytes, size_t count)
{
    if (descriptor < 0 || failed)
        return false;
    const char* next = static_cast<const char*> (bytes);
    size_t done = 0;
    while (done < count)
    {
        const ssize_t wrote = ::write (descriptor, next + done, count - done);
        if (wrote < 0 && errno == EINTR)
            continue;
        if (wrote <= 0)
        {
            // A write of 0 bytes sets no errno, so it is reported as a full disk.
            fail (wrote < 0 ? errno : ENOSPC);
            return false;
        }
        done += static_cast<size_t> (wrote);
    }
    return true;
}

// The order matters: the bytes are synced before the rename gives them the name, so a crash leaves
// the old file or the whole new one. Either outcome ends the writer: on failure the temporary is
// removed, the target stays as it was, and a new begin is needed.
bool AtomicFileWriter::commit ()
{
    if (descriptor < 0)
        return false;
    if (!failed && ::fsync (descriptor) != 0)
        fail (errno);
    struct stat existing
    {
    };
    // mkostemp creates the file with mode 0600, so the mode is set here: that of the file being
    // replaced, or 0644 for a new one.
    if (::stat (targetPath.c_str (), &existing) == 0)
        (void) ::fchmod (descriptor, existing.st_mode & 07777);
    else
        (void) ::fchmod (descriptor, 0644);
    // close can report a write error held back until now, so its result counts. It also drops the
    // flock.
    if (::close (descriptor) != 0)
        fail (errno);
    // Cleared even when close failed, so that discard does not close the same number again.
    descriptor = -1;
    if (!failed && ::rename (temporaryPath.c_str (), targetPath.c_str ()) != 0)
        fail (errno);
    if (failed)
        ::unlink (temporaryPath.c_str ());
    temporaryPath.clear ();
    return !failed;
}

// Does nothing while no file is open, so it may follow a commit or come before the first begin.
void AtomicFileWriter::discard ()
{
    if (descriptor < 0)
        return;
    ::close (descriptor);
    ::unlink (temporaryPath.c_str ());
    descriptor = -1;
    temporaryPath.clear ();
}

// The target keeps its old content until commit renames, so a failed write leaves it as it was.
bool writeWholeFile (std::string_view windowsPath, std::string_view contents)
{
    AtomicFileWriter writer;
    return writer.begin (windowsPath) && writer.write (contents.data (), contents.size ()) && writer.commit ();
}

} // namespace os
