// The meter refresh (block flag, overflow hold, levels in dB, MIX
// directions, the busy job lock), the side-chain request, and MIDI
// controllers on the MIX controls, through the property ids.
#include "core/properties/PropertyIds.h"
#include "platform/os/OsClock.h"
#include "tests/core/processing/AudioPathTestSupport.h"
#include "tests/support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>

namespace meters_and_midi_test
{

using Access = ProcessingCoreTestAccess;
using Id = PropertyIds;
using audio_path_testing::PadCore;
using audio_path_testing::runBlock;
using audio_path_testing::Signal;
using core_testing::key;

// What a meter shows for silence and before the boot. The tests compare it with EXPECT_EQ, so it
// has to be the very double the core returns, not a rounded figure.
constexpr double floorDb = -192.64;

std::array<double, 4> shownLevels (ProcessingCore& core)
{
    std::array<double, 4> levels {};
    for (int32_t m = 0; m < 4; ++m)
    {
        PropertyArgs meter {m, 0};
        levels[static_cast<size_t> (m)] = core.getDouble (Id::meterLevel, &meter);
    }
    return levels;
}

int16_t shownDirection (ProcessingCore& core, int32_t control)
{
    PropertyArgs mix {control, 0};
    return core.getShort (Id::mixDirection, &mix);
}

// The packed message of set int 186.
int32_t message (int32_t channel, int32_t status, int32_t data1, int32_t data2)
{
    // The channel, counted from 0, sits in the low byte, followed by status, data 1 and data 2.
    // Shifting as uint32_t keeps a data 2 of 128 or more from overflowing a signed int. message
    // (9, 0x90, 60, 127) gives 0x7F3C9009.
    return static_cast<int32_t> (static_cast<uint32_t> (channel) | (static_cast<uint32_t> (status) << 8)
                                 | (static_cast<uint32_t> (data1) << 16) | (static_cast<uint32_t> (data2) << 24));
}

// With offset 0 the message takes effect within the call; with a later offset it waits until
// blocks have run past it.
void sendMidi (ProcessingCore& core, int32_t packed, int32_t offset = 0)
{
    PropertyArgs args {offset, 0};
    core.setInt (Id::midiMessage, packed, &args);
}

double bankZero (ProcessingCore& core, int32_t control)
{
    return core.programEngine()->controlRef (control)->normalized (TargetBank::bankZero);
}

// ---- Meters ----

TEST (Meters, BeforeTheBootTheRefreshOnlyTakesTheBlockFlag)
{
    core_testing::CoreFolder folder;
    folder.writeSetup ("");
    CountedRef<ProcessingCore> core = core_testing::makeCore (folder);
    // Both marks are set by hand. The first refresh takes the block flag and clears it, so the
    // second returns false, and the overflow mark stays set because a core that has not booted
    // does not pass it on to the lamp.
    Access::markBlockFinished (*core);
    Access::setOverflowAt (*core, os::microsecondClock());
    EXPECT_TRUE (core->getBool (Id::refreshMeters, nullptr));
    EXPECT_FALSE (core->getBool (Id::refreshMeters, nullptr));
    EXPECT_FALSE (core->getBool (Id::overflow, nullptr)); // the lamp was not read
    EXPECT_TRUE (Access::overflowFlag (*core));
    for (double level : shownLevels (*core))
        EXPECT_EQ (level, floorDb);
    // Past the four meters the answer is 0.0 and not the floor.
    PropertyArgs outside {4, 0};
    EXPECT_EQ (core->getDouble (Id::meterLevel, &outside), 0.0);
}

TEST (Meters, LevelsFollowTheBlocksAndStayWithoutOne)
{
    PadCore pad (key ("DSPBUFFER", "256"));
    ProcessingCore& core = *pad.core;
    core.setupMeters (2, true);
    // Clears a block flag that may be left over, so the next refresh answers for the block marked
    // below.
    core.getBool (Id::refreshMeters, nullptr);
    // Silent followers sit at the floor.
    Access::markBlockFinished (core);
    ASSERT_TRUE (core.getBool (Id::refreshMeters, nullptr));
    for (double level : shownLevels (core))
        EXPECT_EQ (level, floorDb);

    // Noise of at most 0.5 through unit gains: every meter rises, none past 0 dB.
    const Signal in = Signal::noise (44100, 5);
    Signal out (in.size());
    // Whole blocks are played: 172 of 256 samples, 44032 in all, and the last 68 samples of the
    // second are left out.
    for (size_t at = 0; at + 256 <= in.size(); at += 256)
        runBlock (core, in, out, at, 256);
    ASSERT_TRUE (core.getBool (Id::refreshMeters, nullptr));
    const std::array<double, 4> levels = shownLevels (core);
    for (double level : levels)
    {
        // Peaks of 0.5 are about -6 dB, so a level at or above 0 dB would mean a gain above one on
        // the way.
        EXPECT_GT (level, -30.0);
        EXPECT_LT (level, 0.0);
    }
    // No block between: false, and the values stay.
    EXPECT_FALSE (core.getBool (Id::refreshMeters, nullptr));
    EXPECT_EQ (shownLevels (core), levels);
}

// Nobody reads the meters for more than two seconds of audio: they are not
// stepped meanwhile, and the next read starts them again from silence.
TEST (Meters, MetersNobodyReadsRestAndStartAgainFromSilence)
{
    PadCore pad (key ("DSPBUFFER", "256"));
    ProcessingCore& core = *pad.core;
    core.setupMeters (2, true);
    core.getBool (Id::refreshMeters, nullptr);
    const Signal in = Signal::noise (4 * 44100, 6);
    Signal out (in.size ());
    const auto play = [&] (size_t from, size_t to)
    {
        for (size_t at = from; at + 256 <= to; at += 256)
            runBlock (core, in, out, at, 256);
    };
    play (0, 44100); // a second: read within two, the meters follow
    // Reading here matters: it starts the unread time again, so the three seconds that follow are
    // counted from this point.
    ASSERT_TRUE (core.getBool (Id::refreshMeters, nullptr));
    for (double level : shownLevels (core))
        EXPECT_GT (level, -30.0);
    play (44100, 4 * 44100); // three seconds unread
    // Blocks have run, so the refresh still returns true, but the meters were at rest and restart
    // from the floor.
    ASSERT_TRUE (core.getBool (Id::refreshMeters, nullptr));
    for (double level : shownLevels (core))
        EXPECT_EQ (level, floorDb);
    play (0, 44100 / 4); // read again: they follow again
    ASSERT_TRUE (core.getBool (Id::refreshMeters, nullptr));
    for (double level : shownLevels (core))
        EXPECT_GT (level, -30.0);
}

TEST (Meters, TheOverflowLampHoldsForRefreshOverflow)
{
    struct Case
    {
        const char* name;
        uint64_t agoMicros;
        bool stillOn;
    };
    // A hold of 30 s: a test thread stalled by a busy machine stays well inside it.
    const Case cases[] = {{"set 1 ms before", 1000, true}, {"set 31 s before", 31000000, false}};
    for (const Case& row : cases)
    {
        SCOPED_TRACE (row.name);
        PadCore pad (key ("REFRESHOVERFLOW", "30000000"));
        ProcessingCore& core = *pad.core;
        // The overflow is dated back instead of waited for. The hold is 30000000 microseconds, so
        // an age of 1000 keeps the lamp on, while 31000000 puts it out and clears the flag too.
        Access::setOverflowAt (core, os::microsecondClock() - row.agoMicros);
        core.getBool (Id::refreshMeters, nullptr);
        EXPECT_EQ (core.getBool (Id::overflow, nullptr), row.stillOn);
        EXPECT_EQ (Access::overflowFlag (core), row.stillOn);
    }
}

TEST (Meters, DirectionsShowAChangeAndTheLastValuesWhileTheJobLockIsBusy)
{
    PadCore pad ("");
    ProcessingCore& core = *pad.core;
    PropertyArgs mix {3, 0};
    core.setDouble (Id::controlNormalized, 0.9, &mix);
    core.getBool (Id::refreshMeters, nullptr);
    EXPECT_EQ (shownDirection (core, 3), ProgramControl::directionUp);
    Access::markBlockFinished (core);
    core.getBool (Id::refreshMeters, nullptr);
    const std::array<double, 4> levels = shownLevels (core);

    // Busy: the last shown direction and the last computed levels.
    Access::jobLock (core).acquire();
    core.setDouble (Id::controlNormalized, 0.0, &mix);
    Access::markBlockFinished (core);
    // The block flag is taken even though nothing new could be computed.
    EXPECT_TRUE (core.getBool (Id::refreshMeters, nullptr));
    EXPECT_EQ (shownDirection (core, 3), ProgramControl::directionUp);
    EXPECT_EQ (shownLevels (core), levels);
    Access::jobLock (core).release();

    // No block is marked before this refresh, so a direction is brought up to date without one,
    // and the move to 0.0 made while the lock was busy is not lost.
    core.getBool (Id::refreshMeters, nullptr);
    EXPECT_EQ (shownDirection (core, 3), ProgramControl::directionDown);
    PropertyArgs outside {8, 0};
    EXPECT_EQ (core.getShort (Id::mixDirection, &outside), 0);
}

// ---- Side chain ----

TEST (SideChain, BuffersOnlyWhileAFollowerListensToASideChain)
{
    PadCore pad ("");
    ProcessingCore& core = *pad.core;
    const int32_t ring = Access::workBuffer (core);
    const int64_t before = core.getInt (Id::poolBytes, nullptr);
    // Asking alone is not enough: with no follower listening, the request leaves the side chain
    // inactive and the pool unchanged.
    core.setBool (Id::sideChainWanted, true, nullptr);
    EXPECT_FALSE (core.getBool (Id::sideChainActive, nullptr));
    EXPECT_EQ (core.getInt (Id::poolBytes, nullptr), before);

    EvfSettings listener;
    listener.type = 2;
    listener.sideChain = true;
    listener.attackText = listener.releaseText = Text ("0");
    core.programEngine()->evfRef (1)->setUp (listener);
    // The request is made again once the follower is set up, and now the two buffers are there.
    core.setBool (Id::sideChainWanted, true, nullptr);
    EXPECT_TRUE (core.getBool (Id::sideChainActive, nullptr));
    EXPECT_TRUE (core.programEngine()->flags.fourChannel);
    for (int32_t channel = 0; channel < 2; ++channel)
        EXPECT_EQ (Access::sideChain (core, channel).count(), ring);
    // Two channels of ring samples at 8 bytes per double. The bound is a minimum, so the pool may
    // count more than the bare samples.
    EXPECT_GE (core.getInt (Id::poolBytes, nullptr), before + 2 * ring * 8);

    core.setBool (Id::sideChainWanted, false, nullptr);
    EXPECT_FALSE (core.getBool (Id::sideChainActive, nullptr));
    EXPECT_FALSE (core.programEngine()->flags.fourChannel);
    EXPECT_TRUE (Access::sideChain (core, 0).isEmpty());
    EXPECT_EQ (core.getInt (Id::poolBytes, nullptr), before);
}

// ---- MIDI ----

TEST (MidiControls, LearningTakesTheNextMessageOfAnyStatusAndMovesTheControlAtOnce)
{
    PadCore pad ("");
    ProcessingCore& core = *pad.core;
    // Status 0 with controller -1 puts the slot into learning, so the next message supplies both.
    PropertyArgs learn {0, -1};
    core.setShort (Id::midiSlotSet, 2, &learn);
    core.setShort (Id::midiSlotSelect, 2, nullptr);
    EXPECT_TRUE (core.getBool (Id::midiLearn, nullptr));

    sendMidi (core, message (9, 0x90, 60, 127)); // a note on channel 10
    EXPECT_EQ (bankZero (core, 2), 1.0);
    // The MIDI queries read a copy taken when a slot is selected, so the slot has to be selected
    // again to see what the message changed.
    core.setShort (Id::midiSlotSelect, 2, nullptr);
    EXPECT_FALSE (core.getBool (Id::midiLearn, nullptr));
    EXPECT_EQ (core.getInt (Id::midiStatus, nullptr), 0x90);
    EXPECT_EQ (core.getInt (Id::midiController, nullptr), 60);
    EXPECT_EQ (core.getInt (Id::midiChannel, nullptr), 10);
    EXPECT_EQ (core.getInt (Id::midiValue, nullptr), 127);

    // Any channel matches; data 2 of 0 is the lower bound.
    sendMidi (core, message (3, 0x90, 60, 0));
    EXPECT_EQ (bankZero (core, 2), 0.0);
    core.setShort (Id::midiSlotSelect, 2, nullptr);
    EXPECT_EQ (core.getInt (Id::midiChannel, nullptr), 4);
    EXPECT_TRUE (core.getBool (Id::midiApplied, nullptr));
    EXPECT_FALSE (core.getBool (Id::midiApplied, nullptr)); // read and cleared

    // Another controller leaves the slot's control alone.
    sendMidi (core, message (3, 0x90, 61, 127));
    EXPECT_EQ (bankZero (core, 2), 0.0);
}

TEST (MidiControls, SlotSettingsAndTheirBounds)
{
    PadCore pad ("");
    ProcessingCore& core = *pad.core;
    struct Case
    {
        const char* name;
        int16_t slot;
        int32_t status;
        int32_t controller;
        int16_t shownSlot;
        int32_t shownStatus;
        int32_t shownController;
    };
    // Slots 7 and 0 are not set here and show their starting values, status 176 (0xB0) and
    // controller 127. Reading them for the requests 8 and -1 also proves that a slot out of range
    // is not moved to the nearest valid one.
    const Case cases[] = {
        {"set", 1, 0xB0, 7, 1, 0xB0, 7},
        {"a controller above 127 is stored as 127", 4, 0xB0, 300, 4, 0xB0, 127},
        {"slot 8 changes nothing", 8, 0x90, 5, 7, 176, 127},
        {"slot -1 changes nothing", -1, 0x90, 5, 0, 176, 127},
    };
    for (const Case& row : cases)
    {
        SCOPED_TRACE (row.name);
        PropertyArgs args {row.status, row.controller};
        core.setShort (Id::midiSlotSet, row.slot, &args);
        core.setShort (Id::midiSlotSelect, row.shownSlot, nullptr);
        EXPECT_EQ (core.getInt (Id::midiStatus, nullptr), row.shownStatus);
        EXPECT_EQ (core.getInt (Id::midiController, nullptr), row.shownController);
    }
    // Selecting a slot outside 0 .. 7 keeps the copy.
    core.setShort (Id::midiSlotSelect, 4, nullptr);
    core.setShort (Id::midiSlotSelect, 9, nullptr);
    EXPECT_EQ (core.getInt (Id::midiController, nullptr), 127);
    EXPECT_EQ (core.getInt (Id::midiStatus, nullptr), 0xB0);
}

TEST (MidiControls, AChangeMarksTheChunkAndClearsTheOverflowOnlyWhenTheValueDiffers)
{
    PadCore pad ("");
    ProcessingCore& core = *pad.core;
    PropertyArgs slot {0xB0, 20};
    core.setShort (Id::midiSlotSet, 5, &slot);
    sendMidi (core, message (0, 0xB0, 20, 127));
    ASSERT_EQ (bankZero (core, 5), 1.0);

    // The first message moved the control and may have touched both marks. They are put into known
    // states here, so whatever the repeat does to them shows.
    Access::setChunkChanged (core, false);
    Access::setOverflowAt (core, os::microsecondClock());
    sendMidi (core, message (0, 0xB0, 20, 127)); // the same value again
    EXPECT_FALSE (core.hasChunkChanged());
    EXPECT_TRUE (Access::overflowFlag (core));
    sendMidi (core, message (0, 0xB0, 20, 64));
    EXPECT_TRUE (core.hasChunkChanged());
    EXPECT_FALSE (Access::overflowFlag (core));
    EXPECT_NEAR (bankZero (core, 5), 64.0 / 127.0, 1e-7);
}

TEST (MidiControls, AnOffsetMessageWaitsForTheTickAndNoneIsKeptBeforeTheBoot)
{
    PadCore pad (key ("DSPBUFFER", "256"));
    ProcessingCore& core = *pad.core;
    PropertyArgs slot {0xB0, 1};
    core.setShort (Id::midiSlotSet, 0, &slot);
    const double before = bankZero (core, 0);
    sendMidi (core, message (0, 0xB0, 1, 127), 100);
    EXPECT_EQ (bankZero (core, 0), before);
    const Signal in (1024);
    Signal out (in.size());
    // 512 samples are two DSP buffers, so the tick passes offset 100 and applies the message.
    runBlock (core, in, out, 0, 512);
    EXPECT_EQ (bankZero (core, 0), 1.0);

    core_testing::CoreFolder folder;
    folder.writeSetup ("");
    CountedRef<ProcessingCore> unbooted = core_testing::makeCore (folder);
    // Controller 127 on status 0xB0 is what an unset slot listens to, so a message that was kept
    // would move control 0 to 1.0 after the start.
    sendMidi (*unbooted, message (0, 0xB0, 127, 127), 100);
    sendMidi (*unbooted, message (0, 0xB0, 127, 127));
    Access::markStarted (*unbooted);
    EXPECT_FALSE (unbooted->getBool (Id::midiApplied, nullptr)); // neither applied nor queued
    EXPECT_NE (bankZero (*unbooted, 0), 1.0);
}

TEST (MidiControls, AControllerMessageEveryBlockAllocatesNothing)
{
    PadCore pad (key ("DSPBUFFER", "256"));
    ProcessingCore& core = *pad.core;
    const Signal in = Signal::noise (64 * 256, 9);
    Signal out (in.size());
    // The first block may allocate, so it runs before the counting starts.
    runBlock (core, in, out, 0, 256); // warm-up
    testing_support::NoAllocScope scope;
    for (int32_t b = 1; b < 64; ++b)
    {
        // Unset slots listen to controller 127 on any channel, so these messages reach control 7.
        // Every third one has offset 17 and waits for the tick, which covers both paths; the last,
        // b = 63, is such a one and leaves 63 / 127.
        sendMidi (core, message (b % 16, 0xB0, 127, b % 128), b % 3 == 0 ? 17 : 0);
        runBlock (core, in, out, static_cast<size_t> (b) * 256, 256);
    }
    EXPECT_EQ (scope.heapAllocations() + scope.poolRequests(), 0u);
    EXPECT_NEAR (bankZero (core, 7), 63.0 / 127.0, 1e-7);
}

} // namespace meters_and_midi_test
