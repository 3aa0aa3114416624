// The CLAP module's entry: clap_entry, the only symbol it exports
// (zorvan-clap.map), its plug-in factory with the one descriptor, and the C
// functions of the plug-in record and of each extension it offers, which
// hand the calls to the instance (ClapInstance). Nothing escapes into the
// host: a call that throws answers as refused.
// The factory library is the one beside the module, as the VST module
// finds its own (ZORVAN2.XML, the skin and the library's folder there), or,
// for a module installed under <prefix>/lib/clap/, the shared data in
// <prefix>/share/zorvan/.
#include "clap/ClapInstance.h"
#include "clap/FactoryLocation.h"
#include "clap/abi/ClapAbi.h"
#include "platform/os/OsFiles.h"
#include "plugin/PluginEffect.h"

#include <cstring>
#include <exception>
#include <string>

namespace
{

using zorvan_clap::ClapInstance;

// The id stands both in the descriptor and in the test of createPlugin, so the two cannot drift
// apart. Hosts keep it in saved sessions to find the plug-in again: a changed id would leave those
// sessions without it.
constexpr const char* pluginId = "zorvan.convolver";

// The folder is empty until entryInit has filled it, and createPlugin refuses to make an instance
// while it is. Each instance is handed the string at its creation, so entryInit has to run first.
std::string& factoryFolder ()
{
    static std::string folder; // [main] set by the entry's init
    return folder;
}

// CLAP gives no length with this list: a host reads it up to the closing nullptr, which has to
// stay last.
const char* const features[] = { "audio-effect", "reverb", "stereo", nullptr };

const std::string& versionText ()
{
    // The number is packed in decimal: thousands, then one digit, then two. A value of 2103 gives
    // 2 and 1 and 3, so "2.1.3", and 2110 gives "2.1.10"; a middle part above 9 does not fit this
    // form. The text is static because the descriptor keeps a bare pointer into it.
    static const std::string text = std::to_string (PluginEffect::vendorVersion / 1000) + "."
        + std::to_string (PluginEffect::vendorVersion / 100 % 10) + "." + std::to_string (PluginEffect::vendorVersion % 100);
    return text;
}

const clap::PluginDescriptor& descriptor ()
{
    // The record is built at the first call and lives as long as the module. Hosts and each
    // instance's plug-in record hold its address, so it and the strings it points to must not be
    // temporaries.
    static const clap::PluginDescriptor record = {
        clap::interfaceVersion,
        pluginId,
        "Zorvan",
        PluginEffect::vendorName,
        "",
        "",
        "",
        versionText ().c_str (),
        "A convolution effect: programs of sampled impulse responses, moved by a modulation system.",
        features,
    };
    return record;
}

// The reference is taken without a test, so the caller must pass a record that createPlugin
// returned and destroy has not yet ended; ClapInstance::of answers null for a null record.
ClapInstance& instanceOf (const clap::Plugin* plugin) { return *ClapInstance::of (plugin); }

// ---- The plug-in record ----

bool init (const clap::Plugin* plugin)
{
    try
    {
        return instanceOf (plugin).init ();
    }
    catch (...)
    {
        return false;
    }
}

// This ends the ownership createPlugin handed to the host. The instance holds its own plug-in
// record, so the host's pointer is dead once this returns. The destructor closes the panel and the
// effect.
void destroy (const clap::Plugin* plugin) { delete ClapInstance::of (plugin); }

bool activate (const clap::Plugin* plugin, double sampleRate, uint32_t minFrames, uint32_t maxFrames)
{
    try
    {
        return instanceOf (plugin).activate (sampleRate, minFrames, maxFrames);
    }
    catch (...)
    {
        return false;
    }
}

void deactivate (const clap::Plugin* plugin) { instanceOf (plugin).deactivate (); }
bool startProcessing (const clap::Plugin* plugin) { return instanceOf (plugin).startProcessing (); }
void stopProcessing (const clap::Plugin* plugin) { instanceOf (plugin).stopProcessing (); }
void reset (const clap::Plugin* plugin) { instanceOf (plugin).reset (); }

int32_t process (const clap::Plugin* plugin, const clap::Process* process)
{
    // A null block record is answered here, because the instance takes it by reference.
    return process != nullptr ? instanceOf (plugin).process (*process) : clap::ProcessStatus::error;
}

void onMainThread (const clap::Plugin* plugin)
{
    try
    {
        instanceOf (plugin).onMainThread ();
    }
    catch (...)
    {
    }
}

// ---- Extensions ----

uint32_t audioPortCount (const clap::Plugin*, bool) { return 1; }

// There is one port on each side, so index 0 is the one index answered, and both sides describe
// the same stereo layout apart from the name.
bool audioPortInfo (const clap::Plugin*, uint32_t index, bool isInput, clap::AudioPortInfo* info)
{
    if (index != 0 || info == nullptr)
        return false;
    std::memset (info, 0, sizeof *info);
    info->id = 0;
    std::strcpy (info->name, isInput ? "Input" : "Output");
    // The engine works in doubles: the host's 64-bit buffers go to it as they are.
    info->flags = clap::AudioPortFlags::isMain | clap::AudioPortFlags::supports64Bits | clap::AudioPortFlags::prefers64Bits
        | clap::AudioPortFlags::requiresCommonSampleSize;
    info->channelCount = 2;
    info->portType = clap::portTypeStereo;
    // Input and output both have id 0, and naming 0 as the pair lets the host pass one buffer for
    // both. ClapInstance::processSlice relies on its scratch for that case: it copies a shared
    // input before the effect writes over it.
    info->inPlacePair = 0;
    return true;
}

// MIDI comes in and none goes out, so the output side has no port, and notePortInfo refuses it to
// match.
uint32_t notePortCount (const clap::Plugin*, bool isInput) { return isInput ? 1 : 0; }

bool notePortInfo (const clap::Plugin*, uint32_t index, bool isInput, clap::NotePortInfo* info)
{
    if (index != 0 || !isInput || info == nullptr)
        return false;
    std::memset (info, 0, sizeof *info);
    info->id = 0;
    // Raw MIDI is the one dialect declared, so a host that works with CLAP note events has to
    // convert them before they come here.
    info->supportedDialects = clap::NoteDialect::midi;
    info->preferredDialect = clap::NoteDialect::midi;
    std::strcpy (info->name, "MIDI");
    return true;
}

uint32_t parameterCount (const clap::Plugin* plugin) { return instanceOf (plugin).parameterCount (); }

bool parameterInfo (const clap::Plugin* plugin, uint32_t index, clap::ParamInfo* info)
{
    return info != nullptr && instanceOf (plugin).parameterInfo (index, *info);
}

bool parameterValue (const clap::Plugin* plugin, uint32_t id, double* value)
{
    // The pointer is tested before it becomes a reference. Ids are checked by the instance, which
    // treats an id as the parameter's index.
    return value != nullptr && instanceOf (plugin).parameterValue (id, *value);
}

bool valueToText (const clap::Plugin* plugin, uint32_t id, double value, char* text, uint32_t capacity)
{
    try
    {
        return instanceOf (plugin).valueToText (id, value, text, capacity);
    }
    catch (...)
    {
        return false;
    }
}

bool textToValue (const clap::Plugin* plugin, uint32_t id, const char* text, double* value)
{
    try
    {
        // The result pointer is tested here because the instance takes a reference; the instance
        // tests the text itself. When the text cannot be read as a value, the host's number is
        // left as it was.
        return value != nullptr && instanceOf (plugin).textToValue (id, text, *value);
    }
    catch (...)
    {
        return false;
    }
}

void flush (const clap::Plugin* plugin, const clap::InputEvents* in, const clap::OutputEvents* out)
{
    instanceOf (plugin).flush (in, out);
}

bool saveState (const clap::Plugin* plugin, const clap::OutputStream* stream)
{
    try
    {
        return stream != nullptr && instanceOf (plugin).saveState (*stream);
    }
    catch (...)
    {
        return false;
    }
}

bool loadState (const clap::Plugin* plugin, const clap::InputStream* stream)
{
    try
    {
        return stream != nullptr && instanceOf (plugin).loadState (*stream);
    }
    catch (...)
    {
        return false;
    }
}

uint32_t latency (const clap::Plugin* plugin) { return instanceOf (plugin).latency (); }
uint32_t tail (const clap::Plugin* plugin) { return instanceOf (plugin).tail (); }
// Answering false tells the host that it may render faster than real time, which goes with
// setRenderMode accepting the offline mode.
bool hasHardRealtimeRequirement (const clap::Plugin*) { return false; }
bool setRenderMode (const clap::Plugin* plugin, int32_t mode) { return instanceOf (plugin).setRenderMode (mode); }

bool guiIsApiSupported (const clap::Plugin*, const char* api, bool isFloating)
{
    return zorvan_clap::ClapPanel::isApiSupported (api, isFloating);
}

bool guiPreferredApi (const clap::Plugin*, const char** api, bool* isFloating)
{
    if (api == nullptr || isFloating == nullptr)
        return false;
    *api = clap::windowApiX11;
    *isFloating = false;
    return true;
}

bool guiCreate (const clap::Plugin* plugin, const char* api, bool isFloating)
{
    try
    {
        return instanceOf (plugin).createPanel (api, isFloating);
    }
    catch (...)
    {
        return false;
    }
}

void guiDestroy (const clap::Plugin* plugin) { instanceOf (plugin).destroyPanel (); }
bool guiSetScale (const clap::Plugin*, double) { return false; } // the panel's pixels are the skin's

bool guiGetSize (const clap::Plugin* plugin, uint32_t* width, uint32_t* height)
{
    // The panel exists between guiCreate and guiDestroy. Outside that time the size is refused,
    // and with it guiSetSize, which asks through this function.
    const zorvan_clap::ClapPanel* panel = instanceOf (plugin).panel ();
    return panel != nullptr && width != nullptr && height != nullptr && panel->size (*width, *height);
}

bool guiCanResize (const clap::Plugin*) { return false; }
bool guiResizeHints (const clap::Plugin*, clap::GuiResizeHints*) { return false; }
bool guiAdjustSize (const clap::Plugin*, uint32_t*, uint32_t*) { return false; }

// A size can only be the panel's own.
bool guiSetSize (const clap::Plugin* plugin, uint32_t width, uint32_t height)
{
    uint32_t ownWidth = 0;
    uint32_t ownHeight = 0;
    return guiGetSize (plugin, &ownWidth, &ownHeight) && width == ownWidth && height == ownHeight;
}

bool guiSetParent (const clap::Plugin* plugin, const clap::Window* window)
{
    zorvan_clap::ClapPanel* panel = instanceOf (plugin).panel ();
    // The api name is compared before the handle is read: in CLAP the window's handle fields share
    // storage, so x11 has a meaning just when the host says the window is an X11 one.
    if (panel == nullptr || window == nullptr || window->api == nullptr || std::strcmp (window->api, clap::windowApiX11) != 0)
        return false;
    try
    {
        return panel->setParent (window->x11);
    }
    catch (...)
    {
        return false;
    }
}

bool guiSetTransient (const clap::Plugin*, const clap::Window*) { return false; } // never floating
void guiSuggestTitle (const clap::Plugin*, const char*) { }

bool guiShow (const clap::Plugin* plugin)
{
    // Showing needs a panel made earlier by guiCreate; without one the call is refused, not
    // remembered for later.
    zorvan_clap::ClapPanel* panel = instanceOf (plugin).panel ();
    return panel != nullptr && panel->show ();
}

bool guiHide (const clap::Plugin* plugin)
{
    zorvan_clap::ClapPanel* panel = instanceOf (plugin).panel ();
    return panel != nullptr && panel->hide ();
}

void onTimer (const clap::Plugin* plugin, uint32_t timerId) { instanceOf (plugin).onTimer (timerId); }
void onFd (const clap::Plugin* plugin, int fd, uint32_t flags) { instanceOf (plugin).onFd (fd, flags); }

const void* extension (const clap::Plugin*, const char* id)
{
    // These tables are filled by position, so each list must keep the order of the function
    // pointers in its ABI record. They are static because the host keeps the pointers, and shared
    // by all instances: each function finds its instance from the record it is called with.
    static const clap::PluginAudioPorts audioPorts = { audioPortCount, audioPortInfo };
    static const clap::PluginNotePorts notePorts = { notePortCount, notePortInfo };
    static const clap::PluginParams params = { parameterCount, parameterInfo, parameterValue, valueToText, textToValue, flush };
    static const clap::PluginState state = { saveState, loadState };
    static const clap::PluginLatency latencyRecord = { latency };
    static const clap::PluginTail tailRecord = { tail };
    static const clap::PluginRender render = { hasHardRealtimeRequirement, setRenderMode };
    static const clap::PluginGui gui
        = { guiIsApiSupported, guiPreferredApi, guiCreate, guiDestroy, guiSetScale, guiGetSize, guiCanResize, guiResizeHints,
              guiAdjustSize, guiSetSize, guiSetParent, guiSetTransient, guiSuggestTitle, guiShow, guiHide };
    static const clap::PluginTimerSupport timers = { onTimer };
    static const clap::PluginPosixFdSupport fileDescriptors = { onFd };
    // The test has to come before the string_view, whose constructor reads the text and may not be
    // given null.
    if (id == nullptr)
        return nullptr;
    const std::string_view wanted (id);
    if (wanted == clap::ExtensionId::audioPorts)
        return &audioPorts;
    if (wanted == clap::ExtensionId::notePorts)
        return &notePorts;
    if (wanted == clap::ExtensionId::params)
        return &params;
    if (wanted == clap::ExtensionId::state)
        return &state;
    if (wanted == clap::ExtensionId::latency)
        return &latencyRecord;
    if (wanted == clap::ExtensionId::tail)
        return &tailRecord;
    if (wanted == clap::ExtensionId::render)
        return &render;
    if (wanted == clap::ExtensionId::gui)
        return &gui;
    if (wanted == clap::ExtensionId::timerSupport)
        return &timers;
    if (wanted == clap::ExtensionId::posixFdSupport)
        return &fileDescriptors;
    // Null is CLAP's answer for an extension the plug-in does not offer; hosts probe for many, so
    // this is no error.
    return nullptr;
}

// ---- The factory ----

uint32_t pluginCount (const clap::PluginFactory*) { return 1; }

const clap::PluginDescriptor* pluginDescriptor (const clap::PluginFactory*, uint32_t index)
{
    return index == 0 ? &descriptor () : nullptr;
}

const clap::Plugin* createPlugin (const clap::PluginFactory*, const clap::Host* host, const char* id)
{
    // An instance needs a host record of a compatible CLAP version, the exact id, and a factory
    // folder set by entryInit. Any one missing gives null before anything is allocated.
    if (host == nullptr || id == nullptr || std::strcmp (id, pluginId) != 0 || !clap::isCompatible (host->clapVersion)
        || factoryFolder ().empty ())
        return nullptr;
    // This is a template: the first two fields, the descriptor and the instance pointer, stay null
    // here and are filled by the ClapInstance constructor in its own copy. The functions follow in
    // the order of the ABI record.
    static const clap::Plugin calls = { nullptr, nullptr, init, destroy, activate, deactivate, startProcessing, stopProcessing,
        reset, process, extension, onMainThread };
    try
    {
        // The bare new passes ownership to the host, which gives it back through destroy. The
        // effect itself is not made here but in init, where the host may be asked for its
        // extensions.
        return (new ClapInstance (*host, descriptor (), calls, factoryFolder ()))->plugin ();
    }
    catch (...)
    {
        return nullptr;
    }
}

// ---- The entry ----

bool entryInit (const char* pluginPath)
{
    try
    {
        std::string path = pluginPath != nullptr ? pluginPath : "";
        // A host that gives no path is helped by the address of this very function, which lies in
        // the loaded module and so leads to the module's file.
        if (path.empty ())
            path = os::modulePathOf (reinterpret_cast<const void*> (&entryInit));
        // The entry succeeds even if this leaves the folder empty; the refusal then comes from
        // createPlugin, once for each attempt.
        factoryFolder () = zorvan_clap::factoryFolderFor (path);
        return true;
    }
    catch (...)
    {
        return false;
    }
}

// Nothing is released here: the folder text and the static records live until the module is
// unloaded, and a later entryInit writes the folder anew.
void entryDeinit () { }

const void* entryFactory (const char* factoryId)
{
    static const clap::PluginFactory factory = { pluginCount, pluginDescriptor, createPlugin };
    // The plug-in factory is the one factory known; another id, or null, is answered with null.
    return factoryId != nullptr && std::strcmp (factoryId, clap::pluginFactoryId) == 0 ? &factory : nullptr;
}

} // namespace

// The host looks the symbol up by its plain name. The extern "C" stops C++ name mangling and also
// gives the const object external linkage, which a const at namespace scope would lack; the
// attribute keeps it visible when the module is built with hidden symbols.
extern "C" __attribute__ ((visibility ("default"))) const clap::PluginEntry clap_entry
    = { clap::interfaceVersion, entryInit, entryDeinit, entryFactory };
