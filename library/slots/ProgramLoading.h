// ProgramLoading: what one program load has read before it goes into a
// slot. FileSystemManager::loadProgram (ProgramLoading.cpp) fills a
// ProgramReading from a plain program file, a program package or a package
// inside an archive, and commits it to the slot only when the program was
// read, so that a failed load leaves a used slot as it was.
// Owner: the load that makes it; it lives for that call only.
#pragma once

#include "foundation/CountedRef.h"
#include "foundation/Text.h"
#include "foundation/XmlDocument.h"
#include "library/slots/ProgramSlot.h"

struct ProgramReading
{
    Text fileName;             // as passed, with the extension the load settled
    Text vectorSubPath {"0"};  // as passed
    Text path;                 // program folder + fileName; the file-name part inside an archive
    Text foundFolder;          // folder the file was found in; empty through a shared store or an archive
    Text archive;              // archive folder + path of an archive the search found; empty none
    bool fromArchive = false;  // the package was read out of an archive
    CountedRef<XmlDocument> document = makeCounted<XmlDocument>(); // the parsed file
    bool keepsParsedTree = false; // a plain file without PROGRAM: an empty slot keeps its tree

    // The descriptive fields, from the file alone.
    Text name;
    Text vectorFileName {"0"};
    Text categories[ProgramSlot::categoryLevels];
    Text description;
    Text fullPath;
    bool packaged = false;
};
