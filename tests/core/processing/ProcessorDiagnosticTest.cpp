/*
 * Checks how the diagnostic sizes its test impulse, picks the variant with the fewest counts and
 * takes part in the boot. The selection tests pass in `VariantTiming` callbacks whose clock moves
 * only when a process call is made, so their results are exact on every machine. The last two
 * tests boot a real core from a folder of setup keys and then compare settings and log.
 */
#include "core/processing/ProcessorDiagnostic.h"

#include "platform/os/OsThread.h"
#include "tests/core/processing/BootTestSupport.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <thread>
#include <vector>

namespace processor_diagnostic_test
{

using boot_testing::bootOnce;
using boot_testing::BootFolder;
using boot_testing::savedKey;
using core_testing::key;

TEST (ProcessorDiagnostic, TheTestImpulseIsAPowerOfTwoOfAtLeastTwoOrNothing)
{
    struct Case
    {
        int32_t rate;
        int32_t micros;
        int32_t length;
    };
    // The sample count is rate x micros / 1000000, truncated, then raised to a power of two: 3
    // samples give 4, 4 stay 4, 1 becomes 2. Zero and negative durations give 0. In the last row
    // the product is 48000000000, which does not fit in 32 bits.
    const Case cases[] = {
        {1000000, 0, 0}, {1000000, 3, 4}, {1000000, 4, 4}, {1000000, 1, 2}, {1000000, -7, 0},
        {44100, 10000, 512},   // 441 samples
        {44100, 22, 0},        // 0.97 samples, truncated
        {48000, 1000000, 65536}, // 48000 samples
    };
    for (const Case& row : cases)
        EXPECT_EQ (diagnosticImpulseLength (row.rate, row.micros), row.length) << row.rate << " Hz, " << row.micros << " us";
}

// A counter that the process calls advance by the cost of the variant set up.
struct FakeProcessor
{
    std::map<int16_t, int32_t> samplesPerCall; // what configure answers
    std::map<int16_t, uint64_t> costPerCall;
    int16_t current = -1;
    uint64_t clock = 1000;
    std::map<int16_t, int64_t> calls;
    std::vector<std::string> lines;

    // The callbacks capture `this`, so the fake must outlive the timing it returns. `configure`
    // has to run first, as it sets the variant whose cost each call adds.
    VariantTiming timing()
    {
        VariantTiming t;
        t.configure = [this] (int16_t v) {
            current = v;
            return samplesPerCall[v];
        };
        t.processOnce = [this] {
            ++calls[current];
            clock += costPerCall[current];
        };
        t.counter = [this] { return clock; };
        t.log = [this] (const Text& line) { lines.push_back (line.toStdString()); };
        return t;
    }
};

TEST (ProcessorDiagnostic, TheFewestCountsWinAndATieKeepsTheEarlierVariant)
{
    FakeProcessor p;
    for (int16_t v = 1; v <= 5; ++v)
        p.samplesPerCall[v] = v == 2 || v == 5 ? 2 : 1;
    // Per DSP buffer of 1024 samples: 1: 2048, 2: 1024, 3: 1024, 4: 3072, 5: 1024.
    p.costPerCall = {{1, 2}, {2, 2}, {3, 1}, {4, 3}, {5, 2}};
    EXPECT_EQ (fastestVariant ({1, 2, 3, 4, 5}, 1024, p.timing()), 2);
    EXPECT_EQ (p.calls[1], 20 * 1024);
    EXPECT_EQ (p.calls[2], 20 * 512);
    // Each variant logs one line here, so index 1 belongs to variant 2. The clock starts at 1000
    // and keeps running, so the result must be a difference of two readings.
    EXPECT_EQ (p.lines[1], "result 20480"); // 20 x 512 calls of 2 counts
    EXPECT_EQ (fastestVariant ({3, 5, 2}, 1024, p.timing()), 3);
}

// Without a call between them, the two counter readings of a variant that
// cannot run would beat every real measurement.
TEST (ProcessorDiagnostic, AVariantThatCannotBeSetUpOrWhoseCallOutgrowsTheDspBufferIsNotMeasured)
{
    FakeProcessor p;
    // One call of variant 2 would take 2048 samples, twice the buffer; 0 and -1 are answers of a
    // failed setup. Variant 1 wins although its calls cost the most.
    p.samplesPerCall = {{1, 1}, {2, 2048}, {3, 0}, {4, -1}};
    p.costPerCall = {{1, 5}, {2, 1}, {3, 1}, {4, 1}};
    EXPECT_EQ (fastestVariant ({1, 2, 3, 4}, 1024, p.timing()), 1);
    EXPECT_EQ (p.calls.count (2), 0u);
    EXPECT_EQ (p.calls.count (3), 0u);
    EXPECT_EQ (p.lines[1], "variant 2 not measured");

    FakeProcessor none;
    none.samplesPerCall = {{1, 4096}};
    EXPECT_EQ (fastestVariant ({1}, 1024, none.timing()), -1);
    EXPECT_EQ (fastestVariant ({}, 1024, none.timing()), -1);
}

// The boot times the variants when the setup names none, stores the
// fastest, saves it, and leaves the booting thread on its processors.
TEST (ProcessorDiagnostic, TheBootTimesTheVariantsAndRestoresTheThreadsProcessors)
{
    BootFolder f (boot_testing::baseKeys (false) + key ("LTIMED", "100"));
    CountedRef<ProcessingCore> core = f.makeCore();
    ASSERT_TRUE (core->settings().oTimedAbsent);
    uint64_t before = 0;
    uint64_t after = 0;
    // Affinity belongs to a thread, so both readings are taken on the booting thread itself; the
    // join makes them visible here.
    std::thread booting ([&] {
        before = os::currentThreadAffinity();
        EXPECT_TRUE (bootOnce (*core, true).result);
        after = os::currentThreadAffinity();
    });
    booting.join();
    EXPECT_EQ (after, before);
    // Which variant wins depends on the machine, so only the range is checked, and the saved key
    // is compared with the setting in memory.
    EXPECT_GE (core->settings().oTimed, 1);
    EXPECT_LE (core->settings().oTimed, 5);
    EXPECT_EQ (savedKey (f.read ("ZORVAN2.XML"), "OTIMED"), std::to_string (core->settings().oTimed));
    EXPECT_TRUE (core_testing::holdsInOrder (f.log(), {"diagnostic starts", "testing optimization 1", "result ",
                                                       "testing optimization 5", "result ", "diagnostic ends"}));
    EXPECT_FALSE (core->isInStandby()); // the boot went on to the start
}

TEST (ProcessorDiagnostic, NothingMeasuredKeepsTimedVariantAndSaysSo)
{
    BootFolder f (boot_testing::baseKeys (false) + key ("LTIMED", "-1"));
    CountedRef<ProcessingCore> core = f.makeCore();
    ASSERT_TRUE (bootOnce (*core, true).result);
    EXPECT_EQ (core->settings().oTimed, 3);
    EXPECT_TRUE (f.logged ("***ERROR***> diagnostic: no variant measured, OTIMED stays 3"));
}

} // namespace processor_diagnostic_test
