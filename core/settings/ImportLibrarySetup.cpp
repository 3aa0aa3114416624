#include "core/settings/ImportLibrarySetup.h"

#include "core/settings/MasterSetupReader.h"
#include "foundation/DebugLog.h"
#include "foundation/FileUtils.h"
#include "platform/os/OsFileNames.h"

#include <filesystem>
#include <string_view>

namespace
{

constexpr int32_t anyRateHz = 48000; // the limits read are times, not samples

// No skin is drawn at random when the setup names none: the clock only seeds
// that draw, and an import has no skin to show.
uint32_t noClock () { return 0; }

void silenceLog (SetupLog log)
{
    if (log != SetupLog::off)
        return;
    initLog (0);
    setLogFolder (Text (""));
}

} // namespace

ImportLibrary libraryOfFolder (const std::string& nativeFolder, SetupLog log)
{
    const std::string folder = withFinalSlash (nativeFolder);
    if (!std::filesystem::is_directory (folder))
        throw Text (std::string_view (folder + ": missing (the library folder holds the module's ZORVAN2.XML)"));
    // A folder from the command line or the host as the system's Latin-1
    // text (each component converted as the platform layer converts names
    // from the disk).
    const Text setupFolder (std::string_view (os::systemPathOf (folder)));
    MasterSetupReading reading;
    try
    {
        reading = readMasterSetup (setupFolder, Text ("0"), Text ("0"), 1, anyRateHz, CountedRef<FileStore> (), &noClock);
    }
    catch (const Text& error)
    {
        silenceLog (log);
        throw Text (std::string_view (folder + "ZORVAN2.XML: not readable (" + error.toStdString () + ")"));
    }
    silenceLog (log);
    const MasterSetup& setup = reading.settings;
    if (!setup.masterFound)
        throw Text (std::string_view (folder + ": no ZORVAN2.XML with a MASTER section (is this a plug-in folder?)"));
    ImportLibrary library;
    library.dataFolder = setup.dataPath;
    library.programSubPath = setup.programSubPath;
    library.vectorSubPath = setup.vectorSubPath;
    library.setupSubPath = setup.setupSubPath;
    library.setupListName = setup.setupRomName;
    library.longestKernelMicros = setup.lFreqD;
    library.rateConversionMicros = setup.rateConversion;
    if (library.setupListName.isEmpty () || library.setupListName == "0")
        throw Text (std::string_view (folder + "ZORVAN2.XML: names no setup list (SETUPROMNAME)"));
    return library;
}
