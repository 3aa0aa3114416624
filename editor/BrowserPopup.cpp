/*
 * Keeps a nested pop-up menu in step with a tree of records read through the message port, and
 * sends the user's choice back the same way. refresh reads the header and the records; applyHeader
 * then rebuilds the menus and arms the frame's region, or parks the header until menuClosed can
 * apply it. select finds the menu of the choice by its tag, so the tags and the order of the
 * submenu list must stay in step.
 */
#include "editor/BrowserPopup.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

// One entry of the tree the records describe.
struct BrowserPopup::MenuNode
{
    std::string name;
    std::vector<std::unique_ptr<MenuNode>> children;
};

namespace
{

using MenuNode = BrowserPopup::MenuNode;

std::string recordName (const BrowseRecord& record)
{
    // The bounded length keeps a name that fills its whole array without a zero from being read
    // past its end.
    return std::string (record.name, strnlen (record.name, sizeof (record.name)));
}

// Records 1 .. count - 1 in pre-order, each naming the record index of its
// parent, as a tree under a root (record 0 is the root's label).
std::unique_ptr<MenuNode> buildTree (const std::vector<BrowseRecord>& records)
{
    auto root = std::make_unique<MenuNode>();
    root->name = "ROOT";
    struct PathStep
    {
        MenuNode* node;
        // Index compared with a record's parent. The root's -1 matches none, as negative parents
        // are handled before the search.
        int32_t record;
    };
    std::vector<PathStep> path {{root.get(), -1}}; // the root and at most maxDepth levels
    const auto count = static_cast<int32_t> (records.size());
    for (int32_t index = 1; index < count; ++index)
    {
        const int32_t parent = records[static_cast<size_t> (index)].parent;
        size_t level = path.size() - 1; // a parent not on the path: the deepest entry
        if (parent < 0 || parent >= count)
            level = 0;                  // none, or outside the records read: the top level
        else
            for (size_t step = path.size(); step-- > 0;)
                if (path[step].record == parent)
                {
                    level = step;
                    break;
                }
        // A child of a fifth-level record would land on level 6; the limit makes it 5, so it
        // becomes a sibling of its parent.
        const size_t childLevel = std::min<size_t> (level + 1, BrowserPopup::maxDepth);
        MenuNode& owner = *path[childLevel - 1].node;
        owner.children.push_back (std::make_unique<MenuNode>());
        // The nodes sit behind unique_ptr, so this pointer and those in path stay valid when a
        // children vector grows.
        MenuNode* const child = owner.children.back().get();
        child->name = recordName (records[static_cast<size_t> (index)]);
        // Drops the steps below the new node's parent. With parents -1, 1, 1 for records 1 to 3,
        // record 2 makes the path root, 1, 2; record 3 finds its parent at step 1, cuts the path
        // to root, 1 and joins it there.
        path.resize (childLevel);
        path.push_back ({child, index});
    }
    return root;
}

gui::Ref<gui::OptionMenu> makeMenu (gui::ControlListener* listener, int32_t tag, int32_t style, int32_t perColumn)
{
    auto menu = gui::makeRef<gui::OptionMenu> (gui::Rect {}, listener, tag, style);
    menu->setAlignment (gui::OptionMenu::Alignment::left);
    menu->setEntriesPerColumn (perColumn);
    return menu;
}

} // namespace

BrowserPopup::BrowserPopup (EditorPort* messagePort) : port (messagePort)
{
}

BrowserPopup::~BrowserPopup()
{
    close();
}

// ---- Open and close ----

void BrowserPopup::open (EditorFrame& onFrame, gui::ControlListener* listener)
{
    {
        EventLock::Scoped hold (lock);
        if (isOpened)
            return;
        isOpened = true;
        baseTag = firstTag;
        perColumn = defaultItemsPerColumn;
        frame = &onFrame;
        top = makeMenu (listener, baseTag, menuStyle, perColumn);
        lastFolder = makeMenu (listener, baseTag + 1, menuStyle, perColumn);
        submenus.clear();
        // The callback captures this, so close must clear it before letting the menu go.
        top->setClosedCallback ([this] (gui::OptionMenu& menu) { menuClosed (menu); });
        frame->addView (*top);
    }
    // refresh takes the lock itself, so the block above has released it by now.
    refresh();
}

// Touches only the region; the menus and records stay, so a later refresh with an open header can
// arm it again.
void BrowserPopup::disarm()
{
    EventLock::Scoped hold (lock);
    if (isOpened)
        frame->clearPopupRegion();
}

void BrowserPopup::close()
{
    // Locals are destroyed in reverse order, so these three, declared ahead of the scoped lock,
    // let go of their menus after it is released.
    gui::Ref<gui::OptionMenu> oldTop;
    gui::Ref<gui::OptionMenu> oldLastFolder;
    std::vector<gui::Ref<gui::OptionMenu>> oldSubmenus; // released after the lock
    EventLock::Scoped hold (lock);
    if (! isOpened)
        return;
    isOpened = false;
    refreshPending = false;
    frame->clearPopupRegion();
    // Cleared before the view is removed, so that a menu closing because of the removal does not
    // call menuClosed in the middle of the teardown.
    top->setClosedCallback ({});
    frame->removeView (*top); // closes the menu if it is open
    oldTop = std::move (top);
    oldLastFolder = std::move (lastFolder);
    oldSubmenus.swap (submenus);
    frame = nullptr;
}

// ---- Refresh ----

bool BrowserPopup::readHeader (BrowseHeader& header)
{
    // This test also covers readRecords, which uses port unchecked and runs only after a header
    // was read.
    if (port == nullptr)
        return false;
    int32_t size = 0;
    const int32_t code = port->getPropertyLocked (browseHeaderMessage, &header, static_cast<int32_t> (sizeof (header)), size);
    // An answer of any other size is refused, so a partly filled header is not acted upon.
    return code == EditorPort::done && size == static_cast<int32_t> (sizeof (header));
}

void BrowserPopup::readRecords (const BrowseHeader& header)
{
    // Emptied first, so each early return leaves no records, and the rebuilt top menu then holds
    // just the last-folder submenu.
    recordList.clear();
    int32_t sizeBytes = 0;
    if (port->getPropertyLocked (browseRecordsMessage, nullptr, 0, sizeBytes) != EditorPort::done)
        return;
    const int32_t available = std::max (sizeBytes, 0) / static_cast<int32_t> (sizeof (BrowseRecord));
    const int32_t wanted = std::min ({available, std::max (header.recordCount, 0), maxRecords});
    if (wanted == 0)
        return;
    std::vector<BrowseRecord> read (static_cast<size_t> (wanted));
    // Cannot overflow: wanted is at most sizeBytes divided by the record size, so the product is
    // no larger than sizeBytes.
    const int32_t capacity = wanted * static_cast<int32_t> (sizeof (BrowseRecord));
    int32_t answered = 0;
    if (port->getPropertyLocked (browseRecordsMessage, read.data(), capacity, answered) != EditorPort::done)
        return;
    // The second answer may differ from the first. It is limited to the buffer, and the division
    // drops an incomplete last record.
    const int32_t got = std::min (std::max (answered, 0), capacity) / static_cast<int32_t> (sizeof (BrowseRecord));
    read.resize (static_cast<size_t> (got));
    for (BrowseRecord& record : read)
        record.name[BrowseRecord::longestName] = 0;
    recordList.swap (read);
}

void BrowserPopup::refresh()
{
    BrowseHeader header;
    EventLock::Scoped hold (lock);
    // A failed read changes nothing: the open flag, the menus and the region stay as they were.
    if (! readHeader (header))
        return;
    shown = header.open != 0;
    if (! isOpened)
        return;
    if (! shown)
    {
        // Without this, a header parked earlier would be applied when the menu closes and would
        // arm the region for a tree that is closed by now.
        refreshPending = false;
        frame->clearPopupRegion();
        return;
    }
    readRecords (header);
    applyHeader (header);
}

void BrowserPopup::applyHeader (const BrowseHeader& header)
{
    if (! frame->beginPopupRebuild())
    {
        // Only the header needs parking, since recordList already holds the new records. A further
        // refresh overwrites it, so the latest one wins.
        pendingHeader = header; // the menu is open: its close applies it
        refreshPending = true;
        return;
    }
    refreshPending = false;
    perColumn = header.itemsPerColumn;
    top->setEntriesPerColumn (perColumn);
    lastFolder->setEntriesPerColumn (perColumn);
    buildMenus();
    // Comes last because it arms the region: a click must find the menus complete.
    frame->setPopupRegion (top, header.x, header.y, header.width, header.height);
}

void BrowserPopup::buildMenus()
{
    std::vector<gui::Ref<gui::OptionMenu>> oldSubmenus; // released after the rebuild
    top->removeAllEntries();
    oldSubmenus.swap (submenus);
    // Numbering restarts with the emptied list, so submenu i has tag baseTag + 2 + i, which
    // menuForTag reverses.
    nextTag = baseTag + 2;
    top->addSubmenu (recordList.empty() ? std::string() : recordName (recordList[0]), lastFolder);

    const std::unique_ptr<MenuNode> root = buildTree (recordList);
    fillMenu (*top, *root);
}

void BrowserPopup::fillMenu (gui::OptionMenu& menu, const MenuNode& node)
{
    for (const std::unique_ptr<MenuNode>& child : node.children)
    {
        if (child->children.empty())
        {
            menu.addEntry (child->name);
            continue;
        }
        // Taking a tag and appending to submenus must stay paired and in this order, before the
        // recursion adds deeper menus; otherwise tags would lead to the wrong menu.
        gui::Ref<gui::OptionMenu> submenu = makeMenu (nullptr, nextTag++, submenuStyle, perColumn);
        submenus.push_back (submenu);
        menu.addSubmenu (child->name, submenu);
        fillMenu (*submenu, *child); // at most maxDepth levels deep
    }
}

void BrowserPopup::menuClosed (gui::OptionMenu& menu)
{
    EventLock::Scoped hold (lock);
    if (! isOpened)
        return;
    // Must precede applyHeader: it clears the in-use flag, without which beginPopupRebuild would
    // refuse and the header would stay parked.
    frame->popupClosed (menu);
    if (refreshPending)
        applyHeader (pendingHeader);
}

// ---- Choice ----

gui::Ref<gui::OptionMenu> BrowserPopup::menuForTag (int32_t tag)
{
    if (tag == baseTag)
        return top;
    if (tag == baseTag + 1)
        return lastFolder;
    // Tag 2005 gives index 3 with the base of 2000. The 64-bit subtraction keeps a very low tag
    // from overflowing.
    const int64_t index = int64_t (tag) - baseTag - 2;
    if (index < 0 || index >= static_cast<int64_t> (submenus.size()))
        return {};
    return submenus[static_cast<size_t> (index)];
}

void BrowserPopup::select()
{
    EventLock::Scoped hold (lock);
    if (! isOpened)
        return;
    int32_t index = -1;
    gui::OptionMenu* const chosenIn = top->lastItemMenu (index);
    if (chosenIn == nullptr || index < 0)
        return;
    // Looks the menu up among the current ones, and the reference keeps it alive for the rest of
    // the method.
    const gui::Ref<gui::OptionMenu> menu = menuForTag (chosenIn->tag());
    if (! menu)
        return; // a submenu that no longer exists
    const std::string title = menu->entryTitle (index);
    if (menu != lastFolder)
    {
        lastFolder->removeAllEntries();
        for (int32_t entry = 0; entry < menu->entryCount(); ++entry)
        {
            const std::string entryTitle = menu->entryTitle (entry);
            if (! entryTitle.empty() && entryTitle[0] == '-')
                continue;
            // Skipped titles shift the positions, so the new index is used for the check mark:
            // with "A", "-", "B" and index 2 chosen, "B" is added at 1.
            const int32_t added = lastFolder->addEntry (entryTitle);
            if (entry == index)
                lastFolder->checkEntry (added);
        }
    }
    if (recordList.empty() || port == nullptr)
        return;
    // Record 0 is changed in place: its other fields go out as they were read, and the list keeps
    // the new name until the next read.
    BrowseRecord& chosen = recordList[0];
    std::memset (chosen.name, 0, sizeof (chosen.name));
    // At most longestName bytes go into the zeroed array, so the name still ends in a zero.
    std::memcpy (chosen.name, title.data(), std::min<size_t> (title.size(), BrowseRecord::longestName));
    port->setPropertyLocked (browseChoiceMessage, &chosen, static_cast<int32_t> (sizeof (chosen)));
}

// ---- Queries ----

bool BrowserPopup::isOpen()
{
    EventLock::Scoped hold (lock);
    return isOpened;
}

bool BrowserPopup::isShown()
{
    EventLock::Scoped hold (lock);
    return shown;
}

std::vector<BrowseRecord> BrowserPopup::records()
{
    EventLock::Scoped hold (lock);
    return recordList;
}

gui::Ref<gui::OptionMenu> BrowserPopup::topMenu()
{
    EventLock::Scoped hold (lock);
    return top;
}

gui::Ref<gui::OptionMenu> BrowserPopup::lastFolderMenu()
{
    EventLock::Scoped hold (lock);
    return lastFolder;
}

int32_t BrowserPopup::submenuCount()
{
    EventLock::Scoped hold (lock);
    return static_cast<int32_t> (submenus.size());
}

int32_t BrowserPopup::itemsPerColumn()
{
    EventLock::Scoped hold (lock);
    return perColumn;
}
