// Helpers of the program-library tests: a library over a temporary data
// folder, and slots filled by hand.
#pragma once

#include "foundation/MemoryPool.h"
#include "library/slots/FileSystemManager.h"
#include "tests/support/TempFolder.h"

#include <ctime>
#include <fcntl.h>
#include <memory>
#include <string>
#include <sys/stat.h>

namespace library_testing
{

struct LibraryOptions
{
    bool caching = false;
    bool noCategoryTruncation = false;
    CountedRef<FileStore> sharedStore {};
};

// A library whose data folder is the temporary folder and whose cache is
// its "cache/" sub-folder.
inline std::unique_ptr<FileSystemManager> makeLibrary (const testing_support::TempFolder& data, const LibraryOptions& options = {})
{
    LibrarySettings settings;
    settings.dataFolder = Text (data.withSlash().c_str());
    settings.setupFolder = "setups/";
    settings.programFolder = "programs/";
    settings.vectorFolder = "vectors/";
    settings.cacheSubFolder = "cache/";
    settings.archiveFolder = "archives/";
    settings.cachingWanted = options.caching;
    settings.noCategoryTruncation = options.noCategoryTruncation;
    return std::make_unique<FileSystemManager> (makeCounted<MemoryPool>(), settings, options.sharedStore);
}

// Marks the slot used with the given name; other fields keep their values.
inline ProgramSlot& fillSlot (FileSystemManager& library, uint32_t slot, const char* name)
{
    ProgramSlot& record = *library.slotTable().at (slot);
    record.used = true;
    record.name = name;
    return record;
}

inline CountedRef<XmlDocument> programDocument (const char* text)
{
    CountedRef<XmlDocument> document = makeCounted<XmlDocument>();
    document->parseText (Text (text));
    return document;
}

// Sets a file's last-write (and access) time; seconds since the epoch.
inline bool setModified (const std::string& path, time_t seconds)
{
    const timespec times[2] = {{seconds, 0}, {seconds, 0}};
    return ::utimensat (AT_FDCWD, path.c_str(), times, 0) == 0;
}

} // namespace library_testing
