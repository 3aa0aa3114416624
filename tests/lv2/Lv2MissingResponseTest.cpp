// A session opened where its program cannot play: the response file moved
// away (a path, or a host's link in the session that now leads nowhere), or
// the program's memory location missing from this user's library. The rest
// of the state is taken (level and input gain as saved), the library's
// program at that location or the one playing plays in its place, the log
// says so in one line naming the file as the user chose it, the host is
// told no file plays, and the state is saved again as it came. The same
// user, whose library still holds the response's copy, hears the session
// as saved. The program control asking for a location this library lacks
// is logged too, and the playing output says what plays.
#include "tests/lv2/Lv2TestSupport.h"
#include "tests/plugin/ImportTestSupport.h"

#include <filesystem>

namespace lv2_missing_response_test
{

using namespace lv2_testing;
namespace fs = std::filesystem;

constexpr int32_t rate = 48000;
constexpr int32_t block = 256;
constexpr float savedLevel = 0.5f; // param_0: -6.02 dB
constexpr float savedGainIn = 0.25f; // param_8: -6.02 dB
constexpr const char* responseKey = "urn:zorvan:convolver#impulseResponse";
constexpr const char* asChosenKey = "urn:zorvan:convolver#responseAsChosen";

// The data home the next instances run on (as another user has another).
class DataHomes
{
public:
    ~DataHomes () { ::unsetenv ("XDG_DATA_HOME"); }
    std::string use (const std::string& name)
    {
        const std::string home = temp.file ("home-" + name);
        fs::create_directories (home);
        ::setenv ("XDG_DATA_HOME", home.c_str (), 1);
        return home + "/zorvan/";
    }
    const testing_support::TempFolder& folder () const { return temp; }

private:
    testing_support::TempFolder temp;
};

// An impulse on the left input, one on the right, once a program chosen in
// the first blocks plays alone.
Channels impulses ()
{
    Channels input (2, std::vector<float> (48000, 0.0f));
    input[0][36000] = 1.0f;
    input[1][42000] = 1.0f;
    return input;
}

// A free-wheeling render whose first block sets the controls given.
Channels renderSetting (LilvTestInstance& instance, const std::vector<std::pair<std::string, float>>& controls)
{
    return renderLv2 (instance, impulses (), host::BlockPattern::fixed (block),
        [&] (int32_t n, LilvTestInstance& plugin, std::vector<MidiAt>&)
        {
            if (n == 0)
                for (const auto& [symbol, value] : controls)
                    plugin.setControl (symbol, value);
        });
}

std::string lastLogLine (LilvTestHost& lv2, const std::string& containing)
{
    const std::vector<std::string> lines = lv2.logLines ();
    for (auto line = lines.rbegin (); line != lines.rend (); ++line)
        if (line->find (containing) != std::string::npos)
            return *line;
    return {};
}

StateValue textValue (LilvTestHost& lv2, const std::string& text, const char* type)
{
    StateValue value;
    value.bytes.assign (text.begin (), text.end ());
    value.bytes.push_back (0);
    value.type = lv2.uris ().map (type);
    value.flags = LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE;
    return value;
}

struct Opening
{
    const char* name;
    std::function<StateValues ()> state; // made after the response moved away
    bool freshUser; // another user's library (without the response's copy)
    bool playsAsSaved; // the session's own program plays
};

TEST (Lv2MissingResponse, theRestOfTheStateIsTakenAndTheLogNamesTheFileAsTheUserChoseIt)
{
    DataHomes homes;
    homes.use ("first");
    const std::string irs = homes.folder ().file ("irs");
    const std::string session = homes.folder ().file ("session");
    fs::create_directories (irs);
    fs::create_directories (session + "/links");
    const std::string file = irs + "/Hall.wav";
    host::writeWaveFile (file,
        { import_testing::roomResponse (31, rate, 0.1, 5, 0.8), import_testing::roomResponse (32, rate, 0.1, 7, -0.7) }, rate,
        host::SampleFormat::float32);

    // The session: the file chosen, the level and the input gain moved.
    LilvTestHost lv2 (bundleFolder ());
    std::unique_ptr<LilvTestInstance> chooser = lv2.instantiate (rate, block);
    ASSERT_NE (chooser, nullptr);
    chooser->activate ();
    const Channels asSaved = renderLv2 (*chooser, impulses (), host::BlockPattern::fixed (block),
        [&] (int32_t n, LilvTestInstance& plugin, std::vector<MidiAt>&)
        {
            if (n == 0)
                plugin.setProperty (fileSet (file));
            if (n == 2)
            {
                plugin.setControl ("param_0", savedLevel);
                plugin.setControl ("param_8", savedGainIn);
            }
        });
    StateValues saved;
    ASSERT_EQ (chooser->saveState (saved, session), LV2_STATE_SUCCESS);
    ASSERT_EQ (saved.count (lv2.uris ().map (asChosenKey)), 1u);
    EXPECT_EQ (std::string (reinterpret_cast<const char*> (saved.at (lv2.uris ().map (asChosenKey)).bytes.data ())), file);
    chooser.reset ();
    // What the fallback must sound like: Small Room (the start program) at
    // the session's level and input gain, set by the host.
    homes.use ("reference");
    std::unique_ptr<LilvTestInstance> reference = lv2.instantiate (rate, block);
    ASSERT_NE (reference, nullptr);
    reference->activate ();
    const Channels fallback = renderSetting (*reference, { { "param_0", savedLevel }, { "param_8", savedGainIn } });
    ASSERT_GT (largestDifference (fallback, asSaved), 0.01);

    // The response moved away, as a user tidies up.
    fs::create_directories (homes.folder ().file ("elsewhere"));
    fs::rename (file, homes.folder ().file ("elsewhere/Hall.wav"));
    const auto withoutChosenPath = [&]
    {
        StateValues values = saved;
        values.erase (lv2.uris ().map (asChosenKey));
        return values;
    };
    const Opening openings[] = {
        { "the response moved away, another user", [&] { return saved; }, true, false },
        { "a host's link in the session leading nowhere, a state without the chosen path",
            [&]
            {
                StateValues values = withoutChosenPath ();
                fs::create_symlink (file, session + "/links/Hall.wav");
                values[lv2.uris ().map (responseKey)] = textValue (lv2, "links/Hall.wav", LV2_ATOM__Path);
                return values;
            },
            true, false },
        { "the response moved away, the same user (its copy in the library)", [&] { return saved; }, false, true },
    };
    for (const Opening& opening : openings)
    {
        SCOPED_TRACE (opening.name);
        homes.use (opening.freshUser ? std::string ("fresh-") + std::to_string (&opening - openings) : "first");
        const StateValues state = opening.state ();
        std::unique_ptr<LilvTestInstance> opened = lv2.instantiate (rate, block);
        ASSERT_NE (opened, nullptr);
        const size_t linesBefore = lv2.logLines ().size ();
        ASSERT_EQ (opened->restoreState (state, session), LV2_STATE_SUCCESS);
        opened->activate ();
        const Channels got = renderSetting (*opened, {});
        Channels answer (2);
        opened->run (impulses (), 0, block, answer, {}, 1);
        const std::vector<std::string> all = lv2.logLines ();
        const std::vector<std::string> lines (all.begin () + static_cast<std::ptrdiff_t> (linesBefore), all.end ());
        if (opening.playsAsSaved)
        {
            EXPECT_LE (largestDifference (got, asSaved), 1e-6);
            EXPECT_NE (lastLogLine (lv2, "missing; its copy in the library plays"), "");
            EXPECT_EQ (opened->filesTold (), std::vector<std::string> { file });
            continue;
        }
        // What plays, what the log says, which settings came back.
        EXPECT_LE (largestDifference (got, fallback), 1e-6);
        const std::string line = lastLogLine (lv2, "plays (location 0), with the session's level and faders");
        EXPECT_EQ (line,
            "zorvan: impulse response " + file
                + ": missing: Small Room plays (location 0), with the session's level and faders\n");
        EXPECT_EQ (lines.size (), 1u);
        EXPECT_EQ (opened->filesTold (), std::vector<std::string> { "" });
        EXPECT_EQ (opened->control ("playing"), 0.0f);
        // Saved again as it came, while nothing else was chosen.
        StateValues again;
        ASSERT_EQ (opened->saveState (again, session), LV2_STATE_SUCCESS);
        EXPECT_TRUE (again.at (lv2.uris ().map ("urn:zorvan:convolver#chunk"))
            == state.at (lv2.uris ().map ("urn:zorvan:convolver#chunk")));
    }
}

// A memory location this user's library lacks: a state selecting it (its
// program's text naming a response the library lacks, or the location
// alone), and the program control moved to it. The start program plays on
// (with the state's level and input gain), and the log says so once.
TEST (Lv2MissingResponse, aLocationThisLibraryLacksIsLoggedAndTheStartProgramPlays)
{
    DataHomes homes;
    const std::string firstUser = homes.use ("first");
    const std::string irs = homes.folder ().file ("irs");
    fs::create_directories (irs);
    const std::string file = irs + "/Hall.wav";
    host::writeWaveFile (file, { import_testing::roomResponse (41, rate, 0.1, 5, 0.8) }, rate, host::SampleFormat::float32);
    LilvTestHost lv2 (bundleFolder ());
    // A session of the first user playing location 6, the program the file
    // made (kept by zorvan-import in the user's folder), as the program
    // control chose it: no file in the state.
    lv2.instantiate (rate, block).reset (); // seeds the user's folder
    const import_testing::RunResult kept = import_testing::runProgram (ZORVAN_IMPORT_PATH, { "--library", firstUser, file }, irs, "import");
    ASSERT_EQ (kept.exitCode, 0) << kept.err;
    StateValues atSix;
    {
        std::unique_ptr<LilvTestInstance> chooser = lv2.instantiate (rate, block);
        ASSERT_NE (chooser, nullptr);
        chooser->activate ();
        renderLv2 (*chooser, impulses (), host::BlockPattern::fixed (block),
            [&] (int32_t n, LilvTestInstance& plugin, std::vector<MidiAt>&)
            {
                if (n == 0)
                    plugin.setControl ("program", 6.0f);
                if (n == 2)
                {
                    plugin.setControl ("param_0", savedLevel);
                    plugin.setControl ("param_8", savedGainIn);
                }
            });
        ASSERT_EQ (chooser->control ("playing"), 6.0f);
        ASSERT_EQ (chooser->saveState (atSix), LV2_STATE_SUCCESS);
        for (const char* key : { responseKey, asChosenKey, "urn:zorvan:convolver#responseCopy" })
            atSix.erase (lv2.uris ().map (key));
    }
    const std::string second = homes.use ("second");
    std::unique_ptr<LilvTestInstance> reference = lv2.instantiate (rate, block);
    ASSERT_NE (reference, nullptr);
    reference->activate ();
    const Channels startProgram = renderSetting (*reference, {});
    reference = lv2.instantiate (rate, block);
    ASSERT_NE (reference, nullptr);
    reference->activate ();
    const Channels startProgramAsSaved = renderSetting (*reference, { { "param_0", savedLevel }, { "param_8", savedGainIn } });
    ASSERT_GT (largestDifference (startProgram, startProgramAsSaved), 0.01);

    StateValues onlyLocation;
    onlyLocation[lv2.uris ().map ("urn:zorvan:convolver#chunk")]
        = textValue (lv2, "<SETUP><SELECTEDPROGRAM> 6 </SELECTEDPROGRAM></SETUP>", LV2_ATOM__String);
    const struct
    {
        const char* name;
        const StateValues* state;
        std::string logged;
        const Channels* plays;
    } openings[] = {
        { "the program's text naming a response this library lacks", &atSix,
            "zorvan: Hall.wav, the response of the session's program at location 6, is not in " + second
                + "Zorvan/Vectors/: Small Room plays (location 0), with the session's level and faders\n",
            &startProgramAsSaved },
        { "the location alone", &onlyLocation,
            "zorvan: location 6 holds no program in " + second
                + ": Small Room plays (location 0), with the session's level and faders\n",
            &startProgram },
    };
    for (const auto& opening : openings)
    {
        SCOPED_TRACE (opening.name);
        std::unique_ptr<LilvTestInstance> opened = lv2.instantiate (rate, block);
        ASSERT_NE (opened, nullptr);
        const size_t linesBefore = lv2.logLines ().size ();
        ASSERT_EQ (opened->restoreState (*opening.state), LV2_STATE_SUCCESS);
        opened->activate ();
        const Channels got = renderSetting (*opened, {});
        EXPECT_LE (largestDifference (got, *opening.plays), 1e-6);
        const std::vector<std::string> all = lv2.logLines ();
        EXPECT_EQ (std::vector<std::string> (all.begin () + static_cast<std::ptrdiff_t> (linesBefore), all.end ()),
            std::vector<std::string> { opening.logged });
        EXPECT_EQ (opened->control ("playing"), 0.0f);
    }

    // The program control moved to location 6 while the start program plays.
    std::unique_ptr<LilvTestInstance> moved = lv2.instantiate (rate, block);
    ASSERT_NE (moved, nullptr);
    moved->activate ();
    const size_t linesBefore = lv2.logLines ().size ();
    const Channels got = renderSetting (*moved, { { "program", 6.0f } });
    EXPECT_LE (largestDifference (got, startProgram), 1e-6);
    const std::vector<std::string> all = lv2.logLines ();
    EXPECT_EQ (std::vector<std::string> (all.begin () + static_cast<std::ptrdiff_t> (linesBefore), all.end ()),
        std::vector<std::string> { "zorvan: the program control asks for location 6, which holds no program in " + second
            + ": Small Room plays on (location 0)\n" });
    EXPECT_EQ (moved->control ("playing"), 0.0f);
}

} // namespace lv2_missing_response_test
