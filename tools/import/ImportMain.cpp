// zorvan-import: makes a program of an impulse response and adds it to a
// plug-in's library (ResponseImport): by default the one the installed
// plug-ins play (import_tool::defaultLibrary, named in the first line), or
// the one of --library DIR. Prints one line per thing written
// and how to reach the program. --list shows the library's programs;
// --remove N or --remove NAME takes one out of the library's list again
// (--expect NAME: only when N holds that one). Exit codes: 0 done, 1 usage,
// 2 refused (the library is unchanged).
#include "foundation/Text.h"
#include "library/import/ResponseImport.h"
#include "tools/import/ImportTarget.h"

#include <charconv>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

namespace
{

constexpr int exitDone = 0;
constexpr int exitUsage = 1;
constexpr int exitRefused = 2;

const char* const usageText
    = "zorvan-import [options] RESPONSE\n"
      "zorvan-import [options] --true-stereo LEFT RIGHT\n"
      "Makes a program of an impulse response and adds it to a library of the plug-in.\n"
      "RESPONSE: any file libsndfile reads (WAV in PCM, float, A-law, mu-law or ADPCM, RF64, W64,\n"
      "  AIFF, AIFC, FLAC, Ogg Vorbis or Opus, CAF, AU, MP3) at any rate from 1 kHz to 768 kHz; a copy\n"
      "  the plug-in reads goes into the library (a WAV where the file is none, converted where the\n"
      "  plug-in's rate plans do not reach every host rate from the file's);\n"
      "  1 channel feeds both outputs, 2 channels play left to left and right to right, 4 channels\n"
      "  are true stereo in the order left to left, left to right, right to left, right to right\n"
      "  (4 channels marked as speakers or a sound field are refused).\n"
      "  --true-stereo LEFT RIGHT: two stereo files, the left input's and the right input's.\n"
      "  --library DIR      a plug-in folder holding ZORVAN2.XML (default: the library the installed plug-ins\n"
      "                     play: yours, ~/.local/share/zorvan, or that of a VST module installed in ~/.vst)\n"
      "  --name TEXT        the program's name (default: the file's name without extension)\n"
      "  --category A[/B[/C]]  up to three levels (default: IMP)\n"
      "  --description TEXT (default: where it came from, within the program page's 32 characters)\n"
      "  --location N       the memory location (default: the first free one after those in use)\n"
      "  --replace          a location in use takes the new program\n"
      "  --new              another program even when the library holds this response's already\n"
      "                     (by default an import of the same file with the same options reuses it)\n"
      "  --                 ends the options: what follows is a file, even when it starts with '-'\n";

// After the shaping options, which belong to an import.
const char* const removalUsageText
    = "zorvan-import [--library DIR] --list\n"
      "  shows the library's programs: each location with the program's name and its file\n"
      "zorvan-import [--library DIR] --remove N [--expect NAME]\n"
      "zorvan-import [--library DIR] --remove NAME\n"
      "  takes one program out of the library's list (those after it move up one location) and says\n"
      "  which went from where and what moved up; its files stay on disk.\n"
      "  N: the program at location N; with --expect NAME, only when N holds that program (else\n"
      "  nothing changes: another writer may have moved it).\n"
      "  NAME: the one program of that name or file stem (any case), as --list shows it; a name\n"
      "  that several programs have is refused (give the location and --expect).\n";

// Thrown for a command line that cannot be used; main turns it into exitUsage. Text stands for a
// refusal instead and leads to exitRefused in run.
struct Usage
{
    std::string message;
};

// The whole text must be a number: "12x" stops early, while "+3", an empty text and a value too
// large for int32_t come back as errors. "-1" passes, as no range is checked here.
int32_t locationOption (std::string_view text)
{
    int32_t value = 0;
    const auto [end, error] = std::from_chars (text.data (), text.data () + text.size (), value);
    if (error != std::errc () || end != text.data () + text.size ())
        throw Usage { "expected a whole number: " + std::string (text) };
    return value;
}

// Splits at every '/' and keeps empty parts: "A//B" gives "A", "" and "B", and an empty text gives
// one empty level. The number of levels is not limited here.
std::vector<std::string> categoryLevels (const std::string& text)
{
    std::vector<std::string> levels;
    size_t from = 0;
    while (true)
    {
        const size_t slash = text.find ('/', from);
        levels.push_back (text.substr (from, slash == std::string::npos ? std::string::npos : slash - from));
        if (slash == std::string::npos)
            return levels;
        from = slash + 1;
    }
}

struct Options
{
    // Filled while parsing, but used by run only when neither a removal nor a listing was asked
    // for.
    ImportRequest request;
    // Empty means that run picks the default library.
    std::string library;
    std::optional<RemovalRequest> removal; // --remove N or NAME, --expect NAME
    // Held apart until all arguments are read, because --expect may stand before the --remove it
    // belongs to.
    std::optional<std::string> expected; // --expect NAME
    bool list = false; // --list
};

// Decides whether --remove means a location or a name: "12" and "-3" are locations, "12a" and a
// lone "-" are names. A program named "2024" can therefore be removed only by its location.
bool isWholeNumber (std::string_view text)
{
    const std::string_view digits = text.starts_with ('-') ? text.substr (1) : text;
    return !digits.empty () && digits.find_first_not_of ("0123456789") == std::string_view::npos;
}

// Reads all arguments first and checks their combinations afterwards, so the options may come in
// any order. Throws Usage for whatever does not fit.
Options parseOptions (int argc, char** argv)
{
    Options options;
    ImportRequest& request = options.request;
    // Moves i on to the value, so that the loop does not read it as an option too. The next
    // argument is taken whatever it looks like: --name --new names the program "--new".
    const auto value = [&] (int& i, const std::string& option) -> std::string
    {
        if (i + 1 >= argc)
            throw Usage { option + ": needs a value" };
        return argv[++i];
    };
    bool optionsEnded = false;
    for (int i = 1; i < argc; ++i)
    {
        const std::string option = argv[i];
        if (optionsEnded)
        {
            request.responseFiles.push_back (option);
            continue;
        }
        if (option == "--")
        {
            optionsEnded = true;
            continue;
        }
        try
        {
            // Asked before the options below; true means the argument has been dealt with. Its
            // Text is rethrown as Usage, so that a bad shaping value ends with exitUsage like
            // other mistakes on the command line.
            if (import_tool::parseShapingOption (argc, argv, i, request))
                continue;
        }
        catch (const Text& error)
        {
            throw Usage { error.toStdString () };
        }
        if (option == "--library")
            options.library = value (i, option);
        else if (option == "--name")
            request.name = value (i, option);
        else if (option == "--category")
            request.categories = categoryLevels (value (i, option));
        else if (option == "--description")
            request.description = value (i, option);
        else if (option == "--location")
            request.location = locationOption (value (i, option));
        else if (option == "--replace")
            request.replace = true;
        else if (option == "--new")
            request.reuseEqualProgram = false;
        else if (option == "--remove")
        {
            const std::string which = value (i, option);
            // Starts afresh, so the last --remove wins: --remove 3 --remove Hall leaves a name and
            // no location behind.
            options.removal = RemovalRequest ();
            // A number too large for int32_t still counts as a location here, and locationOption
            // then rejects it instead of looking for a program of that name.
            if (isWholeNumber (which))
                options.removal->location = locationOption (which);
            else
                options.removal->name = which;
        }
        else if (option == "--expect")
            options.expected = value (i, option);
        else if (option == "--list")
            options.list = true;
        else if (option == "--true-stereo")
        {
            // The left input's file goes in first; the order in responseFiles is all that tells
            // the two apart.
            request.responseFiles.push_back (value (i, option));
            request.responseFiles.push_back (value (i, option));
        }
        else if (option.size () > 1 && option[0] == '-')
            throw Usage { option + ": unknown option" };
        else
            request.responseFiles.push_back (option);
    }
    if (options.removal && !request.responseFiles.empty ())
        throw Usage { "--remove takes no response file" };
    if (options.list && (options.removal || !request.responseFiles.empty ()))
        throw Usage { "--list takes no response file and no --remove" };
    // A removal by name is turned down here, because --expect uses the same name field to guard a
    // location.
    if (options.expected && !(options.removal && options.removal->location))
        throw Usage { "--expect NAME goes with --remove N" };
    // From here on a removal with both a location and a name is a conditional one; --remove alone
    // sets just one of them.
    if (options.expected)
        options.removal->name = options.expected;
    if (request.responseFiles.empty () && !options.removal && !options.list)
        throw Usage { "no response file given" };
    // Counts files from --true-stereo and bare arguments together, so --true-stereo A B C is
    // refused as well.
    if (request.responseFiles.size () > 2)
        throw Usage { "one response file, or --true-stereo LEFT.wav RIGHT.wav" };
    return options;
}

// Success is judged by the failure text, not by the list: a library without programs prints
// nothing and still returns exitDone.
int listPrograms (const ImportLibrary& library)
{
    std::string failure;
    const std::vector<LibraryProgram> programs = libraryPrograms (library, failure);
    if (!failure.empty ())
    {
        std::fprintf (stderr, "zorvan-import: %s\n", failure.c_str ());
        return exitRefused;
    }
    for (const LibraryProgram& program : programs)
        if (program.name.empty ())
            std::printf ("location %d: %s\n", program.location, program.fileName.c_str ());
        else
            std::printf ("location %d: \"%s\" (%s)\n", program.location, program.name.c_str (), program.fileName.c_str ());
    return exitDone;
}

// Parses, settles on a library, then lists, removes or imports. Results go to stdout and refusals
// to stderr. A Usage from parseOptions passes through to main.
int run (int argc, char** argv)
{
    // Help is recognised only as the sole argument, before any library is looked for.
    if (argc == 2 && (std::strcmp (argv[1], "--help") == 0 || std::strcmp (argv[1], "-h") == 0))
    {
        std::fputs (usageText, stdout);
        std::fputs (import_tool::shapingOptionsHelp, stdout);
        std::fputs (removalUsageText, stdout);
        return exitDone;
    }
    Options options = parseOptions (argc, argv);
    // Stays empty when --library is given; an empty folder later keeps the "library:" line from
    // being printed.
    import_tool::DefaultLibrary chosen;
    ImportLibrary library;
    // A Text from finding or opening the library is a refusal, not a usage mistake, hence the
    // separate handling here.
    try
    {
        // An empty value, as in --library "", counts as not given.
        if (options.library.empty ())
        {
            // Without --library: the library the installed plug-ins play, named first.
            chosen = import_tool::defaultLibrary ("/proc/self/exe");
            options.library = chosen.folder;
        }
        library = libraryOfFolder (options.library, SetupLog::off);
    }
    catch (const Text& error)
    {
        std::fprintf (stderr, "zorvan-import: %s\n", error.text ());
        return exitRefused;
    }
    // Returns before the call that removes or imports, so a listing never reaches it.
    if (options.list)
    {
        if (!chosen.folder.empty ())
            std::printf ("library: %s (%s)\n", chosen.folder.c_str (), chosen.whose.c_str ());
        return listPrograms (library);
    }
    // Both calls give an ImportResult, so refusal and report are handled once for both. A removal
    // takes precedence, and parseOptions has made sure that no response file came with it.
    const ImportResult result
        = options.removal ? removeFromLibrary (*options.removal, library) : importResponse (options.request, library);
    // Checked before anything is printed, so a refused import or removal leaves stdout empty.
    if (!result.done)
    {
        std::fprintf (stderr, "zorvan-import: %s\n", result.message.c_str ());
        return exitRefused;
    }
    if (!chosen.folder.empty ())
        std::printf ("library: %s (%s)\n", chosen.folder.c_str (), chosen.whose.c_str ());
    for (const std::string& line : result.report)
        std::printf ("%s\n", line.c_str ());
    if (!chosen.note.empty ())
        std::printf ("note: %s\n", chosen.note.c_str ());
    // Tells the user how to get a second copy, as an existing program was used instead of adding
    // one.
    if (result.reused)
        std::printf ("(--new adds another program of it)\n");
    return exitDone;
}

} // namespace

// Only a usage mistake arrives here as an exception to be reported; run returns the other exit
// codes itself.
int main (int argc, char** argv)
{
    try
    {
        return run (argc, argv);
    }
    catch (const Usage& usage)
    {
        std::fprintf (stderr, "zorvan-import: %s\nrun zorvan-import --help for the options\n", usage.message.c_str ());
        return exitUsage;
    }
}
