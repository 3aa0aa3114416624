/*
 * Finds the sections of a program tree and exchanges old ones for rebuilt ones. Lookups go through
 * findChild, so readers and writers meet the same element, and appended values pass through
 * presentLeaf so that a zero still counts as present.
 */
#include "library/programfile/SectionPlacement.h"

#include "library/programfile/ProgramWriter.h"

#include <utility>

Text sectionTag (const char* family, int32_t number)
{
    return Text (family) + Text (number);
}

const XmlNode* presentSection (const XmlNode& parent, const Text& tag)
{
    const XmlNode* found = parent.findChild (tag);
    // The child test comes before child (0), which holds the value.
    if (found == nullptr || ! found->hasChildren() || found->child (0)->text() == "0")
        return nullptr;
    return found;
}

XmlNode& childForWriting (XmlNode& parent, const Text& name)
{
    XmlNode* found = parent.findChild (name);
    // An element holding a bare "0" is returned too, unlike in presentSection.
    return found != nullptr ? *found : *parent.addChild (XmlNode::fromText (name));
}

XmlNode& programForWriting (XmlDocument& document)
{
    return childForWriting (*document.ensureRoot(), Text (programTag));
}

void replaceSection (XmlNode& parent, std::unique_ptr<XmlNode> section)
{
    // Taken before the move below, which leaves section null.
    const Text name = section->name();
    parent.replaceAtPath (&name, 1, std::move (section));
}

void removeSections (XmlNode& parent, const Text& tag)
{
    // Runs backwards because each detach shifts the later children down.
    for (int32_t i = parent.childCount() - 1; i >= 0; --i)
        if (parent.child (i)->hasName (tag.view()))
            parent.detachChild (i);
}

std::unique_ptr<XmlNode> presentLeaf (std::unique_ptr<XmlNode> leaf)
{
    if (leaf->text() == "0")
        leaf->setText (Text (" 0 "));
    return leaf;
}

XmlNode& appendValue (XmlNode& section, const Text& tag, std::unique_ptr<XmlNode> leaf)
{
    XmlNode* element = section.addChild (XmlNode::fromText (tag));
    element->addChild (presentLeaf (std::move (leaf)));
    return *element;
}

XmlNode& appendText (XmlNode& section, const char* tag, const Text& text)
{
    return appendValue (section, tag, XmlNode::fromText (programLeafText (tag, text)));
}
