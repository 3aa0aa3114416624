/*
 * Keeps one C file with its path, nulling the handle so repeated closes do nothing.
 */
#include "foundation/FileHolder.h"

void FileHolder::attach (std::FILE* file, const Text& path)
{
    close();
    openFile = file;
    filePath = path;
}

void FileHolder::close()
{
    if (openFile != nullptr)
        std::fclose (openFile);
    openFile = nullptr;
    filePath = Text();
}
