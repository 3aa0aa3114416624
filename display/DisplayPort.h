// DisplayPort: what the display needs of the plug-in's message port. The
// effect object implements it over its port; tests use a fake. The display
// never includes the plug-in: the widgets and the display server hold a
// DisplayPort pointer, null when there is no plug-in object (then nothing is
// posted and the pointer never moves).
// Threads: every operation may be called from the control thread while it
// holds the display lock; the port's lock is a leaf, held only for the copy,
// so an implementation takes no other lock inside these calls.
#pragma once

#include "display/DisplayMessages.h"

#include <cstdint>

class DisplayPort
{
public:
    virtual ~DisplayPort() = default;

    // Writes (set) or reads (get) the block of message id; sizeBytes must be
    // the message's size. Results as the port gives them: 0 done, 11 refused.
    virtual int32_t setMessage (int32_t id, const void* data, int32_t sizeBytes) = 0; // [any]
    virtual int32_t getMessage (int32_t id, void* data, int32_t sizeBytes) = 0;       // [any]
    // Wakes the editor's listener for message id.
    virtual void notifyKey (int32_t id) = 0; // [any]
    // Replaces the port's browse records with a copy of count records (the
    // payload of message 100107); called before the header that opens them.
    virtual void publishBrowseRecords (const BrowseRecord* records, int32_t count) = 0; // [any]
};

// The pointer as the port reports it; false (and the record untouched) when
// there is no port or it refuses.
inline bool readPointer (DisplayPort* port, PointerRecord& pointer)
{
    if (port == nullptr)
        return false;
    PointerRecord answer;
    if (port->getMessage (pointerMessage, &answer, static_cast<int32_t> (sizeof (answer))) != 0)
        return false;
    pointer = answer;
    return true;
}
