// The factory skin as the build packs it (its package, beside the module in
// the build and the install) opened as a whole panel and rendered
// offscreen: the skin is read from the package, every element the skin
// gives is present with a non-empty rectangle, no two views of the panel
// overlap (the LCD's cells only lie under each other's font sets), and
// every slider's handle and the blend strip's handle is drawn where its value puts
// it, and the meters light as their labels say. (The browse pop-up's menu takes no room until it pops up.) The render is written as editor-factory-skin-panel.png in the test's
// working folder for a person to look at.
#include "editor/EditorPanel.h"
#include "editor/LcdCellView.h"
#include "editor/PanelRecords.h"
#include "platform/gui/PngCodec.h"
#include "tests/display/support/DisplayHarness.h"
#include "tests/editor/support/FakeMessagePort.h"
#include "tools/panel-art/BuiltinPanelArt.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>

namespace factory_skin_panel_test
{

// A picture of the skin, as the generator wrote it beside the package.
gui::Image skinPicture (const std::string& name)
{
    std::string error;
    gui::Image picture = gui::readPngFile (std::string (ZORVAN_FACTORY_SKIN_FOLDER) + "/" + name, &error);
    EXPECT_FALSE (picture.isEmpty()) << name << ": " << error;
    return picture;
}

bool showsPicture (const gui::Image& image, gui::Rect at, const gui::Image& picture)
{
    if (at.width() != picture.width() || at.height() != picture.height())
        return false;
    for (int32_t y = 0; y < picture.height(); ++y)
        for (int32_t x = 0; x < picture.width(); ++x)
            if (image.pixel (static_cast<int32_t> (at.left) + x, static_cast<int32_t> (at.top) + y) != picture.pixel (x, y))
                return false;
    return true;
}

struct FactorySkinPanel
{
    FactorySkinPanel()
    {
        panel_art::registerBuiltinPictures();
        DisplayHarness::Options options;
        options.port = &port;
        display = std::make_unique<DisplayHarness> (options);
        port.attachServer (&display->server());
        skin = SkinModel::load (makeCounted<MemoryPool>(), Text (ZORVAN_FACTORY_SKIN_PACKAGE), CountedRef<FileStore>(),
                                CountedRef<PatchList>(), Text (""));
        EditorContext context;
        context.port = &port;
        context.displayServer = &display->server();
        context.skin = skin;
        editor = std::make_unique<EditorPanel> (context);
    }

    FakeMessagePort port;
    std::unique_ptr<DisplayHarness> display;
    CountedRef<SkinModel> skin;
    std::unique_ptr<EditorPanel> editor;
};

TEST (FactorySkinPanel, EveryElementIsPlacedAndNoTwoViewsOverlap)
{
    FactorySkinPanel panel;
    ASSERT_TRUE (panel.skin->wasRead());
    EditorPanel& editor = *panel.editor;
    ASSERT_TRUE (editor.open (0));
    const gui::Image background = skinPicture ("panel.png");
    EXPECT_EQ (editor.editorRect(), (gui::Rect {0, 0, background.width(), background.height()}));

    // What the panel must show: ten sliders, six program buttons (one per
    // factory program) with their lamps, the blend strip (pad 1 on MIX2's
    // slot, a travel without height; no pad 2), four meters, both status
    // lamps, the bypass button, the slot lamps and the LCD.
    for (int32_t k = 0; k < 10; ++k)
    {
        ASSERT_NE (editor.slot (k).control, nullptr) << k;
        EXPECT_FALSE (editor.slot (k).control->rect().isEmpty()) << k;
        EXPECT_GT (editor.slot (k).bitmap->width(), 0) << k;
    }
    EXPECT_EQ (editor.programRowCount(), 6);
    for (int32_t g = 0; g < editor.programRowCount(); ++g)
    {
        const EditorPanel::Button& row = editor.programButton (g);
        EXPECT_TRUE (row.pair != nullptr && row.lamps[0].indicator != nullptr) << g;
    }
    ASSERT_TRUE (editor.pad (0).active);
    EXPECT_GT (editor.pad (0).handle->width(), 0);
    EXPECT_EQ (editor.pad (0).xSlot, 1);
    EXPECT_EQ (editor.pad (0).ySlot, -1);
    EXPECT_EQ (editor.pad (0).travel.top, editor.pad (0).travel.bottom);
    EXPECT_FALSE (editor.pad (1).active);
    for (int32_t m = 0; m < 4; ++m)
        EXPECT_EQ (editor.meter (m).segments.size(), 12u) << m;
    EXPECT_TRUE (editor.overflowLamp().present && editor.bypassLamp().present && editor.bypassButton().present);
    EXPECT_TRUE (editor.anySlotLamp());
    ASSERT_NE (editor.lcdView(), nullptr);

    const std::vector<gui::View*> views = editor.frame()->views();
    int32_t cells = 0;
    for (size_t a = 0; a < views.size(); ++a)
    {
        if (views[a]->isTypeOf ("COptionMenu"))
            continue; // the browse pop-up: no room until it pops up
        const gui::Rect first = views[a]->rect();
        const bool firstIsCell = dynamic_cast<LcdCellView*> (views[a]) != nullptr;
        cells += firstIsCell ? 1 : 0;
        EXPECT_FALSE (first.isEmpty()) << "view " << a << " of " << views.size() << (firstIsCell ? " (an LCD cell)" : "") << " at "
                                       << first.left << "," << first.top << "," << first.right << "," << first.bottom;
        EXPECT_TRUE (first.left >= 0 && first.top >= 0 && first.right <= background.width() && first.bottom <= background.height())
            << "view " << a << " leaves the panel";
        for (size_t b = a + 1; b < views.size(); ++b)
        {
            if ((firstIsCell && dynamic_cast<LcdCellView*> (views[b]) != nullptr) || views[b]->isTypeOf ("COptionMenu"))
                continue; // each font set has its cells in the same places
            const gui::Rect second = views[b]->rect();
            const bool overlap = first.left < second.right && second.left < first.right && first.top < second.bottom
                                 && second.top < first.bottom;
            EXPECT_FALSE (overlap) << "views " << a << " and " << b << " overlap";
        }
    }
    EXPECT_GT (cells, 58 * 14);
    editor.close();
}

TEST (FactorySkinPanel, EveryHandleIsDrawnWhereItsValuePutsIt)
{
    FactorySkinPanel panel;
    EditorPanel& editor = *panel.editor;
    ASSERT_TRUE (editor.open (0));
    const float values[] = {0.0f, 0.25f, 0.5f, 1.0f, 0.75f, 0.1f, 0.9f, 0.6f, 0.3f, 0.8f};
    for (int32_t k = 0; k < 10; ++k)
        editor.slot (k).control->setValue (values[k]);
    editor.pad (0).view->xControl().setValue (values[1]); // the panel state gives the strip MIX2's value
    gui::Image image;
    editor.frame()->render (image);
    gui::writePngFile ("editor-factory-skin-panel.png", image);

    // The sliders' places: MIX1..MIX8 17 wide from x 600 every 38 pixels,
    // travel 160 from y 80; GAININ and GAINOUT 54 wide from x 55 and 113,
    // travel 98 from y 142; value 1 at the top.
    const gui::Image handle = skinPicture ("handle.png");
    const gui::Image gainHandle = skinPicture ("gainhandle.png");
    for (int32_t k = 0; k < 10; ++k)
    {
        const bool mix = k < 8;
        const gui::Image& picture = mix ? handle : gainHandle;
        const int32_t travel = mix ? 160 : 98;
        const int32_t top = (mix ? 80 : 142) + static_cast<int32_t> (std::lround ((1.0 - values[k]) * travel));
        const int32_t left = mix ? 600 + 38 * k + (17 - picture.width()) / 2 : 55 + 58 * (k - 8) + (54 - picture.width()) / 2;
        EXPECT_TRUE (showsPicture (image, gui::Rect::fromSize (left, top, picture.width(), picture.height()), picture))
            << "slider " << k << " at " << values[k];
    }
    // The blend strip's handle on its line (x 336 to 454, y 251) at MIX2's
    // value, centred: 336 + int (0.25 x 118) - 5, 251 - 5.
    const gui::Image padHandle = skinPicture ("padhandle.png");
    EXPECT_EQ (editor.pad (0).view->handleRect(), gui::Rect::fromSize (336 + 29 - 5, 246, 10, 10));
    EXPECT_TRUE (showsPicture (image, editor.pad (0).view->handleRect(), padHandle));
    editor.close();
}

TEST (FactorySkinPanel, TheMetersLightFromTheBottomUpToTheLevel)
{
    // The ladder, top segment first, lights where the level is above
    // -0.5, -3, -6, -9, -12, -18, -24, -30, -36, -42, -48 and -60 dB. A lit
    // segment shows its strip's first frame (value 0), an unlit one its last
    // (value 1).
    const struct
    {
        double levelDb;
        int32_t topmostLit; // 12: none
    } cases[] = {{-70.0, 12}, {-59.0, 11}, {-20.0, 6}, {-7.0, 3}, {-1.0, 1}, {1.0, 0}};
    FactorySkinPanel panel;
    EditorPanel& editor = *panel.editor;
    ASSERT_TRUE (editor.open (0));
    for (const auto& c : cases)
    {
        GuiStateBlock state;
        state.metersRefreshed = 1;
        for (double& level : state.meterLevels)
            level = c.levelDb;
        std::vector<uint8_t> bytes (sizeof state);
        std::memcpy (bytes.data(), &state, sizeof state);
        panel.port.setGuiState (bytes);
        editor.applyGuiState();
        for (int32_t m = 0; m < 4; ++m)
            for (int32_t s = 0; s < 12; ++s)
            {
                const EditorPanel::MeterSegment& segment = editor.meter (m).segments[static_cast<size_t> (s)];
                ASSERT_NE (segment.view, nullptr);
                EXPECT_EQ (segment.view->value(), s >= c.topmostLit ? 0.0f : 1.0f)
                    << c.levelDb << " dB, meter " << m << ", segment " << s;
            }
    }
    editor.close();
}

} // namespace factory_skin_panel_test
