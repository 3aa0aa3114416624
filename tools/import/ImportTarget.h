// ImportTarget: the library of a plug-in folder as the module beside it
// sees it, for the import command and the renderer's --ir: the folder's
// master setup "ZORVAN2.XML" read as the module reads it (installer file,
// redirect, DATAPATH and the sub-paths, the engine limits), made into an
// ImportLibrary. Also the options both tools share, and the temporary
// library a render makes.
//
// Owner: the tool's main thread.
#pragma once

#include "library/import/ResponseImport.h"

#include <optional>
#include <string>
#include <vector>

namespace import_tool
{

// The folder of the installed module: $HOME/.vst/ (as `cmake --install`
// puts it).
std::string installedPluginFolder ();

// The library of a plug-in folder (native path). Throws Text when the folder
// holds no readable master setup or names the library in a way the code
// page cannot hold.
ImportLibrary libraryOfFolder (const std::string& folder);

// A fresh library in an empty folder made for it: the master setup of the
// given plug-in folder, its library pointed at the new folder (no DATAPATH,
// ALTERNATIVEDATAPATH or redirect), and its empty program, vector and setup
// folders. The folder and all in it go with the object.
class TemporaryLibrary
{
public:
    explicit TemporaryLibrary (const std::string& pluginFolder); // throws Text
    ~TemporaryLibrary ();
    TemporaryLibrary (const TemporaryLibrary&) = delete;
    TemporaryLibrary& operator= (const TemporaryLibrary&) = delete;

    const std::string& folder () const { return path; }
    const ImportLibrary& library () const { return importLibrary; }

private:
    std::string path; // with a trailing '/'
    ImportLibrary importLibrary;
};

// The shaping, dry and level options of an import (what the renderer takes
// too): true when argument i was one of them (i then points at its last
// value). Throws Text for a bad value.
bool parseShapingOption (int argc, char** argv, int& i, ImportRequest& request);

// The help lines of those options.
extern const char* const shapingOptionsHelp;

} // namespace import_tool
