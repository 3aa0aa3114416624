/*
 * Sends the browse tree to the editor in two steps: showFirstTree flattens it and publishes the
 * records in the port, then post writes the header that opens them. Both work on the first tree,
 * so nothing is posted until reset has made one.
 */
#include "display/widgets/LcdBrowseTree.h"

#include <vector>

LcdBrowseTree::LcdBrowseTree (DisplayPort* portToUse) : port (portToUse)
{
}

void LcdBrowseTree::reset()
{
    trees.clear();
    *trees.addNew() = makeCounted<BrowseTree>();
}

CountedRef<BrowseTree> LcdBrowseTree::treeRef()
{
    // One lock covers the size test and the copy, so the list cannot be emptied between them. The
    // returned reference keeps the tree alive after the lock is released.
    EventLock::Scoped hold (trees.arrayLock());
    if (trees.slotsUnlocked().size() == 0)
        return CountedRef<BrowseTree>();
    return *trees.atUnlocked (0);
}

void LcdBrowseTree::post (bool open, int16_t treeIndex, int32_t recordCount, int16_t itemsPerColumn)
{
    const CountedRef<BrowseTree> tree = treeRef();
    if (port == nullptr || ! tree)
        return;
    lastHeader.open = open ? 1 : 0;
    if (open)
    {
        lastHeader.treeIndex = treeIndex;
        lastHeader.recordCount = recordCount;
        lastHeader.x = tree->region.x;
        lastHeader.y = tree->region.y;
        lastHeader.width = tree->region.width;
        lastHeader.height = tree->region.height;
        lastHeader.itemsPerColumn = itemsPerColumn;
    }
    // The payload is stored before the notification, which carries only the key.
    port->setMessage (browseHeaderMessage, &lastHeader, static_cast<int32_t> (sizeof (lastHeader)));
    port->notifyKey (browseHeaderMessage);
}

int32_t LcdBrowseTree::showFirstTree (const Text& rootLabel, int16_t itemsPerColumn)
{
    const CountedRef<BrowseTree> tree = treeRef();
    if (port == nullptr || ! tree)
        return 0;
    std::vector<BrowseRecord> records;
    const int32_t count = tree->flatten (records, rootLabel);
    port->publishBrowseRecords (records.data(), count); // complete before the header opens them
    post (true, 0, count, itemsPerColumn);
    return count;
}
