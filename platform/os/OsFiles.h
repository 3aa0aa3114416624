// OsFiles: Windows file-name semantics on a POSIX file system. Programs,
// setup lists, skins and packages name files the Windows way (any case,
// backslash or slash separators); resolvePath finds the file that such a
// name means. Nothing here changes the process's current directory.
#pragma once

#include <string>
#include <string_view>

namespace os
{

// The POSIX path for a Windows-style path: both separators accepted, each
// component matched exactly first, else case-insensitively. Components
// that do not exist (a file about to be written) are kept as given.
std::string resolvePath (std::string_view windowsPath);

// The whole file; false when it cannot be opened or read.
bool readWholeFile (std::string_view windowsPath, std::string& contents);

// Writes to a temporary file in the same folder and renames it over the
// target only when every byte is written; on failure the old file stays
// and false is returned.
bool writeWholeFile (std::string_view windowsPath, std::string_view contents);

} // namespace os
