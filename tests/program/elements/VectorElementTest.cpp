/*
 * Tests the element that mixes child sample pairs into a working pair, steered by a vector
 * position, pan, gain and a smoothing factor. Most cases follow one path: describe an element,
 * store constant pairs in its leaf children, bind control sources, size and link the tree, move a
 * source and tick. Constant children make the expected mix simple arithmetic, and a separate long
 * double reference checks the same recurrence on random samples. Other cases cover tick dividers,
 * settling, switching between two pairs, normalisation, sharing through the registry, and
 * publishing to a slot table without allocating.
 */
#include "program/elements/VectorElement.h"

#include "convolution/engine/EnginePlayer.h"
#include "convolution/engine/SlotTable.h"
#include "tests/program/elements/ElementTestSupport.h"
#include "tests/support/AllocationCounter.h"

#include <cmath>
#include <gtest/gtest.h>
#include <random>

using namespace element_test;

namespace vector_element_test
{

// The pairs are kept short because the children are mostly constant, so a few positions are enough
// to check a mix.
constexpr int32_t samples = 16;

class VectorElementTest : public ElementFixture
{
protected:
    // A leaf whose child i reads the constant values[i] on the left and
    // twice that on the right, with a vector source, sized and linked.
    std::unique_ptr<VectorElement> makeConstantLeaf (ElementSpec spec, const std::vector<double>& values)
    {
        auto leaf = makeElement (std::move (spec));
        // The right side holds twice the left, so swapped or merged channels would show up in the
        // expected values. The list must have at least as many values as the element has children.
        // Sizing, linking and binding are left to the test.
        for (int32_t i = 0; i < leaf->childCount(); ++i)
            storeConstantPair (*leaf, i, values[static_cast<size_t> (i)], 2 * values[static_cast<size_t> (i)], samples);
        return leaf;
    }

    // One applied tick with the vector source at v; the working pair's first left value.
    double mixAt (VectorElement& element, double v)
    {
        // The source has to move before the tick that reads it. The returned value is the finished
        // mix only while the liquid control is 0, as in the default description; with smoothing it
        // would still hold part of the previous pair.
        moveSource ("LFO1", v);
        element.tick (VectorElement::Apply::yes, VectorElement::Force::no, VectorElement::Single::no);
        return element.workingLeft()[0];
    }
};

// --- Weight search ---

struct SearchCase
{
    int32_t mode;
    double v;
    double expectedLeft;  // children read 1, 10 and 100
    // Weight 0 belongs to the enclosing child at or below the vector value and weight 1 to the one
    // above. A value of 0.5 lies on child 1 and gives 1 and 0, while -0.5 has nothing below it and
    // gives 0 and 1 with child 0 as the upper one.
    double weight0;       // the search's weights (before the total)
    double weight1;
};

TEST_F (VectorElementTest, TheVectorValuePicksAndWeighsTheEnclosingChildrenBySwitchMode)
{
    // Children sit at 0, 0.5 and 1, so 0.25 is halfway between the first two: mode 0 gives 0.5 x 1
    // + 0.5 x 10 = 5.5. The values 0.2 and 0.3 lie on either side of that tie and show which child
    // mode 1 picks.
    const SearchCase cases[] = {
        {0, 0.25, 0.5 * 1 + 0.5 * 10, 0.5, 0.5}, // cross-fade between children 0 and 1
        {0, 0.5, 10, 1, 0},                      // on child 1 exactly
        {0, -0.5, 1, 0, 1},                      // below every weight: child 0
        {0, 1.5, 100, 1, 0},                     // above every weight: child 2
        {1, 0.25, 10, 0, 1},                     // nearest, a tie takes the upper child
        {1, 0.2, 1, 1, 0},
        {1, 0.3, 10, 0, 1},
        {2, 0.25, 1, 1, 0},                      // lower
        {3, 0.25, 10, 0, 1},                     // upper
        {7, 0.25, 0, 0, 0},                      // any other mode adds no child
    };
    for (const SearchCase& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "mode " << c.mode << " v " << c.v);
        ElementSpec spec {.weights = {0.0, 0.5, 1.0}};
        spec.switchMode = c.mode;
        auto leaf = makeConstantLeaf (std::move (spec), {1, 10, 100});
        bindVector (*leaf);
        sizeAndLink (*leaf, samples);
        EXPECT_DOUBLE_EQ (mixAt (*leaf, c.v), c.expectedLeft);
        // The last right sample is checked as well as the first left one, so a mix that stopped
        // short of the full length would fail.
        EXPECT_DOUBLE_EQ (leaf->workingRight()[samples - 1], 2 * c.expectedLeft);
        EXPECT_EQ (leaf->searchWeight (0), c.weight0);
        EXPECT_EQ (leaf->searchWeight (1), c.weight1);
    }
}

TEST_F (VectorElementTest, OfTwoChildrenAtOneWeightOnlyTheFirstIsOnTheAxis)
{
    // Children 0 and 1 share weight 0, and the second must not take part in the search. At 0.5 the
    // neighbours are therefore children 0 and 2, giving 50.5, and the value 10 does not appear.
    auto leaf = makeConstantLeaf ({.weights = {0.0, 0.0, 1.0}}, {1, 10, 100});
    bindVector (*leaf);
    sizeAndLink (*leaf, samples);
    EXPECT_DOUBLE_EQ (mixAt (*leaf, 0.0), 1);
    EXPECT_DOUBLE_EQ (mixAt (*leaf, 0.5), 0.5 * 1 + 0.5 * 100);
    EXPECT_DOUBLE_EQ (mixAt (*leaf, -1.0), 1);

    // Without a vector source every child is mixed at the total weight.
    auto unbound = makeConstantLeaf ({.weights = {0.0, 0.0, 1.0}}, {1, 10, 100});
    sizeAndLink (*unbound, samples);
    // With no position to search by, the duplicate weight no longer matters and the children
    // simply add up: 1 + 10 + 100 = 111.
    EXPECT_DOUBLE_EQ (mixAt (*unbound, 0.0), 111);
}

TEST_F (VectorElementTest, ASingleChildIsMixedAtTotalWhateverTheControlSays)
{
    for (const double weight : {0.7, 3.0})
    {
        // The requested range of -3 to 3 is dropped to 0 and 0, because one child leaves nothing
        // to search. A weight of 3.0, beyond the positions tried here, shows that the child still
        // sounds in full.
        auto leaf = makeConstantLeaf ({.weights = {weight}, .minimum = -3, .maximum = 3}, {4});
        EXPECT_EQ (leaf->minimum(), 0.0);
        EXPECT_EQ (leaf->maximum(), 0.0);
        // A gain pad factor of 0.5 makes the total differ from 1, so the expected 0.5 x 4 = 2 also
        // shows that the total is applied to the single child.
        bindVector (*leaf, 0.0, 0.5); // gain pad: total 0.5
        sizeAndLink (*leaf, samples);
        for (const double v : {-1.0, 0.0, 0.9})
            EXPECT_DOUBLE_EQ (mixAt (*leaf, v), 0.5 * 4);
    }
}

TEST_F (VectorElementTest, TheBusValueFollowsTheWeightedBusWeights)
{
    // The bus weights blend with the same two search weights as the samples: at 0.25 they give
    // 0.75 x 2 + 0.25 x 4 = 2.5. Mapped from the range 2 to 6 onto -1 to 1, that becomes -0.75.
    ElementSpec spec {.weights = {0.0, 1.0}, .busWeights = {2.0, 4.0}, .busMinimum = 2.0, .busMaximum = 6.0};
    auto leaf = makeConstantLeaf (std::move (spec), {1, 10});
    leaf->setControlSources (true, -1.0, 1.0, Text ("LFO1"), true, Text ("BUS3"), 0.0, Text ("OFF"), 1.0,
                             Text (full), false, Text(), false, 0.0, 1.0);
    sizeAndLink (*leaf, samples);
    mixAt (*leaf, 0.25);
    // (0.75 x 2 + 0.25 x 4 - 2) x 2 / (6 - 2) - 1
    EXPECT_DOUBLE_EQ (sources->find (Text ("BUS3"))->value(), (0.75 * 2 + 0.25 * 4 - 2) * 0.5 - 1);

    // An empty bus range gives -1 rather than an infinite value.
    auto flat = makeConstantLeaf ({.weights = {0.0, 1.0}, .busWeights = {2.0, 4.0}}, {1, 10});
    flat->setControlSources (true, -1.0, 1.0, Text ("LFO1"), true, Text ("BUS4"), 0.0, Text ("OFF"), 1.0,
                             Text (full), false, Text(), false, 0.0, 1.0);
    sizeAndLink (*flat, samples);
    mixAt (*flat, 0.25);
    EXPECT_EQ (sources->find (Text ("BUS4"))->value(), -1.0);
}

// --- Pan and gain ---

TEST_F (VectorElementTest, PanAtEitherEndMovesOneChannelIntoTheOther)
{
    const double w = 0.5; // gain pad factor 0.5 with the pad control at 1
    const double left = 3.0;
    const double right = 6.0;
    // The cosine of half pi in double precision is this tiny number, not 0. The channel that is
    // panned away therefore keeps a trace of its signal, and EXPECT_DOUBLE_EQ compares relatively,
    // so an expected 0 would fail.
    const double cosHalfPi = 6.123233995736766e-17;
    for (const double pan : {1.0, -1.0})
    {
        auto leaf = makeConstantLeaf ({.weights = {0.0}}, {left});
        bindVector (*leaf, 1.0, 0.5);
        sizeAndLink (*leaf, samples);
        moveSource ("LFO2", pan);
        mixAt (*leaf, 0.0);
        if (pan > 0)
        {
            // At pan 1 the left child signal moves fully into the right channel, where the right
            // signal stays at full level: 0.5 x (3 + 6) = 4.5. Pan -1 mirrors this into the left
            // channel.
            EXPECT_DOUBLE_EQ (leaf->workingLeft()[3], w * cosHalfPi * left);
            EXPECT_DOUBLE_EQ (leaf->workingRight()[3], w * (left + right));
        }
        else
        {
            EXPECT_DOUBLE_EQ (leaf->workingLeft()[3], w * (left + right));
            EXPECT_DOUBLE_EQ (leaf->workingRight()[3], w * cosHalfPi * right);
        }
        // The gain reports only the pad; panning works through its own cosine and sine factors and
        // leaves this value alone.
        EXPECT_DOUBLE_EQ (leaf->gain(), 0.5);
    }
}

// --- Tick dividers and names ---

TEST_F (VectorElementTest, ATickDividerMixesOnTheFirstTickAndEveryNthAfter)
{
    struct DividerCase
    {
        int32_t divider;
        VectorElement::Force force;
        std::vector<int> mixedTicks;
    };
    // Divider 3 mixes on tick 1 and then skips two ticks at a time, giving 1, 4 and 7 within 8
    // ticks. Forcing overrides the divider, and dividers of 0 or below behave like 1.
    const DividerCase cases[] = {
        {3, VectorElement::Force::no, {1, 4, 7}},
        {3, VectorElement::Force::yes, {1, 2, 3, 4, 5, 6, 7, 8}},
        {0, VectorElement::Force::no, {1, 2, 3, 4, 5, 6, 7, 8}},  // 0 counts as 1
        {-1, VectorElement::Force::no, {1, 2, 3, 4, 5, 6, 7, 8}},
    };
    for (const DividerCase& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "divider " << c.divider);
        ElementSpec spec {.weights = {0.0, 1.0}};
        spec.tickDivider = c.divider;
        auto leaf = makeConstantLeaf (std::move (spec), {1, 10});
        bindVector (*leaf);
        sizeAndLink (*leaf, samples);
        std::vector<int> mixed;
        for (int t = 1; t <= 8; ++t)
        {
            // The value tick returns tells whether it mixed, and a settled element returns false
            // as well. Keeping the control moving rules out settling, so a skipped tick can only
            // come from the divider.
            moveSource ("LFO1", 0.1 * t); // a moving control: every mix is unsettled
            if (leaf->tick (VectorElement::Apply::yes, c.force, VectorElement::Single::no))
                mixed.push_back (t);
        }
        EXPECT_EQ (mixed, c.mixedTicks);
    }
}

TEST_F (VectorElementTest, APartialTickTicksOnlyTheTwoMixedChildren)
{
    // Every child reads 1 + 9 v for the v of its last tick.
    VectorElement::Children children;
    for (int i = 0; i < 3; ++i)
    {
        children.push_back (makeConstantLeaf ({.weights = {0.0, 1.0}}, {1, 10}));
        bindVector (*children.back());
    }
    // The children listen to LFO1 and the core to LFO3, so the core can hold its position while
    // its children would change on each tick. A child's working pair then shows when it was last
    // ticked.
    ElementSpec spec {.weights = {0.0, 0.5, 1.0}, .children = std::move (children)};
    spec.childDivider = 2;
    auto core = makeElement (std::move (spec));
    core->setControlSources (true, -1.0, 1.0, Text ("LFO3"), false, Text(), 0.0, Text ("OFF"), 1.0, Text (full), false,
                             Text(), false, 0.0, 1.0);
    sizeAndLink (*core, samples);
    // At 0.25 the enclosing children sit at weights 0 and 0.5. Child 2 has no share in the mix, so
    // a partial tick can leave it out without changing the result.
    moveSource ("LFO3", 0.25); // the core mixes children 0 and 1
    double lastFullTickV = 0;
    for (int t = 1; t <= 4; ++t)
    {
        const double v = 0.1 * t;
        moveSource ("LFO1", v);
        core->tick (VectorElement::Apply::yes, VectorElement::Force::no, VectorElement::Single::no);
        // Tick 1 is full, so the third child reads 1 + 9 x 0.1 = 1.9. On tick 2 it still reads 1.9
        // while the first two have moved on to 2.8, and on tick 3 it catches up.
        if (t % 2 == 1) // the child counter runs 0, -1, 0, -1: every other tick is full
            lastFullTickV = v;
        SCOPED_TRACE (testing::Message() << "tick " << t);
        EXPECT_DOUBLE_EQ (core->child (0)->workingLeft()[0], 1 + 9 * v);
        EXPECT_DOUBLE_EQ (core->child (1)->workingLeft()[0], 1 + 9 * v);
        EXPECT_DOUBLE_EQ (core->child (2)->workingLeft()[0], 1 + 9 * lastFullTickV);
    }
}

TEST_F (VectorElementTest, ChildrenAreNamedAfterTheirParentRecursively)
{
    VectorElement::Children inner;
    inner.push_back (makeElement ({.weights = {0.0}}));
    VectorElement::Children outer;
    outer.push_back (makeElement ({.weights = {0.0}}));
    outer.push_back (makeElement ({.weights = {0.0}, .children = std::move (inner)}));
    auto root = makeElement ({.weights = {0.0, 1.0}, .children = std::move (outer)});
    // Naming the root is enough, since each level appends an underscore and the child index to its
    // parent's name. It has to follow the assembly of the tree, because the names are passed down
    // from here.
    root->setName (Text ("VECTOR0"));
    EXPECT_EQ (root->name(), "VECTOR0");
    EXPECT_EQ (root->child (0)->name(), "VECTOR0_0");
    EXPECT_EQ (root->child (1)->name(), "VECTOR0_1");
    EXPECT_EQ (root->child (1)->child (0)->name(), "VECTOR0_1_0");

    // A reader abandoning a partly built tree takes the children back.
    VectorElement::Children taken = root->clearChildSlots();
    EXPECT_EQ (root->child (1), nullptr);
    ASSERT_EQ (taken.size(), 2u);
    EXPECT_EQ (taken[1]->child (0)->name(), "VECTOR0_1_0");
}

// --- Liquid and settling ---

TEST_F (VectorElementTest, TheLiquidFactorIsClampedIntoItsRange)
{
    // The factor is held within 0.01 and 0.99. At exactly 1 the old pair would keep its full
    // share, the new mix would get 1 - 1 = 0, and the decay would stay at 1 so the element could
    // not settle. A factor that is no number ends up at the lower limit.
    EXPECT_EQ (makeElement ({.weights = {0.0}, .liquidFactor = 1.0})->liquidFactor(), 0.99);
    EXPECT_EQ (makeElement ({.weights = {0.0}, .liquidFactor = 0.0})->liquidFactor(), 0.01);
    EXPECT_EQ (makeElement ({.weights = {0.0}, .liquidFactor = 0.4})->liquidFactor(), 0.4);
    EXPECT_EQ (makeElement ({.weights = {0.0}, .liquidFactor = std::nan ("")})->liquidFactor(), 0.01);
}

TEST_F (VectorElementTest, PanAndGainPadFactorsThatAreNoNumberLeaveTheMixAsWithout)
{
    // An infinite pan factor turns cos and sin into NaNs; a NaN pad factor
    // makes the gain NaN. Either would fill the kernel with NaNs.
    for (const double pan : {double (INFINITY), std::nan ("")})
        for (const double pad : {std::nan (""), double (INFINITY)})
        {
            // With position 1 only the second child sounds, so a neutral pan and pad must give
            // exactly 10 and 20. LFO2 is moved to 0.5 first, so the pan control is not at a
            // neutral 0.
            auto leaf = makeConstantLeaf ({.weights = {0.0, 1.0}, .liquidFactor = 0.99}, {1, 10});
            bindVector (*leaf, pan, pad);
            moveSource ("LFO2", 0.5);
            sizeAndLink (*leaf, samples);
            EXPECT_DOUBLE_EQ (mixAt (*leaf, 1.0), 10) << pan << " " << pad;
            EXPECT_DOUBLE_EQ (leaf->workingRight()[0], 20) << pan << " " << pad;
        }
}

TEST_F (VectorElementTest, WithTheLiquidControlAtZeroOneTickGivesTheNewMix)
{
    // The factor of 0.99 would keep nearly all of the old pair, but the control at 0 scales it
    // away. The second tick must therefore give 10 with no remainder of the earlier 1.
    auto leaf = makeConstantLeaf ({.weights = {0.0, 1.0}, .liquidFactor = 0.99}, {1, 10});
    bindVector (*leaf);
    sizeAndLink (*leaf, samples);
    EXPECT_DOUBLE_EQ (mixAt (*leaf, 0.0), 1);
    EXPECT_DOUBLE_EQ (mixAt (*leaf, 1.0), 10);
}

TEST_F (VectorElementTest, AnUnchangedElementSettlesOnceTheDecayFallsBelowTheLimit)
{
    // Liquid 0.5: after k unchanged ticks the decay is 0.5^k, and
    // 0.5^67 < 1e-20 <= 0.5^66.
    ASSERT_LT (std::pow (0.5, 67), 1e-20);
    ASSERT_GE (std::pow (0.5, 66), 1e-20);
    // With the control at full the smoothing equals the factor 0.5, so the working pair climbs
    // towards 8 as 4, 6, 7 and so on. No source is bound, so nothing but the sizing can unsettle
    // the element.
    auto leaf = makeConstantLeaf ({.weights = {0.0}, .liquidFactor = 0.5, .liquidText = full}, {8});
    sizeAndLink (*leaf, samples);
    double expected = 0.0;
    // The loop ends after 66 unchanged ticks with the decay at 0.5^66, which is still at or above
    // the limit. The next tick brings it to 0.5^67, settles the element and returns false.
    for (int t = 1; t <= 67; ++t) // the first tick follows the sizing, then 66 unchanged ones
    {
        EXPECT_TRUE (leaf->tick (VectorElement::Apply::yes, VectorElement::Force::no, VectorElement::Single::no))
            << "tick " << t;
        expected = 0.5 * expected + 0.5 * 8;
        EXPECT_DOUBLE_EQ (leaf->workingLeft()[0], expected);
    }
    EXPECT_FALSE (leaf->isSettled());
    EXPECT_FALSE (leaf->tick (VectorElement::Apply::yes, VectorElement::Force::no, VectorElement::Single::no));
    EXPECT_TRUE (leaf->isSettled());
    EXPECT_LT (leaf->decay(), 1e-20);
    for (int t = 0; t < 5; ++t)
        EXPECT_FALSE (leaf->tick (VectorElement::Apply::yes, VectorElement::Force::no, VectorElement::Single::no));
    // The comparison is exact: one more mixing step could still change the last bits, whereas
    // settled ticks must leave the value as it is.
    EXPECT_EQ (leaf->workingLeft()[0], expected); // settled: only flushed
}

TEST_F (VectorElementTest, AMovingControlUnsettlesItsElementAndTheParent)
{
    // The parent has one child, so its position does not alter its mix. Both variants are run
    // because the movement has to reach the parent through the child, whether or not the parent
    // has a vector source of its own.
    for (const bool parentHasVectorSource : {false, true})
    {
        SCOPED_TRACE (parentHasVectorSource ? "parent with a vector source" : "parent without");
        auto leaf = makeConstantLeaf ({.weights = {0.0, 1.0}, .liquidFactor = 0.5, .liquidText = full}, {1, 10});
        bindVector (*leaf);
        VectorElement::Children children;
        children.push_back (std::move (leaf));
        auto root = makeElement ({.weights = {0.0}, .children = std::move (children), .liquidFactor = 0.5, .liquidText = full});
        if (parentHasVectorSource)
            bindVector (*root);
        sizeAndLink (*root, samples);
        moveSource ("LFO1", 0.5);
        // The cap of 200 ticks stops the loop from hanging if the tree does not settle, and the
        // assertion after it then reports that. Both levels have to be settled, or the check after
        // the move would prove nothing.
        for (int t = 0; t < 200 && ! root->isSettled(); ++t)
            root->tick (VectorElement::Apply::yes, VectorElement::Force::no, VectorElement::Single::no);
        ASSERT_TRUE (root->isSettled());
        ASSERT_TRUE (root->child (0)->isSettled());

        moveSource ("LFO1", 0.6);
        // The parent must mix on the same tick in which its child changes. If it stayed settled,
        // its working pair would keep the kernel made from the old position 0.5.
        EXPECT_TRUE (root->tick (VectorElement::Apply::yes, VectorElement::Force::no, VectorElement::Single::no));
        EXPECT_FALSE (root->child (0)->isSettled());
        EXPECT_FALSE (root->isSettled());
    }
}

TEST_F (VectorElementTest, SelectingTheOtherPairCopiesTheKernelAndUnsettles)
{
    auto root = makeConstantLeaf ({.weights = {0.0}, .liquidFactor = 0.5, .liquidText = full}, {8});
    sizeAndLink (*root, samples);
    // The second pair has to exist before pair 1 can be selected.
    root->makeSecondPair();
    for (int t = 0; t < 200 && ! root->isSettled(); ++t)
        root->tick (VectorElement::Apply::yes, VectorElement::Force::no, VectorElement::Single::no);
    ASSERT_TRUE (root->isSettled());

    root->selectBuffers (1);
    // The copy keeps the smoothing continuous: the next tick blends the new mix with the working
    // pair, so an empty second pair would make the kernel jump.
    EXPECT_EQ (root->selectedPair(), 1);
    EXPECT_EQ (root->workingLeft(), root->pairLeft (1));
    for (int32_t k = 0; k < samples; ++k)
    {
        EXPECT_EQ (root->pairLeft (1)[k], root->pairLeft (0)[k]);
        EXPECT_EQ (root->pairRight (1)[k], root->pairRight (0)[k]);
    }
    // Although no control has moved, selecting a pair restarts the settling, so the tick mixes
    // again and reports it.
    EXPECT_TRUE (root->tick (VectorElement::Apply::yes, VectorElement::Force::no, VectorElement::Single::no));
    EXPECT_FALSE (root->isSettled());
}

// The ramp's flip on the audio thread: the next mix starts from the other
// pair instead of a copy of it; a tick that does not mix (its divider)
// copies. Both pairs hold what selecting (with its copy) and ticking gave.
TEST_F (VectorElementTest, FlippingPairsForTheNextTickGivesWhatSelectingAndCopyingGave)
{
    for (const int32_t divider : {-1, 3})
    {
        SCOPED_TRACE (divider);
        // Two elements with the same description run side by side, one through selectBuffers and
        // one through flipBuffers. The divider -1 mixes on each unsettled tick; the divider 3 also
        // brings in ticks that skip the mix and need the copy.
        auto selecting = makeConstantLeaf (
            {.weights = {-0.5, 0.5}, .liquidFactor = 0.5, .liquidText = full, .tickDivider = divider}, {1, 10});
        auto flipping = makeConstantLeaf (
            {.weights = {-0.5, 0.5}, .liquidFactor = 0.5, .liquidText = full, .tickDivider = divider}, {1, 10});
        for (VectorElement* root : {selecting.get(), flipping.get()})
        {
            bindVector (*root);
            sizeAndLink (*root, samples);
            root->makeSecondPair();
        }
        for (int t = 0; t < 24; ++t)
        {
            // The position climbs from -0.5 to 0.38 during the first twelve ticks, inside the
            // children's range of -0.5 to 0.5, and is then held at 0.3.
            moveSource ("LFO1", t < 12 ? 0.08 * t - 0.5 : 0.3); // moving, then still until settled
            // The sequence starts with pair 1, since pair 0 is the one in use after sizing, and
            // alternates from there so that each tick follows a real change of pair.
            const auto pair = static_cast<int16_t> ((t + 1) % 2);
            selecting->selectBuffers (pair);
            selecting->tick (VectorElement::Apply::yes, VectorElement::Force::no, VectorElement::Single::no);
            flipping->flipBuffers (pair);
            flipping->tick (VectorElement::Apply::yes, VectorElement::Force::no, VectorElement::Single::no);
            ASSERT_EQ (flipping->selectedPair(), selecting->selectedPair());
            // Both pairs are compared bit by bit, the one just left as well as the selected one. A
            // flip that wrote into the old pair would otherwise go unnoticed until the next
            // change.
            for (int16_t p : {int16_t (0), int16_t (1)})
                for (int32_t k = 0; k < samples; ++k)
                {
                    ASSERT_EQ (flipping->pairLeft (p)[k], selecting->pairLeft (p)[k]) << "tick " << t << " pair " << p;
                    ASSERT_EQ (flipping->pairRight (p)[k], selecting->pairRight (p)[k]) << "tick " << t << " pair " << p;
                }
        }
        // Two elements that both stayed silent would pass the comparisons above, so the result
        // must also differ from 0.
        EXPECT_NE (flipping->workingLeft()[0], 0.0);
    }
}

// --- Tables and gains ---

TEST_F (VectorElementTest, FadeTablesRiseAndFallInEqualSteps)
{
    // The step is 1 / (n - 1), which is 0.25 for five entries, so a table reaches both 0 and 1
    // exactly.
    auto element = makeElement ({.weights = {0.0}});
    const double* in = element->makeFadeInTable (5);
    const double* out = element->makeFadeOutTable (5);
    const double rising[] = {0, 0.25, 0.5, 0.75, 1};
    for (int k = 0; k < 5; ++k)
    {
        EXPECT_EQ (in[k], rising[k]);
        EXPECT_EQ (out[k], 1 - rising[k]);
    }
    // With one entry n - 1 is 0 and there is no step to take, so a table of length 1 holds just
    // its starting value: 0 for the fade-in and 1 for the fade-out.
    EXPECT_EQ (element->makeFadeInTable (1)[0], 0.0);
    EXPECT_EQ (element->remakeFadeOutTable (1)[0], 1.0);
    EXPECT_EQ (element->fadeInTable()[0], 0.0);
    EXPECT_EQ (element->effectiveFadeOutTable()[0], 1.0);

    double left[4] = {2, 2, 2, 2};
    double right[4] = {4, 4, 4, 4};
    // Four entries rise in thirds, so position 1 gets 2 x 1/3 and position 2 gets 4 x 2/3. Both
    // channels are scaled in place by the same table.
    const double* table = element->makeFadeInTable (4);
    element->applyGainTable (left, right, 3, table);
    EXPECT_EQ (left[1], 2.0 / 3);
    EXPECT_EQ (right[2], 4.0 * (2.0 / 3));
    EXPECT_EQ (left[3], 2.0); // beyond n: untouched
}

struct NormaliseCase
{
    double limiter;
    double target;
};

TEST_F (VectorElementTest, NormalisedChildrenSoundAtTheTargetOrAtTheHandlesLevel)
{
    // Levels 2, 4 and 8 at weights 0, 0.5 and 1; the handle at 0.25 sits at
    // level 3 (halfway between 2 and 4).
    const double levels[] = {2, 4, 8};
    const double handleLevel = 3;
    // A limiter of 1 brings each child to the target. A limiter of 0 uses one common factor,
    // target / handle level, so the children keep their proportions and only a sound at the
    // handle's level would meet the target.
    for (const NormaliseCase c : {NormaliseCase {1.0, 0.5}, NormaliseCase {0.0, 0.5}})
    {
        SCOPED_TRACE (testing::Message() << "limiter " << c.limiter);
        auto leaf = makeElement ({.weights = {0.0, 0.5, 1.0}});
        leaf->setControlSources (true, -1.0, 1.0, Text ("LFO1"), false, Text(), 0.0, Text ("OFF"), 1.0, Text (full),
                                 false, Text(), true, 0.25, c.limiter);
        // The order matters here: the levels must be recorded before normaliseGains works out the
        // gains, and the gains must exist before applyChildGain scales the samples.
        for (int32_t i = 0; i < 3; ++i)
            leaf->recordChildLoad (i, levels[i], 0, samples);
        leaf->normaliseGains (c.target);
        for (int32_t i = 0; i < 3; ++i)
        {
            double* l = nullptr;
            double* r = nullptr;
            leaf->allocatePair (&l, &r, samples);
            std::fill (l, l + samples, levels[i]); // a constant at the child's peak level
            // The right side is negated to show that normalising changes the size of a sample and
            // keeps its sign.
            std::fill (r, r + samples, -levels[i]);
            leaf->applyChildGain (i, l, r, samples);
            leaf->storeVectorPair (i, l, r, leaf->childName (i), samples, 0, 0, samples, this, 0);
        }
        sizeAndLink (*leaf, samples);
        for (int32_t i = 0; i < 3; ++i)
        {
            // With limiter 0 the common factor is 0.5 / 3, so levels 2, 4 and 8 sound at about
            // 0.333, 0.667 and 1.333. With limiter 1 the expected level is 0.5 for each of them.
            const double sounds = c.limiter == 1.0 ? c.target : c.target / handleLevel * levels[i];
            // The positions 0, 0.5 and 1 are exactly the children's weights, so one child sounds
            // at a time and no cross-fade blurs its level.
            EXPECT_NEAR (mixAt (*leaf, 0.5 * i), sounds, 1e-15);
            EXPECT_NEAR (leaf->workingRight()[0], -sounds, 1e-15);
        }
    }
}

TEST_F (VectorElementTest, NormalisingWithoutATargetOrLevelLeavesTheGainsAtOne)
{
    struct Case
    {
        double target;
        double level1;
    };
    // In the first case there is no target to reach, and in the second one child has level 0,
    // which cannot be divided by. Either must leave both gains and the common scale at 1,
    // including the gain of the child with level 2.
    for (const Case c : {Case {0.0, 4.0}, Case {0.5, 0.0}})
    {
        auto leaf = makeElement ({.weights = {0.0, 1.0}});
        leaf->setControlSources (true, -1.0, 1.0, Text ("LFO1"), false, Text(), 0.0, Text ("OFF"), 1.0, Text (full),
                                 false, Text(), true, 0.0, 1.0);
        leaf->recordChildLoad (0, 2.0, 0, samples);
        leaf->recordChildLoad (1, c.level1, 0, samples);
        leaf->normaliseGains (c.target);
        EXPECT_EQ (leaf->childGain (0), 1.0);
        EXPECT_EQ (leaf->childGain (1), 1.0);
        EXPECT_EQ (leaf->normalisationScale(), 1.0);
    }
}

// --- Buffers ---

TEST_F (VectorElementTest, AChildHoldsBothLengthsWhateverTheParentMixes)
{
    VectorElement::Children children;
    children.push_back (makeConstantLeaf ({.weights = {0.0}}, {1}));
    auto root = makeElement ({.weights = {0.0}, .children = std::move (children)});
    // The root can later switch between lengths of 16 and 8. Its child is sized for the longer one
    // up front, because switching must not require new buffers.
    root->setDims (samples, samples / 2, -1); // length B below length A
    root->linkChildren();
    EXPECT_GE (root->child (0)->allocationLength(), samples);
    root->tick (VectorElement::Apply::yes, VectorElement::Force::no, VectorElement::Single::no);
    EXPECT_EQ (root->workingLeft()[samples - 1], 1.0);

    // With the liquid control at 0 a single unchanged tick is enough to settle, so the element is
    // at rest before the length changes.
    root->tick (VectorElement::Apply::yes, VectorElement::Force::no, VectorElement::Single::no);
    ASSERT_TRUE (root->isSettled());

    root->selectLength (1);
    EXPECT_EQ (root->mixLength(), samples / 2);
    // The selected length is passed down, so parent and child mix over the same number of samples.
    EXPECT_EQ (root->child (0)->mixLength(), samples / 2);
    // Values beyond the old length were never mixed: a new length mixes again.
    EXPECT_TRUE (root->tick (VectorElement::Apply::yes, VectorElement::Force::no, VectorElement::Single::no));
    root->selectLength (2); // not a train: nothing changes
    EXPECT_EQ (root->mixLength(), samples / 2);
}

TEST_F (VectorElementTest, EffectiveLengthsAndFadeOutsComeFromTheChildrenWhenTheElementHasNone)
{
    VectorElement::Children children;
    children.push_back (makeElement ({.weights = {0.0}, .fadeOuts = {30, 40}, .lengths = {100, 200}}));
    children.push_back (makeElement ({.weights = {0.0}, .fadeOuts = {50, 10}, .lengths = {150, -1}}));
    auto root = makeElement ({.weights = {0.0, 1.0}, .children = std::move (children), .fadeOuts = {20, 20}, .lengths = {-1, 300}});
    // In channel 0 the root has no length, shown by -1, so it takes 150 and the fade-out 50 from
    // its second child, and its own fade-out of 20 is not used. In channel 1 its own 300 keeps its
    // own fade-out of 20.
    EXPECT_EQ (root->effectiveLength (0), 150);
    EXPECT_EQ (root->effectiveFadeOut (0), 50);
    EXPECT_EQ (root->effectiveLength (1), 300); // the element's own
    EXPECT_EQ (root->effectiveFadeOut (1), 20);
    EXPECT_EQ (root->child (1)->effectiveLength (1), -1); // a leaf keeps its own
}

TEST_F (VectorElementTest, CopiesIntoPairsWriteZerosForAMissingSideAndStartAtTheirPosition)
{
    auto leaf = makeConstantLeaf ({.weights = {0.0}}, {3});
    // Null sources clear only the four samples asked for. Sample 4 keeps the stored 3, which shows
    // that the zeros stop at the given count.
    leaf->copyIntoPair (0, nullptr, nullptr, 4);
    EXPECT_EQ (leaf->sourceLeft (0)[3], 0.0);
    EXPECT_EQ (leaf->sourceRight (0)[3], 0.0);
    EXPECT_EQ (leaf->sourceLeft (0)[4], 3.0);

    double left[8] = {};
    double right[8] = {};
    // The middle value is smaller than the smallest normal double of about 2.2e-308. Such values
    // can slow arithmetic down a great deal, so the copy turns them into 0.
    const double values[] = {1.0, 1e-310, -2.0};
    // Three values written from position 5 fill places 5 to 7, the last three of the eight.
    // Position 4 is checked afterwards to show that nothing before the start is touched.
    leaf->copyIntoPairAt (left, right, values, values, 3, 5);
    EXPECT_EQ (left[5], 1.0);
    EXPECT_EQ (left[6], 0.0); // denormals flushed
    EXPECT_EQ (right[7], -2.0);
    EXPECT_EQ (left[4], 0.0);
}

TEST_F (VectorElementTest, AFileChildOfACoreElementReadsSilence)
{
    VectorElement::Children children;
    children.push_back (nullptr); // a file beside a nested element: never loaded
    children.push_back (makeConstantLeaf ({.weights = {0.0}}, {5}));
    // No vector source is bound, so both children are added at full weight and the sum 0 + 5
    // exposes whatever the null child contributes.
    auto root = makeElement ({.weights = {0.0, 1.0}, .children = std::move (children)});
    sizeAndLink (*root, samples);
    root->tick (VectorElement::Apply::yes, VectorElement::Force::no, VectorElement::Single::no);
    EXPECT_EQ (root->workingLeft()[0], 5.0);
}

TEST_F (VectorElementTest, AnUnsizedElementTicksWithoutMixing)
{
    // No dimensions have been set, so there is no working pair. The tick must return false, and
    // the publish after it must cope with having nothing to hand over.
    auto leaf = makeElement ({.weights = {0.0, 1.0}});
    EXPECT_FALSE (leaf->tick (VectorElement::Apply::yes, VectorElement::Force::no, VectorElement::Single::no));
    leaf->publishSync();
}

// --- Sharing ---

TEST_F (VectorElementTest, OwnersWithEqualKeysShareOnePairAndReleaseItTogether)
{
    // Both players carry the same name and differ only as objects, and the two owner integers
    // below serve purely as distinct addresses. The pool count is read after the players are
    // built, so whatever they hold is not included.
    EnginePlayer playerA (Text ("H1"), pool, nullptr, nullptr);
    EnginePlayer playerB (Text ("H1"), pool, nullptr, nullptr);
    const int64_t bytesAtStart = pool->allocatedBytes();
    int ownerA = 0;
    int ownerB = 0;
    struct Shape
    {
        int32_t allocation;
        int32_t fadeIn;
        double gain;
    };
    // Each load allocates and fills its own pair before offering it to the registry. When an equal
    // key is already registered the new pair is freed during the store, so l and r must not be
    // used after that call.
    auto load = [&] (VectorElement& element, const void* owner, Shape shape) {
        double* l = nullptr;
        double* r = nullptr;
        element.allocatePair (&l, &r, samples);
        std::fill (l, l + samples, 0.25);
        std::fill (r, r + samples, 0.5);
        // The shape goes into the name, so pairs from one file that were prepared differently get
        // different keys. Leaving a shaping value out of the key would hand an owner samples made
        // for other settings.
        const Text name = VectorElement::sharedPairName (Text ("a.wav"), shape.allocation, 3, shape.fadeIn, false,
                                                         shape.gain);
        element.storeVectorPair (0, l, r, name, samples, 44100, 3, samples, owner, 0);
    };

    auto a = makeElement ({.weights = {0.0, 1.0, 2.0, 3.0}, .player = &playerA});
    auto b = makeElement ({.weights = {0.0, 1.0, 2.0, 3.0}, .player = &playerB});
    // The registry's lock is held through a batch: counts are read after it.
    registry->beginName (Text ("pack.z2p"), SharedBufferRegistry::Share::yes);
    load (*a, &ownerA, {samples, 10, 1.0});
    // The size of one pair is measured between the loads, so the later comparison shows that the
    // second load left no extra memory in use.
    const int64_t bytesOfOnePair = pool->allocatedBytes() - bytesAtStart;
    load (*b, &ownerB, {samples, 10, 1.0});
    registry->endName();
    EXPECT_EQ (registry->entryCount(), 1);
    EXPECT_EQ (b->sourceLeft (0), a->sourceLeft (0));
    EXPECT_EQ (b->sourceRight (0), a->sourceRight (0));
    EXPECT_EQ (pool->allocatedBytes() - bytesAtStart, bytesOfOnePair); // the duplicate was freed at once

    // What else shaped a pair keeps unequal pairs apart.
    const Shape others[] = {{samples * 2, 10, 1.0}, {samples, 11, 1.0}, {samples, 10, 0.5}};
    for (const Shape& shape : others)
    {
        auto c = makeElement ({.weights = {0.0}, .player = &playerB});
        registry->beginName (Text ("pack.z2p"), SharedBufferRegistry::Share::yes);
        load (*c, &ownerB, shape);
        registry->endName();
        EXPECT_EQ (registry->entryCount(), 2);
        EXPECT_NE (c->sourceLeft (0), a->sourceLeft (0));
    }

    // The element that registered the pair goes first, which shows that the pair belongs to its
    // remaining users and not to its creator.
    a.reset();
    EXPECT_EQ (registry->entryCount(), 1); // b still uses the pair
    b.reset();
    EXPECT_EQ (registry->entryCount(), 0);
    EXPECT_EQ (pool->allocatedBytes(), bytesAtStart);
}

TEST_F (VectorElementTest, ASharedNormalisedPairIsScaledOnlyByTheOwnerThatRegisteredIt)
{
    // One child at level 2, target 0.5: gain 0.25, scale 0.5, so the pair
    // is stored at 2 x 0.25 / 0.5 = 1 and the mix restores the target.
    EnginePlayer playerA (Text ("H1"), pool, nullptr, nullptr);
    EnginePlayer playerB (Text ("H1"), pool, nullptr, nullptr);
    int owners[2] = {};
    std::unique_ptr<VectorElement> elements[2];
    // The batch stays open across both elements, so the second one finds the pair of the first
    // still registered under the same pack name.
    registry->beginName (Text ("pack.z2p"), SharedBufferRegistry::Share::yes);
    for (int e = 0; e < 2; ++e)
    {
        elements[e] = makeElement ({.weights = {0.0}, .player = e == 0 ? &playerA : &playerB});
        VectorElement& leaf = *elements[e];
        leaf.setControlSources (false, 0.0, 0.0, Text(), false, Text(), 0.0, Text ("OFF"), 1.0, Text (full), false,
                                Text(), true, 0.0, 1.0);
        leaf.recordChildLoad (0, 2.0, 0, samples);
        leaf.normaliseGains (0.5);
        double* l = nullptr;
        double* r = nullptr;
        leaf.allocatePair (&l, &r, samples);
        std::fill (l, l + samples, 2.0);
        std::fill (r, r + samples, 2.0);
        // Both elements scale their own freshly filled pair. The second element's pair is then
        // dropped in favour of the registered one, which must not be scaled again.
        leaf.applyChildGain (0, l, r, samples);
        // The gain is part of the key, so it has to be worked out before the name is built. Both
        // elements reach 0.5 / 2 = 0.25 and so arrive at equal names.
        const Text name = VectorElement::sharedPairName (Text ("a.wav"), samples, 0, 1, false, leaf.childGain (0));
        leaf.storeVectorPair (0, l, r, name, samples, 44100, 0, samples, &owners[e], 0);
    }
    registry->endName();
    ASSERT_EQ (elements[1]->sourceLeft (0), elements[0]->sourceLeft (0));
    // Scaling the shared pair a second time by 0.25 / 0.5 would leave 0.5 here.
    EXPECT_EQ (elements[1]->sourceLeft (0)[0], 1.0);
    sizeAndLink (*elements[1], samples);
    elements[1]->tick (VectorElement::Apply::yes, VectorElement::Force::no, VectorElement::Single::no);
    // The element multiplies the stored 1 by its own scale of 0.5 while mixing, which gives the
    // target level.
    EXPECT_EQ (elements[1]->workingLeft()[0], 0.5);
}

TEST_F (VectorElementTest, AnElementWithoutAPlayerOwnsItsPairsAndFreesThemWithItsBuffers)
{
    const int64_t bytesAtStart = pool->allocatedBytes();
    {
        VectorElement::Children children;
        children.push_back (makeConstantLeaf ({.weights = {0.0, 1.0}}, {1, 2}));
        auto root = makeElement ({.weights = {0.0}, .children = std::move (children)});
        sizeAndLink (*root, samples);
        // These steps take a second pair and several tables, then replace the fade-out table with
        // a shorter and a longer one. Each replaced table has to go back to the pool for the final
        // count to match.
        root->makeSecondPair();
        root->makeFadeInTable (8);
        root->makeFadeOutTable (8);
        root->remakeFadeOutTable (4);
        root->remakeFadeOutTable (6);
        // Without a player the pairs are not entered in the registry, so the element itself is
        // responsible for freeing them.
        EXPECT_EQ (registry->entryCount(), 0);
        // Freeing the working pairs and sizing again at twice the length checks that buffers can
        // be taken anew in a living tree without losing the earlier ones.
        root->freeWorkingPairs();
        root->setDims (samples * 2, -1, -1);
        root->linkChildren();
    }
    EXPECT_EQ (pool->allocatedBytes(), bytesAtStart);
}

// --- The recurrence, with and without a player row ---

// liquid x w + sum of weight x total x panned child, in long double.
struct ReferenceMix
{
    std::vector<long double> left;
    std::vector<long double> right;

    void step (double liquid, double total, double pan, double panFactor, double v, const std::vector<double> childL[2],
               const std::vector<double> childR[2])
    {
        // Children at weights -0.5 and 0.5, cross-faded between them.
        long double w0 = v <= -0.5 ? 1 : v >= 0.5 ? 0 : (0.5L - v);
        long double w1 = 1 - w0;
        // Pan and its factor become an angle of at most a quarter turn. A positive angle moves the
        // left signal into the right channel and leaves the right signal alone; a negative one
        // does the reverse. At 0 the factors are 1, 0, 0 and 1.
        const long double a = static_cast<long double> (pan) * panFactor * 1.5707963267948966L;
        const long double m0 = a >= 0 ? std::cos (a) : 1, m1 = a >= 0 ? std::sin (a) : 0;
        const long double m2 = a >= 0 ? 0 : std::sin (-a), m3 = a >= 0 ? 1 : std::cos (a);
        for (size_t k = 0; k < left.size(); ++k)
        {
            long double l = liquid * left[k];
            long double r = liquid * right[k];
            for (int c = 0; c < 2; ++c)
            {
                const long double w = (c == 0 ? w0 : w1) * total;
                l += w * (m0 * childL[c][k] + m2 * childR[c][k]);
                r += w * (m1 * childL[c][k] + m3 * childR[c][k]);
            }
            // The results are stored only after both children have been added, because each tick
            // must apply the liquid factor once to the previous value and not to a partial sum.
            left[k] = l;
            right[k] = r;
        }
    }
};

TEST_F (VectorElementTest, TheWorkingPairFollowsTheLiquidRecurrenceWithAndWithoutAPlayerRow)
{
    for (const bool withPlayer : {false, true})
    {
        SCOPED_TRACE (withPlayer ? "player on row 3" : "no player");
        EnginePlayer player (Text ("H1"), pool, nullptr, nullptr);
        if (withPlayer)
        {
            // Selecting a variant puts the player on row 3, and the assertion makes sure of it,
            // since otherwise both rounds could test the same situation.
            player.selectVariant (3, 64, samples, 0, 0, 0, -1, -1, 0, false);
            ASSERT_EQ (player.row(), 3);
        }
        // The fixed seed gives both rounds the same children and the same control movements, so a
        // difference between them can only come from the player.
        std::mt19937 random (20);
        std::uniform_real_distribution<double> sample (-1.0, 1.0);
        std::vector<double> childL[2], childR[2];
        for (int c = 0; c < 2; ++c)
            for (int32_t k = 0; k < samples; ++k)
            {
                childL[c].push_back (sample (random));
                childR[c].push_back (sample (random));
            }

        const double liquidFactor = 0.3;
        const double panFactor = 0.8;
        // The control at full leaves the liquid factor at exactly 0.3, the number that the
        // reference uses below.
        ElementSpec spec {.weights = {-0.5, 0.5}, .liquidFactor = liquidFactor, .liquidText = full};
        spec.player = withPlayer ? &player : nullptr;
        auto leaf = makeElement (std::move (spec));
        bindVector (*leaf, panFactor);
        for (int32_t c = 0; c < 2; ++c)
        {
            double* l = nullptr;
            double* r = nullptr;
            leaf->allocatePair (&l, &r, samples);
            std::copy (childL[c].begin(), childL[c].end(), l);
            std::copy (childR[c].begin(), childR[c].end(), r);
            leaf->storeVectorPair (c, l, r, leaf->childName (c), samples, 0, 0, samples, this, 0);
        }
        sizeAndLink (*leaf, samples);

        ReferenceMix reference {std::vector<long double> (samples), std::vector<long double> (samples)};
        double worst = 0;
        for (int t = 0; t < 1000; ++t)
        {
            // The factor 1.4 carries the position past both children at -0.5 and 0.5, so the
            // random run covers the ends of the axis as well as the cross-fade.
            const double v = 1.4 * sample (random);
            const double pan = sample (random);
            moveSource ("LFO1", v);
            moveSource ("LFO2", pan);
            leaf->tick (VectorElement::Apply::yes, VectorElement::Force::no, VectorElement::Single::no);
            // The new mix enters at 1 - 0.3 = 0.7, the share that the liquid factor leaves over.
            // The element and the reference must step once per tick, or their histories drift
            // apart.
            reference.step (liquidFactor, 1 - liquidFactor, pan, panFactor, v, childL, childR);
            for (int32_t k = 0; k < samples; ++k)
            {
                worst = std::max (worst, std::abs (leaf->workingLeft()[k] - static_cast<double> (reference.left[k])));
                worst = std::max (worst, std::abs (leaf->workingRight()[k] - static_cast<double> (reference.right[k])));
            }
        }
        // One limit can hold for all 1000 ticks because rounding errors do not pile up: each tick
        // keeps only 0.3 of the error from the tick before.
        EXPECT_LT (worst, 1e-12);
    }
}

// --- The audio path ---

TEST_F (VectorElementTest, OnceSizedTickAndPublishAllocateNothingAndPublishTheKernel)
{
    auto slots = makeCounted<SlotTable> (pool);
    VectorElement::Children children;
    for (int i = 0; i < 2; ++i)
    {
        ElementSpec spec {.weights = {0.0, 1.0}};
        spec.slotTable = slots;
        // The children publish to slots 3 and 4 and the root to slot 2, so the slots can be told
        // apart when they are read at the end.
        spec.syncSlot = int16_t (3 + i);
        children.push_back (makeConstantLeaf (std::move (spec), {1, 2}));
        bindVector (*children.back(), 0.5);
    }
    ElementSpec rootSpec {.weights = {0.0, 1.0}, .children = std::move (children), .liquidText = full};
    rootSpec.slotTable = slots;
    rootSpec.syncSlot = 2;
    auto root = makeElement (std::move (rootSpec));
    bindVector (*root, 0.5);
    sizeAndLink (*root, samples);
    root->setSyncOffset (7);
    // The second pair is made before the scope opens, because making it takes memory and only the
    // repeated work in the loop has to do without.
    root->makeSecondPair();

    const CountedRef<ModSource> vector = sources->find (Text ("LFO1"));
    const CountedRef<ModSource> pan = sources->find (Text ("LFO2"));
    testing_support::NoAllocScope scope;
    for (int t = 0; t < 50; ++t)
    {
        vector->setValue (0.02 * t - 0.5);
        pan->setValue (0.5 - 0.02 * t);
        // Forcing makes each round do the full mixing work. Without it a settled tree could pass
        // simply because it did nothing.
        root->tick (VectorElement::Apply::yes, VectorElement::Force::yes, VectorElement::Single::no);
        root->publishSync();
        // Changing the pair copies the kernel, and this has to work within the existing buffers
        // too. The last round selects pair 1, which leaves the root unsettled for the tick after
        // the loop.
        root->selectBuffers (int16_t (t % 2));
    }
    EXPECT_FALSE (scope.allocated()) << scope.heapAllocations() << " heap, " << scope.poolRequests() << " pool";

    root->tick (VectorElement::Apply::yes, VectorElement::Force::no, VectorElement::Single::no);
    // A tick that mixed leaves its result waiting, and publishSync hands it over and clears the
    // mark. Publishing before the tick would put the previous kernel into the slot.
    EXPECT_TRUE (root->isSyncPending());
    root->publishSync();
    EXPECT_FALSE (root->isSyncPending());
    SlotTable::Slot& slot = slots->slotAt (2);
    // The slot's lock is held while its fields and samples are read, so they belong to one
    // finished publication.
    EventLock::Scoped hold (slot.lock);
    EXPECT_TRUE (slot.written);
    EXPECT_EQ (slot.length, samples);
    EXPECT_EQ (slot.value, 7);
    // The root's current working pair must be in the slot, left in channel 0 and right in channel
    // 1. Pan and cross-fade make the two sides differ, so swapped channels would fail.
    EXPECT_EQ (slot.buffer->channel (0)[5], root->workingLeft()[5]);
    EXPECT_EQ (slot.buffer->channel (1)[5], root->workingRight()[5]);
    EXPECT_TRUE (slots->slotAt (4).written);
    EXPECT_EQ (slots->slotAt (4).value, 7); // the sync offset reaches every element
    EXPECT_EQ (root->syncWriteFailures(), 0);
}

} // namespace vector_element_test
