// FakePort: a message port for the display's tests. It answers the pointer
// (message 100101) from a record the test sets (running a test's hook
// first, as the editor may act while the display reads), stores every
// text-entry flag (100105) and browse header (100106) written, keeps the
// published browse records, and counts notifications per message. Writes
// with a size other than the message's are refused (11) and stored nowhere.
#pragma once

#include "display/DisplayPort.h"

#include <cstdint>
#include <functional>
#include <map>
#include <vector>

class FakePort : public DisplayPort
{
public:
    static constexpr int32_t refused = 11;

    int32_t setMessage (int32_t id, const void* data, int32_t sizeBytes) override;
    int32_t getMessage (int32_t id, void* data, int32_t sizeBytes) override;
    void notifyKey (int32_t id) override { ++notifications[id]; }
    void publishBrowseRecords (const BrowseRecord* records, int32_t count) override;

    void setPointer (int32_t x, int32_t y, bool pressed, uint8_t press = 0);
    int32_t notificationsOf (int32_t id) const;

    PointerRecord pointer;                    // answered for 100101
    int32_t pointerReads = 0;
    std::function<void()> beforePointerRead;  // run at every read of 100101 when set
    std::vector<uint8_t> textEntryFlags;      // every 100105 payload, in order
    std::vector<BrowseHeader> browseHeaders;  // every 100106 payload, in order
    std::vector<BrowseRecord> browseRecords;  // the last published records
    int32_t recordPublications = 0;
    std::vector<int32_t> messageOrder;        // ids of every accepted write and publication (100107), in order
    std::map<int32_t, int32_t> notifications; // notifyKey calls by id
};
