/*
 * Checks a compressor and expander that works on modulation values. Threshold and input are read
 * as levels in dB, the excess of input over threshold is limited by a range, and the ratio, eased
 * by an optional curve, turns it into a gain. That gain is also written to the DNM1 source on the
 * bipolar scale. Settings go in through setUp, and update then computes the result from the
 * current source values.
 */
#include "program/modulation/DynamicsModule.h"

#include "tests/support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <cmath>

namespace dnm_module_test
{

// The bipolar value whose level ((v + 1) / 2 as an amplitude) is levelDb.
double bipolarAtDb (double levelDb) { return 2.0 * std::pow (10.0, levelDb / 20.0) - 1.0; }

// Sets up an input 12 dB above the threshold, from which the expected gains below follow: BUS2 at
// 1.0 is amplitude 1, or 0 dB, and BUS1 stands at -12 dB. Tests that need another excess change
// the sources before they run the module.
class DynamicsModuleTest : public ::testing::Test
{
protected:
    DynamicsModuleTest()
    {
        table->at (ModSourceTable::indexOff)->setValue (-1.0);
        table->at (ModSourceTable::indexOn)->setValue (1.0);
        setSource ("BUS1", bipolarAtDb (-12.0)); // threshold
        setSource ("BUS2", 1.0);                 // input at 0 dB
    }

    static DnmSettings compressor (const char* ratioText)
    {
        DnmSettings settings;
        settings.thresholdText = Text ("BUS1");
        settings.inputText = Text ("BUS2");
        settings.ratioText = Text (ratioText);
        settings.compressor = true;
        settings.rangeLimitDb = 24.0;
        return settings;
    }

    double runOnce (const DnmSettings& settings)
    {
        module.setUp (settings);
        module.update();
        return module.gain();
    }

    void setSource (const char* name, double value) { table->find (Text (name))->setValue (value); }
    double output() const { return table->find (Text ("DNM1"))->value(); }

    CountedRef<ModSourceTable> table = makeCounted<ModSourceTable>();
    DynamicsModule module {Text ("DNM1"), table, table->find (Text ("DNM1"))};
};

TEST_F (DynamicsModuleTest, InputAtTheThresholdGivesUnityGain)
{
    setSource ("BUS1", 0.3);
    setSource ("BUS2", 0.3);
    EXPECT_EQ (runOnce (compressor ("0.5")), 1.0);
    EXPECT_EQ (output(), 1.0);
    setSource ("BUS2", 0.1); // below the threshold
    module.update();
    EXPECT_EQ (module.gain(), 1.0);
}

TEST_F (DynamicsModuleTest, CompressorTakesTheRatioOfTheExcessOff)
{
    // Excess 12 dB at ratio 0.5: -6 dB.
    EXPECT_NEAR (runOnce (compressor ("0.5")), 0.5011872336272722, 1e-12);
    // The gain on the bipolar scale: 2 * 0.50119 - 1.
    EXPECT_NEAR (output(), 0.002374467254544488, 1e-12);

    // With the curve at order 1 the ratio is eased to 0.75 half-way through the range: -3 dB.
    DnmSettings curved = compressor ("0.5");
    // The excess fills 12 / 24 = 0.5 of the range, so the ratio moves half-way from 0.5 to 1:
    // 0.75, which takes 12 * 0.25 = 3 dB off.
    curved.curveOn = true;
    curved.curveOrder = 1;
    EXPECT_NEAR (runOnce (curved), std::pow (10.0, -3.0 / 20), 1e-12);

    // Order 2: g^2 = 0.25, ratio 0.625, -4.5 dB.
    curved.curveOrder = 2;
    // Here the ratio is 0.5 + 0.5 * 0.25 = 0.625, which takes off 12 * 0.375 = 4.5 dB.
    EXPECT_NEAR (runOnce (curved), std::pow (10.0, -4.5 / 20), 1e-12);
}

TEST_F (DynamicsModuleTest, ExcessIsLimitedByTheRangeAndTheOffsetIsAdded)
{
    // The excess would be 192.64 dB, but the range stops it at 24, and half of that is the 12 dB
    // expected here.
    setSource ("BUS1", -1.0); // silence: -192.64 dB
    EXPECT_NEAR (runOnce (compressor ("0.5")), std::pow (10.0, -12.0 / 20), 1e-12);

    DnmSettings noRange = compressor ("0.5");
    // A range of 0 leaves no excess at all, so the offset is the whole gain.
    noRange.rangeLimitDb = 0.0;
    noRange.offsetDb = 6.0;
    EXPECT_NEAR (runOnce (noRange), std::pow (10.0, 6.0 / 20), 1e-12);
}

TEST_F (DynamicsModuleTest, AnOffsetThatIsNoNumberCountsAsZero)
{
    DnmSettings noNumber = compressor ("0.5");
    noNumber.offsetDb = std::nan ("");
    EXPECT_NEAR (runOnce (noNumber), 0.5011872336272722, 1e-12); // -6 dB, as without an offset
    EXPECT_TRUE (std::isfinite (output()));
}

TEST_F (DynamicsModuleTest, ExpanderAppliesTheInverseRatio)
{
    DnmSettings expander = compressor ("0.5");
    expander.compressor = false;
    // The inverse of 0.5 is 2, so the 12 dB of excess grow to 24, a gain of +12 dB.
    EXPECT_NEAR (runOnce (expander), std::pow (10.0, 12.0 / 20), 1e-12);

    // A ratio of 0 has no finite inverse: the gain stops at +192.64 dB.
    expander.ratioText = Text ("0");
    const double gain = runOnce (expander);
    // The gain is about 4.3e9, where neighbouring doubles lie much further apart than 1e-12, so
    // the tolerance is relative.
    EXPECT_NEAR (gain, std::pow (10.0, 192.64 / 20), gain * 1e-12);
    EXPECT_TRUE (std::isfinite (output()));
}

TEST_F (DynamicsModuleTest, CurveOrderAboveEightIsStoredAsEight)
{
    DnmSettings settings = compressor ("0.5");
    settings.curveOn = true;
    settings.curveOrder = 12;
    module.setUp (settings);
    EXPECT_EQ (module.curveOrder(), 8);
}

TEST_F (DynamicsModuleTest, ConstantInputLeavesAFreshModuleInactive)
{
    DnmSettings settings = compressor ("0.5");
    settings.inputText = Text ("0.7");
    module.setUp (settings);
    module.update();
    EXPECT_FALSE (module.isActive());
    EXPECT_EQ (module.gain(), 0.0);
    EXPECT_EQ (output(), -1.0);
}

TEST_F (DynamicsModuleTest, ResetStopsAndRestartAppliesTheEdits)
{
    runOnce (compressor ("0.5"));
    ASSERT_TRUE (module.isActive());
    module.reset();
    module.update();
    EXPECT_FALSE (module.isActive());
    EXPECT_EQ (output(), -1.0);
    EXPECT_EQ (module.sourceText (1), "");

    module.setUp (compressor ("0.5"));
    // Index 2 is the ratio, as index 0 is the threshold. These edits count from restart on: the
    // ratio becomes 0 and the compressor an expander, which together drive the gain to its limit.
    module.setSourceText (2, Text ("0.0"));
    module.setSourceText (7, Text ("BUS5")); // no such input: nothing
    module.setExpanderEdit (1);
    module.restart();
    module.update();
    EXPECT_EQ (module.sourceText (0), "BUS1");
    EXPECT_EQ (module.sourceText (2), "0.0");
    EXPECT_EQ (module.sourceText (3), "");
    EXPECT_FALSE (module.isCompressor());
    // Expander with ratio 0: at the limit.
    EXPECT_NEAR (module.gain(), std::pow (10.0, 192.64 / 20), module.gain() * 1e-12);
}

TEST_F (DynamicsModuleTest, UpdateAllocatesNothing)
{
    DnmSettings settings = compressor ("LFO1");
    settings.curveOn = true;
    settings.curveOrder = 5;
    module.setUp (settings);
    testing_support::NoAllocScope scope;
    for (int i = 0; i < 100; ++i)
    {
        // This runs inside the scope, so building the name and finding the source must do without
        // allocation as well.
        setSource ("LFO1", std::sin (i * 0.1));
        module.update();
    }
    EXPECT_FALSE (scope.allocated());
}

} // namespace dnm_module_test
