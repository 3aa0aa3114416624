// UserDataFolder: where the LV2 plug-in's setup, library and the user's
// programs live. The bundle may be installed read-only (system-wide) and
// is replaced whole by a reinstall, so the effect runs on a folder of the
// user's: $XDG_DATA_HOME/zorvan/ (~/.local/share/zorvan/ by default),
// seeded on first use with a copy of the bundle's factory library. The copy
// is made in a temporary folder beside it and renamed into place, so two
// instances starting at once find either no library or a whole one. Once
// there, the folder is the user's: only our own file, the factory skin, is
// brought up to date from the bundle (written beside and renamed over).
// When no such folder can be had, the effect runs on the bundle's factory
// library itself (it plays; settings it would write are lost).
// Threads: [host] instantiation only; instances of other processes may seed
// at the same time.
#pragma once

#include <string>

namespace zorvan_lv2
{

// The bundle's factory library: a folder in the bundle.
constexpr const char* factoryFolderName = "factory";
constexpr const char* factorySkinName = "ZORVAN.Z2S";

struct DataFolderChoice
{
    std::string folder; // the folder the effect runs on, with its final '/'
    std::string problem; // empty, or why the bundle's own library is used (for the host's log)
    bool seeded = false; // this call made the user's folder
};

// dataHome: the XDG data home ($XDG_DATA_HOME when absolute, else
// $HOME/.local/share); empty when neither is set.
std::string xdgDataHome ();

// The user's data folder for the bundle at bundlePath (with or without its
// final '/'), seeded from its factory library when absent.
DataFolderChoice prepareDataFolder (const std::string& bundlePath);
// The same with the data home given (tests).
DataFolderChoice prepareDataFolder (const std::string& bundlePath, const std::string& dataHome);

} // namespace zorvan_lv2
