// BrowseTree: the program library as a tree of categories and programs, for
// the editor's browse pop-up. Two nodes named "ROOT" (the root and, as its
// only child, the top node) hold the entries; every other node's text is an
// entry's label, children in insertion order. Flattening writes the tree in
// depth-first pre-order as fixed-size BrowseRecords (message 100107):
// record 0 the root label, then each entry followed by all of its
// descendants, a parent always before its children.
// Owner: the display's LcdBrowseTree, shared by counted reference with the
// page that fills it. Threads: the control thread, under the display lock.
#pragma once

#include "display/DisplayMessages.h"
#include "foundation/Text.h"
#include "foundation/XmlNode.h"

#include <cstdint>
#include <memory>
#include <vector>

// Where the pop-up may open, in LCD cells; set by the page before it posts.
struct BrowseRegion
{
    int16_t x = 0;
    int16_t y = 0;
    int16_t width = 0;
    int16_t height = 0;
};

class BrowseTree
{
public:
    BrowseTree();
    BrowseTree (const BrowseTree&) = delete;
    BrowseTree& operator= (const BrowseTree&) = delete;

    // A fresh root and top node; the old tree is freed.
    void clear();
    // Appends a node named name under parent (a node of this tree), or under
    // the top node when parent is null; returns it.
    XmlNode* addChild (const Text& name, XmlNode* parent);
    // The number of nodes below node (its descendants).
    static int32_t countBelow (const XmlNode& node);
    // Replaces records with the flattened tree under rootLabel; returns the
    // number of records (1 for a tree without entries). Labels are cut to
    // 47 characters; every name field ends with a zero byte.
    int32_t flatten (std::vector<BrowseRecord>& records, const Text& rootLabel) const;

    XmlNode& topNode() { return *top; }
    const XmlNode& rootNode() const { return *root; }

    BrowseRegion region;

private:
    std::unique_ptr<XmlNode> root; // "ROOT", whose only child is the top node
    XmlNode* top = nullptr;        // "ROOT", the node the top-level entries hang under
};

// The record of one entry: its parent's index and its label, cut.
BrowseRecord makeBrowseRecord (int32_t parent, const Text& label);
