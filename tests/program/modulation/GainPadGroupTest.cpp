/*
 * Checks how a group of gain pads becomes one gain per side. A pad's source, mapped from -1..1
 * onto v in 0..1, moves its factor from 1 towards its gain: 1 + v * (gain - 1). The factors are
 * multiplied together, and the side factors then scale the product. productGain() runs the tick
 * and its result is not touched by a muted left side, which shows in leftGain(), read after it.
 */
#include "program/modulation/GainPadGroup.h"

#include <cmath>
#include <gtest/gtest.h>

namespace gain_pad_group_test
{

struct GainPadFixture : ::testing::Test
{
    CountedRef<ModSourceTable> sources = makeCounted<ModSourceTable>();
    GainPadGroup group {sources};

    void SetUp() override
    {
        // A new source table holds 0 throughout, which a pad reads as v = 0.5. OFF and ON need -1
        // and 1 to give v = 0 and v = 1.
        sources->at (ModSourceTable::indexOff)->setValue (-1.0);
        sources->at (ModSourceTable::indexOn)->setValue (1.0);
    }
};

TEST_F (GainPadFixture, NoPadsGiveTheSideFactors)
{
    EXPECT_EQ (group.productGain(), 1.0);
    EXPECT_EQ (group.leftGain(), 1.0);
    group.setLeftFactor (0.0); // "MUTELEFT"
    EXPECT_EQ (group.productGain(), 1.0);
    EXPECT_EQ (group.leftGain(), 0.0);
}

TEST_F (GainPadFixture, PadsMultiplyFromOneTowardsTheirGain)
{
    group.addPad (0.5, Text ("ON"));
    group.addPad (0.5, Text ("ON"));
    EXPECT_EQ (group.productGain(), 0.25);
    EXPECT_EQ (group.leftGain(), 0.25);

    // A third pad on a source at 0 (v = 0.5): 1 - 0.5 * 0.5.
    sources->find (Text ("BUS1"))->setValue (0.0);
    group.addPad (0.5, Text ("BUS1"));
    EXPECT_EQ (group.productGain(), 0.25 * 0.75);
    EXPECT_EQ (group.padCount(), 3);
}

// A NaN or infinite gain has to count as 1, since one such factor would spoil the whole product.
// The expected 0.5 comes from the last pad alone.
TEST_F (GainPadFixture, APadGainThatIsNoNumberChangesNothing)
{
    group.addPad (std::nan (""), Text ("ON"));
    group.addPad (INFINITY, Text ("ON"));
    group.addPad (-INFINITY, Text ("0")); // v = 0.5
    group.addPad (0.5, Text ("ON"));
    EXPECT_EQ (group.productGain(), 0.5);
    EXPECT_EQ (group.leftGain(), 0.5);
}

TEST_F (GainPadFixture, OnePadOnASourceAtZeroGivesThreeEighths)
{
    group.addPad (0.5, Text ("ON"));
    group.addPad (0.5, Text ("BUS2")); // BUS2 holds 0
    EXPECT_EQ (group.productGain(), 0.375);
}

TEST_F (GainPadFixture, PadsFollowTheirTextAsARangedValue)
{
    struct Case
    {
        const char* text;
        double expected;
    };
    const Case cases[] = {
        {"ON", 2.0},         // full factor: a boost of 2 (GAINPADFACTOR about 6.02 dB)
        {"OFF", 1.0},        // v = 0 leaves the gain alone
        {"", 1.0},           // the empty text binds "OFF"
        {"0", 1.5},          // the constant 0 is the middle of 0..1
        {"NOSOURCE", 1.5},   // no number and no source: the constant 0 too
        {"-1", 1.0},
    };
    for (const Case& c : cases)
    {
        // A new group per case keeps the pads of earlier cases out of the product.
        GainPadGroup single (sources);
        single.addPad (2.0, Text (c.text));
        EXPECT_EQ (single.productGain(), c.expected) << c.text;
    }
}

TEST_F (GainPadFixture, MuteGivesZeroOnTheMutedSides)
{
    group.addPad (0.5, Text ("ON"));
    group.setLeftFactor (0.0);
    group.setRightFactor (0.0); // "MUTE"
    EXPECT_EQ (group.productGain(), 0.0);
    EXPECT_EQ (group.leftGain(), 0.0);

    GainPadGroup leftMuted (sources);
    leftMuted.addPad (0.5, Text ("ON"));
    leftMuted.setLeftFactor (0.0); // "MUTELEFT"
    EXPECT_EQ (leftMuted.productGain(), 0.5);
    EXPECT_EQ (leftMuted.leftGain(), 0.0);
}

TEST_F (GainPadFixture, ADenormalProductIsFlushedToZero)
{
    // 2^-40 per pad is exact: 25 pads give the normal 2^-1000, 26 the
    // denormal 2^-1040.
    for (int i = 0; i < 25; ++i)
        group.addPad (std::ldexp (1.0, -40), Text ("ON"));
    EXPECT_EQ (group.productGain(), std::ldexp (1.0, -1000));
    group.addPad (std::ldexp (1.0, -40), Text ("ON"));
    EXPECT_EQ (group.productGain(), 0.0);
    // EXPECT_EQ takes -0.0 for 0.0, so the sign needs its own check.
    EXPECT_FALSE (std::signbit (group.leftGain()));
}

TEST_F (GainPadFixture, TheOutputAddressesFollowEveryTick)
{
    // The addresses are taken before the pad is added, so they must stay valid while the group
    // grows and show the new gains after productGain().
    const double* left = group.leftOutputAddress();
    const double* right = group.rightOutputAddress();
    group.addPad (0.5, Text ("ON"));
    group.productGain();
    EXPECT_EQ (*left, 0.5);
    EXPECT_EQ (*right, 0.5);
}

} // namespace gain_pad_group_test
