#include "editor/ResponseBrowser.h"

#include "editor/RecentResponses.h"
#include "editor/ResponseNames.h"

#include <algorithm>
#include <dirent.h>
#include <sys/stat.h>

namespace
{

constexpr int32_t browserMenuTag = 3000; // the menu's own listener takes its choices

char foldAscii (char c) { return c >= 'A' && c <= 'Z' ? static_cast<char> (c - 'A' + 'a') : c; }

// Name order without regard to case; bytes decide between names equal but for case.
bool nameBefore (const std::string& a, const std::string& b)
{
    const size_t common = std::min (a.size(), b.size());
    for (size_t i = 0; i < common; ++i)
        if (foldAscii (a[i]) != foldAscii (b[i]))
            return static_cast<unsigned char> (foldAscii (a[i])) < static_cast<unsigned char> (foldAscii (b[i]));
    return a.size() != b.size() ? a.size() < b.size() : a < b;
}

// The title as the menu's font shows it, cut to the menu's width: from the
// end for a path ("...irs/"), else at the end ("Long name...").
std::string fitted (const std::string& utf8, size_t width, bool keepEnd)
{
    const std::string text = lcdTextOf (utf8).toStdString();
    if (text.size() <= width)
        return text;
    return keepEnd ? "..." + text.substr (text.size() - (width - 3)) : text.substr (0, width - 3) + "...";
}

std::string parentOf (const std::string& folder)
{
    if (folder.size() <= 1)
        return "/";
    const size_t slash = folder.rfind ('/', folder.size() - 2);
    return slash == std::string::npos ? std::string ("/") : folder.substr (0, slash + 1);
}

std::string asFolderPath (std::string folder)
{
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
    listing.folder = asFolderPath (folder.empty() ? listing.startFolder : folder);
    DIR* entries = opendir (listing.folder.c_str());
    if (entries == nullptr)
        return listing;
    size_t seen = 0;
    while (const dirent* entry = readdir (entries))
    {
        const std::string name = entry->d_name;
        if (name.empty() || name.front() == '.')
            continue;
        if (++seen > maxFolderEntries)
        {
            listing.cut = true;
            break;
        }
        bool isFolder = entry->d_type == DT_DIR;
        bool isFile = entry->d_type == DT_REG;
        if (entry->d_type == DT_UNKNOWN || entry->d_type == DT_LNK)
        {
            struct stat status {};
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

std::vector<ResponseBrowser::Entry> ResponseBrowser::entriesOf (const Listing& listing, int32_t page)
{
    using Kind = Entry::Kind;
    std::vector<Entry> items;
    if (listing.folder != "/")
        items.push_back ({Kind::parent, "..", parentOf (listing.folder)});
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
            const std::string place = folder.size() > 1 ? fileNameOf (std::string_view (folder).substr (0, folder.size() - 1)) : "/";
            menu.push_back ({Kind::recent, fitted (fileNameOf (path) + " (" + place + ")", maxTitleCharacters, false), path});
        }
    const size_t capacity = static_cast<size_t> (entriesPerColumn * columnsPerPage);
    // Page 0 begins after the recent files; later pages take as many items
    // each (less the title and the "more..." entry).
    size_t first = 0;
    for (int32_t p = 0; p < page; ++p)
    {
        const size_t room = capacity - 2 - (p == 0 ? listing.recent.size() : 0);
        first += room;
    }
    first = std::min (first, items.size());
    const size_t room = capacity - 2 - (page == 0 ? listing.recent.size() : 0);
    const size_t last = std::min (items.size(), first + room);
    for (size_t i = first; i < last; ++i)
        menu.push_back (items[i]);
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
    std::lock_guard<std::mutex> hold (resultMutex);
    return start;
}

void ResponseBrowser::list (std::string folder, bool readRecent, bool showAfter)
{
    showWhenListed = showWhenListed || showAfter;
    if (lister.joinable() && ! listed.load (std::memory_order_acquire))
        return; // the listing under way shows when it comes
    joinLister();
    listed.store (false, std::memory_order_release);
    const std::string recent = recentFile;
    const std::vector<std::string> known = shown.recent;
    lister = std::thread ([this, folder, recent, readRecent, known] {
        Listing listing = listFolder (folder, recent, readRecent);
        if (! readRecent)
            listing.recent = known;
        {
            std::lock_guard<std::mutex> hold (resultMutex);
            result = std::move (listing);
            if (readRecent)
                start = result.startFolder;
        }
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
    pendingChoice.reset();
    switch (entry.kind)
    {
    case Entry::Kind::parent:
    case Entry::Kind::folder: list (entry.path, false, true); break;
    case Entry::Kind::more:
        ++page;
        show();
        break;
    default: show(); break;
    }
}

void ResponseBrowser::close()
{
    if (menu && menu->isOpen())
        menu->close();
    frame = nullptr;
    showWhenListed = false;
    pendingChoice.reset();
}

bool ResponseBrowser::isActive() const
{
    return (menu && menu->isOpen()) || (showWhenListed && lister.joinable());
}

std::vector<std::string> ResponseBrowser::titles() const
{
    std::vector<std::string> list;
    for (const Entry& entry : entries)
        list.push_back (entry.title);
    return list;
}
