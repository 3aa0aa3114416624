// PatchList: named XML patches read from a PATCHLIST text. Each patch is a
// key and a piece of XML; applying the patch whose key fits a name merges
// that piece into a tree or a text (mergeXmlTree). The processing core reads
// its list from the setup; the skin reader applies the patch "SKIN"; the
// program loader applies the patch that fits a program's file name.
// Filled once by load(), then only read; entries are read under the list's
// lock per access, the content documents are read without a lock.
#pragma once

#include "foundation/Text.h"
#include "foundation/CountedRef.h"
#include "foundation/LockedArray.h"
#include "foundation/XmlDocument.h"

// name: the key, trimmed and upper-cased; reference: the content document,
// whose "ROOT" holds the patch's CONTENT children.
using PatchEntry = NamedRef<XmlDocument>;

class PatchList
{
public:
    PatchList() = default;
    PatchList (const PatchList&) = delete;
    PatchList& operator= (const PatchList&) = delete;

    static CountedRef<PatchList> create();
    // An empty list for "0" or "", else load (text); throws as load does.
    static CountedRef<PatchList> createFromText (const Text& text);

    // Keeps text and adds an entry for every PATCH element (name compared
    // exactly) of its top-level PATCHLIST, in key order, equal keys in load
    // order. A patch without a KEY value or without CONTENT is skipped; a
    // text without PATCHLIST adds nothing. Throws Text when the text is
    // not readable (a stray closing tag, too deep).
    void load (const Text& text);
    Text text() const { return sourceText; }
    int32_t count() const { return entries.count(); }

    // The entry with the greatest key not above key (trimmed, upper-cased),
    // provided that entry's key occurs inside it; null otherwise and for a
    // key "0" or "". Entries live as long as the list.
    const PatchEntry* find (const Text& key);
    // Merges the fitting patch into the document (a document without a
    // root is patched as an empty one); nothing without a fitting patch.
    void applyToTree (XmlDocument& document, const Text& key);
    // Replaces text by its compact form with the fitting patch merged in;
    // leaves it untouched for "0", "" or without a fitting patch. Throws
    // Text when text is not readable.
    void applyToText (Text& text, const Text& key);

private:
    NamedRefList<XmlDocument> entries; // ascending key order
    Text sourceText;               // the text load() read; empty when none
};
