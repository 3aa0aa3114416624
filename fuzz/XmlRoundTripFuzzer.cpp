// Reads any bytes as XML text, writes the tree compact and pretty and reads
// both back. A tree the dialect can express (no '<' in a name, no name
// starting with '?', '!' or '/' - possible when a 255-byte clip cut off a
// later '<' - and no element left without children beside other nodes or
// at the top) must come back equal, leaves
// compared trimmed, and must then write the same text again.
#include "foundation/XmlDocument.h"
#include "fuzz/XmlTreeWalk.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <utility>
#include <vector>

namespace
{

bool isExpressible (const XmlNode* root)
{
    return fuzz_support::visitEveryChild (root,
        [root] (const XmlNode* node, const XmlNode* child)
        {
            const std::string_view name = child->text ().view ();
            if (name.find ('<') != std::string_view::npos
                || (!name.empty () && std::string_view ("?!/").find (name[0]) != std::string_view::npos))
                return false;
            // Written as a leaf, a childless element would not come back.
            return child->hasChildren () || (node != root && node->childCount () == 1);
        });
}

bool sameTree (const XmlNode* a, const XmlNode* b)
{
    std::vector<std::pair<const XmlNode*, const XmlNode*>> pending { { a, b } };
    while (!pending.empty ())
    {
        const auto [x, y] = pending.back ();
        pending.pop_back ();
        if (x->childCount () != y->childCount ())
            return false;
        if (!x->hasChildren ())
        {
            if (!(x->text ().trim () == y->text ().trim ()))
                return false;
            continue;
        }
        if (!(x->text () == y->text ()))
            return false;
        for (int32_t i = 0; i < x->childCount (); ++i)
            pending.push_back ({ x->child (i), y->child (i) });
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    XmlDocument original;
    try
    {
        original.parseText (Text (std::string_view (reinterpret_cast<const char*> (data), size)));
    }
    catch (const Text&)
    {
        return 0;
    }
    if (!original.hasRoot ())
        return 0;
    const bool expressible = isExpressible (original.root ());
    for (const auto layout : { XmlDocument::Layout::compact, XmlDocument::Layout::pretty })
    {
        const Text written = original.toText (layout, XmlDocument::ExtraBreak::yes);
        XmlDocument reread;
        try
        {
            reread.parseText (written);
        }
        catch (const Text&)
        {
            if (expressible)
                std::abort (); // our own text must read back
            continue;
        }
        if (expressible
            && (!sameTree (original.root (), reread.root ())
                || !(reread.toText (layout, XmlDocument::ExtraBreak::yes) == written)))
            std::abort ();
    }
    return 0;
}
