// HostInput: what the LV2 host hands the shell, read without trusting a
// size in it: the events of the control port's atom sequence (MIDI, the
// host's tempo, patch requests and patch:Set of a property) and the values
// of a saved state (the effect's chunk, the impulse-response file's path,
// the name of its copy in the library). Every size is checked against the
// bytes that hold it before anything is read; what does not fit, or is of
// another type, is skipped (events) or refused whole (state).
// Threads: readControlEvents and readPathValue are [audio] (no allocation,
// no lock); readStateChunk and readStateText are [host].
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
    LV2_URID impulseResponse = 0; // the file property's key (patch messages and the state)
    LV2_URID responseCopy = 0; // the state's key of the file's copy in the library
    LV2_URID responseAsChosen = 0; // the state's key of the file's path as the user chose it

    static MappedUris map (const LV2_URID_Map& map);
};

struct ControlEvent
{
    enum class Kind
    {
        midi,
        tempo,
        patchGet,
        patchSet
    };
    Kind kind = Kind::midi;
    int32_t frame = 0; // within the block, 0..frames-1
    uint8_t midi[3] {}; // status, data 1, data 2 (channel messages only)
    double beatsPerMinute = 0; // tempo
    LV2_URID property = 0; // patchGet: the property asked for, 0 for all; patchSet: the property set
    // patchSet: the value's atom, inside the host's sequence (valid during
    // the run that read it; null when the Set has no value).
    LV2_URID valueType = 0;
    const uint8_t* value = nullptr;
    uint32_t valueBytes = 0;
};

struct ControlEvents
{
    static constexpr int32_t capacity = 256; // per block; more are counted as dropped
    ControlEvent events[capacity];
    int32_t count = 0;
    int32_t dropped = 0;
};

// The events of a sequence whose body (after its atom header) is bodyBytes
// long, for a block of frames. Every event's time stamp is taken as a frame,
// whatever the sequence's unit field holds (a sequence handed to run() is
// in frames, and hosts leave that field uninitialised); times are held to
// the block and events kept in order. MIDI: the channel messages (note, controller, program change...),
// which the effect sorts out itself.
void readControlEvents (const uint8_t* body, uint32_t bodyBytes, int32_t frames, const MappedUris& uris, ControlEvents& out);

// A path given as an atom (a patch:Set's value, a saved state's value):
// an atom:Path whose text ends at its first zero within its bytes. Returns
// the text's length (0 to largestBytes), or -1 for another type, a text
// without its zero or a text longer than largestBytes.
int64_t readPathValue (uint32_t type, const uint8_t* bytes, size_t sizeBytes, const MappedUris& uris, size_t largestBytes);

// A short text of a saved state (an atom:String of 1 byte up to
// largestBytes, ending at its first zero): false, with the reason, when it
// is none.
bool readStateText (const void* value, size_t sizeBytes, uint32_t type, const MappedUris& uris, size_t largestBytes,
    std::string& text, std::string& reason);

// A saved state's chunk as the state interface retrieved it: taken when
// it is an atom:String (or atom:Chunk) of 1 byte up to largestBytes; the
// text ends at its first zero. Returns false, with the reason, otherwise.
bool readStateChunk (const void* value, size_t sizeBytes, uint32_t type, const MappedUris& uris, size_t largestBytes,
    std::string& chunk, std::string& reason);

} // namespace zorvan_lv2
