// Reads any bytes as XML text, then walks the tree through every getter and
// merges it into a second reading of itself. Nothing may crash, overflow or
// hit undefined behaviour; a refused text must leave no root.
#include "foundation/XmlDocument.h"
#include "fuzz/XmlTreeWalk.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace
{

void readEveryValue (const XmlNode* root)
{
    fuzz_support::visitEveryChild (root,
        [] (const XmlNode* node, const XmlNode* child)
        {
            const Text name = child->text ();
            (void) node->childText (name);
            (void) node->getString (name);
            (void) node->getDouble (name);
            (void) node->getInt (name);
            (void) node->getIntOr (name, 7);
            (void) node->getShortOr (name, 7);
            (void) node->getBoolOr (name, true);
            (void) node->countChildren (name.trim ().upper ());
            (void) node->nthChildText (name.trim ().upper (), 1);
            return true;
        });
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    const Text text (std::string_view (reinterpret_cast<const char*> (data), size));
    XmlDocument document;
    try
    {
        document.parseText (text);
    }
    catch (const Text&)
    {
        if (document.hasRoot ())
            std::abort ();
        return 0;
    }
    if (!document.hasRoot ())
        return 0; // the absent text "0"
    readEveryValue (document.root ());

    XmlDocument target;
    target.parseText (text);
    mergeXmlTree (document.root (), 0, target.root ());
    (void) target.toText (XmlDocument::Layout::pretty, XmlDocument::ExtraBreak::yes);
    CountedRef<XmlDocument> other = makeCounted<XmlDocument> ();
    other->parseText (text);
    target.mergeFirstElement (other);
    return 0;
}
