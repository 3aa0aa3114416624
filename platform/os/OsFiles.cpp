#include "platform/os/OsFiles.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace os
{

std::string resolvePath (std::string_view windowsPath)
{
    std::string path (windowsPath);
    for (char& c : path)
        if (c == '\\')
            c = '/';
    return path;
}

} // namespace os

namespace os
{

bool readWholeFile (std::string_view windowsPath, std::string& contents)
{
    const std::string path = resolvePath (windowsPath);
    const int file = ::open (path.c_str(), O_RDONLY | O_CLOEXEC);
    if (file < 0)
        return false;
    contents.clear();
    char chunk[65536];
    for (;;)
    {
        const ssize_t got = ::read (file, chunk, sizeof (chunk));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
        {
            ::close (file);
            return false;
        }
        if (got == 0)
            break;
        contents.append (chunk, static_cast<size_t> (got));
    }
    ::close (file);
    return true;
}

bool writeWholeFile (std::string_view windowsPath, std::string_view contents)
{
    const std::string path = resolvePath (windowsPath);
    std::string temporary = path + ".XXXXXX";
    const int file = ::mkstemp (temporary.data());
    if (file < 0)
        return false;
    bool ok = true;
    size_t done = 0;
    while (ok && done < contents.size())
    {
        const ssize_t wrote = ::write (file, contents.data() + done, contents.size() - done);
        if (wrote < 0 && errno == EINTR)
            continue;
        if (wrote <= 0)
            ok = false;
        else
            done += static_cast<size_t> (wrote);
    }
    ok = ok && ::fsync (file) == 0;
    struct stat existing {};
    if (::stat (path.c_str(), &existing) == 0)
        (void) ::fchmod (file, existing.st_mode & 07777);
    else
        (void) ::fchmod (file, 0644);
    ok = (::close (file) == 0) && ok;
    if (ok)
        ok = ::rename (temporary.c_str(), path.c_str()) == 0;
    if (! ok)
        ::unlink (temporary.c_str());
    return ok;
}

} // namespace os
