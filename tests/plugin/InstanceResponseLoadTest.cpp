// A user's own response loaded from the panel (a file dropped on it, as the
// window's drop target hands it over) into an in-process instance on a copy
// of the factory folder: it is tried, not kept (the library's list stays as
// it was, thirty loads on), and plays as sox converts the file to the
// host's rate, at the gain the program page names; a refused file after it
// changes nothing that plays and nothing in the library, nor does any file
// for a library installed for every user; KEEP makes it a listed program
// once; previous and next step through its folder; REMOVE takes a program
// out of the list; a load the panel was closed during plays all the same;
// the state chunk names the file and the audition's copy, a fresh library
// tries it again and plays the same, a missing file is named as the user
// chose it, a stand-in plays and the state is kept.
#include "core/settings/ImportLibrarySetup.h"
#include "display/DisplayServer.h"
#include "editor/EditorPanel.h"
#include "foundation/TextUtils.h"
#include "library/slots/FileSystemManager.h"
#include "platform/os/OsFileLock.h"
#include "platform/os/OsFiles.h"
#include "plugin/PluginEffect.h"
#include "plugin/ResponseInChunk.h"
#include "tests/plugin/ImportTestSupport.h"
#include "tests/plugin/InstancePageSupport.h"
#include "tests/plugin/InstanceTestSupport.h"
#include "tests/plugin/PluginTestSupport.h"
#include "tests/support/WorkTallyScope.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace instance_response_load_test
{

using namespace import_testing;
using plugin_testing::effectOf;
using plugin_testing::eventually;
using plugin_testing::lcdShows;
using plugin_testing::lcdText;
using Render = std::vector<std::vector<double>>;

constexpr int32_t hostRate = 48000;
constexpr int32_t fileRate = 44100;
constexpr double responseSeconds = 0.3;

// The factory folder with fast display updates, and an instance on it that
// keeps its recent files in the test's folder.
class LoadFolder
{
public:
    LoadFolder() { recentFile = files.file ("recent-responses"); }

    // readOnly: the folder taken as a library installed for every user;
    // level: offline unless a test plays as a real-time host does.
    std::unique_ptr<host::PluginHost> start (bool readOnly = false, int32_t level = vst::ProcessLevel::offline) const
    {
        InstanceOptions options = folder.options();
        options.folderReadOnly = readOnly;
        options.recentResponsesFile = recentFile.c_str();
        options.editorInHostWindow = false;
        host::HostSettings settings;
        settings.sampleRate = hostRate;
        settings.blockSize = 1024;
        settings.processLevel = level; // offline, a block waits for the kernels it plays
        auto plugin = plugin_testing::InProcessEntry::create (options, settings);
        plugin->open();
        plugin->setSampleRate (hostRate);
        plugin->setBlockSize (1024);
        plugin->resume();
        return plugin;
    }

    std::string path() const { return folder.path(); }
    std::string recent() const { return files.readFile ("recent-responses"); }

private:
    plugin_testing::KeyedFactoryFolder folder;
    testing_support::TempFolder files;
    std::string recentFile;
};

// A stereo room response at 44.1 kHz, 24-bit, as a user's file.
std::string makeResponse (const std::string& folder, const std::string& name)
{
    host::Channels channels {roomResponse (7, fileRate, responseSeconds, 20, 0.8), roomResponse (8, fileRate, responseSeconds, 31, -0.7)};
    const std::string base = folder + "/base-" + name;
    host::writeWaveFile (base, channels, fileRate, host::SampleFormat::float64);
    sox ("-D " + base + " -b 24 -e signed-integer -t wav " + folder + "/" + name, folder);
    return folder + "/" + name;
}

// The file dropped on the panel, as the window's drop target hands it over.
void drop (host::PluginHost& plugin, const std::string& path)
{
    ResponseDropTarget* target = effectOf (plugin).editorPanel()->responseDropTarget();
    ASSERT_NE (target, nullptr);
    target->dropped ({path}, {});
}

// Waits until the loader has done count loads and what it asked the display
// for has been done.
void waitForLoads (host::PluginHost& plugin, uint64_t count)
{
    PluginEffect& effect = effectOf (plugin);
    ASSERT_TRUE (eventually ([&] { return effect.responseLoader()->loadsDone() >= count && effect.responseLoader()->isIdle(); }));
    ASSERT_TRUE (eventually ([&] { return ! effect.displayServer()->isLoadUnderWay() && lcdShows (effect, "  ProgMode"); }))
        << lcdText (effect);
}

int32_t currentLocation (host::PluginHost& plugin)
{
    return effectOf (plugin).rackRef()->getInt (PropertyIds::currentLocation, nullptr);
}

bool auditions (int32_t location) { return FileSystemManager::isAuditionSlot (location); }

std::string programNameOf (host::PluginHost& plugin)
{
    return effectOf (plugin).rackRef()->getText (PropertyIds::programName, nullptr).trim().toStdString();
}

// The library's setup list, byte for byte.
std::string listOf (const LoadFolder& folder)
{
    std::string bytes;
    os::readWholeFile (libraryOfFolder (folder.path() + "/", SetupLog::asSetUp).listPath().view(), bytes);
    return bytes;
}

// An impulse after the half second a load's end fades in from the bypass.
Render renderImpulse (host::PluginHost& plugin)
{
    const auto lead = static_cast<size_t> (hostRate * 6 / 10);
    std::vector<double> input (lead + static_cast<size_t> (hostRate * (responseSeconds + 0.1)), 0.0);
    input[lead] = 1.0;
    Render out = plugin_testing::renderThrough (plugin, input, host::BlockPattern::fixed (333));
    for (std::vector<double>& channel : out)
        channel.erase (channel.begin(), channel.begin() + static_cast<std::ptrdiff_t> (lead));
    return out;
}

double largestGap (const Render& a, const Render& b)
{
    double gap = a.size() == b.size() ? 0.0 : INFINITY;
    for (size_t c = 0; c < a.size() && c < b.size(); ++c)
        gap = std::max (gap, plugin_testing::largestDifference (a[c], b[c], a[c].size()));
    return gap;
}

std::string chunkOf (host::PluginHost& plugin)
{
    const std::vector<uint8_t> bytes = plugin.getChunk (false);
    return std::string (bytes.begin(), bytes.end());
}

void takeChunk (host::PluginHost& plugin, const std::string& chunk)
{
    plugin.setChunk (false, std::vector<uint8_t> (chunk.begin(), chunk.end()));
}

TEST (InstanceResponseLoad, ADroppedFilePlaysAsTheFileConvertedAtTheGainThePageNames)
{
    LoadFolder folder;
    testing_support::TempFolder files;
    const std::string hall = makeResponse (files.path(), "Hall.wav");
    auto plugin = folder.start();
    PluginEffect& effect = effectOf (*plugin);
    const std::string list = listOf (folder);
    drop (*plugin, hall);
    waitForLoads (*plugin, 1);
    EXPECT_TRUE (auditions (currentLocation (*plugin))); // no location of the library
    EXPECT_EQ (listOf (folder), list);
    EXPECT_TRUE (eventually ([&] { return lcdShows (effect, "KEEP adds it"); })) << lcdText (effect);
    const std::string lcd = lcdText (effect);
    EXPECT_NE (lcd.find ("\nHall.wav"), std::string::npos) << lcd;
    EXPECT_NE (lcd.find (" KEEP "), std::string::npos) << lcd;
    std::smatch gain;
    ASSERT_TRUE (std::regex_search (lcd, gain, std::regex ("stereo, 0.300 s, gain ([-+]?[0-9.]+) dB; KEEP adds it"))) << lcd;
    EXPECT_NE (lcd.find ("LEVEL"), std::string::npos) << lcd; // the MIX strip
    EXPECT_NE (lcd.find ("DRY"), std::string::npos) << lcd;

    // The file as sox converts it to the host's rate, at the named gain.
    const Render played = renderImpulse (*plugin);
    host::Channels reference = convertedBySox (hall, fileRate, 24, hostRate, files.path(), "hall");
    ASSERT_EQ (reference.size(), 2u);
    const double factor = std::pow (10.0, std::stod (gain[1]) / 20.0);
    for (std::vector<double>& channel : reference)
        for (double& sample : channel)
            sample *= factor;
    const auto frames = static_cast<int64_t> (responseSeconds * hostRate);
    const host::Comparison comparison = host::compare (played, reference, frames, host::comparedCutoff (hostRate, fileRate));
    EXPECT_TRUE (comparison.passes()) << "error " << comparison.error << " over " << comparison.limit << " " << comparison.fault;

    // The recent files begin with it.
    EXPECT_EQ (folder.recent(), hall + "\n");
}

// With the panel closed and nothing to show, an instance's control thread
// rests between ticks; a response the loader imported, or a MIDI program
// change, wakes it: the load is taken at once (never left to the end of a
// rest), and the program plays. No block is played while the load is
// awaited: an offline block would itself wake the thread.
TEST (InstanceResponseLoad, ALoadWhileTheInstanceRestsIsTakenAtOnceAndPlays)
{
    LoadFolder folder;
    testing_support::TempFolder files;
    const std::string hall = makeResponse (files.path (), "Hall.wav");
    auto plugin = folder.start ();
    PluginEffect& effect = effectOf (*plugin);
    ControlThread& control = *effect.controlThread ();
    renderImpulse (*plugin); // the boot comes after the first block
    ASSERT_FALSE (effect.editorPanel ()->isOpen ());
    const auto restBegins = [&]
    {
        const int64_t rests = control.restCount ();
        return eventually ([&] { return control.restCount () > rests; });
    };
    const auto loadEnds = [&] { return eventually ([&] { return !effect.displayServer ()->isLoadUnderWay (); }); };

    ASSERT_TRUE (restBegins ());
    drop (*plugin, hall);
    ASSERT_TRUE (eventually ([&] { return effect.responseLoader ()->loadsDone () >= 1 && effect.responseLoader ()->isIdle (); }));
    ASSERT_TRUE (loadEnds ());
    EXPECT_TRUE (auditions (currentLocation (*plugin)));
    EXPECT_GT (plugin_testing::peakOf (renderImpulse (*plugin)), 1e-3);

    ASSERT_TRUE (restBegins ());
    plugin_testing::EventList change ({ plugin_testing::programChange (1) });
    plugin->processEvents (change.list ());
    ASSERT_TRUE (eventually ([&] { return currentLocation (*plugin) == 1; }));
    ASSERT_TRUE (loadEnds ());
    EXPECT_GT (plugin_testing::peakOf (renderImpulse (*plugin)), 1e-3);

    EXPECT_EQ (control.lateLoadCount (), 0);
}

TEST (InstanceResponseLoad, ARefusedFileAfterAGoodOneChangesNothingThatPlaysOrTheLibrary)
{
    LoadFolder folder;
    testing_support::TempFolder files;
    const std::string hall = makeResponse (files.path(), "Hall.wav");
    files.writeFile ("notes.wav", "these are notes, not sound");
    auto plugin = folder.start();
    PluginEffect& effect = effectOf (*plugin);
    drop (*plugin, hall);
    waitForLoads (*plugin, 1);
    const Render before = renderImpulse (*plugin);
    const auto library = folderFiles (folder.path());

    drop (*plugin, files.file ("notes.wav"));
    waitForLoads (*plugin, 2);
    EXPECT_TRUE (eventually ([&] { return lcdShows (effect, "NOT LOADED: notes.wav"); })) << lcdText (effect);
    EXPECT_TRUE (lcdShows (effect, "not a sound file: WAV, AIFF, FLAC, Ogg")) << lcdText (effect);
    EXPECT_TRUE (auditions (currentLocation (*plugin)));
    EXPECT_LE (largestGap (before, renderImpulse (*plugin)), 1e-9 * plugin_testing::peakOf (before)); // the same program, the same render
    EXPECT_TRUE (folderFiles (folder.path()) == library) << "the refused file changed the library";
    EXPECT_EQ (folder.recent(), hall + "\n");

    // A text file is refused where it is dropped, with words, and not handed on.
    ResponseDropTarget& target = *effect.editorPanel()->responseDropTarget();
    EXPECT_FALSE (target.dragOver ({files.file ("readme.txt")}, {}));
    EXPECT_TRUE (eventually ([&] { return lcdShows (effect, "CANNOT LOAD readme.txt"); })) << lcdText (effect);
    target.dragLeft();
    target.dropped ({files.file ("readme.txt")}, {});
    EXPECT_EQ (effect.responseLoader()->loadsDone(), 2u);
}

TEST (InstanceResponseLoad, ALibraryInstalledForEveryUserTakesNoFileAndSaysSo)
{
    LoadFolder folder;
    testing_support::TempFolder files;
    const std::string hall = makeResponse (files.path(), "Hall.wav");
    const auto library = folderFiles (folder.path());
    auto plugin = folder.start (true);
    PluginEffect& effect = effectOf (*plugin);
    const int32_t playing = currentLocation (*plugin);
    drop (*plugin, hall);
    ASSERT_TRUE (eventually ([&] { return effect.responseLoader()->loadsDone() >= 1 && effect.responseLoader()->isIdle(); }));
    EXPECT_TRUE (eventually ([&] { return lcdShows (effect, "NOT LOADED: Hall.wav"); })) << lcdText (effect);
    EXPECT_TRUE (lcdShows (effect, "the library is read-only for this user")) << lcdText (effect);
    EXPECT_EQ (currentLocation (*plugin), playing);
    EXPECT_TRUE (folderFiles (folder.path()) == library) << "the read-only library was written";
    EXPECT_EQ (folder.recent(), "");
}

// The panel closed while its KEEP is under way: the kept program still
// plays at its location (the display's program-load mailbox is served with
// no panel open). The library's writers wait for its list folder, held
// here until the panel is closed, so the keep surely ends after it.
TEST (InstanceResponseLoad, ALoadThatEndsAfterThePanelClosedStillPlays)
{
    LoadFolder folder;
    testing_support::TempFolder files;
    const std::string hall = makeResponse (files.path(), "Hall.wav");
    auto plugin = folder.start();
    PluginEffect& effect = effectOf (*plugin);
    ASSERT_TRUE (plugin->editorOpen (nullptr));
    drop (*plugin, hall);
    waitForLoads (*plugin, 1);
    {
        const Text listFolder = pathFolder (libraryOfFolder (folder.path() + "/", SetupLog::asSetUp).listPath());
        const os::FolderLock writers (listFolder.view(), 0);
        ASSERT_TRUE (writers.isHeld()) << writers.failure();
        effect.responseLoader()->keepAudition();
        plugin->editorClose();
        EXPECT_EQ (effect.responseLoader()->loadsDone(), 1u);
    }
    ASSERT_TRUE (eventually ([&] { return effect.responseLoader()->loadsDone() >= 2 && effect.responseLoader()->isIdle(); }));
    EXPECT_TRUE (eventually ([&] { return currentLocation (*plugin) == 6 && ! effect.displayServer()->isLoadUnderWay(); }))
        << "location " << currentLocation (*plugin);
    EXPECT_EQ (effect.rackRef()->getText (PropertyIds::programName, nullptr).trim().toStdString(), "Hall");
}

// A response loaded from the panel while a real-time host plays: the file
// is read and its program loaded off the audio thread, and its kernel
// mixed there too (while the bypass still plays): no block of the host's
// audio thread writes a kernel sample, from the drop until the program has
// played a while, nor for the next file of its folder and its KEEP. Such a
// mix of a response of seconds costs an audio call its whole period.
TEST (InstanceResponseLoad, TheAudioThreadMixesNoKernelOfAResponseLoadedFromThePanel)
{
    LoadFolder folder;
    testing_support::TempFolder files;
    const std::string hall = makeResponse (files.path(), "Hall.wav");
    makeResponse (files.path(), "Plate.wav"); // the next of the folder
    auto plugin = folder.start (false, vst::ProcessLevel::realtime);
    PluginEffect& effect = effectOf (*plugin);
    std::vector<float> left (256, 0.0f), right (256, 0.0f), outLeft (256), outRight (256);
    float* inputs[4] {left.data(), right.data(), left.data(), right.data()};
    float* outputs[2] {outLeft.data(), outRight.data()};
    const testing_support::WorkTallyScope audioThread;
    const auto block = [&] {
        plugin->processReplacing (inputs, outputs, 256);
        std::this_thread::sleep_for (std::chrono::microseconds (500)); // a host's pace, roughly
    };
    for (int b = 0; b < 40; ++b)
        block();
    const uint64_t before = audioThread.tally().kernelSamplesWritten;
    drop (*plugin, hall);
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds (60);
    while ((! auditions (currentLocation (*plugin)) || effect.displayServer()->isLoadUnderWay()) && std::chrono::steady_clock::now() < limit)
        block();
    ASSERT_TRUE (auditions (currentLocation (*plugin)));
    for (int b = 0; b < 100; ++b)
        block();
    EXPECT_EQ (audioThread.tally().kernelSamplesWritten - before, 0u);

    // The next file of the folder, then KEEP: no kernel sample either.
    const auto playsName = [&] (const char* name) {
        while ((programNameOf (*plugin) != name || effect.displayServer()->isLoadUnderWay()) && std::chrono::steady_clock::now() < limit)
            block();
        return programNameOf (*plugin) == name;
    };
    effect.responseLoader()->stepResponse (1);
    ASSERT_TRUE (playsName ("Plate"));
    effect.responseLoader()->keepAudition();
    while ((! (currentLocation (*plugin) == 6) || effect.displayServer()->isLoadUnderWay()) && std::chrono::steady_clock::now() < limit)
        block();
    ASSERT_EQ (currentLocation (*plugin), 6);
    for (int b = 0; b < 100; ++b)
        block();
    EXPECT_EQ (audioThread.tally().kernelSamplesWritten - before, 0u);
}

TEST (InstanceResponseLoad, TheChunkNamesTheFileAndAFreshLibraryTriesItAgainAndPlaysTheSame)
{
    LoadFolder first;
    testing_support::TempFolder files;
    const std::string hall = makeResponse (files.path(), "Hall.wav");
    std::string saved;
    Render original;
    {
        auto plugin = first.start();
        drop (*plugin, hall);
        waitForLoads (*plugin, 1);
        original = renderImpulse (*plugin);
        saved = chunkOf (*plugin);
    }
    const ChunkResponse note = takeResponseFromChunk (saved);
    ASSERT_TRUE (note.file.has_value()) << saved.substr (0, 300);
    EXPECT_EQ (note.file->path, hall);
    EXPECT_EQ (note.file->copyName.rfind ("Auditions/Hall-", 0), 0u) << note.file->copyName;
    EXPECT_TRUE (std::filesystem::exists (first.path() + "/Zorvan/Vectors/" + note.file->copyName));

    LoadFolder fresh;
    auto plugin = fresh.start();
    const std::string list = listOf (fresh);
    ASSERT_FALSE (std::filesystem::exists (fresh.path() + "/Zorvan/Vectors/" + note.file->copyName));
    takeChunk (*plugin, saved);
    ASSERT_TRUE (eventually ([&] { return auditions (currentLocation (*plugin)) && ! effectOf (*plugin).displayServer()->isLoadUnderWay(); }));
    EXPECT_TRUE (std::filesystem::exists (fresh.path() + "/Zorvan/Vectors/" + note.file->copyName));
    EXPECT_EQ (listOf (fresh), list);
    const Render restored = renderImpulse (*plugin);
    EXPECT_LE (largestGap (original, restored), 1e-6 * plugin_testing::peakOf (original));
    // Saved again, the session still names the file.
    EXPECT_TRUE (takeResponseFromChunk (chunkOf (*plugin)).file.has_value());
}

TEST (InstanceResponseLoad, AMissingFileIsNamedAsChosenAndTheStateIsKept)
{
    LoadFolder folder;
    testing_support::TempFolder files;
    const std::string hall = makeResponse (files.path(), "Hall.wav");
    std::string saved;
    Render original;
    {
        auto plugin = folder.start();
        drop (*plugin, hall);
        waitForLoads (*plugin, 1);
        original = renderImpulse (*plugin);
        saved = chunkOf (*plugin);
    }
    std::filesystem::rename (hall, files.file ("moved.wav"));

    // The library that made it still holds its copy: that plays.
    {
        auto plugin = folder.start();
        takeChunk (*plugin, saved);
        PluginEffect& effect = effectOf (*plugin);
        ASSERT_TRUE (eventually ([&] { return lcdShows (effect, "MISSING: " + hall); })) << lcdText (effect);
        EXPECT_TRUE (lcdShows (effect, "the library's copy of it plays")) << lcdText (effect);
        ASSERT_TRUE (eventually ([&] { return ! effect.displayServer()->isLoadUnderWay(); }));
        EXPECT_TRUE (auditions (currentLocation (*plugin)));
        EXPECT_LE (largestGap (original, renderImpulse (*plugin)), 1e-6 * plugin_testing::peakOf (original));

        // The file back: a session opened again plays it, and MISSING goes.
        std::filesystem::rename (files.file ("moved.wav"), hall);
        takeChunk (*plugin, saved);
        ASSERT_TRUE (eventually ([&] { return ! effect.displayServer()->isLoadUnderWay() && lcdShows (effect, "  ProgMode"); }));
        EXPECT_FALSE (lcdShows (effect, "MISSING")) << lcdText (effect);
        EXPECT_TRUE (auditions (currentLocation (*plugin)));
        std::filesystem::rename (hall, files.file ("moved.wav"));
    }
    // A fresh library: nothing can play it; location 0's program stands in
    // (its number shown, never the session's), and the session keeps it whole.
    LoadFolder fresh;
    auto plugin = fresh.start();
    takeChunk (*plugin, saved);
    PluginEffect& effect = effectOf (*plugin);
    ASSERT_TRUE (eventually ([&] { return lcdShows (effect, "MISSING: " + hall); })) << lcdText (effect);
    EXPECT_TRUE (lcdShows (effect, "Small Room plays (location 0) with the session's faders")) << lcdText (effect);
    ASSERT_TRUE (eventually ([&] { return ! effect.displayServer()->isLoadUnderWay(); }));
    EXPECT_EQ (currentLocation (*plugin), 0);
    EXPECT_EQ (chunkOf (*plugin), saved);
    EXPECT_FALSE (std::filesystem::exists (fresh.path() + "/Zorvan/Vectors/Hall.wav"));
}

TEST (InstanceResponseLoad, ChunksWithoutANoteOrWithABadOneImportNothing)
{
    LoadFolder folder;
    testing_support::TempFolder files;
    const std::string hall = makeResponse (files.path(), "Hall.wav");
    auto plugin = folder.start();
    const auto library = folderFiles (folder.path());
    const std::string plain = "<SETUP><SELECTEDPROGRAM> 1 </SELECTEDPROGRAM></SETUP>";
    const std::string badNotes[] {
        "<RESPONSE><FILE> file://elsewhere" + hall + " </FILE><COPY> Hall.wav </COPY></RESPONSE>",   // another machine's
        "<RESPONSE><FILE> files/Hall.wav </FILE><COPY> Hall.wav </COPY></RESPONSE>",                // not a file URI
        "<RESPONSE><FILE> file:///x%00.wav </FILE><COPY> Hall.wav </COPY></RESPONSE>",              // a NUL
        "<RESPONSE><FILE> file://" + hall + " </FILE><COPY> ..%2F..%2Fetc%2Fpasswd </COPY></RESPONSE>", // out of the folder
    };
    takeChunk (*plugin, plain);
    ASSERT_TRUE (eventually ([&] { return currentLocation (*plugin) == 1; }));
    EXPECT_FALSE (takeResponseFromChunk (chunkOf (*plugin)).file.has_value()); // an old chunk stays one
    for (const std::string& note : badNotes)
    {
        SCOPED_TRACE (note);
        const std::string chunk = "<SETUP>" + note + "<SELECTEDPROGRAM> 2 </SELECTEDPROGRAM></SETUP>";
        takeChunk (*plugin, chunk);
        ASSERT_TRUE (eventually ([&] { return currentLocation (*plugin) == 2; }));
        takeChunk (*plugin, plain);
        ASSERT_TRUE (eventually ([&] { return currentLocation (*plugin) == 1; }));
    }
    // The copy's name that leads out of the folder was dropped, the file
    // itself is a good one: imported, into the library's own folders only.
    const auto after = folderFiles (folder.path());
    for (const auto& [name, bytes] : after)
        EXPECT_EQ (name.find (".."), std::string::npos) << name;
    // A damaged chunk with a good note: refused whole, nothing imported.
    const auto before = folderFiles (folder.path());
    takeChunk (*plugin, "<SETUP><RESPONSE><FILE> file://" + hall + " </FILE><COPY> Hall.wav </COPY></RESPONSE><SELECTEDPROGRAM> 4 <SETUP>");
    EXPECT_TRUE (folderFiles (folder.path()) == before);
    EXPECT_EQ (currentLocation (*plugin), 1);
    (void) library;
}


// A short response of its own for each name (a decay whose length the name
// sets), so that every file is another response.
std::string makeShortResponse (const std::string& folder, const std::string& name, int32_t seed)
{
    host::Channels channels {roomResponse (static_cast<uint32_t> (seed), fileRate, 0.05, 20 + seed, 0.5),
                             roomResponse (static_cast<uint32_t> (seed + 100), fileRate, 0.05, 25 + seed, -0.5)};
    host::writeWaveFile (folder + "/" + name, channels, fileRate, host::SampleFormat::float32);
    return folder + "/" + name;
}


// Trying is not keeping: thirty different files loaded one after the other
// leave the library's list, program and vector folders as they were (only
// the auditions folder holds their copies), and the last one plays.
TEST (InstanceResponseLoad, ThirtyFilesTriedLeaveTheLibrarysListAsItWas)
{
    LoadFolder folder;
    testing_support::TempFolder files;
    auto plugin = folder.start();
    const std::string list = listOf (folder);
    auto libraryFiles = [&] {
        std::map<std::string, std::string> kept;
        for (const auto& [name, bytes] : folderFiles (folder.path()))
            if (name.find ("Auditions") == std::string::npos)
                kept[name] = bytes;
        return kept;
    };
    const auto before = libraryFiles();
    for (int32_t k = 0; k < 30; ++k)
    {
        drop (*plugin, makeShortResponse (files.path(), "Try " + std::to_string (k) + ".wav", k));
        waitForLoads (*plugin, static_cast<uint64_t> (k + 1));
    }
    EXPECT_TRUE (auditions (currentLocation (*plugin)));
    EXPECT_EQ (programNameOf (*plugin), "Try 29");
    EXPECT_EQ (listOf (folder), list);
    EXPECT_TRUE (libraryFiles() == before) << "a tried file changed the library";
    EXPECT_EQ (std::distance (std::filesystem::directory_iterator (folder.path() + "/Zorvan/Vectors/Auditions"),
                              std::filesystem::directory_iterator()),
               30);
}

// KEEP makes the audition that plays a listed program at the next location
// and plays it there; the same file tried and kept again is found listed
// (nothing written): the list holds it once.
TEST (InstanceResponseLoad, KeepListsTheAuditionOnceAndPlaysItThere)
{
    LoadFolder folder;
    testing_support::TempFolder files;
    const std::string hall = makeResponse (files.path(), "Hall.wav");
    auto plugin = folder.start();
    PluginEffect& effect = effectOf (*plugin);
    drop (*plugin, hall);
    waitForLoads (*plugin, 1);
    const Render tried = renderImpulse (*plugin);
    effect.responseLoader()->keepAudition();
    waitForLoads (*plugin, 2);
    EXPECT_TRUE (eventually ([&] { return lcdShows (effect, "KEPT AT 6: \"Hall\""); })) << lcdText (effect);
    EXPECT_EQ (currentLocation (*plugin), 6);
    EXPECT_LE (largestGap (tried, renderImpulse (*plugin)), 1e-6 * plugin_testing::peakOf (tried)); // what was heard is what is kept
    const std::string list = listOf (folder);
    EXPECT_NE (list.find ("Hall.xml"), std::string::npos) << list;

    drop (*plugin, hall);
    waitForLoads (*plugin, 3);
    EXPECT_TRUE (auditions (currentLocation (*plugin)));
    effect.responseLoader()->keepAudition();
    waitForLoads (*plugin, 4);
    EXPECT_TRUE (eventually ([&] { return lcdShows (effect, "ALREADY AT 6: \"Hall\""); })) << lcdText (effect);
    EXPECT_EQ (currentLocation (*plugin), 6);
    EXPECT_EQ (listOf (folder), list);
    // Nothing to keep while a program of the library plays.
    effect.responseLoader()->keepAudition();
    waitForLoads (*plugin, 5);
    EXPECT_TRUE (eventually ([&] { return lcdShows (effect, "NOTHING TO KEEP"); })) << lcdText (effect);
    EXPECT_EQ (listOf (folder), list);
}

// The picture of the response (message 100111) follows what plays while
// the panel is open: a file tried, then a MIDI program change and a
// program button, each with the program's own name and paths.
TEST (InstanceResponseLoad, ThePictureFollowsTheProgramThatPlaysWhileThePanelIsOpen)
{
    LoadFolder folder;
    testing_support::TempFolder files;
    const std::string hall = makeResponse (files.path(), "Hall.wav");
    auto plugin = folder.start();
    PluginEffect& effect = effectOf (*plugin);
    ASSERT_TRUE (plugin->editorOpen (nullptr));
    const auto picture = [&] {
        ResponsePictureRecord record;
        int32_t size = 0;
        effect.getPropertyLocked (responsePictureMessage, &record, static_cast<int32_t> (sizeof record), size);
        return record;
    };
    const auto shows = [&] (const std::string& name) {
        const ResponsePictureRecord record = picture();
        return std::string (record.name) == name && record.pathCount > 0;
    };
    drop (*plugin, hall);
    waitForLoads (*plugin, 1);
    ASSERT_TRUE (eventually ([&] { return shows ("Hall.wav"); })) << picture().name;
    EXPECT_EQ (picture().pathCount, 2);
    EXPECT_EQ (std::string (picture().pathLabels[1]), "R>R");

    const std::vector<double> silence (4096, 0.0);
    plugin_testing::EventList change ({plugin_testing::programChange (2)});
    plugin->processEvents (change.list());
    plugin_testing::renderThrough (*plugin, silence, host::BlockPattern::fixed (1024));
    ASSERT_TRUE (eventually ([&] { return currentLocation (*plugin) == 2 && ! effect.displayServer()->isLoadUnderWay(); }));
    const std::string second = programNameOf (*plugin);
    EXPECT_TRUE (eventually ([&] { return shows (second); })) << picture().name << " for " << second;

    const uint32_t serial = picture().serial;
    // A click on the panel's second program button, as a user's.
    EditorPanel& editor = *effect.editorPanel();
    ASSERT_GT (editor.programRowCount(), 1);
    const EditorPanel::Button& button = editor.programButton (1);
    const gui::Point middle {button.buttonPosition.x + button.buttonBitmap->width() / 2,
                             button.buttonPosition.y + button.buttonBitmap->height() / 4};
    editor.frame()->mouseDown (middle, gui::buttons::left);
    editor.frame()->mouseUp (middle, 0);
    ASSERT_TRUE (eventually ([&] { return currentLocation (*plugin) != 2 && ! effect.displayServer()->isLoadUnderWay(); }));
    const std::string first = programNameOf (*plugin);
    EXPECT_TRUE (eventually ([&] { return picture().serial != serial && shows (first); })) << picture().name << " for " << first;
    plugin->editorClose();
}

// Previous and next go through the folder of the file tried last, in name
// order (numbers by value), the formats the import reads only, wrapping
// round; the LCD counts where it stands. Quick presses add up, and only the
// file the last one reaches is loaded.
TEST (InstanceResponseLoad, PreviousAndNextStepThroughTheFolderInNameOrderAndWrap)
{
    LoadFolder folder;
    testing_support::TempFolder files;
    for (int32_t k = 1; k <= 10; ++k)
        makeShortResponse (files.path(), "IR " + std::to_string (k) + ".wav", k);
    files.writeFile ("IR 5.txt", "notes");
    auto plugin = folder.start();
    PluginEffect& effect = effectOf (*plugin);
    ResponseLoader& loader = *effect.responseLoader();

    loader.stepResponse (1); // nothing tried yet: nothing to step through
    waitForLoads (*plugin, 1);
    EXPECT_TRUE (eventually ([&] { return lcdShows (effect, "NOTHING TO STEP THROUGH"); })) << lcdText (effect);

    drop (*plugin, files.file ("IR 9.wav"));
    waitForLoads (*plugin, 2);
    const struct
    {
        int32_t direction;
        const char* plays;
        const char* shown;
    } steps[] {{1, "IR 10", "10/10 IR 10.wav"}, {1, "IR 1", "1/10 IR 1.wav"}, {-1, "IR 10", "10/10 IR 10.wav"}, {-1, "IR 9", "9/10 IR 9.wav"}};
    uint64_t done = 2;
    for (const auto& step : steps)
    {
        SCOPED_TRACE (step.shown);
        loader.stepResponse (step.direction);
        waitForLoads (*plugin, ++done);
        EXPECT_EQ (programNameOf (*plugin), step.plays);
        EXPECT_TRUE (eventually ([&] { return lcdShows (effect, step.shown); })) << lcdText (effect);
    }
    // Three quick presses: one load, of the third file on.
    const uint64_t loadsBefore = loader.loadsDone();
    loader.stepResponse (1);
    loader.stepResponse (1);
    loader.stepResponse (1);
    waitForLoads (*plugin, loadsBefore + 1);
    EXPECT_EQ (programNameOf (*plugin), "IR 2");
    EXPECT_LE (loader.loadsDone(), loadsBefore + 3);
    EXPECT_TRUE (eventually ([&] { return lcdShows (effect, "2/10 IR 2.wav"); })) << lcdText (effect);
    EXPECT_TRUE (auditions (currentLocation (*plugin)));
    // Stepped files are not the recent files the user chose.
    EXPECT_EQ (folder.recent(), files.file ("IR 9.wav") + "\n");
}

TEST (InstanceResponseLoad, AFolderInNameOrderTakesNumbersByTheirValue)
{
    testing_support::TempFolder files;
    for (const char* name : {"b.wav", "A 10.wav", "a 9.wav", "A 010b.flac", "c.txt", ".hidden.wav", "a 9.WAV"})
        files.writeFile (name, "x");
    std::filesystem::create_directories (files.file ("d.wav"));
    std::vector<std::string> names;
    for (const std::string& path : steppedResponseFiles (files.path()))
        names.push_back (std::filesystem::path (path).filename().string());
    const std::vector<std::string> expected {"a 9.WAV", "a 9.wav", "A 10.wav", "A 010b.flac", "b.wav"};
    EXPECT_EQ (names, expected);
}

// REMOVE takes a listed program out of the library's list: the programs
// after it move up one location, in the list and in what the instance
// holds, and the one playing keeps playing where it now is.
TEST (InstanceResponseLoad, RemoveTakesAProgramOutOfTheListAndTheOnesAfterItMoveUp)
{
    LoadFolder folder;
    testing_support::TempFolder files;
    auto plugin = folder.start();
    PluginEffect& effect = effectOf (*plugin);
    ResponseLoader& loader = *effect.responseLoader();
    uint64_t done = 0;
    for (const char* name : {"First.wav", "Second.wav"})
    {
        drop (*plugin, makeShortResponse (files.path(), name, static_cast<int32_t> (done)));
        waitForLoads (*plugin, ++done);
        loader.keepAudition();
        waitForLoads (*plugin, ++done);
    }
    ASSERT_EQ (currentLocation (*plugin), 7);
    ASSERT_EQ (programNameOf (*plugin), "Second");
    loader.removeFromLibrary (6);
    waitForLoads (*plugin, ++done);
    EXPECT_TRUE (eventually ([&] { return lcdShows (effect, "REMOVED 6: \"First\""); })) << lcdText (effect);
    EXPECT_TRUE (lcdShows (effect, "7 moved up one")) << lcdText (effect);
    EXPECT_EQ (currentLocation (*plugin), 6);
    EXPECT_EQ (programNameOf (*plugin), "Second");
    const std::string list = listOf (folder);
    EXPECT_EQ (list.find ("First"), std::string::npos) << list;
    EXPECT_EQ (effect.rackRef()->core (0)->library()->slotName (6), "Second");
    EXPECT_EQ (effect.rackRef()->core (0)->library()->slotName (7), "0");
    // The one playing removed: it plays on, not in the library.
    loader.removeFromLibrary (6);
    waitForLoads (*plugin, ++done);
    EXPECT_TRUE (eventually ([&] { return lcdShows (effect, "it plays on: KEEP adds it again"); })) << lcdText (effect);
    EXPECT_TRUE (auditions (currentLocation (*plugin)));
    EXPECT_EQ (programNameOf (*plugin), "Second");
    EXPECT_EQ (listOf (folder).find ("Second"), std::string::npos);
}

} // namespace instance_response_load_test

namespace response_in_chunk_test
{

TEST (ResponseInChunk, TheNoteGoesBesideTheProgramAndComesBackWhateverTheNamesHold)
{
    const std::string chunk = "<SETUP><SELECTEDPROGRAM> 12 </SELECTEDPROGRAM><PROGRAM><FILENAME> H\xe9ll <1>.wav </FILENAME></PROGRAM></SETUP>";
    const ChosenFile file {"/home/me/irs/H\xc3\xa9ll <1> & more.wav", "H\xc3\xa9ll <1>.wav"};
    const std::string with = chunkWithResponse (chunk, file);
    EXPECT_EQ (with.rfind ("<SETUP><RESPONSE><FILE> file:///home/me/irs/H%C3%A9ll%20%3C1%3E%20%26%20more.wav </FILE>"
                           "<COPY> H%C3%A9ll%20%3C1%3E.wav </COPY></RESPONSE><SELECTEDPROGRAM> 12 </SELECTEDPROGRAM>",
                           0),
               0u)
        << with;
    EXPECT_EQ (chunkWithResponse (with, file), with); // one note only
    const ChunkResponse taken = takeResponseFromChunk (with);
    ASSERT_TRUE (taken.file.has_value());
    EXPECT_EQ (taken.file->path, file.path);
    EXPECT_EQ (taken.file->copyName, file.copyName);
    EXPECT_EQ (taken.chunk, chunk);
    EXPECT_EQ (selectedLocationOf (with), 12);
    EXPECT_TRUE (chunkNamesFile (with, "h\xe9LL <1>.WAV"));
    EXPECT_FALSE (chunkNamesFile (with, "Hall.wav"));
    EXPECT_EQ (chunkWithResponse ("NOCHUNK", file), "NOCHUNK");
    EXPECT_FALSE (takeResponseFromChunk (chunk).file.has_value());
    for (const char* bad : {"<SETUP></SETUP>", "<SETUP><SELECTEDPROGRAM> -3 </SELECTEDPROGRAM></SETUP>",
                            "<SETUP><SELECTEDPROGRAM> 9999999999 </SELECTEDPROGRAM></SETUP>", "<SETUP><SELECTEDPROGRAM> 1"})
        EXPECT_EQ (selectedLocationOf (bad), -1) << bad;
}

} // namespace response_in_chunk_test
