// The bundle's impulse-response file property through our lilv host, as a
// user chooses a file in a host's generic controls: the file plays from the
// block after the one that chose it (its response against the file as sox
// converts it, convolved in long double), made a program exactly as
// zorvan-import makes one; the same file again reuses its program; a bad
// file after a good one changes nothing and is logged with the import's
// message; the session keeps the file (state:mapPath) and comes back
// playing it, also moved with its file to a machine whose library lacks it;
// a damaged state naming a file changes nothing.
#include "tests/lv2/Lv2TestSupport.h"
#include "tests/plugin/ImportTestSupport.h"

#include <algorithm>
#include <filesystem>
#include <fstream>

namespace lv2_response_file_test
{

using namespace lv2_testing;
using import_testing::folderFiles;
using import_testing::readText;
using import_testing::roomResponse;
using import_testing::runProgram;
using import_testing::RunResult;
using import_testing::sox;

namespace fs = std::filesystem;

constexpr int32_t block = 256;
constexpr double responseSeconds = 0.08;
#ifdef ZORVAN_SANITIZED_BUILD
constexpr bool sanitized = true;
#else
constexpr bool sanitized = false;
#endif

const char* modeName (WorkerMode mode)
{
    return mode == WorkerMode::thread ? "the worker on a thread" : "the work inside schedule_work";
}

// Switches the data home (the user's folder the next instances seed and
// play from), as another user or machine has another; unset at the end.
class DataHomes
{
public:
    ~DataHomes () { ::unsetenv ("XDG_DATA_HOME"); }
    // A fresh data home named name; its user folder.
    std::string use (const std::string& name)
    {
        const std::string home = temp.file ("home-" + name);
        fs::create_directories (home);
        ::setenv ("XDG_DATA_HOME", home.c_str (), 1);
        return home + "/zorvan/";
    }
    const testing_support::TempFolder& folder () const { return temp; }

private:
    testing_support::TempFolder temp;
};

// A response file of channels rooms at fileRate, in sox's format.
void writeResponse (const std::string& path, int32_t channels, int32_t fileRate, const std::string& format, uint32_t seed,
    const std::string& folder)
{
    host::Channels rooms;
    for (int32_t k = 0; k < channels; ++k)
        rooms.push_back (
            roomResponse (seed + static_cast<uint32_t> (k), fileRate, responseSeconds, 9 + 5 * k, k % 2 == 0 ? 0.8 : -0.7));
    // sox takes no blanks in its names: made under plain ones, then named.
    const std::string base = folder + "/base-" + std::to_string (seed) + ".wav";
    const std::string made = folder + "/made-" + std::to_string (seed) + ".wav";
    host::writeWaveFile (base, rooms, fileRate, host::SampleFormat::float64);
    sox ("-D " + base + " " + format + " " + made, folder);
    fs::remove (base);
    fs::rename (made, path);
}

// A program change switches as the effect switches programs: the old one
// fades out into the input (FADEOUTBYPASS, 0.5 s in the factory setup),
// the new one fades in (FADEINBYPASS, 0.1 s). From here on a program
// chosen in the first blocks plays alone.
constexpr double settledSeconds = 0.75;

// An impulse on the left input at frame `at`, one on the right a response
// later; silence before.
Channels impulses (int32_t rate, int32_t at)
{
    const auto spacing = static_cast<size_t> (0.12 * rate);
    Channels input (2, std::vector<float> (static_cast<size_t> (at) + 2 * spacing, 0.0f));
    input[0][static_cast<size_t> (at)] = 1.0f;
    input[1][static_cast<size_t> (at) + spacing] = 1.0f;
    return input;
}

int32_t settledFrame (int32_t rate) { return static_cast<int32_t> (settledSeconds * rate); }

// A render whose first block chooses the file (none for an empty path).
Channels renderChoosing (LilvTestInstance& instance, const Channels& input, const std::string& file)
{
    return renderLv2 (instance, input, host::BlockPattern::fixed (block),
        [&] (int32_t n, LilvTestInstance& plugin, std::vector<MidiAt>&)
        {
            if (n == 0 && !file.empty ())
                plugin.setProperty (fileSet (file));
        });
}

// The gain of the program the import wrote for the file's stem.
double programGain (const std::string& userFolder, const std::string& stem)
{
    const std::string program = readText (userFolder + "Zorvan/Programs/" + stem + ".xml");
    const size_t at = program.find ("<GAINPADOUT>");
    EXPECT_NE (at, std::string::npos) << "no program " << stem;
    return at == std::string::npos ? 0.0 : std::pow (10.0, std::stod (program.substr (at + 12)) / 20.0);
}

// The reference: the file's channels as sox converts them to the rate, at
// the program's gain, on the paths its channels play (1: both sides; 2:
// left and right; 4: true stereo), convolved with the input in long double.
host::Channels reference (const std::string& file, int32_t channels, int32_t fileRate, int32_t pcmBits, int32_t rate, double gain,
    const Channels& input, const std::string& folder)
{
    const std::string twin = folder + "/reference-twin.wav"; // a name sox takes
    fs::copy_file (file, twin, fs::copy_options::overwrite_existing);
    host::Channels kernels = import_testing::convertedBySox (twin, fileRate, pcmBits, rate, folder, "reference");
    for (std::vector<double>& kernel : kernels)
        for (double& sample : kernel)
            sample *= gain;
    const std::vector<double>* paths[2][2] = {};
    if (kernels.size () != static_cast<size_t> (channels))
        return {};
    if (channels == 4)
        paths[0][0] = &kernels[0], paths[0][1] = &kernels[1], paths[1][0] = &kernels[2], paths[1][1] = &kernels[3];
    else
        paths[0][0] = &kernels[0], paths[1][1] = &kernels[channels == 2 ? 1 : 0];
    host::Channels in;
    for (const std::vector<float>& channel : input)
        in.emplace_back (channel.begin (), channel.end ());
    return import_testing::directConvolution (in, paths, input[0].size ());
}

host::Channels asDoubles (const Channels& channels)
{
    host::Channels out;
    for (const std::vector<float>& channel : channels)
        out.emplace_back (channel.begin (), channel.end ());
    return out;
}

// zorvan-import's run on a copy of the bundle's factory library: its
// stdout and stderr, and the copy's folder.
RunResult importByCommand (const std::string& file, const std::string& folder)
{
    fs::copy (bundleFolder () + "factory", folder, fs::copy_options::recursive | fs::copy_options::skip_existing);
    return runProgram (ZORVAN_IMPORT_PATH, { "--library", folder, file }, folder, "import");
}

// The user's folder, every file with its bytes, but the FFT wisdom that the
// effect measures and writes in the background whenever it likes.
std::map<std::string, std::string> libraryFiles (const std::string& folder)
{
    std::map<std::string, std::string> files = folderFiles (folder);
    std::erase_if (
        files, [] (const auto& file) { return fs::path (file.first).filename ().string ().starts_with ("fftw.wisdom"); });
    return files;
}

// The names of the files that differ between two snapshots of a folder.
std::string changedFiles (const std::map<std::string, std::string>& before, const std::map<std::string, std::string>& after)
{
    std::string names;
    for (const auto& [name, bytes] : after)
        if (!before.count (name) || before.at (name) != bytes)
            names += " " + name;
    for (const auto& [name, bytes] : before)
        if (!after.count (name))
            names += " -" + name;
    return names;
}

bool logHas (LilvTestHost& lv2, const std::string& text)
{
    const std::vector<std::string> lines = lv2.logLines ();
    return std::any_of (
        lines.begin (), lines.end (), [&] (const std::string& line) { return line.find (text) != std::string::npos; });
}

// ---- A chosen file plays ----

struct ChoiceCase
{
    const char* name;
    int32_t channels;
    int32_t fileRate;
    const char* format; // sox's output options
    int32_t pcmBits; // 0: float
    int32_t rate; // the host's
    WorkerMode worker;
    std::vector<int32_t> blocks; // the host's blocks, used in turn; the file is chosen in the first
    const char* extension = ".wav";
    // The import converts the file's rate into its copy (the plans reach
    // no host rate from it): the response is compared by its shape.
    bool convertedAtImport = false;
};

// Chosen in the first block of a free-wheeling render, the file's program
// starts to play in the second block, exactly as a program control moved
// to its location there does in an instance whose library holds it, with
// the worker on a thread of the host's or inside schedule_work. Once the
// switch has faded, the response is the file's as sox converts it,
// convolved in long double, at the gain of the program zorvan-import makes
// of it: the program file and the response's copy are byte for byte the
// command's, at the same location. The host is told the file (patch:Set)
// in the block the program starts in, and patch:Get answers it. At host
// rates of 44.1, 48 and 96 kHz, in host blocks fixed or varying (44.1 kHz
// and the varying blocks in the release build only).
TEST (Lv2ResponseFile, aChosenFileStartsPlayingInTheNextBlockAsZorvanImportMakesIt)
{
    std::vector<ChoiceCase> cases = {
        { "stereo 24-bit at 48 kHz", 2, 48000, "-b 24 -e signed-integer -t wav", 24, 48000, WorkerMode::thread, { block } },
        { "mono float at 44.1 kHz played at 48 kHz", 1, 44100, "-b 32 -e floating-point -t wav", 0, 48000,
            WorkerMode::synchronous, { block } },
        { "4-channel true stereo 16-bit at 96 kHz", 4, 96000, "-b 16 -e signed-integer -t wavpcm", 16, 96000, WorkerMode::thread,
            { block } },
        { "FLAC 24-bit stereo at 48 kHz", 2, 48000, "-b 24 -t flac", 24, 48000, WorkerMode::thread, { block }, ".flac" },
        { "AIFF 16-bit mono at 44.1 kHz played at 48 kHz", 1, 44100, "-b 16 -e signed-integer -t aiff", 16, 48000,
            WorkerMode::synchronous, { block }, ".aiff" },
        { "WAV 16-bit stereo at 22.05 kHz played at 44.1 kHz", 2, 22050, "-b 16 -e signed-integer -t wavpcm", 16, 44100,
            WorkerMode::thread, { block }, ".wav", true },
    };
    if (!sanitized) // the same code as above, at a sanitizer's tenfold cost
        cases.push_back ({ "stereo 24-bit at 48 kHz played at 44.1 kHz, blocks of 1, 16, 1024, 64 and 333 in turn", 2, 48000,
            "-b 24 -e signed-integer -t wav", 24, 44100, WorkerMode::thread, { 1, 16, 1024, 64, 333 } });
    for (const ChoiceCase& c : cases)
    {
        SCOPED_TRACE (std::string (c.name) + ", " + modeName (c.worker));
        const int32_t firstBlock = c.blocks.front ();
        const int32_t largestBlock = *std::max_element (c.blocks.begin (), c.blocks.end ());
        DataHomes homes;
        const std::string user = homes.use ("user");
        const std::string work = homes.folder ().file ("work");
        fs::create_directories (work);
        const std::string file = work + "/My Hall" + c.extension;
        writeResponse (file, c.channels, c.fileRate, c.format, 40, work);

        // An impulse in the block the program starts in, two once it plays alone.
        LilvTestHost lv2 (bundleFolder ());
        const int32_t settled = settledFrame (c.rate);
        Channels input = impulses (c.rate, settled);
        input[0][static_cast<size_t> (firstBlock)] = 1.0f;
        std::unique_ptr<LilvTestInstance> instance = lv2.instantiate (c.rate, largestBlock, true, c.worker);
        ASSERT_NE (instance, nullptr);
        instance->activate ();
        std::vector<std::string> toldInBlock[2];
        const Channels got = renderLv2 (*instance, input, host::BlockPattern::cycled (c.blocks),
            [&] (int32_t n, LilvTestInstance& plugin, std::vector<MidiAt>&)
            {
                if (n == 0)
                    plugin.setProperty (fileSet (file));
                if (n == 1 || n == 2) // what the block before told
                    toldInBlock[n - 1] = plugin.filesTold ();
            });
        EXPECT_EQ (toldInBlock[0], std::vector<std::string> { "" }); // at the start: no file plays
        EXPECT_EQ (toldInBlock[1], std::vector<std::string> { file });

        // The command's import of the file: the program a keep would list.
        const RunResult command = importByCommand (file, work + "/command");
        ASSERT_EQ (command.exitCode, 0) << command.err;
        const Channels later = impulses (c.rate, settled);
        host::Channels wanted = reference (
            file, c.channels, c.fileRate, c.pcmBits, c.rate, programGain (work + "/command/", "My Hall"), later, work);
        ASSERT_FALSE (wanted.empty ());
        host::Channels played = asDoubles (got);
        for (host::Channels* channels : { &played, &wanted })
            for (std::vector<double>& channel : *channels)
                std::fill (channel.begin (), channel.begin () + settled, 0.0);
        if (c.convertedAtImport)
            for (size_t output = 0; output < 2; ++output)
            {
                // From the settled frame on: silence before it in both.
                const auto heard = [&] (const std::vector<double>& channel)
                { return std::vector<double> (channel.begin () + settled, channel.end ()); };
                const double correlation = import_testing::alignedCorrelation (
                    heard (played[output]), heard (wanted[output]), c.rate / 200, 0.45 * std::min (c.fileRate, c.rate) / c.rate);
                EXPECT_GE (correlation, 0.99) << "output " << output;
                std::printf ("chosen_file=%s output=%zu correlation=%.6f\n", c.name, output, correlation);
            }
        else
        {
            const host::Comparison comparison = host::compare (
                played, wanted, static_cast<int64_t> (input[0].size ()), host::comparedCutoff (c.rate, c.fileRate));
            EXPECT_TRUE (comparison.passes ()) << "error " << comparison.error << ", limit " << comparison.limit;
            std::printf ("chosen_file=%s error=%.3g limit=%.3g\n", c.name, comparison.error, comparison.limit);
        }

        // Tried, not kept: the library's list and programs as they were; the
        // copy, in the auditions folder, is the command's.
        EXPECT_FALSE (fs::exists (user + "Zorvan/Programs/My Hall.xml"));
        EXPECT_TRUE (
            readText (user + "Zorvan/Setups/Factory.xml") == readText (bundleFolder () + "factory/Zorvan/Setups/Factory.xml"));
        std::string copy;
        for (const fs::directory_entry& entry : fs::directory_iterator (user + "Zorvan/Vectors/Auditions"))
            if (entry.path ().filename ().string ().rfind ("My Hall-", 0) == 0)
                copy = readText (entry.path ().string ());
        // The copy is a WAV: the file itself where the engine reads it as it is.
        EXPECT_FALSE (copy.empty ());
        EXPECT_TRUE (copy == readText (work + "/command/Zorvan/Vectors/My Hall.wav"));
        EXPECT_EQ (copy == readText (file), std::string (c.extension) == ".wav" && !c.convertedAtImport);

        // patch:Get answers the file.
        Channels ignored (2);
        instance->run (input, 0, firstBlock, ignored, {}, 1);
        EXPECT_EQ (instance->filesTold (), std::vector<std::string> { file });
    }
}

// The host hears of the file in the block that plays it; the same file
// chosen again reuses its program (nothing written, no other location),
// another file goes to the next free location.
TEST (Lv2ResponseFile, theSameFileAgainWritesNothingAndNoFileTriedEntersTheList)
{
    DataHomes homes;
    const std::string user = homes.use ("user");
    const std::string work = homes.folder ().file ("work");
    fs::create_directories (work);
    const std::string hall = work + "/hall.wav";
    const std::string plate = work + "/plate.wav";
    writeResponse (hall, 2, 48000, "-b 24 -e signed-integer -t wav", 50, work);
    writeResponse (plate, 1, 48000, "-b 16 -e signed-integer -t wavpcm", 60, work);

    LilvTestHost lv2 (bundleFolder ());
    std::unique_ptr<LilvTestInstance> instance = lv2.instantiate (48000, block, true, WorkerMode::synchronous);
    ASSERT_NE (instance, nullptr);
    instance->activate ();
    instance->setControl ("freewheel", 1.0f);
    const Channels silence (2, std::vector<float> (block));
    Channels ignored (2);
    instance->run (silence, 0, block, ignored);
    EXPECT_EQ (instance->filesTold (), std::vector<std::string> { "" }); // at the start: no file plays
    const auto choose = [&] (const std::string& file)
    {
        instance->setProperty (fileSet (file));
        instance->run (silence, 0, block, ignored);
        const std::vector<std::string> told = instance->filesTold ();
        instance->run (silence, 0, block, ignored);
        // Told in the block that plays it: this one, or the next.
        return told.empty () ? instance->filesTold () : told;
    };
    EXPECT_EQ (choose (hall), std::vector<std::string> { hall });
    const auto afterFirst = libraryFiles (user);
    EXPECT_EQ (choose (hall), std::vector<std::string> { hall });
    const auto afterSecond = libraryFiles (user);
    EXPECT_TRUE (afterSecond == afterFirst) << changedFiles (afterFirst, afterSecond);
    EXPECT_TRUE (logHas (lv2, "audition: \"hall\""));
    EXPECT_EQ (choose (plate), std::vector<std::string> { plate });
    EXPECT_TRUE (logHas (lv2, "audition: \"plate\""));
    EXPECT_EQ (choose (hall), std::vector<std::string> { hall });
    // Tried, not kept: the list names neither.
    const std::string list = readText (user + "Zorvan/Setups/Factory.xml");
    EXPECT_EQ (list.find ("hall.xml"), std::string::npos) << list;
    EXPECT_EQ (list.find ("plate.xml"), std::string::npos) << list;
}

// ---- A bad file ----

struct BadFile
{
    const char* name;
    std::function<void (const std::string& path, const std::string& folder)> make;
};

std::string waveOf (const host::Channels& channels, int32_t rate, host::SampleFormat format, const std::string& path)
{
    host::writeWaveFile (path, channels, rate, format);
    return readText (path);
}

const std::vector<BadFile>& badFiles ()
{
    static const std::vector<BadFile> files = {
        { "not audio", [] (const std::string& path, const std::string&) { std::ofstream (path) << "hello, not a wave file\n"; } },
        { "cut short",
            [] (const std::string& path, const std::string&)
            {
                const std::string whole
                    = waveOf ({ roomResponse (7, 48000, 0.05, 3, 0.8) }, 48000, host::SampleFormat::pcm24, path);
                std::ofstream (path, std::ios::binary) << whole.substr (0, whole.size () / 2);
            } },
        { "silent",
            [] (const std::string& path, const std::string&)
            { waveOf ({ std::vector<double> (2400, 0.0) }, 48000, host::SampleFormat::pcm16, path); } },
        { "NaN samples",
            [] (const std::string& path, const std::string&)
            {
                std::vector<double> samples = roomResponse (8, 48000, 0.05, 3, 0.8);
                samples[100] = std::nan ("");
                waveOf ({ samples }, 48000, host::SampleFormat::float32, path);
            } },
        { "3 channels",
            [] (const std::string& path, const std::string&)
            {
                const std::vector<double> room = roomResponse (9, 48000, 0.05, 3, 0.8);
                waveOf ({ room, room, room }, 48000, host::SampleFormat::pcm16, path);
            } },
        { "longer than the engine's longest kernel",
            [] (const std::string& path, const std::string&)
            { waveOf ({ roomResponse (10, 8000, 10.5, 3, 0.8, 1.0) }, 8000, host::SampleFormat::pcm16, path); } },
        { "missing", [] (const std::string&, const std::string&) {} },
    };
    return files;
}

// After a good file, each bad one: refused with the import's own message
// (what zorvan-import says of it) in the host's log, and nothing that plays
// changes: the render equals that of an instance that chose only the good
// file, the state saves the same chunk and file, the user's folder is the
// same byte for byte. The same for what the shell refuses itself (a
// relative path, a value that is not a path).
TEST (Lv2ResponseFile, aBadFileAfterAGoodOneChangesNothingAndLogsTheImportsMessage)
{
    DataHomes homes;
    homes.use ("user");
    const std::string work = homes.folder ().file ("work");
    fs::create_directories (work);
    const std::string good = work + "/good.wav";
    writeResponse (good, 2, 48000, "-b 24 -e signed-integer -t wav", 70, work);
    std::vector<std::pair<std::string, std::string>> bad; // path, the command's message
    for (size_t i = 0; i < badFiles ().size (); ++i)
    {
        const std::string path = work + "/bad" + std::to_string (i) + ".wav";
        badFiles ()[i].make (path, work);
        const RunResult command = importByCommand (path, work + "/command");
        EXPECT_NE (command.exitCode, 0) << badFiles ()[i].name;
        const std::string prefix = "zorvan-import: ";
        std::string message = command.err.substr (0, command.err.find ('\n'));
        if (message.rfind (prefix, 0) == 0)
            message = message.substr (prefix.size ());
        bad.emplace_back (path, message);
    }

    LilvTestHost lv2 (bundleFolder ());
    const Channels input = impulses (48000, 4 * block);
    std::unique_ptr<LilvTestInstance> onlyGood = lv2.instantiate (48000, block, true, WorkerMode::synchronous);
    std::unique_ptr<LilvTestInstance> instance = lv2.instantiate (48000, block, true, WorkerMode::thread);
    ASSERT_TRUE (onlyGood != nullptr && instance != nullptr);
    onlyGood->activate ();
    instance->activate ();
    const Channels silence (2, std::vector<float> (block));
    Channels ignored (2);
    for (LilvTestInstance* each : { onlyGood.get (), instance.get () })
    {
        each->setControl ("freewheel", 1.0f);
        each->setProperty (fileSet (good));
        each->run (silence, 0, block, ignored);
        each->run (silence, 0, block, ignored);
    }
    StateValues before;
    ASSERT_EQ (instance->saveState (before), LV2_STATE_SUCCESS);
    const auto folderBefore = libraryFiles (homes.folder ().file ("home-user"));

    std::vector<PropertySet> sets;
    for (const auto& [path, message] : bad)
        sets.push_back (fileSet (path));
    sets.push_back (fileSet ("relative/hall.wav"));
    PropertySet text = fileSet (good);
    text.type = LV2_ATOM__String;
    sets.push_back (text);
    // The host showed the file it sent: once refused, it is told the file
    // that plays.
    sets.push_back (fileSet (""));
    const size_t linesBefore = lv2.logLines ().size ();
    for (const PropertySet& set : sets)
    {
        const std::string value (set.value.begin (), std::find (set.value.begin (), set.value.end (), uint8_t { 0 }));
        SCOPED_TRACE ("the value " + value);
        instance->setProperty (set);
        onlyGood->run (silence, 0, block, ignored);
        instance->run (silence, 0, block, ignored);
        std::vector<std::string> told = instance->filesTold ();
        ASSERT_TRUE (instance->awaitWorker ());
        onlyGood->run (silence, 0, block, ignored);
        instance->run (silence, 0, block, ignored);
        const std::vector<std::string> after = instance->filesTold ();
        told.insert (told.end (), after.begin (), after.end ());
        EXPECT_EQ (told, std::vector<std::string> { good });
    }
    // An empty path (a chooser closed without a file) is no choice: nothing logged.
    EXPECT_EQ (lv2.logLines ().size (), linesBefore + bad.size () + 2);
    for (const auto& [path, message] : bad)
    {
        SCOPED_TRACE (path);
        EXPECT_FALSE (message.empty ());
        EXPECT_TRUE (logHas (lv2, "impulse response refused, nothing changes: " + message));
    }
    EXPECT_TRUE (logHas (lv2, "relative/hall.wav: not an absolute path"));
    EXPECT_TRUE (logHas (lv2, "not a file path (an atom:Path)"));

    StateValues after;
    ASSERT_EQ (instance->saveState (after), LV2_STATE_SUCCESS);
    EXPECT_TRUE (after == before);
    const auto folderAfter = libraryFiles (homes.folder ().file ("home-user"));
    EXPECT_TRUE (folderAfter == folderBefore) << changedFiles (folderBefore, folderAfter);
    const Channels wanted = renderLv2 (*onlyGood, input, host::BlockPattern::fixed (block));
    const Channels got = renderLv2 (*instance, input, host::BlockPattern::fixed (block));
    EXPECT_LE (largestDifference (got, wanted), 1e-6);
    EXPECT_GT (largestDifference (got, Channels (2, std::vector<float> (input[0].size ()))), 0.01);
    Channels answer (2);
    instance->run (silence, 0, block, answer, {}, 1);
    EXPECT_EQ (instance->filesTold (), std::vector<std::string> { good });
}

// ---- The session ----

std::string stateText (LilvTestHost& lv2, const StateValues& values, const char* key)
{
    const auto found = values.find (lv2.uris ().map (key));
    if (found == values.end ())
        return {};
    const std::vector<uint8_t>& bytes = found->second.bytes;
    return std::string (bytes.begin (), std::find (bytes.begin (), bytes.end (), uint8_t { 0 }));
}

// A session whose folder holds the file: saved with the host's
// state:mapPath (the file relative to the folder) and restored into a new
// instance, it plays the same and answers the file; moved whole to
// another folder and opened by another user (a data home without the
// program), the file is imported again and plays the same; where that
// user's library holds another file of the response's name, the copy takes
// a free name and the chunk names it. lilv's own state in the session's
// folder comes back the same way, and so does a state naming no copy (a
// tool's, whose chunk names the file plainly).
TEST (Lv2ResponseFile, aSessionKeepsItsFileAndPlaysTheSameMovedToAnotherMachine)
{
    DataHomes homes;
    homes.use ("first");
    const std::string first = homes.folder ().file ("session");
    fs::create_directories (first);
    const std::string file = first + "/room.wav";
    writeResponse (file, 2, 44100, "-b 24 -e signed-integer -t wav", 80, first);

    LilvTestHost lv2 (bundleFolder ());
    const Channels input = impulses (48000, settledFrame (48000));
    std::unique_ptr<LilvTestInstance> chooser = lv2.instantiate (48000, block);
    ASSERT_NE (chooser, nullptr);
    chooser->activate ();
    const Channels wanted = renderChoosing (*chooser, input, file);
    StateValues saved;
    ASSERT_EQ (chooser->saveState (saved, first), LV2_STATE_SUCCESS);
    EXPECT_EQ (stateText (lv2, saved, "urn:zorvan:convolver#impulseResponse"), "room.wav");
    // The audition's copy, named by its bytes: the same in every library.
    const std::string copy = stateText (lv2, saved, "urn:zorvan:convolver#responseCopy");
    EXPECT_EQ (copy.rfind ("Auditions/room-", 0), 0u) << copy;
    EXPECT_EQ (saved.at (lv2.uris ().map ("urn:zorvan:convolver#impulseResponse")).type, lv2.uris ().map (LV2_ATOM__Path));
    ASSERT_TRUE (chooser->saveLilvStateTo (first));
    chooser.reset ();

    struct Opening
    {
        const char* name;
        const char* home; // the data home the instance runs on
        bool moved; // the session's folder moved first
        bool otherFileOfTheName; // the home's library holds another room.wav
        bool throughLilv;
        bool namesNoCopy; // a state written by another tool: its chunk names the file plainly, no copy beside it
    };
    const Opening openings[] = {
        { "the same machine", "first", false, false, false, false },
        { "moved to another machine", "second", true, false, false, false },
        { "moved, another room.wav in that library", "third", true, true, false, false },
        { "moved, lilv's state in the folder", "fourth", true, false, true, false },
        { "a state naming no copy, on another machine", "fifth", false, false, false, true },
    };
    std::string session = first;
    for (const Opening& opening : openings)
    {
        SCOPED_TRACE (opening.name);
        const std::string user = homes.use (opening.home);
        if (opening.moved)
        {
            const std::string next = homes.folder ().file (std::string ("session-") + opening.home);
            fs::rename (session, next);
            session = next;
        }
        if (opening.otherFileOfTheName)
        {
            lv2.instantiate (48000, block).reset (); // seeds the user's folder
            writeResponse (user + "Zorvan/Vectors/room.wav", 1, 48000, "-b 16 -e signed-integer -t wavpcm", 99, session);
        }
        std::unique_ptr<LilvTestInstance> opened = lv2.instantiate (48000, block);
        ASSERT_NE (opened, nullptr);
        StateValues values = saved;
        if (opening.namesNoCopy)
        {
            values.erase (lv2.uris ().map ("urn:zorvan:convolver#responseCopy"));
            std::vector<uint8_t>& chunk = values.at (lv2.uris ().map ("urn:zorvan:convolver#chunk")).bytes;
            std::string text (chunk.begin (), chunk.end ());
            for (size_t at = text.find (copy); at != std::string::npos; at = text.find (copy))
                text.replace (at, copy.size (), "room.wav");
            chunk.assign (text.begin (), text.end ());
        }
        if (opening.throughLilv)
            ASSERT_TRUE (opened->restoreLilvStateFrom (session));
        else
            ASSERT_EQ (opened->restoreState (values, session), LV2_STATE_SUCCESS);
        opened->activate ();
        const Channels got = renderChoosing (*opened, input, "");
        EXPECT_LE (largestDifference (got, wanted), 1e-6);
        Channels answer (2);
        opened->run (input, 0, block, answer, {}, 1);
        EXPECT_EQ (opened->filesTold (), std::vector<std::string> { session + "/room.wav" });
        EXPECT_TRUE (readText (user + "Zorvan/Vectors/" + copy) == readText (session + "/room.wav"));
        StateValues again;
        ASSERT_EQ (opened->saveState (again, session), LV2_STATE_SUCCESS);
        EXPECT_EQ (stateText (lv2, again, "urn:zorvan:convolver#responseCopy"), copy);
        EXPECT_NE (stateText (lv2, again, "urn:zorvan:convolver#chunk").find (copy), std::string::npos);
    }
}

// A state whose file value is of another type or no path, after a good one:
// refused whole (the chunk is not taken), nothing plays otherwise and the
// instance saves what it did.
TEST (Lv2ResponseFile, aDamagedFileStateAfterAGoodOneChangesNothing)
{
    DataHomes homes;
    homes.use ("user");
    const std::string session = homes.folder ().file ("session");
    fs::create_directories (session);
    writeResponse (session + "/room.wav", 2, 48000, "-b 24 -e signed-integer -t wav", 90, session);

    LilvTestHost lv2 (bundleFolder ());
    const Channels input = impulses (48000, settledFrame (48000));
    std::unique_ptr<LilvTestInstance> chooser = lv2.instantiate (48000, block);
    ASSERT_NE (chooser, nullptr);
    chooser->activate ();
    renderChoosing (*chooser, input, session + "/room.wav");
    StateValues good;
    ASSERT_EQ (chooser->saveState (good, session), LV2_STATE_SUCCESS);
    // The same chunk with location 1 selected: what a damaged state would
    // play if it were taken.
    std::unique_ptr<LilvTestInstance> other = lv2.instantiate (48000, block);
    ASSERT_NE (other, nullptr);
    other->activate ();
    renderLv2 (*other, input, host::BlockPattern::fixed (block),
        [] (int32_t n, LilvTestInstance& plugin, std::vector<MidiAt>&)
        {
            if (n == 0)
                plugin.setControl ("program", 1.0f);
        });
    StateValues location1;
    ASSERT_EQ (other->saveState (location1), LV2_STATE_SUCCESS);

    std::unique_ptr<LilvTestInstance> instance = lv2.instantiate (48000, block);
    ASSERT_NE (instance, nullptr);
    ASSERT_EQ (instance->restoreState (good, session), LV2_STATE_SUCCESS);
    instance->activate ();
    const auto damaged = [&] (const std::string& path, const char* type)
    {
        StateValues values = location1;
        StateValue& value = values[lv2.uris ().map ("urn:zorvan:convolver#impulseResponse")];
        value.bytes.assign (path.begin (), path.end ());
        value.bytes.push_back (0);
        value.type = lv2.uris ().map (type);
        return values;
    };
    struct Damage
    {
        const char* name;
        StateValues values;
    };
    const Damage damages[] = {
        { "a path of another type", damaged ("room.wav", LV2_ATOM__String) },
        { "a path without its zero",
            [&]
            {
                StateValues values = damaged ("room.wav", LV2_ATOM__Path);
                values[lv2.uris ().map ("urn:zorvan:convolver#impulseResponse")].bytes.pop_back ();
                return values;
            }() },
    };
    for (const Damage& damage : damages)
    {
        SCOPED_TRACE (damage.name);
        EXPECT_NE (instance->restoreState (damage.values, session), LV2_STATE_SUCCESS);
        StateValues now;
        ASSERT_EQ (instance->saveState (now, session), LV2_STATE_SUCCESS);
        EXPECT_TRUE (now == good);
    }
    std::unique_ptr<LilvTestInstance> fresh = lv2.instantiate (48000, block);
    ASSERT_NE (fresh, nullptr);
    ASSERT_EQ (fresh->restoreState (good, session), LV2_STATE_SUCCESS);
    fresh->activate ();
    const Channels wanted = renderChoosing (*fresh, input, "");
    const Channels got = renderChoosing (*instance, input, "");
    EXPECT_LE (largestDifference (got, wanted), 1e-6);
    EXPECT_TRUE (logHas (lv2, "the state's impulse-response file is not a path: the state is refused"));
}

// ---- What is no response, or too large ----

// The process's peak resident memory since the last reset, less what was
// resident at that reset (kB); -1 where the system does not tell.
class PeakMemoryGrowth
{
public:
    PeakMemoryGrowth ()
    {
        std::ofstream ("/proc/self/clear_refs") << "5"; // the peak starts again from here
        atStart = statusValue ("VmRSS:");
    }
    int64_t kilobytes () const
    {
        const int64_t peak = statusValue ("VmHWM:");
        return peak < 0 || atStart < 0 ? -1 : peak - atStart;
    }

private:
    static int64_t statusValue (const std::string& key)
    {
        std::ifstream status ("/proc/self/status");
        for (std::string line; std::getline (status, line);)
            if (line.rfind (key, 0) == 0)
                return std::stoll (line.substr (key.size ()));
        return -1;
    }
    int64_t atStart = -1;
};

// A pipe without a writer, a device, a folder and a header-valid file of
// just under 1 GiB, chosen through the file property or named by a
// restored state: refused without waiting on them or reading the file's
// samples (the host's process grows by less than 100 MB at its peak), with
// the import's message; the property changes nothing, the state plays its
// program without the file.
TEST (Lv2ResponseFile, whatIsNoResponseOrTooLargeIsRefusedWithoutWaitingOrReadingIt)
{
    DataHomes homes;
    homes.use ("user");
    const std::string session = homes.folder ().file ("session");
    fs::create_directories (session);
    writeResponse (session + "/room.wav", 2, 48000, "-b 24 -e signed-integer -t wav", 95, session);
    const std::vector<import_testing::RefusedPath> cases = import_testing::pathsRefusedUnread (session);

    LilvTestHost lv2 (bundleFolder ());
    std::unique_ptr<LilvTestInstance> instance = lv2.instantiate (48000, block, true, WorkerMode::synchronous);
    ASSERT_NE (instance, nullptr);
    instance->activate ();
    instance->setControl ("freewheel", 1.0f);
    const Channels silence (2, std::vector<float> (block));
    Channels ignored (2);
    instance->setProperty (fileSet (session + "/room.wav"));
    instance->run (silence, 0, block, ignored);
    instance->run (silence, 0, block, ignored);
    StateValues good;
    ASSERT_EQ (instance->saveState (good, session), LV2_STATE_SUCCESS);
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        {
            const PeakMemoryGrowth growth;
            instance->setProperty (fileSet (c.path));
            instance->run (silence, 0, block, ignored);
            instance->run (silence, 0, block, ignored);
            EXPECT_TRUE (logHas (lv2, "impulse response refused, nothing changes: " + c.message));
            if (!sanitized)
            {
                EXPECT_LT (growth.kilobytes (), 100 * 1024);
            }
            std::printf ("file_property=%s peak_growth_MB=%.1f\n", c.what, growth.kilobytes () / 1024.0);
        }
        StateValues now;
        ASSERT_EQ (instance->saveState (now, session), LV2_STATE_SUCCESS);
        EXPECT_TRUE (now == good);
        {
            // The rest of the state is taken: the session's audition plays
            // from its copy, whatever stands at the path now, without
            // reading what stands there.
            StateValues named = good;
            StateValue& value = named[lv2.uris ().map ("urn:zorvan:convolver#impulseResponse")];
            value.bytes.assign (c.path.begin (), c.path.end ());
            value.bytes.push_back (0);
            const PeakMemoryGrowth growth;
            EXPECT_EQ (instance->restoreState (named, session), LV2_STATE_SUCCESS);
            if (!sanitized)
            {
                EXPECT_LT (growth.kilobytes (), 100 * 1024);
            }
            std::printf ("restored_state=%s peak_growth_MB=%.1f\n", c.what, growth.kilobytes () / 1024.0);
        }
        ASSERT_EQ (instance->restoreState (good, session), LV2_STATE_SUCCESS);
    }
}

} // namespace lv2_response_file_test
