#include "library/import/ResponseImport.h"

#include "foundation/Text.h"
#include "foundation/TextUtils.h"
#include "foundation/XmlDocument.h"
#include "foundation/XmlNode.h"
#include "library/import/CodePageText.h"
#include "library/import/ImportedProgram.h"
#include "library/import/AuditionCopies.h"
#include "library/import/ResponseFile.h"
#include "library/import/ResponsePicture.h"
#include "library/slots/LibraryTransaction.h"
#include "library/slots/SetupListUpdate.h"
#include "platform/os/OsFileNames.h"
#include "platform/os/OsFiles.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <new>

namespace
{

constexpr size_t programPageCharacters = 32; // the program page's line
constexpr int32_t factoryProgramButtons = 6; // the factory panel's buttons load locations 0 to 5
constexpr double largestImportGainDb = 60.0;

// A refusal on the way: the message the result carries.
struct ImportRefusal
{
    std::string message;
};

[[noreturn]] void refuseImport (const std::string& message) { throw ImportRefusal { message }; }

std::string decimals (double value, int decimals)
{
    char text[64];
    std::snprintf (text, sizeof text, "%.*f", decimals, value);
    return text;
}

// A gain to a tenth of a dB, its sign always shown ("+0.0 dB", never "+-0.0").
std::string signedDecibels (double db)
{
    const double shown = std::round (db * 10.0) / 10.0;
    std::string text = decimals (shown == 0.0 ? 0.0 : shown, 1);
    if (shown >= 0.0)
        text.insert (text.begin (), '+');
    return text + " dB";
}

std::string fileNameOfPath (const std::string& path) { return std::filesystem::path (path).filename ().string (); }

// The name of response file k as the user knows it: the one given for the
// first file (a kept audition's), else the file's own.
std::string shownFileNameOf (const ImportRequest& request, size_t k)
{
    return k == 0 && request.shownFileName ? *request.shownFileName : fileNameOfPath (request.responseFiles[k]);
}

// ---- Texts ----

// The user's texts that the library holds in other characters: said in one line.
struct CodePageChanges
{
    std::vector<std::pair<std::string, std::string>> changed; // as given, as kept (UTF-8)

    void note (const std::string& given, const std::string& kept)
    {
        const auto pair = std::make_pair (given, kept);
        if (std::find (changed.begin (), changed.end (), pair) == changed.end ())
            changed.push_back (pair);
    }

    std::string line () const
    {
        std::string text = "in the library's code page (Latin-1):";
        for (size_t k = 0; k < changed.size (); ++k)
            text += std::string (k == 0 ? " " : ", ") + "\"" + changed[k].first + "\" as \"" + changed[k].second + "\"";
        return text;
    }
};

std::string shownText (const Text& latin1);

// What becomes of a text that nothing readable is left of in the code page.
enum class Unreadable
{
    refused, // a name or a text the program shows
    taken, // a file name, which then takes the replacement stem
};

// A user's text in the library's code page: each character beyond it as its
// nearest Latin-1 form, control characters as blanks. Refused when it holds
// NUL, or (where it says so) when nothing readable is left of it.
Text codePageTextFor (
    const std::string& what, const std::string& utf8, CodePageChanges& changes, Unreadable unreadable = Unreadable::refused)
{
    const std::optional<NearestCodePageText> nearest = nearestCodePageText (utf8);
    if (!nearest)
        refuseImport (what + " \"" + utf8 + "\": holds NUL, which no text can hold");
    std::string latin1 = nearest->text.toStdString ();
    bool changed = nearest->changed;
    for (char& c : latin1)
    {
        const auto code = static_cast<unsigned char> (c);
        if (code < 0x20 || code == 0x7F || (code >= 0x80 && code < 0xA0))
            c = ' ', changed = true;
    }
    if (changed && !nearest->readable && unreadable == Unreadable::refused)
        refuseImport (what + " \"" + utf8 + "\": nothing readable is left of it in the library's code page (Latin-1)");
    const Text text { std::string_view (latin1) };
    if (changed)
        changes.note (utf8, shownText (text));
    return text;
}

// A text of the program (what: "name", "category"...) in the library's
// code page. The XML dialect of program files has no escapes and ends a
// value at '<': that character becomes '\xAB'.
Text programTextOf (const std::string& what, const std::string& utf8, CodePageChanges& changes)
{
    constexpr char leftGuillemet = '\xAB';
    std::string latin1 = codePageTextFor (what, utf8, changes).toStdString ();
    if (latin1.find ('<') == std::string::npos)
        return Text (std::string_view (latin1));
    std::replace (latin1.begin (), latin1.end (), '<', leftGuillemet);
    const Text text { std::string_view (latin1) };
    changes.note (utf8, shownText (text));
    return text;
}

// A file name for the library from a user's stem and extension (".wav",
// ".xml"; may be empty): its characters in the code page, those no file
// name should hold (separators, controls, wildcards) as '_', blanks and
// dots at the stem's ends dropped. A stem with nothing left of it ("",
// ".", "..", only separators) becomes replacementStem.
constexpr const char* replacementStem = "Response";

std::string cleanedFileText (const std::string& latin1)
{
    std::string text = latin1;
    for (char& c : text)
    {
        const auto code = static_cast<unsigned char> (c);
        if (code < 0x20 || code == 0x7F || (code >= 0x80 && code < 0xA0)
            || std::string_view ("/\\:*?\"<>|$").find (c) != std::string_view::npos)
            c = '_';
    }
    return text;
}

bool makesNoFileName (const std::string& cleanedStem) { return cleanedStem.find_first_not_of ('_') == std::string::npos; }

std::string trimmedStem (std::string stem)
{
    while (!stem.empty () && (stem.front () == ' ' || stem.front () == '.'))
        stem.erase (stem.begin ());
    while (!stem.empty () && (stem.back () == ' ' || stem.back () == '.'))
        stem.pop_back ();
    return stem;
}

Text libraryFileNameFor (
    const std::string& what, const std::string& utf8Stem, const std::string& extension, CodePageChanges& changes)
{
    const Text stemText = codePageTextFor (what, utf8Stem, changes, Unreadable::taken);
    const Text extensionText = codePageTextFor (what, extension, changes, Unreadable::taken);
    std::string stem = trimmedStem (cleanedFileText (stemText.toStdString ()));
    if (makesNoFileName (stem))
        stem = replacementStem;
    // Shortened to fit the disk's limit with its numbered variants.
    return LibraryTransaction::fittedFileName (Text (std::string_view (stem + cleanedFileText (extensionText.toStdString ()))));
}

// A file's name split as the library names files: the extension from the
// last '.' (not a leading one).
std::pair<std::string, std::string> splitFileName (const std::string& fileName)
{
    const size_t dot = fileName.rfind ('.');
    if (dot == std::string::npos || dot == 0)
        return { fileName, std::string () };
    return { fileName.substr (0, dot), fileName.substr (dot) };
}

// The program's name when none is given: the (first) file's stem, or the
// replacement when that makes no name.
std::string defaultProgramName (const std::string& responseFileName)
{
    const std::string stem = splitFileName (responseFileName).first;
    const std::optional<NearestCodePageText> nearest = nearestCodePageText (stem);
    const bool noName
        = !nearest || !nearest->readable || makesNoFileName (trimmedStem (cleanedFileText (nearest->text.toStdString ())));
    return noName ? std::string (replacementStem) : stem;
}

std::string shownText (const Text& latin1) { return os::latin1ToUtf8 (latin1.view ()); }

// ---- Options ----

int64_t microsFromUnits (double value, double scale) { return static_cast<int64_t> (std::llround (value * scale)); }

void checkImportOptions (const ImportRequest& request)
{
    if (request.responseFiles.empty () || request.responseFiles.size () > 2)
        refuseImport ("give one response file, or two (the left input's and the right input's) for true stereo");
    const auto finiteIn = [] (double value, double lowest, double highest)
    { return std::isfinite (value) && value >= lowest && value <= highest; };
    if (!finiteIn (request.predelayMs, 0.0, 10000.0))
        refuseImport ("--predelay " + decimals (request.predelayMs, 3) + ": expected 0 to 10000 ms");
    if (!finiteIn (request.startMs, 0.0, 3600000.0))
        refuseImport ("--start " + decimals (request.startMs, 3) + ": expected 0 ms or more");
    if (request.lengthSeconds && !(finiteIn (*request.lengthSeconds, 0.0, 3600.0) && *request.lengthSeconds > 0.0))
        refuseImport ("--length " + decimals (*request.lengthSeconds, 3) + ": expected a length above 0 s");
    if (!finiteIn (request.fadeOutSeconds, 0.0, 3600.0))
        refuseImport ("--fade-out " + decimals (request.fadeOutSeconds, 3) + ": expected 0 s or more");
    if (request.lengthSeconds && request.fadeOutSeconds > *request.lengthSeconds)
        refuseImport ("--fade-out " + decimals (request.fadeOutSeconds, 3) + " s is longer than --length "
            + decimals (*request.lengthSeconds, 3) + " s");
    if (request.gainDb && !finiteIn (*request.gainDb, -largestImportGainDb, largestImportGainDb))
        refuseImport ("--gain " + decimals (*request.gainDb, 2) + ": expected -60 to 60 dB");
    if (request.dryDb && !finiteIn (*request.dryDb, ImportedProgramSettings::silentDb, 0.0))
        refuseImport (
            "--dry " + decimals (*request.dryDb, 2) + ": expected -192.64 to 0 dB (the input at most at its own level)");
    if (request.categories.size () > 3)
        refuseImport ("a category has at most three levels");
    if (request.location && (*request.location < 0 || *request.location > ImportRequest::largestLocation))
        refuseImport ("location " + std::to_string (*request.location) + " is out of range (0 to "
            + std::to_string (ImportRequest::largestLocation) + ")");
}

// ---- The library's folders ----

void checkLibraryFolder (const Text& folder, const char* what)
{
    if (!os::isFolder (folder.view ()))
        refuseImport ("library " + std::string (what) + " " + shownText (folder) + ": missing (is this a library folder?)");
}

// ---- The response ----

struct ImportedResponse
{
    std::vector<ResponseFile> files;
    int64_t startMicros = 0; // the program's START: where the cut starts in the copies
    std::vector<ImportedSlot> slots;
    std::vector<std::vector<double>> faded; // the kept channels with the fade-out, for the level
    ResponsePaths paths;
};

std::vector<double> fadedAtTheEnd (const std::vector<double>& kept, int64_t fadeFrames)
{
    std::vector<double> faded = kept;
    const auto n = static_cast<int64_t> (faded.size ());
    const int64_t fade = std::min (fadeFrames, n);
    // The engine's fade: a line from 1 to 0 over the last fade samples.
    for (int64_t k = 0; k < fade && fade > 1; ++k)
        faded[static_cast<size_t> (n - fade + k)] *= 1.0 - static_cast<double> (k) / static_cast<double> (fade - 1);
    return faded;
}

ImportedResponse readImportedResponse (const ImportRequest& request, const ImportLibrary& library)
{
    ImportedResponse response;
    ResponseCut cut;
    cut.startMicros = microsFromUnits (request.startMs, 1000.0);
    if (request.lengthSeconds)
        cut.lengthMicros = microsFromUnits (*request.lengthSeconds, 1000000.0);
    // Every header first: what it tells is refused before a sample is read.
    std::vector<ResponseSource> sources;
    for (const std::string& path : request.responseFiles)
    {
        try
        {
            sources.push_back (ResponseSource::open (path));
        }
        catch (const Text& error)
        {
            refuseImport (error.toStdString ());
        }
    }
    const bool pair = sources.size () == 2;
    if (pair)
    {
        for (const ResponseSource& source : sources)
            if (source.channels () != 2)
                refuseImport (source.path () + ": " + std::to_string (source.channels ())
                    + (source.channels () == 1 ? " channel" : " channels")
                    + " (a true-stereo pair is two stereo files: the left input's to left and right, the right "
                      "input's)");
        if (sources[0].fileRateHz () != sources[1].fileRateHz ())
            refuseImport (sources[1].path () + ": " + std::to_string (sources[1].fileRateHz ()) + " Hz, the left input's file "
                + std::to_string (sources[0].fileRateHz ()) + " Hz (a pair has one rate)");
    }
    const int64_t predelayMicros = microsFromUnits (request.predelayMs, 1000.0);
    for (const ResponseSource& source : sources)
    {
        // The conversion's lead-in is no part of the file's length.
        const double seconds = source.playedSecondsFor (cut) + predelayMicros / 1e6;
        if (seconds * 1e6 > static_cast<double> (library.longestKernelMicros))
            refuseImport (source.path () + ": " + decimals (seconds, 3) + " s to play"
                + (predelayMicros > 0 ? std::string (" with the pre-delay") : std::string ())
                + ", longer than the engine's longest kernel of " + decimals (library.longestKernelMicros / 1e6, 3)
                + " s (LFREQD of the library's setup): shorten it with --length");
    }
    response.startMicros = sources.front ().startMicrosInCopy (cut.startMicros);
    for (ResponseSource& source : sources)
    {
        try
        {
            response.files.push_back (source.read (cut));
        }
        catch (const Text& error)
        {
            refuseImport (error.toStdString ());
        }
    }

    // The fade-out at the end of what plays, at the file's rate.
    const int32_t rate = response.files.front ().rateHz;
    const auto fadeFrames = static_cast<int64_t> (static_cast<double> (rate) * request.fadeOutSeconds);
    for (const ResponseFile& file : response.files)
        for (const std::vector<double>& channel : file.kept)
            response.faded.push_back (fadedAtTheEnd (channel, fadeFrames));
    response.paths.rateHz = rate;
    auto& path = response.paths.path;
    const auto channel = [&] (size_t k) { return &response.faded[k]; };
    const int32_t channels = response.files.front ().channelCount;
    if (pair)
    {
        // The left input's file: to left, to right; the right input's the same.
        path[0][0] = channel (0), path[0][1] = channel (1), path[1][0] = channel (2), path[1][1] = channel (3);
        response.slots
            = { { false, { { Text (), 1, 0 }, { Text (), 0, 2 } } }, { true, { { Text (), 1, 0 }, { Text (), 0, 2 } } } };
    }
    else if (channels == 4)
    {
        // Left to left, left to right, right to left, right to right.
        path[0][0] = channel (0), path[0][1] = channel (1), path[1][0] = channel (2), path[1][1] = channel (3);
        response.slots = { { false, { { Text (), 1, 4 } } }, { true, { { Text (), 3, 2 } } } };
    }
    else if (channels == 2)
    {
        path[0][0] = channel (0), path[1][1] = channel (1);
        response.slots = { { false, { { Text (), 0, 0 } } } };
    }
    else
    {
        path[0][0] = channel (0), path[1][1] = channel (0);
        response.slots = { { false, { { Text (), 0, 0 } } } };
    }
    return response;
}

// ---- Files ----

// A name in a folder for a new file (LibraryTransaction::freeName): the
// name itself or the stem with "-2", "-3"... before the extension; a file
// already there with the same bytes is the one to use (reused).
LibraryTransaction::FreeName freeFileNameFor (const LibraryTransaction& writing, const Text& folder, const Text& name,
    LibraryTransaction::NameUse use, const std::string* sameBytes)
{
    const std::optional<LibraryTransaction::FreeName> free = writing.freeName (folder, name, use, sameBytes);
    if (!free)
        refuseImport ("no free name for " + shownText (name) + " in " + shownText (folder) + " (up to \"" + shownText (name)
            + "\" numbered " + std::to_string (LibraryTransaction::largestNameNumber) + " are taken)");
    return *free;
}

// A new file in the library; a refusal when it cannot be made.
void writeNewFile (LibraryTransaction& writing, const Text& folder, const Text& name, std::string_view bytes)
{
    const LibraryTransaction::MadeFile made = writing.createFile (folder, name, bytes);
    if (!made.done)
        refuseImport (shownText (made.unwritablePath.isEmpty () ? made.path : made.unwritablePath) + ": cannot be written ("
            + (made.reason.empty () ? std::string ("unknown reason") : made.reason)
            + (made.nameTaken ? ")" : "; is the library folder read-only or full?)"));
}

// ---- Where the program goes ----

// The location asked for, or the first free one, in the list as listed.
int32_t chooseImportLocation (const ImportRequest& request, const ListLocations& listed, const Text& listPath)
{
    if (!listed.readable)
        refuseImport (shownText (listed.message));
    const bool inUse = request.location
        && std::find (listed.locations.begin (), listed.locations.end (), *request.location) != listed.locations.end ();
    if (inUse && !request.replace)
        refuseImport (
            "location " + std::to_string (*request.location) + " holds a program already (give --replace to put this one there)");
    const int32_t firstFree = static_cast<int32_t> (listed.locations.size ());
    if (request.location && !inUse && *request.location != firstFree)
        refuseImport ("location " + std::to_string (*request.location)
            + " cannot be reached: the list places its programs one after the "
              "other, so the next free location is "
            + std::to_string (firstFree));
    if (request.location)
        return *request.location;
    if (firstFree > ImportRequest::largestLocation)
        refuseImport ("the library's list " + shownText (listPath) + " has no free location left");
    return firstFree;
}

std::string howToReachLine (int32_t location)
{
    std::string line = "reach it: the list page at location " + std::to_string (location);
    if (location < factoryProgramButtons)
        line += ", program button " + std::to_string (location + 1);
    line += ", MIDI ";
    if (location >= 100)
        line += "bank select (controller 32) " + std::to_string (location / 100) + " then ";
    line += "program change " + std::to_string (location % 100);
    return line + " (in a host that loads the plug-in after this import)";
}

std::string importLevelLine (const LevelEstimate& level, bool normalised, std::optional<double> extraGainDb)
{
    std::string how = normalised ? "normalised" : "the file's own level";
    if (extraGainDb)
        how += (normalised ? " " + signedDecibels (level.normalisingGainDb) : std::string ()) + ", --gain "
            + signedDecibels (*extraGainDb);
    return std::string ("level: gain ") + signedDecibels (level.gainDb) + " (" + how
        + (level.peakLimited ? ", held below -1 dBFS peak)" : ")") + ": pink noise at -18 dBFS RMS plays at "
        + decimals (level.outputRmsDb, 1) + " dBFS RMS, peak " + decimals (level.outputPeakDb, 1) + " dBFS";
}

// The program's texts; a text the library cannot hold is refused before
// any file is read.
void setProgramTexts (const ImportRequest& request, ImportedProgramSettings& settings, CodePageChanges& changes)
{
    const std::string firstFile = shownFileNameOf (request, 0);
    settings.name = programTextOf ("name", request.name.value_or (defaultProgramName (firstFile)), changes);
    if (settings.name.trim ().isEmpty ())
        refuseImport ("the program needs a name (--name)");
    const std::vector<std::string> categories
        = request.categories.empty () ? std::vector<std::string> { "IMP" } : request.categories;
    for (size_t level = 0; level < categories.size (); ++level)
        settings.categories[level] = programTextOf ("category", categories[level], changes);
    settings.description
        = programTextOf ("description", request.description.value_or (defaultDescription (firstFile)), changes);
}

// The shaping, as the program's slots take it.
void setShaping (const ImportRequest& request, const ImportLibrary& library, const ImportedResponse& response,
    ImportedProgramSettings& settings)
{
    settings.dryDb = request.dryDb;
    settings.startMicros = response.startMicros;
    settings.predelayMicros = microsFromUnits (request.predelayMs, 1000.0);
    settings.fadeOutMicros = microsFromUnits (request.fadeOutSeconds, 1000000.0);
    // With a length given the kernel ends there, the fade-out ending on it;
    // else a millisecond beyond the longest file holds its converted copy.
    int64_t longestKept = 0;
    int64_t longestFile = 0;
    for (const ResponseFile& file : response.files)
    {
        longestKept = std::max (longestKept, static_cast<int64_t> (std::ceil (file.keptSeconds () * 1e6)));
        longestFile
            = std::max (longestFile, static_cast<int64_t> (std::ceil (static_cast<double> (file.frames) * 1e6 / file.rateHz)));
    }
    const int64_t played = request.lengthSeconds ? microsFromUnits (*request.lengthSeconds, 1000000.0) : longestKept + 1000;
    settings.lengthMicros = std::min (settings.predelayMicros + played, library.longestKernelMicros);
    // Past any peak the loader could find in a file (it searches the whole
    // file from its start): every file plays from its first sample.
    settings.alignOffsetMicros = longestFile + 1000000;
}

// The program's slots, naming the library's copies of the files.
void nameCopies (const ImportedResponse& response, const std::vector<Text>& libraryNames, ImportedProgramSettings& settings)
{
    settings.slots = response.slots;
    // A pair's swapped slot reads the right input's file first.
    for (ImportedSlot& slot : settings.slots)
        for (size_t k = 0; k < slot.files.size (); ++k)
            slot.files[k].fileName = libraryNames[response.files.size () == 2 ? (slot.swapsInputs ? 1 - k : k) : 0];
}

// The files' copies in the vector folder (a free name, or the equal file
// already there), named in the program's slots; a line for each.
void copyResponses (const ImportedResponse& response, const Text& vectorFolder, const std::vector<Text>& copyNames,
    LibraryTransaction& writing, ImportedProgramSettings& settings, ImportResult& result)
{
    std::vector<Text> libraryNames;
    for (size_t k = 0; k < response.files.size (); ++k)
    {
        const ResponseFile& file = response.files[k];
        const LibraryTransaction::FreeName copy
            = freeFileNameFor (writing, vectorFolder, copyNames[k], LibraryTransaction::NameUse::file, &file.bytes);
        if (!copy.equalFile)
            writeNewFile (writing, vectorFolder, copy.name, file.bytes);
        libraryNames.push_back (copy.name);
        result.copyNames.push_back (shownText (copy.name));
        result.vectorFiles.push_back (shownText (vectorFolder + copy.name));
        result.report.push_back ("vector: " + result.vectorFiles.back () + " (" + file.format + ", "
            + std::to_string (file.channelCount) + (file.channelCount > 1 ? " channels, " : " channel, ")
            + std::to_string (file.fileRateHz) + " Hz; " + (file.copiedAsItIs ? std::string () : file.copyNote + "; ")
            + (copy.equalFile ? "the same file was there already)" : "copied)"));
    }
    nameCopies (response, libraryNames, settings);
}

// The program an earlier import of the same response made, when the
// library still holds it unchanged: every copy of the response found (an
// equal file under the copy's name or a free-name variant of it), the
// program file this import would write found byte for byte under its name
// or a variant, and that file listed.
struct EqualProgram
{
    int32_t location = -1;
    Text programFile; // in the program folder
    std::vector<Text> copies; // in the vector folder
};

std::optional<EqualProgram> equalListedProgram (const LibraryTransaction& writing, const ListLocations& listed,
    const ImportedResponse& response, const Text& vectorFolder, const std::vector<Text>& copyNames, const Text& programFolder,
    const Text& programFileName, ImportedProgramSettings settings)
{
    EqualProgram equal;
    for (size_t k = 0; k < response.files.size (); ++k)
    {
        const std::optional<LibraryTransaction::FreeName> copy
            = writing.freeName (vectorFolder, copyNames[k], LibraryTransaction::NameUse::file, &response.files[k].bytes);
        if (!copy || !copy->equalFile)
            return std::nullopt;
        equal.copies.push_back (copy->name);
    }
    nameCopies (response, equal.copies, settings);
    const std::string text = importedProgramText (settings).toStdString ();
    const std::optional<LibraryTransaction::FreeName> program
        = writing.freeName (programFolder, programFileName, LibraryTransaction::NameUse::program, &text);
    if (!program || !program->equalFile)
        return std::nullopt;
    equal.programFile = program->name;
    const Text stem = pathFileName (program->name, true).upper ();
    for (size_t k = 0; k < listed.locations.size () && k < listed.fileNames.size (); ++k)
        if (pathFileName (listed.fileNames[k].trim (), true).upper () == stem)
        {
            equal.location = listed.locations[k];
            return equal;
        }
    return std::nullopt;
}

std::string layoutName (const ImportedResponse& response)
{
    if (response.files.size () == 2)
        return "true stereo from two files";
    const int32_t channels = response.files.front ().channelCount;
    return channels == 4 ? "true stereo" : channels == 2 ? "stereo" : "mono";
}

// The result of an import that found its program made before.
ImportResult reusedProgramResult (const EqualProgram& equal, const ImportedProgramSettings& settings, const LevelEstimate& level,
    const Text& programFolder, const Text& vectorFolder)
{
    ImportResult result;
    result.done = true;
    result.reused = true;
    result.location = equal.location;
    result.name = shownText (settings.name);
    result.programFile = shownText (programFolder + equal.programFile);
    for (const Text& copy : equal.copies)
        result.vectorFiles.push_back (shownText (vectorFolder + copy));
    result.level = level;
    result.report.push_back ("location " + std::to_string (equal.location) + ": \"" + result.name
        + "\", the program this response made before (nothing written)");
    result.report.push_back ("program: " + result.programFile);
    result.report.push_back (howToReachLine (equal.location));
    return result;
}

// A copy's name with the extension of the WAV the import writes.
Text withWaveExtension (const Text& name)
{
    const auto [stem, extension] = splitFileName (name.toStdString ());
    return LibraryTransaction::fittedFileName (Text (std::string_view (stem + ".wav")));
}

// How long the response plays: seconds, or samples for the shortest.
std::string playedLength (const ResponseFile& file)
{
    constexpr double shortestInSeconds = 0.01;
    if (file.playedSeconds () >= shortestInSeconds)
        return decimals (file.playedSeconds (), 3) + " s";
    const int64_t frames = file.keptFrames () - file.keptLeadInFrames;
    return std::to_string (frames) + (frames == 1 ? " sample" : " samples") + " at " + std::to_string (file.rateHz) + " Hz";
}

// Which channel of which file plays which path: L->R is the left input to the right output.
std::string pathsLine (const ImportedResponse& response, const ImportRequest& request)
{
    const auto from = [&] (size_t file, int32_t channel)
    {
        const std::string name = response.files.size () == 2 ? shownFileNameOf (request, file) + " " : "";
        return name + "channel " + std::to_string (channel);
    };
    const int32_t channels = response.files.front ().channelCount;
    if (response.files.size () == 2)
        return "paths: L\u2192L " + from (0, 1) + ", L\u2192R " + from (0, 2) + ", R\u2192L " + from (1, 1) + ", R\u2192R "
            + from (1, 2);
    if (channels == 4)
        return "paths: L\u2192L " + from (0, 1) + ", L\u2192R " + from (0, 2) + ", R\u2192L " + from (0, 3) + ", R\u2192R "
            + from (0, 4);
    if (channels == 2)
        return "paths: L\u2192L " + from (0, 1) + ", R\u2192R " + from (0, 2);
    return "paths: L\u2192L and R\u2192R " + from (0, 1);
}

// The gain the program plays at: the rule's (unless --no-normalise), with
// --gain on top. A response whose rule would raise it by more than 60 dB
// is noise, not a response: refused unless --gain or --no-normalise says
// what to do with it.
LevelEstimate importLevel (const ImportRequest& request, const ImportedResponse& response)
{
    constexpr double largestNormalisingGainDb = 60.0;
    LevelEstimate level;
    try
    {
        const double gainDb = request.gainDb.value_or (0.0);
        level = request.normalise ? estimateLevel (response.paths, gainDb) : levelAtGain (response.paths, gainDb);
    }
    catch (const Text& error)
    {
        refuseImport (request.responseFiles.front () + ": " + error.toStdString ());
    }
    if (request.normalise && !request.gainDb && level.normalisingGainDb > largestNormalisingGainDb)
    {
        double peakDb = -HUGE_VAL;
        for (const ResponseFile& file : response.files)
            peakDb = std::max (peakDb, file.keptPeakDb ());
        refuseImport (request.responseFiles.front () + ": only noise at " + decimals (peakDb, 0)
            + " dBFS: no response to normalise (its level would rise by " + signedDecibels (level.normalisingGainDb)
            + "; --gain or --no-normalise takes it as it is)");
    }
    if (!std::isfinite (level.gainDb))
        refuseImport (request.responseFiles.front () + ": no level to compute a gain from");
    return level;
}

// What an import or an audition has made ready before it writes: the
// program's texts and settings, the names, the response read and its level.
struct PreparedImport
{
    ImportedProgramSettings settings;
    CodePageChanges codePageChanges;
    std::vector<Text> copyNames; // in the vector folder, as the files' names give them
    Text programFileName;
    ImportedResponse response;
    LevelEstimate level;
    Text programFolder;
    Text vectorFolder;
};

PreparedImport prepareImport (const ImportRequest& request, const ImportLibrary& library)
{
    checkImportOptions (request);
    PreparedImport prepared;
    ImportedProgramSettings& settings = prepared.settings;
    CodePageChanges& codePageChanges = prepared.codePageChanges;
    setProgramTexts (request, settings, codePageChanges);
    std::vector<Text>& copyNames = prepared.copyNames;
    for (size_t k = 0; k < request.responseFiles.size (); ++k)
    {
        // The stem as the user knows the file, the extension the file's own.
        const std::string stem = splitFileName (shownFileNameOf (request, k)).first;
        const std::string extension = splitFileName (fileNameOfPath (request.responseFiles[k])).second;
        copyNames.push_back (libraryFileNameFor ("file name", stem, extension, codePageChanges));
    }
    prepared.programFileName = libraryFileNameFor (
        "name", request.name.value_or (defaultProgramName (shownFileNameOf (request, 0))), ".xml", codePageChanges);

    prepared.programFolder = library.dataFolder + library.programSubPath;
    prepared.vectorFolder = library.dataFolder + library.vectorSubPath;
    checkLibraryFolder (library.dataFolder, "folder");
    checkLibraryFolder (prepared.programFolder, "program folder");
    checkLibraryFolder (prepared.vectorFolder, "vector folder");
    checkLibraryFolder (library.dataFolder + library.setupSubPath, "setup list folder");
    // A location asked for is checked before any file is read (and again
    // under the list's lock), unless an equal program may stand there.
    if (request.location && !request.reuseEqualProgram)
        chooseImportLocation (request, locationsInList (library.listPath (), 0), library.listPath ());

    prepared.response = readImportedResponse (request, library);
    // A copy the import writes is a WAV, whatever the file was.
    for (size_t k = 0; k < copyNames.size (); ++k)
        if (!prepared.response.files[k].copiedAsItIs)
            copyNames[k] = withWaveExtension (copyNames[k]);
    prepared.level = importLevel (request, prepared.response);
    settings.outputGainDb = prepared.level.gainDb;
    setShaping (request, library, prepared.response, settings);
    return prepared;
}

// The picture of what the program plays: each path's kept samples, faded.
ResponsePicture pictureOfResponse (const ImportedResponse& response)
{
    const auto& path = response.paths.path;
    std::vector<PicturedPath> paths;
    if (path[0][1] != nullptr || path[1][0] != nullptr)
        paths = { { "L>L", path[0][0] }, { "L>R", path[0][1] }, { "R>L", path[1][0] }, { "R>R", path[1][1] } };
    else if (path[0][0] == path[1][1])
        paths = { { "L+R", path[0][0] } };
    else
        paths = { { "L>L", path[0][0] }, { "R>R", path[1][1] } };
    return pictureOf (paths, response.paths.rateHz);
}

// What the response is and how it plays, as data for its readers.
void describeResponse (const PreparedImport& prepared, ImportResult& result)
{
    const ResponseFile& first = prepared.response.files.front ();
    result.name = shownText (prepared.settings.name);
    result.layout = layoutName (prepared.response);
    result.lengthSeconds = first.keptSeconds ();
    result.lengthText = playedLength (first);
    result.fileFormat = first.format;
    result.channels = first.channelCount;
    result.fileRateHz = first.fileRateHz;
    result.playRateHz = first.rateHz;
    result.copyNote = first.copyNote;
    result.level = prepared.level;
    result.picture = pictureOfResponse (prepared.response);
}

ImportResult importOrRefuse (const ImportRequest& request, const ImportLibrary& library)
{
    PreparedImport prepared = prepareImport (request, library);
    ImportedProgramSettings& settings = prepared.settings;
    const CodePageChanges& codePageChanges = prepared.codePageChanges;
    const std::vector<Text>& copyNames = prepared.copyNames;
    const Text& programFileName = prepared.programFileName;
    const Text& programFolder = prepared.programFolder;
    const Text& vectorFolder = prepared.vectorFolder;
    const ImportedResponse& response = prepared.response;
    const LevelEstimate& level = prepared.level;

    // From here to the list's entry, no other writer of the library runs:
    // the location and the names are chosen, the files made, the entry
    // spliced in; a refusal on the way removes what this import made.
    LibraryTransaction writing (library.listPath (), { programFolder, vectorFolder });
    if (!writing.isOpen ())
        refuseImport (shownText (writing.failure ()));
    const ListLocations listed = writing.listed ();
    if (request.reuseEqualProgram)
    {
        const std::optional<EqualProgram> equal
            = equalListedProgram (writing, listed, response, vectorFolder, copyNames, programFolder, programFileName, settings);
        if (equal && (!request.location || *request.location == equal->location))
        {
            ImportResult reused = reusedProgramResult (*equal, settings, level, programFolder, vectorFolder);
            describeResponse (prepared, reused);
            for (const Text& copy : equal->copies)
                reused.copyNames.push_back (shownText (copy));
            for (const Text& note : writing.leftoverNotes ())
                reused.report.push_back ("note: " + shownText (note));
            return reused;
        }
    }
    const int32_t location = chooseImportLocation (request, listed, library.listPath ());
    ImportResult result;
    copyResponses (response, vectorFolder, copyNames, writing, settings, result);
    const LibraryTransaction::FreeName programFile
        = freeFileNameFor (writing, programFolder, programFileName, LibraryTransaction::NameUse::program, nullptr);
    writeNewFile (writing, programFolder, programFile.name, importedProgramText (settings).view ());
    ListedProgram entry;
    entry.fileName = programFile.name;
    const ListUpdateResult added
        = writing.addToList (entry, location, request.replace ? ExistingEntry::replace : ExistingEntry::refuse);
    if (!added.done)
        refuseImport (shownText (added.message));

    result.done = true;
    result.location = added.location;
    describeResponse (prepared, result);
    result.programFile = shownText (programFolder + programFile.name);
    result.report.insert (result.report.begin (),
        "location " + std::to_string (added.location) + ": \"" + result.name + "\" (" + layoutName (response) + ", "
            + playedLength (response.files.front ()) + ")");
    result.report.push_back ("program: " + result.programFile);
    result.report.push_back ("list: " + shownText (library.listPath ()));
    result.report.push_back (pathsLine (response, request));
    if (!codePageChanges.changed.empty ())
        result.report.push_back (codePageChanges.line ());
    result.report.push_back (importLevelLine (level, request.normalise, request.gainDb));
    if (level.outputPeakDb > LevelEstimate::peakCeilingDb)
        result.report.push_back ("warning: with --gain " + signedDecibels (request.gainDb.value_or (0.0))
            + " pink noise at -18 dBFS RMS plays at " + decimals (level.outputRmsDb, 1) + " dBFS RMS, its peak at "
            + decimals (level.outputPeakDb, 1) + " dBFS: louder than full scale allows, it will clip");
    const double keptMicros = response.files.front ().keptSeconds () * 1e6;
    if (library.rateConversionMicros < 9000000 && static_cast<double> (library.rateConversionMicros) < keptMicros)
        result.report.push_back ("note: the library's setup (RATECONVERSION) keeps a response this long at its own rate of "
            + std::to_string (response.paths.rateHz) + " Hz at other host rates");
    result.report.push_back (howToReachLine (added.location));
    for (const Text& note : writing.leftoverNotes ())
        result.report.push_back ("note: " + shownText (note));
    return result;
}

// An audition: the response's copy in the auditions folder (made, or the
// equal one found), the program that plays it as text, nothing listed.
ImportResult auditionOrRefuse (const ImportRequest& request, const ImportLibrary& library)
{
    PreparedImport prepared = prepareImport (request, library);
    ImportResult result;
    std::vector<Text> programNames;
    for (size_t k = 0; k < prepared.response.files.size (); ++k)
    {
        const ResponseFile& file = prepared.response.files[k];
        const auto [stem, extension] = splitFileName (prepared.copyNames[k].toStdString ());
        const Text name = audition_copies::copyNameFor (Text (std::string_view (stem)), Text (std::string_view (extension)), file.bytes);
        const audition_copies::WrittenCopy copy = audition_copies::writeCopy (prepared.vectorFolder, name, file.bytes);
        if (!copy.done)
            refuseImport (copy.failure);
        programNames.push_back (Text (audition_copies::subFolder) + name);
        result.vectorFiles.push_back (shownText (copy.path));
        result.copyNames.push_back (shownText (programNames.back ()));
        result.report.push_back ("copy: " + result.vectorFiles.back () + " (" + file.format + ", "
            + std::to_string (file.channelCount) + (file.channelCount > 1 ? " channels, " : " channel, ")
            + std::to_string (file.fileRateHz) + " Hz; " + (file.copiedAsItIs ? std::string () : file.copyNote + "; ")
            + (copy.wasThere ? "the same copy was there already)" : "copied)"));
    }
    nameCopies (prepared.response, programNames, prepared.settings);
    result.programText = importedProgramText (prepared.settings).toStdString ();
    result.done = true;
    result.audition = true;
    describeResponse (prepared, result);
    result.report.insert (result.report.begin (),
        "audition: \"" + result.name + "\" (" + result.layout + ", " + result.lengthText + "), not in the library's list");
    result.report.push_back (pathsLine (prepared.response, request));
    if (!prepared.codePageChanges.changed.empty ())
        result.report.push_back (prepared.codePageChanges.line ());
    result.report.push_back (importLevelLine (prepared.level, request.normalise, request.gainDb));
    // The folder stays bounded: what no program names and nobody used goes.
    audition_copies::clean (prepared.vectorFolder, prepared.programFolder);
    return result;
}

// The first `count` characters of a UTF-8 text (a byte that does not
// continue a character starts one).
std::string firstCharacters (const std::string& utf8, size_t count)
{
    size_t starts = 0;
    for (size_t i = 0; i < utf8.size (); ++i)
        if ((static_cast<unsigned char> (utf8[i]) & 0xC0) != 0x80 && ++starts > count)
            return utf8.substr (0, i);
    return utf8;
}

// ---- Removal ----

// A listed program: its location, its file and the name its file gives.
struct NamedProgram
{
    int32_t location = -1;
    Text fileName; // as the list gives it
    Text name; // the program file's NAME; empty when it gives none
};

// The NAME of a plain program file (a list's entry without an extension
// names the .xml); empty for a package or a file that cannot be read.
Text programNameIn (const Text& programFolder, const Text& fileName)
{
    constexpr size_t largestProgramBytes = 16u << 20;
    const Text file = fileName.trim ();
    const Text path = programFolder + file + (pathFileName (file, true) == pathFileName (file, false) ? ".xml" : "");
    std::string bytes;
    std::string failure;
    if (os::readRegularFile (path.view (), largestProgramBytes, bytes, failure) != os::RegularRead::read)
        return Text ();
    try
    {
        XmlDocument document;
        const XmlNode* root = document.parseText (Text (std::string_view (bytes)));
        const XmlNode* program = root != nullptr ? root->findChild (Text ("PROGRAM")) : nullptr;
        return program != nullptr ? program->getString (Text ("NAME")).trim () : Text ();
    }
    catch (const Text&)
    {
    }
    catch (const std::bad_alloc&)
    {
    }
    return Text ();
}

std::vector<NamedProgram> namedPrograms (const ListLocations& listed, const Text& programFolder)
{
    std::vector<NamedProgram> programs;
    for (size_t k = 0; k < listed.locations.size () && k < listed.fileNames.size (); ++k)
        programs.push_back ({ listed.locations[k], listed.fileNames[k], programNameIn (programFolder, listed.fileNames[k]) });
    return programs;
}

// A program as a removal's lines name it: "Hall" (Hall.xml).
std::string shownProgram (const NamedProgram& program)
{
    const std::string file = shownText (program.fileName.trim ());
    if (program.name.isEmpty ())
        return file;
    std::string shown = "\"";
    shown += shownText (program.name);
    shown += "\" (";
    shown += file;
    shown += ")";
    return shown;
}

// Whether a user's text names the program: its name or its file's stem,
// compared as the library compares them (trimmed, any case).
bool namesProgram (const std::optional<Text>& wanted, const NamedProgram& program)
{
    if (!wanted)
        return false;
    const Text key = wanted->trim ().upper ();
    return !key.isEmpty ()
        && (key == pathFileName (program.fileName.trim (), true).upper () || key == program.name.trim ().upper ());
}

// The line that says what went from where, and what moved up.
std::string removalLine (const std::vector<NamedProgram>& before, size_t removed, const Text& listName)
{
    constexpr size_t namedMoves = 5;
    const NamedProgram& gone = before[removed];
    std::string line = "location " + std::to_string (gone.location) + ": " + shownProgram (gone) + " is out of the setup list "
        + shownText (listName);
    const size_t after = before.size () - removed - 1;
    if (after == 0)
        return line + "; nothing moved up (it was the last)";
    line += "; moved up one location:";
    for (size_t k = removed + 1; k < before.size () && k <= removed + namedMoves; ++k)
        line += std::string (k == removed + 1 ? " " : ", ") + shownProgram (before[k]) + " " + std::to_string (before[k].location)
            + " to " + std::to_string (before[k].location - 1);
    if (after > namedMoves)
    {
        const int32_t first = before[removed + namedMoves + 1].location;
        const int32_t last = before.back ().location;
        line += ", and " + std::to_string (after - namedMoves) + " more (locations " + std::to_string (first) + " to "
            + std::to_string (last) + " are now " + std::to_string (first - 1) + " to " + std::to_string (last - 1) + ")";
    }
    return line;
}

// The location a removal takes out, chosen under the list's lock: the one
// asked for (holding the expected program, when one is named), or the one
// program the name names.
size_t chooseRemoval (const RemovalRequest& request, const std::vector<NamedProgram>& programs, const Text& listName)
{
    const std::optional<Text> wanted = request.name ? codePageTextOf (*request.name) : std::nullopt;
    if (request.location)
    {
        const auto at = std::find_if (programs.begin (), programs.end (),
            [&] (const NamedProgram& program) { return program.location == *request.location; });
        if (at == programs.end ())
            refuseImport ("location " + std::to_string (*request.location) + " holds no program of the setup list "
                + shownText (listName) + ": nothing removed");
        if (request.name && !namesProgram (wanted, *at))
            refuseImport ("location " + std::to_string (*request.location) + " holds " + shownProgram (*at) + ", not \""
                + *request.name + "\": nothing removed");
        return static_cast<size_t> (at - programs.begin ());
    }
    std::vector<size_t> matches;
    for (size_t k = 0; k < programs.size (); ++k)
        if (namesProgram (wanted, programs[k]))
            matches.push_back (k);
    if (matches.empty ())
        refuseImport ("no program of the setup list " + shownText (listName) + " is named \"" + *request.name
            + "\" (zorvan-import --list shows their names): nothing removed");
    if (matches.size () > 1)
    {
        std::string which;
        for (const size_t k : matches)
            which += (which.empty () ? "" : ", ") + std::string ("location ") + std::to_string (programs[k].location) + " "
                + shownProgram (programs[k]);
        refuseImport ("\"" + *request.name + "\" names " + std::to_string (matches.size ()) + " programs (" + which
            + "): nothing removed; give the location, --remove N --expect \"" + *request.name + "\"");
    }
    return matches.front ();
}

ImportResult removeOrRefuse (const RemovalRequest& request, const ImportLibrary& library)
{
    if (!request.location && !request.name)
        refuseImport ("say which program to remove: its location or its name");
    if (request.location && (*request.location < 0 || *request.location > ImportRequest::largestLocation))
        refuseImport ("location " + std::to_string (*request.location) + " is out of range (0 to "
            + std::to_string (ImportRequest::largestLocation) + ")");
    const Text programFolder = library.dataFolder + library.programSubPath;
    const Text listName = pathFileName (library.listPath (), false);
    LibraryTransaction writing (library.listPath (), { programFolder, library.dataFolder + library.vectorSubPath });
    if (!writing.isOpen ())
        refuseImport (shownText (writing.failure ()));
    const ListLocations listed = writing.listed ();
    if (!listed.readable)
        refuseImport (shownText (listed.message));
    const std::vector<NamedProgram> programs = namedPrograms (listed, programFolder);
    const size_t removed = chooseRemoval (request, programs, listName);
    ListRemoval removal;
    removal.location = programs[removed].location;
    const ListUpdateResult done = writing.removeFromList (removal);
    if (!done.done)
        refuseImport (shownText (done.message));

    ImportResult result;
    result.done = true;
    result.location = programs[removed].location;
    result.name = shownText (programs[removed].name);
    result.programFile = shownText (programFolder + programs[removed].fileName.trim ());
    result.report.push_back (removalLine (programs, removed, listName));
    result.report.push_back ("its program file and vector files stay in " + shownText (library.dataFolder)
        + " (delete them when no other program names them)");
    for (const Text& note : writing.leftoverNotes ())
        result.report.push_back ("note: " + shownText (note));
    return result;
}

} // namespace

std::string defaultDescription (const std::string& fileName)
{
    const std::string description = "From " + fileName;
    // Characters, not bytes: the page shows one for each, a character beyond
    // the code page as its nearest form.
    const std::optional<Text> latin1 = codePageTextOf (description);
    const std::string text = latin1 ? latin1->toStdString () : description;
    std::string cut = latin1 ? text.substr (0, programPageCharacters) : firstCharacters (text, programPageCharacters);
    if (cut.size () == text.size ())
        return description;
    const size_t space = cut.rfind (' ');
    if (space != std::string::npos && space > 4)
        cut.erase (space);
    return latin1 ? os::latin1ToUtf8 (cut) : cut;
}

namespace
{

// What a front end is handed when nothing was done: the reason alone.
ImportResult refusedWith (const std::string& message)
{
    ImportResult result;
    result.message = message;
    return result;
}

// The result of work, or its refusal or error as a result.
template <typename Work> ImportResult resultOrRefusal (Work work)
{
    try
    {
        return work ();
    }
    catch (const ImportRefusal& refusal)
    {
        return refusedWith (refusal.message);
    }
    catch (const Text& error)
    {
        return refusedWith (error.toStdString ());
    }
}

} // namespace

ImportResult removeFromLibrary (int32_t location, const ImportLibrary& library)
{
    RemovalRequest request;
    request.location = location;
    return removeFromLibrary (request, library);
}

ImportResult removeFromLibrary (const RemovalRequest& request, const ImportLibrary& library)
{
    return resultOrRefusal ([&] { return removeOrRefuse (request, library); });
}

std::vector<LibraryProgram> libraryPrograms (const ImportLibrary& library, std::string& failure)
{
    const ListLocations listed = locationsInList (library.listPath (), 0);
    if (!listed.readable)
    {
        failure = shownText (listed.message);
        return {};
    }
    std::vector<LibraryProgram> programs;
    for (const NamedProgram& program : namedPrograms (listed, library.dataFolder + library.programSubPath))
        programs.push_back ({ program.location, shownText (program.name), shownText (program.fileName) });
    return programs;
}

ImportResult auditionResponse (const ImportRequest& request, const ImportLibrary& library)
{
    return resultOrRefusal ([&] { return auditionOrRefuse (request, library); });
}

ImportResult importResponse (const ImportRequest& request, const ImportLibrary& library)
{
    return resultOrRefusal ([&] { return importOrRefuse (request, library); });
}
