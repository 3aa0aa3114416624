#include "lv2/UserDataFolder.h"

#include "library/userdata/UserLibraryFolder.h"

#include <filesystem>

namespace zorvan_lv2
{

DataFolderChoice prepareDataFolder (const std::string& bundlePath)
{
    return prepareDataFolder (bundlePath, user_library::xdgDataHome ());
}

DataFolderChoice prepareDataFolder (const std::string& bundlePath, const std::string& dataHome)
{
    return user_library::prepareDataFolder ((std::filesystem::path (bundlePath) / factoryFolderName).string (), dataHome);
}

} // namespace zorvan_lv2
