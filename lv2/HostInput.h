// HostInput: what the LV2 host hands the shell, read without trusting a
// size in it: the events of the control port's atom sequence (MIDI, the
// host's tempo, patch requests) and the values of a saved state (the
// effect's chunk). Every size is checked against the bytes that hold it
// before anything is read; what does not fit, or is of another type, is
// skipped (events) or refused whole (state).
// Threads: readControlEvents is [audio] (no allocation, no lock);
// readStateChunk is [host].
#pragma once

#include <lv2/urid/urid.h>

#include <cstdint>
#include <string>

namespace zorvan_lv2
{

// The mapped URIs the shell reads and writes.
struct MappedUris
{
    LV2_URID atomBlank = 0;
    LV2_URID atomChunk = 0;
    LV2_URID atomDouble = 0;
    LV2_URID atomFloat = 0;
    LV2_URID atomFrameTime = 0;
    LV2_URID atomInt = 0;
    LV2_URID atomLong = 0;
    LV2_URID atomObject = 0;
    LV2_URID atomPath = 0;
    LV2_URID atomSequence = 0;
    LV2_URID atomString = 0;
    LV2_URID atomUrid = 0;
    LV2_URID midiEvent = 0;
    LV2_URID patchGet = 0;
    LV2_URID patchProperty = 0;
    LV2_URID patchSet = 0;
    LV2_URID patchValue = 0;
    LV2_URID timePosition = 0;
    LV2_URID timeBeatsPerMinute = 0;
    LV2_URID bufMaxBlockLength = 0;
    LV2_URID bufNominalBlockLength = 0;
    LV2_URID chunkKey = 0;
    LV2_URID impulseResponse = 0; // the file property's key (patch replies)

    static MappedUris map (const LV2_URID_Map& map);
};

struct ControlEvent
{
    enum class Kind
    {
        midi,
        tempo,
        patchGet
    };
    Kind kind = Kind::midi;
    int32_t frame = 0; // within the block, 0..frames-1
    uint8_t midi[3] {}; // status, data 1, data 2 (channel messages only)
    double beatsPerMinute = 0; // tempo
    LV2_URID property = 0; // patchGet: the property asked for, 0 for all
};

struct ControlEvents
{
    static constexpr int32_t capacity = 256; // per block; more are counted as dropped
    ControlEvent events[capacity];
    int32_t count = 0;
    int32_t dropped = 0;
};

// The events of a sequence whose body (after its atom header) is bodyBytes
// long, for a block of frames. Events in frame time only (a sequence in
// beat time is ignored); times are held to the block and events kept in
// order. MIDI: the channel messages (note, controller, program change...),
// which the effect sorts out itself.
void readControlEvents (const uint8_t* body, uint32_t bodyBytes, int32_t frames, const MappedUris& uris, ControlEvents& out);

// A saved state's chunk as the state interface retrieved it: taken when
// it is an atom:String (or atom:Chunk) of 1 byte up to largestBytes; the
// text ends at its first zero. Returns false, with the reason, otherwise.
bool readStateChunk (const void* value, size_t sizeBytes, uint32_t type, const MappedUris& uris, size_t largestBytes,
    std::string& chunk, std::string& reason);

} // namespace zorvan_lv2
