/*
 * Stores named entries, each backed by an image in memory or a file on disk, behind one set of
 * file-like calls. registerEntry turns a name into an id; loadEntry or setData then fills an
 * image, or open attaches a disk file, and read, seek and tell work on whichever is there. A
 * loaded image takes precedence over an open file. Lookups use the name and id indexes, with a
 * partial-name index as fallback; that one holds positions in the entry array, so appending
 * updates both under the array's lock.
 */
#include "foundation/FileStore.h"

#include "foundation/FileUtils.h"
#include "foundation/TextUtils.h"
#include "foundation/WorkTally.h"
#include "foundation/XmlDocument.h"
#include "platform/os/OsFiles.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

namespace
{

// "" and "0" (the absent value) name no entry.
bool isAbsentName (const Text& text)
{
    return text.isEmpty() || text == "0";
}

// "rb" counts as reading only; "r+b" does not, because the plus also permits writing.
bool isReadMode (const char* mode)
{
    return mode != nullptr && mode[0] == 'r' && std::strchr (mode, '+') == nullptr;
}

// Read-only opens go through the regular-file check, so that a folder or a
// pipe named like an entry is refused instead of read or waited on.
std::FILE* openForMode (const Text& path, const char* mode)
{
    if (! isReadMode (mode))
        return openPathFile (path, mode);
    int64_t ignoredSize = 0;
    return os::openRegularFile (path.view(), ignoredSize);
}

int32_t seekMemory (FileStoreEntry& entry, int64_t target)
{
    // A target equal to the size is valid and means the end of the image. A refused target leaves
    // the position as it was.
    if (target < 0 || target > entry.size)
        return -1;
    entry.position = target;
    return 0;
}

} // namespace

FileStore::FileStore (CountedRef<MemoryPool> memoryPool) : baseFolder (""), pool (std::move (memoryPool))
{
}

FileStore::FileStore (CountedRef<MemoryPool> memoryPool, const Text& folder)
    : baseFolder (folder), pool (std::move (memoryPool))
{
}

FileStore::~FileStore()
{
    clear();
}

void FileStore::clear()
{
    // The indexes go first, so that no lookup meets a destroyed entry.
    nameIndex.init();
    idIndex.init();
    {
        EventLock::Scoped hold (entries.arrayLock());
        partialNames.clear();
    }
    entries.clear();
}

void FileStore::setFolder (const Text& folder)
{
    baseFolder = folder;
}

// ---- Names and ids -----------------------------------------------------------

int32_t FileStore::takeNextId()
{
    int32_t id = nextId.load();
    // A failed exchange reloads id with the current counter, so concurrent callers each leave with
    // their own number. INT32_MAX is still handed out; the id after it is 0 instead of an
    // overflow.
    while (! nextId.compare_exchange_weak (id, id == INT32_MAX ? 0 : id + 1))
    {
    }
    return id;
}

// Returns the id and whether the entry already existed. anyMatch accepts an exact key or a partial
// name; otherwise only an exact key counts, and only when indexing by name. An entry registered
// byIdOnly stays out of the name index, so a later find reaches it through its partial name alone.
FileStore::Registration FileStore::registerEntry (const Text& name, Lookup lookup, Indexing indexing)
{
    const Text key = pathKey (name);
    FileStoreEntry* existing = nullptr;
    if (lookup == Lookup::anyMatch)
        existing = find (name);
    else if (indexing == Indexing::byName && ! isAbsentName (key))
        if (NamedPointer* item = nameIndex.find (key))
            existing = static_cast<FileStoreEntry*> (item->pointer);
    if (existing != nullptr)
        return {existing->id, true};

    auto owned = std::make_unique<FileStoreEntry>();
    FileStoreEntry* entry = owned.get();
    entry->key = key;
    entry->name = name.trim().upper();
    entry->id = takeNextId();
    appendEntry (std::move (owned));

    if (indexing == Indexing::byName && ! isAbsentName (key))
    {
        nameIndex.remove (key); // the newest entry of a key wins
        nameIndex.add (key)->pointer = entry;
    }
    const Text idKey (entry->id);
    // After the ids have wrapped round, an older entry may still carry this number; the index then
    // leads to the new one.
    idIndex.remove (idKey);
    idIndex.add (idKey)->pointer = entry;
    return {entry->id, false};
}

// The entry and its place in the partial-name index are added under the
// array's lock, so that the index's positions are the array's order.
void FileStore::appendEntry (std::unique_ptr<FileStoreEntry> entry)
{
    EventLock::Scoped hold (entries.arrayLock());
    PointerArray& slots = entries.slotsUnlocked();
    const int32_t position = slots.size();
    slots.push (entry.get());
    // The unique_ptr lets go only after the push, so a push that throws does not leak the entry.
    FileStoreEntry* appended = entry.release();
    if (! isAbsentName (appended->name))
        partialNames.add (appended->name.view(), position);
}

FileStoreEntry* FileStore::find (const Text& name)
{
    const Text key = pathKey (name);
    if (isAbsentName (key))
        return nullptr;
    if (NamedPointer* item = nameIndex.find (key))
        return static_cast<FileStoreEntry*> (item->pointer);
    // Entry names are stored trimmed and in upper case, so the searched text must get the same
    // treatment before it can match.
    return findByPartialName (name.trim().upper());
}

FileStoreEntry* FileStore::findByPartialName (const Text& searched)
{
    // One hold covers both the search and the array access, so the position found still denotes
    // the same entry when it is read.
    EventLock::Scoped hold (entries.arrayLock());
    const int32_t position = partialNames.firstMatch (searched.view());
    if (position < 0 || position >= entries.slotsUnlocked().size())
        return nullptr;
    return entries.atUnlocked (position);
}

int32_t FileStore::partialNameNodesForTesting()
{
    EventLock::Scoped hold (entries.arrayLock());
    return partialNames.nodeCount();
}

int32_t FileStore::findId (const Text& name)
{
    const FileStoreEntry* entry = find (name);
    return entry != nullptr ? entry->id : -1;
}

FileStoreEntry* FileStore::entryById (int32_t id)
{
    if (id < 0)
        return nullptr;
    NamedPointer* item = idIndex.find (Text (id));
    return item != nullptr ? static_cast<FileStoreEntry*> (item->pointer) : nullptr;
}

// The index is a place in the entry array, not an id. A place without an entry gives an empty
// listing.
FileStore::EntryListing FileStore::entryName (int32_t index)
{
    const FileStoreEntry* entry = entries.at (index);
    if (entry == nullptr)
        return {};
    return {entry->name, entry->id};
}

// ---- Loading and content -------------------------------------------------------

bool FileStore::loadEntry (int32_t id, Reload reload)
{
    FileStoreEntry* entry = entryById (id);
    // False does not always mean that there is no content: with onlyIfUnloaded, an entry that is
    // already loaded also gives false.
    if (entry == nullptr || (reload == Reload::onlyIfUnloaded && entry->loaded))
        return false;

    const Text path = diskPath (entry->name);
    int64_t sizeBytes = 0;
    FileHolder file;
    file.attach (os::openRegularFile (path.view(), sizeBytes), path);
    // The size is checked before the buffer is allocated and before it is narrowed to 32 bits
    // below. The local holder closes the file on each return path.
    if (! file.isOpen() || sizeBytes < 0 || sizeBytes > maxEntryBytes)
        return false;

    // The bytes go into a local image first, and the entry changes only after a complete read. A
    // failed reload therefore keeps the earlier content.
    PoolBuffer image;
    image.allocateBytes (pool, sizeBytes, path.text());
    if (sizeBytes > 0 && std::fread (image.data(), 1, static_cast<size_t> (sizeBytes), file.file()) != static_cast<size_t> (sizeBytes))
        return false; // the file shrank under us: no partial image
    entry->image = std::move (image);
    entry->size = static_cast<int32_t> (sizeBytes);
    entry->loaded = true;
    entry->position = 0;
    return true;
}

void FileStore::setData (int32_t id, const void* bytes, int32_t length, const Text& path, PackagePathUpdate update)
{
    FileStoreEntry* entry = entryById (id);
    if (entry == nullptr)
        return;
    // A null pointer or a length of zero or less still makes a loaded entry, with an empty image.
    const int32_t sizeBytes = length > 0 && bytes != nullptr ? length : 0;
    PoolBuffer image;
    image.allocateBytes (pool, sizeBytes, "setit");
    if (sizeBytes > 0)
        std::memcpy (image.data(), bytes, static_cast<size_t> (sizeBytes));

    // The old image is still intact up to here, so bytes may point into it. The disk file goes
    // because later reads are served from the new image.
    entry->file.close();
    entry->isOpen = false;
    entry->position = 0;
    entry->size = sizeBytes;
    if (update == PackagePathUpdate::replace)
        entry->packagePath = path;
    entry->image = std::move (image);
    entry->loaded = true;
}

Text FileStore::entryText (int32_t id)
{
    const EntryImage image = entryImage (id);
    if (! image.loaded)
        return Text ("");
    std::string characters;
    characters.reserve (static_cast<size_t> (image.sizeBytes));
    // Zero bytes are dropped, so the bytes 41 00 42 00 (hex) become "AB", and the text can be
    // shorter than the image.
    for (int32_t i = 0; i < image.sizeBytes; ++i)
        if (image.bytes[i] != 0)
            characters.push_back (static_cast<char> (image.bytes[i]));
    return Text (std::string_view (characters));
}

FileStore::EntryImage FileStore::entryImage (int32_t id)
{
    const FileStoreEntry* entry = entryById (id);
    if (entry == nullptr || ! entry->loaded)
        return {};
    // The pointer leads into the entry's own image. loadEntry, setData and unloadPackaged replace
    // or release that image, so callers must not keep the pointer across those calls.
    return {true, entry->image.as<const uint8_t>(), entry->size};
}

XmlNode* FileStore::entryAsXml (XmlDocument& document, const Text& name)
{
    const int32_t id = registerEntry (name, Lookup::anyMatch, Indexing::byIdOnly).id;
    // The result is not needed: if nothing could be loaded, entryText gives the empty text and the
    // parser receives that.
    loadEntry (id, Reload::onlyIfUnloaded);
    return document.parseText (entryText (id));
}

bool FileStore::isAvailable (const Text& name)
{
    // Asking about an unknown name registers an entry for it, even when no such file exists.
    const int32_t id = registerEntry (name, Lookup::anyMatch, Indexing::byIdOnly).id;
    const FileStoreEntry* entry = entryById (id);
    if (entry != nullptr && entry->loaded)
        return true;
    return fileExists (baseFolder, name);
}

void FileStore::unloadPackaged (const Text& extension)
{
    const Text wanted = extension.upper().trim();
    for (int32_t i = entries.count() - 1; i >= 0; --i)
    {
        FileStoreEntry* entry = entries.at (i);
        // Only loaded entries with a package path other than "0" lose their content. They stay
        // registered under the same id, so a later open or loadEntry goes to the disk.
        if (entry == nullptr || ! entry->loaded || entry->packagePath == "0" || pathExtension (entry->name) != wanted)
            continue;
        entry->position = 0;
        entry->file.close();
        entry->isOpen = false;
        entry->image.release();
        entry->size = 0;
        entry->loaded = false;
    }
}

// ---- Stream-like access ----------------------------------------------------------

bool FileStore::open (int32_t id, const char* mode)
{
    WorkTally::countStoreCall();
    FileStoreEntry* entry = entryById (id);
    if (entry == nullptr)
        return false;
    // For an image, opening is just a rewind: the mode is ignored, isOpen stays unchanged and no
    // matching close is needed.
    if (entry->loaded)
    {
        entry->position = 0;
        return true;
    }
    entry->file.close();
    entry->isOpen = false;
    entry->openMode = mode;
    const Text path = diskPath (entry->name);
    entry->file.attach (openForMode (path, mode), path);
    entry->isOpen = entry->file.isOpen();
    return entry->isOpen;
}

// Closes a disk file only; a loaded image stays in place and keeps its position.
void FileStore::close (int32_t id)
{
    FileStoreEntry* entry = entryById (id);
    if (entry == nullptr || ! entry->isOpen)
        return;
    entry->file.close();
    entry->isOpen = false;
}

// Reads one item of itemBytes bytes and returns the number of whole items, 1 or 0, not a byte
// count.
int32_t FileStore::read (int32_t id, void* buffer, int32_t itemBytes)
{
    WorkTally::countStoreCall();
    FileStoreEntry* entry = entryById (id);
    if (entry == nullptr || buffer == nullptr || itemBytes <= 0)
        return 0;
    if (entry->loaded)
    {
        const int64_t remaining = entry->size - entry->position;
        // With size 10, position 8 and an item of 4 bytes, 2 bytes are copied, the position
        // becomes 10 and the result is 0. The buffer has then been partly overwritten.
        const int64_t copied = remaining < itemBytes ? remaining : itemBytes;
        if (copied > 0)
            std::memcpy (buffer, entry->image.as<const uint8_t>() + entry->position, static_cast<size_t> (copied));
        entry->position += copied;
        return copied == itemBytes ? 1 : 0;
    }
    if (! entry->isOpen)
        return 0;
    return static_cast<int32_t> (std::fread (buffer, static_cast<size_t> (itemBytes), 1, entry->file.file()));
}

int32_t FileStore::seek (int32_t id, int32_t offset, int32_t origin)
{
    WorkTally::countStoreCall();
    FileStoreEntry* entry = entryById (id);
    if (entry == nullptr || origin < 0 || origin > 2)
        return -1;
    if (entry->loaded)
    {
        // The base is 64 bits wide, so adding a 32-bit offset cannot overflow. With size 10,
        // origin 2 and offset -3 the target is 7.
        const int64_t base = origin == 0 ? 0 : origin == 1 ? entry->position : entry->size;
        return seekMemory (*entry, base + offset);
    }
    if (! entry->isOpen)
        return -1;
    return os::seekFile (entry->file.file(), offset, origin);
}

int32_t FileStore::seekRelative (int32_t id, int64_t offset)
{
    WorkTally::countStoreCall();
    FileStoreEntry* entry = entryById (id);
    if (entry == nullptr)
        return -1;
    if (entry->loaded)
    {
        // Both terms lie far inside int64 for any offset that could land
        // in an image; larger ones are refused before they could overflow.
        if (offset > maxEntryBytes || offset < -static_cast<int64_t> (maxEntryBytes))
            return -1;
        return seekMemory (*entry, entry->position + offset);
    }
    if (! entry->isOpen)
        return -1;
    return os::seekFile (entry->file.file(), offset, 1);
}

// Zero means that reading may go on. The other values differ by source: -1 for an image at its
// end, a missing entry or one with no open file, and 1 for a disk file. An image reports its end
// as soon as the position reaches the size, a disk file only after a read has run into it.
int32_t FileStore::eof (int32_t id)
{
    FileStoreEntry* entry = entryById (id);
    if (entry == nullptr)
        return -1;
    if (entry->loaded)
        return entry->position >= entry->size ? -1 : 0;
    if (! entry->isOpen)
        return -1;
    return std::feof (entry->file.file()) != 0 ? 1 : 0;
}

int32_t FileStore::tell (int32_t id)
{
    WorkTally::countStoreCall();
    FileStoreEntry* entry = entryById (id);
    if (entry == nullptr)
        return -1;
    const int64_t position = entry->loaded ? entry->position : entry->isOpen ? os::tellFile (entry->file.file()) : -1;
    // A position beyond INT32_MAX gives -1 like an error, because the result could not hold it.
    return position >= 0 && position <= INT32_MAX ? static_cast<int32_t> (position) : -1;
}

// ---- Free functions ----------------------------------------------------------------

bool endsOnWholePathComponents (std::string_view longer, std::string_view shorter)
{
    if (shorter.empty() || shorter.size() > longer.size() || ! longer.ends_with (shorter))
        return false;
    if (shorter.size() == longer.size())
        return true;
    // For "a/b.txt" and "b.txt" this is index 7 - 5 - 1 = 1, the slash, so they match. For
    // "a/xb.txt" it is the x, so they do not.
    const char before = longer[longer.size() - shorter.size() - 1];
    return before == '/' || before == '\\';
}

// Any ".." component counts, even in "a/../b", which would end up inside again. Dots within a
// longer component, as in "a..b", do not.
bool leavesItsFolder (const Text& name)
{
    std::string_view rest = name.view();
    for (;;)
    {
        const size_t separator = rest.find_first_of ("/\\");
        // Without a separator the length is npos, so substr takes the whole rest and the last
        // component is tested too. Trimming makes " .. " count as well.
        if (Text (rest.substr (0, separator)).trim() == "..")
            return true;
        if (separator == std::string_view::npos)
            return false;
        rest.remove_prefix (separator + 1);
    }
}

bool staysInsideItsFolder (const Text& name)
{
    const Text trimmed = name.trim();
    const std::string_view text = trimmed.view();
    if (text.size() > static_cast<size_t> (longestInsideNameBytes) || leavesItsFolder (trimmed))
        return false;
    // An absolute name or one starting with a drive, such as "C:x", would not be relative to the
    // folder. The empty name passes these tests.
    const bool separatorFirst = ! text.empty() && (text[0] == '/' || text[0] == '\\');
    const bool driveFirst = text.size() >= 2 && text[1] == ':' && std::isalpha (static_cast<unsigned char> (text[0])) != 0;
    return ! separatorFirst && ! driveFirst;
}

bool fileExists (const Text& folder, const Text& name)
{
    int64_t ignoredSize = 0;
    FileHolder file;
    // The two parts are joined as they are, so the folder must bring its own trailing separator.
    const Text path = folder + name;
    file.attach (os::openRegularFile (path.view(), ignoredSize), path);
    return file.isOpen();
}

FolderSearch findFileInFolders (const Text& baseFolder, const CountedArray<Text>& folders, const Text& name)
{
    // The base folder comes first, then the list in its order; the first hit wins. The result
    // carries the folder, not the full path.
    if (fileExists (baseFolder, name))
        return {true, baseFolder};
    for (const Text& folder : folders)
        if (fileExists (folder, name))
            return {true, folder};
    return {false, Text ("")};
}
