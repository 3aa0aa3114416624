/*
 * Runs a display server without an editor and hands its screen back as text. Input waits in the
 * event queue, the fake rack or the fake port until the server reads it, so a test runs an update
 * before it looks at the screen. The first call that needs the server builds it, which is why
 * options and early rack answers have to be in place before that. The golden runner drives the
 * same methods from a script file and returns the expected and actual screens without comparing
 * them.
 */
#include "tests/display/support/DisplayHarness.h"

#include "display/lcd/ScreenDump.h"
#include "tests/display/support/TestScreens.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <tuple>

namespace
{

constexpr const char* compactGlobal = "<SKIN><GLOBAL><DISPLAYMINICHARSY>10</DISPLAYMINICHARSY></GLOBAL></SKIN>";

std::string trimmed (const std::string& text)
{
    const size_t first = text.find_first_not_of (" \t\r");
    if (first == std::string::npos)
        return "";
    const size_t last = text.find_last_not_of (" \t\r");
    return text.substr (first, last - first + 1);
}

// Counts lines from 0. A negative index or one past the last line gives an empty string, the same
// as an empty line.
std::string lineOf (const std::string& text, int32_t index)
{
    std::istringstream lines (text);
    std::string line;
    for (int32_t i = 0; std::getline (lines, line); ++i)
        if (i == index)
            return line;
    return "";
}

} // namespace

CountedRef<SkinModel> makeSkinFromText (const std::string& romXml)
{
    char pattern[] = "/tmp/zorvan-skin-XXXXXX";
    const char* folder = mkdtemp (pattern);
    if (folder == nullptr)
        return SkinModel::load (makeCounted<MemoryPool>(), Text ("/nonexistent-skin"), CountedRef<FileStore>(), CountedRef<PatchList>(), Text (""));
    // The stream is a temporary that closes at the end of this statement, so the whole text is
    // written before the load below opens it. Empty text writes no file and leaves the folder
    // empty.
    if (! romXml.empty())
        std::ofstream (std::string (folder) + "/ROM.XML") << romXml;
    CountedRef<SkinModel> skin =
        SkinModel::load (makeCounted<MemoryPool>(), Text (folder), CountedRef<FileStore>(), CountedRef<PatchList>(), Text (""));
    std::error_code ignored;
    std::filesystem::remove_all (folder, ignored);
    return skin;
}

DisplayHarness::DisplayHarness() : DisplayHarness (Options())
{
}

// The later initialisers read options, not chosen, which has been moved from by then. This relies
// on options being declared before the fakes in the class.
DisplayHarness::DisplayHarness (Options chosen)
    : options (std::move (chosen)),
      fakeRack (std::make_unique<FakeRack> (options.engines)),
      fakePort (std::make_unique<FakePort>()),
      inputQueue (makeCounted<InputEventQueue>())
{
}

// Members go in reverse order of declaration, so the server is destroyed first, while the rack,
// port, queue and callback cell it was given still exist.
DisplayHarness::~DisplayHarness() = default;

DisplayServer& DisplayHarness::server()
{
    if (! displayServer)
    {
        const std::string skinText = ! options.romXml.empty() ? options.romXml : options.compact ? compactGlobal : "";
        // With withPort false the server gets no port even if options.port is set; otherwise a
        // null options.port means the harness's own FakePort. The harness itself is the host
        // context, which recordCallback casts back.
        displayServer = std::make_unique<DisplayServer> (*fakeRack, inputQueue, makeTestBlinkClock(), makeSkinFromText (skinText),
                                                         options.withPort ? (options.port != nullptr ? options.port : fakePort.get()) : nullptr, &callbackCell,
                                                         options.withHostContext ? this : nullptr, JobThread::none,
                                                         options.days != nullptr ? options.days : daysWhileBlinkIsOn);
    }
    return *displayServer;
}

// Static, because the callback cell holds a plain function pointer; the object comes back through
// the context that server() passed.
void DisplayHarness::recordCallback (void* context, int32_t code)
{
    static_cast<DisplayHarness*> (context)->callbackCodes.push_back (code);
}

void DisplayHarness::click (int32_t column, int32_t row, int32_t x, int32_t y, uint8_t press)
{
    InputEvent event;
    event.kind = InputEvent::lcdClick;
    event.press = press;
    event.a = column;
    event.b = row;
    event.c = x;
    event.d = y;
    inputQueue->push (event);
}

void DisplayHarness::pointer (int32_t x, int32_t y, bool held, uint8_t press)
{
    fakePort->setPointer (x, y, held, press);
}

void DisplayHarness::keys (const std::string& typed)
{
    for (const char c : typed)
    {
        InputEvent event;
        event.kind = InputEvent::key;
        // Going through uint8_t keeps bytes above 127 positive where char is signed: 0xE9 arrives
        // as 233, not -23.
        event.a = static_cast<uint8_t> (c);
        inputQueue->push (event);
    }
}

void DisplayHarness::knob (int32_t parameter, double value)
{
    fakeRack->setHostParameter (parameter, value);
}

void DisplayHarness::toggle (bool fromKickButton)
{
    InputEvent event;
    event.kind = InputEvent::toggle;
    event.a = fromKickButton ? 1 : 0;
    inputQueue->push (event);
}

void DisplayHarness::programButton (int32_t value, int32_t selectionRow, ProgramButtonFlags flags)
{
    InputEvent event;
    event.kind = InputEvent::programButton;
    event.a = value;
    event.b = selectionRow;
    event.setFlagByte (0, flags.memory ? 1 : 0);
    event.setFlagByte (1, flags.everySecond ? 1 : 0);
    event.setFlagByte (2, flags.gainNoMemory ? 1 : 0);
    event.setFlagByte (3, flags.latestOnly ? 1 : 0);
    inputQueue->push (event);
}

void DisplayHarness::extraButton (int32_t which)
{
    InputEvent event;
    event.kind = InputEvent::extraButton;
    event.a = which;
    inputQueue->push (event);
}

void DisplayHarness::wheel (int32_t distance)
{
    InputEvent event;
    event.kind = InputEvent::wheel;
    event.a = distance;
    inputQueue->push (event);
}

void DisplayHarness::update (bool editorOpen)
{
    server().update (editorOpen);
}

void DisplayHarness::runJobPass()
{
    server().runJobPass();
}

void DisplayHarness::leaveBoot()
{
    // A single answer repeats on later reads until it is replaced, so both conditions also hold
    // after the boot page. They are set before the first update, which acts on them.
    fakeRack->answerBool (46, {false}); // the cores have booted
    fakeRack->answerBool (41, {true});  // full pages
    update (false);                     // boot page: "BOOT" to the program page
    update (true);                      // enters it
}

std::string DisplayHarness::dump()
{
    return dumpText (server().screen());
}

std::string DisplayHarness::maps()
{
    return dumpMaps (server().screen());
}

std::string DisplayHarness::row (int32_t index)
{
    return lineOf (dump(), index);
}

std::string DisplayHarness::mapRow (int32_t index)
{
    return lineOf (maps(), index);
}

namespace
{

// "@3" or "@3,1": the indices an answer is keyed by (any when absent).
bool parseIndices (const std::string& text, int32_t& first, int32_t& second)
{
    first = second = FakeRack::anyIndex;
    if (text.empty())
        return true;
    if (text.front() != '@')
        return false;
    const size_t comma = text.find (',');
    // For "@12,4" the comma is at 3, so two characters from position 1 give 12 and the rest gives
    // 4. A part that isn't a number counts as 0.
    first = std::atoi (text.substr (1, comma == std::string::npos ? std::string::npos : comma - 1).c_str());
    if (comma != std::string::npos)
        second = std::atoi (text.substr (comma + 1).c_str());
    return true;
}

// "Piano | KEY | EP |": a location's name and categories, split at '|'.
FakeRack::Location parseLocation (int32_t number, const std::string& text)
{
    FakeRack::Location location;
    location.number = number;
    std::vector<std::string> parts;
    size_t start = 0;
    // Each part is stored before the end is tested, so there is at least one, and text ending in a
    // bar gives an empty last part: "Piano | KEY | EP |" splits into Piano, KEY, EP and "".
    for (size_t bar = text.find ('|'); ; bar = text.find ('|', start))
    {
        parts.push_back (trimmed (text.substr (start, bar == std::string::npos ? std::string::npos : bar - start)));
        if (bar == std::string::npos)
            break;
        start = bar + 1;
    }
    location.name = parts[0];
    for (size_t level = 0; level < 3 && level + 1 < parts.size(); ++level)
        location.categories[level] = parts[level + 1];
    return location;
}

} // namespace

bool DisplayHarness::goldenIsCompact (const std::string& path)
{
    // The whole file is scanned because the word may stand on any line. A file that can't be
    // opened counts as not compact, and runGolden then reports it.
    std::ifstream file (path);
    for (std::string line; std::getline (file, line);)
        if (trimmed (line) == "compact")
            return true;
    return false;
}

DisplayHarness::Golden DisplayHarness::runGolden (const std::string& path)
{
    Options options;
    options.compact = goldenIsCompact (path);
    DisplayHarness harness (options);
    return runGolden (path, harness);
}

// Reads the file line by line and carries out each step as it comes. The first malformed line ends
// the loop with its number in the error, and the screen is still dumped as it stood then.
DisplayHarness::Golden DisplayHarness::runGolden (const std::string& path, DisplayHarness& harness)
{
    Golden golden;
    std::ifstream file (path);
    if (! file)
    {
        golden.error = "cannot open " + path;
        return golden;
    }
    struct TextKey
    {
        PropertyId id;
        int32_t first;
        int32_t second;
        bool operator< (const TextKey& other) const
        {
            return std::tie (id, first, second) < std::tie (other.id, other.first, other.second);
        }
    };
    // Texts wait here until the next step because the rack replaces a key's whole list on each
    // call; sending them line by line would keep only the last. Lines after the last step are
    // therefore not sent.
    std::map<TextKey, std::vector<std::string>> texts; // answers in order
    std::vector<FakeRack::Location> locations;
    bool locationsChanged = false;
    std::string* expected = nullptr;
    std::string line;
    int32_t lineNumber = 0;
    // Records the error with the current line number but doesn't leave the loop; the loop
    // condition does that before the next line is handled.
    const auto fail = [&golden, &path, &lineNumber] (const std::string& why) {
        golden.error = path + ":" + std::to_string (lineNumber) + ": " + why;
    };
    while (std::getline (file, line) && golden.error.empty())
    {
        ++lineNumber;
        if (! line.empty() && line.back() == '\r')
            line.pop_back();
        // Rows are taken before trimming, since blanks between the bars are part of the screen:
        // "|AB  |" adds "AB  " and a newline.
        if (expected != nullptr && ! line.empty() && line.front() == '|')
        {
            // A lone bar is both the first and the last character, so the size is tested too; size
            // - 2 would wrap around for it.
            if (line.size() < 2 || line.back() != '|')
                fail ("a screen line ends with '|'");
            else
                *expected += line.substr (1, line.size() - 2) + "\n";
            continue;
        }
        const std::string text = trimmed (line);
        if (text.empty() || text.front() == '#')
            continue;
        if (text == "compact")
        {
            if (! harness.options.compact)
                fail ("a compact golden needs a compact harness");
            continue;
        }
        if (text == "screen" || text == "maps")
        {
            expected = text == "screen" ? &golden.expectedText : &golden.expectedMaps;
            continue;
        }
        // A colon marks an answer line, as no step contains one. Only the first counts, so "text
        // 12 : A: B" gives the answer "A: B".
        const size_t colon = text.find (':');
        if (colon != std::string::npos)
        {
            std::istringstream head (text.substr (0, colon));
            std::string type;
            std::string idText;
            std::string indexText;
            head >> type >> idText >> indexText;
            const int32_t id = std::atoi (idText.c_str());
            int32_t first = 0;
            int32_t second = 0;
            const std::string values = trimmed (text.substr (colon + 1));
            if (type == "location")
            {
                locations.push_back (parseLocation (id, text.substr (colon + 1)));
                locationsChanged = true;
                continue;
            }
            if (type == "info")
            {
                harness.rack().info = values;
                continue;
            }
            if (type == "folders")
            {
                harness.rack().engine (0).folderListCount = std::atoi (values.c_str());
                continue;
            }
            if (type == "midi")
            {
                std::istringstream slotValues (values);
                FakeRack::MidiSlot slot;
                int32_t learning = 0;
                if (! (slotValues >> learning >> slot.status >> slot.controller >> slot.channel >> slot.lastValue) || id < 0
                    || id >= 8)
                {
                    fail ("a MIDI slot 0 to 7 takes learning, status, controller, channel and value");
                    continue;
                }
                slot.learning = learning != 0;
                // Starts from the rack's present map so that slots set by earlier lines survive.
                std::vector<FakeRack::MidiSlot> slots = harness.rack().midiMap();
                slots.resize (8);
                slots[static_cast<size_t> (id)] = slot;
                harness.rack().setMidiSlots (std::move (slots));
                continue;
            }
            if (! parseIndices (indexText, first, second))
            {
                fail ("indices are written @first or @first,second");
                continue;
            }
            if (type == "text")
            {
                texts[TextKey {id, first, second}].push_back (values);
                continue;
            }
            // Numbers are read as doubles for all the types and converted afterwards. Reading
            // stops at the first word that isn't a number, so "1 2 x 3" gives 1 and 2.
            std::istringstream valueStream (values);
            std::vector<double> numbers;
            for (double v = 0; valueStream >> v;)
                numbers.push_back (v);
            if (type == "bool")
                harness.rack().answerBool (id, std::vector<bool> (numbers.begin(), numbers.end()), first, second);
            else if (type == "int" || type == "long")
            {
                std::vector<int32_t> whole (numbers.begin(), numbers.end());
                type == "int" ? harness.rack().answerInt (id, whole, first, second) : harness.rack().answerLong (id, whole, first, second);
            }
            else if (type == "short")
                harness.rack().answerShort (id, std::vector<int16_t> (numbers.begin(), numbers.end()), first, second);
            else if (type == "double")
                harness.rack().answerDouble (id, numbers, first, second);
            else
                fail ("unknown answer type " + type);
            continue;
        }
        // A step: the answers and locations given so far take effect first.
        for (const auto& [key, answers] : texts)
            harness.rack().answerText (key.id, answers, key.first, key.second);
        // Sending a list again would restart it at its first answer, so each is sent once.
        texts.clear();
        // Replacing the locations also clears the rack's filters and category list, so steps
        // without new locations leave them alone.
        if (locationsChanged)
            harness.rack().setLocations (locations);
        locationsChanged = false;
        std::istringstream step (text);
        std::string verb;
        std::string argument;
        std::string secondArgument;
        step >> verb >> argument >> secondArgument;
        // A step with wrong words falls through to the error at the end. The test for a second
        // number comes before click and knob, so "click 4" fails instead of clicking row 0.
        if (verb == "update" && (argument == "open" || argument == "closed"))
            harness.update (argument == "open");
        else if (verb == "job")
            harness.runJobPass();
        else if (verb == "load")
            harness.server().loadProgram (std::atoi (argument.c_str()));
        else if (verb == "mode")
            harness.server().enterMode (static_cast<int16_t> (std::atoi (argument.c_str())));
        else if (verb == "leave" && argument == "boot")
            harness.leaveBoot();
        else if ((verb == "click" || verb == "knob") && secondArgument.empty())
            fail ("two numbers follow " + verb);
        else if (verb == "click")
            harness.click (std::atoi (argument.c_str()), std::atoi (secondArgument.c_str()));
        else if (verb == "knob")
            harness.knob (std::atoi (argument.c_str()), std::atof (secondArgument.c_str()));
        else
            fail ("unknown step " + text);
    }
    // The dump shows the state after the last step, wherever the "screen" block stands in the
    // file.
    golden.actualText = harness.dump();
    // Without expected maps the actual ones stay empty too, so comparing the pair still succeeds.
    if (! golden.expectedMaps.empty())
        golden.actualMaps = harness.maps();
    return golden;
}
