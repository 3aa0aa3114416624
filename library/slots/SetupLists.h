// SetupLists: one program entry of a setup list (root SETUP), as
// FileSystemManager::loadSetup collects it before sorting by SEQUENCE
// (SetupLists.cpp holds loadSetup and saveBank).
// Owner: the list read that collects it.
#pragma once

#include "foundation/Text.h"

#include <cstdint>

struct SetupListEntry
{
    Text fileName;            // FILENAME, trimmed; may hold "$RATEKHZ"
    int32_t sequence = 0;     // SEQUENCE: order in the bank (ascending)
    bool loadFirst = false;   // LOAD: the program the boot loads first
    Text vectorSubPath {"0"}; // VECTORSUBPATH, trimmed; "0" none
};
