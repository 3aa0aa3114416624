#include "plugin/ResponseFiles.h"

#include "core/settings/ImportLibrarySetup.h"
#include "foundation/Text.h"
#include "foundation/XmlDocument.h"
#include "foundation/XmlNode.h"
#include "library/import/ResponseFile.h"
#include "library/import/ResponseImport.h"
#include "platform/os/OsFileNames.h"
#include "platform/os/OsFiles.h"
#include "plugin/PluginEffect.h"

#include <filesystem>
#include <string_view>
#include <system_error>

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

ChosenResponse chooseResponse (const std::string& path, const std::string& dataFolder, const std::string& readOnlyReason,
                               PluginEffect& effect)
{
    ChosenResponse chosen;
    if (!readOnlyReason.empty ())
    {
        chosen.message = path + ": " + readOnlyReason;
        return chosen;
    }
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
    chosen.name = result.name;
    chosen.reused = result.reused;
    chosen.level = result.level;
    chosen.copyName = result.vectorFiles.empty () ? std::string () : fileNameOf (result.vectorFiles.front ());
    return chosen;
}

std::string fileAsUserKnowsIt (const SessionFile& file)
{
    if (!file.asChosen.empty ())
        return file.asChosen;
    // A host's link to the file (a session keeps one): its target.
    std::error_code error;
    if (std::filesystem::is_symlink (std::filesystem::symlink_status (file.path, error)))
    {
        const std::filesystem::path target = std::filesystem::read_symlink (file.path, error);
        if (!error && !target.empty ())
            return (target.is_absolute () ? target : std::filesystem::path (file.path).parent_path () / target)
                .lexically_normal ()
                .string ();
    }
    return file.path;
}

SessionResponse responseOfSession (const SessionFile& file, const std::string& chunk, const std::string& dataFolder,
                                   const std::string& readOnlyReason, PluginEffect& effect)
{
    SessionResponse session;
    session.chunk = chunk;
    const std::string named = fileAsUserKnowsIt (file);
    std::error_code error;
    const bool gone = !std::filesystem::exists (file.path, error);
    // The copy the chunk's program names, still in the library: the chunk
    // plays as saved, nothing is imported, when it is what an import of the
    // file keeps or the file itself is gone.
    const std::string savedCopy = isPlainFileName (file.savedCopy) ? file.savedCopy : std::string ();
    if (gone && savedCopy.empty ())
    {
        session.message = named + ": missing";
        return session;
    }
    // What an import of the file keeps, read as the import reads it (a
    // regular file only, its header checked before any sample), to compare
    // with the saved copy; with no saved copy the import below reads it.
    ImportLibrary library;
    std::string copyOfFile;
    try
    {
        library = libraryOfFolder (dataFolder, SetupLog::asSetUp);
        if (!gone && !savedCopy.empty ())
            copyOfFile = responseCopyOf (file.path, library.longestKernelMicros);
    }
    catch (const Text& refusal)
    {
        session.message = refusal.toStdString ();
        return session;
    }
    if (!savedCopy.empty ())
    {
        const Text copyPath = library.dataFolder + library.vectorSubPath + Text (std::string_view (os::systemPathOf (savedCopy)));
        std::string copy;
        std::string failure;
        const bool hasCopy = os::readWholeFileReporting (copyPath.view (), copy, failure) == os::ReadOutcome::read;
        if (hasCopy && (gone || copy == copyOfFile))
        {
            session.outcome = SessionResponse::Outcome::asSaved;
            session.chosen.done = true;
            session.chosen.copyName = savedCopy;
            if (gone)
                session.message = named + ": missing; its copy in the library plays (" + savedCopy + ")";
            return session;
        }
    }
    if (gone)
    {
        session.message = named + ": missing";
        return session;
    }
    session.chosen = chooseResponse (file.path, dataFolder, readOnlyReason, effect);
    if (!session.chosen.done)
    {
        session.message = session.chosen.message;
        return session;
    }
    if (!savedCopy.empty () && session.chosen.copyName != savedCopy)
        session.chunk = chunkNamingCopy (chunk, os::systemPathOf (savedCopy), os::systemPathOf (session.chosen.copyName));
    session.outcome = SessionResponse::Outcome::imported;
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

