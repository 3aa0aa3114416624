// RawVectorFile: reads a text vector file (".CSV"), a list of decimal
// numbers each ended by ';', out of a FileStore. Line feeds are dropped
// wherever they stand; every other character belongs to the value it
// stands in. A value is read in the C locale from its leading number:
// optional white space and sign, digits with an optional '.' and fraction,
// an optional exponent; what cannot continue the number ends it ("1,5"
// reads 1, "0x10" reads 0). An empty value, one that does not begin with a
// number, and one beyond the range of a double give 0. Text after the last
// ';' is ignored.
//
// Calling order: open, loadText (the count, to size the buffer), parse
// (the values). Both passes run in time linear in the text.
// Owner: the loading thread; no locks.
#pragma once

#include "foundation/CountedRef.h"
#include "foundation/FileStore.h"
#include "foundation/MemoryPool.h"
#include "foundation/Text.h"

#include <cstdint>
#include <string>
#include <string_view>

class RawVectorFile
{
public:
    enum class Output { countOnly, values };

    RawVectorFile (CountedRef<MemoryPool> pool, CountedRef<FileStore> store);
    ~RawVectorFile(); // closes the open entry
    RawVectorFile (const RawVectorFile&) = delete;
    RawVectorFile& operator= (const RawVectorFile&) = delete;

    // Closes the entry opened before, registers name, loads it whole and
    // opens it. A missing file leaves the reader closed; nothing throws.
    void open (Text name);
    // Appends the loaded file's characters (zero bytes dropped) to the
    // text; the number of values.
    int32_t loadText();
    // The number of values; with Output::values also writes them to out,
    // which holds at least the count that loadText returned. 0 when the
    // entry is not open.
    int32_t parse (double* out, Output output) const;

    bool isOpen() const { return openFlag; }
    int32_t entryId() const { return entry; }

private:
    std::string text;            // the file's characters as loaded
    int32_t entry = -1;          // FileStore id of the file
    bool openFlag = false;       // the store entry is open
    CountedRef<FileStore> store;
    CountedRef<MemoryPool> pool; // kept with the reader
};

// The value of a text vector piece as described above (C locale; 0 when the
// piece does not begin with a finite number).
double parseVectorValue (std::string_view piece);
