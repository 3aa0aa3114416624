// ResponseNames: what the panel knows of response files by their names: the
// file types the import reads (one list, for the desktop chooser's filter,
// the panel's own browser and a drop), a path's file name and folder, and a
// user's text (UTF-8, as the disk and the import give names and messages)
// made a text the LCD can show.
// Plain functions: any thread.
#pragma once

#include "foundation/Text.h"

#include <string>
#include <string_view>
#include <vector>

// The extensions of the files the import reads, lower case, without the dot.
const std::vector<std::string>& responseFileExtensions();

// Whether name ends in one of them (in any case).
bool isResponseFileName (std::string_view name);

// The last component of a path, and the folder before it (with its final
// '/'; empty for a bare name).
std::string fileNameOf (std::string_view path);
std::string folderOf (std::string_view path);

// The LCD's text (Latin-1) of a UTF-8 text: a character Latin-1 has not
// in its nearest Latin-1 form, as program names take it ("ł" reads "l",
// "–" "-"), bytes that are no UTF-8 as they are.
Text lcdTextOf (std::string_view utf8);
// The same where no nearer form is known (a text holding NUL): '?' for a
// character Latin-1 has not.
Text bytewiseLcdText (std::string_view utf8);
