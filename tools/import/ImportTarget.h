// ImportTarget: where the import command and the renderer's --ir put a
// program: the installed module's folder (its library is read by
// libraryOfFolder, core/settings/ImportLibrarySetup.h), and the temporary
// library a render makes. Also the options both tools share.
//
// Owner: the tool's main thread.
#pragma once

#include "core/settings/ImportLibrarySetup.h"
#include "library/import/ResponseImport.h"

#include <optional>
#include <string>
#include <vector>

namespace import_tool
{

// The folder of the installed module: $HOME/.vst/ (as `cmake --install`
// puts it).
std::string installedPluginFolder ();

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
