#include "tools/factory-library/FactoryLibrary.h"

#include "foundation/FileUtils.h"
#include "foundation/Text.h"
#include "foundation/XmlDocument.h"
#include "foundation/XmlText.h"
#include "platform/os/OsFiles.h"

#include <string_view>

namespace
{

constexpr int32_t rateHz = 48000;

const FactoryProgram programs[] = {
    { "Small Room", "SmallRoom.xml", "SmallRoom.wav", "A small room: the direct sound, then a dark decay of 0.35 s",
        VectorRecipe { .rateHz = rateHz,
            .frames = rateHz * 4 / 10,
            .directGain = 0.5,
            .tailGain = 0.45,
            .decaySeconds = 0.35,
            .smoothing = 0.35,
            .tilt = 0.0,
            .leftSeed = 0x5A0F1001,
            .rightSeed = 0x5A0F1002 } },
    { "Bright Plate", "BrightPlate.xml", "BrightPlate.wav", "A bright plate: the direct sound, then a dense decay of 1 s",
        VectorRecipe { .rateHz = rateHz,
            .frames = rateHz * 12 / 10,
            .directGain = 0.5,
            .tailGain = 0.3,
            .decaySeconds = 1.0,
            .smoothing = 1.0,
            .tilt = 0.5,
            .leftSeed = 0x5A0F2001,
            .rightSeed = 0x5A0F2002 } },
};

std::string leaf (const char* name, const std::string& value)
{
    return std::string ("<") + name + ">" + value + "</" + name + ">";
}

std::string leaf (const char* name, int32_t value) { return leaf (name, std::to_string (value)); }

std::string section (const char* name, const std::string& children) { return leaf (name, children); }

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

} // namespace

std::span<const FactoryProgram> factoryPrograms () { return programs; }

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

// One kernel slot holding the vector at 0 dB: no time-domain head (OT1
// length 0), the whole vector in the FFT stages (OT2), one-sample fades
// (the shortest there is), no gain limiter or offset, and no liquid
// smoothing (LIQUIDSOURCE OFF), so that each kernel is the new mix at once
// rather than closing in on it tick by tick. The gain
// follows MIX1 (range -1..1 mapped onto 0..1), the program's value 1 being
// full level, so host parameter 0 is the level of the convolved signal.
// Gain in and out are given at 0 dB: absent, they would keep the previous
// program's values.
std::string factoryProgramFile (const FactoryProgram& program)
{
    const std::string stages = section ("OT1", leaf ("FADEOUT", 0) + leaf ("LENGTH", 0))
        + section ("OT2", leaf ("FADEOUT", 0) + leaf ("LENGTH", lengthMicros (program.vector)));
    const std::string common = section ("COMMON", leaf ("LIQUIDSOURCE", "OFF") + stages);
    const std::string vector = section ("VECTOR", common + section ("ELEMENT", leaf ("FILENAME", program.vectorFile)));
    const std::string element = section ("ELEMENT", vector + section ("CONTROL", leaf ("GAINSOURCE", "MIX1")));
    std::string children;
    children += leaf ("NAME", program.name);
    children += leaf ("CATEGORY", "REV");
    children += leaf ("DESCRIPTION", program.description);
    children += leaf ("MIX1", 1);
    children += leaf ("GAININ", 0);
    children += leaf ("GAINOUT", 0);
    children += section ("H1", element);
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
    for (const FactoryProgram& program : programs)
        files.push_back ({ std::string (vectorFolder) + program.vectorFile,
            floatWaveBytes (makeVector (program.vector), program.vector.rateHz) });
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
