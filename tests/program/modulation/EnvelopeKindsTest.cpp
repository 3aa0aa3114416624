/*
 * Checks the envelope kinds as plain functions of a state record, then the table that finds them
 * by key and the evaluator that limits their result. RawData supplies the numbers, state wraps
 * them in a record, and kind looks up a function and calls it on that record without the
 * evaluator's clamp. The record borrows its numbers, so the RawData must outlive the call.
 */
#include "program/modulation/EnvelopeKinds.h"
#include "program/modulation/ModEvaluators.h"
#include "tests/program/modulation/ModulationTestSupport.h"

#include <cmath>
#include <gtest/gtest.h>
#include <memory>
#include <vector>

namespace envelope_kinds_test
{

using modulation_test::nearlyEqual;

// A module's record over a RAW slot holding exactly the given numbers (its
// own allocation, so a read past the end shows under AddressSanitizer).
class RawData
{
public:
    RawData (std::initializer_list<double> numbers) : values (new double[numbers.size()]), count (static_cast<int32_t> (numbers.size()))
    {
        std::copy (numbers.begin(), numbers.end(), values.get());
    }
    // The same numbers serve as data C and data D. The record holds bare pointers into this object
    // and is valid only while it lives.
    RawFunState state (double uA, double uB, double sampleRateHz = 44100.0) const
    {
        RawFunState s;
        s.uA = uA;
        s.uB = uB;
        s.dataC = values.get();
        s.countC = count;
        s.dataD = values.get();
        s.countD = count;
        s.sampleRateHz = sampleRateHz;
        return s;
    }

private:
    std::unique_ptr<double[]> values;
    int32_t count;
};

// Calls the function directly, so results outside the evaluator's range would show. The table is
// shared between calls.
double kind (const char* key, const RawFunState& state)
{
    static const EnvelopeKindTable table;
    const CountedRef<EnvelopeKindEntry> entry = table.find (Text (key));
    // An unknown key yields the first entry rather than nothing, so a mistyped key would otherwise
    // silently test the wrong kind.
    EXPECT_EQ (entry->key(), key);
    return entry->function() (&state);
}

TEST (EnvelopeKinds, SingleValuesAreTimeConstantsOrLevels)
{
    const struct
    {
        const char* key;
        double c0;
        // RSINGLE gives exp (-1 / (c * rate)) - 0.5: for c = 0.001 at 44100 Hz that is exp (-1 /
        // 44.1) - 0.5, about 0.4776, and c = 0 takes the factor as 0. The ks kind counts c in
        // thousands, hence a result closer to 0.5. first(c) takes the magnitude and limits it to
        // 1.
        double expected;
    } cases[] = {
        {"RSINGLE", 1.0, 0.4999773245201311},
        {"RSINGLE", 0.001, 0.47757942525915265},
        {"RSINGLE", 0.0, -0.5},
        {"RSINGLE(ks)", 1.0, 0.49999997732426327},
        {"first(c)", -0.3, 0.3},
        {"first(c)", 2.0, 1.0},
    };
    for (const auto& c : cases)
    {
        const RawData data {c.c0};
        EXPECT_TRUE (nearlyEqual (c.expected, kind (c.key, data.state (0.5, 0.5)))) << c.key << " " << c.c0;
    }
}

TEST (EnvelopeKinds, MultiValueInterpolatesThePointsAfterTheFirstNumber)
{
    // The leading 9 must never show up in a result. The position is uA * uB * 10^8 counted from
    // C[1], so 0.75 * 0.00000002 gives 1.5, halfway between 10 and 20.
    const RawData data {9.0, 0.0, 10.0, 20.0};
    const struct
    {
        double uA;
        double uB;
        double expected;
    } cases[] = {
        {0.7, 0.0, 0.0},          // position 0: C[1]
        {0.5, 0.00000002, 10.0},  // position 1
        {0.5, 0.00000001, 5.0},   // position 0.5
        {0.75, 0.00000002, 15.0}, // position 1.5
        {1.0, 1.0, 20.0},         // beyond the last point
        {100.0, 1.0, 20.0},       // position 10^10
        {1e300, 1e300, 20.0},     // an infinite position
        {-0.5, 1.0, 0.0},         // a negative position: C[1]
        {std::nan (""), 1.0, 0.0},
    };
    for (const auto& c : cases)
        EXPECT_EQ (kind ("RMULTI", data.state (c.uA, c.uB)), c.expected) << c.uA << " " << c.uB;
}

TEST (EnvelopeKinds, MultiValueOverOneNumberGivesItForEveryPosition)
{
    // There is no C[1] here, so the single number itself is the answer, and reading past it would
    // leave the allocation.
    const RawData data {7.0};
    for (const double uA : {0.0, 0.5, 1.0, -0.5, 100.0, std::nan ("")})
        EXPECT_EQ (kind ("RMULTI", data.state (uA, 1.0)), 7.0) << uA;
}

TEST (EnvelopeKinds, KindsWithoutDataGiveZero)
{
    RawFunState empty;
    // The rate is set so that the absent data is the only thing out of the ordinary.
    empty.sampleRateHz = 44100.0;
    for (const char* key : {"RSINGLE", "RMULTI", "first(c)", "RSINGLE(ks)"})
        EXPECT_EQ (kind (key, empty), 0.0) << key;
}

TEST (EnvelopeKindTable, FindComparesKeysByteForByte)
{
    const EnvelopeKindTable table;
    ASSERT_EQ (table.entries().size(), 4u);
    const struct
    {
        const char* text;
        uint32_t index;
    } cases[] = {{"rsingle", 0}, {"RSINGLE", 0}, {"RMULTI", 1}, {"first(c)", 2}, {"RSINGLE(ks)", 3}, {"", 0}, {"Raw 1 value envelope ks", 0}};
    // Compares entry identity, not contents. A differently cased key and a long name both fall
    // back to entry 0, so the hits at 1, 2 and 3 are what prove the key comparison.
    for (const auto& c : cases)
        EXPECT_EQ (table.find (Text (c.text)).get(), table.entries()[c.index].get()) << c.text;
    EXPECT_EQ (table.entries()[3]->longName(), "Raw 1 value envelope ks");
}

TEST (EnvelopeKinds, TheEvaluatorClampsTheKindsResult)
{
    const EnvelopeKindTable table;
    const RawData negative {-0.000001}; // a short negative time constant: a factor far above 1
    // The factor is exp (1 / (0.000001 * 44100)), about exp (22.7), which the evaluator cuts to 1.
    EXPECT_EQ (evaluateEnvelopeKind (*table.find (Text ("RSINGLE")), negative.state (0.5, 0.5)), 1.0);
    const RawData points {0.0, -3.0, 5.0};
    // Position 0 selects C[1] = -3, which is cut to -1.
    EXPECT_EQ (evaluateEnvelopeKind (*table.find (Text ("RMULTI")), points.state (0.0, 0.0)), -1.0);
    // An in-range result passes unchanged. The temporary RawData lives until the end of the full
    // expression, long enough for the call to read its numbers.
    EXPECT_TRUE (nearlyEqual (0.4999773245201311,
                              evaluateEnvelopeKind (*table.find (Text ("RSINGLE")), RawData {1.0}.state (0.0, 0.0))));
}

} // namespace envelope_kinds_test
