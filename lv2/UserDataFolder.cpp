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
    // A bundle installed from source carries its factory library; one a
    // package installed finds it in its prefix's shared data.
    const std::string factory = user_library::installedFactoryFolder (
        (std::filesystem::path (bundlePath) / factoryFolderName).string (), bundlePath);
    return user_library::prepareDataFolder (factory, dataHome);
}

} // namespace zorvan_lv2
