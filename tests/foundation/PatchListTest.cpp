/*
 * Builds small patch lists as XML text, loads them into a PatchList and checks which key a name
 * finds, how a found patch changes a tree or a text, and what malformed input leaves behind. Two
 * helpers assemble the input, while keyOf and dump turn results into strings that a failed
 * comparison can print. The lookup is the common path: applying a patch starts from a name, and
 * when no key fits, the tree or text stays as it was.
 */
#include "foundation/PatchList.h"

#include "tests/foundation/XmlTestSupport.h"

#include <gtest/gtest.h>
#include <string>

namespace patch_list_test
{

using xml_testing::dump;

std::string patch (const std::string& key, const std::string& content)
{
    return "<PATCH><KEY>" + key + "</KEY><CONTENT>" + content + "</CONTENT></PATCH>";
}

Text patchList (const std::string& patches)
{
    return Text (std::string_view ("<PATCHLIST>" + patches + "</PATCHLIST>"));
}

std::string keyOf (const PatchEntry* entry)
{
    // A missing entry becomes a lower-case word. Stored keys are upper case, so it cannot be
    // mistaken for a key that was found.
    return entry != nullptr ? entry->name.toStdString() : "none";
}

TEST (PatchList, KeysAreTrimmedAndUpperCasedAndOnlyExactPatchElementsCount)
{
    PatchList list;
    // Element names around a patch must match exactly, so the lower-case patch element is passed
    // over, yet key and content inside a PATCH are accepted in lower case. That leaves two
    // entries.
    list.load (patchList (patch (" skin ", "<A>1</A>") + "<patch><KEY>LOWER</KEY><CONTENT><A>1</A></CONTENT></patch>"
                          + "<PATCH><key>mixed</key><content><B>2</B></content></PATCH>" + "<OTHER>x</OTHER>"));
    EXPECT_EQ (list.count(), 2);
    EXPECT_EQ (keyOf (list.find ("Skin")), "SKIN");
    EXPECT_EQ (keyOf (list.find ("  mixed ")), "MIXED");
    EXPECT_EQ (keyOf (list.find ("LOWER")), "none");
    // A leaf value from a loaded list has a blank on either side, so 2 reads as ' 2 '.
    EXPECT_EQ (dump (list.find ("mixed")->reference->root()), "ROOT(B(' 2 '))");
}

TEST (PatchList, FindTakesTheGreatestKeyNotAboveThatOccursInTheName)
{
    PatchList list;
    // The greater key is loaded first, so the lookup cannot lean on load order.
    list.load (patchList (patch ("ABD", "<X>d</X>") + patch ("ABC", "<X>c</X>")));
    // One candidate is tried per name. For ZABC it is ABD, the greatest key not above it; ABD does
    // not occur in ZABC, so the result is none although ABC does occur. For ABCX, ABD is too great
    // and ABC fits. AB sorts below both keys and has no candidate.
    const struct
    {
        const char* key;
        const char* found;
    } cases[] = {
        {"ABCX", "ABC"}, {"abdx", "ABD"}, {"ZABC", "none"}, {"ABC", "ABC"}, {"AB", "none"},
        {"ABE", "none"}, {" ABC ", "ABC"}, {"0", "none"},   {"", "none"},
    };
    for (const auto& c : cases)
        EXPECT_EQ (keyOf (list.find (c.key)), c.found) << c.key;

    list.load (patchList (patch ("B", "<X>b</X>")));
    EXPECT_EQ (keyOf (list.find ("ZABC")), "B"); // now B is the candidate, and it occurs
    EXPECT_EQ (keyOf (list.find ("BANK")), "B");
    PatchList empty;
    EXPECT_EQ (keyOf (empty.find ("ABC")), "none");
}

TEST (PatchList, OfTwoPatchesWithOneKeyTheLastLoadedIsTheCandidate)
{
    PatchList list;
    // Both keys become P in upper case. Both entries are kept and counted, and the later one wins
    // the lookup.
    list.load (patchList (patch ("P", "<X>first</X>") + patch ("p", "<X>second</X>")));
    ASSERT_EQ (list.count(), 2);
    EXPECT_EQ (dump (list.find ("PROGRAM")->reference->root()), "ROOT(X(' second '))");
}

TEST (PatchList, ApplyToTreeMergesTheFittingPatch)
{
    PatchList list;
    list.load (patchList (patch ("SKIN", "<PANEL><WIDTH>931</WIDTH><NEW>n</NEW></PANEL>")));
    XmlDocument skin;
    skin.parseText ("<PANEL><WIDTH>800</WIDTH><HEIGHT>279</HEIGHT></PANEL>");
    // WIDTH is replaced, HEIGHT is kept and NEW is added at the end. The blanks show which values
    // came from the patch: ' 931 ' against the untouched '279'.
    list.applyToTree (skin, "skin");
    EXPECT_EQ (dump (skin.root()), "ROOT(PANEL(WIDTH(' 931 '),HEIGHT('279'),NEW(' n ')))");
    // SKIN sorts above OTHER, so there is no candidate and the tree must stay as the first call
    // left it.
    list.applyToTree (skin, "OTHER");
    EXPECT_EQ (dump (skin.root()), "ROOT(PANEL(WIDTH(' 931 '),HEIGHT('279'),NEW(' n ')))");

    XmlDocument missing; // a missing optional file is patched as an empty one
    list.applyToTree (missing, "SKIN");
    EXPECT_EQ (dump (missing.root()), "ROOT(PANEL(WIDTH(' 931 '),NEW(' n ')))");
}

TEST (PatchList, ApplyToTextWritesCompactTextOnlyWhenAPatchFits)
{
    PatchList list;
    list.load (patchList (patch ("BRIGHT", "<PROGRAM><GAIN>-3</GAIN></PROGRAM>")));
    // The line ends and indentation reveal whether the text was rewritten: a fitting patch removes
    // them, a name without one must keep them byte for byte.
    const Text pretty ("\r\n<PROGRAM>\r\n  <GAIN> 0 </GAIN>\r\n  <NAME> Hall </NAME>\r\n</PROGRAM>\r\n");

    Text text = pretty;
    list.applyToText (text, "BRIGHT_HALL");
    EXPECT_EQ (text, "<PROGRAM><GAIN> -3 </GAIN><NAME> Hall </NAME></PROGRAM>");

    text = pretty;
    list.applyToText (text, "DARK");
    EXPECT_EQ (text, pretty);
    // The key fits here, but a text of "0" or nothing stays as it is, unlike the empty document
    // above, which receives the patch.
    for (const char* untouched : {"0", ""})
    {
        text = untouched;
        list.applyToText (text, "BRIGHT");
        EXPECT_EQ (text, untouched);
    }
}

TEST (PatchList, MalformedPatchesAreSkippedAndTheRestLoads)
{
    PatchList list;
    list.load (patchList ("<PATCH><CONTENT><A>1</A></CONTENT></PATCH>"      // no KEY
                          "<PATCH><KEY></KEY><CONTENT><A>1</A></CONTENT></PATCH>" // empty key
                          "<PATCH><KEY>   </KEY><CONTENT><A>1</A></CONTENT></PATCH>"
                          "<PATCH><KEY><SUB>s</SUB></KEY><CONTENT><A>1</A></CONTENT></PATCH>" // key value is a name
                          "<PATCH><KEY>NOCONTENT</KEY></PATCH>"
                          "<PATCH><KEY>LEAFONLY</KEY><CONTENT>just text</CONTENT></PATCH>"
                          "<PATCH>loose</PATCH><PATCH></PATCH>"
                          + patch ("GOOD", "<A>1</A>")));
    // GOOD, SUB and LEAFONLY count. A child element's name serves as the key for SUB, and LEAFONLY
    // stays although its content holds no element. A missing, empty or blank key or a missing
    // CONTENT drops the entry.
    EXPECT_EQ (list.count(), 3);
    EXPECT_EQ (keyOf (list.find ("GOOD")), "GOOD");
    EXPECT_EQ (keyOf (list.find ("SUB")), "SUB");
    EXPECT_EQ (keyOf (list.find ("NOCONTENT")), "none");
    XmlDocument tree;
    tree.parseText ("<A>0</A>");
    list.applyToTree (tree, "LEAFONLY"); // its content is empty: nothing changes
    EXPECT_EQ (dump (tree.root()), "ROOT(A('0'))");
}

TEST (PatchList, TextsWithoutAListGiveAnEmptyListAndUnreadableTextsThrow)
{
    for (const char* text : {"", "0", "<OTHER><PATCH><KEY>A</KEY><CONTENT><B>1</B></CONTENT></PATCH></OTHER>", "plain"})
    {
        CountedRef<PatchList> list = PatchList::createFromText (text);
        EXPECT_EQ (list->count(), 0) << text;
        EXPECT_EQ (list->find ("A"), nullptr) << text;
    }
    PatchList list;
    const Text broken = patchList (patch ("A", "<B>1</B>") + "</PATCHLIST></EXTRA>");
    // The surplus closing tags make the load throw. The list then has no entries but still holds
    // the text it was given.
    EXPECT_THROW (list.load (broken), Text);
    EXPECT_EQ (list.count(), 0);
    EXPECT_EQ (list.text(), broken);
    EXPECT_THROW (PatchList::createFromText ("</A>"), Text);
}

TEST (PatchList, AListRebuiltFromItsTextMatchesTheOriginal)
{
    const Text text = patchList (patch ("SKIN", "<A>1</A>") + patch ("HALL", "<B><C>2</C></B>"));
    CountedRef<PatchList> original = PatchList::createFromText (text);
    // The text comes back exactly as loaded, which is what lets a second list be built from it.
    EXPECT_EQ (original->text(), text);
    CountedRef<PatchList> copy = PatchList::createFromText (original->text());
    ASSERT_EQ (copy->count(), 2);
    EXPECT_EQ (dump (copy->find ("HALL")->reference->root()), "ROOT(B(C(' 2 ')))");
    EXPECT_EQ (PatchList::create()->text(), "");
}

} // namespace patch_list_test
