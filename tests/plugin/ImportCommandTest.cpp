// zorvan-import as a user runs it: its help, what it prints, its refusals
// (with their exit code, and the library folder equal byte for byte
// before and after, also when the folder is read-only or the disk full),
// and the installed module playing the imported program on a MIDI program
// change.
#include "tests/plugin/ImportTestSupport.h"
#include "tests/plugin/LibraryFilesText.h"
#include "tests/plugin/PluginTestSupport.h"

#include <sys/stat.h>
#include <unistd.h>

namespace import_command_test
{

using namespace import_testing;

constexpr int exitUsage = 1;
constexpr int exitRefused = 2;

int64_t firstAudibleFrame (const host::WaveAudio& audio)
{
    for (int64_t i = 0; i < audio.frames (); ++i)
        if (std::abs (audio.channels[0][static_cast<size_t> (i)]) > 1e-9)
            return i;
    return -1;
}

// A plug-in folder holding a copy of the built module's factory library.
struct PluginFolder
{
    testing_support::TempFolder temp;
    std::string folder = temp.file ("plugin");

    PluginFolder ()
    {
        const std::filesystem::path built = std::filesystem::path (plugin_testing::builtModulePath ()).parent_path ();
        std::filesystem::create_directories (folder);
        std::filesystem::copy (built / "ZORVAN2.XML", folder + "/ZORVAN2.XML");
        std::filesystem::copy (built / "Zorvan", folder + "/Zorvan", std::filesystem::copy_options::recursive);
    }

    RunResult import (const std::vector<std::string>& arguments, const std::string& tag = "import") const
    {
        std::vector<std::string> all { "--library", folder };
        all.insert (all.end (), arguments.begin (), arguments.end ());
        return runProgram (ZORVAN_IMPORT_PATH, all, temp.path (), tag);
    }

    std::string response (const std::string& name, double seconds = 0.2) const
    {
        host::writeWaveFile (temp.file (name),
            { roomResponse (41, 48000, seconds, 5, 0.9), roomResponse (42, 48000, seconds, 9, -0.8) }, 48000,
            host::SampleFormat::float32);
        return temp.file (name);
    }
};

TEST (ImportCommand, HelpNamesEveryOption)
{
    const testing_support::TempFolder work;
    const RunResult help = runProgram (ZORVAN_IMPORT_PATH, { "--help" }, work.path (), "help");
    EXPECT_EQ (help.exitCode, 0);
    for (const char* option : { "--library", "--name", "--category", "--description", "--location", "--replace", "--new",
             "--true-stereo", "--predelay", "--start", "--length", "--fade-out", "--gain", "--dry", "--no-normalise", "--remove",
             "--expect", "--list", "\n  --   " })
        EXPECT_NE (help.out.find (option), std::string::npos) << option;
}

// One line for each thing written and one for how to reach the program.
TEST (ImportCommand, SaysWhereItPutTheProgramItsFilesItsLevelAndHowToReachIt)
{
    const PluginFolder plugin;
    const RunResult run = plugin.import ({ plugin.response ("My Hall.wav"), "--category", "REV/Hall" });
    ASSERT_EQ (run.exitCode, 0) << run.err;
    const std::string vectors = plugin.folder + "/Zorvan/Vectors/";
    const std::vector<std::string> expected = {
        "location 6: \"My Hall\" (stereo, 0.200 s)",
        "vector: " + vectors + "My Hall.wav (WAV, 32-bit float, 2 channels, 48000 Hz; copied)",
        "program: " + plugin.folder + "/Zorvan/Programs/My Hall.xml",
        "list: " + plugin.folder + "/Zorvan/Setups/Factory.xml",
        "paths: L\u2192L channel 1, R\u2192R channel 2",
        "level: gain ",
        "reach it: the list page at location 6, MIDI program change 6 (in a host that loads the plug-in after this import)",
    };
    std::istringstream lines (run.out);
    std::string line;
    for (const std::string& wanted : expected)
    {
        ASSERT_TRUE (std::getline (lines, line)) << run.out;
        EXPECT_TRUE (line.starts_with (wanted)) << line << "\nwanted: " << wanted;
    }
    EXPECT_FALSE (std::getline (lines, line)) << line;
    EXPECT_EQ (readText (vectors + "My Hall.wav"), readText (plugin.temp.file ("My Hall.wav")));

    // And out again: the list as it was, the files left on disk.
    const std::string factoryList
        = std::filesystem::path (plugin_testing::builtModulePath ()).parent_path ().string () + "/Zorvan/Setups/Factory.xml";
    const RunResult removed = plugin.import ({ "--remove", "6" }, "remove");
    ASSERT_EQ (removed.exitCode, 0) << removed.err;
    EXPECT_TRUE (removed.out.starts_with (
        "location 6: \"My Hall\" (My Hall.xml) is out of the setup list Factory.xml; nothing moved up (it was the last)\n"))
        << removed.out;
    EXPECT_EQ (readText (plugin.folder + "/Zorvan/Setups/Factory.xml"), readText (factoryList));
    EXPECT_TRUE (std::filesystem::exists (vectors + "My Hall.wav"));
}

// The library is where the folder's setup puts it: DATAPATH, the sub-paths
// and the list's name; and the imported program's state chunk (the shaping
// keys among its program's) plays it again.
TEST (ImportCommand, TheSetupsDataPathAndSubPathsPlaceTheFilesAndAChunkPlaysTheProgramAgain)
{
    if (underSanitizer)
        GTEST_SKIP () << "the places and the chunk are checked in the release build";
    const PluginFolder plugin;
    const std::string data = plugin.temp.file ("elsewhere/");
    std::filesystem::create_directories (data + "Lib/P");
    std::filesystem::create_directories (data + "Lib/V");
    std::filesystem::create_directories (data + "Lib/S");
    std::filesystem::copy (plugin.folder + "/Zorvan/Vectors/SmallRoom.wav", data + "Lib/V/SmallRoom.wav");
    std::filesystem::copy (plugin.folder + "/Zorvan/Programs/SmallRoom.xml", data + "Lib/P/SmallRoom.xml");
    plugin.temp.writeFile ("elsewhere/Lib/S/Mine.xml",
        "<SETUP><PROGRAM><SEQUENCE>0</SEQUENCE><FILENAME>SmallRoom.xml</FILENAME><LOAD>1</LOAD></PROGRAM></SETUP>");
    std::string setup = readText (plugin.folder + "/ZORVAN2.XML");
    for (const auto& [key, value] : { std::pair<std::string, std::string> { "PROGRAMSUBPATH", "Lib/P/" },
             { "VECTORSUBPATH", "Lib/V/" }, { "SETUPSUBPATH", "Lib/S/" }, { "SETUPROMNAME", "Mine.xml" } })
    {
        const size_t at = setup.find ("<" + key + ">");
        const size_t end = setup.find ("</" + key + ">");
        ASSERT_NE (at, std::string::npos) << key;
        setup.replace (at, end - at, "<" + key + "> " + value + " ");
    }
    setup.replace (setup.find ("</MASTER>"), 0, "  <DATAPATH> " + data + " </DATAPATH>\r\n");
    plugin.temp.writeFile ("plugin/ZORVAN2.XML", setup);

    const RunResult run = plugin.import ({ plugin.response ("Room.wav"), "--predelay", "5", "--dry", "-12" });
    ASSERT_EQ (run.exitCode, 0) << run.err;
    EXPECT_TRUE (run.out.starts_with ("location 1: \"Room\"")) << run.out;
    EXPECT_TRUE (std::filesystem::exists (data + "Lib/V/Room.wav"));
    EXPECT_TRUE (std::filesystem::exists (data + "Lib/P/Room.xml"));
    EXPECT_NE (readText (data + "Lib/S/Mine.xml").find ("Room.xml"), std::string::npos);
    EXPECT_FALSE (std::filesystem::exists (plugin.folder + "/Zorvan/Programs/Room.xml"));

    // Rendered from the library, its chunk saved; rendered again from the chunk.
    std::filesystem::create_symlink (plugin_testing::builtModulePath (), plugin.folder + "/zorvan.so");
    const std::string module = plugin.folder + "/zorvan.so";
    const RunResult first = runProgram (ZORVAN_RENDER_PATH,
        { "--plugin", module, "--program", "1", "--signal", "impulse", "--seconds", "0.3", "--save-chunk",
            plugin.temp.file ("chunk"), "--quiet", plugin.temp.file ("a.wav") },
        plugin.temp.path (), "first");
    ASSERT_EQ (first.exitCode, 0) << first.err;
    const RunResult again = runProgram (ZORVAN_RENDER_PATH,
        { "--plugin", module, "--chunk", plugin.temp.file ("chunk"), "--signal", "impulse", "--seconds", "0.3", "--quiet",
            plugin.temp.file ("b.wav") },
        plugin.temp.path (), "again");
    ASSERT_EQ (again.exitCode, 0) << again.err;
    const host::WaveAudio a = host::readWaveFile (plugin.temp.file ("a.wav"));
    ASSERT_EQ (a.channels.size (), 2u);
    // The dry input at once (-12 dB), the response 5 ms (240 frames) after its own 5 silent ones.
    EXPECT_NEAR (a.channels[0][0], std::pow (10.0, -12.0 / 20.0), 1e-5);
    host::WaveAudio wet = a;
    wet.channels[0][0] = 0.0;
    EXPECT_EQ (firstAudibleFrame (wet), 245);
    EXPECT_EQ (a.channels, host::readWaveFile (plugin.temp.file ("b.wav")).channels);
}

// Runs the command as a user who cannot write the library (as root, whom no
// mode stops, through setpriv as nobody).
RunResult importAsAnotherUser (const PluginFolder& plugin, const std::vector<std::string>& arguments)
{
    std::vector<std::string> all;
    if (::geteuid () == 0)
        all = { "--reuid=65534", "--regid=65534", "--clear-groups", ZORVAN_IMPORT_PATH };
    all.insert (all.end (), { "--library", plugin.folder });
    all.insert (all.end (), arguments.begin (), arguments.end ());
    return ::geteuid () == 0
        ? runProgram ("setpriv", all, plugin.temp.path (), "readonly")
        : runProgram (ZORVAN_IMPORT_PATH, std::vector<std::string> (all.begin (), all.end ()), plugin.temp.path (), "readonly");
}

void setModes (const std::string& root, mode_t folders, mode_t files)
{
    ::chmod (root.c_str (), folders);
    for (const auto& entry : std::filesystem::recursive_directory_iterator (root))
        ::chmod (entry.path ().c_str (), entry.is_directory () ? folders : files);
}

TEST (ImportCommand, RefusesWithItsReasonAndLeavesTheLibraryAsItWas)
{
    const PluginFolder plugin;
    const std::string good = plugin.response ("Good.wav");
    plugin.temp.writeFile ("bad.wav", "RIFF, but no more than that");
    // Dither alone: 24-bit samples of -1, 0 and 1.
    host::Channels dither (1, std::vector<double> (9600));
    std::mt19937 random (5);
    for (double& sample : dither[0])
        sample = static_cast<double> (static_cast<int> (random () % 3) - 1) / 8388607.0;
    host::writeWaveFile (plugin.temp.file ("dither.wav"), dither, 48000, host::SampleFormat::pcm24);
    // Four channels as sox writes them: marked as quad speakers.
    sox ("-n -r 48000 -b 24 -c 4 " + plugin.temp.file ("quad.wav") + " synth 0.1 whitenoise fade q 0 0.1 0.1",
        plugin.temp.path ());
    const std::map<std::string, std::string> before = folderFiles (plugin.folder);

    struct Case
    {
        const char* what;
        std::function<RunResult ()> run;
        int exitCode;
        std::string message;
    };
    const Case cases[] = {
        { "no response file", [&] { return plugin.import ({}); }, exitUsage, "zorvan-import: no response file given" },
        { "an unknown option",
            [&] {
                return plugin.import ({ "--louder", good });
            },
            exitUsage, "zorvan-import: --louder: unknown option" },
        { "a bad number",
            [&] {
                return plugin.import ({ "--predelay", "ten", good });
            },
            exitUsage, "--predelay ten: expected a number" },
        { "a file that is not audio", [&] { return plugin.import ({ plugin.temp.file ("bad.wav") }); }, exitRefused,
            "zorvan-import: " + plugin.temp.file ("bad.wav") + ": not a sound file" },
        { "noise alone", [&] { return plugin.import ({ plugin.temp.file ("dither.wav") }); }, exitRefused,
            "dither.wav: only noise at -138 dBFS: no response to normalise" },
        { "4 channels for speakers", [&] { return plugin.import ({ plugin.temp.file ("quad.wav") }); }, exitRefused,
            "quad.wav: 4 channels for speakers (left, right, back left, back right)" },
        { "a name with nothing readable",
            [&] {
                return plugin.import ({ "--name", "\xD0\x9A\xD0\xB8\xD1\x80\xD1\x85\xD0\xB0", good });
            },
            exitRefused, "nothing readable is left of it in the library's code page (Latin-1)" },
        { "a missing library",
            [&] {
                return runProgram (
                    ZORVAN_IMPORT_PATH, { "--library", plugin.temp.file ("none"), good }, plugin.temp.path (), "none");
            },
            exitRefused, "none/: missing" },
        { "a folder without a setup",
            [&] {
                return runProgram (
                    ZORVAN_IMPORT_PATH, { "--library", plugin.folder + "/Zorvan", good }, plugin.temp.path (), "nosetup");
            },
            exitRefused, "no ZORVAN2.XML with a MASTER section" },
        { "a full disk",
            [&]
            {
                // ulimit -f counts 1024-byte blocks: the 77 kB copy cannot be written.
                return runProgram ("bash",
                    { "-c", "trap '' XFSZ; ulimit -f 16; exec \"$0\" \"$@\"", ZORVAN_IMPORT_PATH, "--library", plugin.folder,
                        good },
                    plugin.temp.path (), "full");
            },
            exitRefused, "Good.wav: cannot be written (File too large" },
        { "a read-only library",
            [&]
            {
                setModes (plugin.folder, 0555, 0444);
                ::chmod (plugin.temp.path ().c_str (), 0755);
                ::chmod (good.c_str (), 0644);
                const RunResult run = importAsAnotherUser (plugin, { good });
                setModes (plugin.folder, 0755, 0644);
                return run;
            },
            // What cannot be written first is the journal beside the list, and the refusal names it.
            exitRefused, "/Zorvan/Setups/.zorvan-journal: cannot be written (Permission denied" },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE (c.what);
        const RunResult run = c.run ();
        EXPECT_EQ (run.exitCode, c.exitCode) << run.err;
        EXPECT_NE (run.err.find (c.message), std::string::npos) << run.err;
        EXPECT_EQ (run.out, "");
        EXPECT_TRUE (folderFiles (plugin.folder) == before);
    }
}

// -- ends the options: a file whose name starts with '-' is imported after
// it (and an unknown option before it); what follows it is a file, also
// "--remove".
TEST (ImportCommand, DoubleDashEndsTheOptions)
{
    const PluginFolder plugin;
    std::filesystem::copy_file (plugin.response ("Hall.wav"), plugin.temp.file ("-x.wav"));
    // Run in the folder of the file, named as a user types it.
    const auto importHere = [&] (const std::vector<std::string>& arguments, const std::string& tag)
    {
        std::vector<std::string> all { "-c", "cd \"$0\" && exec \"$@\"", plugin.temp.path (), ZORVAN_IMPORT_PATH, "--library",
            plugin.folder };
        all.insert (all.end (), arguments.begin (), arguments.end ());
        return runProgram ("bash", all, plugin.temp.path (), tag);
    };
    const RunResult without = importHere ({ "-x.wav" }, "without");
    EXPECT_EQ (without.exitCode, exitUsage);
    EXPECT_NE (without.err.find ("zorvan-import: -x.wav: unknown option"), std::string::npos) << without.err;
    const RunResult with = importHere ({ "--", "-x.wav" }, "with");
    ASSERT_EQ (with.exitCode, 0) << with.err;
    EXPECT_TRUE (with.out.starts_with ("location 6: \"-x\" (stereo, 0.200 s)\n")) << with.out;
    const RunResult remove = importHere ({ "--", "--remove" }, "remove");
    EXPECT_EQ (remove.exitCode, exitRefused);
    EXPECT_NE (remove.err.find ("zorvan-import: --remove: no such file"), std::string::npos) << remove.err;
}

// A removal says what it removes, and only that: by name (the program's, or
// its file's stem, any case), or by location with the name it must hold.
// A name that names nothing or several programs, a location that holds
// another, is refused with the library byte for byte as it was.
TEST (ImportCommand, ARemovalNamesTheProgramItRemovesAndRefusesWhatIsNotClear)
{
    const PluginFolder plugin;
    const std::string a = plugin.response ("Alpha.wav");
    ASSERT_EQ (plugin.import ({ a }, "a").exitCode, 0);
    ASSERT_EQ (plugin.import ({ "--name", "Twin", a }, "b").exitCode, 0);
    ASSERT_EQ (plugin.import ({ "--new", "--name", "Twin", a }, "c").exitCode, 0);
    const RunResult list = plugin.import ({ "--list" }, "list");
    ASSERT_EQ (list.exitCode, 0) << list.err;
    EXPECT_NE (list.out.find ("location 0: \"Small Room\" (SmallRoom.xml)\n"), std::string::npos) << list.out;
    EXPECT_TRUE (list.out.ends_with (
        "location 6: \"Alpha\" (Alpha.xml)\nlocation 7: \"Twin\" (Twin.xml)\nlocation 8: \"Twin\" (Twin-2.xml)\n"))
        << list.out;

    const std::map<std::string, std::string> before = folderFiles (plugin.folder);
    struct Refusal
    {
        std::vector<std::string> arguments;
        int exitCode;
        std::string message;
    };
    const Refusal refusals[] = {
        { { "--remove", "Nothing" }, exitRefused,
            "no program of the setup list Factory.xml is named \"Nothing\" (zorvan-import --list shows their names): nothing "
            "removed" },
        { { "--remove", "twin" }, exitRefused,
            "\"twin\" names 2 programs (location 7 \"Twin\" (Twin.xml), location 8 \"Twin\" (Twin-2.xml)): nothing removed; give "
            "the location, --remove N --expect \"twin\"" },
        { { "--remove", "7", "--expect", "Alpha" }, exitRefused,
            "location 7 holds \"Twin\" (Twin.xml), not \"Alpha\": nothing removed" },
        { { "--remove", "9", "--expect", "Twin" }, exitRefused, "location 9 holds no program of the setup list Factory.xml" },
        { { "--remove", "-1" }, exitRefused, "location -1 is out of range (0 to 9999)" },
        { { "--remove", "Twin", "--expect", "Twin" }, exitUsage, "--expect NAME goes with --remove N" },
        { { "--list", a }, exitUsage, "--list takes no response file" },
    };
    for (const Refusal& refusal : refusals)
    {
        SCOPED_TRACE (refusal.arguments[1]);
        const RunResult run = plugin.import (refusal.arguments, "refused");
        EXPECT_EQ (run.exitCode, refusal.exitCode) << run.err;
        EXPECT_NE (run.err.find (refusal.message), std::string::npos) << run.err;
        EXPECT_EQ (run.out, "");
        EXPECT_TRUE (folderFiles (plugin.folder) == before);
    }

    const RunResult byStem = plugin.import ({ "--remove", "alpha" }, "by-stem");
    ASSERT_EQ (byStem.exitCode, 0) << byStem.err;
    EXPECT_TRUE (byStem.out.starts_with ("location 6: \"Alpha\" (Alpha.xml) is out of the setup list Factory.xml; moved up one "
                                         "location: \"Twin\" (Twin.xml) 7 to 6, \"Twin\" (Twin-2.xml) 8 to 7\n"))
        << byStem.out;
    const RunResult byLocation = plugin.import ({ "--remove", "7", "--expect", "Twin-2" }, "by-location");
    ASSERT_EQ (byLocation.exitCode, 0) << byLocation.err;
    EXPECT_TRUE (byLocation.out.starts_with (
        "location 7: \"Twin\" (Twin-2.xml) is out of the setup list Factory.xml; nothing moved up (it was the last)\n"))
        << byLocation.out;
    EXPECT_EQ (
        plugin.import ({ "--list" }, "after").out.substr (list.out.find ("location 6")), "location 6: \"Twin\" (Twin.xml)\n");
}

// The longest kernel counts the response's own length: a conversion at
// import (22.05 kHz to 44.1 kHz here) keeps its filter's lead-in before
// the first sample, and a 10.000-s response is taken as 10.000 s; one
// 0.001 s longer is refused as what it is.
TEST (ImportCommand, AResponseConvertedAtImportIsMeasuredWithoutItsLeadIn)
{
    const PluginFolder plugin;
    for (const auto& [frames, words] : { std::pair<int, std::string> { 220500, "location 6: \"Edge\" (mono, 10.000 s)\n" },
             { 220523, "Over.wav: 10.001 s to play, longer than the engine's longest kernel of 10.000 s" } })
    {
        const std::string name = frames == 220500 ? "Edge.wav" : "Over.wav";
        host::Channels tail (1, roomResponse (91, 22050, static_cast<double> (frames) / 22050.0, 3, 0.9, 2.0));
        tail[0].resize (static_cast<size_t> (frames));
        host::writeWaveFile (plugin.temp.file (name), tail, 22050, host::SampleFormat::pcm16);
        const RunResult run = plugin.import ({ plugin.temp.file (name) }, name);
        EXPECT_NE ((run.out + run.err).find (words), std::string::npos) << run.out << run.err;
    }
}

// What is no response file, or one too large to take, is refused from what
// the path is or what its header says: a pipe without a writer and a
// device without waiting on them, a folder, and a header-valid file of
// just under 1 GiB (170 s of 4 channels of doubles at 192 kHz) without
// reading its samples: the command's peak memory stays under 100 MB. The
// library stays as it was.
TEST (ImportCommand, WhatIsNoResponseOrTooLargeIsRefusedFromItsPathOrHeaderAlone)
{
    const PluginFolder plugin;
    const std::vector<RefusedPath> cases = pathsRefusedUnread (plugin.temp.path ());
    const std::map<std::string, std::string> before = folderFiles (plugin.folder);
    for (const RefusedPath& c : cases)
    {
        SCOPED_TRACE (c.what);
        const RunResult run = plugin.import ({ c.path });
        EXPECT_EQ (run.exitCode, exitRefused) << run.err;
        EXPECT_NE (run.err.find (c.message), std::string::npos) << run.err;
        EXPECT_EQ (run.out, "");
        EXPECT_TRUE (folderFiles (plugin.folder) == before);
        if (!underSanitizer) // a sanitizer's shadow memory is its own
        {
            EXPECT_LT (run.peakResidentKilobytes, 100 * 1024);
        }
        std::printf ("refused=%s seconds=%.3f peak_resident_MB=%.1f\n", c.what, run.seconds, run.peakResidentKilobytes / 1024.0);
    }
}

// Samples of 64-bit floats far beyond full scale (1e160, 1e300, the
// largest double), which overflow a level's squares: scaled by a power of
// two in the copy, normalised to a finite gain, and -18 dBFS RMS pink noise
// plays within 1 dB of its loudness, its peak below -1 dBFS.
TEST (ImportCommand, SamplesFarBeyondFullScaleAreScaledAndPlayAtThePromisedLevel)
{
    if (underSanitizer)
        GTEST_SKIP () << "the level rule is checked in the release build";
    const PluginFolder plugin;
    constexpr int32_t rate = 48000;
    const host::Channels noise = pinkNoise (plugin.temp.path (), rate, 2.0);
    host::writeWaveFile (plugin.temp.file ("noise.wav"), noise, rate, host::SampleFormat::float32);
    const host::Channels room { roomResponse (61, rate, 0.2, 4, 0.9), roomResponse (62, rate, 0.2, 7, -0.8) };
    for (const double peak : { 1e160, 1e300, std::numeric_limits<double>::max () })
    {
        SCOPED_TRACE (peak);
        host::Channels huge = room;
        for (std::vector<double>& channel : huge)
            for (double& sample : channel)
                sample = sample / 0.9 * peak; // at most the peak, never past it
        const std::string name = "huge" + std::to_string (static_cast<int> (std::log10 (peak))) + ".wav";
        host::writeWaveFile (plugin.temp.file (name), huge, rate, host::SampleFormat::float64);
        const RunResult run = plugin.import ({ plugin.temp.file (name) });
        ASSERT_EQ (run.exitCode, 0) << run.err;
        EXPECT_NE (run.out.find ("its samples scaled by"), std::string::npos) << run.out;
        const std::string stem = name.substr (0, name.size () - 4);
        const double gainDb = valueIn (readText (plugin.folder + "/Zorvan/Programs/" + stem + ".xml"), "GAINPADOUT");
        EXPECT_TRUE (std::isfinite (gainDb)) << gainDb;
        const RunResult render = runProgram (ZORVAN_RENDER_PATH,
            { "--plugin", plugin_testing::builtModulePath (), "--ir", plugin.temp.file (name), "--in",
                plugin.temp.file ("noise.wav"), "--tail", "0", "--quiet", plugin.temp.file ("out.wav") },
            plugin.temp.path (), "render");
        ASSERT_EQ (render.exitCode, 0) << render.err;
        const host::Channels output = host::readWaveFile (plugin.temp.file ("out.wav")).channels;
        const double outputDb = rmsDb (output, static_cast<size_t> (0.2 * rate));
        EXPECT_NEAR (outputDb, -18.0, 1.0);
        EXPECT_LT (peakDb (output), -1.0);
        std::printf (
            "samples_peak=%g gain=%.1f dB pink_out=%.2f dBFS RMS peak=%.2f dBFS\n", peak, gainDb, outputDb, peakDb (output));
    }
}

// `cmake --install` into a temporary plug-in folder, an import into it, and
// our host on the installed module: a MIDI program change to the new
// location while audio plays, then an impulse on the left input alone and
// one on the right alone give the response's four paths at its gain.
TEST (ImportCommand, TheInstalledModulePlaysTheImportedProgramOnAMidiProgramChange)
{
    if (underSanitizer)
        GTEST_SKIP () << "the installed module is checked in the release build";
    const testing_support::TempFolder prefix;
    const testing_support::TempFolder work;
    const RunResult install
        = runProgram ("env", { "-u", "DESTDIR", ZORVAN_CMAKE_COMMAND, "--install", ZORVAN_BUILD_DIR, "--prefix", prefix.path () },
            work.path (), "install");
    ASSERT_EQ (install.exitCode, 0) << install.out << install.err;

    constexpr int32_t rate = 48000;
    host::Channels quad;
    for (uint32_t k = 0; k < 4; ++k)
        quad.push_back (roomResponse (51 + k, rate, 0.1, static_cast<int32_t> (3 + 5 * k), k % 3 == 0 ? 0.9 : 0.5));
    host::writeWaveFile (work.file ("Quad.wav"), quad, rate, host::SampleFormat::float32);
    const RunResult imported
        = runProgram (ZORVAN_IMPORT_PATH, { "--library", prefix.path (), work.file ("Quad.wav") }, work.path (), "import");
    ASSERT_EQ (imported.exitCode, 0) << imported.err;
    ASSERT_TRUE (imported.out.starts_with ("location 6: \"Quad\" (true stereo")) << imported.out;
    const double gain = std::pow (10.0, valueIn (readText (prefix.file ("Zorvan/Programs/Quad.xml")), "GAINPADOUT") / 20.0);
    ASSERT_TRUE (std::isfinite (gain));

    host::HostSettings settings;
    settings.sampleRate = rate;
    settings.blockSize = 256;
    settings.processLevel = vst::ProcessLevel::offline;
    settings.callLogCapacity = 0;
    ::setenv ("ZORVAN_FFT_WISDOM", "0", 1);
    std::unique_ptr<host::PluginHost> plugin = host::PluginHost::loadModule (prefix.file ("zorvan.so"), settings);
    plugin->open ();
    plugin->setSampleRate (rate);
    plugin->setBlockSize (256);
    plugin->resume ();
    const auto play = [&] (const host::Channels& in)
    {
        host::Channels out (2, std::vector<double> (in[0].size (), 0.0));
        std::vector<float> inL (256), inR (256), outL (256), outR (256);
        for (size_t done = 0; done < in[0].size (); done += 256)
        {
            const size_t frames = std::min<size_t> (256, in[0].size () - done);
            for (size_t i = 0; i < frames; ++i)
                inL[i] = static_cast<float> (in[0][done + i]), inR[i] = static_cast<float> (in[1][done + i]);
            float* inputs[2] = { inL.data (), inR.data () };
            float* outputs[2] = { outL.data (), outR.data () };
            plugin->processReplacing (inputs, outputs, static_cast<int32_t> (frames));
            for (size_t i = 0; i < frames; ++i)
                out[0][done + i] = outL[i], out[1][done + i] = outR[i];
        }
        return out;
    };
    play (host::Channels (2, std::vector<double> (2048, 0.0)));
    vst::MidiEvent change {}; // a program change on MIDI channel 1
    change.type = vst::EventType::midi;
    change.byteSize = sizeof change;
    change.midiData[0] = 0xC0;
    change.midiData[1] = 6;
    std::vector<uint8_t> listBytes (sizeof (vst::EventList) + 2 * sizeof (vst::Event*), 0);
    auto* list = reinterpret_cast<vst::EventList*> (listBytes.data ());
    list->count = 1;
    list->events[0] = reinterpret_cast<vst::Event*> (&change);
    EXPECT_EQ (plugin->processEvents (*list), 1);
    // The old program fades out and the new one in (the factory setup's 0.5 s and 0.1 s).
    play (host::Channels (2, std::vector<double> (static_cast<size_t> (0.75 * rate), 0.0)));
    const auto spacing = static_cast<size_t> (0.15 * rate);
    host::Channels impulses (2, std::vector<double> (2 * spacing, 0.0));
    impulses[0][0] = 1.0;
    impulses[1][spacing] = 1.0;
    const host::Channels heard = play (impulses);
    plugin->suspend ();
    plugin->close ();

    for (std::vector<double>& channel : quad)
        for (double& sample : channel)
            sample = static_cast<float> (sample) * gain; // the file's floats
    const std::vector<double>* paths[2][2] = { { &quad[0], &quad[1] }, { &quad[2], &quad[3] } };
    const host::Channels reference = directConvolution (impulses, paths, impulses[0].size ());
    const host::Comparison comparison = host::compare (heard, reference, static_cast<int64_t> (impulses[0].size ()), 0.0);
    EXPECT_TRUE (comparison.passes ()) << "error " << comparison.error << ", limit " << comparison.limit;
}

} // namespace import_command_test
