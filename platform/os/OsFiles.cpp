#include "platform/os/OsFiles.h"

namespace os
{

std::string resolvePath (std::string_view windowsPath)
{
    std::string path (windowsPath);
    for (char& c : path)
        if (c == '\\')
            c = '/';
    return path;
}

} // namespace os
