/*
 * Loads an optional XML file once and answers lookups from its tree, through a plain pointer that
 * stays valid because the document is held beside it and not parsed again.
 */
#include "foundation/XmlDictionary.h"

#include "foundation/DebugLog.h"

XmlDictionary::XmlDictionary (const Text& fileName) : document (makeCounted<XmlDocument>())
{
    const XmlNode* root = nullptr;
    try
    {
        root = document->parse (fileName, XmlDocument::Input::fileName, XmlDocument::Utf16::no);
    }
    catch (const Text&)
    {
        // An optional file: a broken one must not stop its owner.
        logFileError (fileName, 1);
    }
    // hasChild() also refuses an element that is empty or whose first child is "0", so isLoaded()
    // then stays false.
    if (root != nullptr && root->hasChild ("DICTIONARY"))
        dictionary = root->findChild ("DICTIONARY");
}

CountedRef<XmlDictionary> XmlDictionary::create (const Text& fileName)
{
    return makeCounted<XmlDictionary> (fileName);
}

Text XmlDictionary::lookup (const Text& section, const Text& word) const
{
    if (dictionary == nullptr || !dictionary->hasChild (section))
        return word;
    const XmlNode* words = dictionary->findChild (section);
    return words->hasChild (word) ? words->getString (word) : word;
}
