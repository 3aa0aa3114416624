// SectionPlacement: where the module sections of a program stand, for the
// readers (a family's numbered tags) and the writers (which element they
// update, and how a rebuilt section takes the old one's place).
//
// A save updates the document the program was read from. Each rebuilt
// section destroys the first element of its name in its parent and is
// appended as the parent's last child, so that everything no writer
// produces keeps its content and place. The parent itself (PROGRAM, or
// DISPLAY inside it) is found as the reader finds it, the last element of
// its name: with two PROGRAM elements in a file the reader sees only the
// last, and edits written into the first would be lost.
//
// Pure functions of a tree their caller owns; any thread.
#pragma once

#include "foundation/Text.h"
#include "foundation/XmlDocument.h"
#include "foundation/XmlNode.h"

#include <cstdint>
#include <memory>

inline constexpr const char* programTag = "PROGRAM";
inline constexpr const char* displayTag = "DISPLAY";

// "LFO" and 1 give "LFO1": a family tag and an instance number from 1.
Text sectionTag (const char* family, int32_t number);

// The section the reader takes: the last child of that name, when it is
// present (its value is not exactly "0", as XmlNode::hasChild says); else null.
const XmlNode* presentSection (const XmlNode& parent, const Text& tag);

// The element the reader takes: the last child of that name (root, then
// PROGRAM), appended empty when there is none.
XmlNode& programForWriting (XmlDocument& document);
XmlNode& childForWriting (XmlNode& parent, const Text& name);

// Destroys the first child of parent named like section and appends
// section as parent's last child.
void replaceSection (XmlNode& parent, std::unique_ptr<XmlNode> section);
// Destroys every child of parent named tag.
void removeSections (XmlNode& parent, const Text& tag);

// A value a writer writes is present: a zero is held as " 0 ", as the file
// will hold it, while a bare "0" kept from the file read stays absent when
// the program text is made (programDocumentText keeps bare zeros bare).
std::unique_ptr<XmlNode> presentLeaf (std::unique_ptr<XmlNode> leaf);

// Appends to section an element tag holding one leaf (made present);
// returns the element.
XmlNode& appendValue (XmlNode& section, const Text& tag, std::unique_ptr<XmlNode> leaf);
// The same for a text (source, key, label), written as programLeafText
// gives it: without '<', which the file format cannot hold.
XmlNode& appendText (XmlNode& section, const char* tag, const Text& text);
