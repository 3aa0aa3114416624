// XmlKeyValueStore: text values by key in a small XML tree (the processing
// core's job record: keys such as NEXTSTEP and ACTION). Keys match ignoring
// case and surrounding blanks; a value "0" is kept as "NULL" and reads back
// as "0"; an absent key reads as "".
// Takes no lock: its owner serialises access.
#pragma once

#include "foundation/Text.h"
#include "foundation/CountedRef.h"
#include "foundation/XmlDocument.h"

class XmlKeyValueStore
{
public:
    XmlKeyValueStore(); // reset at once
    XmlKeyValueStore (const XmlKeyValueStore&) = delete;
    XmlKeyValueStore& operator= (const XmlKeyValueStore&) = delete;

    static CountedRef<XmlKeyValueStore> create();

    void reset(); // a new tree holding no keys; enabled afterwards
    // Replaces an earlier value of the key; the element moves to the end.
    void set (const Text& key, const Text& value);
    Text get (const Text& key) const; // trimmed
    bool isEnabled() const { return enabled; }
    const XmlDocument& tree() const { return *document; }

private:
    bool enabled = false;
    CountedRef<XmlDocument> document; // ROOT > ROOT > one element per key
};
