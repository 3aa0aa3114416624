// zorvan-editor-host: shows a plug-in module's editor in a window of our
// host while audio runs in real time (see EditorSession). Exit codes: 0
// done, 1 usage, 2 module not loaded, 3 no editor or no X display, 4 the
// editor refused to open.
#include "foundation/Text.h"
#include "tools/host/EditorSession.h"
#include "tools/host/PluginHost.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <string>
#include <unistd.h>

namespace
{

// The option names here, the chain of comparisons in main() and the commands in
// EditorSession::handleCommand() are separate lists, so an option or command that changes in one
// has to change in the others.
const char* const usageText =
    "usage: zorvan-editor-host --plugin PATH [options]\n"
    "  --plugin PATH    the module\n"
    "  --seconds S      end after S seconds (default: at \"quit\", the end of a signal)\n"
    "  --closed         start with the editor closed\n"
    "  --settle S       the open/closed figures leave out the first S seconds of audio (the boot)\n"
    "  --drop-area      a strip of the host's own below the editor takes dropped files (\"host drop: ...\")\n"
    "  --noise          seeded noise at -18 dBFS RMS in instead of silence\n"
    "  --swell          seeded noise whose level swells from -36 to -6 dBFS RMS and falls back\n"
    "                   every 2 s (linear in dB), so that meters that are redrawn move\n"
    "Audio: blocks of 256 frames at 48 kHz, paced in real time on their own thread.\n"
    "Commands on stdin, one a line: open, close, cycle N (N opens and closes), program N (a MIDI\n"
    "program change to location N, with its bank select), save-chunk FILE, load-chunk FILE (the\n"
    "state chunk), mark NAME (the figures since the last mark), state, quit.\n"
    "Prints the host and editor window ids, every automation call (\"automate index=I value=V\")\n"
    "and at the end the largest and the 99.9 % process-call times, and the locks the module's\n"
    "audio thread took with its longest waits (when the module reports them).\n";

// Sets an atomic flag and nothing more, since little else is allowed in a signal handler; run()
// sees the flag on its next pass and closes the editor in order.
void onSignal (int) { host::EditorSession::requestStop(); }

} // namespace

int main (int argc, char** argv)
{
    std::setvbuf (stdout, nullptr, _IOLBF, 0); // a script reads each line as it comes
    std::string pluginPath;
    host::EditorSessionOptions options;
    for (int i = 1; i < argc; ++i)
    {
        const std::string option = argv[i];
        // An option that needs a value but stands last fails its own test and falls through to the
        // usage text, so "--plugin" alone ends with exit code 1.
        const bool hasValue = i + 1 < argc;
        if (option == "--plugin" && hasValue)
            pluginPath = argv[++i];
        else if (option == "--seconds" && hasValue)
            options.seconds = std::atof (argv[++i]);
        else if (option == "--settle" && hasValue)
            options.settleSeconds = std::atof (argv[++i]);
        else if (option == "--drop-area")
            options.dropArea = true;
        else if (option == "--noise")
            options.noiseIn = true;
        else if (option == "--swell")
            options.noiseIn = options.noiseSwells = true;
        else if (option == "--closed")
            options.openAtStart = false;
        else
        {
            std::fputs (usageText, option == "--help" || option == "-h" ? stdout : stderr);
            return option == "--help" || option == "-h" ? 0 : 1;
        }
    }
    if (pluginPath.empty())
    {
        std::fputs (usageText, stderr);
        return 1;
    }
    // A signal that comes while the module loads is kept in the flag: run() then still opens
    // everything, skips its loop and closes again.
    std::signal (SIGINT, &onSignal);
    std::signal (SIGTERM, &onSignal);

    host::HostSettings settings;
    settings.sampleRate = options.sampleRate;
    settings.blockSize = options.blockFrames;
    settings.processLevel = vst::ProcessLevel::realtime;
    settings.callLogCapacity = 0; // a long run: only the count
    // Prints the id of the thread that made the call, to be compared with the "gui thread" line
    // below.
    settings.automationListener = [] (int32_t index, float value) {
        std::printf ("automate index=%d value=%.6f thread=%ld\n", index, value, static_cast<long> (gettid()));
    };
    std::printf ("gui thread=%ld\n", static_cast<long> (gettid()));
    std::unique_ptr<host::PluginHost> plugin;
    try
    {
        plugin = host::PluginHost::loadModule (pluginPath, settings);
    }
    catch (const Text& error)
    {
        std::fprintf (stderr, "zorvan-editor-host: %s\n", error.text());
        return 2;
    }
    // As a host that never unloads a module: the module's process-wide state
    // (FFT plans) stays reachable until the process ends.
    dlopen (pluginPath.c_str(), RTLD_NOW | RTLD_NODELETE);
    plugin->open();
    // Rate and block size are set between open() and resume(), so the plug-in knows both before
    // the session's audio thread makes its first process call.
    plugin->setSampleRate (options.sampleRate);
    plugin->setBlockSize (options.blockFrames);
    plugin->resume();
    int result = 0;
    {
        // The inner scope makes the session's destructor run before suspend() and close(). By then
        // the audio thread is joined and the editor closed, also when run() returned early with 3
        // or 4.
        host::EditorSession session (*plugin, options);
        result = session.run();
    }
    plugin->suspend();
    plugin->close();
    return result;
}
