// UserDataFolder: where the LV2 plug-in's setup, library and the user's
// programs live: the user's data folder made from the bundle's factory
// library (library/userdata/UserDataFolder), or that library itself,
// read-only, when no folder of the user's can be had.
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
