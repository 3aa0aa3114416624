// SkinValues: how the skin readers take values out of ROM.XML elements. A
// tag's value is read with the XmlNode getters (a value written as "0"
// counts as absent and gives the default; integers are the integer part of
// the number); 16-bit fields saturate instead of wrapping; engine numbers
// from 1 become engine indices from 0.
#pragma once

#include "foundation/Text.h"
#include "foundation/XmlNode.h"

#include <cstdint>

namespace skin_values
{

inline int16_t saturateToShort (int64_t value)
{
    return static_cast<int16_t> (value < INT16_MIN ? INT16_MIN : (value > INT16_MAX ? INT16_MAX : value));
}

inline int16_t readShort (const XmlNode& element, const char* tag, int16_t fallback)
{
    return saturateToShort (element.getIntOr (tag, fallback));
}

// The skin counts engines from 1, the slot map from 0: value - 1, kept in
// 16 bits. Only the rack knows the engine count and drops invalid engines.
inline int16_t engineIndex (int32_t engineNumber)
{
    return saturateToShort (int64_t (engineNumber) - 1);
}

// "MIX" and 3 give "MIX3".
inline Text numberedTag (const char* stem, int32_t number)
{
    return Text (stem) + Text (number);
}

// Repeated children (ROUTING, the inner MAP) are recognised by their exact
// tag name, unlike the case-blind lookup of single tags.
inline bool hasExactTag (const XmlNode& node, const char* tag)
{
    return node.text() == tag;
}

// The value of a repeated element: the integer part of its text (its first
// child). False when it holds no value (no or blank text, or the absent
// value "0").
bool elementIntValue (const XmlNode& element, int32_t& value);

} // namespace skin_values
