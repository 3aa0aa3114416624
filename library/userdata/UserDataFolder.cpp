#include "library/userdata/UserDataFolder.h"

#include "library/userdata/UserLibraryFolder.h"

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <vector>

namespace user_library
{

namespace fs = std::filesystem;

namespace
{

std::string folderWithSeparator (std::string folder)
{
    if (folder.empty () || folder.back () != '/')
        folder += '/';
    return folder;
}

// Everything the factory folder holds.
std::vector<std::string> factoryEntries (const fs::path& folder)
{
    std::vector<std::string> names;
    std::error_code error;
    for (const fs::directory_entry& entry : fs::directory_iterator (folder, error))
        names.push_back (entry.path ().filename ().string ());
    std::sort (names.begin (), names.end ());
    return names;
}

} // namespace

DataFolderChoice prepareDataFolder (const std::string& factoryFolder, const std::string& dataHome)
{
    const std::string factory = folderWithSeparator (factoryFolder);
    const UserLibraryChoice user = prepareUserLibrary (factory, factoryEntries (factory), { factorySkinName }, dataHome);
    DataFolderChoice choice;
    choice.seeded = user.seeded;
    if (!user.folder.empty ())
    {
        choice.folder = user.folder;
        return choice;
    }
    choice.folder = factory;
    choice.readOnly = true;
    choice.problem = user.problem;
    return choice;
}

} // namespace user_library
