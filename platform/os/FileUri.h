// FileUri: local file paths as the desktop's file: URIs, and back. A path
// is written as "file://" and its bytes, every byte but the unreserved
// characters (letters, digits, '-', '.', '_', '~') and '/' as %XX, so that
// the URI is plain ASCII whatever the name holds (a blank, a '<', UTF-8):
// a dropped file list (text/uri-list), a file chooser's answer and a state
// chunk carry paths in this form. A URI names a local file only with an
// empty host, "localhost" or this machine's name.
// Pure functions: any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace os
{

// The URI of an absolute path (its bytes as they are on disk).
std::string fileUriOf (std::string_view path);

// The path a file: URI names (its bytes), or nothing: another scheme, a
// host that is not this machine (hostName: this machine's name; empty
// takes the system's), a bad or NUL escape, a path that is not absolute.
std::optional<std::string> pathOfFileUri (std::string_view uri, std::string_view hostName = {});

// The URIs of a text/uri-list (one a line, CR LF or LF, lines beginning
// with '#' are comments), at most maxCount of them; blanks around a line
// are dropped.
std::vector<std::string> urisOfList (std::string_view list, size_t maxCount);

} // namespace os
