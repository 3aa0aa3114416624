// make-lv2-data MODULE BUNDLE: writes the LV2 bundle's data (manifest.ttl
// and zorvan.ttl) from what the effect declares. It loads the VST module
// (beside its factory library, as the build leaves it) with our host, boots
// it at 48 kHz and reads, through the binary interface, its channels, its
// host parameters (values after the boot: the ports' defaults) and,
// through its host-shell interface, the names of the library's memory
// locations (the program control's enumeration). Each host parameter is
// then surveyed in every factory program: the name the panel gives it,
// and whether what the effect shows of it is a fixed mapping onto dB. A
// control's name is the panel's where every program gives it the same one,
// else a neutral "Control n" with a comment saying what it does in which
// program; a fixed dB mapping puts dB labels on its scale. The port order
// and symbols are lv2/PortLayout.h's. It also declares the bundle's UI (its
// own module, lv2/ui/).
#include "foundation/Text.h"
#include "foundation/XmlDocument.h"
#include "foundation/XmlNode.h"
#include "library/import/ImportedProgram.h"
#include "lv2/PortLayout.h"
#include "platform/vst/VstAbi.h"
#include "tools/host/PluginHost.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <span>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace
{

namespace ports = zorvan_lv2::ports;

constexpr int32_t locationNameId = 167; // the library's name of a memory location
constexpr int32_t currentLocationId = 67; // the location playing
constexpr int32_t gainInId = 3; // the panel's input gain: control 8 x 2
constexpr int32_t gainOutId = 4; // the panel's output gain: control 9 x 2
constexpr int32_t gainInParameter = 8; // host parameters 8 and 9 are controls 8 and 9
constexpr int32_t gainOutParameter = 9;

// How what the effect shows of a parameter follows its value, in every
// factory program.
enum class ValueMapping
{
    none, // no unit, or a mapping that depends on the program
    levelDb, // dB = 20 log10 (value): 1 is 0 dB
    gainDb // dB = 20 log10 (2 value): 0.5 is 0 dB, 1 is +6.02 dB
};

struct Parameter
{
    std::string name; // the control's name for the host
    std::string comment; // what it does, for the host's tooltip
    ValueMapping mapping = ValueMapping::none;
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
    using GetReal = void (*) (void*, double*, int32_t, int32_t, int32_t);

    explicit ShellTexts (host::PluginHost& plugin)
    {
        const auto create = reinterpret_cast<NewDescriptor> (plugin.moduleSymbol ("Z4_newz4"));
        remove = reinterpret_cast<DeleteDescriptor> (plugin.moduleSymbol ("Z4_delte"));
        getText = reinterpret_cast<GetText> (plugin.moduleSymbol ("Z4_getbsn"));
        getInt = reinterpret_cast<GetInt> (plugin.moduleSymbol ("Z4_getbi"));
        getReal = reinterpret_cast<GetReal> (plugin.moduleSymbol ("Z4_getbd"));
        if (create == nullptr || remove == nullptr || getText == nullptr || getInt == nullptr || getReal == nullptr)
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
    double real (int32_t id)
    {
        double value = 0.0;
        getReal (descriptor, &value, id, 0, 0);
        return value;
    }

private:
    void* descriptor = nullptr;
    DeleteDescriptor remove = nullptr;
    GetText getText = nullptr;
    GetInt getInt = nullptr;
    GetReal getReal = nullptr;
};

std::string trimmed (std::string text)
{
    const size_t first = text.find_first_not_of (' ');
    const size_t last = text.find_last_not_of (' ');
    return first == std::string::npos ? std::string () : text.substr (first, last - first + 1);
}

// What one program makes of one host parameter.
struct ParameterView
{
    std::string label; // the panel's name ("Mix n" where the program gives it none)
    std::string unit;
    bool levelDb = true; // the shown value is 20 log10 (value) at every sampled value
    bool gainDb = true; // the shown value is 20 log10 (2 value)
};

// What the panel shows of parameter index, in dB: the gains' own readout
// (GAIN IN, GAIN OUT), else the program's display of the control.
std::optional<double> panelDb (host::PluginHost& plugin, ShellTexts& shell, int32_t index)
{
    if (index == gainInParameter || index == gainOutParameter)
    {
        const double amplitude = shell.real (index == gainInParameter ? gainInId : gainOutId);
        return amplitude > 0.0 ? std::optional<double> (20.0 * std::log10 (amplitude)) : std::nullopt;
    }
    const std::string shown = trimmed (plugin.getParameterDisplay (index));
    char* end = nullptr;
    const double number = std::strtod (shown.c_str (), &end);
    return !shown.empty () && end != shown.c_str () ? std::optional<double> (number) : std::nullopt;
}

ParameterView viewParameter (host::PluginHost& plugin, ShellTexts& shell, int32_t index)
{
    ParameterView view;
    vst::ParameterProperties properties {};
    view.label = trimmed (
        plugin.getParameterProperties (index, properties) ? std::string (properties.label) : plugin.getParameterName (index));
    view.unit = trimmed (plugin.getParameterLabel (index));
    const float before = plugin.getParameter (index);
    for (const float value : { 0.125f, 0.25f, 0.5f, 0.75f, 1.0f })
    {
        plugin.setParameter (index, value);
        const std::optional<double> shown = panelDb (plugin, shell, index);
        view.levelDb = view.levelDb && shown && std::fabs (*shown - 20.0 * std::log10 (value)) < 0.05;
        view.gainDb = view.gainDb && shown && std::fabs (*shown - 20.0 * std::log10 (2.0 * value)) < 0.05;
    }
    plugin.setParameter (index, before);
    view.levelDb = view.levelDb && view.unit == "dB";
    view.gainDb = view.gainDb && view.unit == "dB";
    return view;
}

// The panel's names a program made of a response file gives its mix
// controls (index 0 for MIX1), as the import writes it.
std::map<int32_t, std::string> importedProgramLabels ()
{
    std::map<int32_t, std::string> labels;
    XmlDocument document;
    const XmlNode* root = document.parseText (importedProgramText (ImportedProgramSettings {}));
    const XmlNode* program = root != nullptr ? root->findChild ("PROGRAM") : nullptr;
    const XmlNode* display = program != nullptr ? program->findChild ("DISPLAY") : nullptr;
    for (int32_t i = 0; display != nullptr && i < display->childCount (); ++i)
    {
        const XmlNode& parameter = *display->child (i);
        const std::string control = parameter.getString ("A").toStdString ();
        if (control.rfind ("MIX", 0) == 0 && control.size () > 3)
            labels[std::atoi (control.c_str () + 3) - 1] = parameter.getString ("LABEL").toStdString ();
    }
    return labels;
}

// The parameter's name, comment and mapping from what every factory program
// makes of it (views, one per program, with the programs' names) and the
// name a program made of a response file gives it (empty: none).
Parameter nameParameter (
    int32_t index, const std::vector<std::pair<std::string, ParameterView>>& views, const std::string& importedLabel)
{
    Parameter parameter;
    const std::string unnamed = "Mix " + std::to_string (index + 1); // the control's own label: no panel name
    bool oneName = !views.empty ();
    bool levelDb = !views.empty ();
    bool gainDb = !views.empty ();
    std::string uses;
    for (const auto& [program, view] : views)
    {
        oneName = oneName && view.label == views.front ().second.label && view.label != unnamed && !view.label.empty ();
        levelDb = levelDb && view.levelDb;
        gainDb = gainDb && view.gainDb;
        if (view.label != unnamed && !view.label.empty ())
            uses += (uses.empty () ? "" : ", ") + view.label + " in " + program;
    }
    parameter.mapping = levelDb ? ValueMapping::levelDb : gainDb ? ValueMapping::gainDb : ValueMapping::none;
    if (oneName)
    {
        parameter.name = views.front ().second.label;
        if (parameter.mapping == ValueMapping::levelDb)
            parameter.comment = parameter.name + " in dB: 20 log10 (value); 1 is 0 dB, 0 is silence";
        else if (parameter.mapping == ValueMapping::gainDb)
            parameter.comment = parameter.name + " in dB: 20 log10 (2 value); 0.5 is 0 dB, 1 is +6.02 dB, 0 is silence";
        else if (!views.front ().second.unit.empty ())
            parameter.comment = parameter.name + ", shown by the panel in " + views.front ().second.unit;
        return parameter;
    }
    parameter.name = "Control " + std::to_string (index + 1);
    if (!importedLabel.empty ())
        uses += (uses.empty () ? "" : ", ") + importedLabel + " in a program made of a response file";
    parameter.comment = "A control of the program, named on the panel by the program"
        + (uses.empty () ? std::string ("; no factory program uses it") : ": " + uses + "; unused in the other programs");
    return parameter;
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
    std::vector<float> defaults;
    for (int32_t i = 0; i < static_cast<int32_t> (ports::parameterCount); ++i)
        defaults.push_back (plugin->getParameter (i));
    for (int32_t location = 0; location <= zorvan_lv2::highestLocation; ++location)
    {
        const std::string name = trimmed (shell.text (locationNameId, location));
        if (!name.empty () && name != "0") // "0": an empty location
            declared.locations.emplace_back (location, name);
    }
    declared.startLocation = std::max (shell.integer (currentLocationId), 0);
    // Every factory program's view of each parameter, each program loaded
    // as a host's state selects it.
    std::vector<std::vector<std::pair<std::string, ParameterView>>> views (ports::parameterCount);
    for (const auto& [location, name] : declared.locations)
    {
        const std::string chunk = "<SETUP><SELECTEDPROGRAM>" + std::to_string (location) + "</SELECTEDPROGRAM></SETUP>";
        const auto* bytes = reinterpret_cast<const uint8_t*> (chunk.c_str ());
        plugin->setChunk (false, std::vector<uint8_t> (bytes, bytes + chunk.size () + 1)); // with its zero
        for (uint32_t i = 0; i < ports::parameterCount; ++i)
            views[i].emplace_back (name, viewParameter (*plugin, shell, static_cast<int32_t> (i)));
    }
    const std::map<int32_t, std::string> imported = importedProgramLabels ();
    for (uint32_t i = 0; i < ports::parameterCount; ++i)
    {
        const auto label = imported.find (static_cast<int32_t> (i));
        Parameter parameter
            = nameParameter (static_cast<int32_t> (i), views[i], label != imported.end () ? label->second : std::string ());
        parameter.value = defaults[i];
        declared.parameters.push_back (parameter);
    }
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

// Marks on a control's scale where what the effect shows is a fixed dB
// mapping: the values that show these dB.
std::string dbScalePoints (ValueMapping mapping)
{
    struct Mark
    {
        const char* label;
        double db;
    };
    // Few enough for a host to write them all on a slider's scale.
    static constexpr Mark levelMarks[] = { { "-12 dB", -12.0 }, { "-6 dB", -6.0 }, { "0 dB", 0.0 } };
    static constexpr Mark gainMarks[] = { { "-6 dB", -6.0 }, { "0 dB", 0.0 }, { "+6 dB", 6.0206 } };
    std::string out;
    const auto mark = [&out] (const std::string& label, double value)
    {
        out += " ;\n        lv2:scalePoint [\n            rdfs:label " + quoted (label) + " ;\n            rdf:value "
            + number (static_cast<float> (value)) + "\n        ]";
    };
    if (mapping == ValueMapping::none)
        return out;
    for (const Mark& each :
        mapping == ValueMapping::levelDb ? std::span<const Mark> (levelMarks) : std::span<const Mark> (gainMarks))
        mark (each.label, std::min (1.0, std::pow (10.0, each.db / 20.0) / (mapping == ValueMapping::gainDb ? 2.0 : 1.0)));
    return out;
}

// The memory locations a host lists: each factory program by its name (a
// user's own programs, whose names the data cannot know, are reached by
// their location's number: MIDI, the panel, a session's value).
std::string locationScalePoints (const Declared& declared)
{
    std::string out;
    for (const auto& [location, name] : declared.locations)
        out += " ;\n        lv2:scalePoint [\n            rdfs:label " + quoted (name) + " ;\n            rdf:value "
            + std::to_string (location) + "\n        ]";
    return out;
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
        << "    doap:name " << quoted (zorvan_lv2::pluginName) << " ;\n"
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
        // host automates it and sessions keep it; a fixed dB mapping shows
        // as marks on its scale.
        if (!parameter.comment.empty ())
            out << "        rdfs:comment " << quoted (parameter.comment) << " ;\n";
        out << "        lv2:default " << number (parameter.value) << " ;\n"
            << "        lv2:minimum 0.0 ;\n        lv2:maximum 1.0" << dbScalePoints (parameter.mapping) << "\n    ]";
    }
    out << " , [\n        a lv2:InputPort , lv2:ControlPort ;\n"
        << "        lv2:index " << ports::program << " ;\n"
        << "        lv2:symbol \"program\" ;\n"
        << "        lv2:name \"Program\" ;\n"
        << "        rdfs:comment \"The program to load, chosen when this control changes (as a MIDI program change chooses it)\" "
           ";\n"
        << "        lv2:portProperty lv2:integer , lv2:enumeration ;\n"
        << "        lv2:default " << declared.startLocation << " ;\n"
        << "        lv2:minimum 0 ;\n        lv2:maximum " << zorvan_lv2::highestLocation << locationScalePoints (declared);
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
        << "        lv2:name \"Notify\"\n    ] , [\n"
        << "        a lv2:OutputPort , lv2:ControlPort ;\n"
        << "        lv2:index " << ports::programPlaying << " ;\n"
        << "        lv2:symbol " << quoted (zorvan_lv2::portSymbol (ports::programPlaying)) << " ;\n"
        << "        lv2:name \"Program playing\" ;\n"
        << "        rdfs:comment \"The program that plays, whoever chose it: the program control, MIDI, the panel or a file\" ;\n"
        << "        lv2:portProperty lv2:integer , lv2:enumeration ;\n"
        << "        lv2:minimum 0 ;\n        lv2:maximum " << zorvan_lv2::highestLocation << locationScalePoints (declared)
        << "\n    ] .\n\n";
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
        << quoted ("A response file (WAV or W64) to play: it becomes a program of your own library, kept with the session")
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
    // The tool only reads what the effect declares: no FFT plans measured
    // in the background, which would write wisdom beside the module and
    // leave a thread and an exit handler of a module the tool unloads.
    ::setenv ("ZORVAN_FFT_WISDOM", "0", 1);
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
