/*
 * Tests a container that keeps named items in order, spread over sorted buckets that split when a
 * 17th name arrives and disappear when emptied, except for the first. Equal names are allowed, and
 * the one added last is found and removed first. Most tests look at the tree from two sides:
 * walk() gives the order a caller sees, while bucketSizes() and bucketKeys() show the inner
 * layout. The last test runs random operations on the tree and on a std::multimap side by side.
 */
#include "foundation/NameTree.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <vector>

namespace name_tree_test
{

using Tree = NameTree<NamedText>;

// The cursor from first() is moved on by next(), which returns null after the last item. Empty
// buckets must not end the walk early.
std::vector<std::string> walk (Tree& tree)
{
    std::vector<std::string> names;
    auto cursor = tree.first();
    while (NamedText* item = tree.next (cursor))
        names.push_back (item->name.toStdString());
    return names;
}

std::string numbered (const char* prefix, int i)
{
    char text[32];
    // Two digits at least, so that text order equals number order: n02 comes before n10, where
    // plain n2 would come after it. The numbers from 100 up all have three digits and keep the
    // order too.
    std::snprintf (text, sizeof (text), "%s%02d", prefix, i);
    return text;
}

std::string nameOf (int i) { return numbered ("n", i); }

TEST (NameTree, FreshTreeHasOneEmptyBucketAndFindsNothing)
{
    Tree tree;
    EXPECT_EQ (tree.count(), 0);
    EXPECT_EQ (tree.bucketSizes(), std::vector<int32_t> {0});
    EXPECT_EQ (tree.find (Text ("0")), nullptr);
    EXPECT_EQ (tree.find (Text ("")), nullptr);
    EXPECT_TRUE (walk (tree).empty());
    EXPECT_FALSE (tree.remove (Text ("x")));
}

TEST (NameTree, SeventeenthNameSplitsTheBucketEightAndNine)
{
    Tree tree;
    for (int i = 16; i >= 0; --i) // reverse order: the bucket sorts them
        tree.add (Text (nameOf (i).c_str()))->text = Text (i);
    EXPECT_EQ (tree.count(), 17);
    // Sixteen names fit in one bucket. The 17th splits it into n00 to n07 and n08 to n16.
    EXPECT_EQ (tree.bucketSizes(), (std::vector<int32_t> {8, 9}));
    // A bucket's key is the lowest name it received in the split.
    EXPECT_EQ (tree.bucketKeys()[1], Text (nameOf (8).c_str()));
    std::vector<std::string> expected;
    for (int i = 0; i < 17; ++i)
    {
        expected.push_back (nameOf (i));
        NamedText* item = tree.find (Text (nameOf (i).c_str()));
        ASSERT_NE (item, nullptr);
        EXPECT_EQ (item->text, Text (i));
    }
    EXPECT_EQ (walk (tree), expected);

    // The cursor of the walk reads the same items one at a time.
    Tree::Cursor cursor {Text (nameOf (8).c_str()), 1};
    // A cursor is a bucket key and an index within that bucket: index 1 after n08 is n09.
    EXPECT_EQ (tree.itemAt (cursor)->name, Text (nameOf (9).c_str()));
    // The bucket has nine items, 0 to 8, so this is one past its end and gives null instead of the
    // next bucket's item.
    cursor.index = 9;
    EXPECT_EQ (tree.itemAt (cursor), nullptr);
}

TEST (NameTree, NamesBelowZeroAreFoundAndWalkedAfterSplitsAndRemovals)
{
    Tree tree;
    // Space, !, $, -, . and / come before 0 in ASCII. The forty names added after these force
    // splits, so the low names must stay reachable when there are several buckets.
    std::vector<std::string> names = {" lead", "!bang", "$cash", "-dash", ".dot", "/slash", "0", "00", "1"};
    for (int i = 0; i < 40; ++i)
        names.push_back (numbered ("A", 100 + i));
    for (const std::string& name : names)
        tree.add (Text (name.c_str()));
    for (const std::string& name : names)
        EXPECT_NE (tree.find (Text (name.c_str())), nullptr) << name;

    // Empty the buckets from the low end; the others stay reachable.
    for (const char* name : {" lead", "!bang", "$cash", "-dash", ".dot", "/slash", "0", "00"})
        EXPECT_TRUE (tree.remove (Text (name)));
    // Lower than all names still present, so it has to go to the very front.
    tree.add (Text ("#hash"));
    std::vector<std::string> walked = walk (tree);
    ASSERT_FALSE (walked.empty());
    EXPECT_EQ (walked.front(), "#hash");
    // #hash, the remaining 1 and the forty names beginning with A.
    EXPECT_EQ (walked.size(), 1u + 1u + 40u);
    EXPECT_NE (tree.find (Text ("#hash")), nullptr);
}

TEST (NameTree, EmptiedRightBucketLeavesAndTheFirstBucketStays)
{
    Tree tree;
    for (int i = 0; i < 17; ++i)
        tree.add (Text (nameOf (i).c_str()));
    for (int i = 8; i < 17; ++i)
        ASSERT_TRUE (tree.remove (Text (nameOf (i).c_str())));
    // Removing n08 to n16 empties the right bucket, which then leaves the tree.
    EXPECT_EQ (tree.bucketSizes(), std::vector<int32_t> {8});
    for (int i = 0; i < 8; ++i)
        ASSERT_TRUE (tree.remove (Text (nameOf (i).c_str())));
    // The first bucket stays even with nothing in it, so the tree is never without a place to add
    // to.
    EXPECT_EQ (tree.bucketSizes(), std::vector<int32_t> {0});
    EXPECT_EQ (tree.count(), 0);

    // A split again, then the first bucket emptied: the walk skips it.
    for (int i = 0; i < 17; ++i)
        tree.add (Text (nameOf (i).c_str()));
    for (int i = 0; i < 8; ++i)
        ASSERT_TRUE (tree.remove (Text (nameOf (i).c_str())));
    // An emptied first bucket is neither dropped nor filled from its neighbour.
    EXPECT_EQ (tree.bucketSizes(), (std::vector<int32_t> {0, 9}));
    EXPECT_EQ (walk (tree).size(), 9u);
}

TEST (NameTree, TheLaterOfEqualNamesIsFoundAndRemovedFirst)
{
    Tree tree;
    tree.add (Text ("same"))->text = "first";
    tree.add (Text ("same"))->text = "second";
    EXPECT_EQ (tree.find (Text ("same"))->text, "second");
    EXPECT_TRUE (tree.remove (Text ("same")));
    EXPECT_EQ (tree.find (Text ("same"))->text, "first");
}

TEST (NameTree, ManyEqualNamesStayTogetherInOneBucket)
{
    Tree tree;
    for (int i = 0; i < 5; ++i)
        tree.add (Text (numbered ("a", i).c_str()));
    // Thirty equal names are more than the usual sixteen, but a split between them would put one
    // name in two buckets, and a search by key would reach only some of them.
    for (int i = 0; i < 30; ++i)
        tree.add (Text ("dup"))->text = Text (i);
    tree.add (Text ("zz"));
    // Counts down because the newest comes off first: 29, then 28, to 0.
    for (int i = 29; i >= 0; --i)
    {
        NamedText* item = tree.find (Text ("dup"));
        ASSERT_NE (item, nullptr);
        EXPECT_EQ (item->text, Text (i));
        ASSERT_TRUE (tree.remove (Text ("dup")));
    }
    EXPECT_EQ (tree.find (Text ("dup")), nullptr);
    EXPECT_EQ (walk (tree), (std::vector<std::string> {"a00", "a01", "a02", "a03", "a04", "zz"}));
}

TEST (NameTree, RandomOperationsMatchAMultimap)
{
    // The fixed seed, with plain remainders instead of a library distribution, gives the same
    // sequence on each run, so a failure can be repeated.
    std::mt19937 random (20240611);
    // Fifteen characters in names of one to three give 3615 different names, so 100000 steps bring
    // many duplicates and many hits for remove and find.
    const std::string alphabet = " !$-./0189:AZaz";
    auto randomName = [&] {
        std::string name;
        const int length = 1 + static_cast<int> (random() % 3);
        for (int i = 0; i < length; ++i)
            name += alphabet[random() % alphabet.size()];
        return name;
    };

    Tree tree;
    std::multimap<std::string, int> reference;
    for (int step = 0; step < 100000; ++step)
    {
        const std::string name = randomName();
        const Text key (name.c_str());
        // Half of the steps add, three in ten remove and two in ten search, so the tree grows over
        // the run while still losing items.
        const unsigned action = random() % 10;
        if (action < 5)
        {
            tree.add (key)->text = Text (step);
            reference.emplace (name, step);
        }
        else if (action < 8)
        {
            auto range = reference.equal_range (name);
            const bool present = range.first != range.second;
            ASSERT_EQ (tree.remove (key), present) << name;
            // A multimap inserts equal keys at the end of their range, so the element before
            // range.second is the newest, the one the tree removes.
            if (present)
                reference.erase (std::prev (range.second));
        }
        else
        {
            auto range = reference.equal_range (name);
            NamedText* item = tree.find (key);
            if (range.first == range.second)
                ASSERT_EQ (item, nullptr) << name;
            else
            {
                ASSERT_NE (item, nullptr) << name;
                ASSERT_EQ (item->text, Text (std::prev (range.second)->second));
            }
        }
        // The full comparison walks the whole tree, so it runs only ten times, the last time at
        // the final step.
        if (step % 10000 == 9999)
        {
            ASSERT_EQ (tree.count(), static_cast<int32_t> (reference.size()));
            std::vector<std::string> expected;
            for (const auto& [expectedName, value] : reference)
                expected.push_back (expectedName);
            ASSERT_EQ (walk (tree), expected);
            const std::vector<int32_t> sizes = tree.bucketSizes();
            for (size_t i = 1; i < sizes.size(); ++i)
                ASSERT_GT (sizes[i], 0); // only the first bucket may be empty
        }
    }
}

} // namespace name_tree_test
