// zorvan-lv2-panel-host: our own LV2 host for the bundle's UI, on lilv and
// suil as the Linux hosts are. It loads the plug-in from $LV2_PATH, runs it
// in real time on its own audio thread (silence in, blocks of 256 at
// 48 kHz) and shows the plug-in's X11 UI embedded in a top-level X window
// of its own: the window is the UI's ui:parent and takes the size the UI
// asks through ui:resize; the UI gets the instance (instance-access), the
// plug-in's extension data (data-access) and its idle calls every 20 ms.
// Control values go between the threads as a host's do: what the UI or a
// command writes is handed to the audio thread, which copies it into the
// port before the next block.
// It prints (one line each, for a script to read):
//   host window 0x...          its top-level window
//   ui widget 0x... WxH        the UI's widget (its X window) and the size it asked
//   ready                      the UI is shown
//   ui write SYMBOL VALUE      a control value the UI wrote
//   port event SYMBOL VALUE    a port event sent to the UI (a command's move, an echo)
//   value SYMBOL VALUE         the port's value, asked by "value SYMBOL"
//   second ui refused|shown    after "second-ui"
//   ui closed                  at the end
// Commands on stdin, one a line: "set SYMBOL VALUE" (the host moves a
// control: the port takes the value and the UI gets a port event, as a
// host's automation does), "value SYMBOL", "second-ui" (a second UI of the
// instance tried in a window of its own, then freed), "quit".
// --echo-writes MS: each value the UI writes comes back to it as a port
// event MS milliseconds later, as hosts do that report every change of a
// control to its UI (Ardour); without it none comes back (jalv).
// Exit codes: 0 done, 1 usage, 2 no plug-in or instance, 3 no X display,
// 4 no UI or the UI refused to show.
#include "tests/lv2/LilvTestHost.h"

#include <X11/Xlib.h>
#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/data-access/data-access.h>
#include <lv2/instance-access/instance-access.h>
#include <lv2/options/options.h>
#include <lv2/ui/ui.h>
#include <suil/suil.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <poll.h>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{

constexpr const char* pluginUri = "urn:zorvan:convolver";
constexpr double sampleRate = 48000.0;
constexpr int32_t blockFrames = 256;
constexpr size_t atomBufferBytes = 8192;
constexpr auto idlePeriod = std::chrono::milliseconds (20);

std::atomic<bool> stopRequested { false };
void onSignal (int) { stopRequested.store (true); }

struct PendingEcho
{
    std::chrono::steady_clock::time_point due;
    uint32_t port = 0;
    float value = 0.0f;
};

class PanelHost
{
public:
    PanelHost (int echoMillis)
        : echoDelay (std::chrono::milliseconds (echoMillis))
        , echoes (echoMillis >= 0)
    {
    }
    ~PanelHost ();

    int run ();

private:
    bool loadPlugin ();
    bool openWindow ();
    bool showUi ();
    SuilInstance* instantiateUi (Window parent);
    void tryASecondUi ();
    void audioLoop ();
    void idleOnce ();
    bool readCommands ();
    void handleCommand (const std::string& line);
    void sendPortEvent (uint32_t port, float value);
    int32_t portBySymbol (const std::string& symbol) const;
    const char* symbolOf (uint32_t port) const;

    static void uiWrite (SuilController controller, uint32_t port, uint32_t size, uint32_t protocol, const void* buffer);
    static uint32_t uiPortIndex (SuilController controller, const char* symbol);
    static int uiResize (LV2UI_Feature_Handle handle, int width, int height);

    const std::chrono::milliseconds echoDelay;
    const bool echoes;

    lv2_testing::UriMap uris;
    LilvWorld* world = nullptr;
    const LilvPlugin* plugin = nullptr;
    LilvInstance* instance = nullptr;
    uint32_t portCount = 0;
    std::vector<std::string> symbols;
    std::vector<bool> isControlInput;
    std::vector<float> controls; // [audio] the ports' buffers
    std::unique_ptr<std::atomic<float>[]> requested; // [any] values for the audio thread (NaN: none)
    std::unique_ptr<std::atomic<float>[]> current; // [audio] writes, [gui] reads: the ports' values after each block
    std::vector<float> silenceIn;
    std::vector<float> left;
    std::vector<float> right;
    std::vector<uint64_t> controlAtoms;
    std::vector<uint64_t> notifyAtoms;
    int32_t blockOption = blockFrames;
    LV2_Options_Option options[3] {};
    LV2_Feature mapFeature {};
    LV2_Feature unmapFeature {};
    LV2_Feature optionsFeature {};
    std::vector<const LV2_Feature*> pluginFeatures;

    std::thread audio;
    std::atomic<bool> audioRunning { false };

    Display* display = nullptr;
    Window window = 0;
    SuilHost* suilHost = nullptr;
    SuilInstance* ui = nullptr;
    std::string uiUri; // the X11 UI the plug-in declares, its bundle and binary
    std::string uiBundlePath;
    std::string uiBinaryPath;
    const LV2UI_Idle_Interface* idleInterface = nullptr;
    LV2_Extension_Data_Feature dataAccess {};
    LV2UI_Resize resize {};
    int uiWidth = 0;
    int uiHeight = 0;
    std::deque<PendingEcho> pendingEchoes;
    std::string input;
    bool inputOpen = true;
};

PanelHost::~PanelHost ()
{
    audioRunning.store (false);
    if (audio.joinable ())
        audio.join ();
    if (ui != nullptr)
    {
        suil_instance_free (ui); // the UI goes before the plug-in it shows
        std::printf ("ui closed\n");
    }
    if (suilHost != nullptr)
        suil_host_free (suilHost);
    if (instance != nullptr)
    {
        lilv_instance_deactivate (instance);
        lilv_instance_free (instance);
    }
    if (display != nullptr)
    {
        if (window != 0)
            XDestroyWindow (display, window);
        XCloseDisplay (display);
    }
    if (world != nullptr)
        lilv_world_free (world);
}

bool PanelHost::loadPlugin ()
{
    world = lilv_world_new ();
    lilv_world_load_all (world);
    LilvNode* uri = lilv_new_uri (world, pluginUri);
    plugin = lilv_plugins_get_by_uri (lilv_world_get_all_plugins (world), uri);
    lilv_node_free (uri);
    if (plugin == nullptr)
    {
        std::fprintf (stderr, "no plug-in %s on LV2_PATH\n", pluginUri);
        return false;
    }
    portCount = lilv_plugin_get_num_ports (plugin);
    LilvNode* inputClass = lilv_new_uri (world, LV2_CORE__InputPort);
    LilvNode* controlClass = lilv_new_uri (world, LV2_CORE__ControlPort);
    LilvNode* audioClass = lilv_new_uri (world, LV2_CORE__AudioPort);
    LilvNode* atomClass = lilv_new_uri (world, LV2_ATOM__AtomPort);
    std::vector<float> minimum (portCount), maximum (portCount), defaults (portCount);
    lilv_plugin_get_port_ranges_float (plugin, minimum.data (), maximum.data (), defaults.data ());
    controls.assign (portCount, 0.0f);
    requested.reset (new std::atomic<float>[portCount]);
    current.reset (new std::atomic<float>[portCount]);
    silenceIn.assign (blockFrames, 0.0f);
    left.assign (blockFrames, 0.0f);
    right.assign (blockFrames, 0.0f);
    controlAtoms.assign (atomBufferBytes / sizeof (uint64_t), 0);
    notifyAtoms.assign (atomBufferBytes / sizeof (uint64_t), 0);

    mapFeature = { LV2_URID__map, uris.mapFeature () };
    unmapFeature = { LV2_URID__unmap, uris.unmapFeature () };
    options[0] = { LV2_OPTIONS_INSTANCE, 0, uris.map (LV2_BUF_SIZE__maxBlockLength), sizeof (int32_t), uris.map (LV2_ATOM__Int),
        &blockOption };
    options[1] = { LV2_OPTIONS_INSTANCE, 0, uris.map (LV2_BUF_SIZE__nominalBlockLength), sizeof (int32_t),
        uris.map (LV2_ATOM__Int), &blockOption };
    optionsFeature = { LV2_OPTIONS__options, options };
    pluginFeatures = { &mapFeature, &unmapFeature, &optionsFeature, nullptr };
    instance = lilv_plugin_instantiate (plugin, sampleRate, pluginFeatures.data ());
    if (instance == nullptr)
    {
        std::fprintf (stderr, "the plug-in did not instantiate\n");
        return false;
    }
    int audioOutputs = 0;
    for (uint32_t index = 0; index < portCount; ++index)
    {
        const LilvPort* port = lilv_plugin_get_port_by_index (plugin, index);
        symbols.emplace_back (lilv_node_as_string (lilv_port_get_symbol (plugin, port)));
        const bool input = lilv_port_is_a (plugin, port, inputClass);
        isControlInput.push_back (input && lilv_port_is_a (plugin, port, controlClass));
        requested[index].store (std::nanf (""));
        if (lilv_port_is_a (plugin, port, controlClass))
        {
            controls[index] = std::isnan (defaults[index]) ? 0.0f : defaults[index];
            current[index].store (controls[index]);
            lilv_instance_connect_port (instance, index, &controls[index]);
        }
        else if (lilv_port_is_a (plugin, port, audioClass))
            lilv_instance_connect_port (
                instance, index, input ? silenceIn.data () : (audioOutputs++ % 2 == 0 ? left : right).data ());
        else if (lilv_port_is_a (plugin, port, atomClass))
            lilv_instance_connect_port (instance, index, input ? controlAtoms.data () : notifyAtoms.data ());
        else
            lilv_instance_connect_port (instance, index, nullptr);
    }
    lilv_node_free (inputClass);
    lilv_node_free (controlClass);
    lilv_node_free (audioClass);
    lilv_node_free (atomClass);
    lilv_instance_activate (instance);
    return true;
}

bool PanelHost::openWindow ()
{
    display = XOpenDisplay (nullptr);
    if (display == nullptr)
    {
        std::fprintf (stderr, "no X display\n");
        return false;
    }
    window = XCreateSimpleWindow (display, DefaultRootWindow (display), 0, 0, 100, 100, 0, 0, 0);
    XStoreName (display, window, "zorvan-lv2-panel-host");
    XMapWindow (display, window);
    XSync (display, False);
    std::printf ("host window 0x%lx\n", static_cast<unsigned long> (window));
    return true;
}

bool PanelHost::showUi ()
{
    LilvUIs* uis = lilv_plugin_get_uis (plugin);
    LilvNode* x11Type = lilv_new_uri (world, LV2_UI__X11UI);
    LILV_FOREACH (uis, it, uis)
    {
        const LilvUI* candidate = lilv_uis_get (uis, it);
        if (!lilv_ui_is_a (candidate, x11Type))
            continue;
        uiUri = lilv_node_as_uri (lilv_ui_get_uri (candidate));
        char* bundlePath = lilv_file_uri_parse (lilv_node_as_uri (lilv_ui_get_bundle_uri (candidate)), nullptr);
        char* binaryPath = lilv_file_uri_parse (lilv_node_as_uri (lilv_ui_get_binary_uri (candidate)), nullptr);
        uiBundlePath = bundlePath;
        uiBinaryPath = binaryPath;
        lilv_free (bundlePath);
        lilv_free (binaryPath);
    }
    lilv_node_free (x11Type);
    lilv_uis_free (uis);
    if (uiUri.empty ())
    {
        std::fprintf (stderr, "the plug-in has no X11 UI\n");
        return false;
    }
    suilHost = suil_host_new (&PanelHost::uiWrite, &PanelHost::uiPortIndex, nullptr, nullptr);
    dataAccess.data_access = lilv_instance_get_descriptor (instance)->extension_data;
    resize = { this, &PanelHost::uiResize };
    ui = instantiateUi (window);
    if (ui == nullptr)
    {
        std::fprintf (stderr, "the UI did not instantiate\n");
        return false;
    }
    idleInterface = static_cast<const LV2UI_Idle_Interface*> (suil_instance_extension_data (ui, LV2_UI__idleInterface));
    const auto widget = reinterpret_cast<uintptr_t> (suil_instance_get_widget (ui));
    std::printf ("ui widget 0x%lx %dx%d\n", static_cast<unsigned long> (widget), uiWidth, uiHeight);
    if (idleInterface == nullptr)
        std::fprintf (stderr, "the UI has no idle interface\n");
    if (widget == 0 || idleInterface == nullptr)
        return false;
    // The host's current values, as hosts send them when a UI opens.
    for (uint32_t port = 0; port < portCount; ++port)
        if (isControlInput[port])
            sendPortEvent (port, current[port].load ());
    return true;
}

SuilInstance* PanelHost::instantiateUi (Window parent)
{
    const LV2_Feature parentFeature = { LV2_UI__parent, reinterpret_cast<void*> (static_cast<uintptr_t> (parent)) };
    const LV2_Feature instanceFeature = { LV2_INSTANCE_ACCESS_URI, lilv_instance_get_handle (instance) };
    const LV2_Feature dataFeature = { LV2_DATA_ACCESS_URI, &dataAccess };
    const LV2_Feature resizeFeature = { LV2_UI__resize, &resize };
    const LV2_Feature idleFeature = { LV2_UI__idleInterface, nullptr };
    const LV2_Feature* features[]
        = { &mapFeature, &unmapFeature, &parentFeature, &instanceFeature, &dataFeature, &resizeFeature, &idleFeature, nullptr };
    return suil_instance_new (suilHost, this, LV2_UI__X11UI, pluginUri, uiUri.c_str (), LV2_UI__X11UI, uiBundlePath.c_str (),
        uiBinaryPath.c_str (), features);
}

// A second UI of the same instance in a window of its own, as a host that
// let a user open the plug-in's window twice would make it.
void PanelHost::tryASecondUi ()
{
    const Window second = XCreateSimpleWindow (display, DefaultRootWindow (display), 0, 0, 100, 100, 0, 0, 0);
    XSync (display, False);
    SuilInstance* again = instantiateUi (second);
    std::printf ("second ui %s\n", again == nullptr ? "refused" : "shown");
    if (again != nullptr)
        suil_instance_free (again);
    XDestroyWindow (display, second);
    XSync (display, False);
}

void PanelHost::audioLoop ()
{
    auto next = std::chrono::steady_clock::now ();
    const auto period = std::chrono::microseconds (static_cast<int64_t> (1e6 * blockFrames / sampleRate));
    while (audioRunning.load ())
    {
        for (uint32_t port = 0; port < portCount; ++port)
        {
            const float value = requested[port].exchange (std::nanf (""));
            if (!std::isnan (value))
                controls[port] = value;
        }
        auto* sequence = reinterpret_cast<LV2_Atom_Sequence*> (controlAtoms.data ());
        sequence->atom = { sizeof (LV2_Atom_Sequence_Body), uris.map (LV2_ATOM__Sequence) };
        sequence->body = { 0, 0 };
        auto* notify = reinterpret_cast<LV2_Atom*> (notifyAtoms.data ());
        *notify = { static_cast<uint32_t> (atomBufferBytes - sizeof (LV2_Atom)), uris.map (LV2_ATOM__Chunk) };
        lilv_instance_run (instance, blockFrames);
        for (uint32_t port = 0; port < portCount; ++port)
            current[port].store (controls[port]);
        next += period;
        std::this_thread::sleep_until (next);
    }
}

void PanelHost::sendPortEvent (uint32_t port, float value)
{
    if (ui == nullptr)
        return;
    std::printf ("port event %s %.6f\n", symbolOf (port), static_cast<double> (value));
    suil_instance_port_event (ui, port, sizeof value, 0, &value);
}

void PanelHost::uiWrite (SuilController controller, uint32_t port, uint32_t size, uint32_t protocol, const void* buffer)
{
    auto& host = *static_cast<PanelHost*> (controller);
    if (protocol != 0 || size != sizeof (float) || port >= host.portCount || !host.isControlInput[port])
    {
        std::printf ("ui write refused port=%u size=%u protocol=%u\n", port, size, protocol);
        return;
    }
    float value;
    std::memcpy (&value, buffer, sizeof value);
    std::printf ("ui write %s %.6f\n", host.symbolOf (port), static_cast<double> (value));
    host.requested[port].store (value);
    host.current[port].store (value); // the host's value from now on
    if (host.echoes)
        host.pendingEchoes.push_back ({ std::chrono::steady_clock::now () + host.echoDelay, port, value });
}

uint32_t PanelHost::uiPortIndex (SuilController controller, const char* symbol)
{
    const int32_t index = static_cast<PanelHost*> (controller)->portBySymbol (symbol);
    return index < 0 ? LV2UI_INVALID_PORT_INDEX : static_cast<uint32_t> (index);
}

int PanelHost::uiResize (LV2UI_Feature_Handle handle, int width, int height)
{
    auto& host = *static_cast<PanelHost*> (handle);
    host.uiWidth = width;
    host.uiHeight = height;
    XResizeWindow (host.display, host.window, static_cast<unsigned> (width), static_cast<unsigned> (height));
    XFlush (host.display);
    return 0;
}

int32_t PanelHost::portBySymbol (const std::string& symbol) const
{
    for (uint32_t port = 0; port < portCount; ++port)
        if (symbols[port] == symbol)
            return static_cast<int32_t> (port);
    return -1;
}

const char* PanelHost::symbolOf (uint32_t port) const { return port < symbols.size () ? symbols[port].c_str () : "?"; }

void PanelHost::handleCommand (const std::string& line)
{
    std::istringstream words (line);
    std::string command, symbol;
    words >> command >> symbol;
    const int32_t port = portBySymbol (symbol);
    if (command == "quit")
        stopRequested.store (true);
    else if (command == "set" && port >= 0 && isControlInput[static_cast<uint32_t> (port)])
    {
        float value = 0.0f;
        words >> value;
        requested[port].store (value);
        current[port].store (value);
        sendPortEvent (static_cast<uint32_t> (port), value);
    }
    else if (command == "second-ui")
        tryASecondUi ();
    else if (command == "value" && port >= 0)
        std::printf ("value %s %.6f\n", symbol.c_str (), static_cast<double> (current[port].load ()));
    else if (!command.empty ())
        std::printf ("unknown command: %s\n", line.c_str ());
}

bool PanelHost::readCommands ()
{
    pollfd poller { STDIN_FILENO, POLLIN, 0 };
    while (inputOpen && poll (&poller, 1, 0) > 0)
    {
        char buffer[256];
        const ssize_t got = read (STDIN_FILENO, buffer, sizeof buffer);
        if (got <= 0)
        {
            inputOpen = false;
            break;
        }
        input.append (buffer, static_cast<size_t> (got));
        for (size_t end = input.find ('\n'); end != std::string::npos; end = input.find ('\n'))
        {
            handleCommand (input.substr (0, end));
            input.erase (0, end + 1);
        }
    }
    return inputOpen;
}

void PanelHost::idleOnce ()
{
    while (XPending (display) > 0)
    {
        XEvent event;
        XNextEvent (display, &event); // our own window's: nothing to do
    }
    if (idleInterface->idle (suil_instance_get_handle (ui)) != 0)
        stopRequested.store (true);
    const auto now = std::chrono::steady_clock::now ();
    while (!pendingEchoes.empty () && pendingEchoes.front ().due <= now)
    {
        sendPortEvent (pendingEchoes.front ().port, pendingEchoes.front ().value);
        pendingEchoes.pop_front ();
    }
}

int PanelHost::run ()
{
    if (!loadPlugin ())
        return 2;
    audioRunning.store (true);
    audio = std::thread ([this] { audioLoop (); });
    if (!openWindow ())
        return 3;
    if (!showUi ())
        return 4;
    std::printf ("ready\n");
    while (!stopRequested.load () && readCommands ())
    {
        idleOnce ();
        std::this_thread::sleep_for (idlePeriod);
    }
    return 0;
}

} // namespace

int main (int argc, char** argv)
{
    std::setvbuf (stdout, nullptr, _IOLBF, 0); // a script reads each line as it comes
    int echoMillis = -1;
    for (int i = 1; i < argc; ++i)
    {
        const std::string option = argv[i];
        if (option == "--echo-writes" && i + 1 < argc)
            echoMillis = std::max (0, std::atoi (argv[++i]));
        else
        {
            std::fputs ("usage: zorvan-lv2-panel-host [--echo-writes MS]  (the bundle from $LV2_PATH; commands on stdin:\n"
                        "  set SYMBOL VALUE, value SYMBOL, second-ui, quit)\n",
                option == "--help" ? stdout : stderr);
            return option == "--help" ? 0 : 1;
        }
    }
    std::signal (SIGINT, &onSignal);
    std::signal (SIGTERM, &onSignal);
    PanelHost host (echoMillis);
    return host.run ();
}
