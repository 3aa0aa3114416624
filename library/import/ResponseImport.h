// ResponseImport: makes a program of a musician's own impulse response and
// adds it to a library. The response file (or the two files of a
// true-stereo pair, one per input) is checked whole, copied into the
// library's vector folder (never moved; a file of the same name with other
// content is never overwritten: the copy takes a free name, and an equal
// copy already there is used), a program file is written that plays it
// (ImportedProgram), and the program gets its entry in the library's setup
// list (SetupListUpdate) at the location asked for or the first free one.
// The normalising gain comes from the response itself (ResponseLevel).
//
// One implementation for every way in (the import command, the renderer's
// --ir, the LV2 shell's file property, the panel): results and messages
// are values, nothing is printed and nothing exits. The response is read
// and its level computed first; then the library is written in one
// LibraryTransaction: under the list folder's lock the location and the
// names are chosen, the new files made (never over another file) and the
// entry spliced in. A refusal, before or during the writes, leaves the
// library as it was (what this import made is taken out again, nothing
// else), and so does an import killed on the way (the next writer undoes
// it). Two imports at once take two locations (or, of the same response,
// one program: see reuseEqualProgram).
//
// The same response imported again (reuseEqualProgram, the default) finds
// the program the first import made (as long as its files are unchanged)
// and writes nothing.
//
// Also ImportLibrary, ImportRequest and ImportResult. Threads: any but the
// audio thread (file I/O, a few FFTs of the response's length, the list's
// folder lock). No state between calls.
#pragma once

#include "foundation/Text.h"
#include "library/import/ResponseLevel.h"
#include "library/import/ResponsePicture.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// The library a program goes into, as its master setup gives it: the folders
// (system texts, each with its trailing separator) and the limits.
struct ImportLibrary
{
    Text dataFolder; // DATAPATH, or the setup file's folder
    Text programSubPath; // PROGRAMSUBPATH
    Text vectorSubPath; // VECTORSUBPATH
    Text setupSubPath; // SETUPSUBPATH
    Text setupListName; // SETUPROMNAME: the list the boot reads into bank 0
    int64_t longestKernelMicros = 1000000; // LFREQD: a kernel slot holds no more
    int64_t rateConversionMicros = 0; // RATECONVERSION: responses up to it play converted to the host's rate

    Text listPath () const { return dataFolder + setupSubPath + setupListName; }
};

struct ImportRequest
{
    static constexpr int32_t largestLocation = 9999;

    // The response: one file (1, 2 or 4 channels), or two stereo files, the
    // left input's and the right input's (true stereo). Paths in the
    // operating system's own encoding.
    std::vector<std::string> responseFiles;
    // Texts in UTF-8; each must fit the library's code page (Latin-1).
    std::optional<std::string> name; // default: the (first) file's stem ("Response" when it makes no name)
    std::vector<std::string> categories; // up to three levels; none: "IMP"
    std::optional<std::string> description; // default: where it came from, within 32 characters
    std::optional<int32_t> location; // default: the first free one after those in use
    bool replace = false; // a location in use takes the new program
    // The same response again: when the library's list holds a program whose
    // file is byte for byte the one this import would write (the same copy of
    // the response, name, texts, level and shaping), that program is the
    // result and nothing is written, instead of another program each time.
    // False (the import command's --new) adds another program.
    bool reuseEqualProgram = true;
    // The first file's name as the user knows it, for the program's name and
    // description and the copy's name (default: the file's own): a response
    // kept from its audition copy keeps the name it was chosen by.
    std::optional<std::string> shownFileName;
    // Shaping (the copied file stays as it was).
    double predelayMs = 0.0;
    double startMs = 0.0;
    std::optional<double> lengthSeconds;
    double fadeOutSeconds = 0.0;
    std::optional<double> gainDb; // on top of the normalising gain; given, it also takes a response the rule refuses as noise
    std::optional<double> dryDb; // the input beside the response; none: silent
    bool normalise = true;
};

// What an import or an audition did, as data; report words it for the
// command line, the other readers (the LCD, a host's log) word the data.
struct ImportResult
{
    bool done = false;
    bool reused = false; // done by an equal program already listed (reuseEqualProgram): nothing written
    bool audition = false; // auditionResponse: the copy kept apart, nothing listed, the program in programText
    std::string message; // a refusal: the file or option and the reason (UTF-8)
    int32_t location = -1; // in the library's list; -1 for an audition
    std::string name; // the program's name (UTF-8)
    std::string programFile; // the path written (UTF-8); empty for an audition
    std::vector<std::string> vectorFiles; // the library's copies (UTF-8, paths), new or already there
    std::vector<std::string> copyNames; // the same as the program names them in the vector folder ("Hall.wav", "Auditions/Hall-....wav")
    std::string programText; // an audition's program, in the library's code page (Latin-1)
    LevelEstimate level; // at the gain the program has
    // The response as it plays.
    std::string layout; // "mono", "stereo", "true stereo", "true stereo from two files"
    double lengthSeconds = 0.0; // what plays of the (first) file
    std::string lengthText; // "2.500 s", or "64 samples at 48000 Hz" for the shortest
    std::string fileFormat; // the (first) file's: "FLAC, 24-bit PCM"
    int32_t channels = 0;
    int32_t fileRateHz = 0; // the file's own
    int32_t playRateHz = 0; // its copy's, where a conversion changed it
    std::string copyNote; // how the copy differs from the file; empty: it is the file
    ResponsePicture picture; // the envelope of what plays
    std::vector<std::string> report; // one line each: what was written, how to reach the program
};

ImportResult importResponse (const ImportRequest& request, const ImportLibrary& library);

// A response to be heard, not kept: checked, read and levelled as the
// import does, its copy kept in the library's auditions folder
// (AuditionCopies: made, or the equal one found, never replacing a file),
// and the program that plays it given as text (programText) for the
// audition slot. The library's list and program folder stay as they are.
ImportResult auditionResponse (const ImportRequest& request, const ImportLibrary& library);

// Which program a removal takes out of the library's list.
struct RemovalRequest
{
    std::optional<int32_t> location; // the program at this location
    // UTF-8. Without a location: the one program it names (its name, or its
    // file's stem, any case); with one: the program the location must hold.
    std::optional<std::string> name;
};

// Takes a program out of the library's list (the programs after it move up
// one location); its program file and vector files stay on disk. Which one
// is settled under the list's lock, in the same transaction as the
// removal: a name that names none or several, or a location that holds
// another program than the one named, is refused and nothing changes. The
// result's report says which program went from which location and what
// moved up.
ImportResult removeFromLibrary (const RemovalRequest& request, const ImportLibrary& library);
ImportResult removeFromLibrary (int32_t location, const ImportLibrary& library);

// The programs of the library's list, location by location, as a removal
// names them (UTF-8): an empty name when the file gives none.
struct LibraryProgram
{
    int32_t location = -1;
    std::string name;
    std::string fileName;
};
std::vector<LibraryProgram> libraryPrograms (const ImportLibrary& library, std::string& failure);

// The description an import gives by default: "From " and the file's name,
// cut between words (or, for one long word, within it) to the program
// page's 32 characters.
std::string defaultDescription (const std::string& fileName);
