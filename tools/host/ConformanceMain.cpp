// zorvan-conformance: the host-conformance matrix. Drives a plug-in module
// through our host at several host rates and block patterns, for each
// program it is given, in the orders hosts use, and compares each impulse
// response with a reference made by another tool (the impulse response the
// program plays at rest, converted to the host rate by sox, placed as the
// program places it: see fileReference). One line per case:
//   case=<kind>@<rate>/<blocks>/p<program> result=pass|FAIL|pending error=<x> limit=<y>
// and a last line with the counts. Exit codes: 0 every case passed (pending
// ones aside), 1 usage, 2 module not loaded or a reference unreadable, 3 a
// case failed.
//
// The kinds of case (each on a fresh instance, offline process level):
//   impulse  the program selected before the first resume; an impulse's
//            whole response
//   chunk    a saved chunk of the program restored after the first resume,
//            while silence plays; the response's first window
//   switch   a MIDI program change while silence plays
//   badchunk the program's chunk, then a damaged chunk: the program plays on
//            and the instance's chunk is the good one
//   suspend  the program plays noise, then suspend and resume
// A case whose pattern is listed with --pending runs too, and is reported
// as pending (naming the fault) instead of failing the run. late=N: a
// change was heard only after N one-second waits (see heardAfterChange).
#include "foundation/Text.h"
#include "tools/host/BlockPattern.h"
#include "tools/host/PluginHost.h"
#include "tools/host/WaveFile.h"

#include <fnmatch.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace
{

constexpr int exitPassed = 0;
constexpr int exitUsage = 1;
constexpr int exitSetUp = 2;
constexpr int exitFailed = 3;

// The frames compared after a change (beyond the convolver's first
// partitions, where a change at small blocks once lost a partition), and the
// frames of audio played before it.
constexpr int64_t windowFrames = 8192;
constexpr int64_t leadFrames = 2048;
// A program chosen while audio plays fades the old one out and the new one
// in (the factory setup's 0.5 s and 0.1 s): a case compares the response
// once the change has settled.
constexpr double defaultSettleSeconds = 0.75;
constexpr int lateRoundLimit = 5;
// At the impulse response's own rate the response is the file's samples
// (largest difference over the peak). At another rate the reference is the
// file as sox converts it, timed as the program's converter times it, scaled
// by the rates' ratio (an impulse response
// keeps its frequency response, so its samples scale with the sample
// period); two converters differ near the band's edge, so both are first
// low-passed alike to 0.4 of the lower rate, and the error's RMS is taken
// over the reference's.
constexpr double sameRateLimit = 1e-6;
constexpr double convertedRateLimit = 0.01;
constexpr double comparedBandOfLowerRate = 0.4;

const char* const usageText =
    "zorvan-conformance --plugin PATH --references DIR --program N[=FILE.wav] ... [options]\n"
    "  --plugin PATH        the module (beside its setup and library)\n"
    "  --references DIR     DIR/source/FILE.wav: each program's impulse response as given,\n"
    "                       DIR/<rate>/FILE.wav: converted to each host rate (by sox)\n"
    "  --lead MS            the files in DIR/<rate> begin with MS ms before the response\n"
    "  --program N=FILE[@DB]  a memory location and the impulse response it plays at rest\n"
    "                       (repeatable); @DB: the program aligns it on its first peak above\n"
    "                       DB dB; without =FILE the program's block-1024 render is the reference\n"
    "  --rates R,R,...      host rates (default 44100,48000,96000)\n"
    "  --blocks B,B,...     fixed block sizes; vary:SEED for seeded 1..1024 (default 1,16,64,333,1024,vary:71)\n"
    "  --kinds K,K,...      impulse,chunk,switch,badchunk,suspend (default all)\n"
    "  --settle MS          audio played after a program change before the response (default 750)\n"
    "  --only PATTERN       run only the cases matching the glob (repeatable)\n"
    "  --pending PATTERN=FAULT  a case known to fail for FAULT: reported, not failed (repeatable)\n"
    "  --dump DIR           write the response and reference of each failing case to DIR\n";

struct ProgramCase
{
    int32_t location = 0;
    std::string referenceFile; // empty: the block-1024 render is the reference
    // The program aligns its impulse responses on their first peak above
    // this level (dB of full scale); NaN: no such alignment.
    double firstPeakDb = NAN;
};

struct PendingCase
{
    std::string pattern;
    std::string fault;
};

struct Options
{
    std::string plugin;
    std::string references;
    std::vector<ProgramCase> programs;
    std::vector<int32_t> rates {44100, 48000, 96000};
    std::vector<std::string> blocks {"1", "16", "64", "333", "1024", "vary:71"};
    std::vector<std::string> kinds {"impulse", "chunk", "switch", "badchunk", "suspend"};
    std::vector<std::string> only;
    std::vector<PendingCase> pending;
    double settleSeconds = defaultSettleSeconds;
    std::string dumpFolder;
    int32_t leadMilliseconds = 0;
};

using Channels = std::vector<std::vector<double>>;

std::vector<std::string> splitList (std::string_view text, char separator)
{
    std::vector<std::string> parts;
    size_t start = 0;
    while (start <= text.size())
    {
        const size_t end = std::min (text.find (separator, start), text.size());
        if (end > start)
            parts.emplace_back (text.substr (start, end - start));
        start = end + 1;
    }
    return parts;
}

std::optional<int64_t> wholeNumber (std::string_view text)
{
    int64_t value = 0;
    const auto [end, error] = std::from_chars (text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

std::optional<Options> parseOptions (int argc, char** argv)
{
    Options options;
    for (int i = 1; i < argc; ++i)
    {
        const std::string option = argv[i];
        if (i + 1 >= argc)
            return std::nullopt;
        const std::string value = argv[++i];
        if (option == "--plugin")
            options.plugin = value;
        else if (option == "--references")
            options.references = value;
        else if (option == "--program")
        {
            const size_t equals = value.find ('=');
            const auto location = wholeNumber (std::string_view (value).substr (0, equals));
            if (! location || *location < 0 || *location > 9999)
                return std::nullopt;
            ProgramCase program;
            program.location = static_cast<int32_t> (*location);
            if (equals != std::string::npos)
            {
                const std::string file = value.substr (equals + 1);
                const size_t at = file.find ('@');
                program.referenceFile = file.substr (0, at);
                if (at != std::string::npos)
                {
                    const auto decibels = wholeNumber (std::string_view (file).substr (at + 1));
                    if (! decibels || *decibels < -200 || *decibels > 0)
                        return std::nullopt;
                    program.firstPeakDb = static_cast<double> (*decibels);
                }
            }
            options.programs.push_back (program);
        }
        else if (option == "--rates")
        {
            options.rates.clear();
            for (const std::string& part : splitList (value, ','))
            {
                const auto rate = wholeNumber (part);
                if (! rate || *rate < 8000 || *rate > 384000)
                    return std::nullopt;
                options.rates.push_back (static_cast<int32_t> (*rate));
            }
        }
        else if (option == "--blocks")
            options.blocks = splitList (value, ',');
        else if (option == "--kinds")
            options.kinds = splitList (value, ',');
        else if (option == "--settle")
        {
            const auto millis = wholeNumber (value);
            if (! millis || *millis < 0 || *millis > 10000)
                return std::nullopt;
            options.settleSeconds = static_cast<double> (*millis) / 1000.0;
        }
        else if (option == "--lead")
        {
            const auto millis = wholeNumber (value);
            if (! millis || *millis < 0 || *millis > 1000)
                return std::nullopt;
            options.leadMilliseconds = static_cast<int32_t> (*millis);
        }
        else if (option == "--dump")
            options.dumpFolder = value;
        else if (option == "--only")
            options.only.push_back (value);
        else if (option == "--pending")
        {
            const size_t equals = value.find ('=');
            if (equals == std::string::npos || equals == 0)
                return std::nullopt;
            options.pending.push_back ({value.substr (0, equals), value.substr (equals + 1)});
        }
        else
            return std::nullopt;
    }
    if (options.plugin.empty() || options.programs.empty())
        return std::nullopt;
    return options;
}

// A block pattern by its name: a fixed size, or vary:SEED for seeded sizes
// from 1 to 1024.
std::optional<host::BlockPattern> blockPattern (const std::string& name)
{
    if (name.rfind ("vary:", 0) == 0)
    {
        const auto seed = wholeNumber (std::string_view (name).substr (5));
        if (! seed || *seed < 0)
            return std::nullopt;
        return host::BlockPattern::random (static_cast<uint64_t> (*seed), 1024);
    }
    const auto frames = wholeNumber (name);
    if (! frames || *frames < 1 || *frames > 8192)
        return std::nullopt;
    return host::BlockPattern::fixed (static_cast<int32_t> (*frames));
}

// One instance as a host drives it, offline, in blocks of one pattern that
// runs on across every stretch rendered.
class Session
{
public:
    Session (const std::string& plugin, int32_t rate, host::BlockPattern pattern)
        : blocks (pattern)
    {
        host::HostSettings settings;
        settings.sampleRate = rate;
        settings.blockSize = blocks.largest();
        settings.processLevel = vst::ProcessLevel::offline;
        settings.callLogCapacity = 0;
        instance = host::PluginHost::loadModule (plugin, settings);
        instance->open();
        instance->setSampleRate (rate);
        instance->setBlockSize (blocks.largest());
        input.assign (2, std::vector<float> (static_cast<size_t> (blocks.largest()), 0.0f));
        output.assign (2, std::vector<float> (static_cast<size_t> (blocks.largest()), 0.0f));
    }

    host::PluginHost& host() { return *instance; }

    // The stereo output of a mono input given to both inputs.
    Channels play (const std::vector<double>& signal)
    {
        Channels out (2, std::vector<double> (signal.size(), 0.0));
        size_t done = 0;
        while (done < signal.size())
        {
            const auto frames = static_cast<size_t> (std::min<int64_t> (blocks.next(), static_cast<int64_t> (signal.size() - done)));
            for (size_t i = 0; i < frames; ++i)
                input[0][i] = input[1][i] = static_cast<float> (signal[done + i]);
            float* inputs[2] = {input[0].data(), input[1].data()};
            float* outputs[2] = {output[0].data(), output[1].data()};
            instance->processReplacing (inputs, outputs, static_cast<int32_t> (frames));
            for (size_t c = 0; c < 2; ++c)
                for (size_t i = 0; i < frames; ++i)
                    out[c][done + i] = output[c][i];
            done += frames;
        }
        return out;
    }

    void setChunk (const std::string& text) { instance->setChunk (false, std::vector<uint8_t> (text.begin(), text.end())); }
    std::string chunk()
    {
        const std::vector<uint8_t> bytes = instance->getChunk (false);
        return std::string (bytes.begin(), bytes.end());
    }

    // Bank select and program change on channel 1, at the block's start.
    void programChange (int32_t location)
    {
        vst::MidiEvent events[2] {};
        const uint8_t messages[2][3] = {{0xB0, 32, static_cast<uint8_t> (location / 100)},
                                        {0xC0, static_cast<uint8_t> (location % 100), 0}};
        std::vector<uint8_t> listBytes (sizeof (vst::EventList) + 2 * sizeof (vst::Event*), 0);
        auto* list = reinterpret_cast<vst::EventList*> (listBytes.data());
        list->count = 2;
        for (int i = 0; i < 2; ++i)
        {
            events[i].type = vst::EventType::midi;
            events[i].byteSize = static_cast<int32_t> (sizeof (vst::MidiEvent) - 8);
            std::copy (messages[i], messages[i] + 3, events[i].midiData);
            list->events[i] = reinterpret_cast<vst::Event*> (&events[i]);
        }
        instance->processEvents (*list);
    }

private:
    std::unique_ptr<host::PluginHost> instance;
    host::BlockPattern blocks;
    std::vector<std::vector<float>> input;
    std::vector<std::vector<float>> output;
};

std::string selectChunk (int32_t location)
{
    return "<SETUP><SELECTEDPROGRAM>" + std::to_string (location) + "</SELECTEDPROGRAM></SETUP>";
}

// The impulse a case plays: quiet (-96 dB, a power of two so that the
// response scales back exactly), so that a program whose kernels follow the
// input level hears the silence around it; the responses are compared at
// full scale.
constexpr double impulseLevel = 1.0 / 65536.0;

std::vector<double> impulse (int64_t frames)
{
    std::vector<double> signal (static_cast<size_t> (frames), 0.0);
    signal[0] = impulseLevel;
    return signal;
}

std::vector<double> silence (int32_t rate, double seconds)
{
    return std::vector<double> (static_cast<size_t> (rate * seconds), 0.0);
}

// A windowed-sinc low-pass (Blackman window, 255 taps, unit gain at DC) at
// the given share of the rate, applied to the first frames and delayed by
// the given samples (a fraction too; 0: zero phase, the output aligned with
// the input).
constexpr int lowPassTaps = 255;

std::vector<double> lowPassed (const std::vector<double>& signal, int64_t frames, double cutoffOfRate, double delay = 0.0)
{
    constexpr int taps = lowPassTaps;
    constexpr int half = taps / 2;
    constexpr long double pi = 3.141592653589793238462643383279502884L;
    std::vector<long double> kernel (taps);
    long double sum = 0.0L;
    for (int k = 0; k < taps; ++k)
    {
        const long double x = k - half - static_cast<long double> (delay);
        const long double sinc = std::abs (x) < 1e-12L ? 2.0L * cutoffOfRate : std::sin (2.0L * pi * cutoffOfRate * x) / (pi * x);
        const long double phase = (k - static_cast<long double> (delay)) / (taps - 1);
        const long double window = phase < 0.0L || phase > 1.0L
                                       ? 0.0L
                                       : 0.42L - 0.5L * std::cos (2.0L * pi * phase) + 0.08L * std::cos (4.0L * pi * phase);
        kernel[static_cast<size_t> (k)] = sinc * window;
        sum += kernel[static_cast<size_t> (k)];
    }
    std::vector<double> out (static_cast<size_t> (frames), 0.0);
    const auto length = static_cast<int64_t> (signal.size());
    for (int64_t n = 0; n < frames; ++n)
    {
        long double acc = 0.0L;
        for (int k = 0; k < taps; ++k)
        {
            const int64_t i = n + half - k;
            if (i >= 0 && i < length)
                acc += kernel[static_cast<size_t> (k)] * signal[static_cast<size_t> (i)];
        }
        out[static_cast<size_t> (n)] = static_cast<double> (acc / sum);
    }
    return out;
}

// The position on which the program aligns an impulse response in its
// first-peak mode: scanning the left channel from the start, the largest
// value so far (the first of equals); once a value has exceeded the
// threshold, the scan stops at the first value of 0 or less. 0 when no value
// is positive.
int64_t firstPeak (const std::vector<double>& left, double threshold)
{
    int64_t position = 0;
    double largest = 0.0;
    bool exceeded = false;
    for (size_t i = 0; i < left.size(); ++i)
    {
        if (exceeded && left[i] <= 0.0)
            break;
        if (left[i] > largest)
        {
            largest = left[i];
            position = static_cast<int64_t> (i);
        }
        exceeded = exceeded || left[i] > threshold;
    }
    return position;
}

std::vector<double> noise (uint32_t seed, int64_t frames)
{
    std::mt19937 random (seed);
    std::uniform_real_distribution<double> value (-0.25, 0.25);
    std::vector<double> signal (static_cast<size_t> (frames));
    for (double& sample : signal)
        sample = value (random);
    return signal;
}

// How far a response lies from its reference over the first frames:
// at the reference's own rate the largest difference over the peak, at a
// converted rate the error's RMS over the reference's.
struct Comparison
{
    double error = 0.0;
    double limit = 0.0;
    bool passes() const { return error <= limit; } // false for NaN
};

// cutoffOfRate: 0 at the reference's own rate, else the low-pass both
// signals go through first.
Comparison compare (const Channels& givenResponse, const Channels& givenReference, int64_t frames, double cutoffOfRate)
{
    const bool convertedRate = cutoffOfRate > 0.0;
    Channels response = givenResponse;
    Channels reference = givenReference;
    if (convertedRate)
        for (size_t c = 0; c < 2; ++c)
        {
            response[c] = lowPassed (givenResponse[c], frames, cutoffOfRate);
            reference[c] = lowPassed (givenReference[c], frames, cutoffOfRate);
        }
    // The response ends at frames: the low-pass's last outputs miss what
    // follows, so they are left out.
    const int64_t compared = convertedRate ? std::max<int64_t> (frames - lowPassTaps / 2, 1) : frames;
    double peak = 0.0, largest = 0.0, errorEnergy = 0.0, referenceEnergy = 0.0;
    for (size_t c = 0; c < 2; ++c)
        for (size_t i = 0; i < static_cast<size_t> (compared); ++i)
        {
            const double expected = i < reference[c].size() ? reference[c][i] : 0.0;
            const double got = i < response[c].size() ? response[c][i] : 0.0;
            peak = std::max (peak, std::abs (expected));
            const double difference = got - expected;
            largest = std::max (largest, std::isnan (difference) ? INFINITY : std::abs (difference));
            errorEnergy += difference * difference;
            referenceEnergy += expected * expected;
        }
    if (convertedRate)
        return {referenceEnergy > 0.0 ? std::sqrt (errorEnergy / referenceEnergy) : INFINITY, convertedRateLimit};
    return {peak > 0.0 ? largest / peak : INFINITY, sameRateLimit};
}

class Matrix
{
public:
    explicit Matrix (Options given) : options (std::move (given)) {}

    int run()
    {
        for (const int32_t rate : options.rates)
            for (const std::string& blocks : options.blocks)
                for (const ProgramCase& program : options.programs)
                    runPrograms (rate, blocks, program);
        std::printf ("conformance: %d passed, %d failed, %d pending (%d of them passed)\n", passed, failed, pendingCount,
                     pendingPassed);
        return failed > 0 ? exitFailed : exitPassed;
    }

private:
    void runPrograms (int32_t rate, const std::string& blocks, const ProgramCase& program)
    {
        const int32_t ownRate = program.referenceFile.empty() ? rate : sourceRate (program);
        const double cutoff = ownRate == rate ? 0.0 : comparedBandOfLowerRate * std::min (rate, ownRate) / rate;
        const Channels& reference = referenceOf (rate, program);
        const int64_t responseFrames = static_cast<int64_t> (reference[0].size());
        for (const std::string& kind : options.kinds)
        {
            const std::string name = kind + "@" + std::to_string (rate) + "/b" + blocks + "/p" + std::to_string (program.location);
            if (! selected (name))
                continue;
            Comparison result;
            int lateRounds = 0;
            lastResponse.clear();
            try
            {
                result = runCase (kind, rate, blocks, program.location, reference, responseFrames, cutoff,
                                  pendingFor (name) == nullptr, lateRounds);
            }
            catch (const Text& error)
            {
                report (name, {INFINITY, 0.0}, error.text(), lateRounds);
                continue;
            }
            report (name, result, "", lateRounds);
            if (! result.passes() && ! options.dumpFolder.empty() && ! lastResponse.empty())
                dump (name, rate, reference);
        }
    }

    // A case's session, what its response must be, and whether it may
    // wait for a change that comes late.
    struct CaseRun
    {
        Session& session;
        const Channels& reference;
        int64_t window;
        int32_t rate;
        double cutoffOfRate;
        bool mayWait;
        int lateRounds = 0;
    };

    Comparison heard (CaseRun& run)
    {
        return judged (run.session.play (impulse (run.window)), run.reference, run.window, run.cutoffOfRate);
    }

    // The comparison, keeping the response for --dump.
    Comparison judged (Channels response, const Channels& reference, int64_t frames, double cutoffOfRate)
    {
        lastResponse = std::move (response);
        for (auto& channel : lastResponse)
            for (double& sample : channel)
                sample /= impulseLevel;
        return compare (lastResponse, reference, frames, cutoffOfRate);
    }

    void dump (const std::string& name, int32_t rate, const Channels& reference) const
    {
        std::string file = name;
        std::replace (file.begin(), file.end(), '/', '_');
        const std::string path = options.dumpFolder + "/" + file;
        try
        {
            host::writeWaveFile (path + ".response.wav", lastResponse, rate, host::SampleFormat::float64);
            host::writeWaveFile (path + ".reference.wav", reference, rate, host::SampleFormat::float64);
        }
        catch (const Text& error)
        {
            std::fprintf (stderr, "zorvan-conformance: %s\n", error.text());
        }
    }

    // The response once a change has settled. Offline, a program that a chunk
    // or a MIDI change chooses is heard once its kernels are composed on the
    // module's threads, which a busy machine can delay beyond the fades: the
    // case then gives those threads time (each round a second, at most
    // lateRoundLimit rounds, the last impulse's tail rendered away) and
    // reports how many rounds it took.
    Comparison heardAfterChange (CaseRun& run, int64_t tailFrames)
    {
        run.session.play (silence (run.rate, options.settleSeconds));
        Comparison result = heard (run);
        while (! result.passes() && run.mayWait && run.lateRounds < lateRoundLimit)
        {
            ++run.lateRounds;
            std::this_thread::sleep_for (std::chrono::seconds (1));
            run.session.play (std::vector<double> (static_cast<size_t> (tailFrames), 0.0));
            result = heard (run);
        }
        return result;
    }

    Comparison runCase (const std::string& kind, int32_t rate, const std::string& blocks, int32_t location,
                        const Channels& reference, int64_t responseFrames, double cutoffOfRate, bool mayWait,
                        int& lateRounds)
    {
        const int64_t window = std::min (windowFrames, responseFrames);
        // The program's saved chunk comes from an instance of its own, made
        // before this case's.
        const std::string saved = kind == "chunk" || kind == "badchunk" ? savedChunk (rate, location) : std::string();
        Session session (options.plugin, rate, *blockPattern (blocks));
        CaseRun run {session, reference, window, rate, cutoffOfRate, mayWait};
        Comparison result {INFINITY, 0.0};
        if (kind == "impulse")
        {
            session.setChunk (selectChunk (location));
            session.host().resume();
            result = judged (session.play (impulse (responseFrames)), reference, responseFrames, cutoffOfRate);
        }
        else if (kind == "chunk")
        {
            session.host().resume();
            session.play (std::vector<double> (leadFrames, 0.0));
            session.setChunk (saved);
            result = heardAfterChange (run, responseFrames);
        }
        else if (kind == "switch")
        {
            session.host().resume();
            session.play (std::vector<double> (leadFrames, 0.0));
            session.programChange (location);
            result = heardAfterChange (run, responseFrames);
        }
        else if (kind == "badchunk")
        {
            session.host().resume();
            session.setChunk (saved);
            if (heardAfterChange (run, responseFrames).passes())
                session.play (std::vector<double> (static_cast<size_t> (responseFrames), 0.0));
            const std::string good = session.chunk();
            // Refused whole: nothing fades, the next block plays on.
            session.setChunk ("<SETUP><SELECTEDPROGRAM>-1</SELECTEDPROGRAM></SETUP>");
            if (session.chunk() != good)
                throw Text ("the damaged chunk changed the instance's chunk");
            result = heard (run);
        }
        else if (kind == "suspend")
        {
            session.setChunk (selectChunk (location));
            session.host().resume();
            session.play (noise (71, leadFrames));
            session.host().suspend();
            session.host().resume();
            result = heard (run);
        }
        else
            throw Text ("unknown kind of case");
        lateRounds = run.lateRounds;
        return result;
    }

    // The chunk an instance at this rate saves while it plays the program
    // (made once per rate and program).
    std::string savedChunk (int32_t rate, int32_t location)
    {
        const std::string key = std::to_string (rate) + "/" + std::to_string (location);
        for (const auto& [name, text] : chunks)
            if (name == key)
                return text;
        Session source (options.plugin, rate, host::BlockPattern::fixed (1024));
        source.setChunk (selectChunk (location));
        source.host().resume();
        source.play (std::vector<double> (1024, 0.0));
        chunks.emplace_back (key, source.chunk());
        return chunks.back().second;
    }

    // The rate of the impulse response as the program gives it.
    int32_t sourceRate (const ProgramCase& program) const
    {
        return host::readWaveFile (options.references + "/source/" + program.referenceFile).sampleRate;
    }

    // What the program plays at this rate (made once per rate and program):
    // its impulse response as the reference converter gives it, with the
    // program's timing and alignment, scaled by the rates' ratio.
    const Channels& referenceOf (int32_t rate, const ProgramCase& program)
    {
        const std::string key = std::to_string (rate) + "/" + std::to_string (program.location);
        for (const auto& [name, channels] : references)
            if (name == key)
                return channels;
        Channels reference = program.referenceFile.empty() ? renderedReference (rate, program) : fileReference (rate, program);
        const int32_t ownRate = program.referenceFile.empty() ? rate : sourceRate (program);
        for (auto& channel : reference)
            for (double& sample : channel)
                sample *= static_cast<double> (ownRate) / rate;
        references.emplace_back (key, std::move (reference));
        return references.back().second;
    }

    // The program's converter takes each output sample at the end of its
    // period: output t is the input's signal at (t + 1) / outRate - 1 / inRate
    // (each interpolating or resampling stage does so, and over a chain the
    // stages' offsets add up to that; the plans between the rates here have
    // only such stages, a plan of one decimation would take t at t / outRate),
    // where sox's linear-phase conversion takes it at t / outRate. So the reference is sox's, delayed by outRate / inRate - 1
    // samples (band-limited at the rate's Nyquist), and then, like the
    // program's, it starts at its first peak.
    Channels fileReference (int32_t rate, const ProgramCase& program)
    {
        const host::WaveAudio wave
            = host::readWaveFile (options.references + "/" + std::to_string (rate) + "/" + program.referenceFile);
        if (wave.channels.empty() || wave.channels.size() > 2 || wave.sampleRate != rate)
            throw Text (program.referenceFile + " at " + std::to_string (rate) + " Hz: not a mono or stereo file at that rate");
        // A mono impulse response plays on both channels.
        Channels reference {wave.channels.front(), wave.channels.back()};
        const int32_t ownRate = sourceRate (program);
        if (ownRate != rate)
        {
            const double delay = static_cast<double> (rate) / ownRate - 1.0;
            const auto frames = static_cast<int64_t> (reference[0].size());
            for (auto& channel : reference)
                channel = lowPassed (channel, frames, 0.5, delay);
        }
        const auto lead = std::min (static_cast<size_t> (int64_t (rate) * options.leadMilliseconds / 1000), reference[0].size());
        for (auto& channel : reference)
            channel.erase (channel.begin(), channel.begin() + static_cast<std::ptrdiff_t> (lead));
        if (! std::isnan (program.firstPeakDb))
        {
            const int64_t peak = firstPeak (reference[0], std::pow (10.0, program.firstPeakDb / 20.0));
            for (auto& channel : reference)
                channel.erase (channel.begin(), channel.begin() + peak);
        }
        return reference;
    }

    // No single impulse response: the program's own response at this rate,
    // block 1024, selected before the first resume.
    Channels renderedReference (int32_t rate, const ProgramCase& program)
    {
        Session session (options.plugin, rate, host::BlockPattern::fixed (1024));
        session.setChunk (selectChunk (program.location));
        session.host().resume();
        Channels response = session.play (impulse (rate * 2));
        for (auto& channel : response)
            for (double& sample : channel)
                sample /= impulseLevel;
        return response;
    }

    bool selected (const std::string& name) const
    {
        if (options.only.empty())
            return true;
        return std::any_of (options.only.begin(), options.only.end(),
                            [&] (const std::string& pattern) { return fnmatch (pattern.c_str(), name.c_str(), 0) == 0; });
    }

    const PendingCase* pendingFor (const std::string& name) const
    {
        for (const PendingCase& p : options.pending)
            if (fnmatch (p.pattern.c_str(), name.c_str(), 0) == 0)
                return &p;
        return nullptr;
    }

    void report (const std::string& name, const Comparison& result, const std::string& note, int lateRounds)
    {
        const bool passes = note.empty() && result.passes();
        const PendingCase* pending = pendingFor (name);
        const char* verdict = passes ? "pass" : "FAIL";
        if (pending != nullptr)
        {
            verdict = "pending";
            ++pendingCount;
            pendingPassed += passes ? 1 : 0;
        }
        else
            (passes ? passed : failed) += 1;
        std::printf ("case=%s result=%s error=%.3g limit=%.3g late=%d%s%s%s%s\n", name.c_str(), verdict, result.error,
                     result.limit, lateRounds,
                     note.empty() ? "" : " note=", note.c_str(), pending ? " fault=" : "",
                     pending ? (pending->fault + (passes ? " (passes now)" : "")).c_str() : "");
        std::fflush (stdout);
    }

    Options options;
    std::vector<std::pair<std::string, std::string>> chunks; // rate/location -> saved chunk
    Channels lastResponse; // of the case under way
    std::deque<std::pair<std::string, Channels>> references; // rate/location -> reference (kept in place)
    int passed = 0;
    int failed = 0;
    int pendingCount = 0;
    int pendingPassed = 0;
};

} // namespace

int main (int argc, char** argv)
{
    std::optional<Options> options = parseOptions (argc, argv);
    if (! options)
    {
        std::fputs (usageText, stderr);
        return exitUsage;
    }
    for (const std::string& blocks : options->blocks)
        if (! blockPattern (blocks))
        {
            std::fprintf (stderr, "zorvan-conformance: bad block pattern %s\n", blocks.c_str());
            return exitUsage;
        }
    try
    {
        return Matrix (std::move (*options)).run();
    }
    catch (const Text& error)
    {
        std::fprintf (stderr, "zorvan-conformance: %s\n", error.text());
        return exitSetUp;
    }
}
