// OsFileLock: an exclusive advisory lock (flock) on a folder, for a
// read-modify-write of a small file in it that several threads and
// processes may attempt at once. The folder itself is locked rather than
// the file: the file is replaced by a rename, so a lock on it would stay
// with the old copy, and a separate lock file would be left behind in the
// user's folder. Every writer that takes this lock serialises with every
// other, in this process (each lock opens its own descriptor) and in others.
// Owner: one thread, for one short read and write; never the audio thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace os
{

class FolderLock
{
public:
    // Waits at most waitMillis for the lock (a holder that hangs must not
    // hang the caller for ever).
    FolderLock (std::string_view windowsFolder, uint32_t waitMillis);
    ~FolderLock ();
    FolderLock (const FolderLock&) = delete;
    FolderLock& operator= (const FolderLock&) = delete;

    bool isHeld () const { return descriptor >= 0; }
    // Why the lock is not held ("busy" after the wait, or the system's
    // reason the folder could not be opened); empty while held.
    const std::string& failure () const { return failureText; }

private:
    int descriptor = -1; // the open folder while the lock is held
    std::string failureText; // set when the lock could not be taken
};

} // namespace os
