#include "clap/FactoryLocation.h"

#include "library/userdata/UserLibraryFolder.h"

#include <filesystem>

namespace zorvan_clap
{

std::string factoryFolderFor (const std::string& modulePath)
{
    if (modulePath.empty ())
        return {};
    std::string beside = std::filesystem::path (modulePath).parent_path ().string ();
    if (beside.empty () || beside.back () != '/')
        beside += '/';
    const std::string folder = user_library::installedFactoryFolder (beside, modulePath);
    return user_library::holdsLibrary (folder) ? folder : std::string ();
}

} // namespace zorvan_clap
