/*
 * Checks that a tree of labels flattens into 52-byte records, root first and each child after its
 * parent, and that a browse widget hands those records and a 20-byte header to a port. Expected
 * records are built by hand and compared as raw bytes, so layout, byte order and the zeros after a
 * name count too. The widget tests read back what a fake port kept; a reset has to give the widget
 * a tree before it can be filled and shown.
 */
#include "display/widgets/BrowseTree.h"
#include "display/widgets/LcdBrowseTree.h"
#include "tests/display/support/FakePort.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace browse_tree_test
{

// The 52 bytes of a record written by hand: parent little-endian, then the
// name and zeros.
std::vector<uint8_t> recordBytes (int32_t parent, const std::string& name)
{
    std::vector<uint8_t> bytes (52, 0);
    // Shifting the unsigned form gives -1 as four 0xFF bytes and 1 as 1, 0, 0, 0.
    const auto unsignedParent = static_cast<uint32_t> (parent);
    for (int32_t i = 0; i < 4; ++i)
        bytes[static_cast<size_t> (i)] = static_cast<uint8_t> (unsignedParent >> (8 * i));
    // No length check: a name of 47 characters ends at byte 50 and leaves one zero, the longest
    // that still does.
    std::memcpy (bytes.data() + 4, name.data(), name.size());
    return bytes;
}

// Copies the records whole, so stale bytes behind a short name would show up in a comparison.
std::vector<uint8_t> bytesOf (const std::vector<BrowseRecord>& records)
{
    std::vector<uint8_t> bytes (records.size() * sizeof (BrowseRecord));
    std::memcpy (bytes.data(), records.data(), bytes.size());
    return bytes;
}

// A parent is an index into the flattened array, where the root record is 0. A lands at 1, so A1
// and A2 carry 1, while the top entries A and B carry -1, as the root itself does.
TEST (BrowseTree, FlattensInPreOrderWithParentIndices)
{
    BrowseTree tree;
    XmlNode* a = tree.addChild (Text ("A"), nullptr);
    tree.addChild (Text ("A1"), a);
    tree.addChild (Text ("A2"), a);
    tree.addChild (Text ("B"), nullptr);
    EXPECT_EQ (BrowseTree::countBelow (tree.topNode()), 4);
    EXPECT_EQ (BrowseTree::countBelow (*a), 2);

    std::vector<BrowseRecord> records;
    ASSERT_EQ (tree.flatten (records, Text ("Library")), 5);
    std::vector<uint8_t> expected;
    for (const auto& [parent, name] : std::vector<std::pair<int32_t, std::string>> {
             {-1, "Library"}, {-1, "A"}, {1, "A1"}, {1, "A2"}, {-1, "B"}})
    {
        const std::vector<uint8_t> record = recordBytes (parent, name);
        expected.insert (expected.end(), record.begin(), record.end());
    }
    EXPECT_EQ (bytesOf (records), expected);
}

// 48 characters is the first length that leaves no room for the zero; 500 would run over the
// records that follow if it were not cut.
TEST (BrowseTree, LongLabelsKeepFortySevenCharactersAndAZero)
{
    BrowseTree tree;
    const std::string label48 (48, 'L');
    XmlNode* parent = tree.addChild (Text (label48.c_str()), nullptr);
    tree.addChild (Text (std::string (500, 'M').c_str()), parent);
    std::vector<BrowseRecord> records;
    ASSERT_EQ (tree.flatten (records, Text (std::string (60, 'R').c_str())), 3);
    const std::vector<uint8_t> bytes = bytesOf (records);
    const std::vector<uint8_t> expected1 = recordBytes (-1, std::string (47, 'L'));
    const std::vector<uint8_t> expected2 = recordBytes (1, std::string (47, 'M'));
    EXPECT_EQ (std::vector<uint8_t> (bytes.begin() + 52, bytes.begin() + 104), expected1);
    EXPECT_EQ (std::vector<uint8_t> (bytes.begin() + 104, bytes.end()), expected2); // the next parent is intact
    EXPECT_EQ (std::string (records[0].name), std::string (47, 'R'));
}

// The vector starts with seven records to show that flatten replaces its contents. The root record
// takes its name from the text passed in, while the nodes keep ROOT even after a clear.
TEST (BrowseTree, EmptyTreeGivesTheRootRecordOnly)
{
    BrowseTree tree;
    tree.addChild (Text ("gone"), nullptr);
    tree.clear();
    std::vector<BrowseRecord> records (7);
    ASSERT_EQ (tree.flatten (records, Text ("")), 1);
    EXPECT_EQ (bytesOf (records), recordBytes (-1, ""));
    EXPECT_EQ (tree.rootNode().text(), "ROOT");
    EXPECT_EQ (tree.topNode().text(), "ROOT");
    EXPECT_EQ (tree.rootNode().childCount(), 1);
}

TEST (BrowseTree, DeepTreesFlattenWithoutRecursion)
{
    BrowseTree tree;
    XmlNode* node = nullptr;
    // Each node is the only child of the one before, so a call per level would need 20000 nested
    // frames. Record k has parent k - 1 from k = 2 on; the first has -1.
    constexpr int32_t depth = 20000;
    for (int32_t level = 0; level < depth; ++level)
        node = tree.addChild (Text ("n"), node);
    std::vector<BrowseRecord> records;
    ASSERT_EQ (tree.flatten (records, Text ("deep")), depth + 1);
    EXPECT_EQ (records[1].parent, -1);
    EXPECT_EQ (records[depth].parent, depth - 1);
}

TEST (LcdBrowseTree, PostOpensOnPublishedRecordsAndCloseChangesOnlyTheOpenByte)
{
    FakePort port;
    LcdBrowseTree browse (&port);
    browse.post (true, 0, 3, 16); // no tree yet: nothing
    EXPECT_TRUE (port.browseHeaders.empty());

    browse.reset();
    CountedRef<BrowseTree> tree = browse.treeRef();
    tree->region = {2, 3, 40, 10};
    tree->addChild (Text ("Pads"), nullptr);
    tree->addChild (Text ("Halls"), nullptr);
    ASSERT_EQ (browse.showFirstTree (Text ("Programs"), 12), 3);
    ASSERT_EQ (port.browseRecords.size(), 3u);
    EXPECT_EQ (std::string (port.browseRecords[2].name), "Halls");
    // A reader told of the header must already find the records it counts.
    EXPECT_EQ (port.messageOrder, (std::vector<int32_t> {browseRecordsMessage, browseHeaderMessage})); // records first
    EXPECT_EQ (port.notificationsOf (browseHeaderMessage), 1);

    // Open flag, record count 3 (root and two entries), the region as four 16-bit values, then the
    // 12 given to showFirstTree.
    const uint8_t expectedOpen[20] = {1, 0, 0, 0, 3, 0, 0, 0, 2, 0, 3, 0, 40, 0, 10, 0, 12, 0, 0, 0};
    ASSERT_EQ (port.browseHeaders.size(), 1u);
    EXPECT_EQ (std::memcmp (&port.browseHeaders[0], expectedOpen, 20), 0);

    // The region and the arguments all differ from the opening ones, so a close that rebuilt the
    // header would show 9, 0 or 16 in it.
    tree->region = {9, 9, 9, 9};
    browse.post (false, -1, 0, 16);
    uint8_t expectedClosed[20];
    std::memcpy (expectedClosed, expectedOpen, 20);
    expectedClosed[0] = 0;
    ASSERT_EQ (port.browseHeaders.size(), 2u);
    EXPECT_EQ (std::memcmp (&port.browseHeaders[1], expectedClosed, 20), 0);
}

TEST (LcdBrowseTree, WithoutAPortNothingIsPosted)
{
    LcdBrowseTree browse (nullptr);
    browse.reset();
    browse.treeRef()->addChild (Text ("x"), nullptr);
    EXPECT_EQ (browse.showFirstTree (Text ("root"), 4), 0);
    browse.post (true, 0, 1, 4);
    EXPECT_EQ (browse.header().open, 0);
    // A reset replaces the tree; holders of the old one keep it alive.
    CountedRef<BrowseTree> old = browse.treeRef();
    browse.reset();
    EXPECT_FALSE (old.sharesCellWith (browse.treeRef()));
    EXPECT_EQ (old->topNode().childCount(), 1);
    EXPECT_EQ (browse.treeRef()->topNode().childCount(), 0);
}

} // namespace browse_tree_test
