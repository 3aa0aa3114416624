#include "lv2/UserDataFolder.h"

#include "library/userdata/UserLibraryFolder.h"

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <vector>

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

// Everything the bundle's factory folder holds.
std::vector<std::string> entriesOf (const fs::path& folder)
{
    std::vector<std::string> names;
    std::error_code error;
    for (const fs::directory_entry& entry : fs::directory_iterator (folder, error))
        names.push_back (entry.path ().filename ().string ());
    std::sort (names.begin (), names.end ());
    return names;
}

} // namespace

DataFolderChoice prepareDataFolder (const std::string& bundlePath)
{
    return prepareDataFolder (bundlePath, user_library::xdgDataHome ());
}

DataFolderChoice prepareDataFolder (const std::string& bundlePath, const std::string& dataHome)
{
    // A bundle installed from source carries its factory library; one a
    // package installed finds it in its prefix's shared data.
    const fs::path factory = user_library::installedFactoryFolder (
        (fs::path (withSeparator (bundlePath)) / factoryFolderName).string (), bundlePath);
    const user_library::UserLibraryChoice user
        = user_library::prepareUserLibrary (factory.string (), entriesOf (factory), { user_library::factorySkinName }, dataHome);
    DataFolderChoice choice;
    choice.seeded = user.seeded;
    if (!user.folder.empty ())
    {
        choice.folder = user.folder;
        return choice;
    }
    choice.folder = withSeparator (factory.string ());
    choice.readOnly = true;
    choice.problem = user.problem;
    return choice;
}

} // namespace zorvan_lv2
