#include "clap/FactoryLocation.h"

#include "library/userdata/UserLibraryFolder.h"

#include <filesystem>
#include <system_error>

namespace zorvan_clap
{

namespace fs = std::filesystem;

std::string factoryFolderFor (const std::string& modulePath)
{
    if (modulePath.empty ())
        return {};
    const fs::path folder = fs::path (modulePath).parent_path ();
    for (const fs::path& candidate : { folder, (folder / ".." / ".." / "share" / "zorvan").lexically_normal () })
    {
        std::error_code error;
        if (fs::is_regular_file (candidate / user_library::masterSetupName, error))
            return (candidate / "").string ();
    }
    return {};
}

} // namespace zorvan_clap
