// The host's state chunk: the selected program's library state text, with
// the current program's edits stored into its memory location first, and
// its restoring; the current program as XML text.
//
// The chunk is built under the loader lock only: a host that saves its
// project while audio runs never holds up the audio path.
#include "core/processing/ProcessingCore.h"

#include "core/processing/CoreLogLevels.h"
#include "foundation/DebugLog.h"
#include "library/programfile/ProgramWriter.h"

#include <algorithm>
#include <cstring>
#include <exception>

namespace
{

using core_log_levels::errorLevel;
constexpr int16_t chunkLogLevel = 7;
const Text noChunk ("NOCHUNK");

// The text of (bytes, length): at most length characters, up to the first
// zero byte; a negative length or no bytes give the empty text.
Text chunkTextOf (const char* bytes, int32_t length)
{
    if (bytes == nullptr || length <= 0)
        return Text ("");
    const void* zero = std::memchr (bytes, 0, static_cast<size_t> (length));
    const size_t characters = zero != nullptr ? static_cast<size_t> (static_cast<const char*> (zero) - bytes)
                                              : static_cast<size_t> (length);
    return Text (bytes, characters);
}

// Why a chunk cannot be restored, or the empty text. A chunk cut short (a
// partly written host project) still parses, with its last elements left
// open: restoring it would put a partial program over the user's. Text
// with no SETUP element at all (garbage from a damaged project) is no
// state: the library would answer location 0 and the user's program would
// be replaced. An empty text stays the empty state, which selects
// location 0.
Text whyNotAStateText (const Text& text)
{
    XmlDocument document;
    const XmlNode* root = document.parseText (text);
    if (document.openElementsAtEnd() > 0)
        return Text ("the text ends inside an element");
    if (! text.trim().isEmpty() && (root == nullptr || root->findChild (Text ("SETUP")) == nullptr))
        return Text ("no SETUP element");
    return Text ("");
}

} // namespace

// ---- The program as text ----

void ProcessingCore::writeProgramXml()
{
    if (dead || ! engine || ! programDocument)
        return;
    const ProgramRate own = live.ownProgramRate ? ProgramRate::own : ProgramRate::absent;
    writeProgramDocument (*engine, *programDocument, own, rates.requestedMicros);
}

Text ProcessingCore::programXmlText()
{
    if (dead || ! programDocument)
        return Text ("");
    writeProgramXml();
    return programDocumentText (*programDocument);
}

// ---- The chunk ----

int32_t ProcessingCore::getChunk (const char*& text)
{
    if (dead)
        return 0;
    Text chunk = noChunk;
    try
    {
        if (! isNotStarted() && ! fellBack.load())
        {
            int32_t location = -1;
            Text program;
            {
                EventLock::Scoped loader (loaderLock);
                if (! noProgramLoaded)
                {
                    location = currentLocationNumber.load();
                    program = programXmlText();
                }
                if (chunkSaveHook)
                    chunkSaveHook();
            }
            if (location >= 0)
            {
                const auto slot = static_cast<uint32_t> (location);
                programLibrary->storeProgramText (slot, program);
                if (programSelected.load())
                    chunk = programLibrary->setupText (slot);
            }
        }
    }
    catch (const Text& error)
    {
        logError (Text ("state chunk not built: ") + error, errorLevel);
        chunk = noChunk;
    }
    catch (const std::exception& error)
    {
        logError (Text ("state chunk not built: ") + error.what(), errorLevel);
        chunk = noChunk;
    }
    logLine (Text ("getck:") + chunk, 0, chunkLogLevel);
    EventLock::Scoped hold (chunkLock);
    chunkText = chunk;
    text = chunkText.text();
    return chunkText.characterCount() + 1;
}

void ProcessingCore::setChunk (const char* bytes, int32_t length)
{
    if (dead)
        return;
    try
    {
        if (bootBeforeChunk())
            return; // a core that cannot start takes no chunk
        programSelected = true;
        const Text text = chunkTextOf (bytes, length);
        if (text.trim() != noChunk)
            restoreChunk (text);
        logLine (Text ("setck:") + text, 0, chunkLogLevel);
    }
    catch (const Text& error)
    {
        logError (Text ("state chunk not restored: ") + error, errorLevel);
    }
    catch (const std::exception& error)
    {
        logError (Text ("state chunk not restored: ") + error.what(), errorLevel);
    }
}

// The library reads the whole text before it changes a slot, so a text it
// cannot read leaves library and program as they were. The selected
// location is loaded even when it holds the program already playing
// (SKIPDUPLICATES): the chunk's values of that program must come back.
void ProcessingCore::restoreChunk (const Text& text)
{
    const FileSystemManager::KeepSequence keep =
        setup.keepSequence ? FileSystemManager::KeepSequence::yes : FileSystemManager::KeepSequence::no;
    int32_t location = 0;
    try
    {
        const Text refusal = whyNotAStateText (text);
        if (! refusal.isEmpty())
            throw refusal;
        location = programLibrary->loadSetupText (text, keep);
    }
    catch (const Text& error)
    {
        logError (Text ("state chunk ignored: ") + error, errorLevel);
        return;
    }
    // A selection of a location that holds no program would load location 0
    // in its place and leave the state naming the empty one (a host would
    // then save no program at all): the location playing stays selected.
    if (location != 0 && programLibrary->slotName (static_cast<uint32_t> (location)) == Text ("0"))
    {
        const int32_t current = std::max (currentLocationNumber.load(), 0);
        logError (Text ("state chunk selects location ") + Text (location) + ", which holds no program: location "
                      + Text (current) + " stays selected",
                  errorLevel);
        location = current;
    }
    requestedLocationNumber = location;
    loadProgramsLocked (location, Standby::restoreAfterSettle, setup.forceRate ? ForcedRate::allow : ForcedRate::ignore,
                        MixValues::read);
    markLocationSelected (location);
}
