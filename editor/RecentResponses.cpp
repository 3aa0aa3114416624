/*
 * Keeps a short list of response file paths, newest first, in a text file with one path per line,
 * and picks the folder where a file search should start. Reading replaces the list in memory and
 * adding changes only that list, so a change lasts only once it is written. The folder helpers
 * return an empty string for a place they cannot determine, and callers test for that.
 */
#include "editor/RecentResponses.h"

#include "editor/ResponseNames.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

bool isFolder (const std::string& path)
{
    struct stat status {};
    return ! path.empty() && stat (path.c_str(), &status) == 0 && S_ISDIR (status.st_mode);
}

std::string withSlash (std::string folder)
{
    // An empty folder stays empty; adding a slash would turn "unknown" into the root folder.
    if (! folder.empty() && folder.back() != '/')
        folder += '/';
    return folder;
}

std::string homeFolder()
{
    const char* home = std::getenv ("HOME");
    return home != nullptr && *home == '/' ? std::string (home) : std::string();
}

std::string configFolder()
{
    const char* config = std::getenv ("XDG_CONFIG_HOME");
    if (config != nullptr && *config == '/')
        return withSlash (config);
    const std::string home = homeFolder();
    return home.empty() ? std::string() : withSlash (home) + ".config/";
}

// The music folder user-dirs.dirs names (XDG_MUSIC_DIR="$HOME/Music").
std::string musicFolder()
{
    const std::string config = configFolder();
    if (config.empty())
        return {};
    std::ifstream dirs (config + "user-dirs.dirs");
    std::string line;
    const std::string key = "XDG_MUSIC_DIR=\"";
    while (std::getline (dirs, line))
    {
        // The prefix test comes first, so back() is not reached for an empty line. Commented-out
        // lines fail it too.
        if (line.rfind (key, 0) != 0 || line.back() != '"')
            continue;
        std::string value = line.substr (key.size(), line.size() - key.size() - 1);
        // With HOME as /home/x, "$HOME/Music" loses its first 5 characters and becomes
        // /home/x/Music. The first line that fits decides, and a value that is still not absolute
        // gives no folder.
        if (value.rfind ("$HOME", 0) == 0)
            value = homeFolder() + value.substr (5);
        return value.empty() || value.front() != '/' ? std::string() : value;
    }
    return {};
}

} // namespace

std::string RecentResponses::userFile()
{
    const std::string config = configFolder();
    return config.empty() ? std::string() : config + "zorvan/recent-responses";
}

RecentResponses::RecentResponses (std::string recentFile) : file (std::move (recentFile)) {}

void RecentResponses::read()
{
    paths.clear();
    std::ifstream in (file, std::ios::binary);
    if (! in)
        return;
    // Asking for one byte more than the limit tells a file of exactly maxFileBytes from a longer
    // one, which leaves the list empty instead of cut off within a path.
    std::string text (maxFileBytes + 1, '\0');
    in.read (text.data(), static_cast<std::streamsize> (text.size()));
    text.resize (static_cast<size_t> (in.gcount()));
    if (text.size() > maxFileBytes)
        return;
    std::istringstream lines (text);
    std::string line;
    while (paths.size() < maxFiles && std::getline (lines, line))
        if (! line.empty() && line.front() == '/' && line.find ('\0') == std::string::npos
            && std::find (paths.begin(), paths.end(), line) == paths.end())
            paths.push_back (line);
}

bool RecentResponses::write() const
{
    if (file.empty())
        return false;
    const std::string folder = folderOf (file);
    // The results of mkdir are not checked: an existing folder makes it fail harmlessly, and a
    // folder that could not be made shows when the temporary file does not open.
    mkdir (folderOf (folder.substr (0, folder.size() - 1)).c_str(), 0700); // the configuration folder itself, when missing
    mkdir (folder.c_str(), 0700);
    // The new list is written beside the old file and renamed over it, so a reader finds either
    // the old or the new list. The process id keeps two running processes from sharing a temporary
    // file. The inner block closes the stream before the rename.
    const std::string temporary = file + ".tmp" + std::to_string (getpid());
    {
        std::ofstream out (temporary, std::ios::binary | std::ios::trunc);
        for (const std::string& path : paths)
            out << path << '\n';
        if (! out.good())
        {
            std::remove (temporary.c_str());
            return false;
        }
    }
    if (std::rename (temporary.c_str(), file.c_str()) != 0)
    {
        std::remove (temporary.c_str());
        return false;
    }
    return true;
}

void RecentResponses::add (const std::string& path)
{
    if (path.empty() || path.front() != '/' || path.find ('\n') != std::string::npos)
        return; // a name the file's lines could not keep
    // Removing the path before putting it in front moves a known one up instead of doubling it: a,
    // b, c with c added becomes c, a, b. Past maxFiles the oldest drops out.
    paths.erase (std::remove (paths.begin(), paths.end(), path), paths.end());
    paths.insert (paths.begin(), path);
    if (paths.size() > maxFiles)
        paths.resize (maxFiles);
}

std::string RecentResponses::startFolder() const
{
    // Only the newest path's folder is tried; if it is gone, the music folder, the home folder and
    // finally the root follow.
    if (! paths.empty() && isFolder (folderOf (paths.front())))
        return folderOf (paths.front());
    const std::string music = musicFolder();
    if (isFolder (music))
        return withSlash (music);
    const std::string home = homeFolder();
    return home.empty() ? std::string ("/") : withSlash (home);
}
