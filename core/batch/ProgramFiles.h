// ProgramFiles: the processing core's operations on the current program's
// file rather than on the program in memory: saving it (a plain XML file or
// a program package), saving it as a new version in a free memory
// location, renaming it, proposing a numbered name for a version, reading
// an entry of its property file; and rewriting the description inside a
// program package.
//
// Every file is written beside its target and renamed over it when whole:
// a save that fails leaves the old file as it was.
//
// Threads: [command] (batch steps) and [display] (properties 76, 87, 233,
// 234, 267); never the audio thread. The operations on the current program
// take the core's loader lock themselves, except those named Locked, whose
// caller holds it; none takes the process or the job lock.
#pragma once

#include "core/batch/BatchSequencer.h"
#include "foundation/CountedRef.h"
#include "foundation/MemoryPool.h"
#include "foundation/Text.h"

#include <cstdint>
#include <string>

class ProcessingCore;

class ProgramFiles
{
public:
    using SaveOutcome = BatchEngine::SaveOutcome;
    using SaveReport = BatchEngine::SaveReport;
    static constexpr int32_t maxVersionNameCharacters = BatchEngine::maxVersionNameCharacters;

    // Saves the current program into its location's file: a plain location
    // writes its own XML file only; a packaged one writes its package under
    // base (name, or the folder the program was found in for "0") with the
    // program as stem.XML beside the package's other entries. Nothing is
    // written for a program from an archive (notWanted) or after a load that
    // fell back to location 0 (refused: the location's own program is not
    // the one in memory). The report names the location and the file.
    static SaveReport saveProgram (ProcessingCore& core, const Text& name);
    // The current program as a new version named name (a file stem) in the
    // location the library's setup list (SETUPROMNAME) gives its next
    // entry, which becomes current; the version's file is written and the
    // entry added to that list, so that every later session has it there.
    // Refused before anything is copied or written: no name, a name with a
    // character outside the code page, longer than maxVersionNameCharacters,
    // with a separator or "..", or naming a program of the library or its
    // folder (compared without case, as the library keys programs); a list
    // that cannot be read; a location that holds a program in this session.
    // A list that then refuses the entry takes the version back: its file is
    // deleted and the program stays where it was. The name, the location,
    // the file and the entry are taken in one LibraryTransaction, under the
    // list folder's lock, beside every other writer of the library.
    static SaveReport saveVersion (ProcessingCore& core, const Text& name);
    // Set text 87 [loader lock held]: the current location's file becomes
    // name + ".xml" (".z2p" when packaged); a packaged program then names
    // its vector package after the location and counts as unmodified.
    // False (nothing changed) for a name that is not a plain file stem.
    static bool renameProgramLocked (ProcessingCore& core, const Text& name);
    // Get text 76 [loader lock held]: the current file name numbered on,
    // without extension ("Bass_09.xml" gives "Bass_10", "Bass.XML"
    // "Bass_01"); "0" for an empty location.
    static Text programFileNameLocked (ProcessingCore& core);
    // Get text 267: element SKIN<n> of PROPERTY in the program's property
    // file (DATAPATH + PROPERTYSUBPATH + the file's stem + ".XML"); "0"
    // when the file, the element or the location is missing.
    static Text propertySkinEntry (ProcessingCore& core, int32_t n);
    // Set text 233 and 234 [loader lock held].
    static void setDescriptionPackageLocked (ProcessingCore& core, const Text& fileName);
    static bool rewriteDescriptionLocked (ProcessingCore& core, const Text& description);

    // Whether a program is in memory (a load succeeded, perhaps by falling
    // back to location 0), and whether it is the current location's own.
    static bool holdsProgram (const ProcessingCore& core);
    static bool holdsLocationsProgram (const ProcessingCore& core);

private:
    // What a version changed before its file was written, for taking it back.
    struct VersionUndo
    {
        uint32_t location;   // where the program was
        Text vectorFileName; // the program's, before the rename
        bool edited;         // the program's modified flag, before the rename
    };

    // The current program's file as a save writes it (a plain XML file, or
    // its package), under a base folder: its path and its bytes.
    struct ProgramFileImage
    {
        Text path;         // base + the location's file (a package's name upper-cased, as packages are saved)
        Text written;      // the location's file as the report names it
        std::string bytes;
    };

    static SaveReport saveProgramLocked (ProcessingCore& core, const Text& name, const Text& sourcePackage);
    // False when it cannot be made (a package that cannot be read whole).
    static bool composeProgramFile (ProcessingCore& core, const Text& base, const Text& file, const Text& sourcePackage,
                                    ProgramFileImage& image);
    static SaveOutcome versionNameFault (const Text& stem); // saved when the name will do
    static Text existingProgramFile (ProcessingCore& core, const Text& stem); // empty when none
    static void makeCurrent (ProcessingCore& core, int32_t location);
    static void undoVersion (ProcessingCore& core, const VersionUndo& undo);
};

// Sets PROGRAM/DESCRIPTION in the entry of the package fileName named
// exactly like the package with ".XML", and saves the package. False, and
// the package untouched, when it does not mount whole, has no such entry,
// or the entry does not parse.
bool rewriteProgramDescription (const CountedRef<MemoryPool>& pool, const Text& fileName, const Text& description);

// The absent value "0".
Text absentText();

// Whether every character of a name is one the system's code page
// (Latin-1) prints: no control characters, which also stand for a typed
// character the code page lacks.
bool isInCodePage (const Text& name);

// Whether a name can stand as a file stem in its folder: not empty, not
// "0", no separator, no drive and no ".." component.
bool isPlainFileStem (const Text& name);
