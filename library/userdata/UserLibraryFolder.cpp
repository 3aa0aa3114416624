/*
 * Finds the installed library and gives a user a copy of it under the XDG data home.
 * prepareUserLibrary does the main work: when the target folder is absent it fills a hidden
 * temporary folder beside it through copyEntry and renames that into place, then hands the
 * refreshed names to refreshFile. The disk is the sole shared state, so instances in other
 * processes are kept apart by random names and renames, not by locks. Failures travel as error
 * codes, empty strings or the problem text of UserLibraryChoice.
 */
#include "library/userdata/UserLibraryFolder.h"

#include "foundation/FileUtils.h"
#include "platform/os/OsFileNames.h"
#include "platform/os/OsFiles.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <system_error>

namespace user_library
{

namespace fs = std::filesystem;

namespace
{

// Eight hexadecimal digits drawn from the full 32-bit range and zero-padded: 255 gives 000000ff.
// With the final zero that takes 9 of the 16 bytes.
std::string randomSuffix ()
{
    std::random_device device;
    std::uniform_int_distribution<uint32_t> digits;
    char text[16];
    std::snprintf (text, sizeof text, "%08x", digits (device));
    return text;
}

// A fresh folder in parent named after stem (never the target itself).
bool makeTemporaryFolder (const fs::path& parent, const std::string& stem, fs::path& made, std::error_code& error)
{
    for (int attempt = 0; attempt < 16; ++attempt)
    {
        const fs::path candidate = parent / ("." + stem + ".seeding-" + randomSuffix ());
        // create_directory returns false without an error when a folder of that name is already
        // there, so such a clash leads to another attempt, as file_exists does; a different error
        // ends the search.
        if (fs::create_directory (candidate, error))
        {
            made = candidate;
            return true;
        }
        if (error && error != std::errc::file_exists)
            return false;
    }
    // After 16 clashes error may be clear, which prepareUserLibrary reports as "no free name".
    return false;
}

// A new file at target with the bytes of source: made by this process, so
// it has the user's modes (the umask's), not the source's.
bool copyFileBytes (const fs::path& source, const fs::path& target)
{
    std::ifstream in (source, std::ios::binary);
    if (!in)
        return false;
    std::ofstream out (target, std::ios::binary | std::ios::trunc);
    if (!out)
        return false;
    char buffer[65536];
    // The last read is usually short: it sets the fail state but still leaves its bytes in gcount.
    // A file of 100000 bytes goes out as 65536 and then 34464, and the next read, with a count of
    // 0, ends the loop.
    while (in.read (buffer, sizeof buffer) || in.gcount () > 0)
        if (!out.write (buffer, in.gcount ()))
            return false;
    // Buffered bytes can still fail to be written, for example on a full disk, so the flush is
    // part of the result.
    return !in.bad () && out.flush ();
}

// source (a file or a folder) copied to target, which does not exist yet;
// symbolic links are followed, other kinds of entries passed over.
bool copyEntry (const fs::path& source, const fs::path& target, std::error_code& error)
{
    const fs::file_status status = fs::status (source, error);
    if (error)
        return false;
    if (fs::is_regular_file (status))
        return copyFileBytes (source, target);
    if (!fs::is_directory (status))
        return true;
    // Made without the source as a model, so the new folder takes its modes from the umask and not
    // the 555 an installed one may have. A target that already exists counts as a failure.
    if (!fs::create_directory (target, error))
        return false;
    for (const fs::directory_entry& entry : fs::directory_iterator (source, error))
        if (!copyEntry (entry.path (), target / entry.path ().filename (), error))
            return false;
    // A folder that cannot be opened gives an empty iteration, so error is what tells it from an
    // empty folder.
    return !error;
}

bool sameBytes (const fs::path& a, const fs::path& b)
{
    std::error_code error;
    // A missing file yields the largest uintmax_t as its size, which differs from that of a real
    // file; with both missing the sizes agree and error decides.
    if (fs::file_size (a, error) != fs::file_size (b, error) || error)
        return false;
    std::ifstream first (a, std::ios::binary);
    std::ifstream second (b, std::ios::binary);
    return std::equal (std::istreambuf_iterator<char> (first), std::istreambuf_iterator<char> (),
        std::istreambuf_iterator<char> (second), std::istreambuf_iterator<char> ());
}

// One of our own files, refreshed from the installed library: written
// beside the old one and renamed over it, so that an instance reading it
// meanwhile reads a whole one.
void refreshFile (const fs::path& installed, const fs::path& folder, const std::string& name)
{
    const fs::path source = installed / name;
    const fs::path target = folder / name;
    std::error_code error;
    if (!fs::is_regular_file (source, error) || sameBytes (source, target))
        return;
    // In the target's own folder, because a rename cannot cross file systems.
    const fs::path temporary = folder / ("." + name + ".installing-" + randomSuffix ());
    if (copyFileBytes (source, temporary))
        fs::rename (temporary, target, error);
    // Whether the copy or the rename failed, the partial file goes and the old target stays in
    // place.
    if (error || fs::exists (temporary))
        fs::remove (temporary, error);
}

} // namespace

std::string xdgDataHome ()
{
    const char* home = std::getenv ("XDG_DATA_HOME");
    if (home != nullptr && home[0] == '/') // a relative one is invalid and ignored
        return home;
    const char* user = std::getenv ("HOME");
    if (user != nullptr && user[0] == '/')
        return std::string (user) + "/.local/share";
    return {};
}

std::string userLibraryFolder (const std::string& dataHome)
{
    return dataHome.empty () ? std::string () : withFinalSlash (dataHome) + folderName + "/";
}

bool holdsLibrary (const std::string& folder)
{
    std::error_code error;
    return !folder.empty () && fs::is_regular_file (fs::path (folder) / masterSetupName, error);
}

std::string sharedDataFolder (const std::string& installedPath, int levelsBelowPrefix)
{
    std::error_code error;
    fs::path prefix = fs::canonical (installedPath, error);
    if (error)
        return {};
    // For /usr/lib/lv2/zorvan.lv2 and 3 levels the prefix goes to /usr/lib/lv2, /usr/lib and then
    // /usr, which gives /usr/share/zorvan/.
    for (int level = 0; level < levelsBelowPrefix; ++level)
        prefix = prefix.parent_path ();
    const std::string folder = withFinalSlash ((prefix / "share" / folderName).string ());
    return holdsLibrary (folder) ? folder : std::string ();
}

std::string installedFactoryFolder (const std::string& ownFactoryFolder, const std::string& pluginPath)
{
    if (holdsLibrary (ownFactoryFolder))
        return ownFactoryFolder;
    const std::string shared = sharedDataFolder (pluginPath, pluginLevelsBelowPrefix);
    // With no library in either place the plug-in's own folder is returned, so a result does not
    // prove that a library is there.
    return shared.empty () ? ownFactoryFolder : shared;
}

UserLibraryChoice prepareUserLibrary (const std::string& installedFolder, const std::vector<std::string>& entries,
    const std::vector<std::string>& refreshed, const std::string& dataHome)
{
    UserLibraryChoice choice;
    if (dataHome.empty ())
    {
        choice.problem = "no data folder (neither XDG_DATA_HOME nor HOME is set)";
        return choice;
    }
    const fs::path installed (installedFolder);
    const fs::path home (dataHome);
    const fs::path target = home / folderName;
    std::error_code error;
    // An existing folder is taken as it stands, even when entries are missing from it.
    if (!fs::is_directory (target, error))
    {
        // A failure here shows in the next step, since no folder can then be made in home.
        fs::create_directories (home, error);
        fs::path temporary;
        if (!makeTemporaryFolder (home, folderName, temporary, error))
        {
            choice.problem = "cannot make " + target.string () + " (" + (error ? error.message () : "no free name") + ")";
            return choice;
        }
        bool copied = true;
        for (const std::string& entry : entries)
        {
            if (!fs::exists (installed / entry, error))
                continue;
            if (!copyEntry (installed / entry, temporary / entry, error))
            {
                copied = false;
                break;
            }
        }
        if (copied)
        {
            // Atomic: a folder that another instance put there first stays,
            // and this copy goes (rename never replaces a non-empty folder).
            fs::rename (temporary, target, error);
            choice.seeded = !error;
        }
        // Taken before remove_all, which overwrites error. copyFileBytes sets no error code, hence
        // the fixed text when error is clear.
        const std::string failure = error ? error.message () : "a file could not be copied";
        if (!choice.seeded)
            fs::remove_all (temporary, error);
        // Asks the disk rather than seeded: when another instance was first, its folder serves and
        // seeded stays false.
        if (!fs::is_directory (target, error))
        {
            choice.problem = "cannot make " + target.string () + " (" + failure + ")";
            return choice;
        }
    }
    // Runs after a fresh seeding too, where files just copied compare equal and are left alone.
    // The choice does not tell whether a refresh succeeded.
    for (const std::string& name : refreshed)
        refreshFile (installed, target, name);
    choice.folder = withFinalSlash (target.string ());
    return choice;
}

bool isWritableLibrary (const std::string& folder, const std::vector<std::string>& entries)
{
    // The platform layer takes the system's texts (names on disk are UTF-8).
    const auto canWrite = [] (const fs::path& path) { return os::canWriteInFolder (os::systemPathOf (path.string ())); };
    if (!canWrite (folder))
        return false;
    for (const std::string& entry : entries)
    {
        const fs::path path = fs::path (folder) / entry;
        std::error_code error;
        // Entries that are files or missing are passed over: replacing a file by a rename needs
        // write access to its folder, not to the file.
        if (!fs::is_directory (path, error))
            continue;
        if (!canWrite (path))
            return false;
        for (auto below = fs::recursive_directory_iterator (path, error); !error && below != fs::recursive_directory_iterator ();
             below.increment (error))
            if (below->is_directory (error) && !canWrite (below->path ()))
                return false;
    }
    return true;
}

} // namespace user_library
