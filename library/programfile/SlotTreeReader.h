// SlotTreeReader: builds the element tree of one kernel slot ("H" + n) or
// raw slot ("RAW" + n) of a program from the slot's ELEMENT subtree and the
// element files it names. An ELEMENT holds a VECTOR (an inner element: its
// COMMON settings and child ELEMENTs), or a FILENAME: a vector file leaf,
// or with CONTROL an element file whose top VECTOR is read in its place.
// Each element built is appended to the slot's leaf list (every child a
// file) or core list, children before their parents; file names are the
// engine's vector sub-path + the current file path (the last FILEPATH of
// the slot so far) + FILENAME. Every step is logged at level 3.
//
// Ownership: a finished child waits in a local list until its parent takes
// it, so an element is always owned exactly once. The slot lists hold plain
// pointers; after a failure they may point at freed elements and the caller
// empties them (ProgramEngine::clear, releaseRawSlots) without walking them.
//
// Failures (a missing, unparsable or self-including element file, one whose
// top element is not a VECTOR, trees nested deeper than
// XmlDocument::maxNestingLevels across files, a VECTOR without COMMON, an
// ELEMENT with neither VECTOR nor FILENAME) log "Error in file" with the
// file's full name and one "Error in tag" per enclosing level, and throw a
// Text (the outermost failing file's full name, or a message). The document
// is only read.
//
// The recursion is bounded by that limit; each level keeps only a few
// hundred bytes on the stack (about 200 KB at the limit in a release build).
//
// Owner: the program reader, one object per slot, on the loading thread
// [loader]. The engine's depth counter (load.readerDepth) and current file
// path (texts.elementPath) are the caller's: it resets them before each
// slot, and the reader leaves the counter as it found it.
#pragma once

#include "foundation/CountedRef.h"
#include "foundation/Text.h"
#include "foundation/XmlNode.h"
#include "program/elements/RawVectorElement.h"
#include "program/elements/VectorElement.h"

#include <cstdint>
#include <memory>
#include <vector>

class ProgramEngine;

class SlotTreeReader
{
public:
    explicit SlotTreeReader (ProgramEngine& engine);
    SlotTreeReader (const SlotTreeReader&) = delete;
    SlotTreeReader& operator= (const SlotTreeReader&) = delete;

    // The tree of kernel slot slotIndex (0 .. slotCount(), the hybrid slot
    // last) from its ELEMENT node; empty when that ELEMENT is itself a file
    // leaf. Throws Text.
    CountedRef<VectorElement> readKernelSlot (const XmlNode& element, int32_t slotIndex);

    // The tree of raw slot rawIndex (0 .. 3) from its ELEMENT node; the
    // slot's SINGLE presence and text and its FUN text reach every element.
    // Empty when that ELEMENT is itself a file leaf. Throws Text.
    CountedRef<RawVectorElement> readRawSlot (const XmlNode& element, int32_t rawIndex, bool hasSingle,
                                              const Text& singleText, const Text& funText);

    // What reading one ELEMENT gives its parent (public for the tree kinds
    // of the source file).
    template <typename Element>
    struct Child
    {
        std::unique_ptr<Element> element; // null for a file leaf
        Text fileName;                    // full name of a file leaf or element file; empty for a VECTOR
        double weight = 0.0;
        double busWeight = 0.0;
        int32_t displacement = 0;         // kernel slots only
        FileShaping shaping;              // kernel slots' file leaves only
        bool isFileLeaf = false;
    };

    // A VECTOR's element with the range its COMMON gave (the default range of its CONTROL).
    template <typename Element>
    struct BuiltVector
    {
        std::unique_ptr<Element> element;
        double minimum = 0.0;
        double maximum = 0.0;
    };

private:
    template <typename Tree>
    Child<typename Tree::Element> readElement (const XmlNode& element, Tree& tree);
    template <typename Tree>
    BuiltVector<typename Tree::Element> readVector (const XmlNode& vector, Tree& tree);
    template <typename Tree>
    BuiltVector<typename Tree::Element> readElementFile (const Text& fullName, Tree& tree);
    Text fullFileName (const XmlNode& element);

    ProgramEngine& engine;
    std::vector<int32_t> openFiles;  // file store ids of the element files being read, outermost first
};
