#include "foundation/FileHolder.h"

void FileHolder::attach (std::FILE* file, const CoreAnsx& path)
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
    filePath = CoreAnsx();
}
