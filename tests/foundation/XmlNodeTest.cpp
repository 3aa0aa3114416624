/*
 * Checks the XML tree node: matching names, reading child values as text, numbers and flags,
 * following and changing paths, and merging one tree into another. The tests build small trees and
 * compare returned nodes, values or a dump of the whole tree, which also shows order and
 * leftovers. The value of an element is the text of its first child, so an element without
 * children has no value. Pointers from the tree-building helpers belong to the parent and last
 * only as long as it keeps the node. The last tests use very deep chains, where a recursive walk
 * could exhaust the stack.
 */
#include "foundation/XmlNode.h"

#include "foundation/XmlDocument.h"

#include "tests/foundation/XmlTestSupport.h"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <vector>

namespace xml_node_test
{

using xml_testing::addElement;
using xml_testing::addLeafElement;
using xml_testing::dump;

// The ends of the 32-bit range, which the integer getters return for numbers beyond it.
constexpr int32_t intMax = std::numeric_limits<int32_t>::max();
constexpr int32_t intMin = std::numeric_limits<int32_t>::min();

// One comparison of a node's name with a key. Blanks at either end and case are ignored, but
// blanks inside a name count.
struct NameCase
{
    const char* nodeName;
    const char* key;
    bool matches;
};

TEST (XmlNode, NamesMatchTrimmedAtEitherEndAndWithoutCase)
{
    const NameCase cases[] = {
        {"GAIN", "gain", true},      {"GAIN ", "GAIN", true},  {"\tGAIN", " gain ", true}, {"GAINS", "GAIN", false},
        {"GAI", "GAIN", false},      {"GA IN", "GAIN", false}, {" GAIN\r\n", "GAIN", true}, {"XGAIN", "GAIN", false},
        {"GAIN X", "GAIN", false},   {"  ", "", true},         {"", "", true},               {"gAiN", "GaIn", true},
    };
    for (const NameCase& c : cases)
    {
        XmlNode parent ("P");
        addElement (&parent, "OTHER");
        XmlNode* node = addElement (&parent, c.nodeName);
        addElement (&parent, "LONGER NAME THAN ANY KEY");
        // The result of the comparison is itself compared with matches, so a case that must not
        // match passes when the lookup gives null or another child.
        EXPECT_EQ (parent.findChild (c.key) == node, c.matches) << '"' << c.nodeName << "\" by \"" << c.key << '"';
        EXPECT_EQ (node->hasName (c.key), c.matches) << '"' << c.nodeName << "\" by \"" << c.key << '"';
        const Text path[] = {Text (c.key)};
        // A path of one level creates nothing when its name is missing, so this lookup leaves the
        // parent as it was.
        EXPECT_EQ (parent.resolvePath (path, 1) == node, c.matches) << '"' << c.nodeName << '"';
    }
}

// Children past the ones a node holds inline, removed from the middle and
// the ends, cleared and added again: the sanitizers see any slot used after
// its block was given back.
TEST (XmlNode, ManyChildrenStayInOrderThroughRemovalsAndClearing)
{
    auto parent = XmlNode::fromText ("P");
    for (int32_t i = 0; i < 40; ++i)
        addLeafElement (parent.get(), (Text ("E") + Text (i)).text(), Text (i).text());
    for (const int32_t index : {39, 17, 0, 5})
        parent->detachChild (index);
    // Four removals leave 36 children at indices 0 to 35, so 36 is the first index past the end
    // and must give null.
    EXPECT_EQ (parent->detachChild (36), nullptr);
    // Left: every number but 39, 17, 0 and (after those) the sixth left, 6.
    std::vector<int32_t> expected;
    for (int32_t i = 0; i < 40; ++i)
        if (i != 0 && i != 6 && i != 17 && i != 39)
            expected.push_back (i);
    ASSERT_EQ (parent->childCount(), static_cast<int32_t> (expected.size()));
    for (int32_t i = 0; i < parent->childCount(); ++i)
    {
        ASSERT_EQ (parent->child (i)->text().view(), (Text ("E") + Text (expected[i])).view()) << i;
        ASSERT_EQ (parent->child (i)->child (0)->text().view(), Text (expected[i]).view()) << i;
    }
    parent->clearChildren();
    EXPECT_EQ (parent->childCount(), 0);
    addLeafElement (parent.get(), "AFTER", "1");
    EXPECT_EQ (parent->getInt ("AFTER"), 1);

    XmlDocument document;
    document.parseText ("<A><B> 1 </B><C><D> 2 </D></C></A>");
    EXPECT_EQ (document.toText(), Text ("<A><B> 1 </B><C><D> 2 </D></C></A>"));
}

// The two lookups differ on duplicate names, so a node found by name need not be the one that a
// path with the same name reaches.
TEST (XmlNode, FindChildTakesTheLastMatchWhileResolvePathTakesTheFirst)
{
    XmlNode parent ("P");
    XmlNode* first = addElement (&parent, "A");
    XmlNode* second = addElement (&parent, " a ");
    addElement (&parent, "B");
    EXPECT_EQ (parent.findChild ("A"), second);
    EXPECT_EQ (parent.findChild (" a\t"), second);
    EXPECT_EQ (parent.findChild ("C"), nullptr);
    // The blank between b and c belongs to the name: "B C" finds this node, while "BC" finds none
    // and "B" finds the child before it.
    XmlNode* inner = addElement (&parent, "\tb c\n");
    EXPECT_EQ (parent.findChild ("B C"), inner);
    EXPECT_EQ (parent.findChild ("BC"), nullptr);
    EXPECT_EQ (parent.findChild ("B"), parent.child (2));
    const Text path[] = {Text ("A")};
    EXPECT_EQ (parent.resolvePath (path, 1), first);
}

// One leaf text and what the getters make of it. Where hasChild is false the value counts as
// absent, and the getters with a default return that default.
struct GetterCase
{
    const char* leaf;
    const char* childText;
    bool hasChild;
    const char* getString;
    int32_t getInt;
    double getDouble;
    int32_t getIntOr; // default -5
    bool getBool;
};

TEST (XmlNode, GettersReadValuesAsTheAbsentValueAndNumberRulesSay)
{
    const double inf = std::numeric_limits<double>::infinity();
    // A leaf of exactly "0" counts as absent, while " 0 " is a real zero. getInt reads only the
    // leading whole number, but getIntOr reads a floating-point number, cuts off the fraction and
    // clamps the result: 1e3 gives 1 and 1000, inf gives 0 and intMax. A flag follows the second
    // way, so 0.5 is cut to 0 and is false, while inf is true. A comma works as the decimal point
    // for doubles, so 1,5 reads as 1.5.
    const GetterCase cases[] = {
        {" 7 ", " 7 ", true, "7", 7, 7.0, 7, true},
        {"0", "0", false, "", 0, 0.0, -5, false},
        {" 0 ", " 0 ", true, "0", 0, 0.0, 0, false},
        {"1,5", "1,5", true, "1,5", 1, 1.5, 1, true},
        {"2.9", "2.9", true, "2.9", 2, 2.9, 2, true},
        {"-2.9", "-2.9", true, "-2.9", -2, -2.9, -2, true},
        {"1e3", "1e3", true, "1e3", 1, 1000.0, 1000, true},
        {"0.5", "0.5", true, "0.5", 0, 0.5, 0, false},
        {"", "", true, "", 0, 0.0, 0, false},
        {"abc", "abc", true, "abc", 0, 0.0, 0, false},
        {"\r\n 12 apples", "\r\n 12 apples", true, "12 apples", 12, 12.0, 12, true},
        {"99999999999", "99999999999", true, "99999999999", intMax, 99999999999.0, intMax, true},
        {"-99999999999", "-99999999999", true, "-99999999999", intMin, -99999999999.0, intMin, true},
        {"2147483647", "2147483647", true, "2147483647", intMax, 2147483647.0, intMax, true},
        {"inf", "inf", true, "inf", 0, inf, intMax, true},
        {"-inf", "-inf", true, "-inf", 0, -inf, intMin, true},
        {"1e999", "1e999", true, "1e999", 1, inf, intMax, true},
    };
    for (const GetterCase& c : cases)
    {
        XmlNode parent ("P");
        addLeafElement (&parent, "X", c.leaf);
        SCOPED_TRACE (c.leaf);
        EXPECT_EQ (parent.childText ("x"), c.childText);
        EXPECT_EQ (parent.hasChild ("X"), c.hasChild);
        EXPECT_EQ (parent.getString ("X"), c.getString);
        EXPECT_EQ (parent.getInt ("X"), c.getInt);
        EXPECT_EQ (parent.getDouble ("X"), c.getDouble);
        EXPECT_EQ (parent.getIntOr ("X", -5), c.getIntOr);
        EXPECT_EQ (parent.getBool ("X"), c.getBool);
        // The remaining getters need no columns of their own: for a present value they agree with
        // the plain getter, otherwise they give the default.
        EXPECT_EQ (parent.getBoolOr ("X", true), c.hasChild ? c.getBool : true);
        EXPECT_EQ (parent.getStringOr ("X", "d"), c.hasChild ? Text (c.getString) : Text ("d"));
        EXPECT_EQ (parent.getDoubleOr ("X", -1.0), c.hasChild ? c.getDouble : -1.0);
    }
}

TEST (XmlNode, NanReadsAsZeroForIntegersAndFalseForFlags)
{
    for (const char* text : {"nan", "-nan", "NAN(1)"})
    {
        XmlNode parent ("P");
        addLeafElement (&parent, "X", text);
        // NaN compares unequal even to itself, so isnan is needed here.
        EXPECT_TRUE (std::isnan (parent.getDouble ("X"))) << text;
        EXPECT_EQ (parent.getInt ("X"), 0) << text;
        // NaN is present but has no integer value, so the result is 0 and not the default 9.
        EXPECT_EQ (parent.getIntOr ("X", 9), 0) << text;
        EXPECT_EQ (parent.getShortOr ("X", 9), 0) << text;
        EXPECT_FALSE (parent.getBool ("X")) << text;
    }
}

// Values are cut and clamped to 32 bits first, then reduced to 16. 70000 becomes 70000 - 65536 =
// 4464, and 65535 has all sixteen bits set, which reads as -1. 1e999 clamps to 2147483647, whose
// low sixteen bits are all set too, so it also gives -1.
TEST (XmlNode, ShortGetterKeepsTheLowSixteenBitsOfTheTruncatedValue)
{
    const struct
    {
        const char* leaf;
        int16_t expected;
    } cases[] = {{"12.7", 12}, {"-32768", -32768}, {"32767", 32767}, {"70000", 4464}, {"65535", -1}, {"1e999", -1}};
    for (const auto& c : cases)
    {
        XmlNode parent ("P");
        addLeafElement (&parent, "S", c.leaf);
        EXPECT_EQ (parent.getShortOr ("S", 3), c.expected) << c.leaf;
    }
    XmlNode empty ("P");
    EXPECT_EQ (empty.getShortOr ("S", 3), 3);
}

TEST (XmlNode, AbsentChildrenAndEmptyElementsGiveTheDefaults)
{
    XmlNode parent ("P");
    addElement (&parent, "EMPTY");
    for (const char* name : {"MISSING", "EMPTY"})
    {
        // An absent value reads as the text "0" here, while getString turns it into empty text. An
        // element without children is treated just like a missing one.
        EXPECT_EQ (parent.childText (name), "0") << name;
        EXPECT_FALSE (parent.hasChild (name)) << name;
        EXPECT_EQ (parent.getString (name), "") << name;
        EXPECT_EQ (parent.getDouble (name), 0.0) << name;
        EXPECT_EQ (parent.getInt (name), 0) << name;
        EXPECT_EQ (parent.getIntOr (name, 42), 42) << name;
        EXPECT_EQ (parent.getDoubleOr (name, 0.25), 0.25) << name;
        EXPECT_TRUE (parent.getBoolOr (name, true)) << name;
        EXPECT_FALSE (parent.getBool (name)) << name;
    }
}

TEST (XmlNode, TheValueOfAnElementWhoseFirstChildIsAnElementIsThatName)
{
    XmlNode parent ("P");
    XmlNode* x = addElement (&parent, "X");
    addLeafElement (x, "B", "1");
    addLeafElement (x, "C", "2");
    // The first child supplies the value whether it is a leaf or an element, so X reads as the
    // name B; neither the 1 below B nor C plays a part.
    EXPECT_EQ (parent.childText ("X"), "B");
    EXPECT_EQ (parent.getString ("X"), "B");
}

TEST (XmlNode, CountAndNthChildTextCompareTrimmedUpperCasedNames)
{
    XmlNode parent ("P");
    addLeafElement (&parent, " item ", " first ");
    addLeafElement (&parent, "OTHER", "x");
    addElement (&parent, "Item");
    addLeafElement (&parent, "ITEM", "third");
    EXPECT_EQ (parent.countChildren ("ITEM"), 3);
    // Only the children's names are trimmed and upper-cased, so the caller must pass the name in
    // that form already.
    EXPECT_EQ (parent.countChildren ("item"), 0); // the given name is not transformed
    EXPECT_EQ (parent.nthChildText ("ITEM", 0), "FIRST");
    // The index counts matching children, including "Item", which has no value. Its empty text
    // looks the same as that of an index out of range.
    EXPECT_EQ (parent.nthChildText ("ITEM", 1), "");
    EXPECT_EQ (parent.nthChildText ("ITEM", 2), "THIRD");
    EXPECT_EQ (parent.nthChildText ("ITEM", 3), "");
    EXPECT_EQ (parent.nthChildText ("ITEM", -1), "");
}

TEST (XmlNode, NumberNodesUseTheSystemFormats)
{
    EXPECT_EQ (XmlNode::fromDouble (1.5)->text(), "1.5");
    // The exponent has a capital E, a sign and three digits, where printf in standard C would
    // write 1E-05.
    EXPECT_EQ (XmlNode::fromDouble (0.00001)->text(), "1E-005");
    EXPECT_EQ (XmlNode::fromDouble (-250000000.0)->text(), "-2.5E+008");
    EXPECT_EQ (XmlNode::fromInt (-3)->text(), "-3");
    EXPECT_EQ (XmlNode::fromInt (0)->text(), "0");
    EXPECT_EQ (XmlNode::fromByte (255)->text(), "255");
}

TEST (XmlNode, ResolvePathCreatesEveryMissingLevelButTheLast)
{
    XmlNode root ("ROOT");
    const Text path[] = {Text ("A"), Text ("B"), Text ("C")};
    // A failed lookup still changes the tree: A and B are added on the way, and only the last
    // name, C, is left uncreated.
    EXPECT_EQ (root.resolvePath (path, 3), nullptr);
    EXPECT_EQ (dump (&root), "ROOT(A('B'))"); // B is an element without children
    // A path length of zero or less gives null and adds nothing.
    EXPECT_EQ (root.resolvePath (path, 0), nullptr);
    EXPECT_EQ (root.resolvePath (path, -1), nullptr);
    EXPECT_EQ (dump (&root), "ROOT(A('B'))");
}

TEST (XmlNode, ResolvePathDetachesTheFirstMatchAndKeepsOrDestroysIt)
{
    XmlNode root ("ROOT");
    XmlNode* a = addElement (&root, "A");
    addLeafElement (a, "v", "1");
    addLeafElement (a, " V ", "2");
    addLeafElement (a, "w", "3");
    const Text path[] = {Text ("a"), Text ("V")};

    // The caller owns the node taken out. Only the first match leaves the tree, so " V " becomes
    // the match for the next call.
    std::unique_ptr<XmlNode> kept = root.takeAtPath (path, 2);
    ASSERT_NE (kept, nullptr);
    EXPECT_EQ (dump (kept.get()), "v('1')");
    // Without Keep the detached node is destroyed, so null comes back instead of a pointer to a
    // dead node.
    EXPECT_EQ (root.resolvePath (path, 2, XmlNode::Detach::yes, XmlNode::Keep::no), nullptr);
    EXPECT_EQ (dump (&root), "ROOT(A(w('3')))");
    const Text last[] = {Text ("A"), Text ("W")};
    root.resolvePath (last, 2, XmlNode::Detach::yes, XmlNode::Keep::no);
    // Only the child W was destroyed, so the pointer to its parent is still valid.
    EXPECT_EQ (a->childCount(), 0);
}

TEST (XmlNode, ReplaceAtPathDestroysTheOldNodeAndAppendsTheNewOneLast)
{
    XmlNode root ("ROOT");
    XmlNode* s = addElement (&root, "S");
    addLeafElement (s, "A", "1");
    addLeafElement (s, "B", "2");
    const Text path[] = {Text ("s"), Text ("a")};
    // The path only chooses the place. The node brings its own name, so the tree shows A although
    // the path says a.
    auto replacement = XmlNode::fromText ("A");
    replacement->addChild (XmlNode::fromText ("9"));
    root.replaceAtPath (path, 2, std::move (replacement));
    EXPECT_EQ (dump (&root), "ROOT(S(B('2'),A('9')))");

    const Text top[] = {Text ("T")};
    root.replaceAtPath (top, 1, XmlNode::fromText ("T"));
    // A path length of zero has no place to put the node, so the tree stays as it is.
    root.replaceAtPath (top, 0, XmlNode::fromText ("ignored"));
    EXPECT_EQ (dump (&root), "ROOT(S(B('2'),A('9')),'T')");
}

TEST (XmlNode, MergeReplacesValuesMergesElementsByNameAndAppendsNewOnes)
{
    XmlNode target ("ROOT");
    XmlNode* targetSetup = addElement (&target, "SETUP");
    XmlNode* a = addElement (targetSetup, "A");
    addLeafElement (a, "B", "x");
    addLeafElement (targetSetup, "KEEP", "k");
    addLeafElement (targetSetup, "RATE", "44100");

    XmlNode source ("ROOT");
    XmlNode* sourceSetup = addElement (&source, " setup ");
    addLeafElement (sourceSetup, "A", "1");
    addLeafElement (sourceSetup, "rate", "48000");
    addLeafElement (sourceSetup, "NEW", "n");
    addLeafElement (addElement (&source, "OTHER"), "Z", "z");

    // A held an element and now receives a leaf, so its old content is dropped. RATE gets its new
    // value but keeps its place and spelling, unlike a replacement at a path, which moves to the
    // end. KEEP has no counterpart and survives, and NEW is appended. The source is only read, as
    // its dump below shows.
    mergeXmlTree (&source, 0, &target);
    EXPECT_EQ (dump (&target), "ROOT(SETUP(A('1'),KEEP('k'),RATE('48000'),NEW('n')),OTHER(Z('z')))");
    EXPECT_EQ (dump (&source), "ROOT( setup (A('1'),rate('48000'),NEW('n')),OTHER(Z('z')))");
}

TEST (XmlNode, MergeOfALeafAtTopLevelClearsTheTargetLevel)
{
    XmlNode target ("ROOT");
    addLeafElement (&target, "A", "1");
    XmlNode source ("ROOT");
    // An element without children cannot be told from a leaf, so the merge takes it as a value
    // that replaces everything on the target's level.
    addElement (&source, "lonely");
    mergeXmlTree (&source, 0, &target);
    EXPECT_EQ (dump (&target), "ROOT('lonely')");
    // A null source leaves the target unchanged.
    mergeXmlTree (nullptr, 0, &target);
    EXPECT_EQ (dump (&target), "ROOT('lonely')");
}

TEST (XmlNode, MergeMatchesTheLastSameNamedTargetElement)
{
    XmlNode target ("ROOT");
    addLeafElement (&target, "A", "first");
    addLeafElement (&target, "A", "second");
    XmlNode source ("ROOT");
    addLeafElement (&source, "A", "new");
    // Of two targets with the same name, the last one takes the new value and the first stays, in
    // line with findChild.
    mergeXmlTree (&source, 0, &target);
    EXPECT_EQ (dump (&target), "ROOT(A('first'),A('new'))");
}

// A chain of depth elements under a root, built without recursion.
std::unique_ptr<XmlNode> makeChain (int depth)
{
    auto root = XmlNode::fromText ("ROOT");
    XmlNode* current = root.get();
    for (int i = 0; i < depth; ++i)
        current = current->addChild (XmlNode::fromText ("D"));
    current->addChild (XmlNode::fromText ("bottom"));
    return root;
}

TEST (XmlNode, HundredThousandDeepTreesMergeWriteAndDestroyWithoutRecursion)
{
    constexpr int depth = 100000;
    auto target = makeChain (depth);
    auto source = makeChain (depth);
    mergeXmlTree (source.get(), 0, target.get());
    const XmlDocument::WrittenNode written = XmlDocument::writeNode (target.get(), 0, XmlDocument::Layout::compact, XmlDocument::ExtraBreak::no);
    // Each level writes <D> and </D>, seven characters, and the leaf with a blank on either side
    // takes eight: 100000 * 7 + 8 = 700008. The name of the node passed in is not written. The
    // length stands in for a comparison of trees, since dump and sameTree recurse.
    EXPECT_EQ (written.text.characterCount(), depth * 7 + 8);
    // Destroying both trees here makes their teardown part of the test.
    target.reset();
    source.reset();
}

TEST (XmlNode, TreesAsDeepAsTheReaderAllowsSurvivePrettyWriting)
{
    // Pretty text grows with the square of the depth, so only compact text
    // is practical for far deeper trees.
    constexpr int depth = XmlDocument::maxNestingLevels;
    XmlDocument document;
    XmlNode* current = document.ensureRoot();
    for (int i = 0; i < depth; ++i)
        current = current->addChild (XmlNode::fromText ("D"));
    current->addChild (XmlNode::fromText ("bottom"));
    XmlDocument reread;
    // Reading the text back puts the reader at its nesting limit as well. The writer sets blanks
    // around leaves, so the trees are compared with leaf texts trimmed.
    reread.parseText (document.toText (XmlDocument::Layout::pretty, XmlDocument::ExtraBreak::yes));
    EXPECT_TRUE (xml_testing::sameTree (document.root(), reread.root()));
}

} // namespace xml_node_test
