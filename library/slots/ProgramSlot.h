// ProgramSlot: one memory location of a program library, with its snapshot
// ProgramSlotInfo, the slot storage SlotArray and the category rule.
// Slots are numbered bank x 100 + position. Owner: the library
// (FileSystemManager); every access runs under its lock or from an
// operation that the library documents as unlocked.
#pragma once

#include "foundation/CountedRef.h"
#include "foundation/PointerArray.h"
#include "foundation/Text.h"
#include "foundation/XmlDocument.h"

#include <cstdint>
#include <array>
#include <memory>

// One memory location. The values below are those of a new, empty slot;
// "0" marks an absent value.
struct ProgramSlot
{
    static constexpr int32_t categoryLevels = 3;
    // The element of each level in programs, lists, cache entries and state texts.
    static constexpr const char* categoryTags[categoryLevels] = {"CATEGORY", "SUBCATEGORY1", "SUBCATEGORY2"};

    bool used = false;       // the location holds a program
    bool fromCache = false;  // fields came from the description cache; no document loaded yet
    bool packaged = false;   // the program came from a program package (".Z2P")
    Text name;               // the program's NAME
    Text fileName;           // program file, relative to the program folder, with its extension
    Text vectorFileName {"0"};        // stem of the vector package; "0" none
    Text categories[categoryLevels];  // normalised (see normaliseCategory)
    Text description;
    Text fullPath;           // where the program file was found
    Text vectorSubPath {"0"};         // from the setup list that placed the program; "0" none
    Text rateTemplate {"0"};          // setup list that held "$RATEKHZ"; "0" none
    Text archive;            // archive package (".Z2S") the program was found through; empty none
    CountedRef<XmlDocument> document; // the parsed program; may hold none; shared by a move
};

// The copy of a slot that the processing core reads. vectorSubPath,
// rateTemplate, archive and the document are left out.
struct ProgramSlotInfo
{
    bool used = false;
    bool fromCache = false;
    bool packaged = false;
    Text name;
    Text fileName;
    Text vectorFileName {"0"};
    Text categories[ProgramSlot::categoryLevels];
    Text description;
    Text fullPath;

    static ProgramSlotInfo of (const ProgramSlot& slot);
};

// Category texts are trimmed, upper-cased and cut to three characters
// unless whole categories are kept.
enum class CategoryTruncation
{
    threeCharacters,
    none
};
Text normaliseCategory (const Text& category, CategoryTruncation truncation);

// The slot storage: slots 0 to size() - 1, all present (no holes), grown on
// access in pointer steps of 4 and only ever emptied as a whole. Slot
// numbers stop at maxSlotCount: banks 0 to 99, all that the display can
// address. Beyond it no slot is made, so that a slot number from a host
// chunk or a setup list cannot make the library exhaust memory.
// Two slots lie beyond them, auditionSlot and the one after it: the
// response a user tries from the panel plays from one of them, so that it
// is no location of the library (a new one goes into the other, so that the
// one playing, stored into its slot as a load leaves it, never overwrites
// the new one). They are kept apart: size() and every walk over slots 0 to
// size() - 1 leave them out (no list, browse tree, search, scan or bank
// sees them), and only their numbers reach them.
// No lock of its own: the library's lock guards it.
class SlotArray
{
public:
    static constexpr uint32_t maxSlotCount = 10000;
    static constexpr uint32_t auditionSlot = maxSlotCount;
    static constexpr uint32_t auditionSlotCount = 2;
    static constexpr bool isAuditionSlot (int64_t slot) { return slot >= auditionSlot && slot < auditionSlot + auditionSlotCount; }

    SlotArray() = default;
    SlotArray (const SlotArray&) = delete;
    SlotArray& operator= (const SlotArray&) = delete;

    // Makes slots 0 to n - 1 exist (n is capped at maxSlotCount).
    void ensureSize (uint32_t n);
    // Grows the storage to slot + 1 slots and gives the slot; the audition
    // slot for auditionSlot; null for another slot number at or above
    // maxSlotCount (nothing is made then).
    ProgramSlot* at (uint32_t slot);
    // The slot when it exists already (the audition slot always); null
    // otherwise. Never grows.
    ProgramSlot* existing (uint32_t slot);
    void clear(); // destroys every slot, the audition's too, and frees the pointer storage

    uint32_t size() const { return slots.size(); }
    int32_t capacity() const { return slots.capacity(); } // pointer slots

private:
    PointerVector<ProgramSlot> slots;
    std::array<std::unique_ptr<ProgramSlot>, auditionSlotCount> auditions {std::make_unique<ProgramSlot>(), std::make_unique<ProgramSlot>()};
};
