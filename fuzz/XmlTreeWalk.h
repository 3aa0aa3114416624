// The fuzz targets' walk over a tree: depth first, without recursion, so
// that a deeply nested text cannot overflow the stack.
#pragma once

#include "foundation/XmlDocument.h"

#include <cstdint>
#include <vector>

namespace fuzz_support
{

// Calls visit (parent, child) for every node below root; a false from visit
// ends the walk, which then returns false.
template <typename Visit> bool visitEveryChild (const XmlNode* root, Visit&& visit)
{
    std::vector<const XmlNode*> pending { root };
    while (!pending.empty ())
    {
        const XmlNode* node = pending.back ();
        pending.pop_back ();
        for (int32_t i = 0; i < node->childCount (); ++i)
        {
            const XmlNode* child = node->child (i);
            if (!visit (node, child))
                return false;
            pending.push_back (child);
        }
    }
    return true;
}

} // namespace fuzz_support
