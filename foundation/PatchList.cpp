/*
 * Turns a PATCHLIST text into small XML documents sorted by key and merges the one that fits a
 * name into a tree or a text. load() does the parsing and sorting; find() relies on that order to
 * examine a single candidate, and both apply methods go through find(). Keys and searched names
 * are trimmed and upper-cased alike, so case doesn't affect a match.
 */
#include "foundation/PatchList.h"

#include <string_view>

CountedRef<PatchList> PatchList::create()
{
    return makeCounted<PatchList>();
}

CountedRef<PatchList> PatchList::createFromText (const Text& text)
{
    CountedRef<PatchList> list = create();
    if (! (text == "0") && ! text.isEmpty())
        list->load (text);
    return list;
}

void PatchList::load (const Text& text)
{
    // Stored before parsing, so text() returns it even when the parse throws.
    sourceText = text;
    XmlDocument parsed;
    const XmlNode* root = parsed.parseText (text);
    const XmlNode* list = root != nullptr ? root->findChild ("PATCHLIST") : nullptr;
    if (list == nullptr)
        return;
    for (int32_t i = 0; i < list->childCount(); ++i)
    {
        const XmlNode* patch = list->child (i);
        if (! (patch->text() == "PATCH"))
            continue;
        const XmlNode* keyElement = patch->findChild ("KEY");
        const XmlNode* content = patch->findChild ("CONTENT");
        if (keyElement == nullptr || ! keyElement->hasChildren() || content == nullptr)
            continue;
        const Text key = keyElement->child (0)->text().trim().upper();
        if (key.isEmpty())
            continue; // an empty key would fit every name
        CountedRef<XmlDocument> document = makeCounted<XmlDocument>();
        // Written out and parsed again so that the entry owns its tree: parsed and its nodes end
        // with this call.
        document->parseText (XmlDocument::writeNode (content, 0, XmlDocument::Layout::compact, XmlDocument::ExtraBreak::no).text);
        // Inserting at the upper bound puts an equal key behind the earlier ones, so find() picks
        // the one loaded last.
        PatchEntry* entry = entries.insertNew (entries.upperBound (key));
        entry->name = key;
        entry->reference = document;
    }
}

const PatchEntry* PatchList::find (const Text& key)
{
    if (key == "0" || key.isEmpty())
        return nullptr;
    const Text wanted = key.trim().upper();
    // Only the greatest key not above the wanted one can fit: every later
    // key is above it.
    const PatchEntry* entry = entries.at (entries.upperBound (wanted) - 1);
    if (entry == nullptr || wanted.view ().find (entry->name.view ()) == std::string_view::npos)
        return nullptr;
    return entry;
}

void PatchList::applyToTree (XmlDocument& document, const Text& key)
{
    const PatchEntry* entry = find (key);
    if (entry != nullptr)
        mergeXmlTree (entry->reference->root(), 0, document.ensureRoot());
}

void PatchList::applyToText (Text& text, const Text& key)
{
    if (text == "0" || text.isEmpty())
        return;
    const PatchEntry* entry = find (key);
    if (entry == nullptr)
        return;
    XmlDocument document;
    document.parseText (text);
    mergeXmlTree (entry->reference->root(), 0, document.ensureRoot());
    text = document.toText();
}
