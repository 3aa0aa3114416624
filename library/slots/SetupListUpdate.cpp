#include "library/slots/SetupListUpdate.h"

#include "foundation/FileStore.h"
#include "foundation/TextUtils.h"
#include "foundation/XmlDocument.h"
#include "foundation/XmlText.h"
#include "library/slots/FileSystemManager.h"
#include "library/slots/SetupLists.h"
#include "platform/os/OsFileEntries.h"
#include "platform/os/OsFileLock.h"
#include "platform/os/OsFiles.h"

#include <algorithm>
#include <climits>
#include <new>
#include <optional>
#include <string_view>

namespace setup_list_update
{

constexpr const char* setupTag = "SETUP";
constexpr const char* programTag = "PROGRAM";
constexpr int64_t slotsPerBank = FileSystemManager::slotsPerBank;
constexpr int64_t slotCount = FileSystemManager::maxSlotCount;
// A list of every location holds 10,000 short entries; anything far larger
// is no list of ours and is not read into memory.
constexpr size_t maxListBytes = 16u << 20;

// ---- The list's bytes as the reader takes them, and where its elements stand ----

// The text the XML reader sees in a file: a CR before an LF is dropped.
std::string asReadFromFile (std::string_view bytes)
{
    std::string text;
    text.reserve (bytes.size ());
    for (size_t i = 0; i < bytes.size (); ++i)
        if (!(bytes[i] == '\r' && i + 1 < bytes.size () && bytes[i + 1] == '\n'))
            text.push_back (bytes[i]);
    return text;
}

struct ElementSpan
{
    size_t open = 0; // the '<' of its opening tag
    size_t close = std::string_view::npos; // the '<' of its closing tag; npos while open
    size_t end = std::string_view::npos; // just after its closing tag
    int32_t parent = -1; // index of the enclosing element; -1 at the top
    Text name; // as written between the brackets
};

// The elements of the text as the system's XML reader builds them (its tag
// rules followed step by step: a tag runs from '<' to the next '>', '?' and
// '!' tags are skipped, any closing tag closes the innermost open element),
// with the byte positions the reader does not keep. Null when the reader
// refuses the text (a closing tag with no open element).
std::optional<std::vector<ElementSpan>> scanElements (std::string_view text)
{
    constexpr size_t maxTagBytes = 255;
    std::vector<ElementSpan> spans;
    std::vector<int32_t> open;
    std::string tagName;
    size_t position = 0;
    for (;;)
    {
        char marker = '?';
        size_t tagStart = 0;
        while (marker == '?' || marker == '!')
        {
            tagName.clear ();
            bool inTag = false;
            bool found = false;
            while (position < text.size ())
            {
                const char byte = text[position++];
                if (byte == '>')
                {
                    found = true;
                    break;
                }
                if (inTag && tagName.size () < maxTagBytes)
                    tagName.push_back (byte);
                if (byte == '<')
                {
                    if (!inTag)
                        tagStart = position - 1;
                    inTag = true;
                    marker = position < text.size () ? text[position] : '\0';
                    if (marker == '/')
                        ++position;
                }
            }
            if (!found)
                return spans;
        }
        if (marker == '/')
        {
            if (open.empty ())
                return std::nullopt;
            ElementSpan& closed = spans[static_cast<size_t> (open.back ())];
            closed.close = tagStart;
            closed.end = position;
            open.pop_back ();
            continue;
        }
        ElementSpan span;
        span.open = tagStart;
        span.parent = open.empty () ? -1 : open.back ();
        span.name = Text (std::string_view (tagName));
        open.push_back (static_cast<int32_t> (spans.size ()));
        spans.push_back (std::move (span));
        const size_t nextTag = text.find ('<', position);
        if (nextTag == std::string_view::npos)
            return spans;
        position = nextTag;
    }
}

bool named (const Text& name, const char* wanted) { return name.trim ().upper () == wanted; }

// One PROGRAM entry: what the reader takes of it and where it stands.
struct ListedEntry
{
    SetupListEntry entry;
    ElementSpan span;
};

struct ParsedList
{
    bool exists = false;
    std::string bytes; // the file as it is on disk
    ElementSpan setup; // the SETUP element the reader takes
    std::vector<ListedEntry> entries; // document order
    std::vector<size_t> placement; // entry indices in the order the boot places them
};

struct PlacedIndex
{
    int32_t sequence = 0;
    size_t index = 0;
};

std::vector<size_t> placementOf (const std::vector<SetupListEntry>& entries)
{
    std::vector<PlacedIndex> order;
    order.reserve (entries.size ());
    for (size_t i = 0; i < entries.size (); ++i)
        order.push_back ({ entries[i].sequence, i });
    sortBySetupSequence (order);
    std::vector<size_t> placement;
    placement.reserve (order.size ());
    for (const PlacedIndex& placed : order)
        placement.push_back (placed.index);
    return placement;
}

// The entries in document order as the boot's reader takes them; a message
// when it would refuse the list.
std::optional<std::vector<SetupListEntry>> readEntries (std::string_view bytes, Text& failure)
{
    try
    {
        XmlDocument document;
        const XmlNode* root = document.parseText (Text (std::string_view (asReadFromFile (bytes))));
        if (document.openElementsAtEnd () > 0)
        {
            failure = "it is cut short";
            return std::nullopt;
        }
        if (root == nullptr || !root->hasChild (Text (setupTag)))
        {
            failure = "it holds no SETUP";
            return std::nullopt;
        }
        const char* tag = setupTag;
        int32_t beyondLimit = 0;
        return collectSetupListEntries (*root->findChild (Text (setupTag)), tag, SIZE_MAX, beyondLimit);
    }
    catch (const Text& error)
    {
        failure = error.isEmpty () ? Text ("a closing tag closes nothing") : error;
    }
    catch (const std::bad_alloc&)
    {
        failure = "it is too large";
    }
    return std::nullopt;
}

// The list read and located; a message when it cannot be changed.
std::optional<ParsedList> parseList (const std::optional<std::string>& listText, const Text& listName, Text& failure)
{
    ParsedList list;
    if (!listText)
        return list;
    list.exists = true;
    list.bytes = *listText;
    const auto refuse = [&] (const Text& reason)
    {
        failure = Text ("the setup list ") + listName + " cannot be read as a list: " + reason;
        return std::nullopt;
    };
    if (list.bytes.size () > maxListBytes)
        return refuse ("it is too large");
    if (list.bytes.find ('\0') != std::string::npos)
        return refuse ("it holds zero bytes");
    Text reason;
    const std::optional<std::vector<SetupListEntry>> entries = readEntries (list.bytes, reason);
    if (!entries)
        return refuse (reason);
    const std::optional<std::vector<ElementSpan>> spans = scanElements (list.bytes);
    if (!spans)
        return refuse ("a closing tag closes nothing");

    // The reader takes the last top-level SETUP, and its PROGRAM children.
    int32_t setupIndex = -1;
    for (size_t i = 0; i < spans->size (); ++i)
        if ((*spans)[i].parent == -1 && named ((*spans)[i].name, setupTag))
            setupIndex = static_cast<int32_t> (i);
    if (setupIndex < 0 || (*spans)[static_cast<size_t> (setupIndex)].close == std::string_view::npos)
        return refuse ("its SETUP is not closed");
    list.setup = (*spans)[static_cast<size_t> (setupIndex)];
    std::vector<ElementSpan> programs;
    for (const ElementSpan& span : *spans)
        if (span.parent == setupIndex && named (span.name, programTag))
            programs.push_back (span);
    if (programs.size () != entries->size ())
        return refuse ("its entries are not all PROGRAM elements");
    for (size_t i = 0; i < programs.size (); ++i)
        list.entries.push_back ({ (*entries)[i], programs[i] });
    list.placement = placementOf (*entries);
    return list;
}

// ---- Locations ----

bool isBank (int32_t bank) { return bank >= 0 && int64_t (bank) * slotsPerBank < slotCount; }

Text bankRefusal (int32_t bank) { return Text ("bank ") + Text (bank) + " has no memory locations"; }

// The location of the entry placed rank-th; -1 beyond the last slot.
int32_t locationOfRank (int32_t bank, size_t rank)
{
    const int64_t location = int64_t (bank) * slotsPerBank + int64_t (rank);
    return location < slotCount ? static_cast<int32_t> (location) : -1;
}

// ---- The text of a new entry, in the list's own layout ----

struct Layout
{
    std::string lineEnd; // "\r\n", "\n", or "" for a list on one line
    std::string indent; // of the PROGRAM elements
    std::string step; // one level deeper
};

// The blanks from the start of the line of position to position; none when
// something else stands before it on its line.
std::optional<std::string> indentBefore (std::string_view text, size_t position)
{
    size_t start = position;
    while (start > 0 && (text[start - 1] == ' ' || text[start - 1] == '\t'))
        --start;
    if (start > 0 && text[start - 1] != '\n')
        return std::nullopt;
    return std::string (text.substr (start, position - start));
}

Layout layoutOf (const ParsedList& list)
{
    Layout layout;
    if (!list.exists || list.bytes.find ("\r\n") != std::string::npos)
        layout.lineEnd = "\r\n";
    else if (list.bytes.find ('\n') != std::string::npos)
        layout.lineEnd = "\n";
    if (layout.lineEnd.empty ())
        return layout;
    layout.indent = "  ";
    if (!list.entries.empty ())
        if (const std::optional<std::string> indent = indentBefore (list.bytes, list.entries.back ().span.open))
            layout.indent = *indent;
    layout.step = "  ";
    return layout;
}

std::string leaf (const Layout& layout, const char* tag, std::string_view value)
{
    return layout.indent + layout.step + "<" + tag + "> " + std::string (value) + " </" + tag + ">" + layout.lineEnd;
}

// The PROGRAM element from its '<' to its closing '>'.
std::string programElement (const Layout& layout, const SetupListEntry& entry)
{
    std::string text = std::string ("<") + programTag + ">" + layout.lineEnd;
    text += leaf (layout, "SEQUENCE", Text (entry.sequence).view ());
    text += leaf (layout, "FILENAME", entry.fileName.view ());
    if (entry.loadFirst)
        text += leaf (layout, "LOAD", "1");
    if (entry.vectorSubPath != "0")
        text += leaf (layout, "VECTORSUBPATH", entry.vectorSubPath.view ());
    return text + layout.indent + "</" + programTag + ">";
}

// A name as it can stand in a list and read back the same: the reader
// trims values and has no escapes.
bool isListableName (const Text& name)
{
    if (name.isEmpty () || name != name.trim () || name == "0" || !staysInsideItsFolder (name))
        return false;
    for (const char c : name.view ())
        if (c == '<' || c == '>' || static_cast<unsigned char> (c) < 0x20)
            return false;
    return true;
}

// ---- Checking a change before it is written ----

bool sameEntry (const SetupListEntry& a, const SetupListEntry& b)
{
    return a.fileName == b.fileName && a.sequence == b.sequence && a.loadFirst == b.loadFirst
        && a.vectorSubPath == b.vectorSubPath;
}

// The new text read back gives exactly the expected entries, in the
// expected order of placement.
bool readsBackAs (const std::string& text, const std::vector<SetupListEntry>& expectedPlacement)
{
    Text failure;
    std::optional<std::vector<SetupListEntry>> entries = readEntries (text, failure);
    if (!entries || entries->size () != expectedPlacement.size ())
        return false;
    sortSetupListEntries (*entries);
    for (size_t i = 0; i < entries->size (); ++i)
        if (!sameEntry ((*entries)[i], expectedPlacement[i]))
            return false;
    return true;
}

std::vector<SetupListEntry> placedEntries (const ParsedList& list)
{
    std::vector<SetupListEntry> placed;
    for (const size_t index : list.placement)
        placed.push_back (list.entries[index].entry);
    return placed;
}

ListTextChange refusal (ListRefusal why, const Text& message)
{
    ListTextChange change;
    change.result.message = message;
    change.result.refusal = why;
    return change;
}

ListTextChange checkedChange (
    std::string text, const std::vector<SetupListEntry>& expected, int32_t location, const Text& message, const Text& listName)
{
    if (!readsBackAs (text, expected))
        return refusal (ListRefusal::unwritable,
            Text ("the setup list ") + listName + " cannot be changed safely: the change does not read back as written");
    ListTextChange change;
    change.result = { true, location, message };
    change.text = std::move (text);
    return change;
}

// A new list holding one entry, laid out as the system writes lists.
std::string newListText (const Layout& layout, const SetupListEntry& entry)
{
    return std::string (xmlDeclaration) + "\r\n" + xmlGeneratorLine + "<" + setupTag + ">" + layout.lineEnd + layout.indent
        + programElement (layout, entry) + layout.lineEnd + "</" + setupTag + ">" + layout.lineEnd;
}

// The list with entry inserted last in SETUP.
std::string withEntryAppended (const ParsedList& list, const Layout& layout, const SetupListEntry& entry)
{
    const std::string& bytes = list.bytes;
    const size_t closing = list.setup.close;
    const std::string element = programElement (layout, entry);
    if (layout.lineEnd.empty ())
        return bytes.substr (0, closing) + element + bytes.substr (closing);
    if (const std::optional<std::string> closingIndent = indentBefore (bytes, closing))
    {
        // The closing tag starts its line: the entry goes on lines of its own before it.
        const size_t lineStart = closing - closingIndent->size ();
        return bytes.substr (0, lineStart) + layout.indent + element + layout.lineEnd + bytes.substr (lineStart);
    }
    return bytes.substr (0, closing) + layout.lineEnd + layout.indent + element + layout.lineEnd + bytes.substr (closing);
}

// The byte range an entry takes: its whole lines when it stands alone on
// them, else the element alone.
std::pair<size_t, size_t> entryRange (const std::string& bytes, const ElementSpan& span)
{
    const std::optional<std::string> indent = indentBefore (bytes, span.open);
    size_t after = span.end;
    while (after < bytes.size () && (bytes[after] == ' ' || bytes[after] == '\t'))
        ++after;
    if (!indent || after >= bytes.size () || (bytes[after] != '\r' && bytes[after] != '\n'))
        return { span.open, span.end };
    if (bytes[after] == '\r' && after + 1 < bytes.size () && bytes[after + 1] == '\n')
        ++after;
    return { span.open - indent->size (), after + 1 };
}

// ---- On a list's bytes ----

ListLocations locationsOf (const std::optional<std::string>& listText, int32_t bank, const Text& listName)
{
    ListLocations result;
    if (!isBank (bank))
    {
        result.message = bankRefusal (bank);
        return result;
    }
    const std::optional<ParsedList> list = parseList (listText, listName, result.message);
    if (!list)
        return result;
    result.readable = true;
    for (size_t rank = 0; rank < list->placement.size (); ++rank)
    {
        const int32_t location = locationOfRank (bank, rank);
        if (location < 0)
            break;
        result.locations.push_back (location);
        result.fileNames.push_back (list->entries[list->placement[rank]].entry.fileName);
    }
    return result;
}

ListTextChange addEntry (const std::optional<std::string>& listText, int32_t bank, const ListedProgram& program,
    int32_t wantedLocation, ExistingEntry existing, const Text& listName)
{
    if (!isBank (bank))
        return refusal (ListRefusal::locationOutOfReach, bankRefusal (bank));
    if (!isListableName (program.fileName))
        return refusal (
            ListRefusal::notListable, Text ("\"") + program.fileName + "\" cannot stand in a setup list as a file name");
    if (program.vectorSubPath != "0" && !isListableName (program.vectorSubPath))
        return refusal (ListRefusal::notListable,
            Text ("\"") + program.vectorSubPath + "\" cannot stand in a setup list as a vector sub-path");
    Text failure;
    const std::optional<ParsedList> list = parseList (listText, listName, failure);
    if (!list)
        return refusal (ListRefusal::unreadable, failure);

    const int64_t firstInBank = int64_t (bank) * slotsPerBank;
    const int64_t next = firstInBank + int64_t (list->entries.size ());
    const int64_t location = wantedLocation == firstFreeListLocation ? next : wantedLocation;
    if (location < firstInBank)
        return refusal (ListRefusal::locationOutOfReach,
            Text ("location ") + Text (int32_t (location)) + " is not in bank " + Text (bank) + " of the setup list " + listName);
    const Layout layout = layoutOf (*list);
    SetupListEntry entry;
    entry.fileName = program.fileName;
    entry.vectorSubPath = program.vectorSubPath;

    if (location < next)
    {
        const size_t rank = static_cast<size_t> (location - firstInBank);
        const ListedEntry& taken = list->entries[list->placement[rank]];
        if (existing == ExistingEntry::refuse)
            return refusal (ListRefusal::locationTaken,
                Text ("location ") + Text (int32_t (location)) + " is in use by " + taken.entry.fileName);
        // The entry keeps its place in the document and its SEQUENCE, so
        // every entry keeps its location.
        entry.sequence = taken.entry.sequence;
        entry.loadFirst = taken.entry.loadFirst;
        Layout here = layout;
        if (const std::optional<std::string> indent = indentBefore (list->bytes, taken.span.open))
            here.indent = *indent;
        const std::string text
            = list->bytes.substr (0, taken.span.open) + programElement (here, entry) + list->bytes.substr (taken.span.end);
        std::vector<SetupListEntry> expected = placedEntries (*list);
        expected[rank] = entry;
        return checkedChange (text, expected, int32_t (location),
            program.fileName + " replaces " + taken.entry.fileName + " at location " + Text (int32_t (location))
                + " of the setup list " + listName,
            listName);
    }
    if (location >= slotCount)
        return refusal (ListRefusal::full, Text ("the setup list ") + listName + " has no free location left");
    if (location > next)
        return refusal (ListRefusal::locationOutOfReach,
            Text ("location ") + Text (int32_t (location)) + " cannot be reached: the setup list " + listName
                + " places its next program at location " + Text (int32_t (next)));

    // Above every SEQUENCE: placed last, at the location reported.
    int64_t largest = INT64_MIN;
    for (const ListedEntry& listed : list->entries)
        largest = std::max<int64_t> (largest, listed.entry.sequence);
    const int64_t sequence = std::max (location, largest == INT64_MIN ? location : largest + 1);
    if (sequence > INT32_MAX)
        return refusal (ListRefusal::full,
            Text ("the setup list ") + listName + " has no SEQUENCE number left above " + Text (int32_t (largest)));
    entry.sequence = static_cast<int32_t> (sequence);

    std::vector<SetupListEntry> expected = placedEntries (*list);
    expected.push_back (entry);
    const std::string text = list->exists ? withEntryAppended (*list, layout, entry) : newListText (layout, entry);
    return checkedChange (text, expected, int32_t (location),
        program.fileName + " is at location " + Text (int32_t (location)) + " of the setup list " + listName, listName);
}

ListTextChange removeEntries (
    const std::optional<std::string>& listText, int32_t bank, const ListRemoval& removal, const Text& listName)
{
    if (!isBank (bank))
        return refusal (ListRefusal::locationOutOfReach, bankRefusal (bank));
    Text failure;
    const std::optional<ParsedList> list = parseList (listText, listName, failure);
    if (!list)
        return refusal (ListRefusal::unreadable, failure);

    // The document indices of the entries that go, and the first location among them.
    std::vector<bool> goes (list->entries.size (), false);
    int32_t firstLocation = -1;
    Text removedName;
    const Text wantedStem = pathFileName (removal.fileName.trim (), true).upper ();
    for (size_t rank = 0; rank < list->placement.size (); ++rank)
    {
        const size_t index = list->placement[rank];
        const int32_t location = locationOfRank (bank, rank);
        const SetupListEntry& entry = list->entries[index].entry;
        const bool matches = removal.location >= 0
            ? location == removal.location
            : !wantedStem.isEmpty () && pathFileName (entry.fileName, true).upper () == wantedStem;
        if (!matches)
            continue;
        goes[index] = true;
        if (firstLocation < 0)
        {
            firstLocation = location;
            removedName = entry.fileName;
        }
    }
    if (std::find (goes.begin (), goes.end (), true) == goes.end ())
        return refusal (ListRefusal::notFound,
            removal.location >= 0
                ? Text ("location ") + Text (removal.location) + " holds no program of the setup list " + listName
                : removal.fileName + " is not in the setup list " + listName);

    // Cut from the last entry back, so that earlier positions stay valid.
    std::string text = list->bytes;
    std::vector<SetupListEntry> remaining;
    for (size_t i = list->entries.size (); i-- > 0;)
    {
        if (!goes[i])
            continue;
        const auto [from, to] = entryRange (text, list->entries[i].span);
        text.erase (from, to - from);
    }
    for (size_t i = 0; i < list->entries.size (); ++i)
        if (!goes[i])
            remaining.push_back (list->entries[i].entry);
    sortSetupListEntries (remaining);
    return checkedChange (text, remaining, firstLocation,
        removedName + " is out of the setup list " + listName + " (it was at location " + Text (firstLocation)
            + "); the programs after it move up one location",
        listName);
}

// ---- On the list file ----

Text listNameOf (const Text& listPath) { return pathFileName (listPath, false); }

// The list file's bytes; none when there is no file; a message when it
// cannot be read. A link is read through; a pipe, a device or a folder at
// the list's name is not waited on.
std::optional<std::string> readListFile (const Text& listPath, bool& readable, Text& failure)
{
    std::string bytes;
    std::string reason;
    switch (os::readRegularFile (listPath.view (), maxListBytes, bytes, reason))
    {
    case os::RegularRead::read:
        readable = true;
        return bytes;
    case os::RegularRead::missing:
        readable = true;
        return std::nullopt;
    case os::RegularRead::notRegular:
    case os::RegularRead::tooLarge:
    case os::RegularRead::failed:
        break;
    }
    readable = false;
    failure = Text ("the setup list ") + listNameOf (listPath) + " cannot be read: " + Text (std::string_view (reason));
    return std::nullopt;
}

Text cannotWrite (const Text& listName, const std::string& reason)
{
    return Text ("the setup list ") + listName + " cannot be written: " + Text (std::string_view (reason));
}

// Writes the list's new bytes whole; the caller holds the lock of
// listLockFolder. A list that is a symbolic link is written through it:
// the file it leads to is replaced (a temporary file beside it, renamed
// over it) and the link stays. A list made read-only is kept, as a
// read-only file is everywhere else.
std::optional<Text> writeListFile (const Text& listPath, const std::string& text)
{
    const Text listName = listNameOf (listPath);
    Text target = listPath;
    if (os::entryKindOf (listPath.view ()) == os::EntryKind::link)
    {
        const std::string linked = os::linkedFileOf (listPath.view ());
        if (linked.empty () || os::entryKindOf (linked) != os::EntryKind::regularFile)
            return cannotWrite (listName, "it is a link that leads to no file");
        target = Text (std::string_view (linked));
    }
    if (os::isReadOnlyFile (target.view ()))
        return cannotWrite (listName, "it is read-only");
    os::AtomicFileWriter writer;
    if (!writer.begin (target.view (), writerTemporaryPrefix) || !writer.write (text.data (), text.size ()) || !writer.commit ())
        return cannotWrite (listName, writer.failure ());
    return std::nullopt;
}

// Changes the list; the caller holds its folder's lock: read, change, write whole.
template <typename Change> ListUpdateResult changeListFileHoldingLock (const Text& listPath, Change change)
{
    const Text listName = listNameOf (listPath);
    bool readable = false;
    Text failure;
    const std::optional<std::string> bytes = readListFile (listPath, readable, failure);
    if (!readable)
        return ListUpdateResult { false, -1, failure, ListRefusal::unreadable };
    ListTextChange changed = change (bytes, listName);
    if (!changed.result.done)
        return changed.result;
    if (const std::optional<Text> refused = writeListFile (listPath, changed.text))
        return ListUpdateResult { false, -1, *refused, ListRefusal::unwritable };
    return changed.result;
}

// Changes the list under the lock of the folder that holds it.
template <typename Change> ListUpdateResult changeListFile (const Text& listPath, Change change)
{
    const os::FolderLock lock (listLockFolder (listPath).view (), listLockWaitMillis);
    if (!lock.isHeld ())
        return ListUpdateResult { false, -1,
            cannotWrite (listNameOf (listPath), std::string ("its folder cannot be locked: ") + lock.failure ()),
            ListRefusal::unwritable };
    return changeListFileHoldingLock (listPath, change);
}

} // namespace setup_list_update

ListLocations locationsInListText (const std::optional<std::string>& listText, int32_t bank, const Text& listName)
{
    return setup_list_update::locationsOf (listText, bank, listName);
}

ListTextChange addProgramToListText (const std::optional<std::string>& listText, int32_t bank, const ListedProgram& program,
    int32_t wantedLocation, ExistingEntry existing, const Text& listName)
{
    return setup_list_update::addEntry (listText, bank, program, wantedLocation, existing, listName);
}

ListTextChange removeProgramFromListText (
    const std::optional<std::string>& listText, int32_t bank, const ListRemoval& removal, const Text& listName)
{
    return setup_list_update::removeEntries (listText, bank, removal, listName);
}

Text listLockFolder (const Text& listPath)
{
    if (os::entryKindOf (listPath.view ()) == os::EntryKind::link)
        if (const std::string linked = os::linkedFileOf (listPath.view ()); !linked.empty ())
            return pathFolder (Text (std::string_view (linked)));
    return pathFolder (listPath);
}

ListLocations locationsInList (const Text& listPath, int32_t bank)
{
    bool readable = false;
    Text failure;
    const std::optional<std::string> bytes = setup_list_update::readListFile (listPath, readable, failure);
    if (!readable)
        return ListLocations { false, {}, {}, failure };
    return setup_list_update::locationsOf (bytes, bank, setup_list_update::listNameOf (listPath));
}

int32_t firstFreeLocationAfterThoseInUse (const Text& listPath, int32_t bank)
{
    const ListLocations listed = locationsInList (listPath, bank);
    if (!listed.readable)
        return -1;
    const int64_t next = int64_t (bank) * FileSystemManager::slotsPerBank + int64_t (listed.locations.size ());
    return next < int64_t (FileSystemManager::maxSlotCount) ? static_cast<int32_t> (next) : -1;
}

ListUpdateResult addProgramToList (
    const Text& listPath, int32_t bank, const ListedProgram& program, int32_t wantedLocation, ExistingEntry existing)
{
    return setup_list_update::changeListFile (listPath,
        [&] (const std::optional<std::string>& bytes, const Text& listName)
        { return addProgramToListText (bytes, bank, program, wantedLocation, existing, listName); });
}

ListUpdateResult removeProgramFromList (const Text& listPath, int32_t bank, const ListRemoval& removal)
{
    return setup_list_update::changeListFile (listPath,
        [&] (const std::optional<std::string>& bytes, const Text& listName)
        { return removeProgramFromListText (bytes, bank, removal, listName); });
}

ListUpdateResult addProgramToListHoldingLock (
    const Text& listPath, int32_t bank, const ListedProgram& program, int32_t wantedLocation, ExistingEntry existing)
{
    return setup_list_update::changeListFileHoldingLock (listPath,
        [&] (const std::optional<std::string>& bytes, const Text& listName)
        { return addProgramToListText (bytes, bank, program, wantedLocation, existing, listName); });
}

ListUpdateResult removeProgramFromListHoldingLock (const Text& listPath, int32_t bank, const ListRemoval& removal)
{
    return setup_list_update::changeListFileHoldingLock (listPath,
        [&] (const std::optional<std::string>& bytes, const Text& listName)
        { return removeProgramFromListText (bytes, bank, removal, listName); });
}
