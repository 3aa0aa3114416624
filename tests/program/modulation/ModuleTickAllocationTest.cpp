/*
 * Checks that a modulation tick requests no memory once its modules are set up. The modules form a
 * chain through the shared sources: the LFO writes LFO1, the formula reads it and writes FUN1, the
 * raw formula reads that and writes RAWFUN1, and a gain pad reads the last. The loop steps them in
 * this order.
 */
#include "program/modulation/FormulaModule.h"
#include "program/modulation/GainPadGroup.h"
#include "program/modulation/LfoModule.h"
#include "program/modulation/RawFormulaModule.h"

#include "tests/support/AllocationCounter.h"

#include <gtest/gtest.h>

namespace module_tick_allocation_test
{

// What the modulation tick calls on the audio thread, once set up.
TEST (ModuleTicks, SteppingTheModulesAllocatesNothing)
{
    auto sources = makeCounted<ModSourceTable>();
    auto tables = makeCounted<ModFunctionTables>();
    auto kinds = makeCounted<EnvelopeKindTable>();

    LfoModule lfo (Text ("LFO1"), tables, sources, sources->find (Text ("LFO1")), sources->find (Text ("RATELFO1")));
    LfoSettings settings;
    settings.maxRate = 10.0;
    settings.quantize = 1.0;
    settings.rateSource = "BUS1";
    settings.shapeKey = "8 Rand";
    settings.phaseFactor = 45.0;
    settings.phaseSource = "LFO2";
    lfo.setUp (settings);

    FormulaModule fun (Text ("FUN1"), tables, sources, sources->find (Text ("FUN1")));
    fun.setUp (Text ("LFO1"), Text ("0.5"), Text ("ScaleDb(a,b)"));

    RawFormulaModule rawFun (Text ("RAWFUN1"), kinds, sources, sources->find (Text ("RAWFUN1")));
    rawFun.setUp (Text ("FUN1"), Text ("0.2"), Text ("RAW1"), Text ("RAW1"), Text ("RMULTI"), 48000.0, -1.0);
    const double points[4] = {0.0, -0.5, 0.25, 0.75};
    rawFun.bindData (0, points, 4);
    rawFun.bindData (1, points, 4);

    GainPadGroup pads (sources);
    pads.addPad (0.5, Text ("RAWFUN1"));
    pads.addPad (2.0, Text ("ON"));

    // Counting starts here because construction, setUp(), bindData() and addPad() may allocate;
    // the ticks may not.
    testing_support::NoAllocScope scope;
    for (int tick = 0; tick < 64; ++tick)
    {
        // The alternating tempo takes the LFO through both paths, with the rate rounded to the
        // grid and with rounding skipped at tempo 0.
        lfo.step (0.01, tick % 2 == 0 ? 120.0 : 0.0);
        fun.evaluate();
        rawFun.evaluate (480.0);
        pads.productGain();
    }
    EXPECT_FALSE (scope.allocated()) << scope.heapAllocations() << " heap, " << scope.poolRequests() << " pool";
}

} // namespace module_tick_allocation_test
