// Helpers of the program-loading and setup-list tests: a data folder with
// program files written by the test, a library over it with chosen
// alternative folders, and a capture of the debug log.
#pragma once

#include "foundation/DebugLog.h"
#include "foundation/MemoryPool.h"
#include "library/slots/FileSystemManager.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TextPrinting.h"

#include <filesystem>
#include <memory>
#include <ostream>
#include <string>
#include <vector>


namespace loading_testing
{

// The text of a program file: PROGRAM holding the given elements.
inline std::string programText (const std::string& elements)
{
    return "<PROGRAM>" + elements + "</PROGRAM>";
}

inline std::string element (const std::string& tag, const std::string& value)
{
    return "<" + tag + "> " + value + " </" + tag + ">";
}

// A temporary tree: "data/" is the data folder (programs/, setups/,
// vectors/, cache/, archives/ below it); other folders stand beside it.
struct LibraryFolders
{
    testing_support::TempFolder temp;

    std::string folder (const std::string& name) const { return temp.file (name) + "/"; }
    std::string data() const { return folder ("data"); }

    // Writes a file below the temporary folder, making its folders.
    void write (const std::string& relativePath, const std::string& contents) const
    {
        std::filesystem::create_directories (std::filesystem::path (temp.file (relativePath)).parent_path());
        temp.writeFile (relativePath, contents);
    }
    void writeProgram (const std::string& fileName, const std::string& elements) const
    {
        write ("data/programs/" + fileName, programText (elements));
    }
    void writeList (const std::string& fileName, const std::string& contents) const
    {
        write ("data/setups/" + fileName, contents);
    }
    std::string read (const std::string& relativePath) const { return temp.readFile (relativePath); }
    bool exists (const std::string& relativePath) const { return std::filesystem::exists (temp.file (relativePath)); }
    void remove (const std::string& relativePath) const { std::filesystem::remove (temp.file (relativePath)); }
};

struct LoadingOptions
{
    bool caching = false;
    bool noCategoryTruncation = false;
    std::vector<std::string> alternativeFolders {}; // absolute, with their separators
    CountedRef<FileStore> sharedStore {};
    CountedRef<MemoryPool> pool = makeCounted<MemoryPool>();
    std::string programFolder = "programs/";
};

inline std::unique_ptr<FileSystemManager> makeLoadingLibrary (const LibraryFolders& folders, const LoadingOptions& options = {})
{
    LibrarySettings settings;
    settings.dataFolder = Text (folders.data().c_str());
    settings.folderList.create (static_cast<uint32_t> (options.alternativeFolders.size()));
    for (size_t i = 0; i < options.alternativeFolders.size(); ++i)
        settings.folderList[static_cast<uint32_t> (i)] = Text (options.alternativeFolders[i].c_str());
    settings.setupFolder = "setups/";
    settings.programFolder = Text (options.programFolder.c_str());
    settings.vectorFolder = "vectors/";
    settings.cacheSubFolder = "cache/";
    settings.archiveFolder = "archives/";
    settings.cachingWanted = options.caching;
    settings.noCategoryTruncation = options.noCategoryTruncation;
    std::filesystem::create_directories (folders.data());
    return std::make_unique<FileSystemManager> (options.pool, settings, options.sharedStore);
}

// Sends the debug log to a temporary folder at a level for the test's life.
class LogCapture
{
public:
    explicit LogCapture (int16_t level)
    {
        setLogFolder (Text (folder.withSlash().c_str()));
        initLog (level);
    }
    ~LogCapture()
    {
        initLog (0);
        setLogFolder (Text (""));
    }
    LogCapture (const LogCapture&) = delete;
    LogCapture& operator= (const LogCapture&) = delete;

    std::string text() const { return folder.readFile (logFileName); }
    bool holds (const std::string& line) const { return text().find (line) != std::string::npos; }

private:
    testing_support::TempFolder folder;
};

} // namespace loading_testing
