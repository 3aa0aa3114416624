/*
 * Judges the files of a drag over the panel and answers with a notice, a coloured frame and, on a
 * drop, a call to the taker. refusalOf gives the verdict, an empty string meaning accepted, and
 * dropped asks it afresh instead of relying on the last hover. The paths last seen are kept in
 * over, so repeated moves with the same files write no new notice until the drag leaves or drops.
 */
#include "editor/ResponseDropTarget.h"

#include "editor/ResponseNames.h"

DropHighlight::DropHighlight (gui::Rect rect) : gui::View (rect) { setMouseEnabled (false); }

void DropHighlight::show (Look look)
{
    if (look == shown)
        return;
    shown = look;
    setDirty();
}

void DropHighlight::draw (gui::DrawContext& context)
{
    if (shown == Look::none)
        return;
    const gui::Colour colour = shown == Look::accepting ? accepting : refusing;
    const gui::Rect area = rect();
    // Each pass draws a frame one pixel further in: an area 100 wide gets frames at 0 to 100, 1 to
    // 99 and 2 to 98, so the border grows inwards.
    for (int32_t k = 0; k < thickness; ++k)
        context.frameRect ({area.left + k, area.top + k, area.right - k, area.bottom - k}, colour);
}

ResponseDropTarget::ResponseDropTarget (ResponseTaker& responseTaker, DisplayServer* server)
    : taker (responseTaker), display (server)
{
}

std::string ResponseDropTarget::refusalOf (const std::vector<std::string>& paths)
{
    if (paths.empty())
        return "no file";
    if (paths.size() > 1)
        return std::to_string (paths.size()) + " files dropped: drop one at a time";
    if (isResponseFileName (paths.front()))
        return {};
    return "not a sound file: WAV, AIFF, FLAC, Ogg, Opus, CAF, AU, W64 and RF64 are taken";
}

bool ResponseDropTarget::dragOver (const std::vector<std::string>& paths, gui::Point)
{
    const std::string refusal = refusalOf (paths);
    if (paths != over && display != nullptr)
    {
        const Text name = lcdTextOf (paths.empty() ? std::string() : fileNameOf (paths.front()));
        if (refusal.empty())
            display->showNotice (Text ("DROP TO LOAD ") + name, Text (""), NoticePage::program);
        else if (paths.size() > 1) // no one file is to blame
            display->showNotice (lcdTextOf (refusal), Text (""), NoticePage::program);
        else
            display->showNotice (Text ("CANNOT LOAD ") + name, lcdTextOf (refusal), NoticePage::program);
    }
    over = paths;
    refused = ! refusal.empty();
    look (refused ? DropHighlight::Look::refusing : DropHighlight::Look::accepting);
    return ! refused;
}

void ResponseDropTarget::dragLeft()
{
    // An accepted file taken away leaves nothing; a refusal keeps its words.
    if (! over.empty() && ! refused && display != nullptr)
        display->clearNotice();
    over.clear();
    look (DropHighlight::Look::none);
}

void ResponseDropTarget::dropped (const std::vector<std::string>& paths, gui::Point)
{
    // The notice is left standing here, and with over empty a dragLeft after the drop would not
    // clear it either.
    over.clear();
    look (DropHighlight::Look::none);
    if (refusalOf (paths).empty())
        taker.takeResponseFile (paths.front());
}

void ResponseDropTarget::look (DropHighlight::Look shown)
{
    if (frameView != nullptr)
        frameView->show (shown);
}
