// The host's state chunk: the selected program's library state text, with
// the current program's edits stored into its memory location first, and
// its restoring; the current program as XML text.
//
// The chunk is built under the loader lock only: a host that saves its
// project while audio runs never holds up the audio path.
#include "core/processing/ProcessingCore.h"

#include "core/processing/CoreLogLevels.h"
#include "core/processing/StateTextCheck.h"
#include "foundation/DebugLog.h"
#include "library/programfile/ProgramWriter.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <utility>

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

} // namespace

// ---- The program as text ----

void ProcessingCore::writeProgramXml()
{
    if (dead || ! engine || ! programDocument)
        return;
    const ProgramRate own = live.ownProgramRate ? ProgramRate::own : ProgramRate::absent;
    writeProgramDocument (*engine, *programDocument, own, rates.requestedMicros);
}

Text ProcessingCore::writtenProgramText()
{
    if (dead || ! programDocument)
        return Text ("");
    writeProgramXml();
    return programDocumentText (*programDocument);
}

Text ProcessingCore::programXmlText()
{
    lastProgramText = WrittenProgramText(); // a write of its own may move an unsettled document on
    return writtenProgramText();
}

Text ProcessingCore::chunkProgramText()
{
    const uint64_t edits = programEdits.load (std::memory_order_acquire);
    WrittenProgramText& last = lastProgramText;
    if (last.isSettled && last.edits == edits)
        return last.text;
    const bool wasWrittenUnchanged = last.hasText && last.edits == edits;
    Text text = writtenProgramText();
    last.isSettled = wasWrittenUnchanged && last.text == text;
    last.hasText = true;
    last.edits = edits;
    last.text = text;
    return text;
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
                    program = chunkProgramText();
                }
                if (chunkSaveHook)
                    chunkSaveHook();
            }
            if (location >= 0)
                chunk = chunkFromLibrary (location, program);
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
    EventLock::Scoped hold (chunkLock);
    // A host's chunk whose program cannot play here stands for it until
    // another program is chosen: saved again, the state is not lost.
    if (fellBack.load() && ! heldHostChunk.isEmpty())
        chunk = heldHostChunk;
    logLine (Text ("getck:") + chunk, 0, chunkLogLevel);
    chunkText = chunk;
    text = chunkText.text();
    return chunkText.characterCount() + 1;
}

Text ProcessingCore::chunkFromLibrary (int32_t location, const Text& program)
{
    const bool isSelected = programSelected.load();
    const uint64_t takesBefore = programLibrary->lock().takeCount();
    {
        EventLock::Scoped hold (chunkLock);
        const BuiltChunk& last = lastBuiltChunk;
        if (last.isValid && last.libraryTakes == takesBefore && last.location == location
            && last.isSelected == isSelected && last.programText == program)
            return last.chunk;
    }
    const auto slot = static_cast<uint32_t> (location);
    programLibrary->storeProgramText (slot, program);
    const Text chunk = isSelected ? programLibrary->setupText (slot) : noChunk;
    // Kept only when no other thread took the library's lock in between:
    // the chunk then shows the library as it stays until the count moves.
    const uint64_t ownTakes = isSelected ? 2 : 1;
    const uint64_t takesAfter = programLibrary->lock().takeCount();
    EventLock::Scoped hold (chunkLock);
    lastBuiltChunk.isValid = takesAfter == takesBefore + ownTakes;
    lastBuiltChunk.programText = program;
    lastBuiltChunk.location = location;
    lastBuiltChunk.isSelected = isSelected;
    lastBuiltChunk.libraryTakes = takesAfter;
    lastBuiltChunk.chunk = chunk;
    return chunk;
}

void ProcessingCore::setChunk (const char* bytes, int32_t length)
{
    if (dead)
        return;
    const bool atHostRate = nextChunkAtHostRate.exchange (false);
    try
    {
        if (bootBeforeChunk())
            return; // a core that cannot start takes no chunk
        const Text text = chunkTextOf (bytes, length);
        const Text refusal = takeNextChunkRefusal();
        if (! refusal.isEmpty())
            logError (Text ("state chunk refused, the state stays: ") + refusal, errorLevel);
        else if (text.trim() == noChunk)
            programSelected = true;
        else
            restoreChunk (text, setup.forceRate && ! atHostRate ? ForcedRate::allow : ForcedRate::ignore);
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

// The whole text is checked, and the library reads all of it, before a
// slot changes: a text refused leaves library, program, parameters and the
// chunk as they were. The selected location is loaded even when it holds
// the program already playing (SKIPDUPLICATES): the chunk's values of that
// program must come back. When its program cannot play here (a file
// missing on this machine), location 0 plays and the host's text is what
// getChunk answers until another program is chosen.
void ProcessingCore::restoreChunk (const Text& text, ForcedRate forcedRate)
{
    const FileSystemManager::KeepSequence keep =
        setup.keepSequence ? FileSystemManager::KeepSequence::yes : FileSystemManager::KeepSequence::no;
    int32_t location = 0;
    try
    {
        const Text refusal = whyStateTextIsRefused (text);
        if (! refusal.isEmpty())
            throw refusal;
        location = programLibrary->loadSetupText (text, keep, FileSystemManager::EmptySelection::refused);
    }
    catch (const Text& error)
    {
        logError (Text ("state chunk refused, the state stays: ") + error, errorLevel);
        return;
    }
    programSelected = true;
    requestedLocationNumber = location;
    forgetHostChunk();
    loadProgramsLocked (location, Standby::restoreAfterSettle, forcedRate, MixValues::read);
    if (fellBack.load())
    {
        EventLock::Scoped hold (chunkLock);
        heldHostChunk = text;
    }
    markLocationSelected (location);
}

void ProcessingCore::refuseNextChunk (const Text& reason)
{
    EventLock::Scoped hold (chunkLock);
    nextChunkRefusal = reason;
}

Text ProcessingCore::takeNextChunkRefusal()
{
    EventLock::Scoped hold (chunkLock);
    return std::exchange (nextChunkRefusal, Text (""));
}

void ProcessingCore::forgetHostChunk()
{
    EventLock::Scoped hold (chunkLock);
    heldHostChunk = Text ("");
}

bool ProcessingCore::holdsHostChunk()
{
    EventLock::Scoped hold (chunkLock);
    return fellBack.load() && ! heldHostChunk.isEmpty();
}
