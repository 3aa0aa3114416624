// PropertyState: what a processing core keeps for its property interface
// alone: the lock of the setup values the interface reads and writes, the
// folder list and the control that stepping moves.
// Owner: the processing core (one per core). Threads: [any], each field
// under the lock its comment names.
#pragma once

#include "foundation/EventLock.h"
#include "foundation/Text.h"

#include <atomic>
#include <cstdint>
#include <vector>

struct PropertyState
{
    PropertyState() = default;
    PropertyState (const PropertyState&) = delete;
    PropertyState& operator= (const PropertyState&) = delete;

    EventLock settingsLock; // setup values of the settings rows; held for a copy or a store
    EventLock folderListLock; // the five fields below; held while a folder is listed
    Text listFolder; // set text 237
    Text listPattern; // set text 238
    std::vector<Text> listNames; // command 239: file names, in listing order
    int32_t listLeftOut = 0; // command 239: names on disk Latin-1 cannot hold, left out of listNames
    std::atomic<int32_t> stepControl {0}; // set long 83: the control that set int 82 steps
    Text engineNumberText; // set text 278 by the rack; under settingsLock
};
