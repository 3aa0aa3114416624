// XmlDictionary: a translation table read once from an XML file. Its
// top-level element "DICTIONARY" holds sections; a section holds words, each
// with its label as value. A word without a label translates to itself.
// Never changed after creation; its owner (the program library, the
// processing core) serialises access.
#pragma once

#include "foundation/Text.h"
#include "foundation/CountedRef.h"
#include "foundation/XmlDocument.h"

class XmlDictionary
{
public:
    // Reads the file. A missing, unreadable or malformed file, or one
    // without a "DICTIONARY" element with content, leaves it not loaded.
    explicit XmlDictionary (const Text& fileName);
    XmlDictionary (const XmlDictionary&) = delete;
    XmlDictionary& operator= (const XmlDictionary&) = delete;

    static CountedRef<XmlDictionary> create (const Text& fileName);

    bool isLoaded () const { return dictionary != nullptr; }
    // The word's label in the section, trimmed; the word itself when there
    // is none (or its label is "0").
    Text lookup (const Text& section, const Text& word) const;

private:
    CountedRef<XmlDocument> document;
    const XmlNode* dictionary = nullptr; // the "DICTIONARY" element; null when not loaded
};
