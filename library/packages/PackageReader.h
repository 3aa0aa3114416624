// PackageReader: mounting package files into a FileStore, and the store
// operations built on the mount. A mount turns the items of a package into
// loaded memory entries of the receiving store, each remembering the
// package path; the package file itself is read through a reader store
// (given, or a temporary one on the receiving store's pool), whose
// mountLock is held for the whole read so that mounts through one store
// run one after the other.
//
// Every header and table row is hostile until checked (PackageTable). A
// table that is incomplete (cut short, or a row without its ENTRY, ADDRESS
// or DIM) refuses the whole package before any item is mounted: one file
// error names the package and the reason. Within a complete table, a row
// that fails its range checks, a failed seek or a short read skips that
// item (logged as a file error at level 2) and the rest still mount. Items
// named "", "0" or with a '<' (which no table from the writer holds, and
// which could not be saved again) are skipped too.
//
// Threads: [any]; the receiving store takes only its per-container locks.
#pragma once

#include "foundation/CountedRef.h"
#include "foundation/FileStore.h"
#include "foundation/MemoryPool.h"
#include "foundation/PointerArray.h"
#include "foundation/Text.h"

enum class OnlyNew
{
    no, // every selected item is (re)loaded into the entry of exactly its key
    yes // items whose entry (found by the store's lookup) is loaded are skipped
};

// Mounts the package file path, read through readerStore (an empty
// reference: a temporary store without folder). filter "0" selects every
// item; otherwise, upper-cased and trimmed, the items whose name ends with
// it or that it ends with, on whole path components (as the store's
// lookup matches). Items named "" or "0" are skipped.
// True when the header was recognised and the table of contents read
// (also when no item was selected); false when the file does not open or
// is no package (PackageTable), or memory ran out.
bool mountPackage (FileStore& store, const Text& path, const Text& filter, OnlyNew onlyNew,
                   const CountedRef<FileStore>& readerStore);
bool mountPackage (FileStore& store, const Text& path, const Text& filter, OnlyNew onlyNew);

// What one mount did, for callers that must know whether every item came.
struct PackageMountReport
{
    bool mounted = false;     // what mountPackage returns
    int32_t itemsRefused = 0; // items skipped by a check or a failed read (each logged); 0 when not mounted
};
PackageMountReport mountPackageReporting (FileStore& store, const Text& path, const Text& filter, OnlyNew onlyNew,
                                          const CountedRef<FileStore>& readerStore);

// Loads again, from their packages, the unloaded packaged entries whose
// extension equals extension (trimmed, any case), last registered first:
// each package is mounted with filter "0" and OnlyNew::yes, which restores
// every unloaded entry of it.
void reloadPackaged (FileStore& store, const Text& extension);

// The names (trimmed, upper case) of a package's items whose extension
// equals extension (trimmed, any case), each key once, in table order.
// Reads only the header and the table through a temporary store on pool;
// rows that fail their range checks are left out. Empty when the file does
// not open or is no package (an incomplete table among them, logged as the
// mount logs it).
CountedArray<Text> listArchiveEntries (const CountedRef<MemoryPool>& pool, const Text& packagePath, const Text& extension);
