/*
 * Checks how a document writes a value at a path, merges the first element of another document and
 * turns itself into text. Results are compared as dumps of the whole tree, so the order of
 * children and anything left behind count as well as the values.
 */
#include "foundation/XmlDocument.h"

#include "tests/foundation/XmlTestSupport.h"

#include <gtest/gtest.h>

namespace xml_document_test
{

using xml_testing::addElement;
using xml_testing::addLeafElement;
using xml_testing::dump;

TEST (XmlDocument, SetValueAtPathCreatesLevelsAndMovesTheReplacedValueLast)
{
    XmlDocument document;
    document.ensureRoot();
    addLeafElement (addElement (document.root(), "OTHER"), "X", "1");
    const Text path[] = {Text ("SETUP"), Text ("RATE")};
    document.setValueAtPath (path, 2, XmlNode::fromText ("44100"));
    EXPECT_EQ (dump (document.root()), "ROOT(OTHER(X('1')),SETUP(RATE('44100')))");

    // BITS now follows RATE, so the next write shows that a replaced value is removed and added
    // again at the end, not changed in place.
    addLeafElement (document.root()->child (1), "BITS", "24");
    document.setValueAtPath (path, 2, XmlNode::fromText ("48000"));
    EXPECT_EQ (dump (document.root()), "ROOT(OTHER(X('1')),SETUP(BITS('24'),RATE('48000')))");
}

TEST (XmlDocument, SetValueAtPathGivesADocumentWithoutRootAnEmptyOne)
{
    XmlDocument document;
    const Text path[] = {Text ("A")};
    document.setValueAtPath (path, 1, XmlNode::fromInt (5));
    EXPECT_EQ (dump (document.root()), "ROOT(A('5'))");
}

TEST (XmlDocument, MergeFirstElementMovesChildrenInReverseOrderReplacingSameNamedOnes)
{
    XmlDocument target;
    XmlNode* s = addElement (target.ensureRoot(), "S");
    addLeafElement (s, "Q", "old q");
    addLeafElement (s, "KEEP", "k");
    addLeafElement (s, "q", "second old q");
    addLeafElement (s, "q", "third old q");

    CountedRef<XmlDocument> other = makeCounted<XmlDocument>();
    XmlNode* f = addElement (other->ensureRoot(), " s ");
    addLeafElement (f, "P", "p");
    addLeafElement (f, "Q", "q");
    addLeafElement (f, "R", "r");
    addLeafElement (other->root(), "T", "not moved");

    // The names S and " s " match. Children move from the last to the first: R is appended, then Q
    // removes "old q" and "second old q" before it is appended, then P. Only the first element of
    // the other document is emptied, so T stays there.
    target.mergeFirstElement (other);
    // Two same-named children go per moved child: the third old Q stays.
    EXPECT_EQ (dump (target.root()), "ROOT(S(KEEP('k'),q('third old q'),R('r'),Q('q'),P('p')))");
    EXPECT_EQ (dump (other->root()), "ROOT(' s ',T('not moved'))");
}

TEST (XmlDocument, MergeFirstElementCreatesTheElementAndAcceptsDocumentsWithoutRoot)
{
    XmlDocument target; // no root: a missing master setup
    CountedRef<XmlDocument> installer = makeCounted<XmlDocument>();
    XmlNode* master = addElement (installer->ensureRoot(), "MASTER");
    addLeafElement (master, "A", "1");
    addLeafElement (master, "B", "2");
    target.mergeFirstElement (installer);
    EXPECT_EQ (dump (target.root()), "ROOT(MASTER(B('2'),A('1')))");
    EXPECT_EQ (installer.useCount(), 1); // the call released its reference

    target.mergeFirstElement (makeCounted<XmlDocument>());
    // A null reference is accepted like a document without a root, and both leave the target
    // unchanged.
    target.mergeFirstElement (CountedRef<XmlDocument>());
    EXPECT_EQ (dump (target.root()), "ROOT(MASTER(B('2'),A('1')))");
}

TEST (XmlDocument, ADocumentWithoutRootWritesAsEmptyText)
{
    const XmlDocument document;
    EXPECT_EQ (document.toText(), "");
    // Even with the extra break asked for, a missing root adds no line end.
    EXPECT_EQ (document.toText (XmlDocument::Layout::pretty, XmlDocument::ExtraBreak::yes), "");
}

} // namespace xml_document_test
