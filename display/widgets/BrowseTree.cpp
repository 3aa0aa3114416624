#include "display/widgets/BrowseTree.h"

#include <algorithm>
#include <cstring>

namespace
{

// One node on the walk's stack: the next child to visit and the record the
// node was written to (-1 for the top node).
struct WalkStep
{
    const XmlNode* node;
    int32_t nextChild;
    int32_t recordIndex;
};

} // namespace

BrowseRecord makeBrowseRecord (int32_t parent, const Text& label)
{
    BrowseRecord record;
    record.parent = parent;
    const size_t length = std::min<size_t> (label.view().size(), static_cast<size_t> (BrowseRecord::longestName));
    std::memcpy (record.name, label.text(), length);
    return record; // the rest of the name field is zero
}

BrowseTree::BrowseTree()
{
    clear();
}

void BrowseTree::clear()
{
    auto freshRoot = std::make_unique<XmlNode> (Text ("ROOT"));
    top = freshRoot->addChild (std::make_unique<XmlNode> (Text ("ROOT")));
    root = std::move (freshRoot);
}

XmlNode* BrowseTree::addChild (const Text& name, XmlNode* parent)
{
    XmlNode& under = parent != nullptr ? *parent : *top;
    return under.addChild (std::make_unique<XmlNode> (name));
}

int32_t BrowseTree::countBelow (const XmlNode& node)
{
    // Iterative: a tree built from a file may be deep.
    int32_t count = 0;
    std::vector<const XmlNode*> pending {&node};
    while (! pending.empty())
    {
        const XmlNode* current = pending.back();
        pending.pop_back();
        count += current->childCount();
        for (int32_t i = 0; i < current->childCount(); ++i)
            pending.push_back (current->child (i));
    }
    return count;
}

int32_t BrowseTree::flatten (std::vector<BrowseRecord>& records, const Text& rootLabel) const
{
    records.clear();
    records.reserve (static_cast<size_t> (1 + countBelow (*top)));
    records.push_back (makeBrowseRecord (-1, rootLabel));
    std::vector<WalkStep> walk {{top, 0, -1}};
    while (! walk.empty())
    {
        WalkStep& step = walk.back();
        if (step.nextChild >= step.node->childCount())
        {
            walk.pop_back();
            continue;
        }
        const XmlNode* child = step.node->child (step.nextChild++);
        const int32_t index = static_cast<int32_t> (records.size());
        records.push_back (makeBrowseRecord (step.recordIndex, child->text()));
        walk.push_back ({child, 0, index}); // its children follow it directly
    }
    return static_cast<int32_t> (records.size());
}
