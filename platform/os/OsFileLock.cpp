/*
 * Takes an exclusive flock on a folder's own descriptor by polling until the wait runs out; the
 * descriptor is stored only once the lock is held, so it alone tells the destructor whether there
 * is anything to release.
 */
#include "platform/os/OsFileLock.h"

#include "platform/os/OsClock.h"
#include "platform/os/OsFiles.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace os
{

namespace
{

constexpr uint32_t retryMillis = 2;

} // namespace

FolderLock::FolderLock (std::string_view windowsFolder, uint32_t waitMillis)
{
    const std::string resolved = resolvePath (windowsFolder);
    // open would refuse an empty path, so it stands for the current folder here.
    const char* folder = resolved.empty () ? "." : resolved.c_str ();
    const int opened = ::open (folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (opened < 0)
    {
        failureText = std::strerror (errno);
        return;
    }
    const uint32_t start = millisecondClock ();
    for (;;)
    {
        // Non-blocking, since a blocking flock has no time limit; with waitMillis 0 the lock is
        // still tried once.
        if (::flock (opened, LOCK_EX | LOCK_NB) == 0)
        {
            descriptor = opened;
            return;
        }
        const int error = errno;
        if (error == EINTR)
            continue;
        if (error != EWOULDBLOCK || millisSince (start) >= waitMillis)
        {
            failureText = error == EWOULDBLOCK ? "busy: another writer holds it" : std::strerror (error);
            ::close (opened);
            return;
        }
        sleepMillis (retryMillis);
    }
}

FolderLock::~FolderLock ()
{
    if (descriptor < 0)
        return;
    ::flock (descriptor, LOCK_UN);
    ::close (descriptor);
}

} // namespace os
