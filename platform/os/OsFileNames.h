// OsFileNames: file names between the system's code page and the disk's.
// The system keeps every text in Latin-1 (ISO 8859-1), where each byte is
// one character; file names on Linux are UTF-8 by convention, and a file
// manager shows any other byte as broken. Names go to the disk as UTF-8
// and come back as Latin-1. A disk name that is no valid UTF-8 at all is
// taken byte for byte, as Latin-1: this system wrote its names so before
// it converted them, and those files keep loading. A valid UTF-8 name with
// a character Latin-1 has not (a Greek or Cyrillic letter, the euro sign)
// cannot stand as a system text: callers refuse it, and say so.
#pragma once

#include <string>
#include <string_view>

namespace os
{

// The UTF-8 form of a Latin-1 text: ASCII stays, each byte from 128 on
// becomes two bytes.
std::string latin1ToUtf8 (std::string_view latin1);

enum class DiskName
{
    converted, // valid UTF-8 (ASCII among it): decoded into Latin-1
    bytes,     // not UTF-8: its bytes taken as Latin-1, as they are
    notLatin1  // valid UTF-8 holding a character Latin-1 has not
};

// The system's text for a name on disk. systemName receives the Latin-1
// text, or, for a name Latin-1 cannot hold, the name's bytes unchanged.
DiskName systemNameOf (std::string_view diskName, std::string& systemName);

// The system's text for a whole path from the operating system (the
// module's own file): each component converted; a component Latin-1
// cannot hold keeps its bytes, which still lead back to it on disk.
std::string systemPathOf (std::string_view diskPath);

// Latin-1 case folding as the file system's name comparison does it: small
// letters (a to z, and the accented ones from 224 on, but the division
// sign) to capitals.
char foldLatin1Case (char c);

} // namespace os
