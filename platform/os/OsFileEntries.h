// OsFileEntries: files made, read and removed without touching anything
// another writer put there. What stands at a name is looked at without
// opening it (a pipe or a device is never opened for it, a link never
// followed); a new file is written under a temporary name and then given
// its name only where nothing stands, so it never replaces a file; a file
// is removed only while it is still the one made; a temporary file is
// known as abandoned when no process holds it any more (its writer locks it
// with flock from its first byte to its rename, and the kernel drops that
// lock when the writer dies).
//
// Names are system texts (Latin-1, either separator), resolved as
// OsFiles.h says. Threads: any but the audio thread; no state.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace os
{

// What stands at a path; a final symbolic link is not followed.
enum class EntryKind
{
    none,
    regularFile,
    folder,
    link,
    other // a pipe, a device, a socket
};

EntryKind entryKindOf (std::string_view windowsPath);

// Which file a name stood for, and its content as written: device and
// inode (which alone may be given again to a new file once the old one is
// gone), size and modification time in nanoseconds (which a link, a
// rename or a change of mode leave as they are).
struct FileIdentity
{
    uint64_t device = 0;
    uint64_t inode = 0;
    int64_t sizeBytes = 0;
    int64_t modifiedNanos = 0;

    bool operator== (const FileIdentity&) const = default;
};

// Which folder a path leads to, every link followed: device and inode. A
// copy of a folder is another folder; a folder moved within its file
// system is the same one.
struct FolderIdentity
{
    uint64_t device = 0;
    uint64_t inode = 0;

    bool operator== (const FolderIdentity&) const = default;
};

// False when the path leads to no folder.
bool folderIdentityOf (std::string_view windowsPath, FolderIdentity& identity);

// A regular file read whole. A pipe, a device or a folder is not waited on
// and not read (notRegular); a file above maxBytes is not read (tooLarge).
enum class RegularRead
{
    read,
    missing,
    notRegular,
    tooLarge,
    failed
};

RegularRead readRegularFile (std::string_view windowsPath, size_t maxBytes, std::string& contents, std::string& failure);

// A new file at path holding bytes: written, synced and closed under a
// temporary name in the same folder (temporaryPrefix and six random
// characters, locked while it is written), then linked to its name only if
// nothing stands there, and the temporary name removed. nameTaken: the
// name was in use (nothing of this call is left). failure gives the
// system's reason for failed. beforeNaming, when given, is told the
// file's identity once its bytes are synced and before it gets its name
// (the identity it keeps there); false from it gives up (failed, nothing
// left).
enum class NewFile
{
    made,
    nameTaken,
    failed
};

using BeforeNaming = std::function<bool (const FileIdentity&)>;

NewFile createNewFile (std::string_view windowsPath, std::string_view bytes, std::string_view temporaryPrefix, FileIdentity& made,
    std::string& failure, const BeforeNaming& beforeNaming = {});

// The identity of what stands at path (a final link not followed); false
// when nothing does.
bool identityOf (std::string_view windowsPath, FileIdentity& identity);

// Removes the regular file at path when it is still the one of identity
// (a link at the name is never followed, nor removed); false when it is
// not (or is gone).
bool removeIfSame (std::string_view windowsPath, const FileIdentity& identity);

// Removes a temporary file whose writer is gone: a regular file no process
// holds locked. False when it is in use, is something else, or is gone.
bool removeIfAbandoned (std::string_view windowsPath);

// The file a path names after every symbolic link is followed, as a system
// text; empty when a link leads nowhere (or in a loop).
std::string linkedFileOf (std::string_view windowsPath);

} // namespace os
