/*
 * Checks two lookup classes built on the XML tree: a word table loaded from a file and an
 * in-memory store of keys and values. The dictionary cases write small files into a temporary
 * folder, load them and ask for a word within a section. The store cases read values back by key
 * and also compare the tree itself, because the place of an element after a change is part of what
 * is checked.
 */
#include "foundation/XmlDictionary.h"
#include "foundation/XmlKeyValueStore.h"

#include "tests/foundation/XmlTestSupport.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

namespace xml_dictionary_test
{

TEST (XmlDictionary, LookupGivesTheTrimmedLabelOrTheWordItself)
{
    testing_support::TempFolder folder;
    // The label 0 reads as absent, so GT comes back as the word itself. The empty label of EMPTY
    // counts as present and gives empty text.
    folder.writeFile ("dictionary.xml", "<?xml version=\"1.0\"?>\r\n<DICTIONARY><CATEGORY><BS> Bass </BS><GT>0</GT><EMPTY></EMPTY>"
                                        "</CATEGORY><NOTHING></NOTHING></DICTIONARY>");
    const CountedRef<XmlDictionary> dictionary = XmlDictionary::create (folder.file ("dictionary.xml").c_str());
    ASSERT_TRUE (dictionary->isLoaded());
    const struct
    {
        const char* section;
        const char* word;
        const char* label;
    } cases[] = {
        {"CATEGORY", "BS", "Bass"}, {" category ", "bs", "Bass"}, {"CATEGORY", "XX", "XX"}, {"CATEGORY", "GT", "GT"},
        {"CATEGORY", "EMPTY", ""},  {"MISSING", "BS", "BS"},      {"NOTHING", "BS", "BS"},
    };
    for (const auto& c : cases)
        EXPECT_EQ (dictionary->lookup (c.section, c.word), c.label) << c.section << "/" << c.word;
}

TEST (XmlDictionary, MissingMalformedOrForeignFilesLeaveItNotLoaded)
{
    testing_support::TempFolder folder;
    folder.writeFile ("broken.xml", "<DICTIONARY><CATEGORY><BS>Bass</BS></CATEGORY></DICTIONARY></DICTIONARY>");
    folder.writeFile ("other.xml", "<WORDS><CATEGORY><BS>Bass</BS></CATEGORY></WORDS>");
    folder.writeFile ("empty.xml", "<DICTIONARY>");
    // No file, one closing tag too many, another root name, and a root left open with nothing in
    // it.
    for (const char* name : {"absent.xml", "broken.xml", "other.xml", "empty.xml"})
    {
        const XmlDictionary dictionary (folder.file (name).c_str());
        EXPECT_FALSE (dictionary.isLoaded()) << name;
        EXPECT_EQ (dictionary.lookup ("CATEGORY", "BS"), "BS") << name;
    }
}

TEST (XmlKeyValueStore, StoresValuesByKeyIgnoringCaseAndBlanks)
{
    XmlKeyValueStore store;
    EXPECT_TRUE (store.isEnabled());
    store.set ("Action", "0");
    store.set ("NEXTSTEP", " load ");
    EXPECT_EQ (store.get ("ACTION"), "0");
    EXPECT_EQ (store.get (" nextstep "), "load");
    EXPECT_EQ (store.get ("NEVER"), "");
    store.set ("EMPTY", "");
    EXPECT_EQ (store.get ("EMPTY"), "");
}

TEST (XmlKeyValueStore, SettingAKeyAgainLeavesOneElementWithTheLatestValueAtTheEnd)
{
    XmlKeyValueStore store;
    store.set ("A", "1");
    store.set ("B", "2");
    store.set (" a ", "3");
    EXPECT_EQ (store.get ("A"), "3");
    // The store's own ROOT element lies below the document's root and starts with a leaf of one
    // blank, which toText does not show. The new element keeps the key as given, blanks included.
    EXPECT_EQ (xml_testing::dump (store.tree().root()), "ROOT(ROOT(' ',B('2'), a ('3')))");
    EXPECT_EQ (store.tree().toText(), "<ROOT><B> 2 </B>< a > 3 </ a ></ROOT>");
}

TEST (XmlKeyValueStore, ResetDropsEveryKey)
{
    CountedRef<XmlKeyValueStore> store = XmlKeyValueStore::create();
    store->set ("A", "1");
    store->reset();
    EXPECT_EQ (store->get ("A"), "");
    EXPECT_EQ (store->tree().toText(), "<ROOT></ROOT>");
}

} // namespace xml_dictionary_test
