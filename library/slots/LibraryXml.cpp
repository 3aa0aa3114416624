/*
 * Builds small XML trees, and copies a document by writing it to text and parsing that again, so
 * the copy shares no nodes with its source.
 */
#include "library/slots/LibraryXml.h"

CountedRef<XmlDocument> emptySetupDocument()
{
    CountedRef<XmlDocument> document = makeCounted<XmlDocument>();
    document->parseText ("<SETUP> </SETUP>");
    return document;
}

std::unique_ptr<XmlNode> elementHolding (const char* name, std::unique_ptr<XmlNode> value)
{
    // Elements and text leaves both come from fromText; the name acts as an element by having
    // value, which it takes over, as its child.
    std::unique_ptr<XmlNode> element = XmlNode::fromText (name);
    element->addChild (std::move (value));
    return element;
}

std::unique_ptr<XmlNode> elementHolding (const char* name, const Text& value)
{
    return elementHolding (name, XmlNode::fromText (value));
}

CountedRef<XmlDocument> copyOfDocument (const CountedRef<XmlDocument>& source)
{
    CountedRef<XmlDocument> copy = makeCounted<XmlDocument>();
    const XmlNode* root = source ? source->root() : nullptr;
    bool holdsElement = false;
    // A root child counts as an element only when it has children itself; a null source or root
    // skips the loop.
    for (int32_t i = 0; root != nullptr && i < root->childCount() && ! holdsElement; ++i)
        holdsElement = root->child (i)->hasChildren();
    if (! holdsElement)
        return copy;
    try
    {
        copy->parseText (source->toText());
    }
    catch (const Text&)
    {
        copy->releaseRoot(); // our own text always reads back; an empty copy if not
    }
    return copy;
}
