// PackageTable: the layout of a package file and the checked reading of its
// header and table of contents, shared by the mount and the listing.
//
// A package is a 44-byte header ("Zorvan2 1.4.006", zero bytes, and at
// bytes 40-43 the little-endian int32 length of the item area), the items'
// bytes one after the other, and an XML table of contents running to the
// end of the file: a TOC element with one ITEM per item, holding ENTRY
// (the name), ADDRESS (offset from the end of the header), DIM (stored
// bytes), VERSION and, for an item stored as a raw snappy block, COMPDIM
// (its size after expansion).
//
// Every number comes from outside: the header is checked against the file
// size, and each row in 64 bits, before anything seeks, reads or allocates
// by it. A table cut short (a failed copy or download) is refused whole: it
// must end with the TOC's closing tag, and every ITEM must carry ENTRY,
// ADDRESS and DIM, so that no missing value is taken for 0.
#pragma once

#include "foundation/FileStore.h"
#include "foundation/MemoryPool.h"
#include "foundation/Text.h"

#include <cstdint>
#include <vector>

inline constexpr int32_t packageHeaderBytes = 44;
inline constexpr int32_t packageAreaLengthOffset = 40; // int32, little-endian
inline constexpr const char* packageSignature = "Zorvan2 "; // the 8 bytes that identify a package
inline constexpr const char* packageVersion = "1.4.006";
inline constexpr int32_t packageSignatureBytes = 8;

// One ITEM of a table of contents, as read (not yet checked).
struct PackageRow
{
    Text name;                 // ENTRY trimmed
    int64_t addressBytes = 0;  // ADDRESS: first byte, counted from the end of the header
    int64_t storedBytes = 0;   // DIM: bytes the item occupies in the file
    int64_t expandedBytes = 0; // COMPDIM: size after expansion; below 1 the item is stored plain

    bool isCompressed() const { return expandedBytes >= 1; }
};

struct PackageTable
{
    int64_t fileBytes = 0; // the whole package
    int64_t areaBytes = 0; // the item area, from the header; header + area < fileBytes
    std::vector<PackageRow> rows; // every ITEM of the last TOC, in order
};

// Reads the header and the table of contents of a package entry that is
// open in reader. Returns "" when the table was read, otherwise why the
// bytes are refused as a package: shorter than the header, another
// signature, an area length that is negative or leaves no table, a file the
// reader cannot position in (2 GiB or more), a short read, a table that
// does not parse or holds no TOC, or an incomplete table (below). Table
// buffers come from pool; throws the pool's Text when memory runs out.
//
// Incomplete: the text, up to a zero byte, does not end with the closing
// tag of its last top-level element, which must be the TOC, with every
// element closed (blanks may follow); or an ITEM lacks ENTRY, ADDRESS or
// DIM, or holds an ADDRESS, DIM or COMPDIM that is not a decimal integer.
// An explicit DIM of 0 is a valid empty item.
Text readPackageTable (FileStore& reader, int32_t packageId, const CountedRef<MemoryPool>& pool, PackageTable& table);

// Why a row's bytes cannot be taken from the package, or "" when they can:
// ADDRESS and DIM must be non-negative with ADDRESS + DIM inside the item
// area, and COMPDIM below 2^31. (Whether a snappy block is valid shows only
// when its bytes are read.)
Text rowRangeProblem (const PackageRow& row, const PackageTable& table);

// Why no item may carry the name, or "" when it may: "" and the absent
// value "0" name nothing, and a name holding '<' would break the table it
// is written into (a table that does not nest properly can produce one).
Text itemNameProblem (const Text& name);
