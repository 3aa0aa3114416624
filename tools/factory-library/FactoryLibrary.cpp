#include "tools/factory-library/FactoryLibrary.h"

#include "foundation/FileUtils.h"
#include "foundation/Text.h"
#include "foundation/XmlDocument.h"
#include "foundation/XmlText.h"
#include "platform/os/OsFiles.h"

#include <algorithm>
#include <charconv>
#include <string_view>

namespace
{

constexpr int32_t rateHz = 48000;

// Energies (the gain for white noise): set so that a program's output for
// pink noise keeps about the input's loudness; the darker a vector, the
// more of pink noise's own energy it passes, so the lower it is set. A
// bright vector passes white noise's highs that pink noise lacks: its tilt
// keeps that difference near 3 dB, so its energy (white noise 1.5 to 2 dB
// up, pink noise 0.7 to 1.6 dB down) leaves both within 3 dB of the input.
const FactoryVector vectors[] = {
    { "SmallRoom.wav",
        VectorRecipe { .rateHz = rateHz,
            .frames = rateHz * 4 / 10,
            .directGain = 0.5,
            .tailGain = 0.45,
            .decaySeconds = 0.35,
            .smoothing = 0.35,
            .tilt = 0.0,
            .leftSeed = 0x5A0F1001,
            .rightSeed = 0x5A0F1002,
            .energyDb = -5.0 } },
    { "BrightPlate.wav",
        VectorRecipe { .rateHz = rateHz,
            .frames = rateHz * 12 / 10,
            .directGain = 0.5,
            .tailGain = 0.3,
            .decaySeconds = 1.0,
            .smoothing = 1.0,
            .tilt = 0.3,
            .leftSeed = 0x5A0F2001,
            .rightSeed = 0x5A0F2002,
            .energyDb = 1.5 } },
    // The two ends of the swaying room: one dark, one bright, both mono.
    { "SwayDark.wav",
        VectorRecipe { .rateHz = rateHz,
            .frames = rateHz * 45 / 100,
            .directGain = 0.5,
            .tailGain = 0.4,
            .decaySeconds = 0.4,
            .smoothing = 0.25,
            .tilt = 0.0,
            .leftSeed = 0x5A0F3001,
            .rightSeed = 0x5A0F3002,
            .energyDb = -8.0,
            .channels = 1 } },
    { "SwayBright.wav",
        VectorRecipe { .rateHz = rateHz,
            .frames = rateHz * 45 / 100,
            .directGain = 0.5,
            .tailGain = 0.4,
            .decaySeconds = 0.4,
            .smoothing = 1.0,
            .tilt = 0.3,
            .leftSeed = 0x5A0F4001,
            .rightSeed = 0x5A0F4002,
            .energyDb = 2.0,
            .channels = 1 } },
    // A chamber sampled at 44.1 kHz: played at any host rate by conversion.
    { "Chamber44k.wav",
        VectorRecipe { .rateHz = 44100,
            .frames = 44100 / 2,
            .directGain = 0.5,
            .tailGain = 0.35,
            .decaySeconds = 0.45,
            .smoothing = 0.6,
            .tilt = 0.2,
            .leftSeed = 0x5A0F5001,
            .rightSeed = 0x5A0F5002,
            .energyDb = -1.0 } },
};

FactorySlot oneFile (const char* vectorFile) { return FactorySlot { { { vectorFile, 0.0 } }, nullptr, "MIX1" }; }

// Fader 1 of every program: the level of the convolved signal, whose gain
// is (MIX1 + 1) / 2, the host parameter's value. "Db(a)" maps that gain's
// -192.64..0 dB onto -1..1, so the value shown is the gain in dB; the bar
// covers the last 60 dB. The program plays at full level.
constexpr FaderParameter levelFader { 1, 1.0, "Level", "dB", "Db(a)", -192.64, 0.0, -60.0, 0.0 };

// Fader 2 of a moving program (host parameter 1, MIX2 from -1 to 1 on the
// host's 0 to 1): "a" passes it on, so the value shown runs from MINVALUE
// to MAXVALUE with the host parameter. The LFO's rate runs over the same
// 0 to 1 Hz (its MINRATE and MAXRATE), 0.5 Hz as loaded; the blend's 0 to
// 1 is the host parameter itself, from the small room to the plate.
constexpr FaderParameter rateFader { 2, 0.0, "Rate", "Hz", "a", 0.0, 1.0, 0.0, 1.0 };
constexpr FaderParameter blendFader { 2, 0.0, "Blend", "", "a", 0.0, 1.0, 0.0, 1.0 };

// Level Room's follower takes the input's RMS over about 150 ms, rising
// and falling alike, times 10^(18/20): from -18 dBFS RMS up the small
// room plays alone, at -24 dBFS the two spaces half and half.
// Swaying Room's LFO starts three quarters of a period on (270 degrees,
// inside the LFO page's 0 to 360), at -1 (the dark end).
const FactoryProgram programs[] = {
    { "Small Room", "SmallRoom.xml", "Small room: dark decay of 0.35 s", { levelFader }, "", { oneFile ("SmallRoom.wav") } },
    { "Bright Plate", "BrightPlate.xml", "Bright plate: dense decay of 1 s", { levelFader }, "",
        { oneFile ("BrightPlate.wav") } },
    { "Swaying Room", "SwayingRoom.xml", "LFO sways a room dark to bright", { levelFader, rateFader },
        "<LFO1><MINRATE>0</MINRATE><MAXRATE>1</MAXRATE><SOURCE>MIX2</SOURCE><SHAPE>Sine</SHAPE>"
        "<PHASEFACTOR>270</PHASEFACTOR></LFO1>",
        { FactorySlot { { { "SwayDark.wav", -1.0 }, { "SwayBright.wav", 1.0 } }, "LFO1", "MIX1" } } },
    { "Level Room", "LevelRoom.xml", "Plate when quiet, room when loud", { levelFader },
        "<EVF1><EXP>1</EXP><MINATTACK>150000</MINATTACK><MAXATTACK>150000</MAXATTACK><MINRELEASE>150000</MINRELEASE>"
        "<MAXRELEASE>150000</MAXRELEASE><ADJUST>-18</ADJUST></EVF1>",
        { FactorySlot { { { "BrightPlate.wav", -1.0 }, { "SmallRoom.wav", 1.0 } }, "EVF1", "MIX1" } } },
    { "Room Blend", "RoomBlend.xml", "Blend: small room, dark, plate", { levelFader, blendFader }, "",
        { FactorySlot { { { "SmallRoom.wav", -1.0 }, { "SwayDark.wav", 0.0 }, { "BrightPlate.wav", 1.0 } }, "MIX2", "MIX1" } } },
    { "Chamber 44k", "Chamber44k.xml", "Chamber at 44.1 kHz, resampled", { levelFader }, "", { oneFile ("Chamber44k.wav") } },
};

const FactoryVector& vectorNamed (const char* fileName)
{
    for (const FactoryVector& vector : vectors)
        if (std::string_view (vector.fileName) == fileName)
            return vector;
    throw Text ("no factory vector ") + Text (fileName);
}

std::string leaf (const char* name, const std::string& value)
{
    return std::string ("<") + name + ">" + value + "</" + name + ">";
}

std::string leaf (const char* name, int32_t value) { return leaf (name, std::to_string (value)); }

std::string section (const char* name, const std::string& children) { return leaf (name, children); }

// A weight in the C locale, shortest form ("-1", "0.5").
std::string number (double value)
{
    char text[32];
    const auto result = std::to_chars (text, text + sizeof text, value);
    return std::string (text, result.ptr);
}

// The compact text through the system's writer: indented, CR LF line ends,
// one blank around every value (so a written 0 reads as a present zero),
// after the declaration and generator line every system file starts with.
std::string asSystemFile (const std::string& compact)
{
    XmlDocument document;
    document.parseText (Text (std::string_view (compact)));
    const Text body = document.toText (XmlDocument::Layout::pretty, XmlDocument::ExtraBreak::no);
    return std::string (xmlDeclaration) + "\r\n" + xmlGeneratorLine + body.toStdString ();
}

// The vector's length in whole microseconds (the recipes hold whole milliseconds).
int32_t lengthMicros (const VectorRecipe& recipe)
{
    return static_cast<int32_t> (int64_t { recipe.frames } * 1000000 / recipe.rateHz);
}

int32_t longestMicros (const FactorySlot& slot)
{
    int32_t longest = 0;
    for (const SlotElement& element : slot.elements)
        longest = std::max (longest, lengthMicros (vectorNamed (element.vectorFile).recipe));
    return longest;
}

// One kernel slot holding its vectors at 0 dB: no time-domain head (OT1
// length 0), the whole vector in the FFT stages (OT2), one-sample fades
// (the shortest there is), no gain limiter or offset, and no liquid
// smoothing (LIQUIDSOURCE OFF), so that each kernel is the new mix at once
// rather than closing in on it tick by tick. A slot of several vectors
// places them on an axis from -1 to 1 that its position source moves;
// between two places the kernel is their cross-fade.
std::string slotElement (const FactorySlot& slot)
{
    const std::string stages = section ("OT1", leaf ("FADEOUT", 0) + leaf ("LENGTH", 0))
        + section ("OT2", leaf ("FADEOUT", 0) + leaf ("LENGTH", longestMicros (slot)));
    const bool placed = slot.elements.size () > 1;
    std::string common;
    if (placed)
        common += leaf ("MINVALUE", "-1") + leaf ("MAXVALUE", "1");
    common += leaf ("LIQUIDSOURCE", "OFF") + stages;
    std::string files;
    for (const SlotElement& element : slot.elements)
    {
        std::string file = leaf ("FILENAME", element.vectorFile);
        if (placed)
            file += leaf ("WEIGHT", number (element.weight));
        files += section ("ELEMENT", file);
    }
    std::string control;
    if (slot.positionSource != nullptr)
        control += leaf ("SOURCE", slot.positionSource);
    control += leaf ("GAINSOURCE", slot.gainSource);
    return section ("ELEMENT", section ("VECTOR", section ("COMMON", common) + files) + section ("CONTROL", control));
}

// The program parameters of the faders, in DISPLAY: PRM1 names fader 1,
// and so on.
std::string faderParameters (const std::vector<FaderParameter>& faders)
{
    std::string parameters;
    for (size_t k = 0; k < faders.size (); ++k)
    {
        const FaderParameter& fader = faders[k];
        std::string entry = leaf ("PRELABEL", fader.fader);
        entry += leaf ("LABEL", fader.label);
        if (*fader.unit != '\0')
            entry += leaf ("UNIT", fader.unit);
        entry += leaf ("MINVALUE", number (fader.minValue)) + leaf ("MAXVALUE", number (fader.maxValue));
        entry += leaf ("BARMINVALUE", number (fader.barMinValue)) + leaf ("BARMAXVALUE", number (fader.barMaxValue));
        entry += leaf ("A", "MIX" + std::to_string (fader.fader)) + leaf ("FUN", fader.formula);
        parameters += section (("PRM" + std::to_string (k + 1)).c_str (), entry);
    }
    return section ("DISPLAY", parameters);
}

} // namespace

std::span<const FactoryProgram> factoryPrograms () { return programs; }

std::span<const FactoryVector> factoryVectors () { return vectors; }

// MASTER only. Every key the boot would otherwise measure and save is given
// (FASTBOOT, OTIMED, DSPBUFFER), so the first load never rewrites the file
// in the user's plug-in folder and never times the engine variants, whose
// choice would then differ between machines. No THREADS: no worker thread,
// so the output never depends on scheduling. ZEROLATENCY: the module
// reports no latency. SCANBOOT as a present zero: no scan of the program
// folder at boot. No DATAPATH: the data folder is the setup file's folder.
// RATECONVERSION of 9 s resamples every vector to the host's rate; LFREQD
// lets a slot hold 10 s of impulse response. SKINNAME: the factory skin's
// package beside the module; unnamed, the boot would draw the skin at random
// among the folder's packages and sub-folders (the library's own included).
// DSPBUFFER 8192: under ZEROLATENCY it adds no latency and only caps the
// tail's partition size, and the largest partition is what makes a long
// response cheap (a cap of 1024 costs about three times as much per second
// of audio on a 10 s response as 8192).
std::string factoryMasterSetup ()
{
    using namespace factory_names;
    std::string keys;
    keys += leaf ("DL", 0);
    keys += leaf ("FASTBOOT", 1);
    keys += leaf ("SCANBOOT", 0);
    keys += leaf ("RATECONVERSION", 9000000);
    keys += leaf ("LFREQD", 10000000);
    keys += leaf ("PROGRAMSUBPATH", programFolder);
    keys += leaf ("VECTORSUBPATH", vectorFolder);
    keys += leaf ("SETUPSUBPATH", setupFolder);
    keys += leaf ("SETUPROMNAME", setupList);
    keys += leaf ("SKINNAME", skinPackage);
    keys += leaf ("DSPBUFFER", 8192);
    keys += leaf ("OTIMED", 3);
    keys += leaf ("OFREQD", 20);
    keys += leaf ("ZEROLATENCY", 1);
    return asSystemFile (section ("MASTER", keys));
}

// Location 0 is marked LOAD: the boot then selects it, and the host's state
// chunk holds the user's changes to it.
std::string factorySetupList ()
{
    std::string entries;
    int32_t sequence = 0;
    for (const FactoryProgram& program : programs)
    {
        std::string entry = leaf ("SEQUENCE", sequence) + leaf ("FILENAME", program.fileName);
        if (sequence == 0)
            entry += leaf ("LOAD", 1);
        entries += section ("PROGRAM", entry);
        ++sequence;
    }
    return asSystemFile (section ("SETUP", entries));
}

// The gain of a slot follows its source (range -1..1 mapped onto 0..1):
// MIX1's program value 1 is full level, so host parameter 0 is the level
// of the convolved signal. Every fader a program uses gets its value; the
// others are left out. Gain in and out are given at 0 dB: absent, they
// would keep the previous program's values.
std::string factoryProgramFile (const FactoryProgram& program)
{
    std::string children;
    children += leaf ("NAME", program.name);
    children += leaf ("CATEGORY", "REV");
    children += leaf ("DESCRIPTION", program.description);
    for (const FaderParameter& fader : program.faders)
        children += leaf (("MIX" + std::to_string (fader.fader)).c_str (), number (fader.programValue));
    children += leaf ("GAININ", 0);
    children += leaf ("GAINOUT", 0);
    // The loader aligns each vector on its peak and plays from there: the
    // first excursion above -40 dBFS is the direct tap at every host rate,
    // where the largest sample of a vector converted to a low rate can lie
    // in its tail (conversion lowers the tap more than a dark tail).
    children += leaf ("FIRSTPEAKMODE", 1);
    children += leaf ("FIRSTPEAKTHRESHOLD", -40);
    children += program.modulation;
    children += faderParameters (program.faders);
    for (size_t k = 0; k < program.slots.size (); ++k)
    {
        std::string tag = "H";
        tag += std::to_string (k + 1);
        children += section (tag.c_str (), slotElement (program.slots[k]));
    }
    return asSystemFile (section ("PROGRAM", children));
}

std::vector<FactoryFile> factoryLibraryFiles ()
{
    using namespace factory_names;
    std::vector<FactoryFile> files;
    files.push_back ({ setupFile, factoryMasterSetup () });
    files.push_back ({ std::string (setupFolder) + setupList, factorySetupList () });
    for (const FactoryProgram& program : programs)
        files.push_back ({ std::string (programFolder) + program.fileName, factoryProgramFile (program) });
    for (const FactoryVector& vector : vectors)
        files.push_back ({ std::string (vectorFolder) + vector.fileName,
            floatWaveBytes (makeVector (vector.recipe), vector.recipe.rateHz) });
    return files;
}

void writeFactoryLibrary (const std::string& folder)
{
    const std::string base = folder.empty () || folder.back () == '/' ? folder : folder + "/";
    for (const FactoryFile& file : factoryLibraryFiles ())
    {
        const std::string path = base + file.path;
        createFolderChain (Text (std::string_view (path)));
        if (!os::writeWholeFile (path, file.bytes))
            throw Text ("cannot write ") + Text (std::string_view (path));
    }
}
