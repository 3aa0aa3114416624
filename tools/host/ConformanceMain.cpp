// zorvan-conformance: the host-conformance matrix. Drives a plug-in module
// through our host at several host rates and block patterns, for each
// program it is given, in the orders hosts use, and compares each impulse
// response with a reference made by another tool (the impulse response the
// program plays at rest, converted to the host rate by sox, placed as the
// program places it: see fileReference; for a program whose LFO
// cross-fades two files, after a change, the mixes of both that the LFO can
// give while the impulse is heard: see judgedMoving). One line per case:
//   case=<kind>@<rate>/<blocks>/p<program> result=pass|FAIL|pending error=<x> limit=<y>
// and a last line with the counts. Exit codes: 0 every case passed (pending
// ones aside), 1 usage, 2 module not loaded or a reference unreadable, 3 a
// case failed.
//
// The kinds of case (each on a fresh instance, offline process level):
//   impulse  the program selected before the first resume; an impulse's
//            whole response (a moving program's, as after a change: its
//            kernel moves from the first period on)
//   chunk    a saved chunk of the program restored after the first resume,
//            while silence plays; the response's first window
//   switch   a MIDI program change while silence plays
//   badchunk the program's chunk, then a damaged chunk: the program plays on
//            and the instance's chunk is the good one
//   suspend  the program plays noise, then suspend and resume
// A case whose pattern is listed with --pending runs too, and is reported
// as pending (naming the fault) instead of failing the run. Offline every
// change is heard as soon as the host's calls reach it (a program load and
// each new kernel are in place before the call that should hear them), so
// a case looks once and never waits for the plug-in's threads.
#include "foundation/Text.h"
#include "tools/host/BlockPattern.h"
#include "tools/host/MovingKernelCheck.h"
#include "tools/host/PluginHost.h"
#include "tools/host/ResponseComparison.h"
#include "tools/host/WaveFile.h"

#include <fnmatch.h>

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace
{

using host::compare;
using host::Comparison;
using host::comparedBandOfLowerRate;
using host::convertedRateLimit;
using host::lowPassed;
using host::lowPassTaps;
using host::lowPassTapsOf;
using host::sameRateLimit;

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
// A moving kernel's response is taken as the best mix of its two files per
// window, each channel apart: windows of 32 frames up to frame 512, then of
// 256, so that every partition of a stage plan starts at a window's edge (a
// plan splits from blocks of 32 on, its partitions grow by four: below 512
// they start at multiples of 32, from 512 on at multiples of 256); the mix's
// share may lie this far outside the LFO's range (at a converted rate the
// converters' difference moves it).
constexpr int64_t mixHeadWindowFrames = 32;
constexpr int64_t mixHeadFrames = 512;
constexpr int64_t mixWindowFrames = 256;
constexpr double sameRateShareTolerance = 1e-6;
constexpr double convertedRateShareTolerance = 0.02;

const char* const usageText =
    "zorvan-conformance --plugin PATH --references DIR --program N[=FILE.wav] ... [options]\n"
    "  --plugin PATH        the module (beside its setup and library)\n"
    "  --references DIR     DIR/source/FILE.wav: each program's impulse response as given,\n"
    "                       DIR/<rate>/FILE.wav: converted to each host rate (by sox)\n"
    "  --lead MS            the files in DIR/<rate> begin with MS ms before the response\n"
    "  --program N=FILE[@DB]  a memory location and the impulse response it plays at rest\n"
    "                       (repeatable); @DB: the program aligns it on its first peak above\n"
    "                       DB dB; without =FILE the program's block-1024 render is the reference\n"
    "  --moving N=FILE,HZ,PHASE,LOW,HIGH  location N's LFO cross-fades its file at rest with\n"
    "                       FILE: FILE's share t s after the load is LOW + (HIGH - LOW) *\n"
    "                       (1 + sin (pi * (PHASE + 2 * HZ * t))) / 2; its cases after a change\n"
    "                       are compared with the mixes of the two files that the LFO allows\n"
    "  --dsp-buffer N       the setup's DSP buffer in frames (default 8192)\n"
    "  --program-rate US    the program's modulation period in microseconds (default 3000)\n"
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
    // A second file that an LFO cross-fades with the first one, and how;
    // empty: the program's kernel does not move.
    std::string movingFile;
    host::SineCrossfade crossfade;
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
    int64_t dspBufferFrames = 8192;
    int32_t programRateMicros = 3000;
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

std::optional<double> decimalNumber (std::string_view text)
{
    double value = 0.0;
    const auto [end, error] = std::from_chars (text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || ! std::isfinite (value))
        return std::nullopt;
    return value;
}

// "N=FILE,HZ,PHASE,LOW,HIGH" given to the program case of location N.
bool takeMovingFile (const std::string& value, std::vector<ProgramCase>& programs)
{
    const size_t equals = value.find ('=');
    const auto location = wholeNumber (std::string_view (value).substr (0, equals));
    if (! location || equals == std::string::npos)
        return false;
    const std::vector<std::string> parts = splitList (std::string_view (value).substr (equals + 1), ',');
    if (parts.size() != 5)
        return false;
    std::optional<double> numbers[4];
    for (size_t i = 0; i < 4; ++i)
        if (! (numbers[i] = decimalNumber (parts[i + 1])))
            return false;
    if (*numbers[0] < 0.0 || *numbers[0] > 24.0)
        return false;
    for (ProgramCase& program : programs)
        if (program.location == *location && ! program.referenceFile.empty())
        {
            program.movingFile = parts[0];
            program.crossfade = {*numbers[0], *numbers[1], *numbers[2], *numbers[3]};
            return true;
        }
    return false;
}

std::optional<Options> parseOptions (int argc, char** argv)
{
    Options options;
    std::vector<std::string> movingFiles; // taken once every program is known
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
        else if (option == "--moving")
            movingFiles.push_back (value);
        else if (option == "--dsp-buffer")
        {
            const auto frames = wholeNumber (value);
            if (! frames || *frames < 1 || *frames > (1 << 20))
                return std::nullopt;
            options.dspBufferFrames = *frames;
        }
        else if (option == "--program-rate")
        {
            const auto micros = wholeNumber (value);
            if (! micros || *micros < 1 || *micros > 10000000)
                return std::nullopt;
            options.programRateMicros = static_cast<int32_t> (*micros);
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
    for (const std::string& value : movingFiles)
        if (! takeMovingFile (value, options.programs))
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
    int64_t framesPlayed() const { return played; }

    // The stereo output of a mono input given to both inputs.
    Channels play (const std::vector<double>& signal)
    {
        played += static_cast<int64_t> (signal.size());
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
    int64_t played = 0; // frames given to the instance since it opened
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
        const int32_t ownRate = program.referenceFile.empty() ? rate : sourceRate (program.referenceFile);
        const double cutoff = ownRate == rate ? 0.0 : comparedBandOfLowerRate * std::min (rate, ownRate) / rate;
        const Channels& reference = referenceOf (rate, program, program.referenceFile);
        const int64_t responseFrames = static_cast<int64_t> (reference[0].size());
        for (const std::string& kind : options.kinds)
        {
            const std::string name = kind + "@" + std::to_string (rate) + "/b" + blocks + "/p" + std::to_string (program.location);
            if (! selected (name))
                continue;
            Comparison result;
            lastResponse.clear();
            try
            {
                const bool moving = ! program.movingFile.empty();
                if (moving && sourceRate (program.movingFile) != ownRate)
                    throw Text ("the files the LFO cross-fades have different rates");
                const Channels* second = moving ? &referenceOf (rate, program, program.movingFile) : nullptr;
                CaseReferences references {program, reference, second, responseFrames, cutoff};
                result = runCase (kind, rate, blocks, references);
            }
            catch (const Text& error)
            {
                report (name, {INFINITY, 0.0, error.text()});
                continue;
            }
            report (name, result);
            if (! result.passes() && ! options.dumpFolder.empty() && ! lastResponse.empty())
                dump (name, rate, reference, program);
        }
    }

    // What a case's responses are compared with.
    struct CaseReferences
    {
        const ProgramCase& program;
        const Channels& reference;     // the file the program plays at rest
        const Channels* movingTowards; // the file its LFO cross-fades with (moving program), or none
        int64_t responseFrames;
        double cutoffOfRate;
    };

    // A case's session and what its response must be.
    struct CaseRun
    {
        Session& session;
        const CaseReferences& references;
        int64_t window;
        int32_t rate;
        int32_t largestBlock;
        int64_t loadFrame = 0; // the frames played when the program was chosen (its LFO restarts)
    };

    Comparison heard (CaseRun& run)
    {
        const int64_t impulseFrame = run.session.framesPlayed();
        Channels response = run.session.play (impulse (run.window));
        if (run.references.movingTowards != nullptr)
            return judgedMoving (std::move (response), run, impulseFrame - run.loadFrame);
        return judged (std::move (response), run.references.reference, run.window, run.references.cutoffOfRate);
    }

    // A program whose LFO moves its kernel: the response against the mixes
    // of its two files that the LFO can give from the oldest kernel the
    // impulse may meet to the newest (see host::checkMovingMix), compared as
    // a fixed reference would be (low-passed alike at a converted rate, the
    // low-pass's last outputs left out).
    Comparison judgedMoving (Channels response, CaseRun& run, int64_t impulseAfterLoad)
    {
        keepResponse (std::move (response));
        const CaseReferences& references = run.references;
        const bool convertedRate = references.cutoffOfRate > 0.0;
        const int64_t compared = convertedRate ? std::max<int64_t> (run.window - lowPassTaps / 2, 1) : run.window;
        host::MixLimits limits;
        limits.headWindowFrames = mixHeadWindowFrames;
        limits.headFrames = mixHeadFrames;
        limits.windowFrames = mixWindowFrames;
        limits.shareTolerance = convertedRate ? convertedRateShareTolerance : sameRateShareTolerance;
        limits.residualLimit = convertedRate ? convertedRateLimit : sameRateLimit;
        limits.residual = convertedRate ? host::ResidualMeasure::rmsOverReference : host::ResidualMeasure::largestOverPeak;
        const std::vector<double> bandLimit = convertedRate ? lowPassTapsOf (references.cutoffOfRate) : std::vector<double>();
        const host::MixVerdict verdict
            = host::checkMovingMix (lastResponse, references.reference, *references.movingTowards, compared,
                                    references.program.crossfade, kernelTimes (run, impulseAfterLoad), limits, bandLimit);
        return {verdict.error, limits.residualLimit, verdict.fault};
    }

    // When the kernels an impulse meets were made, bounded by the partition
    // rules alone. The modulation ticks once per period P, made of whole
    // engine blocks (each at most the larger of the DSP buffer and the host
    // block): P is at most that block or twice the program rate, whichever is
    // larger; a kernel made at a tick carries the LFO of the period it
    // starts, up to P ahead. Offline every kernel a tick posts is in place
    // before the call's samples, and every stage takes the newest one when
    // its block starts, at most one partition D (the largest, the DSP buffer
    // rounded to a power of two, at most 8192) before the impulse: that
    // kernel was made by the last tick before, at most P earlier. So the
    // oldest kernel is at most D + P old at the impulse, and the newest one
    // a frame can hear is the one made by the time that frame plays
    // (crossfades between kernels included).
    host::KernelTimes kernelTimes (const CaseRun& run, int64_t impulseAfterLoad) const
    {
        const int64_t largestPartition = std::min<int64_t> (std::bit_ceil (static_cast<uint64_t> (options.dspBufferFrames)), 8192);
        const int64_t programRateFrames = int64_t (run.rate) * options.programRateMicros / 1000000;
        const int64_t period = std::max ({std::max<int64_t> (options.dspBufferFrames, run.largestBlock), 2 * programRateFrames, int64_t (1)});
        return {run.rate, impulseAfterLoad, largestPartition + period, period};
    }

    // The comparison, keeping the response for --dump.
    Comparison judged (Channels response, const Channels& reference, int64_t frames, double cutoffOfRate)
    {
        keepResponse (std::move (response));
        return compare (lastResponse, reference, frames, cutoffOfRate);
    }

    // The response at full scale, kept for --dump.
    void keepResponse (Channels response)
    {
        lastResponse = std::move (response);
        for (auto& channel : lastResponse)
            for (double& sample : channel)
                sample /= impulseLevel;
    }

    void dump (const std::string& name, int32_t rate, const Channels& reference, const ProgramCase& program)
    {
        std::string file = name;
        std::replace (file.begin(), file.end(), '/', '_');
        const std::string path = options.dumpFolder + "/" + file;
        try
        {
            host::writeWaveFile (path + ".response.wav", lastResponse, rate, host::SampleFormat::float64);
            host::writeWaveFile (path + ".reference.wav", reference, rate, host::SampleFormat::float64);
            if (! program.movingFile.empty())
                host::writeWaveFile (path + ".moving.wav", referenceOf (rate, program, program.movingFile), rate,
                                     host::SampleFormat::float64);
        }
        catch (const Text& error)
        {
            std::fprintf (stderr, "zorvan-conformance: %s\n", error.text());
        }
    }

    // The response once a change has settled (the fades are over).
    Comparison heardAfterChange (CaseRun& run)
    {
        run.session.play (silence (run.rate, options.settleSeconds));
        return heard (run);
    }

    Comparison runCase (const std::string& kind, int32_t rate, const std::string& blocks, const CaseReferences& references)
    {
        const int32_t location = references.program.location;
        const int64_t responseFrames = references.responseFrames;
        const int64_t window = std::min (windowFrames, responseFrames);
        // The program's saved chunk comes from an instance of its own, made
        // before this case's.
        const std::string saved = kind == "chunk" || kind == "badchunk" ? savedChunk (rate, location) : std::string();
        const host::BlockPattern pattern = *blockPattern (blocks);
        Session session (options.plugin, rate, pattern);
        CaseRun run {session, references, window, rate, pattern.largest()};
        Comparison result {INFINITY, 0.0, {}};
        if (kind == "impulse")
        {
            session.setChunk (selectChunk (location));
            session.host().resume();
            run.window = responseFrames;
            result = heard (run);
        }
        else if (kind == "chunk")
        {
            session.host().resume();
            session.play (std::vector<double> (leadFrames, 0.0));
            run.loadFrame = session.framesPlayed();
            session.setChunk (saved);
            result = heardAfterChange (run);
        }
        else if (kind == "switch")
        {
            session.host().resume();
            session.play (std::vector<double> (leadFrames, 0.0));
            run.loadFrame = session.framesPlayed();
            session.programChange (location);
            result = heardAfterChange (run);
        }
        else if (kind == "badchunk")
        {
            session.host().resume();
            session.setChunk (saved);
            // The first impulse's whole response is played away before the
            // second: its tail would sound in the second's window.
            heardAfterChange (run);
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

    // The rate of an impulse response as the program gives it.
    int32_t sourceRate (const std::string& file) const
    {
        return host::readWaveFile (options.references + "/source/" + file).sampleRate;
    }

    // What the program plays at this rate (made once per rate, program and
    // file): its impulse response as the reference converter gives it, with
    // the program's timing and alignment, scaled by the rates' ratio. file:
    // the program's file at rest, or the one its LFO moves towards.
    const Channels& referenceOf (int32_t rate, const ProgramCase& program, const std::string& file)
    {
        const std::string key = std::to_string (rate) + "/" + std::to_string (program.location) + "/" + file;
        for (const auto& [name, channels] : references)
            if (name == key)
                return channels;
        Channels reference = program.referenceFile.empty() ? renderedReference (rate, program) : fileReference (rate, program, file);
        const int32_t ownRate = program.referenceFile.empty() ? rate : sourceRate (file);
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
    // after the lead-in of silence it converts before the response, where
    // sox's linear-phase conversion takes it at t / outRate. So the
    // reference is sox's, delayed as host::pluginConversionDelay says
    // (band-limited at the rate's Nyquist), and then, like the program's,
    // it starts at its first peak (each file of a vector at its own).
    Channels fileReference (int32_t rate, const ProgramCase& program, const std::string& file)
    {
        const host::WaveAudio wave = host::readWaveFile (options.references + "/" + std::to_string (rate) + "/" + file);
        if (wave.channels.empty() || wave.channels.size() > 2 || wave.sampleRate != rate)
            throw Text (file + " at " + std::to_string (rate) + " Hz: not a mono or stereo file at that rate");
        // A mono impulse response plays on both channels.
        Channels reference {wave.channels.front(), wave.channels.back()};
        const int32_t ownRate = sourceRate (file);
        if (ownRate != rate)
        {
            const double delay = host::pluginConversionDelay (ownRate, rate);
            const auto frames = static_cast<int64_t> (reference[0].size());
            for (auto& channel : reference)
                channel = lowPassed (channel, frames, 0.5, delay);
        }
        const auto lead = std::min (static_cast<size_t> (int64_t (rate) * options.leadMilliseconds / 1000), reference[0].size());
        for (auto& channel : reference)
            channel.erase (channel.begin(), channel.begin() + static_cast<std::ptrdiff_t> (lead));
        if (! std::isnan (program.firstPeakDb))
        {
            // As the program does, past the converter's lead-in.
            const auto leadIn = std::min (static_cast<size_t> (host::pluginConversionLeadIn (ownRate, rate)), reference[0].size());
            const std::vector<double> fromFile (reference[0].begin() + static_cast<std::ptrdiff_t> (leadIn), reference[0].end());
            const int64_t peak = static_cast<int64_t> (leadIn) + firstPeak (fromFile, std::pow (10.0, program.firstPeakDb / 20.0));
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

    void report (const std::string& name, const Comparison& result)
    {
        const std::string& note = result.fault;
        const bool passes = result.passes();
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
        std::printf ("case=%s result=%s error=%.3g limit=%.3g%s%s%s%s\n", name.c_str(), verdict, result.error, result.limit,
                     note.empty() ? "" : " note=", note.c_str(), pending ? " fault=" : "",
                     pending ? (pending->fault + (passes ? " (passes now)" : "")).c_str() : "");
        std::fflush (stdout);
    }

    Options options;
    std::vector<std::pair<std::string, std::string>> chunks; // rate/location -> saved chunk
    Channels lastResponse; // of the case under way
    std::deque<std::pair<std::string, Channels>> references; // rate/location/file -> reference (kept in place)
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
