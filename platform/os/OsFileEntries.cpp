/*
 * Looks at, reads, creates and removes single files, taking each path through resolvePath first
 * and treating an empty result as a failure. A file's identity is its device, inode, size and
 * modification time, so a caller can later tell whether the same unchanged file still stands at a
 * name. New files are written under a temporary name in the target's folder and named only when
 * complete. The writer's lock on that temporary file is what the removal of abandoned files tests.
 */
#include "platform/os/OsFileEntries.h"

#include "platform/os/OsFileNames.h"
#include "platform/os/OsFiles.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace os
{

namespace
{

FileIdentity identityOfStatus (const struct stat& status)
{
    // The time becomes one count of nanoseconds: 5 s and 7 ns give 5000000007. A link or rename
    // leaves all four values alone, while a rewrite normally changes the time.
    return { static_cast<uint64_t> (status.st_dev), static_cast<uint64_t> (status.st_ino), static_cast<int64_t> (status.st_size),
        static_cast<int64_t> (status.st_mtim.tv_sec) * 1000000000 + static_cast<int64_t> (status.st_mtim.tv_nsec) };
}

std::string folderOf (const std::string& resolved)
{
    const size_t slash = resolved.rfind ('/');
    // Keeps the slash so that a name can be appended: "/a/b.txt" gives "/a/". Without a slash the
    // result is empty, which means the current folder.
    return slash == std::string::npos ? std::string () : resolved.substr (0, slash + 1);
}

bool writeAll (int descriptor, std::string_view bytes, int& error)
{
    size_t done = 0;
    while (done < bytes.size ())
    {
        // write may take fewer bytes than asked, so the loop goes on from done. Empty input makes
        // no call and succeeds.
        const ssize_t wrote = ::write (descriptor, bytes.data () + done, bytes.size () - done);
        if (wrote < 0 && errno == EINTR)
            continue;
        if (wrote <= 0)
        {
            // A write of zero bytes sets no errno, so it is reported as a full disk.
            error = wrote < 0 ? errno : ENOSPC;
            return false;
        }
        done += static_cast<size_t> (wrote);
    }
    return true;
}

// Gives the temporary file its name only where nothing stands: a hard link
// (refused when the name exists), else a rename that refuses to replace,
// else (a file system with neither) a rename after a look, which the
// caller's lock on the folder keeps safe.
NewFile linkWithoutReplacing (const std::string& temporary, const std::string& target, bool& temporaryGone, int& error)
{
    // Tells the caller whether the temporary name still has to be removed: after a link both names
    // exist, after a rename only the target does.
    temporaryGone = false;
    if (::link (temporary.c_str (), target.c_str ()) == 0)
        return NewFile::made;
    error = errno;
    if (error == EEXIST)
        return NewFile::nameTaken;
    // These errors mean that no hard link can be made here, so the next way is tried. Others, such
    // as a full disk or a missing folder, end the attempt.
    if (error != EPERM && error != ENOTSUP && error != EOPNOTSUPP && error != EMLINK)
        return NewFile::failed;
    if (::renameat2 (AT_FDCWD, temporary.c_str (), AT_FDCWD, target.c_str (), RENAME_NOREPLACE) == 0)
    {
        temporaryGone = true;
        return NewFile::made;
    }
    error = errno;
    if (error == EEXIST)
        return NewFile::nameTaken;
    // EINVAL comes from a file system that does not know the no-replace flag, ENOSYS from a kernel
    // without the call.
    if (error != EINVAL && error != ENOSYS && error != ENOTSUP && error != EOPNOTSUPP)
        return NewFile::failed;
    struct stat status = {};
    // lstat does not follow links, so even a link that leads nowhere counts as a taken name.
    if (::lstat (target.c_str (), &status) == 0)
        return NewFile::nameTaken;
    if (::rename (temporary.c_str (), target.c_str ()) != 0)
    {
        error = errno;
        return NewFile::failed;
    }
    temporaryGone = true;
    return NewFile::made;
}

} // namespace

EntryKind entryKindOf (std::string_view windowsPath)
{
    const std::string path = resolvePath (windowsPath);
    struct stat status = {};
    // A link is reported as a link, whatever it points to. Any failure of the look, not just a
    // missing name, answers none.
    if (path.empty () || ::lstat (path.c_str (), &status) != 0)
        return EntryKind::none;
    if (S_ISREG (status.st_mode))
        return EntryKind::regularFile;
    if (S_ISDIR (status.st_mode))
        return EntryKind::folder;
    if (S_ISLNK (status.st_mode))
        return EntryKind::link;
    return EntryKind::other;
}

RegularRead readRegularFile (std::string_view windowsPath, size_t maxBytes, std::string& contents, std::string& failure)
{
    contents.clear ();
    failure.clear ();
    const std::string path = resolvePath (windowsPath);
    // Non-blocking: a pipe without a writer is refused, not waited on.
    const int file = path.empty () ? -1 : ::open (path.c_str (), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (file < 0)
    {
        // An empty path made no call, so errno says nothing about it and the path is tested as
        // well.
        if (errno == ENOENT || path.empty ())
            return RegularRead::missing;
        failure = std::strerror (errno);
        return RegularRead::failed;
    }
    struct stat status = {};
    // Asks the open descriptor rather than the path, so the answer holds for the very file that is
    // read. A pipe, a device or a folder ends here.
    if (::fstat (file, &status) != 0 || !S_ISREG (status.st_mode))
    {
        ::close (file);
        failure = "not a regular file";
        return RegularRead::notRegular;
    }
    // Refuses a large file before any memory is reserved. The limit itself is allowed: with
    // maxBytes 100, a file of 100 bytes is read and one of 101 is not.
    if (static_cast<uint64_t> (status.st_size) > maxBytes)
    {
        ::close (file);
        failure = "too large";
        return RegularRead::tooLarge;
    }
    contents.reserve (static_cast<size_t> (status.st_size));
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
            return RegularRead::failed;
        }
        if (got == 0)
            break;
        if (contents.size () + static_cast<size_t> (got) > maxBytes)
        {
            ::close (file);
            contents.clear ();
            failure = "too large";
            return RegularRead::tooLarge; // it grew while read
        }
        contents.append (chunk, static_cast<size_t> (got));
    }
    ::close (file);
    return RegularRead::read;
}

// Writes the bytes to a locked temporary file, syncs it, offers its identity to beforeNaming and
// then gives it the target name without replacing anything. The flag written falls to false at the
// first failure and skips the later steps, while the clean-up at the end runs on each path. An
// existing target answers nameTaken with failure left empty, and made is set only on success.
NewFile createNewFile (std::string_view windowsPath, std::string_view bytes, std::string_view temporaryPrefix, FileIdentity& made,
    std::string& failure, const BeforeNaming& beforeNaming)
{
    failure.clear ();
    const std::string target = resolvePath (windowsPath);
    if (target.empty () || target.back () == '/')
    {
        failure = "no file name";
        return NewFile::failed;
    }
    // In the target's own folder, because neither a link nor a rename can cross file systems.
    // mkostemp replaces the six X with characters that make a new name.
    std::string temporary = folderOf (target) + std::string (temporaryPrefix) + "XXXXXX";
    const int descriptor = ::mkostemp (temporary.data (), O_CLOEXEC);
    if (descriptor < 0)
    {
        failure = std::strerror (errno);
        return NewFile::failed;
    }
    // Locked from its first byte until it has its name (and the lock goes
    // with the descriptor): a cleaner never takes a file still written.
    (void) ::flock (descriptor, LOCK_EX | LOCK_NB);
    int error = 0;
    bool written = writeAll (descriptor, bytes, error);
    // Synced before it is named, so that a crash should not leave the target name on contents that
    // never reached the disk.
    if (written && ::fsync (descriptor) != 0)
        error = errno, written = false;
    (void) ::fchmod (descriptor, 0644);
    // Its identity as it will stand at its name: nothing below changes its
    // bytes or modification time.
    struct stat status = {};
    if (written && ::fstat (descriptor, &status) != 0)
        error = errno, written = false;
    const FileIdentity identity = identityOfStatus (status);
    bool givenUp = false;
    // Called while the target name is not yet given, so the caller knows the identity in advance;
    // answering false drops the file.
    if (written && beforeNaming && !beforeNaming (identity))
        givenUp = true, written = false;
    NewFile outcome = NewFile::failed;
    bool temporaryGone = false;
    if (written)
        outcome = linkWithoutReplacing (temporary, target, temporaryGone, error);
    if (outcome == NewFile::made)
        made = identity;
    // After a link this leaves the target as the one name; after a failure it removes the file
    // itself. It comes before the close, so the lock is held until the temporary name is gone.
    if (!temporaryGone)
        ::unlink (temporary.c_str ());
    ::close (descriptor);
    if (outcome == NewFile::failed)
        failure = givenUp ? std::string ("given up before it got its name") : std::strerror (error != 0 ? error : EIO);
    return outcome;
}

bool identityOf (std::string_view windowsPath, FileIdentity& identity)
{
    const std::string path = resolvePath (windowsPath);
    struct stat status = {};
    // Takes the identity of a link itself, not of its target. On failure identity keeps its old
    // value.
    if (path.empty () || ::lstat (path.c_str (), &status) != 0)
        return false;
    identity = identityOfStatus (status);
    return true;
}

bool folderIdentityOf (std::string_view windowsPath, FolderIdentity& identity)
{
    const std::string path = resolvePath (windowsPath);
    struct stat status = {};
    // stat follows links, so a folder reached through a link has the same identity. Size and time
    // are left out because they change as entries come and go.
    if (path.empty () || ::stat (path.c_str (), &status) != 0 || !S_ISDIR (status.st_mode))
        return false;
    identity = { static_cast<uint64_t> (status.st_dev), static_cast<uint64_t> (status.st_ino) };
    return true;
}

bool removeIfSame (std::string_view windowsPath, const FileIdentity& identity)
{
    const std::string path = resolvePath (windowsPath);
    struct stat status = {};
    // Removes the name only if it still holds the regular file the identity was taken from; one
    // replaced or rewritten since differs in inode, size or time and stays.
    if (path.empty () || ::lstat (path.c_str (), &status) != 0 || !S_ISREG (status.st_mode)
        || !(identityOfStatus (status) == identity))
        return false;
    return ::unlink (path.c_str ()) == 0;
}

bool removeIfAbandoned (std::string_view windowsPath)
{
    const std::string path = resolvePath (windowsPath);
    // O_NOFOLLOW refuses a link as the last part of the path, and O_NONBLOCK keeps a pipe from
    // holding up the open.
    const int file = path.empty () ? -1 : ::open (path.c_str (), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (file < 0)
        return false;
    struct stat opened = {};
    struct stat named = {};
    // The kernel drops a writer's lock when its descriptor closes, even if the process dies, so
    // getting the lock at once means that no writer holds it. Only then is the name looked at
    // again, to be sure that it still stands for the opened file and not for another put there
    // meanwhile.
    const bool abandoned = ::fstat (file, &opened) == 0 && S_ISREG (opened.st_mode) && ::flock (file, LOCK_EX | LOCK_NB) == 0
        && ::lstat (path.c_str (), &named) == 0 && identityOfStatus (opened) == identityOfStatus (named);
    // Removed while the lock is still held; the close below lets it go.
    const bool removed = abandoned && ::unlink (path.c_str ()) == 0;
    ::close (file);
    return removed;
}

std::string linkedFileOf (std::string_view windowsPath)
{
    const std::string path = resolvePath (windowsPath);
    char real[PATH_MAX] {};
    // realpath resolves every link on the way and needs the file to exist, so a link that leads
    // nowhere gives an empty string.
    if (path.empty () || ::realpath (path.c_str (), real) == nullptr)
        return {};
    return systemPathOf (real);
}

} // namespace os
