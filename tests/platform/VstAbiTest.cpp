/*
 * Checks that the records and packed identifiers match the binary layout a C host uses: one test
 * fills raw bytes and reads them back through the records, the other compares packed characters
 * with fixed numbers.
 */
#include "platform/vst/VstAbi.h"

#include <cstring>
#include <gtest/gtest.h>

namespace vst_abi_test
{

// A host written in C lays out a MIDI event list by byte offsets; the
// plug-in side reads it through our records.
TEST (VstAbi, AnEventListLaidOutByOffsetsReadsBackThroughTheRecords)
{
    alignas (8) uint8_t midi[32] {};
    const int32_t midiHead[4] { 1, 24, 17, 1 };
    std::memcpy (midi, midiHead, sizeof midiHead);
    const uint8_t message[3] { 0xB0, 32, 3 };
    std::memcpy (midi + 24, message, sizeof message);

    alignas (8) uint8_t list[32] {};
    const int32_t count = 1;
    std::memcpy (list, &count, sizeof count);
    const void* first = midi;
    // Bytes 4 to 15, between the count and this first event pointer, stay zero from the
    // initializer.
    std::memcpy (list + 16, &first, sizeof first);

    const auto* events = reinterpret_cast<const vst::EventList*> (list);
    ASSERT_EQ (events->count, 1);
    const auto* event = reinterpret_cast<const vst::MidiEvent*> (events->events[0]);
    EXPECT_EQ (event->type, vst::EventType::midi);
    EXPECT_EQ (event->deltaFrames, 17);
    EXPECT_EQ (event->flags, vst::midiEventIsRealtime);
    EXPECT_EQ (event->midiData[0], 0xB0);
    EXPECT_EQ (event->midiData[1], 32);
    EXPECT_EQ (event->midiData[2], 3);
}

TEST (VstAbi, FourCharacterIdsPutTheFirstCharacterInTheMostSignificantByte)
{
    EXPECT_EQ (vst::effectMagic, 0x56737450);
    EXPECT_EQ (vst::fourCharacterId ('o', '0', '1', '0'), 0x6F303130);
    // Where char is signed, '\xff' is negative; its byte must still land in the top eight bits
    // with the final 1 intact.
    EXPECT_EQ (vst::fourCharacterId ('\xff', 0, 0, 1), static_cast<int32_t> (0xFF000001u));
}

} // namespace vst_abi_test
