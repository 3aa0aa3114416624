// Nothing the panel does reaches the audio: an LV2 instance hosted
// in-process plays a stereo click track through a session of a musician's
// changes (responses chosen through the file property as a host's generic
// controls choose them and from the panel's loader, program changes, a
// state saved and restored, the patch:Get of a host's generic controls)
// while its panel is open in an X window (meters read, the display and the
// listener running) and while it is closed. Free-wheeling, the two renders
// are the same to the last bit, at 256-frame blocks and at varying ones,
// and no sample goes beyond what the programs can give. Under
// AddressSanitizer the pools are poisoned (a store into a guard, a freed
// block or a spare slot stops the run), and ZORVAN_POOL_CHECK's patterns
// look for the same stores in every build.
#include "plugin/HostedEffect.h"
#include "tests/lv2/HostedInstance.h"
#include "tests/support/ScopedVariable.h"
#include "tests/support/Sanitizers.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>
// Xlib after the test framework: its macros (None, Bool) would break it.
#include <X11/Xlib.h>

#include <atomic>
#include <cmath>
#include <random>
#include <thread>

namespace lv2_panel_stores_test
{

using namespace lv2_instance_testing;

// A response whose decay and colour come from a seed: channels interleaved.
std::vector<float> decayingNoise (uint32_t frames, uint16_t channels, double decaySeconds, uint32_t fileRate, uint32_t seed)
{
    std::mt19937 random (seed);
    std::uniform_real_distribution<float> noise (-1.0f, 1.0f);
    std::vector<float> samples (static_cast<size_t> (frames) * channels);
    for (uint32_t i = 0; i < frames; ++i)
        for (uint16_t c = 0; c < channels; ++c)
            samples[i * channels + c]
                = 0.5f * noise (random) * static_cast<float> (std::exp (-static_cast<double> (i) / (decaySeconds * fileRate)));
    return samples;
}

// The musician's files: a hall, a cabinet at 44.1 kHz, a long one at 96 kHz.
struct Responses
{
    explicit Responses (const testing_support::TempFolder& temp)
        : hall (temp.file ("Hall.wav")), cabinet (temp.file ("Cabinet.wav")), plate (temp.file ("Long Plate.wav"))
    {
        writeResponseFile (hall, decayingNoise (96000, 2, 0.4, 48000, 1), 2, 48000);
        writeResponseFile (cabinet, decayingNoise (4410, 1, 0.01, 44100, 2), 1, 44100);
        writeResponseFile (plate, decayingNoise (576000, 2, 1.0, 96000, 3), 2, 96000);
    }
    std::string hall, cabinet, plate;
};

// What happens at a block of the session.
struct Change
{
    enum class Kind { fileProperty, panelLoad, program, saveState, restoreState, patchGets };
    double atSeconds;
    Kind kind;
    std::string file; // fileProperty, panelLoad
    int32_t location = 0; // program
};

std::vector<Change> session (const Responses& files)
{
    using Kind = Change::Kind;
    return {
        {0.5, Kind::fileProperty, files.hall},
        {1.0, Kind::patchGets, {}},
        {1.5, Kind::panelLoad, files.cabinet},
        {2.5, Kind::program, {}, 1},
        {3.0, Kind::saveState, {}},
        {3.5, Kind::fileProperty, files.plate},
        {5.0, Kind::restoreState, {}},
        {5.5, Kind::panelLoad, files.hall},
        {6.5, Kind::program, {}, 3},
        {7.0, Kind::fileProperty, files.cabinet},
    };
}

constexpr double sessionSeconds = 8.0;

// A stereo click track: a click on each beat at 120 bpm, the right one
// softer and a sample later.
std::vector<float> clickTrack (size_t frames, int channel)
{
    std::vector<float> clicks (frames, 0.0f);
    for (size_t at = channel; at < frames; at += static_cast<size_t> (rate / 2))
        clicks[at] = channel == 0 ? 0.8f : 0.5f;
    return clicks;
}

// The panel open in an X window of the test's, as an LV2 UI opens it, with
// the window thread idling it every 20 ms.
class OpenPanel
{
public:
    explicit OpenPanel (HostedInstance& host) : effect (host.plugin ().hostedEffect ())
    {
        display = XOpenDisplay (nullptr);
        if (display == nullptr)
            return;
        window = XCreateSimpleWindow (display, DefaultRootWindow (display), 0, 0, 931, 279, 0, 0, 0);
        XMapWindow (display, window);
        XSync (display, False);
        opened = effect.dispatch (vst::EffectOpcode::editorOpen, 0, 0, reinterpret_cast<void*> (static_cast<uintptr_t> (window)))
            != 0;
        idler = std::thread ([this] {
            while (!stopping.load ())
            {
                effect.dispatch (vst::EffectOpcode::editorIdle);
                std::this_thread::sleep_for (std::chrono::milliseconds (20));
            }
        });
    }
    ~OpenPanel ()
    {
        stopping.store (true);
        if (idler.joinable ())
            idler.join ();
        if (opened)
            effect.dispatch (vst::EffectOpcode::editorClose);
        if (display != nullptr)
        {
            XDestroyWindow (display, window);
            XCloseDisplay (display);
        }
    }
    bool isOpen () const { return opened; }

private:
    HostedEffect& effect;
    Display* display = nullptr;
    Window window = 0;
    bool opened = false;
    std::atomic<bool> stopping { false };
    std::thread idler;
};

struct Render
{
    std::vector<float> channels[2];
    bool complete = false;
};

// The session on a fresh user folder, in blocks of 256 frames (seed 0) or
// of seeded sizes from 1 to the largest block.
Render playSession (const std::string& dataHome, const Responses& files, bool panelOpen, uint32_t seed)
{
    Render render;
    HostedInstance host (dataHome);
    EXPECT_TRUE (host.isValid ());
    if (!host.isValid ())
        return render;
    std::unique_ptr<OpenPanel> panel;
    if (panelOpen)
    {
        panel = std::make_unique<OpenPanel> (host);
        EXPECT_TRUE (panel->isOpen ());
    }
    const auto frames = static_cast<size_t> (sessionSeconds * rate);
    const std::vector<float> left = clickTrack (frames, 0);
    const std::vector<float> right = clickTrack (frames, 1);
    std::mt19937 random (seed);
    std::uniform_int_distribution<uint32_t> varying (1, HostedInstance::largestBlock);
    const std::vector<Change> changes = session (files);
    size_t next = 0;
    State saved;
    for (size_t at = 0; at < frames;)
    {
        while (next < changes.size () && changes[next].atSeconds * rate <= static_cast<double> (at))
        {
            const Change& change = changes[next++];
            switch (change.kind)
            {
                case Change::Kind::fileProperty: host.chooseFile (change.file); break;
                case Change::Kind::panelLoad: EXPECT_TRUE (loadFromPanel (host, change.file)) << change.file; break;
                case Change::Kind::program: host.setControl (ports::program, static_cast<float> (change.location)); break;
                case Change::Kind::saveState: saved = host.save (); break;
                case Change::Kind::restoreState: EXPECT_EQ (host.restore (saved), LV2_STATE_SUCCESS); break;
                case Change::Kind::patchGets: host.askFileProperty (); break;
            }
        }
        const auto blockFrames
            = static_cast<uint32_t> (std::min<size_t> (seed == 0 ? block : varying (random), frames - at));
        host.run (left, right, at, render.channels, blockFrames);
        at += blockFrames;
    }
    render.complete = true;
    return render;
}

// The first frame where the two renders differ in their bits, or -1.
int64_t firstDifference (const Render& a, const Render& b, int& channel)
{
    for (channel = 0; channel < 2; ++channel)
    {
        const std::vector<float>& x = a.channels[channel];
        const std::vector<float>& y = b.channels[channel];
        if (x.size () != y.size ())
            return static_cast<int64_t> (std::min (x.size (), y.size ()));
        for (size_t i = 0; i < x.size (); ++i)
            if (std::memcmp (&x[i], &y[i], sizeof (float)) != 0)
                return static_cast<int64_t> (i);
    }
    return -1;
}

size_t differingSamples (const Render& a, const Render& b)
{
    size_t count = 0;
    for (int c = 0; c < 2; ++c)
        for (size_t i = 0; i < std::min (a.channels[c].size (), b.channels[c].size ()); ++i)
            count += std::memcmp (&a.channels[c][i], &b.channels[c][i], sizeof (float)) != 0 ? 1 : 0;
    return count;
}

TEST (Lv2PanelStores, ASessionPlaysTheSameToTheLastBitWithThePanelOpenAndClosed)
{
    if (std::getenv ("DISPLAY") == nullptr)
        GTEST_SKIP () << "needs an X display (Xvfb)";
    const testing_support::ScopedVariable checks ("ZORVAN_POOL_CHECK", "1");
    // Measured FFT plans would swap in during a render and round otherwise.
    const testing_support::ScopedVariable estimatesOnly ("ZORVAN_FFT_WISDOM", "0");
    testing_support::TempFolder temp;
    const Responses files (temp);
    // Seed 0: blocks of 256 frames; the others: seeded sizes from 1 to 1024.
    // Under a sanitizer, several times slower, the varying blocks alone.
    const std::vector<uint32_t> seeds = testing_support::underSanitizer ? std::vector<uint32_t> { 7u } : std::vector<uint32_t> { 0u, 7u };
    for (const uint32_t seed : seeds)
    {
        SCOPED_TRACE (seed == 0 ? "blocks of 256" : "varying blocks");
        const std::string name = std::to_string (seed);
        const Render closed = playSession (temp.file ("closed-" + name), files, false, seed);
        const Render open = playSession (temp.file ("open-" + name), files, true, seed);
        ASSERT_TRUE (closed.complete && open.complete);
        int channel = 0;
        const int64_t differs = firstDifference (closed, open, channel);
        EXPECT_EQ (differs, -1) << "channel " << channel << ": " << closed.channels[channel][differs] << " closed, "
                                << open.channels[channel][differs] << " open; " << differingSamples (closed, open)
                                << " samples differ";
        // The factory programs and the imports keep pink noise within 3 dB
        // and below -1 dBFS; a click of 0.8 through them stays below 1.
        for (const Render* render : { &closed, &open })
            for (const std::vector<float>& samples : render->channels)
                for (size_t i = 0; i < samples.size (); ++i)
                    ASSERT_LT (std::fabs (samples[i]), 1.0f) << "frame " << i;
    }
}

} // namespace lv2_panel_stores_test
