#include "library/userdata/UserDataFolder.h"

#include "foundation/FileUtils.h"
#include "library/userdata/UserLibraryFolder.h"

namespace user_library
{

DataFolderChoice prepareDataFolder (const std::string& factoryFolder, const std::string& dataHome)
{
    const std::string factory = withFinalSlash (factoryFolder);
    // What an installed library is made of, and nothing else the folder may
    // hold (a module beside it, other plug-ins).
    const UserLibraryChoice user
        = prepareUserLibrary (factory, { masterSetupName, factorySkinName, libraryFolderName }, { factorySkinName }, dataHome);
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
