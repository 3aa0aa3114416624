// FileHolder: an open C library file with its path. The holder owns the
// file: replacing or closing the holder, or destroying it, closes the file.
// Shared through FileHolderRef, whose last release closes the file.
// Owner: one thread at a time (the file store's lock guards shared ones).
#pragma once

#include "foundation/Text.h"
#include "foundation/CountedRef.h"

#include <cstdio>

class FileHolder
{
public:
    FileHolder() = default;
    ~FileHolder() { close(); }
    FileHolder (const FileHolder&) = delete;
    FileHolder& operator= (const FileHolder&) = delete;

    // Closes the held file, if any, then holds file (may be null) and path.
    void attach (std::FILE* file, const Text& path);
    // Closes the held file, if any, and empties the path.
    void close();

    std::FILE* file() const { return openFile; }
    const Text& path() const { return filePath; }
    bool isOpen() const { return openFile != nullptr; }

private:
    std::FILE* openFile = nullptr; // owned; null when none
    Text filePath;             // as given to attach
};

using FileHolderRef = CountedRef<FileHolder>;
