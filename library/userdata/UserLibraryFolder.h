// UserLibraryFolder: a user's own copy of a library installed for every
// user (the LV2 bundle's factory library, the folder of a VST module the
// user may not write): $XDG_DATA_HOME/zorvan/ (~/.local/share/zorvan/ by
// default). Made on first use from the installed library's entries, every
// folder and file of the copy made new, so that it carries the user's own
// modes whatever the installed ones are (a distribution installs folders
// 555 and files 444); the copy is made in a temporary folder beside it and
// renamed into place, so that instances starting at once (also in other
// processes) find either none or a whole one. Once there the folder is the
// user's: only the files named to be refreshed (our factory skin) are
// brought up to date from the installed library, written beside and
// renamed over.
// Threads: any but the audio thread (file I/O); several processes may
// prepare the same folder at once.
#pragma once

#include <string>
#include <vector>

namespace user_library
{

constexpr const char* folderName = "zorvan"; // under the XDG data home

// What an installed library is made of: the master setup, the skin's
// package and the library's folder (programs, responses, setup lists).
constexpr const char* masterSetupName = "ZORVAN2.XML";
constexpr const char* factorySkinName = "ZORVAN.Z2S";
constexpr const char* libraryFolderName = "Zorvan";

struct UserLibraryChoice
{
    std::string folder; // the user's library with its final '/'; empty when none could be had
    std::string problem; // why none could be had, for the log (empty when there is one)
    bool seeded = false; // this call made it
};

// The XDG data home: $XDG_DATA_HOME when absolute, else $HOME/.local/share;
// empty when neither is set.
std::string xdgDataHome ();

// The user's library under dataHome (dataHome/zorvan/); empty when dataHome is.
std::string userLibraryFolder (const std::string& dataHome);

// Whether folder holds an installed library: its master setup.
bool holdsLibrary (const std::string& folder);

// A package installs the code of each format under <prefix>/lib/<format>/
// and the factory library once, as architecture-independent data, in
// <prefix>/share/zorvan/. The shared data folder of an installed path (a
// module file, a bundle folder, a program; symbolic links resolved) that
// lies levelsBelowPrefix folders below its prefix (3 for
// /usr/lib/lxvst/zorvan.so or /usr/lib/lv2/zorvan.lv2, 2 for
// /usr/bin/zorvan-import), with its final '/'; empty when it holds no
// library.
std::string sharedDataFolder (const std::string& installedPath, int levelsBelowPrefix);
constexpr int pluginLevelsBelowPrefix = 3;
constexpr int programLevelsBelowPrefix = 2;

// The factory library a plug-in installed at pluginPath (a bundle folder or
// a module file under <prefix>/lib/<format>/) seeds the user's library
// from: ownFactoryFolder when it holds one (installed from source, with the
// plug-in), else its prefix's shared data when that holds one (installed
// by a package), else ownFactoryFolder.
std::string installedFactoryFolder (const std::string& ownFactoryFolder, const std::string& pluginPath);

// The user's library under dataHome, made from the entries (names of files
// and folders directly in installedFolder; missing ones are passed over)
// when absent; the files named in refreshed are then brought up to date.
UserLibraryChoice prepareUserLibrary (const std::string& installedFolder, const std::vector<std::string>& entries,
    const std::vector<std::string>& refreshed, const std::string& dataHome);

// Whether this process may write the library in folder: the folder itself
// and every folder below those of the entries that are folders.
bool isWritableLibrary (const std::string& folder, const std::vector<std::string>& entries);

} // namespace user_library
