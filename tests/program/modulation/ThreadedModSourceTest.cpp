#include "program/modulation/RangedValue.h"

#include <atomic>
#include <cmath>
#include <gtest/gtest.h>
#include <thread>

namespace threaded_mod_source_test
{

// The tick writes a source while the display reads an input bound to it.
TEST (ThreadedModSource, AValueWrittenOnOneThreadReadsWholeThroughABoundInputOnAnother)
{
    constexpr int writes = 1000000;
    auto table = makeCounted<ModSourceTable>();
    RangedValue input (Text ("In"), Text ("In"), Text ("-"), -1.0, 1.0, table);
    input.setText (Text ("LFO3"), 0.0, writes);
    CountedRef<ModSource> lfo = table->find (Text ("LFO3"));
    lfo->setValue (-1.0);

    std::atomic<bool> done {false};
    std::thread producer ([&] {
        for (int i = 1; i <= writes; ++i)
            lfo->setValue (static_cast<double> (i) / writes * 2.0 - 1.0);
        done.store (true, std::memory_order_release);
    });

    // On 0..writes the input's value is i: a whole number that never goes back.
    double previous = 0.0;
    int reads = 0;
    bool wholeAndOrdered = true;
    while (! done.load (std::memory_order_acquire) || reads == 0)
    {
        const double v = input.value();
        wholeAndOrdered = wholeAndOrdered && v >= previous && v <= writes && std::abs (v - std::round (v)) < 1e-6;
        previous = v;
        ++reads;
    }
    producer.join();
    EXPECT_TRUE (wholeAndOrdered);
    EXPECT_EQ (input.value(), double (writes));
    EXPECT_EQ (input.lastValue(), double (writes));
}

} // namespace threaded_mod_source_test
