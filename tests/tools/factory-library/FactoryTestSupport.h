// Helpers of the factory-library suites: the committed files, a working
// copy of them in a temporary folder, and what the files must hold by the
// library's own description (not taken from the generator).
#pragma once

#include "core/settings/MasterSetupReader.h"
#include "foundation/MemoryPool.h"
#include "program/vectors/WaveReader.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace factory_testing
{

inline const std::string committedFolder = ZORVAN_FACTORY_DIR; // assets/factory
inline const std::string buildCopyFolder = ZORVAN_PLUGIN_BUILD_DIR; // build/<preset>/plugin

inline constexpr int32_t vectorRateHz = 48000;

// The programs as the setup list orders them.
struct ExpectedProgram
{
    const char* name;
    const char* programFile; // below the program folder
};
inline constexpr ExpectedProgram expectedPrograms[] = {
    { "Small Room", "SmallRoom.xml" },
    { "Bright Plate", "BrightPlate.xml" },
    { "Swaying Room", "SwayingRoom.xml" },
    { "Level Room", "LevelRoom.xml" },
    { "Room Blend", "RoomBlend.xml" },
    { "Chamber 44k", "Chamber44k.xml" },
};

// The vectors: channels, rate and length.
struct ExpectedVector
{
    const char* file; // below the vector folder
    int32_t channels;
    int32_t rateHz;
    double seconds;
};
inline constexpr ExpectedVector expectedVectors[] = {
    { "SmallRoom.wav", 2, vectorRateHz, 0.4 },
    { "BrightPlate.wav", 2, vectorRateHz, 1.2 },
    { "SwayDark.wav", 1, vectorRateHz, 0.45 },
    { "SwayBright.wav", 1, vectorRateHz, 0.45 },
    { "Chamber44k.wav", 2, 44100, 0.5 },
};

inline std::string fileBytes (const std::filesystem::path& path)
{
    std::ifstream in (path, std::ios::binary);
    std::ostringstream contents;
    contents << in.rdbuf ();
    return contents.str ();
}

// Every regular file below folder by its '/'-separated relative path.
inline std::map<std::string, std::string> filesUnder (const std::string& folder)
{
    std::map<std::string, std::string> files;
    if (!std::filesystem::is_directory (folder))
        return files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator (folder))
        if (entry.is_regular_file ())
            files[std::filesystem::relative (entry.path (), folder).generic_string ()] = fileBytes (entry.path ());
    return files;
}

// A copy of the committed library in a fresh temporary folder, so that
// nothing a reader may write lands in the source tree.
struct FactoryCopy
{
    testing_support::TempFolder temp;

    FactoryCopy () { std::filesystem::copy (committedFolder, temp.path (), std::filesystem::copy_options::recursive); }
    std::string folder () const { return temp.withSlash (); }
};

// The setup as an engine of the module in that folder reads it.
inline MasterSetupReading readFactorySetup (const FactoryCopy& copy, int32_t rateHz = vectorRateHz)
{
    return readMasterSetup (Text (copy.folder ().c_str ()), "0", "0", 1, rateHz, CountedRef<FileStore> ());
}

// A vector as WaveReader delivers it.
struct ReadVector
{
    int32_t channels = 0;
    int32_t rateHz = 0;
    int32_t bits = 0;
    std::vector<double> left;
    std::vector<double> right;
};

inline ReadVector readVector (const std::string& folder, const std::string& name)
{
    CountedRef<MemoryPool> pool = makeCounted<MemoryPool> ();
    WaveReader reader (makeCounted<FileStore> (pool, Text (folder.c_str ())), pool);
    reader.open (Text (name.c_str ()));
    ReadVector vector;
    vector.channels = reader.channels ();
    vector.rateHz = reader.fileRate ();
    vector.bits = reader.bitsPerSample ();
    const auto frames = static_cast<int32_t> (reader.framesLeft ());
    vector.left.resize (static_cast<size_t> (frames));
    vector.right.resize (static_cast<size_t> (frames));
    // A mono file is read into both sides.
    double* right = vector.channels == 1 ? vector.left.data () : vector.right.data ();
    EXPECT_EQ (reader.read (frames, vector.left.data (), right), frames);
    if (vector.channels == 1)
        vector.right = vector.left;
    return vector;
}

} // namespace factory_testing
