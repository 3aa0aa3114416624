/*
 * Tests an element that blends lists of plain numbers by a vector position and can turn the first
 * blended number into the value of a named modulation source. A test builds the element from a
 * RawSpec, stores its values, sizes and links the tree, moves the LFO1 source where a position
 * matters and ticks. Without an output the whole buffers are mixed; with one, only the first value
 * is, and the kind is evaluated when that value has changed. Results are read back from the
 * working pair or from the shared source table.
 */
#include "program/elements/RawVectorElement.h"

#include "tests/program/elements/ElementTestSupport.h"
#include "tests/support/AllocationCounter.h"

#include <gtest/gtest.h>
#include <vector>

using namespace element_test;

namespace raw_vector_element_test
{

// The rate is handed to tick, and the kind state later reports the same number as its sample rate.
constexpr int32_t rate = 44100;

// Designated initialisers in the tests name only what differs from these defaults, so a new field
// needs a default that leaves the existing cases as they are.
struct RawSpec
{
    std::vector<double> weights = {};
    RawVectorElement::RawChildren children = {}; // empty: a leaf
    bool hasOutput = false;
    const char* outputName = "RAWFUN1";
    const char* kindName = "first(c)";
    int32_t tickDivider = -1;
    Text liquidText = none;
};

class RawVectorElementTest : public ElementFixture
{
protected:
    std::unique_ptr<RawVectorElement> makeRaw (RawSpec spec)
    {
        // The weights decide the child count, so the names and bus weights are sized from them
        // too. A nested element therefore needs as many entries in children as it has weights.
        const int32_t n = static_cast<int32_t> (spec.weights.size());
        const std::vector<double> busWeights (spec.weights.size(), 0.0);
        const bool leaf = spec.children.empty();
        std::vector<Text> names (spec.weights.size(), Text ("values.txt"));
        return std::make_unique<RawVectorElement> (
            pool, registry, leaf ? VectorElement::Leaf::yes : VectorElement::Leaf::no, n, std::span<const Text> (names),
            std::move (spec.children), std::span<const double> (spec.weights), 0.0, 1.0,
            std::span<const double> (busWeights), 0.0, 0.0, sources, kinds, 0.5, spec.liquidText, spec.tickDivider, 0,
            -1, spec.hasOutput, Text (spec.outputName), Text (spec.kindName));
    }

    // Child i of a leaf holds values[i], stored at the longest length.
    void fill (RawVectorElement& element, const std::vector<std::vector<double>>& values)
    {
        // Only pointers into the caller's vectors are collected here, so the values must outlive
        // the storeRawData call. Shorter lists are padded up to the longest one: lists of 3 and 5
        // values are both stored at length 5.
        std::vector<const double*> data;
        std::vector<int32_t> counts;
        int32_t longest = 0;
        for (const std::vector<double>& v : values)
        {
            data.push_back (v.data());
            counts.push_back (static_cast<int32_t> (v.size()));
            longest = std::max (longest, counts.back());
        }
        element.storeRawData (longest, data, counts);
    }

    double outputValue (const char* name) { return sources->find (Text (name))->value(); }

    CountedRef<EnvelopeKindTable> kinds = makeCounted<EnvelopeKindTable>();
};

TEST_F (RawVectorElementTest, StoredValuesArePaddedWithTheirLastValueAndMissingOnesAreZeros)
{
    auto element = makeRaw ({.weights = {0.0, 1.0, 2.0}});
    const double three[] = {1, 2, 3};
    const double seven[] = {1, 2, 3, 4, 5, 6, 7};
    const double* data[] = {three, nullptr, seven};
    const int32_t counts[] = {3, 0, 7};
    // The stored length 5 lies between the counts 3 and 7, so one call covers both padding and
    // cutting off. The null entry with count 0 must give zeros, since it has no last value to
    // repeat.
    element->storeRawData (5, data, counts);
    const double expected[3][5] = {{1, 2, 3, 3, 3}, {0, 0, 0, 0, 0}, {1, 2, 3, 4, 5}};
    for (int32_t i = 0; i < 3; ++i)
    {
        for (int32_t k = 0; k < 5; ++k)
            EXPECT_EQ (element->rawBuffer (i)[k], expected[i][k]) << "child " << i << " value " << k;
        // One buffer serves as both the left and the right source, so the values are held once per
        // child.
        EXPECT_EQ (element->sourceLeft (i), element->rawBuffer (i));
        EXPECT_EQ (element->sourceRight (i), element->rawBuffer (i));
    }
}

TEST_F (RawVectorElementTest, WithoutAnOutputTheWholeBuffersAreMixed)
{
    auto element = makeRaw ({.weights = {0.0, 1.0}});
    element->setControlSources (true, -1.0, 1.0, Text ("LFO1"), false, Text());
    fill (*element, {{1, 2, 3}, {10, 20, 30, 40, 50}});
    sizeAndLink (*element, 5);
    // On the axis from 0 to 1 the position 0.25 weighs child 0 by 0.75 and child 1 by 0.25. The
    // first value is thus 0.75 x 1 + 0.25 x 10 = 3.25, and from the fourth on child 0 contributes
    // its padded 3.
    moveSource ("LFO1", 0.25);
    element->tick (rate);
    const double expected[] = {0.75 * 1 + 0.25 * 10, 0.75 * 2 + 0.25 * 20, 0.75 * 3 + 0.25 * 30,
                               0.75 * 3 + 0.25 * 40, 0.75 * 3 + 0.25 * 50};
    for (int32_t k = 0; k < 5; ++k)
    {
        EXPECT_DOUBLE_EQ (element->workingLeft()[k], expected[k]);
        EXPECT_DOUBLE_EQ (element->workingRight()[k], expected[k]);
    }
}

TEST_F (RawVectorElementTest, TheKindIsEvaluatedOnTheFirstTickAndThenOnlyWhenTheFirstValueChanges)
{
    auto element = makeRaw ({.weights = {0.0, 1.0}, .hasOutput = true, .outputName = "RAWFUN1", .kindName = "first(c)"});
    element->setControlSources (true, -1.0, 1.0, Text ("LFO1"), false, Text());
    fill (*element, {{0.2, 5, 5}, {0.6, 7, 7}});
    sizeAndLink (*element, 3);
    EXPECT_TRUE (element->isOutputNamed());

    moveSource ("LFO1", 0.0);
    element->tick (rate);
    // A kind result between 0 and 1 is written to the source as 2 x result - 1, so 0.2 arrives as
    // -0.6.
    EXPECT_DOUBLE_EQ (outputValue ("RAWFUN1"), 2 * 0.2 - 1);
    EXPECT_EQ (element->workingLeft()[1], 0.0); // only the first value is mixed
    const RawFunState& state = element->kindState();
    EXPECT_EQ (state.dataC, element->workingLeft());
    EXPECT_EQ (state.countC, 1);
    EXPECT_EQ (state.sampleRateHz, 44100.0);
    EXPECT_EQ (state.uA, 0.0);
    EXPECT_EQ (state.uB, 0.0);
    EXPECT_EQ (state.dataD, nullptr);
    EXPECT_EQ (state.countD, 0);

    // The marker 0.123 shows whether the kind ran: it survives a tick whose first value is still
    // 0.2, while the move to child 1 below makes it 0.6 and replaces the marker.
    sources->find (Text ("RAWFUN1"))->setValue (0.123); // an evaluation would overwrite it
    element->tick (rate);
    EXPECT_EQ (outputValue ("RAWFUN1"), 0.123);

    moveSource ("LFO1", 1.0);
    element->tick (rate);
    EXPECT_DOUBLE_EQ (outputValue ("RAWFUN1"), 2 * 0.6 - 1);

    // New control sources make the next tick evaluate again.
    sources->find (Text ("RAWFUN1"))->setValue (0.123);
    element->setControlSources (true, -1.0, 1.0, Text ("LFO1"), false, Text());
    // Binding control sources resets the remembered first value to the marker for none. Without
    // that reset the next tick would see an unchanged 0.6 and leave the source at 0.123.
    EXPECT_EQ (element->lastFirstValue(), RawVectorElement::noFirstValue);
    element->tick (rate);
    EXPECT_DOUBLE_EQ (outputValue ("RAWFUN1"), 2 * 0.6 - 1);
}

TEST_F (RawVectorElementTest, TheKindReadsTheEngineRateAndTheOneBlendedValue)
{
    struct Case
    {
        const char* kind;
        std::vector<double> values;
        double kindResult;
    };
    const Case cases[] = {
        {"RSINGLE", {1.0}, 0.4999773245201311},
        // The element blends only its first value and offers the kind that
        // one number, which every position gives (never the unmixed zeros
        // behind it).
        {"RMULTI", {0.3}, 0.3},
        {"RMULTI", {0.3, 0.7, 0.9}, 0.3},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.kind << " on " << c.values.size() << " values");
        auto element = makeRaw ({.weights = {0.0}, .hasOutput = true, .outputName = "RAWFUN2", .kindName = c.kind});
        fill (*element, {c.values});
        sizeAndLink (*element, static_cast<int32_t> (c.values.size()));
        element->tick (rate);
        EXPECT_EQ (element->kindState().countC, 1);
        EXPECT_NEAR (outputValue ("RAWFUN2"), 2 * c.kindResult - 1, 1e-15);
    }
}

TEST_F (RawVectorElementTest, AnUnknownOutputNameMixesButWritesNoSource)
{
    // Both names are unknown here: the output falls back to the OFF source and the kind to
    // RSINGLE. The blend must still run, but OFF has to keep its -1, because other elements may be
    // bound to it.
    auto element = makeRaw ({.weights = {0.0}, .hasOutput = true, .outputName = "XYZ", .kindName = "nokind"});
    EXPECT_FALSE (element->isOutputNamed());
    EXPECT_EQ (element->outputSource()->name(), "OFF");
    EXPECT_EQ (element->envelopeKind()->key(), "RSINGLE");
    fill (*element, {{0.5}});
    sizeAndLink (*element, 1);
    element->tick (rate);
    EXPECT_EQ (element->workingLeft()[0], 0.5);
    EXPECT_EQ (outputValue ("OFF"), -1.0);
    EXPECT_EQ (element->lastFirstValue(), RawVectorElement::noFirstValue);
}

TEST_F (RawVectorElementTest, ACoreElementBlendsTheFirstValuesOfItsChildrenOnItsTicks)
{
    RawVectorElement::RawChildren children;
    // The children have no output of their own, so they only supply mixed values to the root,
    // whose first values are 0.2 and 0.8.
    for (const double first : {0.2, 0.8})
    {
        children.push_back (makeRaw ({.weights = {0.0}}));
        fill (*children.back(), {{first, 1.0}});
    }
    auto root = makeRaw ({.weights = {0.0, 1.0}, .children = std::move (children), .hasOutput = true,
                          .outputName = "RAWFUN3", .kindName = "first(c)", .tickDivider = 2});
    root->setControlSources (true, -1.0, 1.0, Text ("LFO1"), false, Text());
    sizeAndLink (*root, 2);
    root->setName (Text ("RAW1"));
    EXPECT_EQ (root->child (1)->name(), "RAW1_1");

    const CountedRef<ModSource> vector = sources->find (Text ("LFO1"));
    testing_support::NoAllocScope scope;
    const double positions[] = {0.5, 0.0, 0.0, 1.0};
    // With divider 2, tick 1 at position 0.5 gives 0.5 x 0.2 + 0.5 x 0.8 = 0.5. Tick 2 is skipped,
    // tick 3 at position 0 gives 0.2, and tick 4 is skipped although the position has moved to 1.
    const double expected[] = {0.5, 0.5, 0.2, 0.2}; // mixed on ticks 1 and 3 only
    for (int t = 0; t < 4; ++t)
    {
        vector->setValue (positions[t]);
        root->tick (rate);
        EXPECT_NEAR (outputValue ("RAWFUN3"), 2 * expected[t] - 1, 1e-15) << "tick " << t + 1;
    }
    EXPECT_FALSE (scope.allocated());
}

TEST_F (RawVectorElementTest, DestroyingATreeReturnsEveryBuffer)
{
    // The count is taken before the inner block and compared after it, so it covers buffers freed
    // by the second store as well as those freed when the tree is destroyed.
    const int64_t bytesAtStart = pool->allocatedBytes();
    {
        RawVectorElement::RawChildren children;
        children.push_back (makeRaw ({.weights = {0.0, 1.0}}));
        fill (*children.back(), {{1, 2}, {3}});
        auto root = makeRaw ({.weights = {0.0}, .children = std::move (children)});
        sizeAndLink (*root, 2);
        fill (*static_cast<RawVectorElement*> (root->child (0)), {{4}, {5, 6}}); // stored again: the first buffers go
        root->tick (rate);
    }
    EXPECT_EQ (pool->allocatedBytes(), bytesAtStart);
}

} // namespace raw_vector_element_test
