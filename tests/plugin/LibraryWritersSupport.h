// What the suites of a library's writers share: a plug-in folder of its
// own (the built module beside a copy of the factory library, so that the
// module plays that library), programs started without waiting for them,
// the list read as the boot places it, the check that every listed program
// has its files and nothing half-made is left, and a render through the
// folder's module compared with a long-double convolution of the response.
//
// The bounded forms run in CI; ZORVAN_LONG_FORMS=1 runs the long ones.
#pragma once

#include "tests/plugin/ImportTestSupport.h"
#include "tests/plugin/LibraryFilesText.h"
#include "tests/plugin/PluginTestSupport.h"

#include <csignal>
#include <regex>
#include <set>

namespace library_writers_testing
{

using namespace import_testing;

inline bool longForms () { return std::getenv ("ZORVAN_LONG_FORMS") != nullptr; }

inline constexpr int32_t rate = 48000;
inline constexpr const char* temporaryPrefix = ".zorvan-"; // the writers' temporary files and journal

// A program started without waiting for it; its output goes to files in
// folder named after tag.
class Child
{
public:
    Child (const std::string& program, const std::vector<std::string>& arguments, const std::string& folder,
        const std::string& tag, const std::vector<std::string>& environment = {})
    {
        std::vector<std::string> variables (environment);
        variables.emplace_back ("ZORVAN_FFT_WISDOM=0");
        pid = startProgram (program, arguments, folder + "/" + tag + ".out", folder + "/" + tag + ".err", variables);
    }
    ~Child () { finish (); }
    Child (const Child&) = delete;
    Child& operator= (const Child&) = delete;

    pid_t id () const { return pid; }
    void signal (int number) const
    {
        if (pid > 0)
            ::kill (pid, number);
    }
    // The wait status (as waitpid gives it).
    int finish ()
    {
        if (pid > 0)
        {
            while (::waitpid (pid, &status, 0) < 0 && errno == EINTR)
                ;
            pid = -1;
        }
        return status;
    }

private:
    pid_t pid = -1;
    int status = -1;
};

// A plug-in folder's library as the tests look at it: the folder, and a
// work folder for the renders of its module.
struct LibraryPaths
{
    std::string folder;
    std::string work;

    std::string programs () const { return folder + "/Zorvan/Programs/"; }
    std::string vectors () const { return folder + "/Zorvan/Vectors/"; }
    std::string list () const { return folder + "/Zorvan/Setups/Factory.xml"; }
    std::string module () const { return folder + "/zorvan.so"; }

    std::vector<std::string> importArguments (const std::vector<std::string>& arguments) const
    {
        std::vector<std::string> all { "--library", folder };
        all.insert (all.end (), arguments.begin (), arguments.end ());
        return all;
    }
    RunResult import (const std::vector<std::string>& arguments, const std::string& tag = "import") const
    {
        return runProgram (ZORVAN_IMPORT_PATH, importArguments (arguments), work, tag);
    }
};

// A plug-in folder: the built module, its factory setup and library.
struct PluginFolder : LibraryPaths
{
    testing_support::TempFolder temp;

    PluginFolder ()
    {
        folder = temp.file ("plugin");
        work = temp.path ();
        const std::filesystem::path built = std::filesystem::path (plugin_testing::builtModulePath ()).parent_path ();
        std::filesystem::create_directories (folder);
        std::filesystem::copy_file (plugin_testing::builtModulePath (), folder + "/zorvan.so");
        std::filesystem::copy (built / "ZORVAN2.XML", folder + "/ZORVAN2.XML");
        std::filesystem::copy (built / "Zorvan", folder + "/Zorvan", std::filesystem::copy_options::recursive);
    }

    // A stereo response of its own (seeded) as a float file.
    std::string response (const std::string& name, uint32_t seed, double seconds = 0.05) const
    {
        host::writeWaveFile (temp.file (name),
            { roomResponse (seed, rate, seconds, 3 + static_cast<int32_t> (seed % 7), 0.9),
                roomResponse (seed + 1000, rate, seconds, 5, -0.7) },
            rate, host::SampleFormat::float32);
        return temp.file (name);
    }
};

// The location an import reported; -1 when it reported none.
inline int32_t reportedLocation (const RunResult& run)
{
    std::smatch match;
    return std::regex_search (run.out, match, std::regex ("^location ([0-9]+): ")) ? std::stoi (match[1].str ()) : -1;
}

// What a library holds after its writers: every listed program file there
// with the copies it names, nothing unlisted in the program folder but
// what was there before, no temporary file or journal anywhere.
struct LibraryCheck
{
    std::vector<std::string> faults;
    std::vector<std::string> listed;
};

inline LibraryCheck checkLibrary (const LibraryPaths& library, const std::set<std::string>& unlistedBefore = {})
{
    LibraryCheck check;
    check.listed = listedFiles (library.list ());
    std::set<std::string> listedSet (check.listed.begin (), check.listed.end ());
    for (const std::string& file : check.listed)
    {
        const std::string text = readText (library.programs () + file);
        if (text.empty ())
            check.faults.push_back ("listed " + file + " has no program file");
        for (const std::string& vector : vectorsOfProgram (text))
            if (!std::filesystem::is_regular_file (library.vectors () + vector))
                check.faults.push_back (file + " names the missing " + vector);
    }
    for (const auto& entry : std::filesystem::directory_iterator (library.programs ()))
    {
        const std::string name = entry.path ().filename ().string ();
        if (listedSet.count (name) == 0 && unlistedBefore.count (name) == 0)
            check.faults.push_back ("program file " + name + " is in no list");
    }
    for (const auto& entry : std::filesystem::recursive_directory_iterator (library.folder + "/Zorvan"))
        if (entry.path ().filename ().string ().starts_with (temporaryPrefix))
            check.faults.push_back ("left: " + entry.path ().string ());
    return check;
}

// The copies the program at a location plays, as bytes.
inline std::vector<std::string> copiesAt (const LibraryPaths& library, const std::vector<std::string>& listed, int32_t location)
{
    std::vector<std::string> copies;
    if (location < 0 || static_cast<size_t> (location) >= listed.size ())
        return copies;
    for (const std::string& vector : vectorsOfProgram (readText (library.programs () + listed[static_cast<size_t> (location)])))
        copies.push_back (readText (library.vectors () + vector));
    return copies;
}

// The module of the folder renders an impulse on the left input, then one
// on the right, through the location: the stereo response's two channels at
// the program's gain (a long-double convolution of the file's samples).
inline host::Comparison playsAt (
    const LibraryPaths& library, int32_t location, const std::string& response, const std::string& tag)
{
    const std::vector<std::string> listed = listedFiles (library.list ());
    host::Comparison failed;
    failed.fault = "location " + std::to_string (location) + " is not listed";
    if (location < 0 || static_cast<size_t> (location) >= listed.size ())
        return failed;
    const double gain
        = std::pow (10.0, valueIn (readText (library.programs () + listed[static_cast<size_t> (location)]), "GAINPADOUT") / 20.0);
    const auto spacing = static_cast<size_t> (0.1 * rate);
    host::Channels input (2, std::vector<double> (2 * spacing, 0.0));
    input[0][0] = 1.0;
    input[1][spacing] = 1.0;
    const std::string in = library.work + "/" + tag + "-in.wav";
    const std::string out = library.work + "/" + tag + "-out.wav";
    host::writeWaveFile (in, input, rate, host::SampleFormat::float32);
    const RunResult run = runProgram (ZORVAN_RENDER_PATH,
        { "--plugin", library.module (), "--program", std::to_string (location), "--in", in, "--quiet", out }, library.work, tag);
    failed.fault = "render: " + run.err;
    if (run.exitCode != 0 || !std::isfinite (gain))
        return failed;
    host::Channels kernels = host::readWaveFile (response).channels;
    for (std::vector<double>& channel : kernels)
        for (double& sample : channel)
            sample *= gain;
    const std::vector<double>* paths[2][2] = { { &kernels[0], nullptr }, { nullptr, &kernels[1] } };
    const host::Channels reference = directConvolution (input, paths, input[0].size ());
    return host::compare (host::readWaveFile (out).channels, reference, static_cast<int64_t> (input[0].size ()), 0.0);
}

} // namespace library_writers_testing
