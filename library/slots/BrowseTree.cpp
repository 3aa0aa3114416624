// The category lists, the browse tree and the library tree text of
// FileSystemManager.
#include "library/slots/FileSystemManager.h"
#include "library/slots/LibraryXml.h"

#include <algorithm>
#include <set>
#include <utility>
#include <vector>

namespace
{

constexpr const char* labelSection = "CATEGORY";
// browseNodeAtPath has no other bound on its steps, so browsePath must hold at least this many
// entries.
constexpr int32_t maxPathIndexes = 4; // top -> category -> two sub-categories -> program

bool isValidLevel (int32_t level)
{
    return level >= 0 && level < ProgramSlot::categoryLevels;
}

// The slot number keeps programs of the same name apart: slot 7 holding "Pad" gives "7 - Pad".
Text programNodeName (uint32_t slot, const Text& name)
{
    return Text (slot) + " - " + name;
}

// The last child of that name (compared upper-cased and trimmed) that is a
// category node; program nodes never hold children.
XmlNode* findCategoryChild (const XmlNode& node, const Text& name)
{
    const Text wanted = name.trim().upper();
    for (int32_t i = node.childCount() - 1; i >= 0; --i)
    {
        XmlNode* child = node.child (i);
        // The child test keeps a program whose text equals the category from being taken for it. A
        // category just added by buildBrowseTree passes the test by the next search, because its
        // program or a deeper category has been put under it by then.
        if (child->hasChildren() && child->text().trim().upper() == wanted)
            return child;
    }
    return nullptr;
}

} // namespace

// ---- Category lists ----------------------------------------------------------------

void FileSystemManager::distinctCategories (CountedArray<Text>& out, const CountedArray<Text>& filters, int32_t level)
{
    // Collects the values that used slots hold at one level, upper-cased and trimmed, so "Pad "
    // and "PAD" count once. A slot takes part only if its categories above that level equal the
    // filters; an invalid level gives an empty list.
    std::set<Text> values; // byte order of Text, smallest first
    if (isValidLevel (level))
    {
        Text wanted[ProgramSlot::categoryLevels];
        // A filter that was not passed becomes empty text, which matches only slots whose category
        // at that level is empty too; it is no wildcard.
        for (int32_t j = 0; j < level; ++j)
            wanted[j] = static_cast<uint32_t> (j) < filters.size() ? filters[j].upper().trim() : Text ("");

        LibraryLock::Scoped hold (libraryLock);
        for (uint32_t slot = 0; slot < slots.size(); ++slot)
        {
            const ProgramSlot& record = *slots.existing (slot);
            if (! record.used)
                continue;
            bool matches = true;
            for (int32_t j = 0; j < level && matches; ++j)
                matches = record.categories[j].upper().trim() == wanted[j];
            if (! matches)
                continue;
            const Text value = record.categories[level].upper().trim();
            if (! value.isEmpty())
                values.insert (value);
        }
    }
    CountedArray<Text> sorted (static_cast<uint32_t> (values.size()));
    uint32_t index = 0;
    for (const Text& value : values)
        sorted[index++] = value;
    out = std::move (sorted);
}

// Rebuilds the list that category() then reads by index, so call this first and again after the
// slots change. At level 0 no filter applies, so the list covers the used slots whatever
// categoryFilter holds.
int32_t FileSystemManager::categoryCount()
{
    distinctCategories (categoryList, categoryFilter, 0);
    return static_cast<int32_t> (categoryList.size());
}

Text FileSystemManager::category (uint32_t index) const
{
    return index < categoryList.size() ? categoryList[index] : Text ("");
}

// Saves the level and only the filters above it: at level 2, entries 0 and 1. There is a single
// saved state, so a second save before the restore replaces it with level 0 and no filters.
void FileSystemManager::saveCategoryFilter()
{
    savedCategoryLevel = categoryLevel;
    for (int32_t level = 0; level < savedCategoryLevel; ++level)
        savedCategoryFilter[level] = categoryFilter[static_cast<uint32_t> (level)];
    categoryLevel = 0;
}

void FileSystemManager::restoreCategoryFilter()
{
    categoryLevel = savedCategoryLevel;
    for (int32_t level = 0; level < savedCategoryLevel; ++level)
        categoryFilter[static_cast<uint32_t> (level)] = savedCategoryFilter[level];
}

// Also makes this level the current one. Filters of deeper levels stay as they were, and an
// invalid level changes nothing.
void FileSystemManager::setCategoryFilter (int32_t level, const Text& filter)
{
    if (! isValidLevel (level))
        return;
    categoryFilter[static_cast<uint32_t> (level)] = filter;
    categoryLevel = level;
}

Text FileSystemManager::categoryFilterAt (int32_t level) const
{
    return isValidLevel (level) ? categoryFilter[static_cast<uint32_t> (level)] : Text ("");
}

// Unlike setCategoryFilter, this pulls an out-of-range level to the nearest valid one: -1 becomes
// 0.
void FileSystemManager::setCategoryLevel (int32_t level)
{
    categoryLevel = std::clamp (level, 0, ProgramSlot::categoryLevels - 1);
}

// ---- Browse tree -------------------------------------------------------------------

void FileSystemManager::resetBrowseTree()
{
    CountedRef<XmlDocument> tree = makeCounted<XmlDocument>();
    // browseTop is a plain pointer into the document, valid only while browseTree holds that
    // document; the two must be replaced together.
    browseTop = tree->ensureRoot()->addChild (XmlNode::fromText ("ROOT"));
    browseTree = tree;
}

// Starts from an empty tree each time and hangs every used slot under its chain of categories.
// Categories "Pad", "", "Warm" put slot 7 at PAD, WARM, "7 - " and its name.
void FileSystemManager::buildBrowseTree()
{
    LibraryLock::Scoped hold (libraryLock);
    resetBrowseTree();
    for (uint32_t slot = 0; slot < slots.size(); ++slot)
    {
        const ProgramSlot& record = *slots.existing (slot);
        if (! record.used)
            continue;
        XmlNode* node = browseTop;
        for (const Text& levelCategory : record.categories)
        {
            const Text name = levelCategory.upper();
            if (name.isEmpty())
                continue; // an empty level is skipped; the levels below it still count
            XmlNode* child = findCategoryChild (*node, name);
            node = child != nullptr ? child : node->addChild (XmlNode::fromText (name));
        }
        node->addChild (XmlNode::fromText (programNodeName (slot, record.name)));
    }
}

// Orders only the children of browseTop, by the label shown rather than the code; deeper levels
// keep slot order. browsePath holds positions, so after sorting the same path can lead to another
// node.
void FileSystemManager::sortBrowseTree()
{
    LibraryLock::Scoped hold (libraryLock);
    struct LabelledChild
    {
        Text label;
        size_t appended = 0; // equal labels keep the order of appending
        std::unique_ptr<XmlNode> node;
    };
    std::vector<LabelledChild> children;
    children.reserve (static_cast<size_t> (browseTop->childCount()));
    while (browseTop->hasChildren())
    {
        std::unique_ptr<XmlNode> child = browseTop->detachChild (0);
        Text label = categoryLabel (child->text());
        children.push_back ({std::move (label), children.size(), std::move (child)});
    }
    // std::sort does not preserve the order of equal elements, so the appended index settles ties.
    std::sort (children.begin(), children.end(), [] (const LabelledChild& a, const LabelledChild& b) {
        return a.label != b.label ? a.label < b.label : a.appended < b.appended;
    });
    for (LabelledChild& child : children)
        browseTop->addChild (std::move (child.node));
}

void FileSystemManager::setBrowsePathEntry (int32_t index, int32_t childIndex)
{
    if (index >= 0 && index < browsePathLength)
        browsePath[index] = childIndex;
}

// Follows browsePath from the top until a negative entry: 2, 0, -1 gives the first child of the
// third top node, and -1 at the start gives the top itself. An index past the last child gives
// null.
XmlNode* FileSystemManager::browseNodeAtPath() const
{
    XmlNode* node = browseTop;
    for (int32_t step = 0; step < maxPathIndexes && browsePath[step] >= 0; ++step)
    {
        if (browsePath[step] >= node->childCount())
            return nullptr;
        node = node->child (browsePath[step]);
    }
    return node;
}

Text FileSystemManager::browseNodeName()
{
    const XmlNode* node = browseNodeAtPath();
    // Set on each call for the node just looked up; a path that leads nowhere counts as a leaf
    // too.
    browseLeaf = node == nullptr || ! node->hasChildren();
    return node != nullptr ? node->text() : Text ("");
}

Text FileSystemManager::browseNodeLabel()
{
    // Goes through browseNodeName, so asking for the label updates browseLeaf as well.
    return categoryLabel (browseNodeName());
}

int32_t FileSystemManager::browseChildCount()
{
    const XmlNode* node = browseNodeAtPath();
    return node != nullptr ? node->childCount() : 0;
}

void FileSystemManager::setDictionary (CountedRef<XmlDictionary> dictionaryToUse)
{
    dictionary = dictionaryToUse;
    hasDictionary = true;
}

// Gives the code back unchanged until a dictionary is set, and also when the one set is an empty
// reference.
Text FileSystemManager::categoryLabel (const Text& code) const
{
    const XmlDictionary* labels = dictionary.get();
    return hasDictionary && labels != nullptr ? labels->lookup (labelSection, code) : code;
}

// ---- Library tree text ---------------------------------------------------------------

Text FileSystemManager::browseTreeXml()
{
    // The slots are read under the lock: a setup load on another thread may
    // replace or free them meanwhile.
    CategoryNode top;
    top.children = std::make_unique<NameTree<CategoryNode>>();
    {
        LibraryLock::Scoped hold (libraryLock);
        for (uint32_t slot = 0; slot < slots.size(); ++slot)
        {
            const ProgramSlot& record = *slots.existing (slot);
            if (! record.used)
                continue;
            CategoryNode* parent = &top;
            for (const Text& levelCategory : record.categories)
            {
                // Stops at the first empty level, where buildBrowseTree skips it: "Pad", "",
                // "Warm" puts the program directly under PAD here.
                if (levelCategory.isEmpty())
                    break;
                const Text code = levelCategory.upper();
                // A reference into the map, so the assignment below records the new node for later
                // slots. Looking categories up here and not in children keeps a program named like
                // a category from being mistaken for it.
                CategoryNode*& item = parent->categoriesByCode[code];
                if (item == nullptr)
                {
                    item = parent->children->add (code);
                    item->children = std::make_unique<NameTree<CategoryNode>>();
                }
                item->text = categoryLabel (code);
                parent = item;
            }
            CategoryNode* program = parent->children->add (record.name);
            program->isProgram = true;
            program->slot = slot;
        }
    }
    // From here on only the local tree is read, so the lock is already released.
    CountedRef<XmlDocument> document = emptySetupDocument();
    appendBrowseNodes (*document->root()->child (0), *top.children);
    return document->toText();
}

// Writes one NODE per item in the cursor's order. A program holds NAME; a category holds CATEGORY,
// such as "Warm Pads (PAD)" for code PAD, followed by its own items as nested NODEs through
// recursion.
void FileSystemManager::appendBrowseNodes (XmlNode& parent, NameTree<CategoryNode>& tree) const
{
    NameTree<CategoryNode>::Cursor cursor = tree.first();
    while (CategoryNode* item = tree.next (cursor))
    {
        std::unique_ptr<XmlNode> node = XmlNode::fromText ("NODE");
        if (item->isProgram)
            node->addChild (elementHolding ("NAME", programNodeName (item->slot, item->name)));
        else
        {
            node->addChild (elementHolding ("CATEGORY", item->text + " (" + item->name + ")"));
            if (item->children != nullptr && item->children->count() > 0)
                appendBrowseNodes (*node, *item->children);
        }
        parent.addChild (std::move (node));
    }
}
