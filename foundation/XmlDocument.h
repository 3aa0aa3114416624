// XmlDocument: the owner of one XML tree, held through CountedRef by every
// setup, program, skin, cache, package table, patch and job record. After a
// parse the root is a synthetic element "ROOT" whose children are the
// text's top-level elements; a document without a root (a missing optional
// file) reads, merges and writes as an empty one.
// The text form (reader, writers, file header) lives in XmlText.cpp.
// Not thread-safe: its owner serialises access.
#pragma once

#include "foundation/Text.h"
#include "foundation/CountedRef.h"
#include "foundation/XmlNode.h"

#include <cstdint>
#include <memory>

class XmlDocument
{
public:
    // Deeper nesting than this is refused by the reader: the system's own
    // files stay far below it, and callers that walk trees recursively (the
    // program reader) need a bound.
    static constexpr int32_t maxNestingLevels = 512;

    enum class Input { text, fileName };
    enum class Utf16 { no, yes };      // strip a UTF-16LE byte-order mark and zero bytes
    enum class Layout { compact, pretty };
    enum class ExtraBreak { no, yes }; // pretty only: an empty line after each top-level opening tag
    // Every leaf is written with a blank on each side, so that a zero the
    // system writes reads back present. With kept, a leaf that is exactly
    // "0" (the absent value, as a hand-written file may hold it) is written
    // as it stands and reads back absent, as it was read.
    enum class BareZeros { padded, kept };

    struct WrittenNode
    {
        Text text;
        bool isLeaf = false; // the node held at least one leaf
    };

    XmlDocument() = default;
    ~XmlDocument() = default; // the tree goes with the document
    XmlDocument (const XmlDocument&) = delete;
    XmlDocument& operator= (const XmlDocument&) = delete;

    XmlNode* root() const { return rootNode.get(); } // null when the document holds no tree
    bool hasRoot() const { return rootNode != nullptr; }
    void releaseRoot() { rootNode.reset(); }
    XmlNode* ensureRoot(); // the root, made as an empty "ROOT" when missing

    // Reading. A text (or file content) of exactly "0" - also what a missing
    // file reads as - leaves no root and returns null; otherwise the new
    // root. A closing tag with no open element, or nesting deeper than
    // maxNestingLevels, leaves no root and throws Text (empty for the
    // stray closing tag, a message for the depth).
    XmlNode* parse (const Text& textOrFileName, Input input, Utf16 utf16);
    XmlNode* parseText (const Text& text) { return parse (text, Input::text, Utf16::no); }
    XmlNode* loadFile (const Text& fileName, Utf16 utf16) { return parse (fileName, Input::fileName, utf16); }
    // How many elements the last parse left open because the text ended
    // first (they stay in the tree as read); 0 when every element was
    // closed, and before any parse. A reader of a text that may have been
    // cut short (a partly copied file) asks this.
    int32_t openElementsAtEnd() const { return unclosedElements; }

    // Writing: the root's children (the "ROOT" tags are not written); ""
    // without a root.
    Text toText (Layout layout, ExtraBreak extra, BareZeros zeros = BareZeros::padded) const;
    Text toText() const { return toText (Layout::compact, ExtraBreak::no); }
    // The children of node as text at the given depth (the writer's step;
    // also used on any element as if it were a root).
    static WrittenNode writeNode (const XmlNode* node, int32_t depth, Layout layout, ExtraBreak extra,
                                  BareZeros zeros = BareZeros::padded);

    // Tree operations.
    // Replaces the element at the path by a new element named
    // names[count - 1] holding value; the new element goes last in its
    // parent. Missing levels are created.
    void setValueAtPath (const Text* names, int32_t count, std::unique_ptr<XmlNode> value);
    // Moves the children of other's first top-level element into this
    // document's same-named top-level element (created when missing), each
    // replacing the first two same-named children there. Children move last
    // first and are appended, so they end up in reverse order.
    void mergeFirstElement (CountedRef<XmlDocument> other);

private:
    std::unique_ptr<XmlNode> rootNode; // owned; null when the document holds no tree
    int32_t unclosedElements = 0;      // left open by the last parse
};
