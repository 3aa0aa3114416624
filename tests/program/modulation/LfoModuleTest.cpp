/*
 * Drives an LFO tick by tick and checks its phase and the two sources it writes. setUp() puts the
 * phase at its starting offset; step (seconds, tempo) then reads the rate input, rounds the rate
 * to the tempo grid if asked, and adds rate * seconds * 2 to the phase, a period being 2 long. The
 * shape is evaluated on the phase folded into -1..1 and goes to lfoSource, while the rate in use
 * goes to rateSource. phase() itself is not folded and keeps growing.
 */
#include "program/modulation/LfoModule.h"

#include <cmath>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

namespace lfo_module_test
{

struct LfoFixture : ::testing::Test
{
    // Members are initialised in the order they are declared, so the tables and the two sources
    // must stay above lfo, which takes them in its constructor.
    CountedRef<ModSourceTable> sources = makeCounted<ModSourceTable>();
    CountedRef<ModFunctionTables> tables = makeCounted<ModFunctionTables>();
    CountedRef<ModSource> lfoSource = sources->find (Text ("LFO1"));
    CountedRef<ModSource> rateSource = sources->find (Text ("RATELFO1"));
    LfoModule lfo {Text ("LFO1"), tables, sources, lfoSource, rateSource};

    void SetUp() override
    {
        sources->at (ModSourceTable::indexOff)->setValue (-1.0);
        sources->at (ModSourceTable::indexOn)->setValue (1.0);
    }

    // A fixed rate: the range min = max gives that rate whatever the text.
    void setUpFixedRate (double hz, const char* shape, double quantize = 0.0, double phaseFactor = 0.0,
                         const char* phaseSource = "")
    {
        LfoSettings settings;
        settings.minRate = settings.maxRate = hz;
        settings.quantize = quantize;
        settings.shapeKey = shape;
        settings.phaseFactor = phaseFactor;
        settings.phaseSource = phaseSource;
        lfo.setUp (settings);
    }
};

// The phase source ON holds 1, so the factor would reach the phase in full. As the phase is a
// running sum, a single NaN would stay in it from then on.
TEST_F (LfoFixture, APhaseFactorThatIsNoNumberCountsAsZero)
{
    for (const double factor : {std::nan (""), double (INFINITY)})
    {
        setUpFixedRate (1.0, "Rise S", 0.0, factor, "ON");
        lfo.step (0.01, 120.0);
        const double first = lfo.phase();
        lfo.step (0.01, 120.0);
        EXPECT_NEAR (lfo.phase() - first, 0.02, 1e-12) << factor;
        // Two ticks of 1 Hz * 0.01 s * 2 = 0.02 give the phase 0.04.
        EXPECT_NEAR (lfoSource->value(), 0.04, 1e-12) << factor; // "Rise S" follows the phase
    }
}

TEST_F (LfoFixture, OneHertzInTicksOfTenMillisecondsWrapsEveryHundredTicks)
{
    setUpFixedRate (1.0, "Rise S");
    std::vector<int> wrapTicks;
    double previousPhase = lfo.phase();
    double previousOutput = 0.0;
    constexpr int ticks = 1000;
    for (int tick = 1; tick <= ticks; ++tick)
    {
        lfo.step (0.01, 120.0);
        EXPECT_NEAR (lfo.phase() - previousPhase, 0.02, 1e-12) << tick;
        const double output = lfoSource->value();
        EXPECT_GE (output, -1.0);
        EXPECT_LE (output, 1.0);
        // A rising sawtooth falls only where the phase passes the end of a period. Near tick 51
        // the phase 1.02 folds to -0.98, so the output changes by 0.02 - 2 = -1.98.
        if (output < previousOutput)
        {
            EXPECT_NEAR (output - previousOutput, -1.98, 1e-9) << tick; // from near 1 to near -1
            wrapTicks.push_back (tick);
        }
        else
            EXPECT_NEAR (output - previousOutput, 0.02, 1e-9) << tick;
        previousPhase = lfo.phase();
        previousOutput = output;
    }
    // The phase is not folded: after ten periods it stands at 20.
    EXPECT_NEAR (lfo.phase(), ticks * 0.02, 1e-9);
    // The sum of 0.01 s ticks lands a hair before or after each period's
    // end, so a single wrap may come one tick early or late.
    ASSERT_EQ (wrapTicks.size(), 10u);
    EXPECT_NEAR (wrapTicks.front(), 51, 1);
    for (size_t i = 1; i < wrapTicks.size(); ++i)
        EXPECT_NEAR (wrapTicks[i], wrapTicks.front() + 100 * static_cast<int> (i), 1) << i;
}

// With 2 grid lines per Hz, 3.3 Hz becomes floor (6.6) / 2 = 3.0 and 2.75 Hz becomes floor (5.5) /
// 2 = 2.5. A rate below the first line, such as 0.4, becomes 0 and the oscillator stands still.
TEST_F (LfoFixture, QuantisationRoundsTheRateDownToTheTempoGrid)
{
    // Tempo 120 and quantize 1: a grid of 2 per Hz.
    struct Case
    {
        double rate;
        double quantized;
    };
    for (const Case& c : {Case {3.3, 3.0}, Case {0.4, 0.0}, Case {2.75, 2.5}})
    {
        setUpFixedRate (c.rate, "Rise S", 1.0);
        lfo.step (0.01, 120.0);
        EXPECT_DOUBLE_EQ (lfo.phase(), c.quantized * 0.01 * 2.0) << c.rate;
        // The rate source carries the rounded rate, not the one set: 3.0 Hz gives about -0.75.
        EXPECT_DOUBLE_EQ (rateSource->value(), c.quantized * 0.041666666666 * 2.0 - 1.0) << c.rate;
    }
}

TEST_F (LfoFixture, ATempoOfZeroSkipsQuantisationAndKeepsTheOutputFinite)
{
    setUpFixedRate (3.3, "Sine", 1.0);
    lfo.step (0.0, 0.0); // a settle tick
    // Without a tempo the rate stays at 3.3 Hz, so this tick adds 0.066. The next one has a tempo
    // of 120, rounds to 3.0 Hz and adds 0.06.
    lfo.step (0.01, 0.0);
    EXPECT_TRUE (std::isfinite (lfo.phase()));
    EXPECT_DOUBLE_EQ (lfo.phase(), 3.3 * 0.01 * 2.0);
    lfo.step (0.01, 120.0);
    EXPECT_DOUBLE_EQ (lfo.phase(), 3.3 * 0.01 * 2.0 + 3.0 * 0.01 * 2.0);
    EXPECT_TRUE (std::isfinite (lfoSource->value()));
    EXPECT_TRUE (std::isfinite (rateSource->value()));
}

TEST_F (LfoFixture, APhaseFactorOfNinetyStartsAQuarterPeriodOn)
{
    setUpFixedRate (0.0, "Sine", 0.0, 90.0);
    // The offset is there as soon as setUp() returns, before the first tick: 90 of 360 degrees is
    // a quarter of the period 2, hence 0.5. The rate of 0 then holds it.
    EXPECT_EQ (lfo.phase(), 0.5);
    lfo.step (0.01, 120.0);
    EXPECT_EQ (lfo.phase(), 0.5);
    EXPECT_EQ (lfoSource->value(), 1.0); // sin (pi / 2)
}

TEST_F (LfoFixture, AModulatedPhaseInputReplacesTheOffsetByItsValueTimesTheScale)
{
    CountedRef<ModSource> bus = sources->find (Text ("BUS1"));
    struct Case
    {
        double source;   // the phase input maps it onto 0..1
        double phase;
    };
    for (const Case& c : {Case {1.0, 0.5}, Case {-1.0, 0.0}, Case {0.0, 0.25}})
    {
        bus->setValue (c.source);
        setUpFixedRate (0.0, "Sine", 0.0, 90.0, "BUS1");
        // Right after setUp() the phase is the plain offset, whatever the source holds. The first
        // tick puts the modulated amount in its place: a source at 0 maps to 0.5, and 0.5 * 0.5
        // gives 0.25.
        EXPECT_EQ (lfo.phase(), 0.5);
        lfo.step (0.01, 120.0);
        EXPECT_EQ (lfo.phase(), c.phase) << c.source;
        lfo.step (0.01, 120.0); // a steady input adds nothing more
        EXPECT_EQ (lfo.phase(), c.phase) << c.source;
    }
    // A constant phase input has no effect beyond the offset.
    setUpFixedRate (0.0, "Sine", 0.0, 90.0, "1");
    lfo.step (0.01, 120.0);
    EXPECT_EQ (lfo.phase(), 0.5);
}

// The limit set last wins and takes the other with it, so min never ends up above max: min 10
// lifts max from 5 to 10, then max 4 pulls min down to 4.
TEST_F (LfoFixture, MinAndMaxRatePushEachOther)
{
    lfo.setMaxRate (5.0);
    lfo.setMinRate (10.0);
    EXPECT_EQ (lfo.minRate(), 10.0);
    EXPECT_EQ (lfo.maxRate(), 10.0);
    lfo.setMaxRate (4.0);
    EXPECT_EQ (lfo.minRate(), 4.0);
    EXPECT_EQ (lfo.maxRate(), 4.0);
    // The range is read from the rate input after apply() has handed the limits over.
    lfo.apply();
    EXPECT_EQ (lfo.rateInput()->lo(), 4.0);
    EXPECT_EQ (lfo.rateInput()->hi(), 4.0);
}

// The scale is 0.041666666666, a shortened 1/24, so 12 Hz lands about 1.6e-11 below 0 and 24 Hz
// just below 1. An exact 1.0 / 24.0 would fail these cases.
TEST_F (LfoFixture, TheRateOutputUsesTheDecimalScale)
{
    struct Case
    {
        double rate;
        double expected;
    };
    for (const Case& c : {Case {0.0, -1.0}, Case {12.0, -1.599986809708298e-11}, Case {24.0, 0.9999999999680003}})
    {
        setUpFixedRate (c.rate, "Sine");
        lfo.step (0.01, 120.0);
        EXPECT_DOUBLE_EQ (rateSource->value(), c.expected) << c.rate;
    }
}

TEST_F (LfoFixture, TheRateFollowsItsSourceOverTheRange)
{
    LfoSettings settings;
    settings.minRate = 0.0;
    settings.maxRate = 2.0;
    settings.rateSource = "BUS2";
    settings.shapeKey = "Rise S";
    lfo.setUp (settings);
    // The source is set after setUp(), so the step has to read it afresh. At 1 Hz, 0.25 s adds 1 *
    // 0.25 * 2 = 0.5.
    sources->find (Text ("BUS2"))->setValue (0.0); // the middle: 1 Hz
    lfo.step (0.25, 120.0);
    EXPECT_EQ (lfo.phase(), 0.5);
    EXPECT_EQ (lfoSource->value(), 0.5);
}

TEST_F (LfoFixture, AnUnknownShapeAndAMissingSectionUseTheSine)
{
    setUpFixedRate (0.0, "Nope", 0.0, 90.0);
    lfo.step (0.01, 120.0);
    EXPECT_EQ (lfo.shapeName(), Text ("Nope")); // the text is kept as given
    EXPECT_EQ (lfoSource->value(), 1.0);        // "Rise S" would give 0.5

    // This second setUp() also has to bring the phase back from 0.5 to 0.
    lfo.setUp (LfoSettings()); // a missing section: a still oscillator at phase 0
    for (int i = 0; i < 3; ++i)
        lfo.step (0.01, 120.0);
    EXPECT_EQ (lfo.phase(), 0.0);
    EXPECT_EQ (lfoSource->value(), 0.0);
    EXPECT_EQ (rateSource->value(), -1.0);
}

TEST_F (LfoFixture, ARandomShapeHoldsItsLevelWithinACellOfThePreviousPhase)
{
    // "3 Rand" cuts the period into cells of 1/6; at 0.02 per tick the
    // phase enters a new cell at ticks 9 and 17. On a fresh thread the
    // generator's first two levels are known.
    setUpFixedRate (1.0, "3 Rand");
    std::vector<double> outputs;
    // The generator keeps its state per thread, and other tests in this process may already have
    // drawn on the main thread. A new thread starts the sequence from its beginning.
    std::thread tick ([&] {
        for (int i = 1; i <= 20; ++i)
        {
            lfo.step (0.01, 120.0);
            outputs.push_back (lfoSource->value());
        }
    });
    tick.join();
    ASSERT_EQ (outputs.size(), 20u);
    for (int i = 1; i <= 20; ++i)
    {
        // Ticks 1 to 8 stay in the starting cell (8 * 0.02 = 0.16 < 1/6) and hold the initial
        // output 0. Tick 9 is at 0.18 and tick 17 at 0.34, each just past a cell border; tick 20
        // at 0.40 is still short of the next one at 0.5.
        const double expected = i < 9 ? 0.0 : i < 17 ? -0.9974974822229682 : 0.12717062898648024;
        EXPECT_DOUBLE_EQ (outputs[static_cast<size_t> (i - 1)], expected) << "tick " << i;
    }
}

} // namespace lfo_module_test
