/*
 * Keeps each key as an element under the inner of two nested ROOT levels, with the value as its
 * only child. set() removes the earlier element before it appends the new one, so a key occurs at
 * most once.
 */
#include "foundation/XmlKeyValueStore.h"

#include <utility>

XmlKeyValueStore::XmlKeyValueStore()
{
    reset();
}

CountedRef<XmlKeyValueStore> XmlKeyValueStore::create()
{
    return makeCounted<XmlKeyValueStore>();
}

void XmlKeyValueStore::reset()
{
    document.reset();
    enabled = false;
    document = makeCounted<XmlDocument>();
    document->parseText ("<ROOT> </ROOT>");
    enabled = true;
}

void XmlKeyValueStore::set (const Text& key, const Text& value)
{
    const Text path[2] = {Text ("ROOT"), key.upper().trim()};
    if (! enabled)
        return;
    std::unique_ptr<XmlNode> element = XmlNode::fromText (key);
    // A first child of exactly "0" counts as absent in XmlNode, so get() would return "" for it;
    // "NULL" keeps a stored zero apart from a missing key.
    element->addChild (XmlNode::fromText (value == "0" ? Text ("NULL") : value));
    XmlNode* root = document->ensureRoot();
    root->resolvePath (path, 2, XmlNode::Detach::yes, XmlNode::Keep::no);
    root->resolvePath (path, 1)->addChild (std::move (element));
}

Text XmlKeyValueStore::get (const Text& key) const
{
    Text result ("");
    const Text wanted = key.upper().trim();
    const XmlNode* root = document->root();
    const XmlNode* record = root != nullptr ? root->findChild ("ROOT") : nullptr;
    if (enabled && record != nullptr && record->hasChild (wanted))
        result = record->getString (wanted);
    return result == "NULL" ? Text ("0") : result;
}
