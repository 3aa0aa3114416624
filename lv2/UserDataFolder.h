// UserDataFolder: where the LV2 plug-in's setup, library and the user's
// programs live. The bundle may be installed read-only for every user
// (/usr/lib/lv2) and is replaced whole by a reinstall, so the effect runs
// on a folder of the user's: $XDG_DATA_HOME/zorvan/ (~/.local/share/zorvan/
// by default), made on first use from the bundle's factory library (its
// folder factory/, or for a bundle a package installed in
// <prefix>/lib/lv2/, the prefix's shared data <prefix>/share/zorvan/) with
// the user's own modes (library/userdata/UserLibraryFolder), our factory
// skin kept up to date from the bundle. When no such folder can be had, the
// effect plays the bundle's factory library read-only: the plug-in then
// writes nothing there (no file is chosen, no FFT wisdom kept).
// Threads: [host] instantiation only; instances of other processes may
// prepare the folder at the same time.
#pragma once

#include "library/userdata/UserDataFolder.h"

#include <string>

namespace zorvan_lv2
{

// The bundle's factory library: a folder in the bundle.
constexpr const char* factoryFolderName = "factory";

using user_library::DataFolderChoice;

// The user's data folder for the bundle at bundlePath (with or without its
// final '/'), made from its factory library when absent; dataHome: the XDG
// data home (empty when none is set).
DataFolderChoice prepareDataFolder (const std::string& bundlePath);
DataFolderChoice prepareDataFolder (const std::string& bundlePath, const std::string& dataHome);

} // namespace zorvan_lv2
