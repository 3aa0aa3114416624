// SetupLists: one program entry of a setup list (root SETUP), as
// FileSystemManager::loadSetup collects it before sorting by SEQUENCE, and
// the collection and sort themselves, which the list's writers
// (SetupListUpdate) share with the reader so that both place entries alike
// (SetupLists.cpp also holds loadSetup and saveBank).
// Owner: the list read that collects it.
#pragma once

#include "foundation/Text.h"

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

class XmlNode;

struct SetupListEntry
{
    Text fileName; // FILENAME, trimmed; may hold "$RATEKHZ"
    int32_t sequence = 0; // SEQUENCE: order in the bank (ascending)
    bool loadFirst = false; // LOAD: the program the boot loads first
    Text vectorSubPath { "0" }; // VECTORSUBPATH, trimmed; "0" none
};

// The PROGRAM entries of SETUP in document order, at most limit of them
// (the rest are counted in beyondLimit); tag follows the element being
// read, for the error line of a list that throws.
std::vector<SetupListEntry> collectSetupListEntries (const XmlNode& setup, const char*& tag, size_t limit, int32_t& beyondLimit);

// The list's own exchange sort by SEQUENCE: entries of equal SEQUENCE may
// change their order, and lists rely on how they do (A 1, B 1, C 0 gives
// C, B, A), so no other sort will do. Entry k of the result is placed k-th.
// The order depends on the SEQUENCE values in document order alone; any
// record with a member sequence sorts the same way.
template <typename Entry> void sortBySetupSequence (std::vector<Entry>& entries)
{
    for (size_t j = 0; j < entries.size (); ++j)
        for (size_t k = j; k < entries.size (); ++k)
            if (entries[k].sequence < entries[j].sequence)
                std::swap (entries[j], entries[k]);
}

inline void sortSetupListEntries (std::vector<SetupListEntry>& entries) { sortBySetupSequence (entries); }
