// Our test skin (assets/skins/test-panel, pictures drawn at build time)
// opened as a whole panel and rendered offscreen: slider handles where
// their values put them, lamps on the frames their values pick, the LCD's
// text read back from the pixels in both font sets' colours, and many
// lives of the panel. The render is written as editor-test-skin-panel.png
// in the test's working folder for a person to look at.
#include "display/lcd/ScreenDump.h"
#include "editor/EditorPanel.h"
#include "platform/gui/PngCodec.h"
#include "platform/gui/Slider.h"
#include "tests/display/support/DisplayHarness.h"
#include "tests/editor/support/FakeMessagePort.h"
#include "tools/panel-art/BuiltinPanelArt.h"
#include "tools/panel-art/TestSkinArt.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <dirent.h>
#include <memory>

namespace test_skin_panel_test
{

CountedRef<SkinModel> loadTestSkin()
{
    return SkinModel::load (makeCounted<MemoryPool>(), Text (ZORVAN_TEST_SKIN_DIR), CountedRef<FileStore>(), CountedRef<PatchList>(),
                            Text (""));
}

// The test skin's panel with its LCD on a display server of the harness.
struct TestSkinPanel
{
    TestSkinPanel()
    {
        panel_art::registerBuiltinPictures();
        DisplayHarness::Options options;
        options.port = &port;
        display = std::make_unique<DisplayHarness> (options);
        DisplayServer& server = display->server();
        port.attachServer (&server);
        EditorContext context;
        context.port = &port;
        context.displayServer = &server;
        context.skin = loadTestSkin();
        editor = std::make_unique<EditorPanel> (context);
    }

    FakeMessagePort port;
    std::unique_ptr<DisplayHarness> display;
    std::unique_ptr<EditorPanel> editor;
};

int32_t threadCount()
{
    int32_t count = 0;
    if (DIR* tasks = opendir ("/proc/self/task"))
    {
        while (const dirent* entry = readdir (tasks))
            count += entry->d_name[0] != '.' ? 1 : 0;
        closedir (tasks);
    }
    return count;
}

bool sameBlock (const gui::Image& image, int32_t x, int32_t y, const gui::Image& strip, int32_t frameY, int32_t width, int32_t height)
{
    for (int32_t row = 0; row < height; ++row)
        for (int32_t column = 0; column < width; ++column)
            if (image.pixel (x + column, y + row) != strip.pixel (column, frameY + row))
                return false;
    return true;
}

// The text of main row `row`, columns 0 .. count - 1, read from the pixels
// against font 0 of the font set shown.
std::string decodeRow (const gui::Image& image, const LcdPanelView& lcd, int32_t fontSet, int32_t row, int32_t count, const GlyphMap& map)
{
    const LcdPanelView::FontGrid& font = lcd.fontSet (fontSet).fonts[0];
    const gui::Image& strip = font.strip->image();
    std::string text;
    for (int32_t column = 0; column < count; ++column)
    {
        const int32_t x = lcd.placement().displayX + column * font.glyphWidth;
        const int32_t y = lcd.placement().displayY + row * font.glyphHeight;
        char decoded = '?';
        for (int32_t frame = 0; frame < font.frames && decoded == '?'; ++frame)
            if (sameBlock (image, x, y, strip, frame * font.glyphHeight, font.glyphWidth, font.glyphHeight))
                decoded = dumpCharForFrame (map, frame);
        text += decoded;
    }
    return text;
}

TEST (TestSkinPanel, TheSkinDescribesEveryKindOfElement)
{
    TestSkinPanel panel;
    const EditorPanel& editor = *panel.editor;
    EXPECT_TRUE (editor.slot (8).knob);
    EXPECT_EQ (editor.slot (8).stepCount, 40 * 31 - 40);
    EXPECT_TRUE (editor.slot (9).horizontal);
    EXPECT_EQ (editor.slot (2).priority, 1);
    ASSERT_TRUE (editor.pad (0).active);
    ASSERT_NE (editor.pad (0).points.get(), nullptr);
    EXPECT_EQ (editor.pad (0).points->size(), 5u); // four corners and the skin's point
    EXPECT_DOUBLE_EQ ((*editor.pad (0).points)[4].x, 0.5);
    EXPECT_EQ (editor.programRowCount(), 5);
    EXPECT_TRUE (editor.programButton (0).hasOffFace);
    EXPECT_TRUE (editor.programButton (4).lampKind && ! editor.programButton (4).buttonKind);
    EXPECT_TRUE (editor.extraButton (1).present);
    EXPECT_TRUE (editor.bypassButton().present);
    EXPECT_TRUE (editor.meter (0).exact);
    // thresholds -48 .. -6 dB, direction -1: keys of threshold + 10000, lowest first
    ASSERT_EQ (editor.meter (0).labels.size(), 8u);
    EXPECT_EQ (editor.meter (0).labels[0].key, Text ("000009952.0000000000"));
    EXPECT_EQ (editor.meter (0).labels[0].segment, 0);
    EXPECT_EQ (editor.meter (0).labels[7].key, Text ("000009994.0000000000"));
    EXPECT_TRUE (editor.meter (1).labels.empty());
    EXPECT_EQ (editor.meter (3).segments.size(), 8u);
    EXPECT_FALSE (editor.meter (4).present);
    ASSERT_NE (editor.lcdView(), nullptr);
    EXPECT_EQ (editor.lcdView()->fontSetCount(), 2);
}

TEST (TestSkinPanel, TheRenderShowsHandlesLampsAndTheLcdWhereTheirValuesPutThem)
{
    TestSkinPanel panel;
    EditorPanel& editor = *panel.editor;
    ASSERT_TRUE (editor.open (0));
    EditorFrame& frame = *editor.frame();
    DisplayServer& server = panel.display->server();
    {
        EventLock::Scoped hold (server.lock());
        server.screen().printAt (Text ("TEST SKIN 42"), 0, 0, GlyphMap::smallNormal, 0, Wrap::no);
    }

    const float values[] = {0.0f, 0.25f, 0.5f, 1.0f, 0.75f, 0.1f, 0.9f, 0.6f};
    for (int32_t k = 0; k < 8; ++k)
        editor.slot (k).control->setValue (values[k]);
    editor.slot (9).control->setValue (0.5f);
    editor.programButton (0).lamps[0].indicator->setValue (0.0); // frame 0
    editor.slotLamp (0).views[0]->setValue (0.5f);                // frame 1
    {
        EventLock::Scoped hold (frame.drawLock());
        editor.lcdView()->update (0);
    }
    gui::Image image;
    frame.render (image);
    gui::writePngFile ("editor-test-skin-panel.png", image);

    for (int32_t k = 0; k < 8; ++k)
    {
        const int32_t top = 80 + static_cast<int32_t> (std::lround ((1.0 - values[k]) * 160.0)); // value 1 at the top
        const int32_t x = 600 + 38 * k + 8;
        EXPECT_EQ (image.pixel (x, top), panel_art::testHandle) << k;
        EXPECT_EQ (image.pixel (x, top + 35), panel_art::testHandle) << k;
        if (top > 80)
        {
            EXPECT_NE (image.pixel (x, top - 1), panel_art::testHandle) << k;
        }
    }
    const int32_t left = 20 + 70; // GAINOUT at 0.5 of its 140-pixel travel
    EXPECT_EQ (image.pixel (left, 138), panel_art::testHorizontalHandle);
    EXPECT_NE (image.pixel (left - 1, 138), panel_art::testHorizontalHandle);

    EXPECT_EQ (image.pixel (210 + 5, 224 + 5), panel_art::testLampFrames[0]); // row 1's lamp at 0
    EXPECT_EQ (image.pixel (605 + 2, 8 + 2), panel_art::testLampFrames[1]);   // slot 0's top lamp at 0.5
    EXPECT_EQ (image.pixel (500 + 5, 232 + 5), panel_art::testLampFrames[2]); // the overflow lamp at 1

    const GlyphMap& map = server.screen().glyphMap (GlyphMap::smallNormal);
    EXPECT_EQ (decodeRow (image, *editor.lcdView(), 0, 0, 12, map), "TEST SKIN 42");

    // the second font set in its own colours, the same text
    {
        EventLock::Scoped hold (frame.drawLock());
        editor.lcdView()->update (1);
    }
    frame.render (image);
    EXPECT_EQ (decodeRow (image, *editor.lcdView(), 1, 0, 12, map), "TEST SKIN 42");
    EXPECT_EQ (image.pixel (194 + 4 * 6 + 3, 53 + 6), panel_art::testLcdPaper); // the blank after "TEST"
    editor.close();
}

// GAININ, the skin's knob (slot 8, rect {135, 30, 175, 70}), turns a strip of
// 31 frames of 40 x 40: values 0, 0.5 and 1 pick frames 0, 15 (frame
// int(v x 30 + 0.5), the middle one) and 30, each drawn at the knob's rect
// pixel for pixel as knob.png holds it.
TEST (TestSkinPanel, TheKnobShowsTheFrameOfItsValueFromItsStrip)
{
    std::string error;
    const gui::Image strip = gui::readPngFile (std::string (ZORVAN_TEST_SKIN_DIR) + "/knob.png", &error);
    ASSERT_EQ (strip.width(), 40) << error;
    ASSERT_EQ (strip.height(), 31 * 40);
    ASSERT_FALSE (sameBlock (strip, 0, 15 * 40, strip, 0, 40, 40)); // the three frames tell apart
    ASSERT_FALSE (sameBlock (strip, 0, 15 * 40, strip, 30 * 40, 40, 40));

    TestSkinPanel panel;
    EditorPanel& editor = *panel.editor;
    ASSERT_TRUE (editor.open (0));
    gui::Control& knob = *editor.slot (8).control;
    ASSERT_TRUE (knob.isTypeOf ("CAnimKnob"));
    ASSERT_EQ (knob.rect(), (gui::Rect {135, 30, 175, 70}));
    const struct
    {
        float value;
        int32_t frame;
    } cases[] = {{0.0f, 0}, {0.5f, 15}, {1.0f, 30}};
    for (const auto& c : cases)
    {
        knob.setValue (c.value);
        gui::Image image;
        editor.frame()->render (image);
        EXPECT_TRUE (sameBlock (image, 135, 30, strip, c.frame * 40, 40, 40)) << "value " << c.value << ", frame " << c.frame;
    }
    editor.close();
}

TEST (TestSkinPanel, ThePanelStateChoosesTheLcdsFontSet)
{
    TestSkinPanel panel;
    EditorPanel& editor = *panel.editor;
    ASSERT_TRUE (editor.open (0));
    const struct
    {
        int16_t fontColour;
        int16_t shown;
    } cases[] = {{1, 1}, {0, 0}, {1, 1}, {2, 0}, {-3, 0}, {32767, 0}}; // a set the skin lacks shows set 0
    for (const auto& c : cases)
    {
        std::vector<uint8_t> state (360, 0);
        std::memcpy (state.data(), &c.fontColour, sizeof (c.fontColour));
        panel.port.setGuiState (state);
        editor.applyGuiState();
        EXPECT_EQ (editor.fontColour(), c.fontColour);
        EXPECT_EQ (editor.lcdView()->currentFontSet(), c.shown) << c.fontColour;
    }
    editor.close();
}

// What a person sees: standby lights the bypass lamp, a calm effect leaves the
// overflow lamp dark, and a lit lamp is drawn brighter than an unlit one.
TEST (TestSkinPanel, TheStatusLampsLookLitOnlyWithTheirStates)
{
    TestSkinPanel panel;
    EditorPanel& editor = *panel.editor;
    ASSERT_TRUE (editor.open (0));
    const auto brightness = [] (gui::Colour c) { return int32_t (c.r) + c.g + c.b; };
    const struct
    {
        uint8_t overflow;
        uint8_t standby;
    } cases[] = {{0, 1}, {0, 0}, {1, 0}};
    for (const auto& c : cases)
    {
        std::vector<uint8_t> state (360, 0);
        state[2] = c.overflow;
        state[3] = c.standby;
        state[4] = 1; // fresh levels: the overflow lamp follows too
        for (int32_t step = 0; step < 50; ++step) // the overflow lamp fades over lampStep
        {
            panel.port.setGuiState (state);
            editor.applyGuiState();
        }
        gui::Image image;
        editor.frame()->render (image);
        const gui::Colour bypass = image.pixel (520 + 5, 232 + 5);
        const gui::Colour overflow = image.pixel (500 + 5, 232 + 5);
        EXPECT_EQ (bypass, c.standby ? panel_art::testLampFrames[0] : panel_art::testLampFrames[2]);
        EXPECT_EQ (brightness (bypass) > brightness (overflow), c.standby && ! c.overflow) << int32_t (c.overflow);
        EXPECT_EQ (brightness (overflow) > brightness (bypass), c.overflow && ! c.standby) << int32_t (c.standby);
    }
    EXPECT_GT (brightness (panel_art::testLampFrames[0]), brightness (panel_art::testLampFrames[2]));
    editor.close();
}

TEST (TestSkinPanel, TwentyLivesLeaveNoViewFrameOrThreadBehind)
{
    auto panel = std::make_unique<TestSkinPanel>();
    EditorPanel& editor = *panel->editor;
    const int32_t threadsBefore = threadCount();
    for (int32_t life = 0; life < 20; ++life)
    {
        ASSERT_TRUE (editor.open (0));
        EXPECT_GT (editor.frame()->viewCount(), 1000); // the LCD's cells among them
        EXPECT_TRUE (editor.hasListener());
        editor.close();
        EXPECT_EQ (editor.frame(), nullptr);
        EXPECT_FALSE (editor.hasListener());
        EXPECT_EQ (panel->port.registrationCount(), 0);
    }
    EXPECT_EQ (threadCount(), threadsBefore);
    ASSERT_TRUE (editor.open (0));
    panel->editor.reset(); // destroyed while open: closed first
    EXPECT_EQ (panel->port.writesOf (editorOpenMessage).back().bytes, std::vector<uint8_t> {0});
    EXPECT_EQ (panel->port.registrationCount(), 0);
}

} // namespace test_skin_panel_test
