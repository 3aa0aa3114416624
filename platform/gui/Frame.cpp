/*
 * Keeps a z-ordered list of views that it does not own, plus the chain of open menus, and connects
 * both to input and drawing. A pointer event first updates the stored position, then goes to the
 * menus if one is open, else to the hooks, where a handled press captures its view until the
 * release. Changes collect as dirty rectangles, which a render call takes and repaints from
 * background to views to menus. viewMutex may be held when dirtyMutex is taken, never the other
 * way round, and neither is recursive.
 */
#include "platform/gui/Frame.h"

#include "platform/gui/DrawContext.h"
#include "platform/gui/OptionMenu.h"
#include "platform/gui/View.h"

#include <algorithm>

namespace gui
{
namespace
{

// Two dirty areas merge when they overlap or touch and their union covers
// no more than the two of them: neighbouring cells of a row or a column
// join into one strip, scattered ones stay apart.
bool worthMerging (const Rect& a, const Rect& b)
{
    // Growing by one pixel lets edges that only touch count as meeting. A 10 x 10 cell at (0, 0)
    // and one at (10, 0) have a union of 200, equal to 100 + 100, so they merge; one at (10, 10)
    // would make it 400, so it stays apart.
    const Rect grown {saturateToInt32 (int64_t (a.left) - 1), saturateToInt32 (int64_t (a.top) - 1),
        saturateToInt32 (int64_t (a.right) + 1), saturateToInt32 (int64_t (a.bottom) + 1)};
    return grown.intersects (b) && a.unionWith (b).area() <= a.area() + b.area();
}

} // namespace

Frame::Frame (int32_t width, int32_t height)
    : area {0, 0, std::clamp (width, 1, Image::maxSide), std::clamp (height, 1, Image::maxSide)}
{
}

// Open menus are marked closed and views detached so that none of them, outliving the frame, keeps
// a pointer to it.
Frame::~Frame()
{
    const std::lock_guard<std::mutex> hold (viewMutex);
    for (OptionMenu* menu : openMenuList)
        menu->markClosed();
    openMenuList.clear();
    for (View* view : viewList)
        view->attachTo (nullptr);
    viewList.clear();
    captured = nullptr;
}

void Frame::setBackground (Ref<Bitmap> bitmap)
{
    backgroundBitmap = std::move (bitmap);
    invalidateAll();
}

void Frame::setBackgroundColour (Colour colour)
{
    backgroundColour = colour;
    invalidateAll();
}

bool Frame::addView (View& view)
{
    {
        const std::lock_guard<std::mutex> hold (viewMutex);
        if (view.frame() != nullptr)
            return false;
        // A view added while the top view is last goes just before it. The top view may also be
        // named before it is added; it then goes to the end itself.
        const bool underTop = topView != nullptr && ! viewList.empty() && viewList.back() == topView && &view != topView;
        viewList.insert (underTop ? viewList.end() - 1 : viewList.end(), &view);
        view.attachTo (this);
    }
    view.setDirty();
    return true;
}

void Frame::setTopView (View* view)
{
    const std::lock_guard<std::mutex> hold (viewMutex);
    topView = view;
    if (view == nullptr)
        return;
    const auto found = std::find (viewList.begin(), viewList.end(), view);
    // Moves the view to the end and shifts those above it down by one in their old order: A B C
    // with A as top view becomes B C A.
    if (found != viewList.end())
        std::rotate (found, found + 1, viewList.end());
}

bool Frame::removeView (View& view)
{
    {
        const std::lock_guard<std::mutex> hold (viewMutex);
        const auto found = std::find (viewList.begin(), viewList.end(), &view);
        if (found == viewList.end())
            return false;
        // Every raw pointer the frame holds to the view is dropped in one locked step, since its
        // owner may destroy it once this returns. If the view is an open menu, it is closed along
        // with the menus opened after it.
        viewList.erase (found);
        view.attachTo (nullptr);
        if (topView == &view)
            topView = nullptr;
        if (captured == &view)
            captured = nullptr;
        const auto openMenu = std::find_if (openMenuList.begin(), openMenuList.end(),
            [&view] (const OptionMenu* menu) { return static_cast<const View*> (menu) == &view; });
        if (openMenu != openMenuList.end())
            closeMenusFromLocked (*openMenu);
    }
    invalidate (view.rect());
    return true;
}

bool Frame::isChild (const View& view) const
{
    const std::lock_guard<std::mutex> hold (viewMutex);
    return std::find (viewList.begin(), viewList.end(), &view) != viewList.end();
}

int32_t Frame::viewCount() const
{
    const std::lock_guard<std::mutex> hold (viewMutex);
    return static_cast<int32_t> (viewList.size());
}

std::vector<View*> Frame::views() const
{
    const std::lock_guard<std::mutex> hold (viewMutex);
    return viewList;
}

View* Frame::viewAt (Point where) const
{
    const std::lock_guard<std::mutex> hold (viewMutex);
    for (auto view = viewList.rbegin(); view != viewList.rend(); ++view)
        if ((*view)->isMouseEnabled() && (*view)->rect().contains (where))
            return *view;
    return nullptr;
}

MouseResult Frame::mouseDown (Point where, MouseButtons buttons)
{
    pointerX.store (where.x);
    pointerY.store (where.y);
    currentButtons.store (buttons);
    if (OptionMenu* const root = rootMenuOrNull())
    {
        if (OptionMenu* const menu = menuAt (where))
            menu->clickInPopup (where);
        else
            root->finish (nullptr, -1); // a click outside closes the menu without a choice
        return MouseResult::handled;
    }
    return onMouseDown (where, buttons);
}

MouseResult Frame::mouseUp (Point where, MouseButtons buttons)
{
    pointerX.store (where.x);
    pointerY.store (where.y);
    // Here buttons names what was released, so only those bits are cleared: with button bits 3
    // held, releasing 1 leaves 2.
    currentButtons.store (currentButtons.load() & ~(buttons & buttons::allButtons));
    if (hasOpenMenu())
    {
        // A press that opens a menu captures its view after pushMenu has cleared the capture, so
        // it is cleared again here; that view gets no release.
        releaseCapture (nullptr);
        return MouseResult::handled;
    }
    return onMouseUp (where, buttons);
}

MouseResult Frame::mouseMoved (Point where, MouseButtons buttons)
{
    pointerX.store (where.x);
    pointerY.store (where.y);
    currentButtons.store (buttons);
    if (hasOpenMenu())
    {
        if (OptionMenu* const menu = menuAt (where))
            menu->hoverInPopup (where);
        return MouseResult::handled;
    }
    return onMouseMoved (where, buttons);
}

bool Frame::wheel (Point where, float distance, MouseButtons buttons)
{
    pointerX.store (where.x);
    pointerY.store (where.y);
    if (hasOpenMenu())
        return false;
    return onWheel (where, distance, buttons);
}

bool Frame::keyDown (const KeyEvent& key) { return onKeyDown (key); }

Point Frame::mousePosition() const { return {pointerX.load(), pointerY.load()}; }

MouseResult Frame::onMouseDown (Point where, MouseButtons buttons)
{
    View* const target = viewAt (where);
    if (target == nullptr)
        return MouseResult::notHandled;
    // Called without viewMutex, so the view may add or remove views or open a menu on this frame.
    // It may even remove itself, hence the search below: a view no longer listed must not be
    // captured.
    const MouseResult result = target->onMouseDown (where, buttons);
    if (result == MouseResult::handled)
    {
        const std::lock_guard<std::mutex> hold (viewMutex);
        if (std::find (viewList.begin(), viewList.end(), target) != viewList.end())
            captured = target;
    }
    return result;
}

MouseResult Frame::onMouseUp (Point where, MouseButtons buttons)
{
    View* target = nullptr;
    {
        const std::lock_guard<std::mutex> hold (viewMutex);
        // Cleared before the call, so each captured press leads to at most one release.
        target = std::exchange (captured, nullptr);
    }
    return target != nullptr ? target->onMouseUp (where, buttons) : MouseResult::notHandled;
}

MouseResult Frame::onMouseMoved (Point where, MouseButtons buttons)
{
    View* target = nullptr;
    {
        const std::lock_guard<std::mutex> hold (viewMutex);
        target = captured;
    }
    return target != nullptr ? target->onMouseMoved (where, buttons) : MouseResult::notHandled;
}

bool Frame::onWheel (Point where, float distance, MouseButtons buttons)
{
    // The copy lets onWheel change the view list without upsetting this loop. A view that returns
    // false passes the wheel to the next one below.
    const std::vector<View*> snapshot = views();
    for (auto view = snapshot.rbegin(); view != snapshot.rend(); ++view)
        if ((*view)->isMouseEnabled() && (*view)->rect().contains (where) && (*view)->onWheel (where, distance, buttons))
            return true;
    return false;
}

bool Frame::onKeyDown (const KeyEvent&) { return false; }

void Frame::idle() { }

void Frame::releaseCapture (const View* view)
{
    const std::lock_guard<std::mutex> hold (viewMutex);
    if (view == nullptr || captured == view)
        captured = nullptr;
}

void Frame::invalidate (Rect changed)
{
    Rect merged = changed.normalized().intersection (area);
    if (merged.isEmpty())
        return;
    const std::lock_guard<std::mutex> hold (dirtyMutex);
    // The new area is dropped if already covered; otherwise it absorbs stored ones it contains or
    // is worth merging with. In one row, cells at x 0..10 and 20..30 stay apart until 10..20
    // arrives: it joins the first into 0..20, the scan restarts, and the second then makes one
    // strip 0..30.
    for (size_t i = 0; i < dirty.size();)
    {
        if (dirty[i].contains (merged))
            return;
        if (merged.contains (dirty[i]))
        {
            dirty.erase (dirty.begin() + static_cast<ptrdiff_t> (i));
            continue;
        }
        if (worthMerging (dirty[i], merged))
        {
            merged = merged.unionWith (dirty[i]);
            dirty.erase (dirty.begin() + static_cast<ptrdiff_t> (i));
            i = 0; // the larger area may now meet earlier ones
            continue;
        }
        ++i;
    }
    dirty.push_back (merged);
    if (dirty.size() > maxDirtyRects)
    {
        // One covering rectangle may redraw unchanged pixels, but it keeps the list, and the scan
        // above, bounded.
        Rect all;
        for (const Rect& r : dirty)
            all = all.unionWith (r);
        dirty.assign (1, all);
    }
}

bool Frame::hasDirtyArea() const
{
    const std::lock_guard<std::mutex> hold (dirtyMutex);
    return ! dirty.empty();
}

std::vector<Rect> Frame::dirtyRects() const
{
    const std::lock_guard<std::mutex> hold (dirtyMutex);
    return dirty;
}

std::vector<Rect> Frame::takeDirtyRects()
{
    const std::lock_guard<std::mutex> hold (dirtyMutex);
    return std::exchange (dirty, {});
}

void Frame::render (Image& target)
{
    if (target.width() != width() || target.height() != height())
        target = Image (width(), height(), backgroundColour);
    // Taken before drawing, so an area invalidated while the draw runs stays listed for the next
    // pass.
    takeDirtyRects();
    drawArea (target, area);
}

std::vector<Rect> Frame::renderDirty (Image& target)
{
    if (target.width() != width() || target.height() != height())
    {
        render (target);
        return {area};
    }
    std::vector<Rect> drawn = takeDirtyRects();
    for (const Rect& part : drawn)
        drawArea (target, part);
    return drawn;
}

void Frame::drawArea (Image& target, Rect part)
{
    DrawContext context (target, part);
    // The part is rebuilt from the bottom up, since translucent pixels would otherwise blend over
    // the last pass's result.
    context.fillRect (part, backgroundColour);
    if (backgroundBitmap)
        context.drawBitmap (*backgroundBitmap, area, {0, 0});
    // Held while the views draw, so a draw or drawPopup method must not call frame methods that
    // take viewMutex, such as addView or viewAt; invalidate takes only dirtyMutex.
    const std::lock_guard<std::mutex> hold (viewMutex);
    for (View* view : viewList)
    {
        const Rect visible = part.intersection (view->rect());
        if (visible.isEmpty())
            continue;
        context.setClip (visible);
        view->draw (context);
        view->dirtyFlag.store (false, std::memory_order_release);
    }
    for (const OptionMenu* menu : openMenuList)
    {
        const Rect visible = part.intersection (menu->popupRect());
        if (visible.isEmpty())
            continue;
        context.setClip (visible);
        menu->drawPopup (context);
    }
}

bool Frame::hasOpenMenu() const
{
    const std::lock_guard<std::mutex> hold (viewMutex);
    return ! openMenuList.empty();
}

std::vector<OptionMenu*> Frame::openMenus() const
{
    const std::lock_guard<std::mutex> hold (viewMutex);
    return openMenuList;
}

OptionMenu* Frame::rootMenuOrNull() const
{
    const std::lock_guard<std::mutex> hold (viewMutex);
    return openMenuList.empty() ? nullptr : openMenuList.front();
}

OptionMenu* Frame::menuAt (Point where) const
{
    const std::lock_guard<std::mutex> hold (viewMutex);
    // Last opened first, so a submenu that overlaps its parent gets the point, matching the
    // drawing order.
    for (auto menu = openMenuList.rbegin(); menu != openMenuList.rend(); ++menu)
        if ((*menu)->popupRect().contains (where))
            return *menu;
    return nullptr;
}

void Frame::pushMenu (OptionMenu& menu, OptionMenu* parent)
{
    {
        const std::lock_guard<std::mutex> hold (viewMutex);
        if (parent == nullptr)
        {
            if (! openMenuList.empty())
                closeMenusFromLocked (openMenuList.front());
        }
        else
            closeMenusAboveLocked (parent);
        openMenuList.push_back (&menu);
        menu.markOpen (this, parent);
        captured = nullptr;
    }
    invalidate (menu.popupRect());
}

void Frame::closeMenusAbove (const OptionMenu* menu)
{
    const std::lock_guard<std::mutex> hold (viewMutex);
    closeMenusAboveLocked (menu);
}

void Frame::closeMenusFrom (const OptionMenu* menu)
{
    const std::lock_guard<std::mutex> hold (viewMutex);
    closeMenusFromLocked (menu);
}

// The caller must hold viewMutex, as with closeMenusFromLocked; locking it again here would
// deadlock. A menu that is last or not listed closes nothing.
void Frame::closeMenusAboveLocked (const OptionMenu* menu)
{
    const auto found = std::find (openMenuList.begin(), openMenuList.end(), menu);
    if (found != openMenuList.end() && found + 1 != openMenuList.end())
        closeMenusFromLocked (*(found + 1));
}

void Frame::closeMenusFromLocked (const OptionMenu* menu)
{
    const auto found = std::find (openMenuList.begin(), openMenuList.end(), menu);
    if (found == openMenuList.end())
        return;
    // The list is in opening order, so with A, B and C open, closing from B leaves A. Each
    // pop-up's area is invalidated while the menu is still marked open, so that what lies beneath
    // is redrawn.
    for (auto closing = found; closing != openMenuList.end(); ++closing)
    {
        invalidate ((*closing)->popupRect());
        (*closing)->markClosed();
    }
    openMenuList.erase (found, openMenuList.end());
}

} // namespace gui
