#include "foundation/XmlNode.h"

#include "platform/os/OsText.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <string_view>
#include <utility>
#include <vector>

namespace
{

const Text absentValue ("0");

// A name as names are matched: up to its first zero byte, without C-locale
// white space at either end.
std::string_view trimmedName (std::string_view name)
{
    name = name.substr (0, name.find ('\0'));
    size_t begin = 0;
    size_t end = name.size();
    while (begin < end && os::isSpaceC (static_cast<unsigned char> (name[begin])))
        ++begin;
    while (end > begin && os::isSpaceC (static_cast<unsigned char> (name[end - 1])))
        --end;
    return name.substr (begin, end - begin);
}

std::string_view trimmedName (const Text& text)
{
    return trimmedName (text.view());
}

// Equal when upper-cased, compared without making copies: lookups run for
// every value a reader takes, over every sibling.
bool sameName (std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    if (a == b)
        return true;
    for (size_t i = 0; i < a.size(); ++i)
        if (os::toUpperC (a[i]) != os::toUpperC (b[i]))
            return false;
    return true;
}

// Whether a node's name matches key (already trimmed). Trimming only
// shortens a name, so a shorter name cannot match, one of the key's length
// matches only untrimmed (the key neither starts nor ends with white
// space), and a longer one only when white space at an end makes it so.
bool nameMatches (const Text& name, std::string_view key)
{
    const std::string_view whole = name.view();
    if (whole.size() < key.size())
        return false;
    if (whole.size() == key.size())
        return sameName (whole, key);
    const bool mayShrink = os::isSpaceC (static_cast<unsigned char> (whole.front()))
                           || os::isSpaceC (static_cast<unsigned char> (whole.back()));
    return mayShrink && sameName (trimmedName (whole), key);
}

// Truncation toward zero into the signed 32-bit range: values beyond it give
// the nearest limit (as strtol saturates), NaN gives 0.
int32_t truncateToInt32 (double value)
{
    if (std::isnan (value))
        return 0;
    if (value >= 2147483647.0)
        return std::numeric_limits<int32_t>::max();
    if (value <= -2147483648.0)
        return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t> (value);
}

int32_t clampToInt32 (int64_t value)
{
    return static_cast<int32_t> (std::clamp<int64_t> (value, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
}

Text withCommasAsPoints (const Text& text)
{
    std::string copy = text.toStdString();
    std::replace (copy.begin(), copy.end(), ',', '.');
    return Text (std::string_view (copy));
}

// The nodes waiting to be destroyed: a small subtree (a value, a section)
// fits the inline slots, a larger one continues in a vector.
class PendingNodes
{
public:
    bool isEmpty() const { return inlineCount == 0 && spilled.empty(); }
    void push (XmlNode* node)
    {
        if (spilled.empty() && inlineCount < inlineSlots)
            inlineNodes[inlineCount++] = node;
        else
            spilled.push_back (node);
    }
    XmlNode* pop() // not empty
    {
        if (! spilled.empty())
        {
            XmlNode* node = spilled.back();
            spilled.pop_back();
            return node;
        }
        return inlineNodes[--inlineCount];
    }

private:
    static constexpr int32_t inlineSlots = 64;
    XmlNode* inlineNodes[inlineSlots];
    int32_t inlineCount = 0;
    std::vector<XmlNode*> spilled;
};

// Moves every node of the given child list and of their subtrees into a
// work list and deletes them one by one, so depth never reaches the stack.
void destroyOwnedNodes (XmlChildList& list, PendingNodes& pending)
{
    for (int32_t i = list.size() - 1; i >= 0; --i)
        pending.push (list[i]);
    list.clear();
}

} // namespace

XmlChildList::~XmlChildList()
{
    clear();
}

void XmlChildList::push (XmlNode* node)
{
    if (count == capacity)
    {
        // Doubling keeps wide elements (thousands of siblings) linear to build.
        if (capacity > std::numeric_limits<int32_t>::max() / 2)
            throw std::bad_alloc();
        const int32_t grownCapacity = capacity * 2;
        const bool wasInline = items == inlineItems;
        void* grown = reallocRetry (wasInline ? nullptr : items, static_cast<size_t> (grownCapacity) * sizeof (XmlNode*));
        if (grown == nullptr)
            throw std::bad_alloc(); // the old slots are still ours and stay valid
        if (wasInline)
            std::memcpy (grown, inlineItems, sizeof (inlineItems));
        items = static_cast<XmlNode**> (grown);
        capacity = grownCapacity;
    }
    items[count++] = node;
}

void XmlChildList::removeAt (int32_t index)
{
    if (index < 0 || index >= count)
        return;
    std::memmove (items + index, items + index + 1, static_cast<size_t> (count - index - 1) * sizeof (XmlNode*));
    --count;
}

void XmlChildList::clear()
{
    if (items != inlineItems)
        std::free (items);
    items = inlineItems;
    count = 0;
    capacity = inlineSlots;
}

XmlNode::XmlNode (const Text& text) : nodeText (text)
{
}

XmlNode::~XmlNode()
{
    clearChildren();
}

std::unique_ptr<XmlNode> XmlNode::fromText (const Text& text)
{
    return std::make_unique<XmlNode> (text);
}

std::unique_ptr<XmlNode> XmlNode::fromDouble (double value)
{
    const Text number (value);
    return fromText (number.view().find (',') == std::string_view::npos ? number : withCommasAsPoints (number));
}

std::unique_ptr<XmlNode> XmlNode::fromInt (int32_t value)
{
    return fromText (Text (value));
}

std::unique_ptr<XmlNode> XmlNode::fromByte (uint8_t value)
{
    return fromText (Text (static_cast<int32_t> (value)));
}

XmlNode* XmlNode::addChild (std::unique_ptr<XmlNode> node)
{
    if (node == nullptr)
        return nullptr;
    children.push (node.get());
    return node.release();
}

void XmlNode::clearChildren()
{
    if (children.size() == 0)
    {
        children.clear();
        return;
    }
    PendingNodes pending;
    destroyOwnedNodes (children, pending);
    while (! pending.isEmpty())
    {
        XmlNode* node = pending.pop();
        destroyOwnedNodes (node->children, pending);
        delete node; // its children are already taken, so this does not recurse
    }
}

std::unique_ptr<XmlNode> XmlNode::detachChild (int32_t index)
{
    if (index < 0 || index >= children.size())
        return nullptr;
    XmlNode* node = child (index);
    children.removeAt (index);
    return std::unique_ptr<XmlNode> (node);
}

XmlNode* XmlNode::findChild (const Text& name) const
{
    const std::string_view key = trimmedName (name);
    for (int32_t i = children.size() - 1; i >= 0; --i)
        if (nameMatches (child (i)->nodeText, key))
            return child (i);
    return nullptr;
}

bool XmlNode::hasName (std::string_view name) const
{
    return nameMatches (nodeText, trimmedName (name));
}

XmlNode* XmlNode::findFirstChild (const Text& name, int32_t* index) const
{
    const std::string_view key = trimmedName (name);
    for (int32_t i = 0; i < children.size(); ++i)
        if (nameMatches (child (i)->nodeText, key))
        {
            *index = i;
            return child (i);
        }
    return nullptr;
}

Text XmlNode::childText (const Text& name) const
{
    const XmlNode* found = findChild (name);
    if (found == nullptr || ! found->hasChildren())
        return absentValue;
    return found->child (0)->nodeText;
}

bool XmlNode::hasChild (const Text& name) const
{
    // childText's test without its copy of the value.
    const XmlNode* found = findChild (name);
    return found != nullptr && found->hasChildren() && found->child (0)->nodeText != absentValue;
}

Text XmlNode::getString (const Text& name) const
{
    const Text value = childText (name);
    return value == absentValue ? Text ("") : value.trim();
}

double XmlNode::parseNumber (const Text& value)
{
    const Text number = withCommasAsPoints (value).trim();
    return os::parseDouble (number.text());
}

double XmlNode::getDouble (const Text& name) const
{
    const Text value = childText (name);
    if (value == absentValue || value.isEmpty())
        return 0.0;
    return parseNumber (value);
}

int32_t XmlNode::getInt (const Text& name) const
{
    const Text value = childText (name);
    if (value == absentValue || value.isEmpty())
        return 0;
    return clampToInt32 (os::parseInteger (value.trim().text(), nullptr, 10));
}

Text XmlNode::getStringOr (const Text& name, const Text& fallback) const
{
    return hasChild (name) ? getString (name) : fallback;
}

double XmlNode::getDoubleOr (const Text& name, double fallback) const
{
    return hasChild (name) ? getDouble (name) : fallback;
}

int32_t XmlNode::getIntOr (const Text& name, int32_t fallback) const
{
    return hasChild (name) ? truncateToInt32 (getDouble (name)) : fallback;
}

int16_t XmlNode::getShortOr (const Text& name, int16_t fallback) const
{
    return static_cast<int16_t> (getIntOr (name, fallback));
}

bool XmlNode::getBool (const Text& name) const
{
    if (! hasChild (name))
        return false;
    const double value = getDouble (name);
    return ! std::isnan (value) && std::trunc (value) != 0.0;
}

bool XmlNode::getBoolOr (const Text& name, bool fallback) const
{
    return hasChild (name) ? getBool (name) : fallback;
}

int32_t XmlNode::countChildren (const Text& name) const
{
    int32_t count = 0;
    for (int32_t i = 0; i < children.size(); ++i)
        if (child (i)->nodeText.trim().upper() == name)
            ++count;
    return count;
}

Text XmlNode::nthChildText (const Text& name, int32_t index) const
{
    int32_t seen = 0;
    for (int32_t i = 0; i < children.size(); ++i)
    {
        const XmlNode* candidate = child (i);
        if (! (candidate->nodeText.trim().upper() == name))
            continue;
        if (seen++ == index)
            return candidate->hasChildren() ? candidate->child (0)->nodeText.trim().upper() : Text ("");
    }
    return Text ("");
}

XmlNode* XmlNode::resolvePath (const Text* names, int32_t count, Detach detach, Keep keep)
{
    if (names == nullptr || count < 1)
        return nullptr;
    XmlNode* current = this;
    for (int32_t level = 0; level < count - 1; ++level)
    {
        int32_t index = -1;
        XmlNode* found = current->findFirstChild (names[level], &index);
        current = found != nullptr ? found : current->addChild (fromText (names[level]));
    }
    int32_t index = -1;
    XmlNode* found = current->findFirstChild (names[count - 1], &index);
    if (found == nullptr || detach == Detach::no)
        return found;
    std::unique_ptr<XmlNode> detached = current->detachChild (index);
    return keep == Keep::yes ? detached.release() : nullptr;
}

std::unique_ptr<XmlNode> XmlNode::takeAtPath (const Text* names, int32_t count)
{
    return std::unique_ptr<XmlNode> (resolvePath (names, count, Detach::yes, Keep::yes));
}

void XmlNode::replaceAtPath (const Text* names, int32_t count, std::unique_ptr<XmlNode> node)
{
    if (names == nullptr || count < 1 || node == nullptr)
        return;
    resolvePath (names, count, Detach::yes, Keep::no);
    XmlNode* parent = count == 1 ? this : resolvePath (names, count - 1);
    if (parent != nullptr) // always found: the first step created every level above the last
        parent->addChild (std::move (node));
}

void mergeXmlTree (const XmlNode* source, int32_t depth, XmlNode* target)
{
    (void) depth; // the walk below keeps its own stack
    if (source == nullptr || target == nullptr || ! source->hasChildren())
        return;
    struct Step
    {
        const XmlNode* source;
        XmlNode* target;
        int32_t nextChild;
    };
    std::vector<Step> steps {{source, target, 0}};
    while (! steps.empty())
    {
        Step& step = steps.back();
        if (step.nextChild >= step.source->childCount())
        {
            steps.pop_back();
            continue;
        }
        const XmlNode* from = step.source->child (step.nextChild++);
        XmlNode* into = step.target;
        // A source value replaces whatever the target held at this level.
        if (! from->hasChildren())
            into->clearChildren();
        XmlNode* match = into->findChild (from->text());
        if (match == nullptr)
            match = into->addChild (XmlNode::fromText (from->text()));
        if (from->hasChildren())
            steps.push_back ({from, match, 0}); // `step` is not used after this
    }
}
