// The control port as hosts fill it, through our lilv host in offline
// (free-wheeling) runs: a file chosen by patch:Set, patch:Get, a tempo and
// a MIDI program change, in sequences whose unit field holds 0,
// atom:frameTime, atom:beatTime or a value a host left uninitialised
// (Ardour 7's GUI left 233): each plays exactly as the sequence stamped in
// frames does, and the host is answered and told the file.
#include "tests/lv2/Lv2TestSupport.h"
#include "tests/plugin/ImportTestSupport.h"

#include <filesystem>

namespace lv2_control_events_test
{

using namespace lv2_testing;

constexpr int32_t rate = 48000;
constexpr int32_t block = 256;
constexpr int32_t fileImpulseFrame = 40000; // the file's program plays alone by then
constexpr int32_t switchBlock = 190; // the MIDI program change to location 1
constexpr int32_t switchFrameInBlock = 10;
constexpr int32_t plateImpulseFrame = switchBlock * block + 36000; // location 1 plays alone by then
constexpr int32_t totalFrames = plateImpulseFrame + 6000;

struct EventRun
{
    Channels output;
    std::vector<std::string> answeredInFirstBlock; // patch:Get's reply
    std::vector<std::string> toldInSecondBlock; // the chosen file
};

// One instance on a fresh data home; unit: the sequences' unit field (none:
// as forged, atom:frameTime); withEvents false: no event at all.
EventRun runWithEvents (LilvTestHost& lv2, const std::string& file, std::optional<uint32_t> unit, bool withEvents)
{
    DataHome home;
    Channels input (2, std::vector<float> (totalFrames, 0.0f));
    input[0][fileImpulseFrame] = 1.0f;
    input[1][plateImpulseFrame] = 1.0f;
    EventRun run;
    std::unique_ptr<LilvTestInstance> instance = lv2.instantiate (rate, block, true, WorkerMode::thread);
    EXPECT_NE (instance, nullptr);
    if (instance == nullptr)
        return run;
    instance->activate ();
    instance->setControl ("freewheel", 1.0f);
    if (unit)
        instance->setSequenceUnit (*unit);
    run.output.resize (2);
    for (int32_t n = 0, offset = 0; offset < totalFrames; ++n, offset += block)
    {
        std::vector<MidiAt> midi;
        int32_t patchGets = 0;
        if (withEvents && n == 0)
        {
            instance->setProperty (fileSet (file));
            instance->setTempo (0, 96.0);
            patchGets = 1;
        }
        if (withEvents && n == switchBlock)
            selectLocation (midi, switchFrameInBlock, 1);
        instance->run (input, offset, std::min (block, totalFrames - offset), run.output, midi, patchGets);
        if (n == 0)
            run.answeredInFirstBlock = instance->filesTold ();
        if (n == 1)
            run.toldInSecondBlock = instance->filesTold ();
    }
    return run;
}

double largestInRange (const Channels& a, const Channels& b, int32_t from, int32_t to)
{
    double largest = 0.0;
    for (size_t c = 0; c < 2; ++c)
        for (int32_t i = from; i < to; ++i)
            largest = std::max (
                largest, std::fabs (static_cast<double> (a[c][static_cast<size_t> (i)]) - b[c][static_cast<size_t> (i)]));
    return largest;
}

TEST (Lv2ControlEvents, everyEventPlaysWhateverTheSequencesUnitHolds)
{
    testing_support::TempFolder work;
    const std::string file = work.file ("Hall.wav");
    host::writeWaveFile (file,
        { import_testing::roomResponse (21, rate, 0.1, 4, 0.8), import_testing::roomResponse (22, rate, 0.1, 6, -0.7) }, rate,
        host::SampleFormat::float32);

    LilvTestHost lv2 (bundleFolder ());
    UriMap& uris = lv2.uris ();
    const EventRun stamped = runWithEvents (lv2, file, std::nullopt, true);
    const EventRun without = runWithEvents (lv2, file, std::nullopt, false);
    // The stamped run heard the file, then location 1.
    EXPECT_GT (largestInRange (stamped.output, without.output, fileImpulseFrame, switchBlock * block), 0.01);
    EXPECT_GT (largestInRange (stamped.output, without.output, plateImpulseFrame, totalFrames), 0.01);
    EXPECT_EQ (stamped.answeredInFirstBlock, std::vector<std::string> { "" });
    EXPECT_EQ (stamped.toldInSecondBlock, std::vector<std::string> { file });

    const struct
    {
        const char* name;
        uint32_t unit;
    } units[] = {
        { "0", 0 },
        { "atom:beatTime", uris.map (LV2_ATOM__beatTime) },
        { "233, as Ardour's GUI left it", 233 },
        { "0xA5A5A5A5, a junk-filled buffer", 0xA5A5A5A5u },
    };
    for (const auto& unit : units)
    {
        SCOPED_TRACE (unit.name);
        const EventRun got = runWithEvents (lv2, file, unit.unit, true);
        EXPECT_LE (largestDifference (got.output, stamped.output), 1e-6);
        EXPECT_EQ (got.answeredInFirstBlock, stamped.answeredInFirstBlock);
        EXPECT_EQ (got.toldInSecondBlock, stamped.toldInSecondBlock);
    }
}

} // namespace lv2_control_events_test
