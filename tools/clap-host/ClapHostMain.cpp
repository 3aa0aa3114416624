// zorvan-clap-host: our CLAP host on the command line.
//   zorvan-clap-host PLUGIN.clap list
//     the factory's plug-ins, the first one's ports and parameters (id,
//     name, range, default, value and its text) and the extensions it
//     offers;
//   zorvan-clap-host PLUGIN.clap render [options] OUTPUT.wav
//     an input through the plug-in (offline unless --realtime), 32-bit float
//     WAVE out, the same length as the input:
//       --in FILE.wav | --signal KIND (as zorvan-render's) --seconds S --rate HZ
//       --block N (default 512) --vary-blocks SEED --double
//       --param ID=VALUE[@FRAME] (repeatable; frame 0 by default)
//       --midi STATUS,DATA1[,DATA2]@FRAME (hexadecimal bytes; repeatable)
//       --state FILE (loaded before the render) --save-state FILE (after it)
//   zorvan-clap-host PLUGIN.clap panel [--no-timers] [--no-fds] [--seconds S]
//     the plug-in's panel in an X window of the host's while audio plays in
//     real time (silence in, blocks of 256 at 48 kHz); prints
//       host window 0x...
//       panel WxH
//       ready
//     and takes commands on stdin, one a line: hide, show, save-state FILE
//     (answers "saved FILE"), quit.
// Exit codes: 0 done, 1 usage, 2 the plug-in failed, 3 no X display.
#include "tools/clap-host/ClapHost.h"
#include "tools/clap-host/ClapRenderer.h"
#include "tools/host/TestSignal.h"
#include "tools/host/WaveFile.h"

#include <X11/Xlib.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace
{

// Goes to stderr so that stdout carries only results, and returns exit code 1 so that a caller can
// simply return the call.
int usage ()
{
    std::fprintf (stderr,
        "usage: zorvan-clap-host PLUGIN.clap list\n"
        "       zorvan-clap-host PLUGIN.clap render [--in FILE | --signal KIND --seconds S --rate HZ] [--block N]\n"
        "                        [--vary-blocks SEED] [--double] [--realtime] [--param ID=VALUE[@FRAME]]...\n"
        "                        [--midi STATUS,DATA1[,DATA2]@FRAME]... [--state FILE] [--save-state FILE] OUTPUT.wav\n"
        "       zorvan-clap-host PLUGIN.clap panel [--no-timers] [--no-fds] [--seconds S]\n");
    return 1;
}

// The descriptors come from the module alone, before any plug-in is created; ports, parameters and
// extensions need the live instance made after that loop. That instance is never activated, since
// nothing here processes audio.
int list (clap_host::ClapModule& module)
{
    for (uint32_t i = 0; i < module.pluginCount (); ++i)
    {
        const clap::PluginDescriptor* d = module.descriptor (i);
        std::printf ("plugin %s \"%s\" vendor \"%s\" version %s clap %u.%u.%u\n", d->id, d->name, d->vendor, d->version,
            d->clapVersion.major, d->clapVersion.minor, d->clapVersion.revision);
        std::printf ("features");
        // The features are an array of strings ended by a null pointer; a descriptor with no array
        // at all prints an empty list.
        for (const char* const* feature = d->features; feature != nullptr && *feature != nullptr; ++feature)
            std::printf (" %s", *feature);
        std::printf ("\n");
    }
    clap_host::ClapPluginHost plugin (module);
    const char* extensions[] = { clap::ExtensionId::audioPorts, clap::ExtensionId::notePorts, clap::ExtensionId::params,
        clap::ExtensionId::state, clap::ExtensionId::latency, clap::ExtensionId::tail, clap::ExtensionId::render,
        clap::ExtensionId::gui, clap::ExtensionId::timerSupport, clap::ExtensionId::posixFdSupport };
    std::printf ("extensions");
    // A null answer from getExtension means the plug-in doesn't offer that extension, so only
    // supported ids are printed.
    for (const char* id : extensions)
        if (plugin.plugin ().getExtension (&plugin.plugin (), id) != nullptr)
            std::printf (" %s", id);
    std::printf ("\n");
    if (const auto* ports = plugin.extension<clap::PluginAudioPorts> (clap::ExtensionId::audioPorts))
        for (const bool input : { true, false })
            for (uint32_t i = 0; i < ports->count (&plugin.plugin (), input); ++i)
            {
                // Zeroed for each port, so a field the plug-in leaves alone prints as 0 or empty
                // rather than as the port before it. A port whose get fails is skipped.
                clap::AudioPortInfo info {};
                if (ports->get (&plugin.plugin (), i, input, &info))
                    std::printf ("audio %s %u \"%s\" channels %u type %s flags %u\n", input ? "in" : "out", info.id, info.name,
                        info.channelCount, info.portType != nullptr ? info.portType : "-", info.flags);
            }
    if (const auto* ports = plugin.extension<clap::PluginNotePorts> (clap::ExtensionId::notePorts))
        for (const bool input : { true, false })
            for (uint32_t i = 0; i < ports->count (&plugin.plugin (), input); ++i)
            {
                clap::NotePortInfo info {};
                if (ports->get (&plugin.plugin (), i, input, &info))
                    std::printf ("notes %s %u \"%s\" dialects %u preferred %u\n", input ? "in" : "out", info.id, info.name,
                        info.supportedDialects, info.preferredDialect);
            }
    for (uint32_t i = 0; i < plugin.parameterCount (); ++i)
    {
        clap::ParamInfo info {};
        if (!plugin.parameterInfo (i, info))
            continue;
        // Looked up by the parameter's id, not its index i: the two may differ, and the id is also
        // what render's --param takes.
        const double value = plugin.parameterValue (info.id);
        std::printf ("param %u \"%s\" %g..%g default %g value %g \"%s\"\n", info.id, info.name, info.minValue, info.maxValue,
            info.defaultValue, value, plugin.valueToText (info.id, value).c_str ());
    }
    return 0;
}

// Binary mode keeps the state's bytes exactly as stored. An empty file gives an empty vector; only
// a file that can't be opened throws.
std::vector<uint8_t> readBytes (const std::string& path)
{
    std::ifstream in (path, std::ios::binary);
    if (!in)
        throw std::runtime_error ("cannot read " + path);
    return std::vector<uint8_t> (std::istreambuf_iterator<char> (in), std::istreambuf_iterator<char> ());
}

// Replaces whatever the file held. A failed open needs no check of its own, since the stream stays
// failed through the write and is caught after it.
void writeBytes (const std::string& path, const std::vector<uint8_t>& bytes)
{
    std::ofstream out (path, std::ios::binary | std::ios::trunc);
    out.write (reinterpret_cast<const char*> (bytes.data ()), static_cast<std::streamsize> (bytes.size ()));
    if (!out)
        throw std::runtime_error ("cannot write " + path);
}

// frame counts from the start of the whole render, not of a block; render turns it into an offset
// within the block that contains it.
struct TimedParameter
{
    int64_t frame;
    uint32_t id;
    double value;
};

// frame counts from the start of the render, as for parameters. Bytes the command line doesn't
// give stay 0, so a two-byte message is sent with a zero third byte.
struct TimedMidi
{
    int64_t frame;
    uint8_t bytes[3];
};

// Options are all parsed before anything is opened, so a bad command line fails before the plug-in
// is created or a file written. The order after that matters: state, render mode, activation,
// render, then the saved state.
int render (clap_host::ClapModule& module, int argc, char** argv)
{
    std::string inputFile, outputFile, stateFile, saveStateFile;
    std::string signal = "demo";
    double seconds = 2.0;
    double rate = 48000.0;
    int32_t block = 512;
    // Negative means blocks of a fixed size, so 0 is a usable seed.
    int64_t varySeed = -1;
    bool twice = false;
    bool realtime = false;
    std::vector<TimedParameter> parameters;
    std::vector<TimedMidi> midi;
    for (int i = 0; i < argc; ++i)
    {
        const std::string option = argv[i];
        // Takes the argument after the option and moves i past it, so the loop doesn't read the
        // value as an option or as the output file. It must therefore be called exactly once per
        // option that has a value.
        const auto value = [&] () -> std::string
        {
            if (i + 1 >= argc)
                throw std::runtime_error (option + " needs a value");
            return argv[++i];
        };
        if (option == "--in")
            inputFile = value ();
        else if (option == "--signal")
            signal = value ();
        else if (option == "--seconds")
            seconds = std::stod (value ());
        else if (option == "--rate")
            rate = std::stod (value ());
        else if (option == "--block")
            block = std::stoi (value ());
        else if (option == "--vary-blocks")
            varySeed = std::stoll (value ());
        else if (option == "--double")
            twice = true;
        else if (option == "--realtime")
            realtime = true;
        else if (option == "--state")
            stateFile = value ();
        else if (option == "--save-state")
            saveStateFile = value ();
        else if (option == "--param")
        {
            const std::string text = value ();
            TimedParameter parameter { 0, 0, 0.0 };
            // For "3=0.5@4800", equals is 1 and at is 5: the id is "3", the value the 5 - 1 - 1 =
            // 3 characters "0.5", and the frame 4800. Without an @ the value runs to the end of
            // the text and the frame is 0.
            const size_t equals = text.find ('=');
            const size_t at = text.find ('@');
            if (equals == std::string::npos)
                throw std::runtime_error ("--param wants ID=VALUE[@FRAME]");
            parameter.id = static_cast<uint32_t> (std::stoul (text.substr (0, equals)));
            parameter.value = std::stod (text.substr (equals + 1, at == std::string::npos ? std::string::npos : at - equals - 1));
            parameter.frame = at == std::string::npos ? 0 : std::stoll (text.substr (at + 1));
            parameters.push_back (parameter);
        }
        else if (option == "--midi")
        {
            const std::string text = value ();
            const size_t at = text.find ('@');
            // Without an @, at is npos, the largest size_t, so the std::min calls below fall back
            // to the text's length.
            TimedMidi event { at == std::string::npos ? 0 : std::stoll (text.substr (at + 1)), { 0, 0, 0 } };
            size_t start = 0;
            // For "90,3C,7F@480" the commas are at 2 and 5 and the @ at 8, giving 0x90, 0x3C and
            // 0x7F in turn. After the last byte start is the text's length, which ends the loop
            // before the frame number could be read as a byte.
            for (int b = 0; b < 3 && start < std::min (text.size (), at); ++b)
            {
                const size_t comma = text.find (',', start);
                const size_t end = std::min ({ comma, at, text.size () });
                event.bytes[b] = static_cast<uint8_t> (std::stoul (text.substr (start, end - start), nullptr, 16));
                start = comma == std::string::npos ? text.size () : comma + 1;
            }
            midi.push_back (event);
        }
        else if (!option.empty () && option[0] != '-' && outputFile.empty ())
            outputFile = option;
        else
            throw std::runtime_error ("unknown option " + option);
    }
    // Checked here because the block size becomes the plug-in's maximum frame count and the size
    // of the render's buffers.
    if (outputFile.empty () || block < 1 || block > 65536)
        return usage ();
    std::vector<std::vector<double>> input;
    if (!inputFile.empty ())
    {
        host::WaveAudio audio = host::readWaveFile (inputFile);
        // The file's own rate replaces --rate, so the input is never resampled; the plug-in is
        // activated and the output written at this rate.
        rate = audio.sampleRate;
        input = std::move (audio.channels);
    }
    else
        input = { host::makeSignal (host::parseSignal (signal), rate, static_cast<int64_t> (std::llround (seconds * rate))) };
    // A mono input, which a generated signal always is, feeds both channels alike.
    if (input.size () == 1)
        input.push_back (input.front ());

    clap_host::ClapPluginHost plugin (module);
    // Loaded before activation, so the plug-in activates with the state already in place. Events
    // from --param come later, during processing, and so act on top of it.
    if (!stateFile.empty () && !plugin.loadState (readBytes (stateFile)))
        throw std::runtime_error ("the plug-in refused the state in " + stateFile);
    plugin.setRenderMode (realtime ? clap::RenderMode::realtime : clap::RenderMode::offline);
    // Promises the plug-in calls of 1 to block frames. The minimum has to be 1, because the last
    // block holds whatever is left and a varied pattern changes sizes.
    if (!plugin.activate (rate, 1, static_cast<uint32_t> (block)))
        throw std::runtime_error ("the plug-in did not activate");
    clap_host::ClapRenderPlan plan;
    plan.blocks = varySeed >= 0 ? host::BlockPattern::random (static_cast<uint64_t> (varySeed), block)
                                : host::BlockPattern::fixed (block);
    plan.doublePrecision = twice;
    // Called once per block. Each event belongs to the one block whose half-open range holds its
    // frame: with blocks of 512, frame 700 falls in the block from 512 at offset 188, and frame
    // 512 is offset 0 of that block, not the end of the one before. Frames past the end of the
    // input are never sent.
    plan.events = [&] (int32_t, int64_t offset, int32_t frames, clap_host::InputEventList& events)
    {
        for (const TimedParameter& parameter : parameters)
            if (parameter.frame >= offset && parameter.frame < offset + frames)
                events.addParameter (static_cast<uint32_t> (parameter.frame - offset), parameter.id, parameter.value);
        for (const TimedMidi& event : midi)
            if (event.frame >= offset && event.frame < offset + frames)
                events.addMidi (static_cast<uint32_t> (event.frame - offset), event.bytes[0], event.bytes[1], event.bytes[2]);
    };
    // The events callback holds references to parameters and midi, so both must outlive this call;
    // moving the plan leaves those references valid.
    const std::vector<std::vector<double>> output = clap_host::renderClap (plugin, input, std::move (plan));
    host::writeWaveFile (outputFile, output, static_cast<int32_t> (std::lround (rate)), host::SampleFormat::float32);
    if (!saveStateFile.empty ())
    {
        // Taken after the last block but before deactivate, so it is the state of the plug-in as
        // the render left it.
        std::vector<uint8_t> state;
        if (!plugin.saveState (state))
            throw std::runtime_error ("the plug-in saved no state");
        writeBytes (saveStateFile, state);
    }
    plugin.deactivate ();
    return 0;
}

// Two threads share the plug-in: the audio thread only calls process, while this one does
// everything else, from activation and the panel to the commands on stdin. Both start after
// activate, and the audio thread is joined before deactivate.
int panel (clap_host::ClapModule& module, int argc, char** argv)
{
    clap_host::HostOffer offer;
    // Zero or less means no time limit: the panel then runs until quit or the end of stdin.
    double seconds = 0.0;
    for (int i = 0; i < argc; ++i)
    {
        const std::string option = argv[i];
        if (option == "--no-timers")
            offer.timers = false;
        else if (option == "--no-fds")
            offer.fileDescriptors = false;
        else if (option == "--seconds" && i + 1 < argc)
            seconds = std::stod (argv[++i]);
        else
            return usage ();
    }
    // Opened before the plug-in is created, so a machine without a display gets exit code 3
    // whatever the plug-in would do.
    Display* display = XOpenDisplay (nullptr);
    if (display == nullptr)
    {
        std::fprintf (stderr, "no X display\n");
        return 3;
    }
    constexpr double rate = 48000.0;
    constexpr uint32_t block = 256;
    clap_host::ClapPluginHost plugin (module, {}, offer);
    if (!plugin.activate (rate, 1, block))
        throw std::runtime_error ("the plug-in did not activate");

    // Audio in real time on a thread of its own, as a host's.
    std::atomic<bool> playing { true };
    std::thread audio (
        [&]
        {
            std::vector<float> silence (block, 0.0f), left (block), right (block);
            // Both input channels point at the same silent buffer; the outputs need one each, and
            // what lands in them is dropped.
            float* inputs[2] = { silence.data (), silence.data () };
            float* outputs[2] = { left.data (), right.data () };
            // Stays empty for the whole run: no parameter changes or notes are sent from here.
            clap_host::InputEventList events;
            clap_host::OutputEventList out;
            auto next = std::chrono::steady_clock::now ();
            // 256 frames at 48 kHz last 5333.3 microseconds, cut to 5333.
            const auto period = std::chrono::microseconds (static_cast<int64_t> (1e6 * block / rate));
            while (playing.load ())
            {
                out.clear ();
                plugin.process (inputs, outputs, nullptr, nullptr, block, events, out);
                // Deadlines advance from the previous deadline, not from the current time, so the
                // time spent in process doesn't add up as drift. After a late block sleep_until
                // returns at once until the thread has caught up.
                next += period;
                std::this_thread::sleep_until (next);
            }
        });

    // The 100 by 100 size is provisional: the window stays unmapped until openGui has given the
    // panel's size, and is then resized before it is shown.
    const Window window = XCreateSimpleWindow (display, DefaultRootWindow (display), 0, 0, 100, 100, 0, 0, 0);
    XStoreName (display, window, "zorvan-clap-host");
    XSync (display, False); // the plug-in's own connection looks the window up
    uint32_t width = 0;
    uint32_t height = 0;
    int status = 0;
    if (!plugin.openGui (window, width, height))
    {
        std::fprintf (stderr, "the plug-in's panel did not open\n");
        status = 2;
    }
    else
    {
        XResizeWindow (display, window, width, height);
        XMapWindow (display, window);
        XFlush (display);
        std::printf ("host window 0x%lx\npanel %ux%u\nready\n", window, width, height);
        // Output to a pipe is buffered in full, so without the flush a program driving this one
        // would wait for "ready" in vain.
        std::fflush (stdout);
        const auto end = std::chrono::steady_clock::now () + std::chrono::milliseconds (static_cast<int64_t> (seconds * 1000));
        std::string line;
        bool running = true;
        while (running && (seconds <= 0.0 || std::chrono::steady_clock::now () < end))
        {
            // One turn of the main thread. With timers withheld the pump is given 0, and the sleep
            // below paces the loop instead of letting it spin.
            plugin.pumpMainThread (offer.timers ? 10 : 0);
            if (!offer.timers)
                std::this_thread::sleep_for (std::chrono::milliseconds (10));
            // The events of the host's own window are read and dropped, which keeps the queue from
            // growing.
            while (XPending (display) > 0)
            {
                XEvent event;
                XNextEvent (display, &event);
            }
            // A timeout of 0 only asks whether input is waiting, so the read below doesn't hold up
            // the plug-in's main-thread work when nobody has typed anything.
            pollfd input { STDIN_FILENO, POLLIN, 0 };
            if (::poll (&input, 1, 0) <= 0)
                continue;
            char buffer[256];
            const ssize_t got = ::read (STDIN_FILENO, buffer, sizeof buffer);
            if (got <= 0)
                break; // stdin closed
            // A read may end in the middle of a command, so text without a newline stays here:
            // "hi" waits until "de" and a newline arrive, and then runs as hide. One read may also
            // hold several commands, which the inner loop runs in order until quit.
            line.append (buffer, static_cast<size_t> (got));
            for (size_t newline; running && (newline = line.find ('\n')) != std::string::npos;)
            {
                const std::string command = line.substr (0, newline);
                line.erase (0, newline + 1);
                if (command == "quit")
                    running = false;
                else if (command == "hide")
                    std::printf ("hide %s\n", plugin.hideGui () ? "ok" : "refused");
                else if (command == "show")
                    std::printf ("show %s\n", plugin.showGui () ? "ok" : "refused");
                else if (command.rfind ("save-state ", 0) == 0)
                {
                    std::vector<uint8_t> state;
                    // 11 is the length of "save-state " with its blank; the rest of the line is
                    // the path, blanks included.
                    const std::string file = command.substr (11);
                    if (plugin.saveState (state))
                    {
                        writeBytes (file, state);
                        std::printf ("saved %s\n", file.c_str ());
                    }
                    else
                        std::printf ("save refused\n");
                }
                // Flushed after each command, so that the answer reaches a waiting reader before
                // the next command is read.
                std::fflush (stdout);
            }
        }
        // The panel closes while its parent window still exists, and the counts are read only
        // afterwards, so they tell what is still registered once the panel is gone.
        plugin.closeGui ();
        std::printf ("closed, timers %zu descriptors %zu, calls off their thread %d\n", plugin.timerCount (),
            plugin.fileDescriptorCount (), plugin.record ().wrongThreadCalls.load ());
    }
    // Reached whether or not the panel opened. The thread sees the flag after its current block
    // and sleep; the join must come before deactivate, or process could still be running on a
    // plug-in being deactivated.
    playing.store (false);
    audio.join ();
    plugin.deactivate ();
    XDestroyWindow (display, window);
    XCloseDisplay (display);
    return status;
}

} // namespace

int main (int argc, char** argv)
{
    if (argc < 3)
        return usage ();
    try
    {
        // The module is loaded before the command is looked at and owned here, so it outlives the
        // plug-in instance that each command creates and destroys.
        std::unique_ptr<clap_host::ClapModule> module = clap_host::ClapModule::load (argv[1]);
        const std::string command = argv[2];
        if (command == "list")
            return list (*module);
        // Skips the program's name, the plug-in's path and the command, so each command sees only
        // its own options, from index 0.
        if (command == "render")
            return render (*module, argc - 3, argv + 3);
        if (command == "panel")
            return panel (*module, argc - 3, argv + 3);
        return usage ();
    }
    catch (const std::exception& error)
    {
        // Failures thrown by the commands end here as exit code 2, including those of std::stod
        // and its kin for text that is not a number.
        std::fprintf (stderr, "zorvan-clap-host: %s\n", error.what ());
        return 2;
    }
}
