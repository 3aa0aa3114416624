/*
 * Files names as paths through a tree, last component first, and answers a search by walking the
 * same path. add() and firstMatch() cut a name with the same two helpers, so equal suffixes reach
 * the same node. add() leaves the smallest position at the nodes it passes, which lets a search
 * finish without visiting any subtree.
 */
#include "foundation/PathSuffixIndex.h"

#include <functional>

namespace
{

constexpr std::string_view separators = "/\\";
constexpr int32_t rootNode = 0;

// Whole-component suffixes begin at 0 and right after each separator.
size_t shortestSuffixStart (std::string_view name)
{
    const size_t last = name.find_last_of (separators);
    return last == std::string_view::npos ? 0 : last + 1;
}

// The start of the next longer suffix, for a start above 0 (the byte
// before it is a separator).
size_t nextLongerSuffixStart (std::string_view name, size_t start)
{
    // At start 1 the separator is byte 0, so just the whole name is left; the test also keeps
    // start - 2 from wrapping below zero.
    if (start < 2)
        return 0;
    const size_t separator = name.find_last_of (separators, start - 2);
    return separator == std::string_view::npos ? 0 : separator + 1;
}

void keepSmallest (int32_t& first, int32_t position)
{
    if (first < 0 || position < first)
        first = position;
}

int32_t earlier (int32_t a, int32_t b)
{
    if (a < 0)
        return b;
    return b < 0 || a < b ? a : b;
}

} // namespace

size_t PathSuffixIndex::EdgeHash::operator() (const EdgeView& edge) const
{
    // Mixing in the parent keeps one label under many parents from always giving the same hash.
    return std::hash<std::string_view>() (edge.label) ^ (static_cast<size_t> (edge.parent) * 0x9E3779B97F4A7C15ull);
}

PathSuffixIndex::PathSuffixIndex()
{
    clear();
}

void PathSuffixIndex::clear()
{
    children.clear();
    nodes.assign (1, Node {});
}

int32_t PathSuffixIndex::child (int32_t parent, std::string_view label) const
{
    const auto found = children.find (EdgeView {parent, label});
    return found != children.end() ? found->second : -1;
}

int32_t PathSuffixIndex::childOrNew (int32_t parent, std::string_view label)
{
    const int32_t existing = child (parent, label);
    if (existing >= 0)
        return existing;
    // The new node's index is the size before it is appended. Indices stay valid when the vector
    // reallocates; references into it would not.
    const auto node = static_cast<int32_t> (nodes.size());
    nodes.emplace_back();
    children.emplace (Edge {parent, std::string (label)}, node);
    return node;
}

void PathSuffixIndex::add (std::string_view name, int32_t position)
{
    if (name.empty())
        return;
    int32_t node = rootNode;
    size_t end = name.size();
    for (size_t start = shortestSuffixStart (name);; start = nextLongerSuffixStart (name, start))
    {
        node = childOrNew (node, name.substr (start, end - start));
        if (start == 0)
        {
            keepSmallest (nodes[static_cast<size_t> (node)].firstNamed, position);
            return;
        }
        // The name goes on beyond this suffix, so here it counts as a longer name; its own node is
        // reached at start 0.
        keepSmallest (nodes[static_cast<size_t> (node)].firstLonger, position);
        end = start;
    }
}

int32_t PathSuffixIndex::firstMatch (std::string_view searched) const
{
    if (searched.empty())
        return -1;
    int32_t first = -1;
    int32_t node = rootNode;
    size_t end = searched.size();
    for (size_t start = shortestSuffixStart (searched);; start = nextLongerSuffixStart (searched, start))
    {
        node = child (node, searched.substr (start, end - start));
        if (node < 0)
            return first;
        const Node& here = nodes[static_cast<size_t> (node)];
        // A name equal to this suffix is one that searched ends with;
        // names that end on the whole of searched wait below its node.
        first = earlier (first, here.firstNamed);
        // Longer names count only at the last node. LIB\A.XML and PROGRAMS\A.XML share the node
        // A.XML, yet neither matches the other.
        if (start == 0)
            return earlier (first, here.firstLonger);
        end = start;
    }
}
