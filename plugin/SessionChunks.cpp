#include "plugin/SessionChunks.h"

#include "core/settings/ImportLibrarySetup.h"
#include "foundation/Text.h"
#include "foundation/TextUtils.h"
#include "foundation/XmlDocument.h"
#include "foundation/XmlNode.h"
#include "library/slots/FileSystemManager.h"
#include "library/slots/SetupListUpdate.h"
#include "platform/os/OsFileNames.h"
#include "platform/os/OsFiles.h"
#include "plugin/ChunkFileNames.h"
#include "plugin/ResponseFiles.h"

#include <filesystem>
#include <map>
#include <memory>
#include <string_view>
#include <system_error>

namespace fs = std::filesystem;

namespace
{

// What a chunk holds that decides whether it plays here.
struct ChunkSummary
{
    bool read = false; // parsed, with a SETUP
    int32_t selected = 0; // SELECTEDPROGRAM
    bool hasProgram = false; // holds a program's text
    bool packaged = false; // a program of a package: its files are the package's
    std::vector<Text> files; // every FILENAME of its programs (system text)
};

void collectFiles (const XmlNode& node, std::vector<Text>& files)
{
    forEachFileName (node,
        [&] (const XmlNode& text)
        {
            const Text name = text.text ().trim ();
            if (!name.isEmpty () && name != "0")
                files.push_back (name);
        });
}

// A chunk parsed, with its SETUP and the first PROGRAM in it (null when
// it has none). Throws Text when the chunk is no document.
struct ParsedChunk
{
    explicit ParsedChunk (const std::string& chunk)
    {
        XmlNode* root = document.parseText (Text (std::string_view (chunk)));
        setup = root != nullptr ? root->findChild ("SETUP") : nullptr;
        program = setup != nullptr ? setup->findChild ("PROGRAM") : nullptr;
    }

    XmlDocument document;
    XmlNode* setup = nullptr;
    XmlNode* program = nullptr;
};

// The element name of parent set to value (made when missing).
void setValueOf (XmlNode& parent, const Text& name, const Text& value)
{
    const Text path[1] = { name };
    std::unique_ptr<XmlNode> element = XmlNode::fromText (name);
    element->addChild (XmlNode::fromText (value));
    parent.replaceAtPath (path, 1, std::move (element));
}

ChunkSummary summarise (const std::string& chunk)
{
    ChunkSummary summary;
    try
    {
        const ParsedChunk parsed (chunk);
        const XmlNode* setup = parsed.setup;
        if (setup == nullptr)
            return summary;
        summary.read = true;
        summary.selected = setup->getIntOr ("SELECTEDPROGRAM", 0);
        for (int32_t i = 0; i < setup->childCount (); ++i)
        {
            const XmlNode& child = *setup->child (i);
            if (!child.hasChildren () || child.text ().trim ().upper () != "PROGRAM")
                continue;
            summary.hasProgram = true;
            summary.packaged = summary.packaged || child.getBool ("WASCRYPTED");
            collectFiles (child, summary.files);
        }
    }
    catch (const Text&)
    {
        summary.read = false;
    }
    return summary;
}

constexpr const char* programValueNames[]
    = { "MIX1", "MIX2", "MIX3", "MIX4", "MIX5", "MIX6", "MIX7", "MIX8", "GAININ", "GAINOUT" };

// The value elements of the first PROGRAM of a chunk (empty when none).
std::map<std::string, Text> programValues (const std::string& chunk)
{
    std::map<std::string, Text> values;
    try
    {
        const ParsedChunk parsed (chunk);
        const XmlNode* program = parsed.program;
        if (program == nullptr)
            return values;
        for (const char* name : programValueNames)
            if (program->hasChild (Text (name)))
                values[name] = program->childText (Text (name));
    }
    catch (const Text&)
    {
        values.clear ();
    }
    return values;
}

} // namespace

namespace
{

// The program the library's list places at a memory location, read from
// disk (the effect's own library is read only at its boot, which a state
// may come before): its PROGRAM element in a document of its own.
struct ListedProgramFile
{
    XmlDocument document;
    XmlNode* program = nullptr; // null: the location holds no program that can be read
    Text fileName; // as the list names it
};

std::unique_ptr<ListedProgramFile> listedProgram (const ImportLibrary& library, int32_t location)
{
    auto listed = std::make_unique<ListedProgramFile> ();
    if (location < 0)
        return listed;
    const ListLocations list = locationsInList (library.listPath (), location / 100);
    for (size_t i = 0; i < list.locations.size () && i < list.fileNames.size (); ++i)
    {
        if (list.locations[i] != location)
            continue;
        listed->fileName = list.fileNames[i].trim ();
        const Text folder = library.dataFolder + library.programSubPath;
        for (const Text& name : { listed->fileName, listed->fileName + ".xml" })
        {
            std::string bytes;
            std::string failure;
            if (os::readWholeFileReporting ((folder + name).view (), bytes, failure) != os::ReadOutcome::read)
                continue;
            try
            {
                XmlNode* root = listed->document.parseText (Text (std::string_view (bytes)));
                listed->program = root != nullptr ? root->findChild ("PROGRAM") : nullptr;
            }
            catch (const Text&)
            {
                listed->program = nullptr;
            }
            if (listed->program != nullptr)
            {
                listed->fileName = name;
                return listed;
            }
        }
    }
    return listed;
}

// Empty when every file the summary names is in the library's vector
// folder; else the first one missing, with where it was looked for.
std::string missingFile (const ChunkSummary& summary, const ImportLibrary& library)
{
    for (const Text& file : summary.files)
    {
        const Text path = library.dataFolder + library.vectorSubPath + file;
        std::error_code error;
        if (!fs::is_regular_file (os::resolvePath (path.view ()), error))
            return os::latin1ToUtf8 (file.view ()) + ", the response of the session's program at location "
                + std::to_string (summary.selected) + ", is not in " + os::latin1ToUtf8 (library.dataFolder.view ())
                + os::latin1ToUtf8 (library.vectorSubPath.view ());
    }
    return {};
}

// The chunk of the program at location as a host's state names it (the
// form the effect's own chunk has), with the values given.
std::string chunkOfProgram (ListedProgramFile& listed, int32_t location, const std::map<std::string, Text>& values)
{
    XmlNode& program = *listed.program;
    for (const auto& [name, value] : values)
        setValueOf (program, Text (std::string_view (name)), value);
    setValueOf (program, Text ("SEQUENCE"), Text (location));
    setValueOf (program, Text ("ORIGINALFILENAME"), listed.fileName);
    setValueOf (program, Text ("VECTORFILENAME"), listed.fileName);
    setValueOf (program, Text ("WASCRYPTED"), Text ("0"));
    XmlDocument chunk;
    XmlNode* setup = chunk.ensureRoot ()->addChild (XmlNode::fromText (Text ("SETUP")));
    std::unique_ptr<XmlNode> selected = XmlNode::fromText (Text ("SELECTEDPROGRAM"));
    selected->addChild (XmlNode::fromText (Text (location)));
    setup->addChild (std::move (selected));
    const Text programPath[1] = { Text ("PROGRAM") };
    setup->addChild (listed.document.root ()->takeAtPath (programPath, 1));
    return chunk.toText ().toStdString ();
}

} // namespace

std::string whyChunkCannotPlay (const std::string& chunk, const std::string& dataFolder)
{
    const ChunkSummary summary = summarise (chunk);
    if (!summary.read || summary.packaged)
        return {}; // the effect judges it itself
    try
    {
        const ImportLibrary library = libraryOfFolder (dataFolder, SetupLog::asSetUp);
        if (summary.hasProgram)
            return missingFile (summary, library);
        std::unique_ptr<ListedProgramFile> listed = listedProgram (library, summary.selected);
        if (listed->program == nullptr)
            return "location " + std::to_string (summary.selected) + " holds no program in " + dataFolder;
        ChunkSummary own;
        own.selected = summary.selected;
        collectFiles (*listed->program, own.files);
        return missingFile (own, library);
    }
    catch (const Text&)
    {
        return {};
    }
}

int32_t locationPlayingCopy (const std::string& chunk, const std::string& copyName)
{
    const ChunkSummary summary = summarise (chunk);
    const Text copy = Text (std::string_view (os::systemPathOf (copyName))).upper ();
    for (const Text& file : summary.files)
        if (file.upper () == copy)
            return summary.selected;
    return -1;
}

ChunkFallback fallbackChunk (const std::string& chunk, int32_t playingLocation, const std::string& dataFolder)
{
    const ChunkSummary summary = summarise (chunk);
    const std::map<std::string, Text> values = programValues (chunk);
    ChunkFallback fallback;
    try
    {
        const ImportLibrary library = libraryOfFolder (dataFolder, SetupLog::asSetUp);
        // The library's own program at the chunk's location, when it can
        // play; else the one playing; else the first.
        for (const int32_t location : { summary.read ? summary.selected : -1, playingLocation, 0 })
        {
            std::unique_ptr<ListedProgramFile> listed = listedProgram (library, location);
            if (listed->program == nullptr)
                continue;
            ChunkSummary own;
            own.selected = location;
            collectFiles (*listed->program, own.files);
            if (!missingFile (own, library).empty ())
                continue;
            fallback.programName = os::latin1ToUtf8 (listed->program->getString ("NAME").view ());
            fallback.chunk = chunkOfProgram (*listed, location, values);
            fallback.location = location;
            return fallback;
        }
    }
    catch (const Text&)
    {
        fallback = ChunkFallback ();
    }
    return fallback;
}


bool listsChunkProgram (const std::string& chunk, const std::string& dataFolder)
{
    try
    {
        const ParsedChunk parsed (chunk);
        const XmlNode* setup = parsed.setup;
        const XmlNode* program = parsed.program;
        if (program == nullptr)
            return false;
        const int32_t selected = setup->getIntOr ("SELECTEDPROGRAM", 0);
        const Text stem = pathFileName (program->getString ("ORIGINALFILENAME").trim (), true).upper ();
        const ImportLibrary library = libraryOfFolder (dataFolder, SetupLog::asSetUp);
        const ListLocations list = locationsInList (library.listPath (), selected / 100);
        for (size_t i = 0; i < list.locations.size () && i < list.fileNames.size (); ++i)
            if (list.locations[i] == selected)
                return !stem.isEmpty () && pathFileName (list.fileNames[i].trim (), true).upper () == stem;
    }
    catch (const Text&)
    {
    }
    return false;
}

std::string chunkAtAudition (const std::string& chunk, const std::string& fromCopy, const std::string& toCopy)
{
    try
    {
        ParsedChunk parsed (chunk);
        if (parsed.program == nullptr)
            return chunk;
        const Text audition (static_cast<int32_t> (FileSystemManager::auditionSlot));
        setValueOf (*parsed.setup, Text ("SELECTEDPROGRAM"), audition);
        setValueOf (*parsed.program, Text ("SEQUENCE"), audition);
        std::string text = parsed.document.toText ().toStdString ();
        return fromCopy == toCopy ? text : chunkNamingCopy (text, fromCopy, toCopy);
    }
    catch (const Text&)
    {
        return chunk;
    }
}
