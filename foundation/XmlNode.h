// XmlNode: one node of the system's XML tree. A node is a text and a list of
// owned children: a node with children is an element named by its text, a
// node without children is a leaf whose text is a value. There are no
// attributes and no node types.
// Owner: its parent node, or its document for the root. Not thread-safe: a
// tree is used by one thread at a time (its owner serialises access).
//
// Names match when both, upper-cased and trimmed, are equal byte for byte.
// The text "0" is the absent value: an absent child reads as "0", and a
// value of exactly "0" counts as no value (" 0 " does count).
//
// Every operation that walks a whole subtree (destruction, merging, writing)
// is iterative, so even a tree far deeper than the reader allows is safe.
//
// A program load or save makes and destroys thousands of nodes: the first
// two children of a node stand inside it, without a block of their own.
#pragma once

#include "foundation/Text.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

class XmlNode;

// The owned child pointers of a node, in document order: the first
// inlineSlots inside the list, more in a block that doubles as it grows.
// Never copied or moved (its node stays where it was made).
class XmlChildList
{
public:
    XmlChildList() = default;
    ~XmlChildList();
    XmlChildList (const XmlChildList&) = delete;
    XmlChildList& operator= (const XmlChildList&) = delete;

    int32_t size() const { return count; }
    XmlNode* operator[] (int32_t index) const { return items[index]; } // index < size()
    void push (XmlNode* node);
    void removeAt (int32_t index); // out-of-range index: nothing
    void clear();                  // forgets every pointer; back to the inline slots

private:
    static constexpr int32_t inlineSlots = 2;
    XmlNode** items = inlineItems;   // inlineItems, or an owned block of capacity slots
    int32_t count = 0;
    int32_t capacity = inlineSlots;
    XmlNode* inlineItems[inlineSlots] = {};
};

class XmlNode
{
public:
    explicit XmlNode (const Text& text);
    ~XmlNode(); // destroys the whole subtree without recursion
    XmlNode (const XmlNode&) = delete;
    XmlNode& operator= (const XmlNode&) = delete;

    static std::unique_ptr<XmlNode> fromText (const Text& text);
    static std::unique_ptr<XmlNode> fromDouble (double value); // "%G", ',' written as '.'
    static std::unique_ptr<XmlNode> fromInt (int32_t value);   // "%i"
    static std::unique_ptr<XmlNode> fromByte (uint8_t value);  // "%i", 0 to 255

    // Structure.
    XmlNode* addChild (std::unique_ptr<XmlNode> node); // appended last; returns it
    void clearChildren();                              // destroys every child subtree; frees the storage
    std::unique_ptr<XmlNode> detachChild (int32_t index); // null for an index out of range
    int32_t childCount() const { return children.size(); }
    bool hasChildren() const { return children.size() > 0; }
    XmlNode* child (int32_t index) const { return children[index]; } // index < childCount()
    const Text& text() const { return nodeText; }
    Text name() const { return nodeText; }
    // Whether this node's name matches name as every lookup matches names
    // (upper-cased and trimmed), without making copies.
    bool hasName (std::string_view name) const;
    void setText (const Text& text) { nodeText = text; }

    // Lookup and values, on this node's children.
    XmlNode* findChild (const Text& name) const;  // the LAST matching child, or null
    Text childText (const Text& name) const;  // first child's text verbatim; "0" when none
    bool hasChild (const Text& name) const;       // childText is not exactly "0"
    Text getString (const Text& name) const;  // "" for "0", else childText trimmed
    double getDouble (const Text& name) const;    // ',' read as '.'; 0 for "0", "" or no number
    int32_t getInt (const Text& name) const;      // base 10; out of range gives the nearest limit
    Text getStringOr (const Text& name, const Text& fallback) const;
    double getDoubleOr (const Text& name, double fallback) const;
    int32_t getIntOr (const Text& name, int32_t fallback) const;   // getDouble truncated, clamped
    int16_t getShortOr (const Text& name, int16_t fallback) const; // getIntOr's low 16 bits
    bool getBool (const Text& name) const;        // getDouble truncated is not 0 (NaN: false)
    bool getBoolOr (const Text& name, bool fallback) const;
    // Children whose text, trimmed and upper-cased, equals name exactly (the
    // caller passes name upper-cased and trimmed).
    int32_t countChildren (const Text& name) const;
    Text nthChildText (const Text& name, int32_t index) const; // value trimmed, upper; "" when none

    // Paths: names[0] names a child of this node, names[count - 1] the node
    // sought. Every missing level above the last is created on the way
    // (also when the result is null); at each level the FIRST match wins.
    enum class Detach { no, yes };
    enum class Keep { no, yes };
    // With Detach::yes the node found is removed from its parent; with
    // Keep::yes it is returned and belongs to the caller (wrap it at once,
    // or use takeAtPath), otherwise it is destroyed and the result is null.
    XmlNode* resolvePath (const Text* names, int32_t count, Detach detach = Detach::no, Keep keep = Keep::no);
    std::unique_ptr<XmlNode> takeAtPath (const Text* names, int32_t count);
    // Destroys the node at the path (if any) and appends node to the node of
    // the first count - 1 levels (this node for count 1). A count below 1
    // changes nothing (the node is destroyed).
    void replaceAtPath (const Text* names, int32_t count, std::unique_ptr<XmlNode> node);

private:
    XmlNode* findFirstChild (const Text& name, int32_t* index) const;
    static double parseNumber (const Text& value); // ',' as '.', trimmed, strtod

    Text nodeText;     // element name or leaf value, verbatim
    XmlChildList children; // owned XmlNode pointers in document order
};

// Merges source into target: elements are matched by name at every level
// (the target's last match) and merged recursively; a source node without
// children first clears the target's children at that level and then stands
// as the target's child; target nodes absent from the source stay; source
// nodes absent from the target are appended. Source and target must be
// separate trees. depth is the caller's starting depth (pass 0); the walk is
// iterative.
void mergeXmlTree (const XmlNode* source, int32_t depth, XmlNode* target);
