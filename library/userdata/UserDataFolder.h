// UserDataFolder: the folder a plug-in installed with a factory library of
// its own (the LV2 bundle's, the CLAP plug-in's) runs on. Such a plug-in
// may be installed read-only for every user (/usr/lib/lv2, /usr/lib/clap)
// and is replaced whole by a reinstall, so the effect runs on a folder of
// the user's: $XDG_DATA_HOME/zorvan/ (~/.local/share/zorvan/ by default),
// one for every format, made on first use from the factory library with
// the user's own modes (UserLibraryFolder), our factory skin kept up to
// date from it. When no such folder can be had, the effect plays the
// factory library read-only: the plug-in then writes nothing there (no file
// is chosen, no FFT wisdom kept).
// Threads: [host] instantiation only; instances of other processes may
// prepare the folder at the same time.
#pragma once

#include <string>

namespace user_library
{

struct DataFolderChoice
{
    std::string folder; // the folder the effect runs on, with its final '/'
    std::string problem; // empty, or why no folder of the user's could be had (for the host's log)
    bool seeded = false; // this call made the user's folder
    bool readOnly = false; // the factory library itself: nothing may be written into it
};

// The user's data folder for the factory library in factoryFolder (with or
// without its final '/'), made from its master setup, skin and library
// folder when absent (whatever else the folder holds is not the library's);
// dataHome: the XDG data home (empty when none is set).
DataFolderChoice prepareDataFolder (const std::string& factoryFolder, const std::string& dataHome);

} // namespace user_library
