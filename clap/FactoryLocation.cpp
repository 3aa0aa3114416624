/*
 * Takes the module's parent folder, with a final slash, asks the user library which factory folder
 * goes with it, and answers empty unless that folder passes holdsLibrary.
 */
#include "clap/FactoryLocation.h"

#include "foundation/FileUtils.h"
#include "library/userdata/UserLibraryFolder.h"

#include <filesystem>

namespace zorvan_clap
{

std::string factoryFolderFor (const std::string& modulePath)
{
    if (modulePath.empty ())
        return {};
    const std::string beside = withFinalSlash (std::filesystem::path (modulePath).parent_path ().string ());
    const std::string folder = user_library::installedFactoryFolder (beside, modulePath);
    return user_library::holdsLibrary (folder) ? folder : std::string ();
}

} // namespace zorvan_clap
