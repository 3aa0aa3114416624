// Hands any bytes to a live instance as a host's MIDI: records of eight
// bytes, each an event added to the next list or the order to hand the list
// over and render a block. Controller messages reach the engines' controller
// map (and MIDI learn), bank selects and program changes the control
// thread's program requests, anything else is skipped. Event records come
// as the host fills them: any type, size, frame offset and flags. Nothing
// may crash, the output must stay finite, and the instance must afterwards
// still play a location of its library.
//
// Record: byte 0 the kind (low two bits: 0 a MIDI event, 1 an event of
// another type, 2 hand over and render byte 6 % 64 + 1 frames, 3 hand over
// with no block); bytes 1-3 the MIDI data (status, data 1, data 2); bytes
// 4-5 the frame offset (signed 16 bits, stretched by byte 7 into the whole
// 32-bit range); byte 7 also the flags.
#include "core/properties/PropertyIds.h"
#include "fuzz/LiveInstance.h"
#include "library/slots/FileSystemManager.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace
{

constexpr size_t recordBytes = 8;
constexpr size_t largestList = 64; // events in one list before it is handed over anyway

// The events of one list and the list record that points at them.
struct PendingEvents
{
    std::vector<vst::MidiEvent> events;
    std::vector<uint8_t> listBytes;

    void handOver (host::PluginHost& plugin)
    {
        listBytes.assign (sizeof (vst::EventList) + sizeof (vst::Event*) * std::max<size_t> (events.size(), 2), 0);
        auto* list = reinterpret_cast<vst::EventList*> (listBytes.data());
        list->count = static_cast<int32_t> (events.size());
        vst::Event** listed = list->events; // count pointers, past the two the record declares
        for (size_t i = 0; i < events.size(); ++i)
            listed[i] = reinterpret_cast<vst::Event*> (&events[i]);
        plugin.processEvents (*list);
        events.clear();
    }
};

vst::MidiEvent eventFrom (const uint8_t* record, bool isMidi)
{
    vst::MidiEvent event {};
    event.type = isMidi ? vst::EventType::midi : static_cast<int32_t> (record[0] >> 2);
    event.byteSize = static_cast<int32_t> (sizeof (vst::MidiEvent) - 8);
    int16_t offset = 0;
    std::memcpy (&offset, record + 4, sizeof offset);
    const int shift = record[7] >> 5; // 0..7: offsets up to the 32-bit range
    event.deltaFrames = static_cast<int32_t> (static_cast<uint32_t> (static_cast<int32_t> (offset)) << (shift * 2));
    event.flags = record[7] & 1;
    event.midiData[0] = record[1];
    event.midiData[1] = record[2];
    event.midiData[2] = record[3];
    return event;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    static fuzz_support::LiveInstance instance;
    if (size > 4096)
        return 0;
    PendingEvents pending;
    for (size_t at = 0; at + recordBytes <= size; at += recordBytes)
    {
        const uint8_t* record = data + at;
        switch (record[0] & 3)
        {
            case 0:
            case 1:
                pending.events.push_back (eventFrom (record, (record[0] & 3) == 0));
                if (pending.events.size() >= largestList)
                    pending.handOver (instance.host());
                break;
            case 2:
                pending.handOver (instance.host());
                instance.renderBlock (record[6] % fuzz_support::LiveInstance::blockFrames + 1);
                break;
            default:
                pending.handOver (instance.host());
                break;
        }
    }
    pending.handOver (instance.host());
    instance.renderBlock();
    const int32_t location = instance.effect().rackRef()->getInt (PropertyIds::currentLocation, nullptr);
    if (location < 0 || static_cast<uint32_t> (location) >= FileSystemManager::maxSlotCount)
        std::abort();
    return 0;
}
