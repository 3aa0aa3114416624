// make-lv2-data MODULE BUNDLE: writes the LV2 bundle's data (manifest.ttl
// and zorvan.ttl) from what the effect declares. It loads the VST module
// (beside its factory library, as the build leaves it) with our host, boots
// it at 48 kHz and reads, through the binary interface, its channels, its
// host parameters (full names, units, values after the boot: the ports'
// defaults) and, through its host-shell interface, the names of the
// library's memory locations (the program control's scale points). The
// port order and symbols are lv2/PortLayout.h's. It also declares the
// bundle's UI (its own module, lv2/ui/).
#include "foundation/Text.h"
#include "lv2/PortLayout.h"
#include "platform/vst/VstAbi.h"
#include "tools/host/PluginHost.h"

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace
{

namespace ports = zorvan_lv2::ports;

constexpr int32_t locationNameId = 167; // the library's name of a memory location
constexpr int32_t currentLocationId = 67; // the location playing

struct Parameter
{
    std::string name;
    std::string unit;
    float value = 0.0f;
};

struct Declared
{
    std::string name;
    std::string vendor;
    int32_t inputs = 0;
    int32_t outputs = 0;
    std::vector<Parameter> parameters;
    std::vector<std::pair<int32_t, std::string>> locations;
    int32_t startLocation = 0;
};

std::string quoted (const std::string& text)
{
    std::string out = "\"";
    for (const char c : text)
    {
        if (c == '"' || c == '\\')
            out += '\\';
        if (c == '\n')
        {
            out += "\\n";
            continue;
        }
        out += c;
    }
    return out + "\"";
}

std::string number (float value)
{
    char text[32];
    std::snprintf (text, sizeof text, "%.9g", static_cast<double> (value));
    std::string out = text;
    if (out.find_first_of (".eEn") == std::string::npos)
        out += ".0";
    return out;
}

// The host-shell interface's descriptor, attached before the module opens
// (as zorvan-render --data does), for the library's texts.
class ShellTexts
{
public:
    using NewDescriptor = void* (*) (void**, const char*, const char*, int32_t);
    using DeleteDescriptor = void (*) (void*);
    using GetText = int32_t (*) (void*, char*, int32_t, int32_t, int32_t, int32_t);
    using GetInt = void (*) (void*, int32_t*, int32_t, int32_t, int32_t);

    explicit ShellTexts (host::PluginHost& plugin)
    {
        const auto create = reinterpret_cast<NewDescriptor> (plugin.moduleSymbol ("Z4_newz4"));
        remove = reinterpret_cast<DeleteDescriptor> (plugin.moduleSymbol ("Z4_delte"));
        getText = reinterpret_cast<GetText> (plugin.moduleSymbol ("Z4_getbsn"));
        getInt = reinterpret_cast<GetInt> (plugin.moduleSymbol ("Z4_getbi"));
        if (create == nullptr || remove == nullptr || getText == nullptr || getInt == nullptr)
            throw std::runtime_error (plugin.modulePath () + ": no host-shell interface");
        std::filesystem::path module (plugin.modulePath ());
        const std::string folder = module.parent_path ().string () + "/";
        create (&descriptor, folder.c_str (), module.stem ().string ().c_str (), 0);
        plugin.vendorSpecific (0, 0, descriptor, 0.0f);
    }
    ~ShellTexts () { remove (descriptor); }
    ShellTexts (const ShellTexts&) = delete;
    ShellTexts& operator= (const ShellTexts&) = delete;

    std::string text (int32_t id, int32_t first)
    {
        char buffer[512] {};
        getText (descriptor, buffer, static_cast<int32_t> (sizeof buffer), id, first, 0);
        return buffer;
    }
    int32_t integer (int32_t id)
    {
        int32_t value = -1;
        getInt (descriptor, &value, id, 0, 0);
        return value;
    }

private:
    void* descriptor = nullptr;
    DeleteDescriptor remove = nullptr;
    GetText getText = nullptr;
    GetInt getInt = nullptr;
};

std::string trimmed (std::string text)
{
    const size_t first = text.find_first_not_of (' ');
    const size_t last = text.find_last_not_of (' ');
    return first == std::string::npos ? std::string () : text.substr (first, last - first + 1);
}

Declared readEffect (const std::string& modulePath)
{
    host::HostSettings settings;
    settings.sampleRate = 48000.0;
    settings.blockSize = 1024;
    settings.callLogCapacity = 0;
    std::unique_ptr<host::PluginHost> plugin = host::PluginHost::loadModule (modulePath, settings);
    ShellTexts shell (*plugin);
    plugin->open ();
    plugin->setSampleRate (settings.sampleRate);
    plugin->setBlockSize (settings.blockSize);
    plugin->resume (); // the boot: the start program's values

    Declared declared;
    vst::Effect& effect = plugin->effect ();
    declared.name = plugin->getEffectName ();
    declared.vendor = plugin->getVendorString ();
    declared.inputs = effect.numInputs;
    declared.outputs = effect.numOutputs;
    if (effect.numParams < static_cast<int32_t> (ports::parameterCount))
        throw std::runtime_error ("the effect declares " + std::to_string (effect.numParams)
            + " parameters, the bundle has ports for " + std::to_string (ports::parameterCount));
    for (int32_t i = 0; i < static_cast<int32_t> (ports::parameterCount); ++i)
    {
        Parameter parameter;
        vst::ParameterProperties properties {};
        parameter.name
            = plugin->getParameterProperties (i, properties) ? std::string (properties.label) : plugin->getParameterName (i);
        parameter.name = trimmed (parameter.name);
        if (parameter.name.empty ())
            parameter.name = "Parameter " + std::to_string (i);
        parameter.unit = trimmed (plugin->getParameterLabel (i));
        parameter.value = plugin->getParameter (i);
        declared.parameters.push_back (parameter);
    }
    for (int32_t location = 0; location <= zorvan_lv2::highestLocation; ++location)
    {
        const std::string name = trimmed (shell.text (locationNameId, location));
        if (!name.empty () && name != "0") // "0": an empty location
            declared.locations.emplace_back (location, name);
    }
    declared.startLocation = std::max (shell.integer (currentLocationId), 0);
    plugin->suspend ();
    plugin->close ();
    return declared;
}

std::string audioPort (uint32_t index, bool input, const char* name)
{
    std::ostringstream out;
    out << "[\n        a lv2:AudioPort , " << (input ? "lv2:InputPort" : "lv2:OutputPort") << " ;\n"
        << "        lv2:index " << index << " ;\n"
        << "        lv2:symbol " << quoted (zorvan_lv2::portSymbol (index)) << " ;\n"
        << "        lv2:name " << quoted (name) << "\n    ]";
    return out.str ();
}

std::string pluginData (const Declared& declared)
{
    std::ostringstream out;
    out << "@prefix atom: <http://lv2plug.in/ns/ext/atom#> .\n"
           "@prefix bufsz: <http://lv2plug.in/ns/ext/buf-size#> .\n"
           "@prefix doap: <http://usefulinc.com/ns/doap#> .\n"
           "@prefix foaf: <http://xmlns.com/foaf/0.1/> .\n"
           "@prefix log: <http://lv2plug.in/ns/ext/log#> .\n"
           "@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n"
           "@prefix midi: <http://lv2plug.in/ns/ext/midi#> .\n"
           "@prefix opts: <http://lv2plug.in/ns/ext/options#> .\n"
           "@prefix patch: <http://lv2plug.in/ns/ext/patch#> .\n"
           "@prefix pprops: <http://lv2plug.in/ns/ext/port-props#> .\n"
           "@prefix rdf: <http://www.w3.org/1999/02/22-rdf-syntax-ns#> .\n"
           "@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .\n"
           "@prefix rsz: <http://lv2plug.in/ns/ext/resize-port#> .\n"
           "@prefix state: <http://lv2plug.in/ns/ext/state#> .\n"
           "@prefix time: <http://lv2plug.in/ns/ext/time#> .\n"
           "@prefix ui: <http://lv2plug.in/ns/extensions/ui#> .\n"
           "@prefix units: <http://lv2plug.in/ns/extensions/units#> .\n"
           "@prefix urid: <http://lv2plug.in/ns/ext/urid#> .\n\n"
           "# Written by make-lv2-data from what the effect declares; do not edit.\n\n";
    out << "<" << zorvan_lv2::pluginUri << ">\n"
        << "    a lv2:Plugin , lv2:ReverbPlugin , doap:Project ;\n"
        << "    doap:name " << quoted (declared.name) << " ;\n"
        << "    doap:maintainer [\n        foaf:name " << quoted (declared.vendor) << "\n    ] ;\n"
        << "    rdfs:comment "
        << quoted ("A convolution effect: programs of sampled impulse responses, moved by a modulation system.") << " ;\n"
        << "    lv2:requiredFeature urid:map ;\n"
        << "    lv2:optionalFeature opts:options , log:log ;\n"
        << "    opts:supportedOption bufsz:maxBlockLength , bufsz:nominalBlockLength ;\n"
        << "    lv2:extensionData state:interface ;\n"
        << "    ui:ui <" << zorvan_lv2::uiUri << "> ;\n"
        << "    lv2:port " << audioPort (ports::audioInLeft, true, "In left") << " , "
        << audioPort (ports::audioInRight, true, "In right") << " , " << audioPort (ports::audioOutLeft, false, "Out left")
        << " , " << audioPort (ports::audioOutRight, false, "Out right");
    for (uint32_t i = 0; i < ports::parameterCount; ++i)
    {
        const Parameter& parameter = declared.parameters[i];
        const uint32_t index = ports::firstParameter + i;
        out << " , [\n        a lv2:InputPort , lv2:ControlPort ;\n"
            << "        lv2:index " << index << " ;\n"
            << "        lv2:symbol " << quoted (zorvan_lv2::portSymbol (index)) << " ;\n"
            << "        lv2:name " << quoted (parameter.name) << " ;\n";
        // The port holds the host parameter's own value, 0 to 1, as a VST
        // host automates it; the unit belongs to the effect's display of it.
        if (!parameter.unit.empty ())
            out << "        rdfs:comment " << quoted ("Shown by the effect in " + parameter.unit) << " ;\n";
        out << "        lv2:default " << number (parameter.value) << " ;\n"
            << "        lv2:minimum 0.0 ;\n        lv2:maximum 1.0\n    ]";
    }
    out << " , [\n        a lv2:InputPort , lv2:ControlPort ;\n"
        << "        lv2:index " << ports::program << " ;\n"
        << "        lv2:symbol \"program\" ;\n"
        << "        lv2:name \"Program\" ;\n"
        << "        rdfs:comment \"The memory location loaded when this value changes, as a MIDI program change loads it\" ;\n"
        << "        lv2:portProperty lv2:integer ;\n"
        << "        lv2:default " << declared.startLocation << " ;\n"
        << "        lv2:minimum 0 ;\n        lv2:maximum " << zorvan_lv2::highestLocation;
    for (const auto& [location, name] : declared.locations)
        out << " ;\n        lv2:scalePoint [\n            rdfs:label " << quoted (name) << " ;\n            rdf:value "
            << location << "\n        ]";
    out << "\n    ] , [\n        a lv2:OutputPort , lv2:ControlPort ;\n"
        << "        lv2:index " << ports::latency << " ;\n"
        << "        lv2:symbol \"latency\" ;\n"
        << "        lv2:name \"Latency\" ;\n"
        << "        lv2:designation lv2:latency ;\n"
        << "        lv2:portProperty lv2:reportsLatency , lv2:integer , pprops:notOnGUI ;\n"
        << "        lv2:minimum 0 ;\n        lv2:maximum 262144 ;\n"
        << "        units:unit units:frame\n    ] , [\n"
        << "        a lv2:InputPort , lv2:ControlPort ;\n"
        << "        lv2:index " << ports::freeWheeling << " ;\n"
        << "        lv2:symbol \"freewheel\" ;\n"
        << "        lv2:name \"Free-wheeling\" ;\n"
        << "        lv2:designation lv2:freeWheeling ;\n"
        << "        lv2:portProperty lv2:toggled , pprops:notOnGUI ;\n"
        << "        lv2:default 0 ;\n        lv2:minimum 0 ;\n        lv2:maximum 1\n    ] , [\n"
        << "        a lv2:InputPort , atom:AtomPort ;\n"
        << "        atom:bufferType atom:Sequence ;\n"
        << "        atom:supports midi:MidiEvent , patch:Message , time:Position ;\n"
        << "        lv2:designation lv2:control ;\n"
        << "        lv2:portProperty lv2:connectionOptional ;\n"
        << "        lv2:index " << ports::control << " ;\n"
        << "        lv2:symbol \"control\" ;\n"
        << "        lv2:name \"Control\"\n    ] , [\n"
        << "        a lv2:OutputPort , atom:AtomPort ;\n"
        << "        atom:bufferType atom:Sequence ;\n"
        << "        atom:supports patch:Message ;\n"
        << "        lv2:designation lv2:control ;\n"
        << "        lv2:portProperty lv2:connectionOptional ;\n"
        << "        rsz:minimumSize 4096 ;\n"
        << "        lv2:index " << ports::notify << " ;\n"
        << "        lv2:symbol \"notify\" ;\n"
        << "        lv2:name \"Notify\"\n    ] .\n\n";
    // The UI: the effect's editor panel, opened in the host's window. It
    // reaches the effect through the plug-in's instance and extension data
    // (both in-process), and needs the host's idle calls to draw.
    out << "<" << zorvan_lv2::uiUri << ">\n"
        << "    a ui:X11UI ;\n"
        << "    rdfs:comment \"The effect's own panel\" ;\n"
        << "    lv2:requiredFeature ui:parent , ui:idleInterface , <http://lv2plug.in/ns/ext/instance-access> ,\n"
        << "        <http://lv2plug.in/ns/ext/data-access> ;\n"
        << "    lv2:optionalFeature ui:resize , ui:noUserResize ;\n"
        << "    lv2:extensionData ui:idleInterface .\n";
    return out.str ();
}

// The impulse-response file property, in a statement of its own about the
// plug-in: a host's generic controls show a file chooser for it. The worker
// imports the file off the audio thread; the state keeps its path through
// state:mapPath.
std::string filePropertyData ()
{
    std::ostringstream out;
    out << "\n@prefix work: <http://lv2plug.in/ns/ext/worker#> .\n\n"
        << "<" << zorvan_lv2::pluginUri << ">\n"
        << "    lv2:optionalFeature work:schedule , state:mapPath , state:freePath ;\n"
        << "    lv2:extensionData work:interface ;\n"
        << "    patch:writable <" << zorvan_lv2::impulseResponseKey << "> .\n\n"
        << "<" << zorvan_lv2::impulseResponseKey << ">\n"
        << "    a lv2:Parameter ;\n"
        << "    rdfs:label " << quoted (zorvan_lv2::impulseResponseLabel) << " ;\n"
        << "    rdfs:comment "
        << quoted ("A response file (WAV or W64): made a program of the user's library as zorvan-import makes one, and played")
        << " ;\n"
        << "    rdfs:range atom:Path .\n";
    return out.str ();
}

std::string manifestData ()
{
    std::ostringstream out;
    out << "@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n"
           "@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .\n"
           "@prefix ui: <http://lv2plug.in/ns/extensions/ui#> .\n\n"
        << "<" << zorvan_lv2::pluginUri << ">\n"
        << "    a lv2:Plugin ;\n"
        << "    lv2:binary <" << zorvan_lv2::binaryName << "> ;\n"
        << "    rdfs:seeAlso <zorvan.ttl> .\n\n"
        << "<" << zorvan_lv2::uiUri << ">\n"
        << "    a ui:X11UI ;\n"
        << "    ui:binary <" << zorvan_lv2::uiBinaryName << "> ;\n"
        << "    rdfs:seeAlso <zorvan.ttl> .\n";
    return out.str ();
}

// Written beside and renamed over, so a build never leaves half a file.
void writeFile (const std::filesystem::path& path, const std::string& text)
{
    const std::filesystem::path temporary = path.string () + ".writing";
    {
        std::ofstream file (temporary, std::ios::binary);
        file << text;
        if (!file.flush ())
            throw std::runtime_error ("cannot write " + temporary.string ());
    }
    std::filesystem::rename (temporary, path);
}

} // namespace

int main (int argc, char** argv)
{
    if (argc != 3)
    {
        std::fputs ("usage: make-lv2-data MODULE BUNDLE_FOLDER\n", stderr);
        return 1;
    }
    try
    {
        const Declared declared = readEffect (argv[1]);
        if (declared.inputs < zorvan_lv2::audioChannels || declared.outputs != zorvan_lv2::audioChannels)
            throw std::runtime_error ("the effect declares " + std::to_string (declared.inputs) + " inputs and "
                + std::to_string (declared.outputs) + " outputs");
        const std::filesystem::path bundle (argv[2]);
        std::filesystem::create_directories (bundle);
        writeFile (bundle / "zorvan.ttl", pluginData (declared) + filePropertyData ());
        writeFile (bundle / "manifest.ttl", manifestData ());
        std::printf ("make-lv2-data: %s, %zu parameters, %zu programs\n", bundle.string ().c_str (), declared.parameters.size (),
            declared.locations.size ());
        return 0;
    }
    catch (const std::exception& error)
    {
        std::fprintf (stderr, "make-lv2-data: %s\n", error.what ());
    }
    catch (const Text& error)
    {
        std::fprintf (stderr, "make-lv2-data: %s\n", error.text ());
    }
    return 1;
}
