// The panel's side of the host's control ports: which of the effect's
// reports go to the host, and which port events are the host's moves, in
// the orders hosts deliver them (with and without handing the UI's writes
// back), and the notes of writes that PortEchoes keeps for both sides.
#include "lv2/ui/ControlPortSync.h"
#include "lv2/PortEchoes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <thread>
#include <vector>

namespace control_port_sync_test
{

using zorvan_lv2::ControlPortSync;
using zorvan_lv2::PortEchoes;

// One step of a session: the effect reports a value (its count moves), or
// the host sends a port event; what the panel should do with it.
struct Step
{
    enum Kind
    {
        report,
        portEvent
    } kind;
    float value;
    bool acted; // report: written to the host; port event: taken as the host's move
};

// The steps of one session run in order against a single ControlPortSync, so what a step expects
// depends on the values and writes before it.
struct Session
{
    std::string name;
    std::vector<Step> steps;
};

TEST (ControlPortSync, decidesWhatGoesToTheHostAndWhatIsTheHostsMove)
{
    using K = Step::Kind;
    // In the session where the host hands back only the last write, 0.9 and 0.8 are written, then
    // the event 0.8 uses up its own note and the older 0.9; the 0.9 that follows therefore matches
    // nothing and counts as a move. Where nothing is handed back, the move to 0.25 voids the note
    // of 0.5, so the later 0.5 is a move too.
    const std::vector<Session> sessions = {
        { "the first port event is the host's value as the panel opens, a repeat of it no move",
            { { K::portEvent, 0.2f, false }, { K::portEvent, 0.2f, false }, { K::portEvent, 0.3f, true } } },
        { "a drag whose echoes come back late never sets the effect back",
            { { K::portEvent, 1.0f, false }, { K::report, 0.9f, true }, { K::report, 0.8f, true }, { K::portEvent, 0.9f, false },
                { K::report, 0.7f, true }, { K::portEvent, 0.8f, false }, { K::portEvent, 0.7f, false } } },
        { "a host that hands back only the last of several writes",
            { { K::portEvent, 1.0f, false }, { K::report, 0.9f, true }, { K::report, 0.8f, true }, { K::portEvent, 0.8f, false },
                { K::portEvent, 0.9f, true } } },
        { "a host that never hands writes back: its later move to a value written long before is a move",
            { { K::portEvent, 1.0f, false }, { K::report, 0.5f, true }, { K::portEvent, 0.25f, true },
                { K::portEvent, 0.5f, true } } },
        { "a report of the value the port holds is not written",
            { { K::portEvent, 0.4f, false }, { K::report, 0.4f, false }, { K::report, 0.6f, true },
                { K::report, 0.6f, false } } },
        { "the host's move reported back by the effect is not written back",
            { { K::portEvent, 0.4f, false }, { K::portEvent, 0.1f, true }, { K::report, 0.1f, false } } },
        { "a report before any port event is written", { { K::report, 0.3f, true }, { K::portEvent, 0.3f, false } } },
    };
    for (const Session& session : sessions)
    {
        SCOPED_TRACE (session.name);
        // A new object for each session, with its counts at zero, keeps notes and port values from
        // leaking into the next one.
        ControlPortSync sync ({});
        uint32_t count = 0;
        for (size_t i = 0; i < session.steps.size (); ++i)
        {
            const Step& step = session.steps[i];
            // Only the report branch evaluates ++count, so each report carries a new count,
            // starting at 1, and is judged by its value alone.
            const bool acted
                = step.kind == Step::report ? sync.takeReport (2, ++count, step.value) : sync.takePortEvent (2, step.value);
            EXPECT_EQ (acted, step.acted) << "step " << i;
        }
        // The steps touch port 2 only; NaN stands for a port whose value is not known yet.
        EXPECT_TRUE (std::isnan (sync.portValue (3))) << "another port knows nothing";
    }
}

TEST (ControlPortSync, reportsBeforeThePanelOpenedOrWithoutANewCountAreNotWritten)
{
    std::array<uint32_t, ControlPortSync::parameterCount> counts {};
    // Parameter 1 had already reported seven times when the panel opened, so count 7 is old and 8
    // is the first new one.
    counts[1] = 7;
    ControlPortSync sync (counts);
    EXPECT_FALSE (sync.takeReport (1, 7, 0.5f)) << "reported before the panel opened";
    EXPECT_TRUE (sync.takeReport (1, 8, 0.5f));
    // The value differs from 0.5 but the count does not, which shows that the count decides
    // whether there is a report.
    EXPECT_FALSE (sync.takeReport (1, 8, 0.75f)) << "no new report";
    EXPECT_FALSE (sync.takeReport (1, 9, std::nanf (""))) << "nothing reported";
    EXPECT_FALSE (sync.takeReport (ControlPortSync::parameterCount, 1, 0.5f)) << "no such port";
    EXPECT_FALSE (sync.takePortEvent (ControlPortSync::parameterCount, 0.5f));
    EXPECT_FALSE (sync.takePortEvent (1, std::nanf ("")));
    // The refused calls, NaN among them, leave the 0.5 written at count 8 in place.
    EXPECT_EQ (sync.portValue (1), 0.5f);
}

TEST (PortEchoes, takesANoteAndEveryOlderOneForgetsOnAMoveAndDropsWhatThePortHolds)
{
    PortEchoes<2, 4> echoes;
    for (const float value : { 0.1f, 0.2f, 0.3f })
        EXPECT_TRUE (echoes.note (0, value));
    EXPECT_FALSE (echoes.takeEcho (1, 0.2f)) << "another port";
    // Taking 0.2 also removes the older 0.1, so only 0.3 stays pending.
    EXPECT_TRUE (echoes.takeEcho (0, 0.2f));
    EXPECT_EQ (echoes.pending (0), 1u);
    EXPECT_FALSE (echoes.takeEcho (0, 0.1f)) << "older than the echo taken";
    EXPECT_TRUE (echoes.takeEcho (0, 0.3f));
    EXPECT_EQ (echoes.pending (0), 0u);

    for (const float value : { 0.5f, 0.5f, 0.6f })
        echoes.note (0, value);
    // Both leading 0.5 notes go, and dropping stops at 0.6, the first that differs.
    echoes.dropLeading (0, 0.5f);
    EXPECT_EQ (echoes.pending (0), 1u);
    echoes.forget (0);
    EXPECT_FALSE (echoes.takeEcho (0, 0.6f));

    // Full: the newest is dropped; the ring goes round many times.
    for (int i = 0; i < 4; ++i)
        EXPECT_TRUE (echoes.note (1, static_cast<float> (i)));
    EXPECT_FALSE (echoes.note (1, 9.0f));
    // 3.0 is the newest of the four notes kept, so taking it empties the port for the rounds
    // below.
    EXPECT_TRUE (echoes.takeEcho (1, 3.0f));
    // Each round adds two notes and takes the second, which clears both: 2000 notes pass through
    // four slots.
    for (int round = 0; round < 1000; ++round)
    {
        ASSERT_TRUE (echoes.note (1, static_cast<float> (round)));
        ASSERT_TRUE (echoes.note (1, static_cast<float> (round) + 0.5f));
        ASSERT_TRUE (echoes.takeEcho (1, static_cast<float> (round) + 0.5f));
    }
    EXPECT_FALSE (echoes.note (7, 1.0f)) << "no such port";
}

TEST (PortEchoes, aWriterAndAReaderOnTwoThreadsSeeEveryNoteInOrder)
{
    PortEchoes<1, 64> echoes;
    constexpr int count = 20000;
    std::thread writer (
        [&]
        {
            // note returns false while the 64 slots are full, so the writer retries the same value
            // until the reader makes room. Whole numbers up to 20000 are exact in a float, so the
            // comparison by value is reliable.
            for (int i = 1; i <= count; ++i)
                while (!echoes.note (0, static_cast<float> (i)))
                    std::this_thread::yield ();
        });
    int taken = 0;
    // expected advances only after a match. A miss must leave the notes untouched, since the
    // reader often asks before the writer has got there.
    for (int expected = 1; expected <= count;)
        if (echoes.takeEcho (0, static_cast<float> (expected)))
        {
            ++taken;
            ++expected;
        }
        else
            std::this_thread::yield ();
    writer.join ();
    EXPECT_EQ (taken, count);
}

} // namespace control_port_sync_test
