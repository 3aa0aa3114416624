// LcdBrowseTree: the display's browse trees and the browse header it posts
// to the editor (message 100106), which opens the pop-up on the records
// published in the port (message 100107) or closes it.
// Owner: the display server, which builds it once and resets it at
// construction. Threads: the control thread, under the display lock; the
// list of trees takes its own lock for each access; the port's lock is held
// only inside the port's calls.
#pragma once

#include "display/DisplayPort.h"
#include "display/widgets/BrowseTree.h"
#include "foundation/CountedRef.h"
#include "foundation/LockedArray.h"

#include <cstdint>

class LcdBrowseTree
{
public:
    explicit LcdBrowseTree (DisplayPort* port); // no trees; port may be null (nothing is posted)
    LcdBrowseTree (const LcdBrowseTree&) = delete;
    LcdBrowseTree& operator= (const LcdBrowseTree&) = delete;

    // Drops every tree and appends one new, empty tree.
    void reset();
    CountedRef<BrowseTree> treeRef(); // the first tree; empty when there is none

    // Posts the header: the open byte; when opening also the tree index, the
    // record count, the first tree's region and the items per column (a close
    // keeps the other fields of the last post). Nothing without a port or a tree.
    void post (bool open, int16_t treeIndex, int32_t recordCount, int16_t itemsPerColumn);
    // Flattens the first tree under rootLabel, publishes the records in the
    // port, then posts the header that opens them; returns the record count
    // (0 when nothing was posted).
    int32_t showFirstTree (const Text& rootLabel, int16_t itemsPerColumn);

    const BrowseHeader& header() const { return lastHeader; }

private:
    DisplayPort* port;                         // receives 100106 and the records; may be null
    BrowseHeader lastHeader;                   // the payload of the last post
    LockedArray<CountedRef<BrowseTree>> trees; // one tree after reset
};
