// ImportTarget: where the import command and the renderer's --ir put a
// program: the installed module's folder (its library is read by
// libraryOfFolder, core/settings/ImportLibrarySetup.h), and the temporary
// library a render makes. Also the options both tools share.
//
// Owner: the tool's main thread.
#pragma once

#include "core/settings/ImportLibrarySetup.h"
#include "library/import/ResponseImport.h"

#include <atomic>
#include <csignal>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace import_tool
{

// The library an import without --library writes into: the one the
// installed plug-ins play. A VST module installed from source into ~/.vst
// with its own library there plays that one; otherwise every format plays
// the user's library, $XDG_DATA_HOME/zorvan/, made here from the installed
// factory library when it is not there yet (as a plug-in's first use makes
// it): the package's shared data beside this program
// (<prefix>/share/zorvan/), else a bundle installed in ~/.lv2.
struct DefaultLibrary
{
    std::string folder; // with its final '/'
    std::string whose; // which plug-ins play it, for the report
    std::string note; // another library an installed plug-in plays, or empty
};
DefaultLibrary defaultLibrary (const std::string& programPath); // throws Text when none can be had

// A package's VST module for a program it installed in <prefix>/bin/:
// <prefix>/lib/lxvst/zorvan.so (whether or not it is there).
std::string packagedModulePath (const std::string& programPath);

// The folder holding the master setup of the module at modulePath: its
// own folder, or a package's shared data (<prefix>/share/zorvan/) for a
// module whose folder holds only code.
std::string moduleSetupFolder (const std::string& modulePath);

// A fresh library in an empty folder made for it ($TMPDIR or /tmp,
// "zorvan-ir-" and six characters): the master setup of the given plug-in
// folder, its library pointed at the new folder (no DATAPATH,
// ALTERNATIVEDATAPATH or redirect; a sub-path or list name that would lead
// out of it is not taken), and its empty program, vector and setup
// folders. The folder and all in it go with the object, and on SIGTERM,
// SIGINT or SIGHUP too (the process then ends by that signal). A file in
// the folder is held locked (flock) while the object lives: a folder left
// by a process killed outright (SIGKILL) is found unlocked and removed by
// the next object made in the same place.
//
// Made on the main thread before any other thread starts: the signals are
// blocked in it, so that every thread started after it leaves them to the
// object's own watcher thread.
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
    void makeFolder (); // throws Text
    void removeFolder (); // [any] the folder and all in it
    void watchSignals ();
    void stopWatchingSignals ();

    std::mutex pathLock; // the folder's path and in-use file: [main] makes them, [watcher] may remove them
    std::string path; // with a trailing '/'
    int inUseLock = -1; // the folder's in-use file, open and flocked while the folder is in use
    ImportLibrary importLibrary;
    sigset_t watchedSignals {}; // SIGTERM, SIGINT, SIGHUP
    sigset_t previousMask {}; // the main thread's, before they were blocked
    std::atomic<bool> stopping { false }; // the watcher's wake-up is the object's end, not a signal
    std::thread watcher; // waits for the signals; removes the folder on one
};

// The shaping, dry and level options of an import (what the renderer takes
// too): true when argument i was one of them (i then points at its last
// value). Throws Text for a bad value.
bool parseShapingOption (int argc, char** argv, int& i, ImportRequest& request);

// The help lines of those options.
extern const char* const shapingOptionsHelp;

} // namespace import_tool
