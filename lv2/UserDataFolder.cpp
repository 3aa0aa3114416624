#include "lv2/UserDataFolder.h"

#include "lv2/PortLayout.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <system_error>

namespace zorvan_lv2
{

namespace fs = std::filesystem;

namespace
{

std::string withSeparator (std::string folder)
{
    if (folder.empty () || folder.back () != '/')
        folder += '/';
    return folder;
}

std::string randomSuffix ()
{
    std::random_device device;
    std::uniform_int_distribution<uint32_t> digits;
    char text[16];
    std::snprintf (text, sizeof text, "%08x", digits (device));
    return text;
}

// A fresh folder beside target, named after it (never the target itself).
bool makeTemporaryFolder (const fs::path& parent, const std::string& stem, fs::path& made)
{
    for (int attempt = 0; attempt < 16; ++attempt)
    {
        std::error_code error;
        std::string name = ".";
        name += stem;
        name += ".seeding-";
        name += randomSuffix ();
        const fs::path candidate = parent / name;
        if (fs::create_directory (candidate, error))
        {
            made = candidate;
            return true;
        }
        if (error && error != std::errc::file_exists)
            return false;
    }
    return false;
}

bool sameBytes (const fs::path& a, const fs::path& b)
{
    std::error_code error;
    if (fs::file_size (a, error) != fs::file_size (b, error) || error)
        return false;
    std::ifstream first (a, std::ios::binary);
    std::ifstream second (b, std::ios::binary);
    return std::equal (std::istreambuf_iterator<char> (first), std::istreambuf_iterator<char> (),
        std::istreambuf_iterator<char> (second), std::istreambuf_iterator<char> ());
}

// Our skin package, refreshed from the bundle: written beside the old one
// and renamed over it, so an instance reading it meanwhile reads a whole one.
void refreshSkin (const fs::path& factory, const fs::path& folder)
{
    const fs::path source = factory / factorySkinName;
    const fs::path target = folder / factorySkinName;
    std::error_code error;
    if (!fs::is_regular_file (source, error) || sameBytes (source, target))
        return;
    std::string name = ".";
    name += factorySkinName;
    name += ".installing-";
    name += randomSuffix ();
    const fs::path temporary = folder / name;
    if (!fs::copy_file (source, temporary, fs::copy_options::overwrite_existing, error))
        return;
    fs::rename (temporary, target, error);
    if (error)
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

DataFolderChoice prepareDataFolder (const std::string& bundlePath) { return prepareDataFolder (bundlePath, xdgDataHome ()); }

DataFolderChoice prepareDataFolder (const std::string& bundlePath, const std::string& dataHome)
{
    const fs::path factory = fs::path (withSeparator (bundlePath)) / factoryFolderName;
    DataFolderChoice choice;
    choice.folder = withSeparator (factory.string ());
    if (dataHome.empty ())
    {
        choice.problem = "no data folder (neither XDG_DATA_HOME nor HOME is set): playing the bundle's factory library";
        return choice;
    }
    const fs::path home (dataHome);
    const fs::path target = home / dataFolderName;
    std::error_code error;
    if (!fs::is_directory (target, error))
    {
        fs::create_directories (home, error);
        fs::path temporary;
        if (!makeTemporaryFolder (home, dataFolderName, temporary))
        {
            choice.problem = "cannot write in " + home.string () + ": playing the bundle's factory library";
            return choice;
        }
        fs::copy (factory, temporary, fs::copy_options::recursive, error);
        if (!error)
        {
            // Atomic: a folder that another instance put there first stays,
            // and this copy goes (rename never replaces a non-empty folder).
            fs::rename (temporary, target, error);
            choice.seeded = !error;
        }
        if (!choice.seeded)
            fs::remove_all (temporary, error);
        if (!fs::is_directory (target, error))
        {
            choice.problem = "cannot make " + target.string () + ": playing the bundle's factory library";
            return choice;
        }
    }
    refreshSkin (factory, target);
    choice.folder = withSeparator (target.string ());
    return choice;
}

} // namespace zorvan_lv2
