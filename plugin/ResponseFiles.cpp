#include "plugin/ResponseFiles.h"

#include "core/settings/ImportLibrarySetup.h"
#include "foundation/Text.h"
#include "foundation/XmlDocument.h"
#include "foundation/XmlNode.h"
#include "library/import/AuditionCopies.h"
#include "library/import/ResponseFile.h"
#include "library/import/ResponseImport.h"
#include "library/slots/FileSystemManager.h"
#include "platform/os/OsFileNames.h"
#include "platform/os/OsFiles.h"
#include "plugin/ChunkFileNames.h"
#include "plugin/PluginEffect.h"
#include "plugin/ResponseInChunk.h"
#include "plugin/SessionChunks.h"

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string_view>
#include <system_error>
#include <vector>

namespace
{

std::string fileNameOf (const std::string& path) { return std::filesystem::path (path).filename ().string (); }

// A name a saved state gives for a file of the vector folder: one plain
// name, or one of the auditions folder, nothing that leads out of it.
bool isPlainFileName (const std::string& name)
{
    const std::string_view auditions (audition_copies::subFolder);
    const std::string_view plain = name.size () > auditions.size () && name.compare (0, auditions.size (), auditions) == 0
        ? std::string_view (name).substr (auditions.size ())
        : std::string_view (name);
    if (plain.empty () || plain.size () > 255 || plain == "." || plain == "..")
        return false;
    for (const char c : plain)
        if (c == '/' || c == '\\' || static_cast<unsigned char> (c) < 0x20)
            return false;
    return true;
}

ChosenResponse chosenOf (ImportResult result)
{
    ChosenResponse chosen;
    chosen.done = result.done;
    chosen.audition = result.audition;
    chosen.message = result.message;
    chosen.location = result.audition ? static_cast<int32_t> (FileSystemManager::auditionSlot) : result.location;
    chosen.name = result.name;
    chosen.copyName = result.copyNames.empty () ? std::string () : result.copyNames.front ();
    chosen.reused = result.reused;
    chosen.level = result.level;
    chosen.report = result.report;
    chosen.result = std::move (result);
    return chosen;
}

std::optional<ImportLibrary> libraryOrMessage (const std::string& dataFolder, std::string& message)
{
    try
    {
        return libraryOfFolder (dataFolder, SetupLog::asSetUp);
    }
    catch (const Text& error)
    {
        message = error.toStdString ();
        return std::nullopt;
    }
}

// Every FILENAME element below node whose value is from (trimmed, any case)
// is given to; how many.
int32_t renameFiles (XmlNode& node, const Text& from, const Text& to)
{
    int32_t renamed = 0;
    forEachFileName (node,
        [&] (XmlNode& text)
        {
            if (text.text ().trim ().upper () == from.trim ().upper ())
            {
                text.setText (to);
                ++renamed;
            }
        });
    return renamed;
}

// The names of every FILENAME below node (trimmed), each once whatever its case.
void collectFileNames (const XmlNode& node, std::vector<Text>& names)
{
    forEachFileName (node,
        [&] (const XmlNode& text)
        {
            const Text name = text.text ().trim ();
            if (name.isEmpty () || name == Text ("0")) // an element left empty names no file
                return;
            if (std::find_if (names.begin (), names.end (), [&] (const Text& n) { return n.upper () == name.upper (); })
                == names.end ())
                names.push_back (name);
        });
}

// The one response file a chunk's program plays, when it names exactly one
// (as a program made of one file does); empty otherwise.
std::string soleResponseFileOf (const std::string& chunk)
{
    try
    {
        XmlDocument document;
        const XmlNode* root = document.parseText (Text (std::string_view (chunk)));
        std::vector<Text> names;
        if (root != nullptr)
            collectFileNames (*root, names);
        return names.size () == 1 ? names.front ().toStdString () : std::string ();
    }
    catch (const Text&)
    {
        return {};
    }
}

} // namespace

ChosenResponse chooseResponse (
    const std::string& path, const std::string& dataFolder, const std::string& readOnlyReason, PluginEffect& effect)
{
    ChosenResponse chosen;
    if (!readOnlyReason.empty ())
    {
        chosen.message = path + ": " + readOnlyReason;
        return chosen;
    }
    const std::optional<ImportLibrary> library = libraryOrMessage (dataFolder, chosen.message);
    if (!library)
        return chosen;
    ImportRequest request;
    request.responseFiles = { path };
    chosen = chosenOf (auditionResponse (request, *library));
    if (!chosen.done)
        return chosen;
    chosen.location = effect.placeAudition (chosen.result.programText, fileNameOf (path));
    if (chosen.location < 0)
    {
        chosen.done = false;
        chosen.message = path + ": the plug-in cannot read the program made of it";
    }
    return chosen;
}

ChosenResponse keepAudition (const std::string& copyName, const std::string& shownFileName, const std::string& dataFolder,
    const std::string& readOnlyReason, PluginEffect& effect)
{
    ChosenResponse chosen;
    if (!readOnlyReason.empty ())
    {
        chosen.message = shownFileName + ": " + readOnlyReason;
        return chosen;
    }
    const std::optional<ImportLibrary> library = libraryOrMessage (dataFolder, chosen.message);
    if (!library)
        return chosen;
    ImportRequest request;
    request.responseFiles = { os::resolvePath (
        (library->dataFolder + library->vectorSubPath + Text (std::string_view (os::systemPathOf (copyName)))).view ()) };
    request.shownFileName = shownFileName;
    request.reuseEqualProgram = true;
    chosen = chosenOf (importResponse (request, *library));
    if (!chosen.done)
        return chosen;
    if (!effect.placeProgram (chosen.location, fileNameOf (chosen.result.programFile)))
    {
        chosen.done = false;
        chosen.message = chosen.result.programFile + ": the plug-in cannot read this program (location "
            + std::to_string (chosen.location) + " of its library)";
    }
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
    const std::string savedCopy = isPlainFileName (file.savedCopy) ? file.savedCopy : std::string ();
    const bool auditioned = FileSystemManager::isAuditionSlot (selectedLocationOf (chunk));
    ImportLibrary library;
    try
    {
        library = libraryOfFolder (dataFolder, SetupLog::asSetUp);
    }
    catch (const Text& refusal)
    {
        session.message = refusal.toStdString ();
        return session;
    }
    // The program plays as saved where this library holds what it names:
    // an audition's copy (whether or not the file is still there), or a
    // listed program at the very location whose copy is what an import of
    // the file keeps (or the file is gone).
    if (!savedCopy.empty ())
    {
        const Text copyPath = library.dataFolder + library.vectorSubPath + Text (std::string_view (os::systemPathOf (savedCopy)));
        std::string copy;
        std::string failure;
        const bool hasCopy = os::readWholeFileReporting (copyPath.view (), copy, failure) == os::ReadOutcome::read;
        bool asSaved = hasCopy && auditioned;
        if (hasCopy && !auditioned && listsChunkProgram (chunk, dataFolder))
        {
            try
            {
                asSaved = gone || copy == responseCopyOf (file.path, library.longestKernelMicros);
            }
            catch (const Text&)
            {
                asSaved = false; // the file is no response any more: tried again below, and refused there
            }
        }
        if (asSaved)
        {
            if (auditioned)
                audition_copies::markUsed (os::resolvePath (copyPath.view ()));
            session.outcome = SessionResponse::Outcome::asSaved;
            session.chosen.done = true;
            session.chosen.audition = auditioned;
            session.chosen.copyName = savedCopy;
            session.chosen.location = selectedLocationOf (chunk);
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
    // Tried again: an audition in this library, whatever location it had.
    session.chosen = chooseResponse (file.path, dataFolder, readOnlyReason, effect);
    if (!session.chosen.done)
    {
        session.message = session.chosen.message;
        return session;
    }
    // A state that names no copy (written by hand or by another tool) still
    // means the file for its program's response when that program plays one.
    std::string fromCopy = savedCopy.empty () ? soleResponseFileOf (chunk) : os::systemPathOf (savedCopy);
    if (fromCopy.empty ())
        fromCopy = os::systemPathOf (session.chosen.copyName);
    session.chunk = chunkAtAudition (chunk, fromCopy, os::systemPathOf (session.chosen.copyName));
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
