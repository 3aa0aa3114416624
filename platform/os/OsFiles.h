// OsFiles: Windows file-name semantics on a POSIX file system. Programs,
// setup lists, skins and packages name files the Windows way (any case,
// backslash or slash separators); resolvePath finds the file that such a
// name means. Every name given here is a system text in Latin-1 and goes
// to the disk as UTF-8; every name given back is Latin-1 again (see
// OsFileNames.h). Nothing here changes the process's current directory: a
// plug-in shares its process with the host, so every call works on joined
// paths instead.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace os
{

// The POSIX path for a Windows-style path: both separators accepted, each
// component matched by its UTF-8 form first, then by its bytes as they are
// (names written before they were converted), else case-insensitively,
// accented Latin-1 letters included (the first match in byte order when
// several names differ only in case). Components that do not exist (a file
// about to be written) get their UTF-8 form. A leading drive
// ("C:") has no meaning here and is dropped, so "C:\Lib\x" becomes "/Lib/x"
// resolved from the root; a path without a leading separator stays
// relative. Repeated separators collapse; a trailing separator is kept.
std::string resolvePath (std::string_view windowsPath);

// The whole file; false when it cannot be opened or read, or is no regular
// file (a pipe or a device is neither waited on nor read).
bool readWholeFile (std::string_view windowsPath, std::string& contents);

// The same, telling a file that does not exist from one that cannot be
// read; failure receives the system's reason for the latter.
enum class ReadOutcome { read, missing, failed };
ReadOutcome readWholeFileReporting (std::string_view windowsPath, std::string& contents, std::string& failure);

// Writes to a temporary file in the same folder and renames it over the
// target only when every byte is written; on failure the old file stays
// and false is returned.
bool writeWholeFile (std::string_view windowsPath, std::string_view contents);

// A file written in pieces, whole or not at all: the bytes go to a new
// temporary file in the target's folder, which replaces the target only
// when every byte was written and the file synced and closed. A writer
// destroyed or discarded before its commit removes the temporary file, so
// the old target stays and nothing is left behind.
// Owner: one thread.
class AtomicFileWriter
{
public:
    AtomicFileWriter() = default;
    ~AtomicFileWriter() { discard (); }
    AtomicFileWriter (const AtomicFileWriter&) = delete;
    AtomicFileWriter& operator= (const AtomicFileWriter&) = delete;

    bool begin (std::string_view windowsPath);     // false when no temporary file can be made
    // The same with the temporary file named temporaryPrefix and six random
    // characters (a name its owner recognises when a writer died), locked
    // (flock) while written.
    bool begin (std::string_view windowsPath, std::string_view temporaryPrefix);
    bool write (const void* bytes, size_t count);  // false once any write failed
    bool commit ();                                // false (target untouched) when anything failed
    void discard ();                               // removes an unfinished temporary file
    bool isWriting () const { return descriptor >= 0; }
    // The system's reason for the first failure since begin; empty when none.
    const std::string& failure () const { return failureText; }

private:
    void fail (int error);                         // notes the first failure
    bool beginWithTemporary (std::string_view windowsPath, std::string_view temporaryPrefix);


    std::string targetPath;    // resolved
    std::string temporaryPath; // beside the target
    int descriptor = -1;       // open temporary file; -1 when none
    bool failed = false;       // a write failed since begin
    std::string failureText;   // the first failure's reason
};

// Case-insensitive wildcard match of a whole name: '*' any run of
// characters, '?' one character. "*.*" matches every name, with or
// without a dot, as the Windows listing functions do.
bool matchesWildcard (std::string_view pattern, std::string_view name);

struct FolderEntry
{
    std::string name;         // without path
    bool isFolder = false;    // a directory (a link to one counts as one)
};

// The entries of a folder whose names match the pattern, without "." and
// "..", as system texts, sorted as a Windows file system lists them
// (case-insensitive name order, byte order between names equal but for
// case). A pattern with a folder part ("sub\*.xml") lists that folder:
// relative to the given folder, or on its own when it is absolute. An entry
// whose name Latin-1 cannot hold is left out of entries and, when asked
// for, given in notLatin1Entries with its name as it is on disk. False when
// the folder cannot be read; entries is then empty.
bool listFolderEntries (std::string_view windowsFolder, std::string_view pattern, std::vector<FolderEntry>& entries,
                        std::vector<FolderEntry>* notLatin1Entries = nullptr);

bool isFolder (std::string_view windowsPath);        // exists and is a directory
// A regular file without any write permission: read-only, as deleteFile
// and every writer that keeps read-only files takes it.
bool isReadOnlyFile (std::string_view windowsPath);
bool canEnterFolder (std::string_view windowsPath);  // a directory we may enter
// A directory in which this process may make, rename and remove entries
// (as the system judges it: a root process may write a folder of mode 555).
bool canWriteInFolder (std::string_view windowsPath);
bool makeFolder (std::string_view windowsPath);      // false when it exists or cannot be made

// Deletes a file (never a directory). A file without any write permission
// counts as read-only and stays, as on Windows. False when nothing was deleted.
bool deleteFile (std::string_view windowsPath);

// Deletes the entry named exactly name (no separators, not "." or "..";
// its UTF-8 form, else its bytes) in the folder, with the same rules as
// deleteFile. Only the folder is resolved, so a strange name cannot reach
// outside the folder.
bool deleteFileInFolder (std::string_view windowsFolder, std::string_view name);

// The broken-down local time of the current time zone (as the C library's
// localtime_r sees it), in the fields of a Windows SYSTEMTIME.
struct LocalDateTime
{
    int32_t year = 0;
    int32_t month = 0;        // 1 to 12
    int32_t dayOfWeek = 0;    // 0 Sunday
    int32_t day = 0;          // 1 to 31
    int32_t hour = 0;
    int32_t minute = 0;
    int32_t second = 0;
    int32_t milliseconds = 0;
};

// The last-write time of a file we can open for reading, as local time.
bool fileModifiedLocal (std::string_view windowsPath, LocalDateTime& date);

// fopen on the resolved path; null when it cannot be opened.
std::FILE* openFile (std::string_view windowsPath, const char* mode);

// Opens an existing regular file for reading ("rb") and gives its size in
// bytes. Null for a missing file and for anything that is not a regular
// file (a folder, a pipe, a device); opening never waits for a writer.
std::FILE* openRegularFile (std::string_view windowsPath, int64_t& sizeBytes);
// The same for a native path (as the operating system gives it: no Windows
// resolution).
std::FILE* openRegularNativeFile (const std::string& nativePath, int64_t& sizeBytes);

// What a native path (as the operating system gives it: no Windows
// resolution) names when it is opened for reading.
enum class PathKind
{
    regularFile,
    missing,
    folder,
    pipe, // a FIFO or a socket
    device,
    unreadable, // exists but cannot be opened or examined (errno text in the failure)
};

// A read-only descriptor of a regular file at a native path, with its size,
// or -1 with the kind of thing found there. Nothing but a regular file is
// opened for good, and opening never waits (a pipe without a writer, a
// device): the path is examined first, opened without blocking, and
// examined again through the descriptor.
int openRegularFileDescriptor (const std::string& nativePath, int64_t& sizeBytes, PathKind& kind, std::string& failure);

// fseeko and ftello: 64-bit positions; origin 0 start, 1 current, 2 end.
// -1 on failure.
int seekFile (std::FILE* file, int64_t offset, int origin);
int64_t tellFile (std::FILE* file);

// The absolute file name of the loaded module (shared library or program)
// that contains the address, as a system text (a folder name Latin-1
// cannot hold keeps its bytes, which still resolve); empty when the
// address is in no module.
std::string modulePathOf (const void* addressInModule);

// Appends the bytes to the file, made when missing; false when it cannot
// be opened or not every byte was written. (The debug log's lines.)
bool appendToFile (std::string_view windowsPath, std::string_view bytes);

// Keeps the loaded shared library that contains the address in the process
// until it ends: unloading whatever loaded it no longer unloads it. For a
// library that keeps state of its own it never frees. False when the
// address is in no shared library (or the main program).
bool keepLibraryLoaded (const void* addressInLibrary);

} // namespace os
