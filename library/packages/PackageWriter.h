// PackageWriter: writing the loaded entries of a FileStore as a package
// file, and extracting them into a folder tree. The writer emits to a
// ByteSink: memory (nested packages, fuzzing) or a file that is written
// whole or not at all, so a failed save never damages the old package.
// Items are stored uncompressed; the table of contents follows the last
// item (PackageTable describes the layout).
//
// Threads: [any], with the store's entries loaded before and unchanged
// during the call.
#pragma once

#include "foundation/CountedRef.h"
#include "foundation/FileStore.h"
#include "foundation/MemoryPool.h"
#include "foundation/Text.h"

#include <cstddef>
#include <string>

// Where package bytes go.
class ByteSink
{
public:
    virtual ~ByteSink() = default;
    // False when the bytes could not be taken; the writer then stops.
    virtual bool write (const void* bytes, size_t count) = 0;
};

class MemoryByteSink final : public ByteSink
{
public:
    bool write (const void* bytes, size_t count) override;
    const std::string& bytes() const { return contents; }

private:
    std::string contents;
};

// Writes every loaded entry of the store, in registration order, as one
// package. False (after logging why) when the package could not be read
// back as written: the sizes reach 2^31 (the header holds an int32), or a
// name holds '<' or is "" or "0"; also when the sink fails. Nothing
// is written in the first cases.
bool writePackage (FileStore& store, ByteSink& sink);

// writePackage into the file path (upper-cased), through a temporary file
// in the same folder that replaces the file only when complete. False when
// it could not be written; the old file then stays and no temporary is
// left.
bool savePackage (FileStore& store, const Text& path);

// Writes every loaded entry to its disk path (the store's folder + name),
// creating folders; ".XML" entries are parsed and written pretty with the
// XML file header, the others byte for byte, each whole or not at all.
// Names that could leave the folder (a ".." component, a leading separator,
// a drive or any ':') are refused and logged. False when any entry was
// refused or could not be written; the rest are still written.
bool extractAll (FileStore& store);

// Extracts the package file packagePath into folder (with its trailing
// separator): mounts every item into a temporary store on pool whose
// folder is folder, then extractAll. A package that does not mount (not a
// package, or a table cut short) writes nothing; an item that could not be
// read whole is not written, so the file it would replace stays. False in
// both cases, and when any file could not be written.
bool extractPackage (const CountedRef<MemoryPool>& pool, const Text& packagePath, const Text& folder);
