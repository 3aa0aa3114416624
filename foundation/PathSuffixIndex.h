// PathSuffixIndex: the file store's index of partial names. For a searched
// name it answers the first filed name that equals it, that it ends with on
// whole path components, or that ends with it so: "A.XML",
// "PROGRAMS\A.XML" and "LIB\PROGRAMS\A.XML" answer one another, "A.WAV"
// and "BA.WAV" do not (endsOnWholePathComponents, either way round). Bytes
// are compared as they are, so callers file and search names in one case;
// '/' and '\' both end a component but do not stand for each other.
//
// The names form a tree of their trailing components: each node stands for
// one whole-component suffix ("A.XML", "PROGRAMS\A.XML", ...), and a
// child adds the next component with its separator in front. A name with k
// separators adds at most k + 1 nodes and its own bytes as labels; a
// lookup takes one step per component of the searched name and adds
// nothing, so the index holds the filed names and no more.
//
// Threads: not locked; the owner guards every call (the file store holds
// its entry array's lock).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

class PathSuffixIndex
{
public:
    PathSuffixIndex();

    // Files name under position (its place in the owner's list); where
    // several names match a search, the smallest position answers. An
    // empty name is not filed (it matches nothing).
    void add (std::string_view name, int32_t position);
    // The smallest position of a filed name that matches searched, -1
    // when none does.
    int32_t firstMatch (std::string_view searched) const;
    void clear();
    // The tree's nodes, the root included: a measure of what it holds.
    int32_t nodeCount() const { return static_cast<int32_t> (nodes.size()); }

private:
    struct Node
    {
        int32_t firstNamed = -1;  // smallest position of a name that is exactly this suffix
        int32_t firstLonger = -1; // smallest position of a longer name that ends on this suffix
    };

    // A child of parent: the component (with the separator that follows
    // it) put in front of the parent's suffix; below the root, the last
    // component alone.
    struct Edge
    {
        int32_t parent;
        std::string label;
    };
    struct EdgeView
    {
        int32_t parent;
        std::string_view label;
    };
    struct EdgeHash
    {
        using is_transparent = void;
        size_t operator() (const EdgeView& edge) const;
        size_t operator() (const Edge& edge) const { return (*this) (EdgeView {edge.parent, edge.label}); }
    };
    struct EdgeEqual
    {
        using is_transparent = void;
        static EdgeView view (const Edge& edge) { return {edge.parent, edge.label}; }
        static EdgeView view (const EdgeView& edge) { return edge; }
        template <typename A, typename B>
        bool operator() (const A& a, const B& b) const
        {
            return view (a).parent == view (b).parent && view (a).label == view (b).label;
        }
    };

    int32_t child (int32_t parent, std::string_view label) const; // -1 when none
    int32_t childOrNew (int32_t parent, std::string_view label);

    std::vector<Node> nodes;                                    // [0] is the root
    std::unordered_map<Edge, int32_t, EdgeHash, EdgeEqual> children; // edge -> node
};
