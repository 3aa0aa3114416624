#include "lv2/ResponseChoice.h"

#include "core/settings/ImportLibrarySetup.h"
#include "foundation/Text.h"
#include "foundation/XmlDocument.h"
#include "foundation/XmlNode.h"
#include "library/import/ResponseFile.h"
#include "library/import/ResponseImport.h"
#include "platform/os/OsFileNames.h"
#include "platform/os/OsFiles.h"

#include <filesystem>
#include <string_view>
#include <system_error>

namespace zorvan_lv2
{

namespace
{

std::string fileNameOf (const std::string& path) { return std::filesystem::path (path).filename ().string (); }

// A name a saved state gives for a file of the vector folder: one plain
// name, nothing that leads out of the folder.
bool isPlainFileName (const std::string& name)
{
    if (name.empty () || name.size () > 255 || name == "." || name == "..")
        return false;
    for (const char c : name)
        if (c == '/' || c == '\\' || static_cast<unsigned char> (c) < 0x20)
            return false;
    return true;
}

// Every FILENAME element below node whose value is from (trimmed, any case)
// is given to; how many.
int32_t renameFiles (XmlNode& node, const Text& from, const Text& to)
{
    int32_t renamed = 0;
    for (int32_t i = 0; i < node.childCount (); ++i)
    {
        XmlNode& child = *node.child (i);
        if (child.hasName ("FILENAME") && child.childCount () == 1 && !child.child (0)->hasChildren ()
            && child.child (0)->text ().trim ().upper () == from.trim ().upper ())
        {
            child.child (0)->setText (to);
            ++renamed;
        }
        else
            renamed += renameFiles (child, from, to);
    }
    return renamed;
}

} // namespace

ChosenResponse chooseResponse (const std::string& path, const std::string& dataFolder, HostedEffect& effect)
{
    ChosenResponse chosen;
    ImportLibrary library;
    try
    {
        library = libraryOfFolder (dataFolder, SetupLog::asSetUp);
    }
    catch (const Text& error)
    {
        chosen.message = error.toStdString ();
        return chosen;
    }
    ImportRequest request;
    request.responseFiles = { path };
    request.reuseEqualProgram = true;
    ImportResult result = importResponse (request, library);
    if (!result.done)
    {
        chosen.message = result.message;
        return chosen;
    }
    chosen.report = std::move (result.report);
    if (!effect.placeProgram (result.location, fileNameOf (result.programFile)))
    {
        chosen.message = result.programFile + ": the plug-in cannot read this program (location "
            + std::to_string (result.location) + " of its library)";
        return chosen;
    }
    chosen.done = true;
    chosen.location = result.location;
    chosen.copyName = result.vectorFiles.empty () ? std::string () : fileNameOf (result.vectorFiles.front ());
    return chosen;
}

SessionResponse responseOfSession (const std::string& path, const std::string& savedCopyName, const std::string& chunk,
    const std::string& dataFolder, HostedEffect& effect)
{
    SessionResponse session;
    session.chunk = chunk;
    std::error_code missing;
    if (!std::filesystem::exists (path, missing))
    {
        session.message = path + ": missing";
        return session;
    }
    // What an import of the file keeps (read as the import reads it: a
    // regular file only, its header checked first).
    ImportLibrary library;
    std::string copyOfFile;
    try
    {
        library = libraryOfFolder (dataFolder, SetupLog::asSetUp);
        copyOfFile = responseCopyOf (path, library.longestKernelMicros);
    }
    catch (const Text& error)
    {
        session.message = error.toStdString ();
        return session;
    }
    // The copy the chunk's program names, still in the library and equal:
    // the chunk plays as saved, nothing is imported.
    const std::string savedCopy = isPlainFileName (savedCopyName) ? savedCopyName : std::string ();
    if (!savedCopy.empty ())
    {
        const Text copyPath = library.dataFolder + library.vectorSubPath + Text (std::string_view (os::systemPathOf (savedCopy)));
        std::string copy;
        std::string failure;
        if (os::readWholeFileReporting (copyPath.view (), copy, failure) == os::ReadOutcome::read && copy == copyOfFile)
        {
            session.done = true;
            session.chosen.done = true;
            session.chosen.copyName = savedCopy;
            return session;
        }
    }
    session.chosen = chooseResponse (path, dataFolder, effect);
    if (!session.chosen.done)
    {
        session.message = session.chosen.message;
        return session;
    }
    if (!savedCopy.empty () && session.chosen.copyName != savedCopy)
        session.chunk = chunkNamingCopy (chunk, os::systemPathOf (savedCopy), os::systemPathOf (session.chosen.copyName));
    session.done = true;
    return session;
}

std::string chunkNamingCopy (const std::string& chunk, const std::string& from, const std::string& to)
{
    try
    {
        XmlDocument document;
        XmlNode* root = document.parseText (Text (std::string_view (chunk)));
        if (root == nullptr || renameFiles (*root, Text (std::string_view (from)), Text (std::string_view (to))) == 0)
            return chunk;
        return document.toText ().toStdString ();
    }
    catch (const Text&)
    {
        return chunk;
    }
}

} // namespace zorvan_lv2
