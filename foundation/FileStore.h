// FileStore: the file table through which every program, vector, skin item
// and package is found by name or id and read. An entry is either a disk
// entry, read through a C stream on baseFolder + name, or a memory entry
// whose bytes were read whole from disk, handed in by the caller or mounted
// from a package. One set of stream-like calls (open, read, seek, tell,
// eof, close) serves both kinds, so readers do not care where bytes live.
//
// Names: an entry's key is pathKey of its name ('/' separators, upper case,
// trimmed); its name is the registered text trimmed and upper-cased with the
// separators as given. A lookup tries the key in the name index, then takes
// the first entry in registration order whose name equals the searched name
// or ends it (or is ended by it) on whole path components: "PROGRAMS\A.XML"
// finds "A.XML", but "BA.WAV" does not find "A.WAV". "" and "0" find nothing.
// The partial-name index answers that in steps per path component of the
// searched name, not per entry, so mounting n new items costs about n
// steps rather than n^2 / 2 name comparisons; it holds each entry's name
// once and is emptied with the entries.
//
// Also FileStoreEntry, and the free functions fileExists and
// findFileInFolders.
//
// Threads: [any]. Each access to the entry array (with its partial-name
// index) or to an index takes that container's own lock for that access
// only; no lock covers a whole operation and the fields of an entry are not
// guarded, so threads that share a store add and load entries before they
// read them concurrently.
// Held through CountedRef<FileStore>.
#pragma once

#include "foundation/CountedRef.h"
#include "foundation/EventLock.h"
#include "foundation/FileHolder.h"
#include "foundation/LockedArray.h"
#include "foundation/MemoryPool.h"
#include "foundation/NameTree.h"
#include "foundation/PathSuffixIndex.h"
#include "foundation/Text.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string_view>

class XmlDocument;
class XmlNode;

// One named entry of a store; owned by the store's entry array.
struct FileStoreEntry
{
    Text key;                 // pathKey of the registered name
    int32_t id = -1;
    Text name;                // trimmed, upper case, separators as registered; disk path and scans use it
    Text openMode;            // mode of the last open of the disk entry
    PoolBuffer image;         // the bytes while loaded (pool bytes)
    int32_t size = 0;         // bytes in image
    bool loaded = false;      // a memory entry with a valid image
    int64_t position = 0;     // read position in image, 0 to size
    FileHolder file;          // the open stream of a disk entry
    bool isOpen = false;      // the disk entry's stream is open
    Text packagePath {"0"};   // the package it was mounted from; "0" for disk or caller data
};

class FileStore
{
public:
    static constexpr int32_t maxEntryBytes = 0x7FFFFFFF; // sizes are 32-bit: 2 GB and more cannot load

    enum class Lookup { anyMatch, exactOnly };      // exactOnly: no substring walk
    enum class Indexing { byIdOnly, byName };      // byName: the new entry gets the name index slot of its key
    enum class Reload { always, onlyIfUnloaded };
    enum class PackagePathUpdate { replace, keep };

    struct Registration
    {
        int32_t id = -1;
        bool found = false; // an existing entry answered
    };

    struct EntryListing
    {
        Text name;
        int32_t id = -1;    // -1: no entry at that position
    };

    // A loaded entry's bytes, for readers that parse them in place. Valid
    // until the entry is loaded again, unloaded or cleared.
    struct EntryImage
    {
        bool loaded = false;
        const uint8_t* bytes = nullptr;
        int32_t sizeBytes = 0;
    };

    explicit FileStore (CountedRef<MemoryPool> pool);
    FileStore (CountedRef<MemoryPool> pool, const Text& folder);
    ~FileStore(); // clear()
    FileStore (const FileStore&) = delete;
    FileStore& operator= (const FileStore&) = delete;

    // Destroys every entry (closing streams, returning images); ids go on
    // counting from where they were.
    void clear();
    void setFolder (const Text& folder);
    const Text& folder() const { return baseFolder; }
    CountedRef<MemoryPool> poolRef() const { return pool; }

    // The package the store reads for ("NULL" until set); vector loaders
    // name shared buffers after it.
    void setPackageName (const Text& name) { packageName = name; }
    const Text& packageNameText() const { return packageName; }

    // ---- Names and ids ----------------------------------------------------
    // The id of the entry for name, made when the lookup finds none:
    // exactOnly + byName consults the name index only, exactOnly + byIdOnly
    // always makes a new entry, anyMatch runs find.
    Registration registerEntry (const Text& name, Lookup lookup, Indexing indexing);
    FileStoreEntry* find (const Text& name);
    int32_t findId (const Text& name); // -1 when none
    FileStoreEntry* entryById (int32_t id);
    // The name and id at a position of the registration order, 0 to
    // entryCount() - 1.
    EntryListing entryName (int32_t index);
    int32_t entryCount() const { return entries.count(); }
    Text diskPath (const Text& name) const { return baseFolder + name; }

    // ---- Loading and content ----------------------------------------------
    // Reads the entry's disk file whole into its image. False (the entry
    // unchanged) when the id names no entry, when onlyIfUnloaded finds it
    // loaded, or when the path is no regular file, is 2 GB or larger, or
    // reads short. Throws the pool's Text when memory runs out.
    bool loadEntry (int32_t id, Reload reload);
    // Makes the entry a memory entry holding a copy of length bytes (a
    // negative length counts as 0); an open stream is closed.
    void setData (int32_t id, const void* bytes, int32_t length, const Text& path, PackagePathUpdate update);
    // The image as text, zero bytes dropped (so UTF-16 text of ASCII reads
    // as 8-bit text); empty unless loaded. The position is not used.
    Text entryText (int32_t id);
    EntryImage entryImage (int32_t id);
    // Registers and loads name, then parses its text into document; the
    // root, or null for a missing entry (which parses as empty text).
    // Throws what the parser throws.
    XmlNode* entryAsXml (XmlDocument& document, const Text& name);
    // Registers name; true when the entry is loaded or its disk file opens.
    bool isAvailable (const Text& name);
    // Frees the images of loaded packaged entries whose extension equals
    // extension (trimmed, any case); they keep their package path.
    void unloadPackaged (const Text& extension);

    // ---- Stream-like access -------------------------------------------------
    // A loaded entry only rewinds; a disk entry is closed and opened anew
    // with mode. False when the id names no entry or the file does not open.
    bool open (int32_t id, const char* mode);
    void close (int32_t id);
    // One item of itemBytes: 1 when read whole, else 0 (a memory entry then
    // copies what remains and ends at its size).
    int32_t read (int32_t id, void* buffer, int32_t itemBytes);
    // 0 on success; origin 0 start, 1 position, 2 end. A memory entry
    // accepts positions from 0 to its size only and otherwise stays.
    int32_t seek (int32_t id, int32_t offset, int32_t origin);
    int32_t seekRelative (int32_t id, int64_t offset);
    int32_t eof (int32_t id);  // non-zero at the end; -1 for no entry
    int32_t tell (int32_t id); // -1 for no entry, or a position beyond int32

    // Held while a package file is read through this store.
    EventLock& mountLock() { return packageReadLock; }

    // For tests of the id wrap: the id the next new entry gets.
    void setNextIdForTesting (int32_t id) { nextId.store (id); }
    // For tests of the partial-name index's size: its node count.
    int32_t partialNameNodesForTesting();

private:
    FileStoreEntry* findByPartialName (const Text& searched);
    void appendEntry (std::unique_ptr<FileStoreEntry> entry);
    int32_t takeNextId();

    Text baseFolder;                     // put before entry names, no separator added
    LockedArray<FileStoreEntry> entries; // registration order; owns the entries
    PathSuffixIndex partialNames;        // name -> position in entries, every named entry; under entries' lock
    NameTree<NamedPointer> nameIndex;    // key -> entry, for entries registered byName
    NameTree<NamedPointer> idIndex;      // "%i" of the id -> entry, every entry
    std::atomic<int32_t> nextId {0};     // wraps from 2147483647 to 0
    CountedRef<MemoryPool> pool;         // every image
    EventLock packageReadLock;           // whole package reads through this store
    Text packageName {"NULL"};           // set by the package reader
};

// The store's rule for partial names: longer is shorter, or ends with it
// right after a '\' or '/' ("PROGRAMS\A.XML" and "A.XML", not "BA.WAV"
// and "A.WAV"). An empty shorter matches nothing.
bool endsOnWholePathComponents (std::string_view longer, std::string_view shorter);

// A name with a ".." component (either separator, blanks around it
// ignored) reaches outside the folder it is named under; names from
// outside that are put after a folder must not have one.
bool leavesItsFolder (const Text& name);

// The rule for a file name taken from a host's state or a program: it
// names a place inside the folder it is put after. Refused: a ".."
// component, an absolute path (a leading separator or a drive letter),
// and a name longer than any path a library holds.
inline constexpr int32_t longestInsideNameBytes = 1024;
bool staysInsideItsFolder (const Text& name);

// folder + name opens for reading as a regular file.
bool fileExists (const Text& folder, const Text& name);

// The first of baseFolder, then folders in order, that holds name; found
// false and an empty folder when none does.
struct FolderSearch
{
    bool found = false;
    Text folder;
};
FolderSearch findFileInFolders (const Text& baseFolder, const CountedArray<Text>& folders, const Text& name);
