// zorvan-render: renders a WAV file or a test signal through a plug-in
// module with our host, offline, and reports what the plug-in declared and
// the CPU time it took. Exit codes: 0 done, 1 usage, 2 module not loaded,
// 3 input unreadable, 4 output not written, 5 rendered but the plug-in had
// no program (its state chunk is "NOCHUNK" or empty, or --program's
// location gave back only the selection: its program did not play).
#include "foundation/FileUtils.h"
#include "foundation/Text.h"
#include "platform/os/OsFileNames.h"
#include "library/import/ResponseImport.h"
#include "tools/import/ImportTarget.h"
#include "tools/host/PluginHost.h"
#include "tools/host/Renderer.h"
#include "tools/host/TestSignal.h"
#include "tools/host/WaveFile.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <dlfcn.h>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unistd.h>
#include <vector>

namespace
{

constexpr int exitDone = 0;
constexpr int exitUsage = 1;
constexpr int exitModule = 2;
constexpr int exitInput = 3;
constexpr int exitOutput = 4;
constexpr int exitNoProgram = 5;

// Bounds --block, and so the frame count each block pattern is made from. The help text states the
// same limit and has to change with it.
constexpr int32_t largestBlock = 8192;
// Checked against the file alone, before the module is loaded; the plug-in's own input count is
// checked later in run and may be lower.
constexpr int32_t largestInputChannels = 4;
// Used twice in run: it caps a tail the plug-in declares itself, and a latency above it is refused
// as implausible. A tail given in seconds is not held to it.
constexpr double largestTailSeconds = 30.0;
constexpr double progressAboveSeconds = 2.0;

// Defaults and limits are written out here by hand, so a change in Options or parseOptions needs
// the same change in this text. It ends in a colon because run prints
// import_tool::shapingOptionsHelp directly after it.
const char* const usageText
    = "zorvan-render [options] OUTPUT.wav\n"
      "  --plugin PATH       module (default: zorvan.so of the same build tree, or the installed\n"
      "                      package's /usr/lib/lxvst/zorvan.so)\n"
      "  --data DIR          run the module on the setup and library in DIR (through its\n"
      "                      host-shell descriptor; default: those beside the module)\n"
      "  --in FILE.wav       16/24/32-bit PCM or 32/64-bit float; mono, or up to one\n"
      "                      channel per input of the plug-in\n"
      "  --signal KIND       instead of --in: impulse | sine:HZ[:AMP] | noise[:SEED] | sweep |\n"
      "                      demo[:SEED] (clicks from 0 s, a 440 Hz tone at 2-2.5 s); AMP default 0.5\n"
      "                      (the peak of sine, noise and sweep), SEED default 1\n"
      "  --seconds S         length of a signal (default 2)\n"
      "  --rate HZ           rate of a signal (default 48000); an input keeps its own\n"
      "  --block N           largest frames per call, 1..8192 (default 512)\n"
      "  --vary-blocks SEED  random 1..N frames per call (default: N every call)\n"
      "  --level N           process level reported (default 4, offline)\n"
      "  --tempo BPM         (default 120)\n"
      "  --program N         select memory location N before the render (through the\n"
      "                      state chunk <SETUP><SELECTEDPROGRAM>N</SELECTEDPROGRAM></SETUP>;\n"
      "                      default: the program the plug-in loads at start)\n"
      "  --param I=V         parameter I := V (0..1) after the start, before the render; repeatable\n"
      "                      (default: none)\n"
      "  --chunk FILE        restore this state chunk first (default: none)\n"
      "  --save-chunk FILE   write the state chunk after the render (default: not written)\n"
      "  --tail S|auto       silence rendered after the input (default: auto after --in, the\n"
      "                      plug-in's tail, at most 30 s, so the reverberation ends in the output;\n"
      "                      0 after --signal, whose --seconds say the whole length)\n"
      "  --raw               keep the latency (default: drop the first latency samples, render as many more)\n"
      "  --double            double-precision process (default: single)\n"
      "  --format f32|s16|s24  output samples (default f32)\n"
      "  --quiet             no progress (default: a progress line for renders above 2 s)\n"
      "  --ir FILE           convolve with this impulse response: made a program, as zorvan-import\n"
      "                      makes it, in a temporary library (the module's own is not written);\n"
      "                      given twice, the left input's and the right input's stereo files of a\n"
      "                      true-stereo pair. With it (the same as zorvan-import's):\n";

// A failure with the exit code it ends the run with.
struct Failure
{
    // Becomes the process's exit code in main, so the throwing place chooses it, not the catching
    // one.
    int exitCode;
    std::string message;
};

// Returns the failure and leaves the throw to the caller, so the compiler sees at each call that
// the path ends there.
Failure usage (const std::string& message) { return { exitUsage, message }; }

struct ParameterSetting
{
    // Only known to be 0 or more after parsing; run compares it with the plug-in's parameter count
    // once the module is loaded.
    int32_t index;
    float value;
};

// An empty string or an empty optional means the option was not given. Two fields are also written
// after parsing: ResponseLibrary::make puts its own folder in dataFolder and its own location in
// program.
struct Options
{
    std::string output;
    std::string plugin;
    std::string dataFolder;
    std::string inputFile;
    std::optional<host::SignalSpec> signal;
    double seconds = 2.0;
    int32_t rate = 48000;
    int32_t block = 512;
    std::optional<uint64_t> varySeed;
    int32_t level = vst::ProcessLevel::offline;
    double tempo = 120.0;
    std::optional<int32_t> program;
    std::vector<ParameterSetting> parameters;
    std::string chunkFile;
    std::string saveChunkFile;
    std::optional<double> tailSeconds; // none: auto
    // Tells an explicit "--tail auto" from no --tail at all, since both leave tailSeconds empty.
    // After --signal the first uses the plug-in's tail and the second gives 0.
    bool tailGiven = false;
    bool raw = false;
    bool doublePrecision = false;
    host::SampleFormat format = host::SampleFormat::float32;
    bool quiet = false;
    ImportRequest ir; // its responseFiles: --ir
};

// The end test refuses trailing text: "512x" parses as 512 but stops before the x. from_chars
// takes no leading space or plus sign, does not depend on the locale, and reports an error for
// empty text or a value too large for Number.
template <typename Number>
bool parseWhole (std::string_view text, Number& value)
{
    const auto [end, error] = std::from_chars (text.data(), text.data() + text.size(), value);
    return error == std::errc() && end == text.data() + text.size();
}

// from_chars accepts "inf" and "nan" as numbers. A NaN would pass the range tests of realIn,
// because every comparison with it is false, so it has to stop here.
bool parseReal (std::string_view text, double& value)
{
    return parseWhole (text, value) && std::isfinite (value);
}

// A value too large for Number fails in parseWhole before the limits are compared, so "--rate
// 3000000000" gives the same message as "--rate 5". For an unsigned Number a minus sign is a parse
// error and does not wrap round.
template <typename Number>
Number wholeIn (const std::string& option, std::string_view text, Number lowest, Number highest)
{
    Number value {};
    if (! parseWhole (text, value) || value < lowest || value > highest)
        throw usage (option + " " + std::string (text) + ": expected a whole number from " + std::to_string (lowest) + " to "
                     + std::to_string (highest));
    return value;
}

// lowestIncluded tells a closed lower limit from an open one: "--tail 0" is accepted, while
// "--seconds 0" is refused with "expected a number above 0 and at most 3600".
double realIn (const std::string& option, std::string_view text, double lowest, double highest, bool lowestIncluded)
{
    double value = 0.0;
    if (! parseReal (text, value) || value > highest || value < lowest || (! lowestIncluded && value == lowest))
    {
        char range[96];
        std::snprintf (range, sizeof range, "expected a number %s %g and at most %g", lowestIncluded ? "from" : "above", lowest,
                       highest);
        throw usage (option + " " + std::string (text) + ": " + range);
    }
    return value;
}

// The module beside this build's tools (<build>/tools/host/zorvan-render
// looks for the plug-in at its path relative to that folder), else, for a
// program a package installed in <prefix>/bin/, the package's module in
// <prefix>/lib/lxvst/.
std::string defaultPluginPath()
{
    char executable[4096];
    // readlink writes no terminating zero, so one byte of the buffer is held back for the one
    // stored below.
    const ssize_t length = ::readlink ("/proc/self/exe", executable, sizeof executable - 1);
    if (length <= 0)
        return ZORVAN_DEFAULT_PLUGIN_RELATIVE;
    executable[length] = 0;
    std::string folder (executable);
    // Keeps the final slash, so that the relative path can be appended directly:
    // "/a/tools/host/zorvan-render" becomes "/a/tools/host/".
    folder.erase (folder.find_last_of ('/') + 1);
    const std::string inBuildTree = folder + ZORVAN_DEFAULT_PLUGIN_RELATIVE;
    std::error_code error;
    // The overload with an error code reports an unreadable path as not existing, where the other
    // one would throw an exception that main does not catch.
    if (std::filesystem::exists (inBuildTree, error))
        return inBuildTree;
    const std::string packaged = import_tool::packagedModulePath (executable);
    // When neither module exists the build tree's path is returned, and the load failure in run
    // then names that path.
    return std::filesystem::exists (packaged, error) ? packaged : inBuildTree;
}

// Works in two steps: the loop takes the arguments in order, then the checks after it compare
// options with each other, so those rules do not depend on the order on the command line. For an
// option with a single value the last one given wins; --param and --ir add up.
Options parseOptions (int argc, char** argv)
{
    Options options;
    // Takes the loop's index by reference and moves it on to the value, so the loop does not read
    // the value as an option. The view points into argv and stays valid for the whole run.
    const auto valueOf = [&] (int& i, const std::string& option) -> std::string_view {
        if (i + 1 >= argc)
            throw usage (option + ": needs a value");
        return argv[++i];
    };
    bool shapingGiven = false;
    for (int i = 1; i < argc; ++i)
    {
        const std::string option = argv[i];
        try
        {
            // Asked before the names below, so a name it accepts never reaches them. It reports a
            // bad value as Text, which is turned into a usage failure here to keep the exit code
            // and the hint about --help.
            if (import_tool::parseShapingOption (argc, argv, i, options.ir))
            {
                shapingGiven = true;
                continue;
            }
        }
        catch (const Text& error)
        {
            throw usage (error.toStdString());
        }
        if (option == "--ir")
        {
            options.ir.responseFiles.push_back (std::string (valueOf (i, option)));
            if (options.ir.responseFiles.size() > 2)
                throw usage ("--ir: one response file, or two (the left input's and the right input's)");
        }
        else if (option == "--plugin")
            options.plugin = valueOf (i, option);
        else if (option == "--data")
            options.dataFolder = std::string (valueOf (i, option));
        else if (option == "--in")
            options.inputFile = valueOf (i, option);
        else if (option == "--signal")
        {
            try
            {
                // A missing value throws a Failure from valueOf, which passes this catch of Text
                // unchanged; only the faults parseSignal finds are converted.
                options.signal = host::parseSignal (valueOf (i, option));
            }
            catch (const Text& error)
            {
                throw usage (error.toStdString());
            }
        }
        else if (option == "--seconds")
            options.seconds = realIn (option, valueOf (i, option), 0.0, 3600.0, false);
        else if (option == "--rate")
            options.rate = wholeIn<int32_t> (option, valueOf (i, option), 1000, 768000);
        else if (option == "--block")
            options.block = wholeIn<int32_t> (option, valueOf (i, option), 1, largestBlock);
        else if (option == "--vary-blocks")
            options.varySeed = wholeIn<uint64_t> (option, valueOf (i, option), 0, UINT64_MAX);
        else if (option == "--level")
            options.level = wholeIn<int32_t> (option, valueOf (i, option), vst::ProcessLevel::unknown, vst::ProcessLevel::offline);
        else if (option == "--tempo")
            options.tempo = realIn (option, valueOf (i, option), 0.0, 999.0, false);
        else if (option == "--program")
            options.program = wholeIn<int32_t> (option, valueOf (i, option), 0, INT32_MAX);
        else if (option == "--param")
        {
            const std::string_view text = valueOf (i, option);
            // Splits at the first equals sign: "3=0.5" gives index 3 and value 0.5. With nothing
            // before the sign, as in "=0.5", the index is empty text and wholeIn refuses it.
            const size_t equals = text.find ('=');
            if (equals == std::string_view::npos)
                throw usage ("--param " + std::string (text) + ": expected I=V");
            ParameterSetting setting {};
            setting.index = wholeIn<int32_t> (option, text.substr (0, equals), 0, INT32_MAX);
            setting.value = static_cast<float> (realIn (option, text.substr (equals + 1), 0.0, 1.0, true));
            options.parameters.push_back (setting);
        }
        else if (option == "--chunk")
            options.chunkFile = valueOf (i, option);
        else if (option == "--save-chunk")
            options.saveChunkFile = valueOf (i, option);
        else if (option == "--tail")
        {
            const std::string_view text = valueOf (i, option);
            // Set for "auto" as well, and "auto" clears a number from an earlier --tail, so the
            // last one given decides.
            options.tailGiven = true;
            if (text == "auto")
                options.tailSeconds.reset();
            else
                options.tailSeconds = realIn (option, text, 0.0, 3600.0, true);
        }
        else if (option == "--raw")
            options.raw = true;
        else if (option == "--double")
            options.doublePrecision = true;
        else if (option == "--format")
        {
            const std::string_view text = valueOf (i, option);
            if (text == "f32")
                options.format = host::SampleFormat::float32;
            else if (text == "s16")
                options.format = host::SampleFormat::pcm16;
            else if (text == "s24")
                options.format = host::SampleFormat::pcm24;
            else
                throw usage ("--format " + std::string (text) + ": expected f32, s16 or s24");
        }
        else if (option == "--quiet")
            options.quiet = true;
        else if (option.size() > 1 && option[0] == '-')
            throw usage (option + ": unknown option");
        else if (options.output.empty())
            options.output = option;
        else
            throw usage (option + ": only one output file");
    }
    if (options.output.empty())
        throw usage ("no output file given");
    // The two sides are equal in just the two wrong cases: neither source given (true and true) or
    // both given (false and false). The message then tells them apart by whether there is a
    // signal.
    if (options.inputFile.empty() == ! options.signal.has_value())
        throw usage (options.signal ? "--in and --signal: give one of them" : "give --in FILE.wav or --signal KIND");
    if (shapingGiven && options.ir.responseFiles.empty())
        throw usage ("--predelay, --start, --length, --fade-out, --gain, --dry and --no-normalise shape an --ir response");
    // ResponseLibrary::make later stores the location of the imported response in options.program,
    // which would overwrite a --program value, and a restored chunk would compete with it.
    if (! options.ir.responseFiles.empty() && (options.program || ! options.chunkFile.empty()))
        throw usage ("--ir plays its own program: no --program or --chunk with it");
    if (options.plugin.empty ())
        options.plugin = defaultPluginPath ();
    // An input is followed by the plug-in's tail; a signal's seconds are its whole length.
    if (!options.tailGiven && options.signal)
        options.tailSeconds = 0.0;
    return options;
}

// One vector of samples for each channel; a signal has a single channel. The sample rate becomes
// the rate of the whole run: the plug-in, the tail and the output file use it.
struct Input
{
    std::vector<std::vector<double>> channels;
    int32_t sampleRate = 0;
};

// The Failure for too many channels is thrown inside the try and passes the catch, which takes
// Text only.
Input readInput (const Options& options)
{
    Input input;
    try
    {
        if (options.signal)
        {
            input.sampleRate = options.rate;
            // Rounded to the nearest frame: 2 seconds at 48000 Hz are 96000 frames. A length under
            // half a frame gives 0 frames.
            const auto frames = static_cast<int64_t> (std::llround (options.seconds * options.rate));
            input.channels.push_back (host::makeSignal (*options.signal, options.rate, frames));
            return input;
        }
        host::WaveAudio audio = host::readWaveFile (options.inputFile);
        if (static_cast<int32_t> (audio.channels.size()) > largestInputChannels)
            throw Failure { exitInput, options.inputFile + ": " + std::to_string (audio.channels.size())
                                           + " channels (1 to " + std::to_string (largestInputChannels) + " are read)" };
        input.sampleRate = audio.sampleRate;
        input.channels = std::move (audio.channels);
        return input;
    }
    catch (const Text& error)
    {
        // A signal comes from the command line, so its faults count as usage; a file's faults
        // count as unreadable input.
        throw Failure { options.signal ? exitUsage : exitInput, error.toStdString() };
    }
}

// The state chunk that selects a memory location of the plug-in's library.
std::vector<uint8_t> selectionChunk (int32_t location)
{
    // run compares the plug-in's saved state with this text byte for byte to see whether the
    // location played, so any change to the wording changes that test too. No terminating zero is
    // included.
    const std::string text = "<SETUP><SELECTEDPROGRAM>" + std::to_string (location) + "</SELECTEDPROGRAM></SETUP>";
    return std::vector<uint8_t> (text.begin(), text.end());
}

// Output samples an integer format cannot hold: beyond -1 .. 1.
int64_t samplesBeyondFullScale (const std::vector<std::vector<double>>& channels)
{
    // Exactly 1.0 and -1.0 are not counted. Each channel counts for itself, so a frame beyond the
    // range on both sides of a stereo output adds 2.
    int64_t count = 0;
    for (const std::vector<double>& channel : channels)
        for (const double sample : channel)
            if (sample > 1.0 || sample < -1.0)
                ++count;
    return count;
}

// The memory location a saved state chunk selects (-1 when it names none).
int32_t selectedLocation (const std::vector<uint8_t>& chunk)
{
    // Reads the first such tag only. "<SELECTEDPROGRAM> 12</SELECTEDPROGRAM>" gives 12, as the
    // number ends at the next character that is not a digit.
    static constexpr std::string_view tag = "<SELECTEDPROGRAM>";
    const std::string_view text (reinterpret_cast<const char*> (chunk.data()), chunk.size());
    const size_t at = text.find (tag);
    if (at == std::string_view::npos)
        return -1;
    int32_t location = -1;
    size_t digits = at + tag.size();
    // from_chars does not skip spaces itself and would fail on one.
    while (digits < text.size() && text[digits] == ' ')
        ++digits;
    // The error is not looked at because a failed parse leaves location as it was: without digits,
    // or with a number too large for int32_t, the answer stays -1.
    std::from_chars (text.data() + digits, text.data() + text.size(), location);
    return location;
}

// The state of a plug-in without a program ("NOCHUNK", with or without its zero).
bool isNoChunk (const std::vector<uint8_t>& chunk)
{
    static constexpr char marker[] = "NOCHUNK";
    // sizeof marker is 8 with its zero, so the text is 7 bytes. The size is tested first, because
    // equal would otherwise read past a shorter chunk. Seven bytes match exactly; a longer chunk
    // matches only if its eighth byte is zero, so "NOCHUNKS" does not.
    return chunk.size() >= sizeof marker - 1 && std::equal (marker, marker + sizeof marker - 1, chunk.begin())
           && (chunk.size() == sizeof marker - 1 || chunk[sizeof marker - 1] == 0);
}

std::vector<uint8_t> readChunkFile (const std::string& path)
{
    // 268435456 bytes; the limit is checked before the buffer is allocated.
    constexpr long largestChunkBytes = 256L << 20;
    FILE* file = std::fopen (path.c_str(), "rb");
    if (file == nullptr)
        throw Failure { exitInput, path + ": cannot open (" + std::strerror (errno) + ")" };
    std::fseek (file, 0, SEEK_END);
    const long size = std::ftell (file);
    std::fseek (file, 0, SEEK_SET);
    // ftell gives -1 when it cannot tell the position, so the test for 0 or less also keeps a
    // negative size from becoming a huge vector length.
    if (size <= 0 || size > largestChunkBytes)
    {
        std::fclose (file);
        throw Failure { exitInput, path + ": " + (size <= 0 ? std::string ("empty chunk file") : "chunk file over 256 MB") };
    }
    std::vector<uint8_t> bytes (static_cast<size_t> (size));
    const bool complete = std::fread (bytes.data(), 1, bytes.size(), file) == bytes.size();
    std::fclose (file);
    if (! complete)
        throw Failure { exitInput, path + ": read error" };
    return bytes;
}

void writeChunkFile (const std::string& path, const std::vector<uint8_t>& bytes)
{
    // The bytes go to a new file in the same folder, which then takes the name by a rename. A
    // failed write therefore leaves an existing chunk file as it was, and staying in one folder
    // keeps the rename within one file system.
    std::string temporary = path + ".tmp-XXXXXX";
    // Replaces the XXXXXX in place, so temporary holds the real name for the rename and the unlink
    // below.
    const int descriptor = ::mkstemp (temporary.data());
    if (descriptor < 0)
        throw Failure { exitOutput, path + ": cannot create a file beside it (" + std::strerror (errno) + ")" };
    FILE* file = ::fdopen (descriptor, "wb");
    bool written = file != nullptr && std::fwrite (bytes.data(), 1, bytes.size(), file) == bytes.size();
    // fclose stands before written so that the stream is closed after a short write too. Its
    // result counts because buffered bytes may only reach the file here, and a full disk can show
    // up this late.
    written = file != nullptr && std::fclose (file) == 0 && written;
    // After a successful fdopen the stream owns the descriptor and fclose has closed it; only when
    // fdopen failed is it still ours to close.
    if (file == nullptr)
        ::close (descriptor);
    if (! written || std::rename (temporary.c_str(), path.c_str()) != 0)
    {
        ::unlink (temporary.c_str());
        throw Failure { exitOutput, path + ": cannot write the chunk" };
    }
}

// Highest byte first: 0x41424344 gives "ABCD", and 0x41420043 gives "AB?C". The cast to unsigned
// keeps a negative id from being shifted as a signed number.
std::string fourCharacters (int32_t id)
{
    std::string text;
    for (int shift = 24; shift >= 0; shift -= 8)
    {
        const auto c = static_cast<unsigned char> (static_cast<uint32_t> (id) >> shift);
        text += (c >= 32 && c < 127) ? static_cast<char> (c) : '?';
    }
    return text;
}

// Written to stderr, so that the report on stdout can be read or redirected without progress lines
// in it.
void printProgress (double done, double total, double factor)
{
    std::fprintf (stderr, "%.1f of %.1f s, %.1fx real time\n", done, total, factor);
}

// The module's host-shell descriptor for --data: made with the folder, the
// module's stem and rate 0, attached through vendorSpecific index 0, and
// deleted before the module unloads.
class ShellDescriptor
{
public:
    using NewDescriptor = void* (*) (void** out, const char* folder, const char* fileName, int32_t sampleRate);
    using DeleteDescriptor = void (*) (void* descriptor);

    ShellDescriptor() = default;
    ShellDescriptor (const ShellDescriptor&) = delete;
    ShellDescriptor& operator= (const ShellDescriptor&) = delete;
    ~ShellDescriptor() { release(); }

    // Called before the plug-in is opened, and needs a plug-in loaded from a module, since the
    // functions are looked up there.
    void attach (host::PluginHost& plugin, std::string folder)
    {
        const auto create = reinterpret_cast<NewDescriptor> (plugin.moduleSymbol ("Z4_newz4"));
        remove = reinterpret_cast<DeleteDescriptor> (plugin.moduleSymbol ("Z4_delte"));
        // Both are required before anything is made, so there is no descriptor that could not be
        // deleted again. When this throws, descriptor is still null and release does nothing.
        if (create == nullptr || remove == nullptr)
            throw Failure { exitModule, plugin.modulePath() + ": no host-shell interface (Z4_newz4, Z4_delte) for --data" };
        if (! std::filesystem::is_directory (folder))
            throw usage ("--data " + folder + ": not a folder");
        folder = withFinalSlash (folder);
        // For "/usr/lib/lxvst/zorvan.so" this is "zorvan".
        const std::string stem = std::filesystem::path (plugin.modulePath()).stem().string();
        folder = os::systemPathOf (folder); // the interface takes the system's Latin-1 texts
        create (&descriptor, folder.c_str(), stem.c_str(), 0);
        // The result of create is not used; the pointer it fills in, null beforehand, decides
        // whether it worked.
        if (descriptor == nullptr)
            throw Failure { exitModule, plugin.modulePath() + ": Z4_newz4 gave no descriptor" };
        plugin.vendorSpecific (0, 0, descriptor, 0.0f);
    }

    // May be called twice: the pointer is cleared, so the destructor does nothing after run has
    // released the descriptor. The module's code must still be loaded at the first call, because
    // remove points into it.
    void release()
    {
        if (descriptor != nullptr && remove != nullptr)
            remove (descriptor);
        descriptor = nullptr;
    }

private:
    void* descriptor = nullptr;
    DeleteDescriptor remove = nullptr;
};

// --ir: the response made a program in a temporary library beside which
// the module runs (through its host-shell interface, as --data does), at
// the location it took. The library goes with the object.
class ResponseLibrary
{
public:
    // Must run before the module is loaded and before options.dataFolder and options.program are
    // read, because it replaces both. From there on run treats the response like a --data folder
    // with a --program location, and needs no steps of its own for --ir.
    void make (Options& options)
    {
        // With --data the temporary library is based on that folder, otherwise on the module's own
        // setup folder.
        const std::string pluginFolder
            = options.dataFolder.empty() ? import_tool::moduleSetupFolder (options.plugin) : options.dataFolder;
        try
        {
            library = std::make_unique<import_tool::TemporaryLibrary> (pluginFolder);
        }
        catch (const Text& error)
        {
            throw Failure { exitModule, error.toStdString() };
        }
        const ImportResult result = importResponse (options.ir, library->library());
        if (! result.done)
            throw Failure { exitInput, result.message };
        // Only lines with these beginnings are kept. run prints them after the render, together
        // with the rest of the report.
        for (const std::string& line : result.report)
            if (line.starts_with ("location") || line.starts_with ("level") || line.starts_with ("note")
                || line.starts_with ("warning") || line.starts_with ("paths") || line.starts_with ("in the library's"))
                report.push_back ("ir: " + line);
        options.dataFolder = library->folder();
        options.program = result.location;
    }

    const std::vector<std::string>& lines() const { return report; }

private:
    std::unique_ptr<import_tool::TemporaryLibrary> library;
    std::vector<std::string> report;
};

// Checks what it can before the costly steps: options, response, input and chunk file come before
// the module load, and the plug-in's declared limits before open. The plug-in is then started,
// rendered, asked for its state and torn down, and only after that are files written and figures
// printed. Faults leave as exceptions that carry their exit code.
int run (int argc, char** argv)
{
    if (argc == 2 && (std::strcmp (argv[1], "--help") == 0 || std::strcmp (argv[1], "-h") == 0))
    {
        std::fputs (usageText, stdout);
        std::fputs (import_tool::shapingOptionsHelp, stdout);
        return exitDone;
    }
    Options options = parseOptions (argc, argv);
    // Declared before the plug-in, so it is destroyed after it, also when something throws: the
    // temporary folder is there for as long as the module may read from it.
    ResponseLibrary responseLibrary;
    if (! options.ir.responseFiles.empty())
        responseLibrary.make (options);
    Input input = readInput (options);
    const std::vector<uint8_t> chunk = options.chunkFile.empty() ? std::vector<uint8_t>() : readChunkFile (options.chunkFile);

    host::HostSettings settings;
    settings.sampleRate = input.sampleRate;
    settings.blockSize = options.block;
    settings.processLevel = options.level;
    settings.tempo = options.tempo;
    // Nothing in run reads the call record, and a render makes at least one call for each block.
    settings.callLogCapacity = 0;
    std::unique_ptr<host::PluginHost> plugin;
    try
    {
        plugin = host::PluginHost::loadModule (options.plugin, settings);
    }
    catch (const Text& error)
    {
        throw Failure { exitModule, error.toStdString() };
    }
    // Kept in the process until it ends, as a host keeps a plug-in it has
    // loaded: the module's process-wide objects (its FFT plans) are freed at
    // exit, not at an unload, and a leak checker would take them for lost.
    ::dlopen (options.plugin.c_str(), RTLD_NOW | RTLD_NODELETE);
    // Declared after plugin and therefore destroyed first when a later step throws, while the
    // module is still loaded.
    ShellDescriptor descriptor;
    if (! options.dataFolder.empty())
        descriptor.attach (*plugin, options.dataFolder);
    // The record belongs to the plug-in and ends with close, so the values printed later are
    // copied out before it.
    vst::Effect& effect = plugin->effect();
    const int32_t inputs = effect.numInputs;
    const int32_t outputs = effect.numOutputs;
    if (inputs < 0 || inputs > 64 || outputs < 1 || outputs > 64)
        throw Failure { exitModule, options.plugin + ": implausible channel counts (" + std::to_string (inputs) + " inputs, "
                                        + std::to_string (outputs) + " outputs)" };
    const auto channels = static_cast<int32_t> (input.channels.size());
    // A mono input is accepted whatever the number of inputs, even none; two or more channels need
    // an input each. A stereo file with a plug-in of one input ends here.
    if (channels > 1 && channels > inputs)
        throw Failure { exitInput, (options.inputFile.empty() ? std::string ("input") : options.inputFile) + ": "
                                       + std::to_string (channels) + " channels, more than the plug-in's "
                                       + std::to_string (inputs) + " inputs" };
    // Both the flag and the function are required, since the render would call through that
    // pointer.
    if (options.doublePrecision && ((effect.flags & vst::EffectFlags::canDoubleReplacing) == 0 || effect.processDoubleReplacing == nullptr))
        throw Failure { exitUsage, "--double: the plug-in has no double-precision process" };
    for (const ParameterSetting& setting : options.parameters)
        if (setting.index >= effect.numParams)
            throw Failure { exitUsage, "--param " + std::to_string (setting.index) + "=...: the plug-in has "
                                           + std::to_string (effect.numParams) + " parameters" };

    const host::BlockPattern blocks = options.varySeed ? host::BlockPattern::random (*options.varySeed, options.block)
                                                       : host::BlockPattern::fixed (options.block);
    plugin->open();
    plugin->setSampleRate (input.sampleRate);
    // The plug-in is told the pattern's largest block, not the varying sizes, so that it can
    // prepare for the longest call.
    plugin->setBlockSize (blocks.largest());
    plugin->setProcessPrecision (options.doublePrecision);
    // The selection is sent after the restored chunk, so with --chunk and --program together the
    // location has the last word. Both come before the first resume.
    if (! chunk.empty())
        plugin->setChunk (false, chunk);
    if (options.program)
        plugin->setChunk (false, selectionChunk (*options.program));
    plugin->resume();
    // After the first resume, as a host restoring a project does: a plug-in
    // may load its program at that resume, over values set before it.
    for (const ParameterSetting& setting : options.parameters)
        plugin->setParameter (setting.index, setting.value);
    // A host starts a render (an export) with a suspend and a resume: the
    // values set since are then heard from the render's first sample.
    if (! options.parameters.empty())
    {
        plugin->suspend();
        plugin->resume();
    }

    const std::string name = plugin->getEffectName();
    const std::string vendor = plugin->getVendorString();
    // Read from the record only now, after the state and the parameters are set, as these can
    // change it. A negative delay counts as 0.
    const int32_t latency = std::max (effect.initialDelay, 0);
    const int32_t declaredTail = plugin->getTailSize();
    const auto largestTail = static_cast<int64_t> (largestTailSeconds * input.sampleRate);
    // At 48000 Hz the limit is 1440000 samples.
    if (latency > largestTail)
        throw Failure { exitModule, options.plugin + ": implausible latency of " + std::to_string (latency) + " samples" };
    // In this interface a tail size of 0 means not stated and 1 means no tail, so neither adds
    // frames. At 48000 Hz a declared 96000 adds 2 seconds, and a declared 2000000 is cut to
    // 1440000. Seconds from the command line are used as given.
    const int64_t tailFrames = options.tailSeconds ? std::llround (*options.tailSeconds * input.sampleRate)
                                                   : std::min<int64_t> (declaredTail > 1 ? declaredTail : 0, largestTail);

    host::RenderPlan plan;
    plan.blocks = blocks;
    plan.doublePrecision = options.doublePrecision;
    plan.keepLatency = options.raw;
    plan.tailFrames = tailFrames;
    plan.latencyFrames = latency;
    const int64_t inputFrames = input.channels.empty() ? 0 : static_cast<int64_t> (input.channels.front().size());
    // The length only decides whether progress is shown; the figures printed at the end come from
    // the render itself.
    const double audioSeconds = static_cast<double> (inputFrames + tailFrames) / input.sampleRate;
    const bool showProgress = ! options.quiet && audioSeconds > progressAboveSeconds;
    host::RenderFigures figures;
    // The start and stop calls sit inside the resume and the suspend: the plug-in is running
    // before the first process call and is told to stop before it is suspended.
    plugin->startProcess();
    const std::vector<std::vector<double>> output =
        host::render (*plugin, input.channels, input.sampleRate, plan, figures, showProgress ? host::RenderProgress (printProgress) : host::RenderProgress());
    plugin->stopProcess();
    plugin->suspend();
    // Asked for after the render and before close. It serves three purposes below: the file of
    // --save-chunk, the test for a missing program, and the test of which location played.
    const std::vector<uint8_t> savedChunk = plugin->getChunk (false);
    const int32_t uniqueId = effect.uniqueId;
    const int32_t parameters = effect.numParams;
    // The order matters: the effect closes while its descriptor still exists, the descriptor is
    // deleted while the module is loaded, and the reset comes last. After close the effect
    // reference must not be used.
    plugin->close();
    descriptor.release();
    plugin.reset();

    try
    {
        host::writeWaveFile (options.output, output, input.sampleRate, options.format);
    }
    catch (const Text& error)
    {
        throw Failure { exitOutput, error.toStdString() };
    }
    if (! options.saveChunkFile.empty())
    {
        // The output file is already written at this point and stays, although the run ends with a
        // failure.
        if (savedChunk.empty())
            throw Failure { exitOutput, options.saveChunkFile + ": the plug-in gave no chunk" };
        writeChunkFile (options.saveChunkFile, savedChunk);
    }

    for (const std::string& line : responseLibrary.lines())
        std::printf ("%s\n", line.c_str());
    std::printf ("name: %s\n", name.c_str());
    std::printf ("vendor: %s\n", vendor.c_str());
    std::printf ("unique id: %s\n", fourCharacters (uniqueId).c_str());
    std::printf ("inputs: %d\noutputs: %d\nparameters: %d\n", inputs, outputs, parameters);
    std::printf ("latency: %d samples (%.3f ms)\n", latency, 1000.0 * latency / input.sampleRate);
    std::printf ("tail: %d samples (%.3f s)\n", declaredTail, static_cast<double> (std::max (declaredTail, 0)) / input.sampleRate);
    std::printf ("rendered after the input: %lld samples (%.3f s)\n", static_cast<long long> (tailFrames),
                 static_cast<double> (tailFrames) / input.sampleRate);
    // Keeps the divisions defined when nothing was rendered, as with an input of 0 frames. The
    // realtime factor is audio time over elapsed time: 10 seconds rendered in 0.5 give 20.0.
    const double perSecond = std::max (figures.audioSeconds, 1e-9);
    std::printf ("cpu_per_audio_second=%.6f audio_thread=%.6f realtime_factor=%.1f\n", figures.cpuSeconds / perSecond,
                 figures.audioThreadCpuSeconds / perSecond, figures.audioSeconds / std::max (figures.wallSeconds, 1e-9));
    // Not printed for f32, which stores samples beyond -1 to 1 as they are.
    if (options.format != host::SampleFormat::float32)
        std::printf ("clipped: %lld samples beyond full scale (the integer format holds -1 to 1)\n",
                     static_cast<long long> (samplesBeyondFullScale (output)));
    // A plug-in may end its state with a zero, which selectionChunk does not have, so one is
    // dropped before the two are compared.
    std::vector<uint8_t> savedText = savedChunk;
    if (! savedText.empty() && savedText.back() == 0)
        savedText.pop_back();
    // Tested after everything is written and printed: the files and the report exist, and only the
    // exit code and the warning say that no program was behind them.
    if (savedChunk.empty() || isNoChunk (savedChunk))
    {
        std::fprintf (stderr, "warning: no program was loaded (the plug-in's state is NOCHUNK: usually no readable setup "
                              "beside the module)\n");
        return exitNoProgram;
    }
    // The plug-in returned exactly the text it was sent and nothing of a loaded program. This also
    // covers --ir, which sets options.program.
    if (options.program && savedText == selectionChunk (*options.program))
    {
        std::fprintf (stderr, "warning: memory location %d did not play (its program or impulse responses are missing "
                              "or unreadable here; the plug-in's log says which)\n",
                      *options.program);
        return exitNoProgram;
    }
    // Another location played, so there is sound in the output and the run still ends with 0. The
    // number shown is -1 when the state names no location.
    if (options.program && selectedLocation (savedText) != *options.program)
        std::fprintf (stderr, "warning: memory location %d holds no program; location %d played\n", *options.program,
                      selectedLocation (savedText));
    return exitDone;
}

} // namespace

int main (int argc, char** argv)
{
    try
    {
        return run (argc, argv);
    }
    catch (const Failure& failure)
    {
        std::fprintf (stderr, "zorvan-render: %s\n", failure.message.c_str());
        // The hint is left out for other failures, where the help text would not answer anything.
        if (failure.exitCode == exitUsage)
            std::fputs ("run zorvan-render --help for the options\n", stderr);
        return failure.exitCode;
    }
    catch (const Text& error) // a host order or signal fault not placed above
    {
        std::fprintf (stderr, "zorvan-render: %s\n", error.text());
        // Text thrown outside the inner try blocks carries no exit code of its own, so all of it
        // ends as a usage error without the hint.
        return exitUsage;
    }
}
