// A host's state through the module's own chunk calls: a chunk that cannot
// be restored whole changes nothing (what plays, what getChunk answers),
// and a well-formed chunk whose vector file is missing here is kept for
// the machine that has it.
#include "tests/plugin/PluginTestSupport.h"

#include <random>

namespace plugin_state_chunk_test
{

using plugin_testing::ModuleFolder;

constexpr double tolerance = 1e-6;

std::vector<uint8_t> bytesOf (const std::string& text) { return std::vector<uint8_t> (text.begin(), text.end()); }

std::string textOf (const std::vector<uint8_t>& bytes) { return std::string (bytes.begin(), bytes.end()); }

std::vector<std::vector<double>> renderImpulse (host::PluginHost& plugin)
{
    return plugin_testing::renderThrough (plugin, plugin_testing::impulse (6000), host::BlockPattern::fixed (512));
}

bool sameRender (const std::vector<std::vector<double>>& a, const std::vector<std::vector<double>>& b)
{
    for (size_t channel = 0; channel < 2; ++channel)
        if (a[channel].size() != b[channel].size()
            || plugin_testing::largestDifference (a[channel], b[channel], b[channel].size()) > tolerance)
            return false;
    return true;
}

// text with the first occurrence of what replaced by with.
std::string replaced (std::string text, const std::string& what, const std::string& with)
{
    const size_t at = text.find (what);
    EXPECT_NE (at, std::string::npos) << what;
    if (at != std::string::npos)
        text.replace (at, what.size(), with);
    return text;
}

// Damage that leaves no well-formed state text, at a seeded place: cut
// short, a '<', '>' or whole tag name letter lost or changed, a stray '<'
// or zero byte put in.
std::string mutated (const std::string& chunk, std::mt19937& random)
{
    std::string text = chunk;
    const auto anywhere = [&] (size_t end) { return static_cast<size_t> (random() % end); };
    const auto positionOf = [&] (char wanted) {
        std::vector<size_t> found;
        for (size_t i = 0; i < text.size(); ++i)
            if (text[i] == wanted)
                found.push_back (i);
        return found[anywhere (found.size())];
    };
    switch (random() % 6)
    {
        case 0: return text.substr (0, anywhere (text.size() - 1)); // before the last '>'
        case 1: return text.erase (positionOf ('<'), 1);
        case 2: return text.erase (positionOf ('>'), 1);
        case 3:
        {
            // A letter of a tag name becomes another letter (either case).
            size_t at = positionOf ('<') + 1;
            at += text[at] == '/' ? 1 : 0;
            const char old = static_cast<char> (std::toupper (static_cast<unsigned char> (text[at])));
            char letter = static_cast<char> ('A' + anywhere (26));
            if (letter == old)
                letter = letter == 'Z' ? 'A' : static_cast<char> (letter + 1);
            text[at] = letter;
            return text;
        }
        case 4: return text.insert (anywhere (text.size() - 1) + 1, "<");
        default: return text.insert (anywhere (text.size() - 1), 1, '\0');
    }
}

// No bypass fades: a program load switches at once, and a render after a
// refused chunk compares with the steady state.
std::string keysWithoutFades()
{
    return plugin_testing::steadyKeys() + plugin_testing::key ("FADEOUTBYPASS", "0 ") + plugin_testing::key ("FADEINBYPASS", "0 ");
}

class PluginStateChunk : public testing::Test
{
protected:
    // Program 1 selected, parameter 0 moved: the good state.
    std::unique_ptr<host::PluginHost> playingGoodState()
    {
        auto plugin = folder.start();
        plugin_testing::selectProgram (*plugin, 1);
        plugin->setParameter (0, 0.5f);
        return plugin;
    }

    // An instance given the chunk before its first resume, as a host
    // reopening a project does.
    static std::unique_ptr<host::PluginHost> startedWith (const ModuleFolder& where, const std::vector<uint8_t>& chunk)
    {
        auto plugin = where.load();
        plugin->open();
        plugin->setSampleRate (plugin_testing::testRate);
        plugin->setBlockSize (512);
        EXPECT_EQ (plugin->setChunk (false, chunk), 1);
        plugin->resume();
        return plugin;
    }

    ModuleFolder folder {keysWithoutFades()};
};

// Each bad chunk after the good one: the render equals the good state's,
// and getChunk still answers the good chunk. The rows name the chunks a
// host was once seen to lose its state to; then 200 seeded damaged copies.
TEST_F (PluginStateChunk, AChunkThatCannotBeRestoredWholeChangesNothing)
{
    const std::vector<uint8_t> good = playingGoodState()->getChunk (false);
    const std::string goodText = textOf (good).c_str();
    ASSERT_NE (goodText.find ("<SELECTEDPROGRAM> 1 </SELECTEDPROGRAM>"), std::string::npos) << goodText;
    auto plugin = startedWith (folder, good);
    ASSERT_EQ (plugin->getChunk (false), good);
    renderImpulse (*plugin);
    const auto reference = renderImpulse (*plugin);
    ASSERT_GT (plugin_testing::peak (reference[0]), 0.1);

    const std::string selected = "<SELECTEDPROGRAM> 1 </SELECTEDPROGRAM>";
    const auto selecting = [&] (const std::string& value) {
        return replaced (goodText, selected, "<SELECTEDPROGRAM>" + value + "</SELECTEDPROGRAM>");
    };
    const std::string vector = "<FILENAME> RoomB.wav </FILENAME>";
    const auto naming = [&] (const std::string& name) { return replaced (goodText, vector, "<FILENAME>" + name + "</FILENAME>"); };
    const std::string name = "<NAME> Room B </NAME>";
    const std::string funDamage = name + "<FUN6><A~</A></FUN6>";
    const std::string unitDamage = "<PREUNIT>4/PREUNIT>";
    const std::string closing = "</PROGRAM>";
    struct Row
    {
        std::string what;
        std::string chunk;
    };
    std::vector<Row> rows {
        { "blanks only", "      " },
        { "a zero byte first", std::string (1, '\0') + goodText },
        { "selected -1", selecting ("-1") },
        { "selected an empty location", selecting ("57") },
        { "selected 2147483647", selecting ("2147483647") },
        { "selected 1e308", selecting ("1e308") },
        { "selected nan", selecting ("nan") },
        { "selected abc", selecting ("abc") },
        { "selected blank", selecting (" ") },
        { "vector named ../", naming ("../RoomB.wav") },
        { "vector named by an absolute path", naming (folder.temp.file ("Lib/Vectors/RoomB.wav")) },
        { "vector named by 70,000 characters", naming (std::string (70000, 'x') + ".wav") },
        { "program file named ../", replaced (goodText, "<ORIGINALFILENAME> RoomB.xml", "<ORIGINALFILENAME> ../RoomB.xml") },
        { "a tag damaged in a section", replaced (goodText, name, funDamage) },
        { "a closing tag damaged", replaced (goodText, closing, unitDamage + closing) },
        { "both damages", replaced (replaced (goodText, name, funDamage), closing, unitDamage + closing) },
    };
    std::mt19937 random (69);
    for (int32_t i = 0; i < 200; ++i)
        rows.push_back ({ "mutation " + std::to_string (i), mutated (goodText, random) });

    // After a load while audio runs (only after a row that changed the
    // state), one render settles the rings.
    int32_t changed = 0;
    bool goodStateStands = true;
    for (const Row& row : rows)
    {
        SCOPED_TRACE (row.what);
        if (! goodStateStands)
        {
            ASSERT_EQ (plugin->setChunk (false, good), 1);
            renderImpulse (*plugin);
        }
        plugin->setChunk (false, bytesOf (row.chunk));
        goodStateStands = plugin->getChunk (false) == good && sameRender (renderImpulse (*plugin), reference);
        changed += goodStateStands ? 0 : 1;
        EXPECT_TRUE (goodStateStands);
    }
    std::printf ("state changed by %d of %zu bad chunks\n", changed, rows.size());
}

// A project saved where the program's vector file is, opened where it is
// not: the fall-back plays, and the chunk the host saves again is the one
// it gave; back where the file is, that chunk plays the program at the
// level it was saved with. (Each instance takes the chunk before its first
// resume, as a host reopening a project does.)
TEST_F (PluginStateChunk, AChunkWhoseVectorIsMissingHereIsKeptForTheMachineThatHasIt)
{
    const std::vector<uint8_t> saved = playingGoodState()->getChunk (false);
    const auto expectVector = [] (const std::vector<std::vector<double>>& output, const plugin_testing::ImpulseResponse& ir,
                                  double level) {
        for (size_t channel = 0; channel < 2; ++channel)
        {
            const std::vector<double>& vector = channel == 0 ? ir.left : ir.right;
            std::vector<double> expected (output[channel].size(), 0.0);
            for (size_t i = 0; i < vector.size(); ++i)
                expected[i] = level * vector[i];
            EXPECT_LT (plugin_testing::largestDifference (output[channel], expected, expected.size()), tolerance) << channel;
        }
    };

    const ModuleFolder without {keysWithoutFades()};
    std::filesystem::remove (without.temp.file ("Lib/Vectors/RoomB.wav"));
    auto elsewhere = startedWith (without, saved);
    expectVector (renderImpulse (*elsewhere), without.programs[0].ir, 1.0); // location 0 at its own level
    const std::vector<uint8_t> savedAgain = elsewhere->getChunk (false);
    EXPECT_EQ (textOf (savedAgain), textOf (saved));

    auto back = startedWith (folder, savedAgain);
    expectVector (renderImpulse (*back), folder.programs[1].ir, 0.5);
    EXPECT_EQ (back->getChunk (false), saved);

    // Another program chosen there: its own state from then on.
    plugin_testing::selectProgram (*elsewhere, 0);
    const std::string chosen = textOf (elsewhere->getChunk (false));
    EXPECT_NE (chosen.find ("<NAME> Room A </NAME>"), std::string::npos) << chosen;
}

} // namespace plugin_state_chunk_test
