// ChunkFileNames: the walk over the FILENAME elements of a program's text
// (the response files its channels play), for the readers and writers of
// the state chunk.
// Pure: any thread.
#pragma once

#include "foundation/XmlNode.h"

#include <cstdint>

// visit (the name's text node) for each FILENAME element below node that
// holds one text, in document order; any other element is searched within.
// Node is XmlNode or const XmlNode.
template <typename Node, typename Visit> void forEachFileName (Node& node, const Visit& visit)
{
    for (int32_t i = 0; i < node.childCount (); ++i)
    {
        Node& child = *node.child (i);
        if (child.hasName ("FILENAME") && child.childCount () == 1 && !child.child (0)->hasChildren ())
            visit (static_cast<Node&> (*child.child (0)));
        else
            forEachFileName (child, visit);
    }
}
