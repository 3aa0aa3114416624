// The panel's ways to a user's own response file: the load key (the desktop
// chooser or the panel's own browser, ResponseChooser) and files dragged
// onto the panel (ResponseDropTarget, with the frame drawn round the panel
// while a drag is over it).
#include "editor/EditorPanel.h"

#include "platform/gui/x11/X11Window.h"

namespace
{

int32_t pictureHeightOf (const gui::Ref<PanelBitmap>& bitmap) { return bitmap ? bitmap->height() : 0; }
int32_t pictureWidthOf (const gui::Ref<PanelBitmap>& bitmap) { return bitmap ? bitmap->width() : 0; }

} // namespace

namespace
{

// A key of the skin's GLOBAL section (LOADBUTTON, PREVBUTTON, NEXTBUTTON):
// its picture (two looks, released above pressed) and place; absent, or
// named NULL, no key.
void describeKey (const XmlNode* global, const char* tag, EditorPanel::LoadKey& key)
{
    const XmlNode* node = global != nullptr ? global->findChild (Text (tag)) : nullptr;
    if (node == nullptr)
        return;
    const Text name = node->getString (Text ("BUTTON"));
    if (name.isEmpty() || name.upper() == "NULL")
        return;
    key.present = true;
    key.name = name;
    key.position = {double (node->getInt (Text ("BUTTONX"))), double (node->getInt (Text ("BUTTONY")))};
}

} // namespace

// The skin's GLOBAL section may hold LOADBUTTON, and PREVBUTTON and
// NEXTBUTTON beside it; without them the panel has no such key.
void EditorPanel::describeLoadKey (const SkinModel* skin)
{
    const XmlNode* root = skin != nullptr ? skin->document().root() : nullptr;
    const XmlNode* skinNode = root != nullptr ? root->findChild (Text ("SKIN")) : nullptr;
    const XmlNode* global = skinNode != nullptr ? skinNode->findChild (Text ("GLOBAL")) : nullptr;
    describeKey (global, "LOADBUTTON", responseKey);
    describeKey (global, "PREVBUTTON", stepKeys[0]);
    describeKey (global, "NEXTBUTTON", stepKeys[1]);
    describeKey (global, "PICTUREBUTTON", responsePictureKey);
}

void EditorPanel::addResponseViews()
{
    if (! chooser)
        return;
    if (responseKey.present && responseKey.bitmap)
    {
        const auto x = static_cast<int32_t> (responseKey.position.x);
        const auto y = static_cast<int32_t> (responseKey.position.y);
        const int32_t lookHeight = pictureHeightOf (responseKey.bitmap) / 2;
        const gui::Rect area = gui::Rect::fromSize (x, y, pictureWidthOf (responseKey.bitmap), lookHeight);
        responseKey.view =
            gui::makeRef<gui::KickButton> (area, &loadKeyListener, 0, responseKey.bitmap, gui::Offset {}, lookHeight);
        panelFrame->addView (*responseKey.view);
    }
    for (size_t k = 0; k < stepKeys.size(); ++k)
    {
        LoadKey& key = stepKeys[k];
        if (! key.present || ! key.bitmap)
            continue;
        const int32_t lookHeight = pictureHeightOf (key.bitmap) / 2;
        const gui::Rect area = gui::Rect::fromSize (static_cast<int32_t> (key.position.x), static_cast<int32_t> (key.position.y),
            pictureWidthOf (key.bitmap), lookHeight);
        gui::ControlListener* listener = k == 0 ? static_cast<gui::ControlListener*> (&previousKeyListener) : &nextKeyListener;
        key.view = gui::makeRef<gui::KickButton> (area, listener, 0, key.bitmap, gui::Offset {}, lookHeight);
        panelFrame->addView (*key.view);
    }
    highlight = gui::makeRef<DropHighlight> (rect);
    // On top of everything, drawing nothing until a drag comes; kept there
    // while program buttons swap their views during a load.
    panelFrame->addView (*highlight);
    panelFrame->setTopView (highlight.get());
    if (dropTarget)
        dropTarget->setHighlight (highlight.get());
    chooser->prepare();
}

void EditorPanel::takeResponseViewsDown()
{
    if (chooser)
        chooser->close();
    if (dropTarget)
        dropTarget->setHighlight (nullptr);
    if (responseKey.view)
    {
        panelFrame->removeView (*responseKey.view);
        responseKey.view = {};
    }
    for (LoadKey& key : stepKeys)
        if (key.view)
        {
            panelFrame->removeView (*key.view);
            key.view = {};
        }
    if (highlight)
    {
        panelFrame->removeView (*highlight);
        highlight = {};
    }
}

void EditorPanel::KeyReleaseListener::valueChanged (gui::Control& control)
{
    if (control.value() < 0.5f)
        onRelease();
}

void EditorPanel::stepResponse (int32_t direction)
{
    if (responseTaker != nullptr)
        responseTaker->stepResponse (direction);
}

void EditorPanel::pressLoadKey()
{
    if (! chooser || ! panelFrame || ! responseKey.view)
        return;
    // The browser opens under the key; a shift-click asks for it whatever
    // the desktop offers.
    const gui::Rect key = responseKey.view->rect();
    const bool ownPanel = (panelFrame->mouseButtons() & gui::buttons::shift) != 0;
    chooser->press (*panelFrame, gui::Point {double (key.left), double (key.bottom)}, ownPanel, window ? window->windowId() : 0);
}

// The picture of the response: over the LCD (or the panel's top left
// without one), put on the frame while the key shows it.
void EditorPanel::addPictureViews()
{
    const LcdGeometry lcdPlace = panelFrame->lcdGeometry();
    const gui::Rect area = lcdPlace.present ? gui::Rect {lcdPlace.left, lcdPlace.top, lcdPlace.right, lcdPlace.bottom}
                                            : gui::Rect::fromSize (0, 0, std::min (rect.right, 360), std::min (rect.bottom, 180));
    pictureView = gui::makeRef<ResponsePictureView> (area);
    pictureView->setClickAction ([this] { showPicture (false); });
    pictureShown = false;
    if (responsePictureKey.present && responsePictureKey.bitmap)
    {
        const int32_t lookHeight = pictureHeightOf (responsePictureKey.bitmap) / 2;
        const gui::Rect keyArea = gui::Rect::fromSize (static_cast<int32_t> (responsePictureKey.position.x),
            static_cast<int32_t> (responsePictureKey.position.y), pictureWidthOf (responsePictureKey.bitmap), lookHeight);
        responsePictureKey.view = gui::makeRef<gui::KickButton> (
            keyArea, &pictureKeyListener, 0, responsePictureKey.bitmap, gui::Offset {}, lookHeight);
        panelFrame->addView (*responsePictureKey.view);
    }
}

void EditorPanel::takePictureViewsDown()
{
    if (pictureView && pictureShown)
        panelFrame->removeView (*pictureView);
    pictureView = {};
    pictureShown = false;
    if (responsePictureKey.view)
    {
        panelFrame->removeView (*responsePictureKey.view);
        responsePictureKey.view = {};
    }
}

void EditorPanel::showPicture (bool shown)
{
    if (! pictureView || ! panelFrame || shown == pictureShown)
        return;
    pictureShown = shown;
    if (shown)
    {
        refreshPicture();
        panelFrame->addView (*pictureView); // under the drop frame, over everything else
    }
    else
        panelFrame->removeView (*pictureView);
}

void EditorPanel::refreshPicture()
{
    if (! pictureView || port == nullptr)
        return;
    // Read whole only when its serial moved: the serial comes first.
    uint32_t serial = 0;
    int32_t size = 0;
    if (port->getPropertyLocked (responsePictureMessage, &serial, static_cast<int32_t> (sizeof serial), size) !=
            EditorPort::done ||
        size != static_cast<int32_t> (sizeof (ResponsePictureRecord)) || serial == pictureView->picture().serial)
        return;
    auto record = std::make_unique<ResponsePictureRecord>();
    if (port->getPropertyLocked (responsePictureMessage, record.get(), static_cast<int32_t> (sizeof (ResponsePictureRecord)),
            size) != EditorPort::done ||
        size != static_cast<int32_t> (sizeof (ResponsePictureRecord)))
        return;
    record->name[ResponsePictureRecord::nameBytes - 1] = 0;
    for (auto& label : record->pathLabels)
        label[ResponsePictureRecord::labelBytes - 1] = 0;
    EventLock::Scoped draw (panelFrame->drawLock());
    pictureView->setPicture (*record);
}
