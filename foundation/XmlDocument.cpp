/*
 * Edits the tree by path, relying on resolvePath() to create missing levels and on unique_ptr to
 * hand each node to its new parent.
 */
#include "foundation/XmlDocument.h"

#include <utility>

XmlNode* XmlDocument::ensureRoot()
{
    if (rootNode == nullptr)
        rootNode = XmlNode::fromText ("ROOT");
    return rootNode.get();
}

void XmlDocument::setValueAtPath (const Text* names, int32_t count, std::unique_ptr<XmlNode> value)
{
    if (names == nullptr || count < 1)
        return;
    std::unique_ptr<XmlNode> element = XmlNode::fromText (names[count - 1]);
    element->addChild (std::move (value));
    ensureRoot()->replaceAtPath (names, count, std::move (element));
}

void XmlDocument::mergeFirstElement (CountedRef<XmlDocument> other)
{
    XmlDocument* source = other.get();
    if (source == nullptr || source == this || ! source->hasRoot() || ! source->root()->hasChildren())
        return;
    XmlNode* target = ensureRoot();
    const XmlNode* first = source->root()->child (0);
    Text path[2] = {first->text(), Text ("")};
    // Each pass removes exactly one child of `first`, so index i stays valid.
    for (int32_t i = first->childCount() - 1; i >= 0; --i)
    {
        path[1] = first->child (i)->text();
        // Also creates the top-level element when it is missing, so resolvePath (path, 1) below
        // cannot return null.
        target->resolvePath (path, 2, XmlNode::Detach::yes, XmlNode::Keep::no);
        // Takes the first child of this name, which need not be child i. With duplicates A1, A2
        // and an empty target, the first pass moves A1; the second drops it there and appends A2.
        std::unique_ptr<XmlNode> moved = source->root()->takeAtPath (path, 2);
        target->resolvePath (path, 2, XmlNode::Detach::yes, XmlNode::Keep::no);
        target->resolvePath (path, 1)->addChild (std::move (moved));
    }
}
