// The editor panel: its description from the skin and the built-in
// places, the pictures behind it, opening (views, tags, z-order, the
// messages the effect receives) and closing, and repeated lives.
#include "editor/EditorPanel.h"
#include "library/packages/PackageWriter.h"
#include "platform/gui/AnimKnob.h"
#include "platform/gui/PngCodec.h"
#include "tests/editor/support/FakeMessagePort.h"
#include "tests/support/TempFolder.h"
#include "tools/panel-art/BuiltinPanelArt.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>
#include <memory>

namespace editor_panel_test
{

// Size in pixels of one picture a test skin needs; its content doesn't matter, so the folder fills
// it with one colour.
struct Picture
{
    int32_t width;
    int32_t height;
};

// A skin folder of ours: ROM.XML and the pictures it names (made here).
struct SkinFolder
{
    // Puts ROM.XML and the pictures on disk first and loads the skin last, because the load
    // receives just the folder's path and can use only what is there by then. A picture that the
    // XML names but the map lacks stays missing, which several tests use to reach the built-in
    // pictures.
    explicit SkinFolder (const std::string& romXml, const std::map<std::string, Picture>& pictures = {})
    {
        panel_art::registerBuiltinPictures();
        folder.writeFile ("ROM.XML", romXml);
        for (const auto& [name, size] : pictures)
            gui::writePngFile (folder.file (name), gui::Image (size.width, size.height, gui::Colour {10, 200, 30, 255}));
        // The file store and the patch list are null references, so the folder is the one source
        // of skin content handed to the load.
        skin = SkinModel::load (makeCounted<MemoryPool>(), Text (folder.path().c_str()), CountedRef<FileStore>(),
                                CountedRef<PatchList>(), Text (""));
    }

    // Builds a context that shares this skin and leaves the settings at their defaults. Without a
    // port the editor still opens and draws; tests that read messages pass a FakeMessagePort,
    // which must outlive the editor because the context holds a bare pointer.
    EditorContext context (EditorPort* port = nullptr) const
    {
        EditorContext made;
        made.port = port;
        made.skin = skin;
        return made;
    }

    // Declared before the skin, so it is destroyed after it: the folder object outlives this
    // reference to the skin loaded from it.
    testing_support::TempFolder folder;
    CountedRef<SkinModel> skin;
};

// A GLOBAL without DISPLAYX: no LCD view.
const std::string globalWithoutDisplay = "<GLOBAL><BACKGROUND>NULL</BACKGROUND></GLOBAL>";

std::string skinText (const std::string& sections) { return "<SKIN>" + globalWithoutDisplay + sections + "</SKIN>"; }

TEST (EditorPanel, ASkinWithoutSlidersOrMetersGetsTheBuiltInPanel)
{
    // The skin has a GLOBAL but neither SLIDERS nor METERS, so positions come from the built-in
    // places. All of this is checked before open, which shows that the constructor alone works out
    // the layout.
    SkinFolder skin (skinText (""));
    EditorPanel editor (skin.context());

    EXPECT_EQ (editor.editorRect(), (gui::Rect {0, 0, 931, 279})); // the built-in background
    for (int32_t k = 0; k < 8; ++k)
    {
        // The first eight sliders stand 38 apart and are 17 wide: slot 3 spans x 714 to 731. Here
        // and for slots 8 and 9 the travel is the rect's height less 36: 276 - 80 - 36 = 160 and
        // 276 - 142 - 36 = 98.
        EXPECT_EQ (editor.slot (k).rect, (gui::Rect {600 + 38 * k, 80, 617 + 38 * k, 276})) << k;
        EXPECT_EQ (editor.slot (k).travel, 160);
        EXPECT_EQ (editor.slot (k).stepCount, 160);
    }
    EXPECT_EQ (editor.slot (8).rect, (gui::Rect {55, 142, 109, 276}));
    EXPECT_EQ (editor.slot (9).rect, (gui::Rect {113, 142, 167, 276}));
    EXPECT_EQ (editor.slot (9).travel, 98);
    for (int32_t k = 0; k < EditorPanel::slotCount; ++k)
    {
        // With no SLIDERS section even the slots from 10 up count as present although their rects
        // are empty, so present alone doesn't mean that a slot covers any area.
        EXPECT_TRUE (editor.slot (k).present) << k;
        EXPECT_FALSE (editor.slot (k).knob || editor.slot (k).horizontal) << k;
        if (k >= 10)
        {
            EXPECT_TRUE (editor.slot (k).rect.isEmpty()) << k;
        }
    }
    EXPECT_FALSE (editor.pad (0).active || editor.pad (1).active);

    const int32_t meterX[] = {47, 70, 106, 129, 152};
    // The x positions are compared for the first five meters, those in the table above; any
    // further ones are checked for twelve segments and for the row of the last segment, 13 + 10 *
    // 11 = 123.
    for (int32_t m = 0; m < EditorPanel::meterCount; ++m)
    {
        const EditorPanel::Meter& meter = editor.meter (m);
        ASSERT_EQ (meter.segments.size(), 12u) << m;
        if (m < 5)
        {
            EXPECT_EQ (meter.segments[0].x, meterX[m]);
        }
        EXPECT_EQ (meter.segments[11].y, 13 + 10 * 11);
        for (const EditorPanel::MeterSegment& segment : meter.segments)
            EXPECT_FALSE (segment.present); // no pictures
    }
    EXPECT_TRUE (editor.anySlotLamp());
    // Slider 3 begins at x 714, so its lamps at x 716 sit 2 pixels inside its left edge, and both
    // lie above its top at y 80.
    EXPECT_EQ (editor.slotLamp (3).top.x, 602 + 38 * 3);
    EXPECT_EQ (editor.slotLamp (3).top.y, 8);
    EXPECT_EQ (editor.slotLamp (3).bottom.y, 18);
    EXPECT_FALSE (editor.isDisplayPresent());
    EXPECT_EQ (editor.lcdView(), nullptr);
    EXPECT_EQ (editor.ledStep(), 1.0); // property 275 not above 0
}

TEST (EditorPanel, TheBuiltInPanelDrawsEverySlidersHandle)
{
    // An empty skin file: the built-in panel, each of its ten sliders with
    // the built-in handle centred across its rect, value 1 at the top of
    // the travel.
    SkinFolder skin ("");
    // Makes sure the skin really counts as unread, so that the drawing below tests the fallback;
    // the model object itself exists all the same and the editor accepts it.
    ASSERT_FALSE (skin.skin->wasRead());
    EditorPanel editor (skin.context());
    ASSERT_TRUE (editor.open (0));
    std::string error;
    // The same built-in picture the sliders use serves as the reference for the pixel comparison.
    const gui::Image handle = gui::decodePng (panel_art::builtinPicture (104), &error);
    // Needed for the loops below to mean anything: an empty handle would give them no pixel to
    // compare and every slider would pass.
    ASSERT_FALSE (handle.isEmpty()) << error;
    // Ten different values, including both ends of the travel, so a slider drawn with its
    // neighbour's value shows up as a wrong height.
    const float values[] = {0.0f, 0.2f, 0.4f, 0.6f, 0.8f, 1.0f, 0.5f, 0.1f, 0.3f, 0.9f};
    for (int32_t k = 0; k < 10; ++k)
        editor.slot (k).control->setValue (values[k]);
    gui::Image image;
    editor.frame()->render (image);
    for (int32_t k = 0; k < 10; ++k)
    {
        const bool mix = k < 8;
        const int32_t left = mix ? 600 + 38 * k + (17 - handle.width()) / 2 : 55 + 58 * (k - 8) + (54 - handle.width()) / 2;
        // The handle's top falls from value 1 downwards and is rounded, not cut off. Slider 1 at
        // 0.2 gives 80 + 0.8 * 160 = 208; since 0.2f is slightly above 0.2, cutting off would give
        // 207. Slider 9 at 0.9 gives 142 + round (9.8) = 152.
        const int32_t top = (mix ? 80 : 142) + static_cast<int32_t> (std::lround ((1.0 - values[k]) * (mix ? 160 : 98)));
        bool drawn = true;
        // Both loops stop at the first pixel that differs, so a misplaced handle is reported once
        // and not once per pixel.
        for (int32_t y = 0; y < handle.height() && drawn; ++y)
            for (int32_t x = 0; x < handle.width() && drawn; ++x)
                drawn = image.pixel (left + x, top + y) == handle.pixel (x, y);
        EXPECT_TRUE (drawn) << "slider " << k;
    }
    editor.close();
}

TEST (EditorPanel, LampsKnobsAndSlidersTakeTheirFramesAndStepsFromTheSkin)
{
    // Each part takes another path: a lamp with its own off picture, a lamp without one and
    // without FRAMES, a knob, a plain slider and a knob whose rect is taller than its strip. MIX3
    // is left out on purpose.
    SkinFolder skin ("<SKIN><GLOBAL><BACKGROUND>NULL</BACKGROUND>"
                     "<LEDOVERFLOW><LED>ov.png</LED><LEDOFF>ovoff.png</LEDOFF><LEDX>5</LEDX><LEDY>6</LEDY>"
                     "<LEDOFFX>25</LEDOFFX><LEDOFFY>6</LEDOFFY></LEDOVERFLOW>"
                     "<LEDBYPASS><LED>by.png</LED><LEDX>40</LEDX><LEDY>50</LEDY></LEDBYPASS></GLOBAL>"
                     "<SLIDERS><MIX1><KNOBMODE>1</KNOBMODE><SLIDER>knob.png</SLIDER><SLIDERMINX>10</SLIDERMINX>"
                     "<SLIDERMINY>20</SLIDERMINY><SLIDERMAXX>40</SLIDERMAXX><SLIDERMAXY>50</SLIDERMAXY>"
                     "<SLIDERHEIGHT>30</SLIDERHEIGHT></MIX1>"
                     "<MIX2><SLIDER>handle.png</SLIDER><SLIDERMINX>100</SLIDERMINX><SLIDERMINY>10</SLIDERMINY>"
                     "<SLIDERMAXX>117</SLIDERMAXX><SLIDERMAXY>210</SLIDERMAXY><SLIDERHEIGHT>180</SLIDERHEIGHT></MIX2>"
                     "<MIX4><KNOBMODE>1</KNOBMODE><SLIDER>knob.png</SLIDER><SLIDERMINX>0</SLIDERMINX><SLIDERMINY>0</SLIDERMINY>"
                     "<SLIDERMAXX>30</SLIDERMAXX><SLIDERMAXY>400</SLIDERMAXY></MIX4></SLIDERS>"
                     "</SKIN>",
                     {{"ov.png", {11, 30}}, {"ovoff.png", {11, 10}}, {"by.png", {15, 36}}, {"knob.png", {30, 300}}, {"handle.png", {17, 20}}});
    EditorPanel editor (skin.context());

    EXPECT_EQ (editor.overflowLamp().frames, -1); // an off picture
    EXPECT_EQ (editor.bypassLamp().frames, 3);    // FRAMES' default
    // This rect covers the whole 15 x 36 strip, three frames high; the view checked further down
    // is one frame high, 36 / 3 = 12, and so ends at y 62.
    EXPECT_EQ (editor.bypassRect(), (gui::Rect {40, 50, 55, 86}));
    EXPECT_EQ (editor.slot (0).stepCount, 300 - 30); // a knob: its picture's height less the travel
    EXPECT_EQ (editor.slot (1).stepCount, 180);
    // Once the skin has a SLIDERS section, a slider it doesn't name is absent, unlike in a skin
    // without that section. Its rect is still the built-in one, 600 + 38 * 2 = 676.
    EXPECT_FALSE (editor.slot (2).present);
    EXPECT_EQ (editor.slot (2).rect, (gui::Rect {676, 80, 693, 276})); // the built-in rect stays

    ASSERT_TRUE (editor.open (0));
    // the knob {10, 20, 40, 50} on a 30 x 300 strip: ten images of 30
    auto* const knob = dynamic_cast<gui::AnimKnob*> (editor.slot (0).control.get());
    ASSERT_NE (knob, nullptr);
    EXPECT_EQ (knob->frameHeight(), 30);
    EXPECT_EQ (knob->frameCount(), 10);
    EXPECT_TRUE (editor.slot (1).control->isTypeOf ("CVerticalSlider"));
    // The strip is 300 high and the rect 400, so whole images fit 300 / 400 = 0 times; the count
    // has to be raised to one for the knob to have something to show.
    auto* const tallKnob = dynamic_cast<gui::AnimKnob*> (editor.slot (3).control.get());
    ASSERT_NE (tallKnob, nullptr);
    EXPECT_EQ (tallKnob->frameCount(), 1); // a strip shorter than its rect still shows one image
    // the overflow lamp as two views at two places (value 1 picks the
    // second), the bypass lamp as one strip of three frames
    const BitmapIndicator& overflow = *editor.overflowLamp().indicator;
    EXPECT_EQ (overflow.count(), 2);
    EXPECT_FALSE (overflow.isSharedPosition());
    // Entry 1 is the off picture, 11 x 10 at LEDOFFX and LEDOFFY, so a newly opened panel shows
    // the overflow lamp off.
    EXPECT_EQ (overflow.shownIndex(), 1);
    EXPECT_EQ (overflow.entryView (1)->rect(), (gui::Rect {25, 6, 36, 16}));
    EXPECT_TRUE (editor.frame()->isChild (*overflow.entryView (1)));
    const BitmapIndicator& bypass = *editor.bypassLamp().indicator;
    EXPECT_EQ (bypass.entryView (0)->frameCount(), 3);
    EXPECT_EQ (bypass.entryView (0)->rect(), (gui::Rect {40, 50, 55, 62}));
    editor.close();
}

TEST (EditorPanel, OpeningTellsTheEffectOnceAndClosingTellsItAgain)
{
    // Three sliders with different heights and gaps between their slots, so that the messages
    // prove both which slots are reported and in what order.
    SkinFolder skin (skinText ("<SLIDERS><MIX1><SLIDERHEIGHT>100</SLIDERHEIGHT></MIX1><MIX3><SLIDERHEIGHT>7</SLIDERHEIGHT></MIX3>"
                               "<GAINOUT><HORIZONTALMODE>1</HORIZONTALMODE><SLIDERHEIGHT>50</SLIDERHEIGHT></GAINOUT></SLIDERS>"));
    FakeMessagePort port;
    EditorPanel editor (skin.context (&port));
    ASSERT_TRUE (editor.open (0x1234));
    EXPECT_EQ (editor.parentWindow(), 0x1234u);
    const int32_t views = editor.frame()->viewCount();
    // A second open reports success but must not build views, register or write again; the counts
    // of four registrations and four writes below would grow if it did.
    ASSERT_TRUE (editor.open (0x1234)); // open already: nothing more
    EXPECT_EQ (editor.frame()->viewCount(), views);
    EXPECT_EQ (port.registrationCount(), 4); // 100102, 100105, 100106, 100109

    const std::vector<FakeMessagePort::Written> writes = port.writes();
    // One message says that the editor is open and comes first; the other three carry the step
    // counts of the sliders in the skin, in slot order. Absent sliders send none.
    ASSERT_EQ (writes.size(), 4u);
    EXPECT_EQ (writes[0].id, editorOpenMessage);
    EXPECT_EQ (writes[0].bytes, std::vector<uint8_t> {1});
    const struct
    {
        int16_t slot;
        int32_t steps;
    } expected[] = {{0, 100}, {2, 7}, {9, 50}};
    // The eight bytes are the slot as 16 bits at offset 0, two bytes that must be zero, and the
    // step count as 32 bits at offset 4. They are copied out with memcpy because a byte vector
    // can't be read directly as these types.
    for (size_t i = 0; i < 3; ++i)
    {
        ASSERT_EQ (writes[i + 1].id, slotValueMessage);
        ASSERT_EQ (writes[i + 1].bytes.size(), 8u);
        int16_t slot = -1;
        int32_t steps = -1;
        std::memcpy (&slot, writes[i + 1].bytes.data(), 2);
        std::memcpy (&steps, writes[i + 1].bytes.data() + 4, 4);
        EXPECT_EQ (slot, expected[i].slot);
        EXPECT_EQ (writes[i + 1].bytes[2] | writes[i + 1].bytes[3], 0);
        EXPECT_EQ (steps, expected[i].steps);
    }
    EXPECT_TRUE (editor.slot (9).control->isTypeOf ("CHorizontalSlider"));

    // Closing drops the frame, sends the open message with 0 as the last write and removes the
    // four registrations. A repeated close adds nothing, so the total stays at 4 + 1 = 5 writes.
    editor.close();
    EXPECT_EQ (editor.frame(), nullptr);
    EXPECT_EQ (port.writes().back().id, editorOpenMessage);
    EXPECT_EQ (port.writes().back().bytes, std::vector<uint8_t> {0});
    EXPECT_EQ (port.registrationCount(), 0);
    editor.close(); // closed already: nothing sent
    EXPECT_EQ (port.writes().size(), 5u);
}

TEST (EditorPanel, TagsCountTheButtonLampsBeforeTheRowsAndTheExtraButtonsAfter)
{
    // Rows 1, 3 and 5 carry lamps and rows 2 and 4 none, so the tags can't come out right if lamps
    // are assumed for every row.
    std::string rows;
    for (int32_t n = 1; n <= 5; ++n)
    {
        const std::string lamps = n % 2 == 1 ? "<LED1><LED>lamp.png</LED></LED1><LED2><LED>lamp.png</LED></LED2>" : "";
        rows += "<PROGRAM" + std::to_string (n) + "><SEQUENCE>" + std::to_string (n) + "</SEQUENCE><BUTTON>b.png</BUTTON>" + lamps
                + "</PROGRAM" + std::to_string (n) + ">";
    }
    // row 5 of both kinds: its lamps (LED1 from SETUPLED, LED2 still from
    // SETUP) are built twice
    SkinFolder skin (skinText ("<SLIDERS></SLIDERS><SETUP>" + rows + "</SETUP><SETUPLED><PROGRAM5><SEQUENCE>5</SEQUENCE>"
                               "<LED1><LED>lamp.png</LED></LED1></PROGRAM5></SETUPLED>"
                               "<ZORVAN4><BUTTON1><BUTTON>x.png</BUTTON></BUTTON1><BUTTON2><BUTTON>x.png</BUTTON>"
                               "<BUTTONX>300</BUTTONX></BUTTON2></ZORVAN4>"),
                     {{"lamp.png", {11, 30}}, {"b.png", {20, 40}}, {"x.png", {20, 40}}});
    EditorPanel editor (skin.context());
    ASSERT_TRUE (editor.open (0));
    const int32_t lamps = 2 + 2 + 2 + 2; // rows 1, 3 and 5 with two lamps each, row 5's again
    // Row 5 appears in SETUP and SETUPLED but counts as one row, although its lamps count twice in
    // the tags.
    EXPECT_EQ (editor.programRowCount(), 5);
    // Worked through: 26 + 8 lamps puts the five rows at tags 34 to 38 and the two extra buttons
    // at 39 and 40. A further lamp therefore shifts every tag after it.
    EXPECT_EQ (editor.firstProgramButtonTag(), 26 + lamps);
    EXPECT_EQ (editor.firstExtraButtonTag(), 26 + lamps + 5);
    // Neighbouring rows differ by 1, so a button pair takes a single tag however many views it
    // has; the extra button below is checked through its second view.
    for (int32_t g = 0; g < 5; ++g)
        EXPECT_EQ (editor.programButton (g).pair->button (0)->tag(), 26 + lamps + g) << g;
    EXPECT_EQ (editor.extraButton (1).pair->button (1)->tag(), 26 + lamps + 6);
    // The skin has no LEDBYPASS, so there is no bypass button and its tag is -1 instead of the
    // next free number.
    EXPECT_EQ (editor.bypassButtonTag(), -1);
    editor.close();
}

TEST (EditorPanel, PrioritiesStackTheSmallestOnTop)
{
    // MIX2 has the smaller number but comes second in the skin, so file order and slot order can't
    // be what decides here between it and MIX1. MIX3 gives no PRIORITY and must end up below both.
    SkinFolder skin (skinText ("<SLIDERS><MIX1><PRIORITY>10</PRIORITY></MIX1><MIX2><PRIORITY>2</PRIORITY></MIX2>"
                               "<MIX3></MIX3></SLIDERS>"));
    EditorPanel editor (skin.context());
    ASSERT_TRUE (editor.open (0));
    const std::vector<gui::View*> views = editor.frame()->views();
    // Stops the test before the indexing below, where the unsigned size less 2 would wrap on a
    // shorter list. The last view in the list is the topmost.
    ASSERT_GE (views.size(), 3u);
    EXPECT_EQ (views[views.size() - 1], editor.slot (1).control.get()); // priority 2
    EXPECT_EQ (views[views.size() - 2], editor.slot (0).control.get()); // priority 10
    editor.close();
}

TEST (EditorPanel, APadsViewGrowsByHalfItsHandleAndDrivesItsSlots)
{
    SkinFolder skin (skinText ("<SLIDERS><MIX1></MIX1><MIX2></MIX2><PADXY1><SLIDER>h.png</SLIDER><SLIDERMINX>100</SLIDERMINX>"
                               "<SLIDERMINY>50</SLIDERMINY><SLIDERMAXX>200</SLIDERMAXX><SLIDERMAXY>150</SLIDERMAXY>"
                               "<CONTROLX>MIX1</CONTROLX><CONTROLY>MIX2</CONTROLY></PADXY1></SLIDERS>"),
                     {{"h.png", {20, 10}}});
    EditorPanel editor (skin.context());
    ASSERT_TRUE (editor.pad (0).active);
    ASSERT_TRUE (editor.open (0));
    ASSERT_TRUE (editor.pad (0).view);
    // The travel is 100 to 200 by 50 to 150 and the handle 20 x 10, so the view gains 10 left and
    // right and 5 above and below; the handle then fits at the ends of the travel.
    EXPECT_EQ (editor.pad (0).view->rect(), (gui::Rect {90, 45, 210, 155}));
    // CONTROLX names MIX1 and CONTROLY names MIX2: slot 0 is marked as driven by the pad, and slot
    // 1 has axis 1, the vertical one.
    EXPECT_TRUE (editor.slot (0).padDriven);
    EXPECT_EQ (editor.slot (1).padAxis, 1);
    editor.close();
}

TEST (EditorPanel, SkinsOfAnyContentOpenRenderAndClose)
{
    // Odd or contradictory content, one group of sections per skin. The test asks for no
    // particular look; each skin has to open, survive a drawing, a click and an idle call, and
    // leave no registration behind.
    const std::string skins[] = {
        "<SKIN></SKIN>",
        "<SKIN><GLOBAL><LEDOVERFLOW><LED>NULL</LED></LEDOVERFLOW><LEDBYPASS><LED>l.png</LED><FRAMES>2000000000</FRAMES>"
        "<BUTTON>NULL</BUTTON></LEDBYPASS></GLOBAL></SKIN>",
        // inverted and empty rects, a knob without height, a knob strip shorter than its rect, quantized 0 and 1
        "<SKIN><SLIDERS><MIX1><SLIDERMINX>50</SLIDERMINX><SLIDERMINY>90</SLIDERMINY><SLIDERMAXX>10</SLIDERMAXX>"
        "<SLIDERMAXY>20</SLIDERMAXY><SLIDERHEIGHT>-40</SLIDERHEIGHT><QUANTIZED>0</QUANTIZED></MIX1>"
        "<MIX2><KNOBMODE>1</KNOBMODE><SLIDER>l.png</SLIDER><SLIDERMINX>5</SLIDERMINX><SLIDERMINY>5</SLIDERMINY>"
        "<SLIDERMAXX>25</SLIDERMAXX><SLIDERMAXY>5</SLIDERMAXY><QUANTIZED>1</QUANTIZED></MIX2>"
        "<MIX3><KNOBMODE>1</KNOBMODE><UNTAG>1</UNTAG><SLIDER>l.png</SLIDER></MIX3>"
        "<MIX4><KNOBMODE>1</KNOBMODE><SLIDER>l.png</SLIDER><SLIDERMINX>0</SLIDERMINX><SLIDERMINY>0</SLIDERMINY>"
        "<SLIDERMAXX>40</SLIDERMAXX><SLIDERMAXY>400</SLIDERMAXY></MIX4>"
        // pads without points, and with points on a travel without width
        "<PADXY1><SLIDER>NULL</SLIDER><CONTROLX>MIX9</CONTROLX></PADXY1>"
        "<PADXY2><SLIDERMINX>10</SLIDERMINX><SLIDERMAXX>10</SLIDERMAXX><SLIDERMAXY>30</SLIDERMAXY><CONTROLX>MIX1</CONTROLX>"
        "<CONTROLY>MIX1</CONTROLY><MAP><CONTROLX>MIX2</CONTROLX><MAP><SLIDERMINX>10</SLIDERMINX><CONTROLX>nan</CONTROLX></MAP></MAP>"
        "</PADXY2></SLIDERS></SKIN>",
        // meters without segments, with their own picture, group mode with the first segment absent
        "<SKIN><METERS><GROUPMODE>1</GROUPMODE><METER1></METER1><METER2><LED>l.png</LED><LED1><LED>NULL</LED></LED1>"
        "<LED2><LED>NULL</LED></LED2></METER2><METER3><LED1><LED>NULL</LED></LED1><LED2><LED>l.png</LED></LED2></METER3></METERS></SKIN>",
        "<SKIN><METERS><METER1><LED>l.png</LED><LED1><LED>NULL</LED></LED1></METER1><METER2></METER2></METERS>"
        "<SETUP><PROGRAM1><SEQUENCE>1</SEQUENCE></PROGRAM1><PROGRAM70><SEQUENCE>2</SEQUENCE></PROGRAM70></SETUP>"
        "<SETUPLED><PROGRAM1><SEQUENCE>1</SEQUENCE><BUTTON>l.png</BUTTON><BUTTONOFF>l.png</BUTTONOFF></PROGRAM1></SETUPLED>"
        "<ZORVAN4><BUTTON1><BUTTON>NULL</BUTTON></BUTTON1><BUTTON2><BUTTON>l.png</BUTTON></BUTTON2></ZORVAN4></SKIN>",
    };
    for (const std::string& text : skins)
    {
        SkinFolder skin (text, {{"l.png", {9, 30}}});
        // A new port for each skin, so registrations left by one can't be counted against the
        // next.
        FakeMessagePort port;
        EditorPanel editor (skin.context (&port));
        ASSERT_TRUE (editor.open (0)) << text;
        gui::Image image;
        editor.frame()->render (image);
        // The click falls inside several of the rects above, such as the tall knob and the
        // built-in meter area, so it also exercises input on odd geometry.
        editor.frame()->mouseDown ({15.0, 15.0}, gui::buttons::left);
        editor.frame()->mouseUp ({15.0, 15.0}, 0);
        editor.idle();
        editor.close();
        EXPECT_EQ (port.registrationCount(), 0) << text;
    }
}

TEST (EditorPanel, AnAlternativePackageReplacesPicturesTheSkinHolds)
{
    // The folder holds h.png but not only.png, while the package gets both; the two sliders thus
    // separate replacing a picture from adding one.
    SkinFolder skin (skinText ("<SLIDERS><MIX1><SLIDER>h.png</SLIDER></MIX1><MIX2><SLIDER>only.png</SLIDER></MIX2></SLIDERS>"),
                     {{"h.png", {17, 20}}});
    FileStore package (makeCounted<MemoryPool>());
    for (const char* name : {"h.png", "only.png"})
    {
        // 5 x 7 differs from the folder's 17 x 20 picture, so the width alone tells which source
        // was used.
        const std::vector<uint8_t> png = gui::encodePng (gui::Image (5, 7, gui::Colour {1, 2, 3, 255}));
        const int32_t id = package.registerEntry (Text (name), FileStore::Lookup::exactOnly, FileStore::Indexing::byName).id;
        package.setData (id, png.data(), static_cast<int32_t> (png.size()), Text ("0"), FileStore::PackagePathUpdate::replace);
    }
    const std::string path = skin.folder.file ("ALT.Z2S");
    // The package has to be on disk before the editor is constructed, since the constructor
    // already loads the slots' pictures: they are compared below without an open.
    ASSERT_TRUE (savePackage (package, Text (path.c_str())));

    EditorContext context = skin.context();
    context.settings.alternativePackage = Text (path.c_str());
    EditorPanel editor (context);
    EXPECT_EQ (editor.slot (0).bitmap->width(), 5); // in both: the package's
    EXPECT_EQ (editor.slot (1).bitmap->width(), 17); // only in the package: not found, the built-in handle (104)
}

TEST (EditorPanel, TheFirstEnginesSettingsReachTheFrameTheLcdAndTheKnobs)
{
    SkinFolder skin (skinText (""));
    // The knob mode is shared by the whole process, not held by an editor, so it is saved here and
    // put back; otherwise later tests would run with the mode set by this one.
    const gui::KnobMode before = gui::knobMode();

    EditorContext dead = skin.context();
    // Asks for read-only, a knob mode and a font colour much as the live context does, but with no
    // port and the first setting true; the checks below expect none of the three to be applied.
    dead.settings = {true, 2, true, 1, 0.0, Text ("")};
    {
        EditorPanel editor (dead);
        EXPECT_FALSE (editor.isReadOnly());
        EXPECT_EQ (editor.fontColour(), 0);
        EXPECT_EQ (gui::knobMode(), before);
    }

    FakeMessagePort port;
    EditorContext live = skin.context (&port);
    live.settings = {false, 2, true, 1, 250.0, Text ("")};
    EditorPanel editor (live);
    // Checked before open: the constructor applies the settings, so building an editor is enough
    // to change the shared knob mode.
    EXPECT_EQ (gui::knobMode(), gui::KnobMode::linear);
    EXPECT_EQ (editor.fontColour(), 1);
    EXPECT_DOUBLE_EQ (editor.ledStep(), 0.25);
    EXPECT_DOUBLE_EQ (editor.lampStep(), 0.1);
    ASSERT_TRUE (editor.open (0));
    // Reads the port afresh on each call and counts the wheel events sent since the port was made,
    // by whichever editor.
    auto wheelEvents = [&port] {
        int32_t count = 0;
        for (const InputEvent& event : port.inputEvents())
            count += event.kind == InputEvent::wheel ? 1 : 0;
        return count;
    };
    editor.frame()->wheel ({300.0, 100.0}, 2.0f, 0); // read-only: no wheel for the display
    editor.close();
    gui::setKnobMode (before);
    EXPECT_EQ (wheelEvents(), 0);

    live.settings.readOnly = false;
    // Built on the same port and with the same settings except read-only, and turned at the same
    // place, so the single event counted at the end is its own. Its construction sets the knob
    // mode again, hence the second restore.
    EditorPanel writable (live);
    ASSERT_TRUE (writable.open (0));
    writable.frame()->wheel ({300.0, 100.0}, 2.0f, 0);
    writable.close();
    EXPECT_EQ (wheelEvents(), 1);
    gui::setKnobMode (before);
}

} // namespace editor_panel_test
