/*
 * Checks how the text of a skin becomes the fields of a PanelLayout: control slots, meter lamps
 * and buttons. Apart from the slot names, each case nests tag() strings inside skin(), loads them
 * with loadSkinText() and reads the layout of the loaded model, so tags left out show up as
 * default values. The layout is reached by reference through the model, which each test therefore
 * holds to its end. Tags are numbered from 1 and arrays from 0, so PROGRAM3 fills
 * programButtons[2].
 */
#include "library/skin/PanelLayout.h"

#include "tests/library/skin/SkinTestSupport.h"

#include <gtest/gtest.h>

#include <string>

namespace panel_layout_test
{

using namespace skin_test;

// The two gain slots sit at indices 8 and 9 without shifting the numbers after them: index 10 is
// MIX11, and the names MIX9 and MIX10 do not occur.
TEST (PanelLayout, SlotTagsRunMixGainInGainOutMix)
{
    EXPECT_EQ (str (PanelLayout::slotTag (0)), "MIX1");
    EXPECT_EQ (str (PanelLayout::slotTag (7)), "MIX8");
    EXPECT_EQ (str (PanelLayout::slotTag (8)), "GAININ");
    EXPECT_EQ (str (PanelLayout::slotTag (9)), "GAINOUT");
    EXPECT_EQ (str (PanelLayout::slotTag (10)), "MIX11");
    EXPECT_EQ (str (PanelLayout::slotTag (25)), "MIX26");
}

TEST (PanelLayout, SlotsReadTheirDrawingTags)
{
    // SLIDERMAXX is given together with a frame width, and the frame height is 0, so the two axes
    // take different paths below.
    const std::string withTopLed = tag ("SLIDER", "knob.png") + tag ("KNOBMODE", "1") + tag ("SLIDERMINX", "10") + tag ("SLIDERMAXX", "50")
                                   + tag ("SLIDERFRMW", "30") + tag ("SLIDERMINY", "5") + tag ("SLIDERMAXY", "80") + tag ("SLIDERFRMH", "0")
                                   + tag ("LEDTOP", "top.png") + tag ("LEDTOPX", "3") + tag ("LEDBOTTOMY", "4") + tag ("QUANTIZED", "12")
                                   + tag ("UNTAG", "2.5");
    const std::string withoutTopLed = tag ("LEDBOTTOM", "bottom.png") + tag ("LEDBOTTOMX", "9") + tag ("REVERSED", "1") + tag ("SLIDERFRMW", "-5")
                                      + tag ("SLIDERMAXX", "60") + tag ("PRIORITY", "2") + tag ("SEQUENCE", "3");
    const CountedRef<SkinModel> model = loadSkinText (skin (
        tag ("SLIDERS", tag ("MEMORY", "0") + tag ("DISABLEGAINMEMORY", "1") + tag ("MIX1", withTopLed) + tag ("GAINOUT", withoutTopLed))));
    const PanelLayout& layout = model->layout();
    EXPECT_TRUE (layout.slidersPresent);
    EXPECT_TRUE (layout.memory); // MEMORY 0 is the absent value: default 1
    EXPECT_TRUE (layout.disableGainMemory);

    const ControlSlot& first = layout.slots[0];
    EXPECT_TRUE (first.active);
    EXPECT_EQ (str (first.bitmap), "knob.png");
    EXPECT_TRUE (first.knobMode);
    EXPECT_FALSE (first.horizontal);
    EXPECT_EQ (first.minX, 10);
    // 10 + 30 = 40, which overrides the SLIDERMAXX of 50.
    EXPECT_EQ (first.maxX, 40); // min x + frame width
    EXPECT_EQ (first.maxY, 80); // no frame height
    EXPECT_TRUE (first.hasTopLed);
    EXPECT_EQ (str (first.topLed), "top.png");
    EXPECT_EQ (first.topLedX, 3);
    // A top lamp makes the bottom lamp count as well, so its missing bitmap reads NULL here and
    // not the empty text seen in the slot without a top lamp.
    EXPECT_EQ (str (first.bottomLed), "NULL");
    EXPECT_EQ (first.bottomLedY, 4);
    EXPECT_TRUE (first.untag);
    EXPECT_EQ (first.quantized, 12);
    EXPECT_EQ (first.sequence, -1);

    const ControlSlot& gainOut = layout.slots[9];
    EXPECT_TRUE (gainOut.active);
    EXPECT_EQ (str (gainOut.bitmap), "NULL");
    EXPECT_FALSE (gainOut.hasTopLed);
    EXPECT_EQ (str (gainOut.bottomLed), ""); // bottom lamps need a top lamp
    EXPECT_EQ (gainOut.bottomLedX, 0);
    EXPECT_TRUE (gainOut.reversed);
    // A frame width of -5 is not used, so the given SLIDERMAXX stays.
    EXPECT_EQ (gainOut.maxX, 60);
    EXPECT_EQ (gainOut.priority, 2);
    EXPECT_EQ (gainOut.sequence, 3);
    EXPECT_EQ (gainOut.quantized, -1);
    // A slot whose tag is missing from SLIDERS stays inactive.
    EXPECT_FALSE (layout.slots[8].active);
}

TEST (PanelLayout, MeterStepsLieInAscendingDbUpToTheFirstMissingLamp)
{
    // LED3 is left out on purpose: reading stops at the gap, so LED4 with its -40 dB must not
    // appear among the steps.
    const std::string meter = tag ("LED", "m.png") + tag ("LEDX", "4") + tag ("OFFREVERSED", "1")
                              + tag ("LED1", tag ("LEDDB", "-6") + tag ("LED", "a.png") + tag ("LEDX", "1"))
                              + tag ("LED2", tag ("LEDDB", "-20") + tag ("LED", "b.png")) + tag ("LED4", tag ("LEDDB", "-40"));
    const std::string ties = tag ("LED1", tag ("LEDDB", "3") + tag ("LED", "first.png")) + tag ("LED2", tag ("LED", "nodb.png"))
                             + tag ("LED3", tag ("LEDDB", "3") + tag ("LED", "second.png")) + tag ("led4", tag ("LEDDB", "-1"))
                             + tag ("LED05", tag ("LEDDB", "-90"));
    const CountedRef<SkinModel> model = loadSkinText (skin (tag ("METERS", tag ("GROUPMODE", "1") + tag ("METER1", meter) + tag ("METER20", ties))));
    PanelLayout& layout = *model->panelLayoutRef();
    EXPECT_TRUE (layout.metersPresent);
    EXPECT_TRUE (layout.meterGroupMode);

    MeterGroup& first = layout.meters[0];
    EXPECT_TRUE (first.active);
    EXPECT_EQ (str (first.bitmap), "m.png");
    EXPECT_EQ (first.x, 4);
    EXPECT_TRUE (first.offReversed);
    EXPECT_FALSE (first.dBExact);
    EXPECT_TRUE (first.hasDb);
    ASSERT_EQ (first.steps.count(), 2);
    EXPECT_DOUBLE_EQ (first.steps.at (0)->dB, -20.0);
    EXPECT_EQ (str (first.steps.at (0)->bitmap), "b.png");
    // The key is the level raised by 10000, -20 + 10000 = 9980, padded with zeros to a fixed
    // width. Keys of that form sort as text in the same order as the levels.
    EXPECT_EQ (str (first.steps.at (0)->key), "000009980.0000000000");
    EXPECT_DOUBLE_EQ (first.steps.at (1)->dB, -6.0);
    EXPECT_EQ (first.steps.at (1)->x, 1);
    EXPECT_TRUE (first.steps.at (1)->named);

    // Names compare case-blind; "LED05" is no LED5; equal dB keep file order;
    // a lamp without LEDDB sits at -1 dB, and the last lamp decides has dB.
    MeterGroup& last = layout.meters[19];
    ASSERT_EQ (last.steps.count(), 4);
    // Two lamps share -1 dB, the one without LEDDB and led4, and two share 3 dB. Within each pair
    // the one that comes first in the file stays first. The led4 lamp has no bitmap and reads
    // NULL.
    const char* order[] = {"nodb.png", "NULL", "first.png", "second.png"};
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ (str (last.steps.at (i)->bitmap), order[i]) << i;
    EXPECT_DOUBLE_EQ (last.steps.at (0)->dB, -1.0);
    EXPECT_TRUE (last.hasDb);
    EXPECT_FALSE (layout.meters[1].active);
}

TEST (PanelLayout, ExtraButtonsAreNamedByTheirBitmap)
{
    const CountedRef<SkinModel> model = loadSkinText (skin (tag (
        "ZORVAN4", tag ("BUTTON1", tag ("BUTTONX", "5") + tag ("BUTTONOFF", "off.png")) + tag ("BUTTON2", tag ("BUTTON", "on.png") + tag ("BUTTONY", "6")))));
    const PanelLayout& layout = model->layout();
    EXPECT_TRUE (layout.extraButtonsPresent);
    const ButtonRecord& first = layout.extraButtons[0];
    // The tag BUTTON1 alone is enough for this flag; only a BUTTON child inside it makes the
    // button named.
    EXPECT_TRUE (first.hasButton);
    EXPECT_FALSE (first.isNamed());
    EXPECT_EQ (str (first.buttonBitmap), "NULL");
    EXPECT_EQ (first.buttonX, 5);
    EXPECT_EQ (str (first.buttonOffBitmap), "off.png");
    const ButtonRecord& second = layout.extraButtons[1];
    EXPECT_TRUE (second.hasButton);
    EXPECT_TRUE (second.isNamed());
    EXPECT_EQ (str (second.buttonBitmap), "on.png");
    EXPECT_EQ (second.buttonY, 6);
}

TEST (PanelLayout, ProgramButtonsTakeTheirLampsAndBitmaps)
{
    // This element has its own LED as well as LED1 and LED3, but neither a BUTTON nor a LED2.
    const std::string third = tag ("SEQUENCE", "2") + tag ("BUTTONX", "12") + tag ("LED", "own.png") + tag ("LEDX", "1")
                              + tag ("LED1", tag ("LED", "one.png") + tag ("LEDY", "7")) + tag ("LED3", tag ("LED", "three.png"))
                              + tag ("BUTTONOFF", "off.png") + tag ("POSTOFFSET", "4") + tag ("PRIORITY", "9");
    const std::string fourth = tag ("SEQUENCE", "1") + tag ("BUTTON", "b.png") + tag ("LED", "own.png") + tag ("LEDX", "8");
    const CountedRef<SkinModel> model = loadSkinText (skin (tag ("SETUP", tag ("PROGRAM3", third) + tag ("PROGRAM4", fourth))));
    const PanelLayout& layout = model->layout();
    EXPECT_TRUE (layout.programButtonsPresent);
    const ButtonRecord& button = layout.programButtons[2];
    // Reading clears the flag, which is true by default, as the untouched first button shows at
    // the end.
    EXPECT_FALSE (button.hasButton); // no BUTTON child
    EXPECT_EQ (str (button.buttonBitmap), "NULL");
    EXPECT_EQ (button.buttonX, 12);
    EXPECT_EQ (button.postOffset, 4);
    EXPECT_EQ (button.priority, 9);
    EXPECT_EQ (str (button.leds[0].bitmap), "one.png"); // LED1 replaces the element's own LED
    // LED1 replaces the whole lamp, so the LEDX of 1 beside the element's own LED does not carry
    // over.
    EXPECT_EQ (button.leds[0].x, 0);
    EXPECT_EQ (button.leds[0].y, 7);
    EXPECT_FALSE (button.leds[1].named);
    // The gap at LED2 does not end the reading here, unlike the lamps of a meter.
    EXPECT_TRUE (button.leds[2].named);
    EXPECT_EQ (str (button.leds[2].bitmap), "three.png");
    EXPECT_EQ (str (button.buttonOffBitmap), "off.png");
    EXPECT_TRUE (button.inSetup);
    EXPECT_FALSE (button.inSetupLed);

    const ButtonRecord& next = layout.programButtons[3];
    EXPECT_TRUE (next.hasButton);
    EXPECT_EQ (str (next.buttonBitmap), "b.png");
    // Without a LED1 the element's own LED and its position serve as the first lamp.
    EXPECT_EQ (str (next.leds[0].bitmap), "own.png");
    EXPECT_EQ (next.leds[0].x, 8);
    EXPECT_TRUE (layout.programButtons[0].hasButton); // untouched buttons keep their defaults
    EXPECT_EQ (layout.programButtons[0].sequence, -1);
}

} // namespace panel_layout_test
