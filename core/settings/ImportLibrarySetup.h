// libraryOfFolder: the library a plug-in folder's module plays from, as an
// import takes it (ImportLibrary): the folder's master setup "ZORVAN2.XML"
// read as the module reads it (installer file, redirect, DATAPATH and the
// sub-paths, the engine limits). Used by the import command, the
// renderer's --ir and the LV2 shell's file property, so that all three put
// a program where the module finds it.
//
// Threads: any but the audio thread (it reads files). Process-wide effects
// are readMasterSetup's: the debug log's folder and level and the signal
// library's thread count, as the module's own boot sets them from that
// setup (SetupLog::off then turns the debug log off, for a tool that must
// write no log into the user's library).
#pragma once

#include "library/import/ResponseImport.h"

#include <string>

enum class SetupLog
{
    asSetUp, // as the setup's DL says (in a plug-in: as the module's boot left it)
    off // no debug log (a command-line tool)
};

// The library of a plug-in folder (native path). Throws Text when the folder
// holds no readable master setup or names the library in a way the code
// page cannot hold.
ImportLibrary libraryOfFolder (const std::string& folder, SetupLog log);
