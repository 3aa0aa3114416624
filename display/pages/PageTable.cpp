/*
 * Gives each mode a page to run, starting with a plain title page that install replaces mode by
 * mode.
 */
#include "display/pages/PageTable.h"

#include "display/DisplayServer.h"
#include "foundation/TextUtils.h"

namespace
{
constexpr int32_t tableTitleWidth = 58;
} // namespace

void TitlePage::enter (DisplayServer& server, PageCycle&)
{
    server.selector().build (0, ControlBank::first, Selection::inactive, -1);
}

void TitlePage::draw (DisplayServer& server, PageCycle& cycle)
{
    server.screen().printAt (padRight (modeTitle (cycle.mode), tableTitleWidth, ' '), 0, 0, GlyphMap::smallInverse, 0, Wrap::no);
}

PageTable::PageTable()
{
    // One object without state of its own serves all modes.
    const auto title = CountedRef<DisplayPage> (new TitlePage());
    for (auto& page : pages)
        page = title;
}

void PageTable::install (int32_t mode, CountedRef<DisplayPage> page)
{
    // Refusing an empty page keeps each entry filled, which lets page dereference it without a
    // test.
    if (mode < 0 || mode >= static_cast<int32_t> (pages.size()) || ! page)
        return;
    pages[static_cast<size_t> (mode)] = std::move (page);
}

DisplayPage& PageTable::page (int32_t mode) const
{
    return *pages[static_cast<size_t> (mode)];
}
