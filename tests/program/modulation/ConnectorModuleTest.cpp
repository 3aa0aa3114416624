/*
 * Checks modules that carry a modulation value from one source table to another through a numbered
 * slot. A module set up with an input text writes that value to its slot on update, and one set up
 * with a target name copies the slot into its target source. Sender and receiver share nothing but
 * the slot table, so the slot number alone connects them. A slot without a living sender must read
 * as zero.
 */
#include "program/modulation/ConnectorModule.h"

#include "tests/support/AllocationCounter.h"

#include <cmath>
#include <gtest/gtest.h>

namespace con_module_test
{

// Two engines of one instance: each its own sources, one shared slot table.
struct ConnectorFixture : ::testing::Test
{
    // The tables are declared ahead of the modules because the modules' initialisers use them.
    CountedRef<SlotTable> slots = makeCounted<SlotTable> (makeCounted<MemoryPool>());
    CountedRef<ModSourceTable> senderSources = makeCounted<ModSourceTable>();
    CountedRef<ModSourceTable> receiverSources = makeCounted<ModSourceTable>();
    ConnectorModule sender {Text ("CON1"), senderSources, slots};
    ConnectorModule receiver {Text ("CON1"), receiverSources, slots};
    CountedRef<ModSource> bus1 = receiverSources->find (Text ("BUS1"));

    void SetUp() override
    {
        senderSources->at (ModSourceTable::indexOff)->setValue (-1.0);
        receiverSources->at (ModSourceTable::indexOff)->setValue (-1.0);
        bus1->setValue (0.9); // a stale value that the receiver must replace
    }

    void tick()
    {
        // The sender goes first so that its value arrives within the same tick; in the other order
        // the receiver would lag one tick behind.
        sender.update();
        receiver.update();
    }
};

TEST_F (ConnectorFixture, ASenderPassesItsSourceToAReceiverOfTheSameSlot)
{
    senderSources->find (Text ("LFO1"))->setValue (-0.375);
    sender.setUp (3, Text ("LFO1"), Text ("0"));
    receiver.setUp (3, Text ("0"), Text ("BUS1"));
    EXPECT_TRUE (sender.isSending());
    EXPECT_FALSE (receiver.isSending());
    tick();
    EXPECT_EQ (bus1->value(), -0.375);
    EXPECT_EQ (slots->readScalar (3), -0.375);

    senderSources->find (Text ("LFO1"))->setValue (0.25);
    tick();
    EXPECT_EQ (bus1->value(), 0.25);
}

TEST_F (ConnectorFixture, AConstantIsSentEveryTick)
{
    sender.setUp (7, Text ("0.5"), Text ("0"));
    receiver.setUp (7, Text ("0"), Text ("BUS1"));
    tick();
    EXPECT_EQ (bus1->value(), 0.5);
}

TEST_F (ConnectorFixture, AReceiverOfAnUnwrittenSlotReadsZero)
{
    receiver.setUp (5, Text ("0"), Text ("BUS1"));
    receiver.update();
    EXPECT_EQ (bus1->value(), 0.0);
    // The comparison above also accepts -0.0, so the sign is checked separately.
    EXPECT_FALSE (std::signbit (bus1->value()));
}

TEST_F (ConnectorFixture, DeactivatingTheSenderClearsItsSlot)
{
    sender.setUp (3, Text ("ON"), Text ("0"));
    senderSources->at (ModSourceTable::indexOn)->setValue (1.0);
    receiver.setUp (3, Text ("0"), Text ("BUS1"));
    tick();
    EXPECT_EQ (bus1->value(), 1.0);

    sender.deactivate(); // the sender's program lost its section
    EXPECT_FALSE (sender.isActive());
    // The sender no longer writes here, so the 0.0 shows that deactivate itself cleared slot 3,
    // which held 1.0.
    tick();
    EXPECT_EQ (bus1->value(), 0.0);
}

TEST_F (ConnectorFixture, ASenderMovedToAnotherSlotLeavesNoStaleValue)
{
    sender.setUp (3, Text ("0.5"), Text ("0"));
    receiver.setUp (3, Text ("0"), Text ("BUS1"));
    tick();
    // The receiver still listens to slot 3. Unless setUp clears the slot it leaves, the old 0.5
    // would stay there for good.
    sender.setUp (4, Text ("0.5"), Text ("0"));
    tick();
    EXPECT_EQ (bus1->value(), 0.0);
    EXPECT_EQ (slots->readScalar (4), 0.5);
}

TEST_F (ConnectorFixture, ASlotOutsideTheTableIsNeitherWrittenNorRead)
{
    // 65539 would be slot 3 if it were cut to 16 bits.
    for (int32_t slot : {65539, -1, 32, int32_t (-2147483647 - 1)})
    {
        sender.setUp (slot, Text ("0.5"), Text ("0"));
        receiver.setUp (slot, Text ("0"), Text ("BUS1"));
        // Putting back a nonzero value in each round proves that the receiver writes 0.0 itself
        // and does not just leave the target alone.
        bus1->setValue (0.9);
        tick();
        EXPECT_EQ (bus1->value(), 0.0) << slot;
        for (int16_t s = 0; s < slots->slotCount(); ++s)
            EXPECT_FALSE (slots->slotAt (s).written) << slot << " wrote slot " << s;
        sender.deactivate();
        receiver.deactivate();
    }
}

TEST_F (ConnectorFixture, AReceiverBoundToOffLeavesOffAlone)
{
    sender.setUp (2, Text ("0.5"), Text ("0"));
    for (const char* b : {"OFF", "NOSUCHSOURCE", ""})
    {
        // A target name that leads to no usable source must not end in a write to OFF, whose -1.0
        // other modules may read.
        receiver.setUp (2, Text ("0"), Text (b));
        tick();
        EXPECT_EQ (receiverSources->entry (ModSourceTable::indexOff).value(), -1.0) << b;
    }
}

TEST_F (ConnectorFixture, WithoutASlotTableTheModuleStaysInactive)
{
    ConnectorModule lonely (Text ("CON2"), senderSources, CountedRef<SlotTable>());
    lonely.setUp (3, Text ("0.5"), Text ("0"));
    EXPECT_FALSE (lonely.isActive());
    lonely.update();
    lonely.deactivate();
    // The fixture's own table must stay untouched too, since the module was given an empty
    // reference in its place.
    EXPECT_FALSE (slots->slotAt (3).written);
}

TEST_F (ConnectorFixture, UpdatesAllocateNothing)
{
    sender.setUp (3, Text ("LFO1"), Text ("0"));
    receiver.setUp (3, Text ("0"), Text ("BUS1"));
    // The scope opens after setUp, so only the updates are held to the rule.
    testing_support::NoAllocScope scope;
    for (int i = 0; i < 4; ++i)
        tick();
    EXPECT_FALSE (scope.allocated()) << scope.heapAllocations() << " heap, " << scope.poolRequests() << " pool";
}

} // namespace con_module_test
