// File names with Latin-1 letters through the module: the module lies in a
// folder whose UTF-8 name holds one, its setup names a program folder
// "R\xE4ume" (Latin-1, as the setup file's code page has it) that the user
// made in a file manager (UTF-8 on disk), whose programs name their
// responses "Hall\xE9.wav" and the like. Files the module wrote before it
// converted names (raw Latin-1 bytes on disk) still load; a file whose
// name Latin-1 cannot hold is left out with a line in the log.
#include "tests/plugin/PluginTestSupport.h"

#include <dlfcn.h>
#include <filesystem>
#include <string>

namespace plugin_file_names_test
{

using plugin_testing::key;
using plugin_testing::TestProgram;

constexpr double tolerance = 1e-6;
const std::string roomsUtf8 = "R\xC3\xA4ume";
const std::string roomsLatin1 = "R\xE4ume";

// A program file with its vector, written under the given names on disk;
// the program names its vector by the system's (Latin-1) name.
struct NamedProgram
{
    TestProgram program; // its name and vector file as the system knows them
    std::string fileOnDisk;
    std::string vectorOnDisk;
};

class Utf8ModuleFolder
{
public:
    Utf8ModuleFolder()
    {
        if (std::getenv ("ZORVAN_FFT_WISDOM") == nullptr)
            ::setenv ("ZORVAN_FFT_WISDOM", "0", 0);
        std::filesystem::create_directories (path (""));
        modulePath = path ("zorvan.so");
        std::filesystem::copy_file (plugin_testing::builtModulePath(), modulePath);
        std::string keys = plugin_testing::steadyKeys();
        for (const auto& [from, to] : {std::pair<std::string, std::string> {key ("PROGRAMSUBPATH", "Lib/Programs/"),
                                                                           key ("PROGRAMSUBPATH", "Lib/" + roomsLatin1 + "/")},
                                       {key ("SCANBOOT", "0"), key ("SCANBOOT", "1")},
                                       {key ("DL", "0"), key ("DL", "1")}})
            keys.replace (keys.find (from), from.size(), to);
        write ("ZORVAN2.XML", "<MASTER>\n" + keys + "</MASTER>\n");
    }

    std::string path (const std::string& relative) const { return temp.file (roomsUtf8 + "/" + relative); }
    void write (const std::string& relative, const std::string& contents) const
    {
        std::filesystem::create_directories (std::filesystem::path (path (relative)).parent_path());
        temp.writeFile (roomsUtf8 + "/" + relative, contents);
    }
    void add (const NamedProgram& p) const
    {
        write ("Lib/" + roomsUtf8 + "/" + p.fileOnDisk, plugin_testing::programText (p.program));
        std::filesystem::create_directories (path ("Lib/Vectors"));
        host::writeWaveFile (path ("Lib/Vectors/" + p.vectorOnDisk), {p.program.ir.left, p.program.ir.right},
                             plugin_testing::testRate, host::SampleFormat::float32);
    }
    std::string read (const std::string& relative) const { return temp.readFile (roomsUtf8 + "/" + relative); }

    std::unique_ptr<host::PluginHost> start() const
    {
        host::HostSettings settings;
        settings.sampleRate = plugin_testing::testRate;
        settings.blockSize = 512;
        settings.processLevel = vst::ProcessLevel::offline;
        auto plugin = host::PluginHost::loadModule (modulePath, settings);
        EXPECT_NE (dlopen (modulePath.c_str(), RTLD_NOW | RTLD_NODELETE), nullptr) << dlerror(); // as ModuleFolder does
        if (! plugin)
            return plugin;
        plugin->open();
        plugin->setSampleRate (plugin_testing::testRate);
        plugin->setBlockSize (512);
        plugin->resume();
        return plugin;
    }

    testing_support::TempFolder temp;
    std::string modulePath;
};

std::string chunkOf (host::PluginHost& plugin)
{
    const std::vector<uint8_t> chunk = plugin.getChunk (false);
    return std::string (chunk.begin(), chunk.end());
}

// Location n selected in a new instance, as a host restores a session: the
// impulse's left channel against the program's vector (1 when the
// location holds no program).
double differenceAt (const Utf8ModuleFolder& folder, int32_t location, const TestProgram& expected, std::string& chunk)
{
    auto plugin = folder.start();
    if (! plugin)
        return 1.0;
    plugin_testing::selectProgram (*plugin, location);
    chunk = chunkOf (*plugin);
    if (chunk.find ("<SELECTEDPROGRAM> " + std::to_string (location) + " </SELECTEDPROGRAM>") == std::string::npos)
        return 1.0;
    const auto output = plugin_testing::renderThrough (*plugin, plugin_testing::impulse (4000), host::BlockPattern::fixed (512));
    std::vector<double> reference (output[0].size(), 0.0);
    std::copy (expected.ir.left.begin(), expected.ir.left.end(), reference.begin());
    return plugin_testing::largestDifference (output[0], reference, reference.size());
}

TEST (PluginFileNames, LatinOneNamesReachTheirUtf8FilesAndOlderRawNamesStillLoad)
{
    const Utf8ModuleFolder folder;
    const NamedProgram hall {{"Hall\xE9", "Hall\xE9.xml", "Hall\xE9.wav", plugin_testing::makeImpulseResponse (51, 2400, 0.5)},
                             "Hall\xC3\xA9.xml", "Hall\xC3\xA9.wav"};
    const NamedProgram old {{"Plat\xE9", "Plat\xE9.xml", "Vieux\xE9.wav", plugin_testing::makeImpulseResponse (53, 2000, 0.3)},
                            "Plat\xE9.xml", "Vieux\xE9.wav"}; // raw Latin-1 on disk
    const NamedProgram tenor {{"T\xE9nor", "T\xE9nor.xml", "T\xE9nor.wav", plugin_testing::makeImpulseResponse (57, 1800, 0.4)},
                              "T\xC3\xA9nor.xml", "T\xC3\xA9nor.wav"}; // in no list: the boot scan finds it
    const NamedProgram greek {{"Greek", "G.xml", "Greek.wav", plugin_testing::makeImpulseResponse (59, 1000, 0.2)},
                              "\xCE\x97\xCF\x87\xCF\x8E.xml", "Greek.wav"}; // a name Latin-1 cannot hold
    for (const NamedProgram* p : {&hall, &old, &tenor, &greek})
        folder.add (*p);
    folder.write ("Lib/Setups/List.xml", "<SETUP><PROGRAM>" + key ("SEQUENCE", "0") + key ("FILENAME", "Hall\xE9.xml")
                                             + key ("LOAD", "1") + "</PROGRAM><PROGRAM>" + key ("SEQUENCE", "1")
                                             + key ("FILENAME", "Plat\xE9.xml") + "</PROGRAM></SETUP>");

    std::string chunk;
    EXPECT_LT (differenceAt (folder, 0, hall.program, chunk), tolerance) << chunk.substr (0, 300);
    EXPECT_NE (chunk.find ("<NAME> Hall\xE9 </NAME>"), std::string::npos);
    EXPECT_LT (differenceAt (folder, 1, old.program, chunk), tolerance) << chunk.substr (0, 300);
    EXPECT_LT (differenceAt (folder, 200, tenor.program, chunk), tolerance) << chunk.substr (0, 300);
    EXPECT_NE (chunk.find ("<NAME> T\xE9nor </NAME>"), std::string::npos);
    EXPECT_EQ (differenceAt (folder, 201, tenor.program, chunk), 1.0) << "nothing more in bank 2";

    const std::string log = folder.read ("Zorvan3.log");
    EXPECT_NE (log.find ("file left out, its name is not all Latin-1: "), std::string::npos) << log;
    EXPECT_NE (log.find ("\xCE\x97\xCF\x87\xCF\x8E.xml"), std::string::npos) << log;
    EXPECT_NE (folder.read ("Lib/Setups/~scanboot.xml").find ("<FILENAME> T\xE9NOR </FILENAME>"), std::string::npos);
}

} // namespace plugin_file_names_test
