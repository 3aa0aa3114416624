// Helpers of the XML tests: a structural dump that does not use the writer,
// tree building from a nested description, and a seeded tree generator.
#pragma once

#include "foundation/XmlDocument.h"

#include <cstdint>
#include <memory>
#include <random>
#include <string>

namespace xml_testing
{

// ROOT(A('x'),B(C)) style: an element as name(children...), a leaf as its
// text in single quotes. Leaf texts are shown verbatim.
inline std::string dump (const XmlNode* node)
{
    // Built with append only: GCC 12 warns falsely on "x" + std::string at -O3.
    std::string out;
    if (node == nullptr)
        return out.append ("null");
    if (! node->hasChildren())
        return out.append ("'").append (node->text().view()).append ("'");
    out.append (node->text().view()).append ("(");
    for (int32_t i = 0; i < node->childCount(); ++i)
    {
        if (i > 0)
            out.append (",");
        out.append (dump (node->child (i)));
    }
    return out.append (")");
}

inline XmlNode* addElement (XmlNode* parent, const char* name)
{
    return parent->addChild (XmlNode::fromText (name));
}

inline XmlNode* addLeafElement (XmlNode* parent, const char* name, const char* value)
{
    XmlNode* element = addElement (parent, name);
    element->addChild (XmlNode::fromText (value));
    return element;
}

// Trees in the form the reader produces from text: every element holds one
// leaf or only elements; names hold no '<' or '>' and do not start with
// '?', '!' or '/'; leaves hold no '<'. Leaf values are stored trimmed, as
// they compare after a round trip.
class TreeGenerator
{
public:
    explicit TreeGenerator (uint32_t seed) : random (seed) {}

    std::unique_ptr<XmlDocument> makeDocument()
    {
        auto document = std::make_unique<XmlDocument>();
        XmlNode* root = document->ensureRoot();
        const int topLevel = pick (0, 3);
        for (int i = 0; i < topLevel; ++i)
            fillElement (root->addChild (XmlNode::fromText (makeName())), 1);
        return document;
    }

private:
    void fillElement (XmlNode* element, int depth)
    {
        if (depth >= 6 || pick (0, 2) == 0)
        {
            element->addChild (XmlNode::fromText (makeValue()));
            return;
        }
        const int count = pick (1, 4);
        for (int i = 0; i < count; ++i)
            fillElement (element->addChild (XmlNode::fromText (makeName())), depth + 1);
    }

    Text makeName()
    {
        static const char* const common[] = {"SETUP", "RATE", "PROGRAM", "H", "ELEMENT", "key", " Gap ", "x y=1", "A/", ""};
        if (pick (0, 1) == 0)
            return Text (common[pick (0, 9)]);
        std::string name;
        const int length = pick (1, 12);
        while (static_cast<int> (name.size()) < length)
        {
            const char c = static_cast<char> (pick (1, 255));
            if (c == '<' || c == '>' || (name.empty() && (c == '?' || c == '!' || c == '/')))
                continue;
            name.push_back (c);
        }
        return Text (std::string_view (name));
    }

    Text makeValue()
    {
        std::string value;
        const int length = pick (0, 20);
        while (static_cast<int> (value.size()) < length)
        {
            const char c = static_cast<char> (pick (1, 255));
            if (c != '<')
                value.push_back (c);
        }
        return Text (std::string_view (value)).trim();
    }

    int pick (int low, int high) { return std::uniform_int_distribution<int> (low, high) (random); }

    std::mt19937 random;
};

// Equality of two trees, leaves compared trimmed.
inline bool sameTree (const XmlNode* a, const XmlNode* b)
{
    if (a == nullptr || b == nullptr)
        return a == b;
    if (a->childCount() != b->childCount())
        return false;
    if (! a->hasChildren())
        return a->text().trim() == b->text().trim();
    if (! (a->text() == b->text()))
        return false;
    for (int32_t i = 0; i < a->childCount(); ++i)
        if (! sameTree (a->child (i), b->child (i)))
            return false;
    return true;
}

} // namespace xml_testing
