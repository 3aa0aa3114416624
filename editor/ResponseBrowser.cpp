/*
 * Reads folders on a background thread and shows them as pages of a pop-up menu. list() starts the
 * thread, which fills result under resultMutex and then sets listed; idle() sees the flag, joins
 * the thread, moves result into shown and calls show(), which builds entries and opens the menu. A
 * picked file goes to chosen at once, while a folder, page or title passes through pendingChoice
 * to takePendingChoice(), which lists again or shows a page. Menu indices are looked up in
 * entries, so that vector has to match what the menu was last filled with.
 */
#include "editor/ResponseBrowser.h"

#include "editor/RecentResponses.h"
#include "editor/ResponseNames.h"

#include <algorithm>
#include <dirent.h>
#include <sys/stat.h>

namespace
{

constexpr int32_t browserMenuTag = 3000; // the menu's own listener takes its choices

// Folds A to Z only; the bytes of other UTF-8 letters pass unchanged, whatever the locale.
char foldAscii (char c) { return c >= 'A' && c <= 'Z' ? static_cast<char> (c - 'A' + 'a') : c; }

// Name order without regard to case; bytes decide between names equal but for case.
bool nameBefore (const std::string& a, const std::string& b)
{
    const size_t common = std::min (a.size(), b.size());
    // Compared as unsigned bytes, so names that start with a non-ASCII letter sort after the ASCII
    // ones even where char is signed.
    for (size_t i = 0; i < common; ++i)
        if (foldAscii (a[i]) != foldAscii (b[i]))
            return static_cast<unsigned char> (foldAscii (a[i])) < static_cast<unsigned char> (foldAscii (b[i]));
    // Reached when the common part is equal but for case: "Hall" comes before "hall2" by length,
    // and "Hall" before "hall" by bytes. Only identical names compare equal, which gives std::sort
    // the strict order it needs.
    return a.size() != b.size() ? a.size() < b.size() : a < b;
}

// The title as the menu's font shows it, cut to the menu's width: from the
// end for a path ("...irs/"), else at the end ("Long name...").
std::string fitted (const std::string& utf8, size_t width, bool keepEnd)
{
    const std::string text = lcdTextOf (utf8).toStdString();
    if (text.size() <= width)
        return text;
    // The three dots count towards width: at 28, 25 characters of the text remain. The width must
    // be at least 3, or the unsigned subtraction wraps.
    return keepEnd ? "..." + text.substr (text.size() - (width - 3)) : text.substr (0, width - 3) + "...";
}

std::string parentOf (const std::string& folder)
{
    if (folder.size() <= 1)
        return "/";
    // Starts the search before the final '/', which would otherwise be the one found. For
    // "/a/irs/" (size 7) it looks back from index 5, finds the slash at 2 and returns "/a/".
    const size_t slash = folder.rfind ('/', folder.size() - 2);
    return slash == std::string::npos ? std::string ("/") : folder.substr (0, slash + 1);
}

std::string asFolderPath (std::string folder)
{
    // An empty path becomes "/", so a listing's folder can always have a name appended directly.
    if (folder.empty() || folder.back() != '/')
        folder += '/';
    return folder;
}

} // namespace

ResponseBrowser::ResponseBrowser (std::function<void (const std::string& path)> onChosen, std::string recent)
    : chosen (std::move (onChosen)), recentFile (std::move (recent))
{
}

ResponseBrowser::~ResponseBrowser()
{
    // The listing thread writes to members of this object, so it has to end before they go;
    // destroying a joinable std::thread would also terminate the program. This waits for a disk
    // read still under way.
    close();
    joinLister();
}

ResponseBrowser::Listing ResponseBrowser::listFolder (const std::string& folder, const std::string& recentFile, bool readRecent)
{
    Listing listing;
    if (readRecent)
    {
        RecentResponses recent (recentFile);
        if (! recentFile.empty())
            recent.read();
        listing.recent = recent.files();
        listing.startFolder = recent.startFolder();
    }
    // An empty folder asks for the start folder, which is known only when readRecent is set.
    listing.folder = asFolderPath (folder.empty() ? listing.startFolder : folder);
    DIR* entries = opendir (listing.folder.c_str());
    // A folder that cannot be opened still gives a listing with its path, so the menu shows the
    // title and ".." and the user can go back up.
    if (entries == nullptr)
        return listing;
    size_t seen = 0;
    while (const dirent* entry = readdir (entries))
    {
        const std::string name = entry->d_name;
        // Leaves out "." and ".." together with the hidden names; entriesOf() adds its own "..".
        if (name.empty() || name.front() == '.')
            continue;
        // Counts every name that is not hidden, also files of other types that are dropped below,
        // so the limit bounds the work and not just the menu. Names come in readdir's order, so
        // the ones kept are not the first by name.
        if (++seen > maxFolderEntries)
        {
            listing.cut = true;
            break;
        }
        bool isFolder = entry->d_type == DT_DIR;
        bool isFile = entry->d_type == DT_REG;
        // Some file systems report no type, and a link has to be judged by its target, which
        // stat() follows. A dangling link fails here, keeps both flags false and is left out.
        if (entry->d_type == DT_UNKNOWN || entry->d_type == DT_LNK)
        {
            struct stat status
            {
            };
            if (stat ((listing.folder + name).c_str(), &status) == 0)
            {
                isFolder = S_ISDIR (status.st_mode);
                isFile = S_ISREG (status.st_mode);
            }
        }
        if (isFolder)
            listing.folders.push_back (name);
        else if (isFile && isResponseFileName (name))
            listing.files.push_back (name);
    }
    closedir (entries);
    std::sort (listing.folders.begin(), listing.folders.end(), nameBefore);
    std::sort (listing.files.begin(), listing.files.end(), nameBefore);
    return listing;
}

namespace
{

// The folder's items a page holds: a menu's capacity less the title, the
// recent files (page 0), "back..." (later pages) and "more...".
size_t roomOf (const ResponseBrowser::Listing& listing, int32_t page)
{
    // 17 by 4 gives 68 entries. With eight recent files page 0 has room for 58 items, and each
    // later page for 65.
    const size_t capacity = static_cast<size_t> (ResponseBrowser::entriesPerColumn * ResponseBrowser::columnsPerPage);
    const size_t taken = page == 0 ? 2 + listing.recent.size() : 3;
    // At least one item a page, however long the recent list is; with room for none, the loop in
    // pageOfItem() would not advance.
    return capacity > taken ? capacity - taken : 1;
}

} // namespace

int32_t ResponseBrowser::pageOfItem (const Listing& listing, size_t item)
{
    int32_t page = 0;
    // first is the number of items on the pages before. With eight recent files, item 57 is the
    // last on page 0, item 58 opens page 1 and item 123 opens page 2. The item is not checked
    // against the listing's size.
    for (size_t first = 0; item >= first + roomOf (listing, page); ++page)
        first += roomOf (listing, page);
    return page;
}

std::vector<ResponseBrowser::Entry> ResponseBrowser::entriesOf (const Listing& listing, int32_t page)
{
    using Kind = Entry::Kind;
    // All the items are built first and the page is cut out of them below. Their order is the one
    // pageOfItem() counts in, so both have to change together.
    std::vector<Entry> items;
    if (listing.folder != "/")
        items.push_back ({Kind::parent, "..", parentOf (listing.folder)});
    // One character less leaves room for the '/' within the title's limit. The path ends in '/'
    // too, as parentOf() expects.
    for (const std::string& name : listing.folders)
        items.push_back ({Kind::folder, fitted (name, maxTitleCharacters - 1, false) + "/", listing.folder + name + "/"});
    for (const std::string& name : listing.files)
        items.push_back ({Kind::file, fitted (name, maxTitleCharacters, false), listing.folder + name});

    std::vector<Entry> menu;
    menu.push_back ({Kind::folderTitle, fitted (listing.folder, maxTitleCharacters, true), listing.folder});
    if (page == 0)
        for (const std::string& path : listing.recent)
        {
            const std::string folder = folderOf (path);
            const std::string place =
                folder.size() > 1 ? fileNameOf (std::string_view (folder).substr (0, folder.size() - 1)) : "/";
            menu.push_back ({Kind::recent, fitted (fileNameOf (path) + " (" + place + ")", maxTitleCharacters, false), path});
        }
    size_t first = 0;
    for (int32_t p = 0; p < page; ++p)
        first += roomOf (listing, p);
    // A page past the end gets no items, only the title and "back...", instead of reading beyond
    // the vector.
    first = std::min (first, items.size());
    if (page > 0)
        menu.push_back ({Kind::less, "back...", listing.folder});
    const size_t last = std::min (items.size(), first + roomOf (listing, page));
    for (size_t i = first; i < last; ++i)
        menu.push_back (items[i]);
    // Must stay the last entry: jumpTo() walks the pages for as long as the last entry is of this
    // kind.
    if (last < items.size())
        menu.push_back ({Kind::more, "more...", listing.folder});
    return menu;
}

void ResponseBrowser::open (gui::Frame& shownOn, gui::Point at)
{
    frame = &shownOn;
    where = at;
    list ({}, true, true);
}

void ResponseBrowser::refreshStart() { list ({}, true, false); }

std::string ResponseBrowser::startFolder() const
{
    // The listing thread may be writing start, so it is copied out under the lock.
    std::lock_guard<std::mutex> hold (resultMutex);
    return start;
}

void ResponseBrowser::list (std::string folder, bool readRecent, bool showAfter)
{
    // Only ever adds the wish to show: a refreshStart() during an open() does not cancel the menu,
    // and an open() during a refreshStart() shows the reading already under way.
    showWhenListed = showWhenListed || showAfter;
    if (lister.joinable() && ! listed.load (std::memory_order_acquire))
        return; // the listing under way shows when it comes
    // A finished thread that idle() has not collected yet is still joinable, and assigning over it
    // would terminate the program. The flag is cleared before the new thread starts, so that its
    // own store cannot be lost.
    joinLister();
    listed.store (false, std::memory_order_release);
    const std::string recent = recentFile;
    // Copied here on the window thread, because the listing thread must not read shown. It keeps
    // the recent files in the menu when only the folder changes.
    const std::vector<std::string> known = shown.recent;
    lister = std::thread (
        [this, folder, recent, readRecent, known]
        {
            Listing listing = listFolder (folder, recent, readRecent);
            if (! readRecent)
                listing.recent = known;
            {
                std::lock_guard<std::mutex> hold (resultMutex);
                result = std::move (listing);
                // Without the recent files the listing has no start folder, and storing it would
                // wipe the one found before.
                if (readRecent)
                    start = result.startFolder;
            }
            // Set last, after the lock is released: whoever sees it true finds result complete and
            // the thread about to end.
            listed.store (true, std::memory_order_release);
        });
}

void ResponseBrowser::joinLister()
{
    if (lister.joinable())
        lister.join();
}

void ResponseBrowser::idle()
{
    takePendingChoice();
    if (! listed.load (std::memory_order_acquire))
        return;
    joinLister();
    listed.store (false, std::memory_order_release);
    Listing listing;
    {
        std::lock_guard<std::mutex> hold (resultMutex);
        listing = std::move (result);
    }
    // A reading for refreshStart(), or one whose menu was closed meanwhile, ends here; its start
    // folder is already stored, and shown keeps the earlier listing.
    if (! showWhenListed)
        return;
    showWhenListed = false;
    shown = std::move (listing);
    page = 0;
    show();
}

void ResponseBrowser::show()
{
    if (frame == nullptr)
        return;
    entries = entriesOf (shown, page);
    if (! menu)
    {
        menu = gui::makeRef<gui::OptionMenu> (gui::Rect {}, this, browserMenuTag, 0);
        menu->setEntriesPerColumn (entriesPerColumn);
    }
    menu->removeAllEntries();
    for (const Entry& entry : entries)
        menu->addEntry (entry.title);
    menu->popup (*frame, where);
    if (lightAfterShow)
    {
        // The title is passed over. A file that is both recent and in the folder matches twice on
        // page 0, and the later match, its entry in the folder's list, stays lit.
        for (size_t i = 0; i < entries.size(); ++i)
            if (entries[i].path == *lightAfterShow && entries[i].kind != Entry::Kind::folderTitle)
                light (static_cast<int32_t> (i));
        lightAfterShow.reset();
    }
}

int32_t ResponseBrowser::litEntry() const { return menu && menu->isOpen() ? menu->hoveredEntry() : -1; }

void ResponseBrowser::light (int32_t index)
{
    if (menu && ! entries.empty())
        menu->setHoveredEntry (std::clamp<int32_t> (index, 0, static_cast<int32_t> (entries.size()) - 1));
}

void ResponseBrowser::take (const Entry& entry)
{
    menu->close();
    if (entry.kind == Entry::Kind::recent || entry.kind == Entry::Kind::file)
    {
        if (chosen)
            chosen (entry.path);
        return;
    }
    // entry may refer into entries, which show() replaces, so a copy is what gets carried out.
    pendingChoice = entry;
    takePendingChoice();
}

void ResponseBrowser::jumpTo (char letter)
{
    // The next name after the lit one that begins with the letter, in the
    // whole folder; the first one when none follows.
    std::vector<Entry> items;
    // Gathers the folders and files of all pages; "..", the recent files and the page entries are
    // no targets for a letter.
    for (int32_t p = 0;; ++p)
    {
        const std::vector<Entry> pageEntries = entriesOf (shown, p);
        for (const Entry& entry : pageEntries)
            if (entry.kind == Entry::Kind::folder || entry.kind == Entry::Kind::file)
                items.push_back (entry);
        if (pageEntries.empty() || pageEntries.back().kind != Entry::Kind::more)
            break;
    }
    const int32_t lit = litEntry();
    const std::string litPath =
        lit >= 0 && static_cast<size_t> (lit) < entries.size() ? entries[static_cast<size_t> (lit)].path : "";
    // Matched by path, since the lit index counts the title and other entries that items lacks.
    // When nothing matches, the search starts at the first item.
    size_t start = 0;
    for (size_t i = 0; i < items.size(); ++i)
        if (items[i].path == litPath)
            start = i + 1;
    for (size_t k = 0; k < items.size(); ++k)
    {
        // Wraps round and tries the lit item last: with three items and the last one lit, start is
        // 3 and the order is 0, 1, 2.
        const Entry& item = items[(start + k) % items.size()];
        if (item.title.empty() || foldAscii (item.title.front()) != foldAscii (letter))
            continue;
        const auto onPage = std::find_if (entries.begin(), entries.end(), [&] (const Entry& e) { return e.path == item.path; });
        if (onPage != entries.end())
        {
            light (static_cast<int32_t> (onPage - entries.begin()));
            return;
        }
        // On another page: that page, with it lit.
        for (int32_t p = 0;; ++p)
        {
            const std::vector<Entry> pageEntries = entriesOf (shown, p);
            if (std::any_of (pageEntries.begin(), pageEntries.end(), [&] (const Entry& e) { return e.path == item.path; }))
            {
                page = p;
                // The index on the new page is settled only when show() rebuilds entries, so the
                // path is handed over instead.
                lightAfterShow = item.path;
                menu->close();
                show();
                return;
            }
            if (pageEntries.empty() || pageEntries.back().kind != Entry::Kind::more)
                return;
        }
    }
}

bool ResponseBrowser::handleKey (const gui::KeyEvent& key)
{
    if (! menu || ! menu->isOpen() || frame == nullptr)
        return false;
    const int32_t lit = litEntry();
    const int32_t count = static_cast<int32_t> (entries.size());
    switch (key.key)
    {
    case gui::VirtualKey::up:
        light (lit <= 0 ? count - 1 : lit - 1);
        return true;
    case gui::VirtualKey::down:
        light (lit < 0 || lit + 1 >= count ? 0 : lit + 1);
        return true;
    case gui::VirtualKey::left:
        // light() clamps the result: from entry 5, left gives -12 and lands on 0, the title. With
        // nothing lit, both column keys count from 0.
        light (std::max (lit, 0) - entriesPerColumn);
        return true;
    case gui::VirtualKey::right:
        light (std::max (lit, 0) + entriesPerColumn);
        return true;
    case gui::VirtualKey::home:
        light (0);
        return true;
    case gui::VirtualKey::end:
        light (count - 1);
        return true;
    default:
        break;
    }
    switch (key.character)
    {
    case '\r':
    case '\n':
        if (lit >= 0 && lit < count)
            take (entries[static_cast<size_t> (lit)]);
        return true;
    case '\b':
        // Built here rather than looked up in entries, since ".." is on page 0 only and Backspace
        // works on every page.
        if (shown.folder != "/")
            take ({Entry::Kind::parent, "..", parentOf (shown.folder)});
        return true;
    case 27:
        close();
        return true;
    default:
        break;
    }
    if (key.character > ' ' && key.character != 127)
        jumpTo (static_cast<char> (key.character));
    return true; // the menu has the keyboard while it is shown
}

void ResponseBrowser::valueChanged (gui::Control& control)
{
    if (! menu || &control != menu.get())
        return;
    const int32_t index = menu->lastResult();
    if (index < 0 || static_cast<size_t> (index) >= entries.size())
        return;
    const Entry& entry = entries[static_cast<size_t> (index)];
    switch (entry.kind)
    {
    case Entry::Kind::recent:
    case Entry::Kind::file:
        if (chosen)
            chosen (entry.path);
        break;
    default:
        // Inside the menu's own close: the next idle shows the next menu.
        pendingChoice = entry;
        break;
    }
}

void ResponseBrowser::takePendingChoice()
{
    if (! pendingChoice)
        return;
    const Entry entry = *pendingChoice;
    // Cleared before acting, so a choice is carried out once and a new one made meanwhile is not
    // wiped.
    pendingChoice.reset();
    switch (entry.kind)
    {
    case Entry::Kind::parent:
    case Entry::Kind::folder:
        // The menu stays closed until a later idle() finds the new listing, which starts at page
        // 0.
        list (entry.path, false, true);
        break;
    case Entry::Kind::more:
        ++page;
        show();
        break;
    case Entry::Kind::less:
        page = std::max (page - 1, 0);
        show();
        break;
    // The folder's title: the same page opens again, as files never become a pending choice.
    default:
        show();
        break;
    }
}

void ResponseBrowser::close()
{
    if (menu && menu->isOpen())
        menu->close();
    frame = nullptr;
    showWhenListed = false;
    // Comes after the menu's close, which can itself report a choice through valueChanged(). A
    // thread still reading is left to finish, and its listing is then dropped by idle().
    pendingChoice.reset();
}

bool ResponseBrowser::isActive() const { return (menu && menu->isOpen()) || (showWhenListed && lister.joinable()); }

std::vector<std::string> ResponseBrowser::titles() const
{
    std::vector<std::string> list;
    for (const Entry& entry : entries)
        list.push_back (entry.title);
    return list;
}
