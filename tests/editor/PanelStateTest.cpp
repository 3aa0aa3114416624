// The panel state shown by the editor: sliders through their curves, pads,
// slot lamps, the status lamps, program rows and the meters in each of
// their modes, with levels falling between states; states dropped while a
// control move holds the panel, refused reads, and blocks of any bytes.
#include "editor/EditorPanel.h"
#include "platform/gui/PngCodec.h"
#include "tests/editor/support/FakeMessagePort.h"
#include "tests/support/TempFolder.h"
#include "tools/panel-art/BuiltinPanelArt.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <random>

namespace panel_state_test
{

constexpr double quiet = -192.64; // what a level that is not a number shows

// METERn with the given thresholds (dB; none: no LEDDB), one segment
// picture each, and more elements inside.
std::string meterXml (int32_t n, const std::vector<double>& thresholds, int32_t count, const std::string& more = "")
{
    std::string text = "<METER" + std::to_string (n) + ">" + more;
    for (int32_t s = 0; s < count; ++s)
    {
        text += "<LED" + std::to_string (s + 1) + "><LED>seg.png</LED><LEDX>" + std::to_string (300 + 10 * n) + "</LEDX><LEDY>"
                + std::to_string (200 - 6 * s) + "</LEDY>";
        if (! thresholds.empty())
            text += "<LEDDB>" + std::to_string (thresholds[size_t (s)]) + "</LEDDB>";
        text += "</LED" + std::to_string (s + 1) + ">";
    }
    return text + "</METER" + std::to_string (n) + ">";
}

const std::vector<double> sixDbSteps {-48, -42, -36, -30, -24, -18, -12, -6};

// Slots: MIX1 in five steps with the slot lamps' picture, MIX2 reversed,
// MIX3 showing parameter 3; a pad on MIX7 and MIX8 whose map (one point
// in the middle, values 0.25 and 0.75) drives MIX5 and MIX6. Program row
// 1 with its off face below its button and one lamp. Meters: 0 plain
// (OFFREVERSED), 1 plain, 2 in dB, 3 absent, 4 plain OFFREVERSED, 5 exact
// dB, 6 with a standby segment.
const std::string panelSkin
    = "<SKIN><GLOBAL><BACKGROUND>NULL</BACKGROUND>"
      "<LEDOVERFLOW><LED>lamp.png</LED><LEDX>500</LEDX><LEDY>232</LEDY></LEDOVERFLOW>"
      "<LEDBYPASS><LED>lamp.png</LED><LEDX>520</LEDX><LEDY>232</LEDY></LEDBYPASS></GLOBAL>"
      "<SLIDERS><MIX1><QUANTIZED>5</QUANTIZED><LEDTOP>lamp.png</LEDTOP><LEDTOPX>605</LEDTOPX><LEDTOPY>8</LEDTOPY>"
      "<LEDBOTTOMX>605</LEDBOTTOMX><LEDBOTTOMY>18</LEDBOTTOMY></MIX1>"
      "<MIX2><REVERSED>1</REVERSED></MIX2><MIX3><ROUTINGINPUTDISPLACEMENT>1</ROUTINGINPUTDISPLACEMENT></MIX3>"
      "<PADXY1><SLIDERMINX>20</SLIDERMINX><SLIDERMINY>20</SLIDERMINY><SLIDERMAXX>120</SLIDERMAXX><SLIDERMAXY>110</SLIDERMAXY>"
      "<CONTROLX>MIX7</CONTROLX><CONTROLY>MIX8</CONTROLY><MAP><CONTROLX>MIX5</CONTROLX><CONTROLY>MIX6</CONTROLY>"
      "<MAP><SLIDERMINX>70</SLIDERMINX><SLIDERMINY>65</SLIDERMINY><CONTROLX>0.25</CONTROLX><CONTROLY>0.75</CONTROLY></MAP>"
      "</MAP></PADXY1></SLIDERS>"
      "<SETUP><PROGRAM1><SEQUENCE>1</SEQUENCE><BUTTON>lamp.png</BUTTON><BUTTONX>200</BUTTONX><BUTTONY>235</BUTTONY>"
      "<BUTTONOFF>lamp.png</BUTTONOFF><BUTTONOFFX>200</BUTTONOFFX><BUTTONOFFY>260</BUTTONOFFY>"
      "<LED1><LED>lamp.png</LED><LEDX>210</LEDX><LEDY>224</LEDY></LED1></PROGRAM1></SETUP>"
      "<METERS>"
      + meterXml (1, {}, 12, "<OFFREVERSED>1</OFFREVERSED>") + meterXml (2, {}, 12) + meterXml (3, sixDbSteps, 8)
      + meterXml (5, {}, 12, "<OFFREVERSED>1</OFFREVERSED>") + meterXml (6, sixDbSteps, 8, "<LEDDBEXACT>1</LEDDBEXACT>")
      + meterXml (7, {-20, -10, 200}, 3) + "</METERS></SKIN>";

struct OpenPanel
{
    explicit OpenPanel (const std::string& romXml = panelSkin)
    {
        panel_art::registerBuiltinPictures();
        folder.writeFile ("ROM.XML", romXml);
        gui::writePngFile (folder.file ("lamp.png"), gui::Image (9, 30, gui::Colour {200, 10, 30, 255}));
        gui::writePngFile (folder.file ("seg.png"), gui::Image (5, 12, gui::Colour {20, 210, 30, 255}));
        EditorContext context;
        context.port = &port;
        context.skin = SkinModel::load (makeCounted<MemoryPool>(), Text (folder.path().c_str()), CountedRef<FileStore>(),
                                        CountedRef<PatchList>(), Text (""));
        context.settings.ledSpeed = 1000.0; // one dB and 0.4 of a lamp per state
        editor = std::make_unique<EditorPanel> (context);
        EXPECT_TRUE (editor->open (0));
    }

    void show (const GuiStateBlock& state)
    {
        std::vector<uint8_t> bytes (sizeof (state));
        std::memcpy (bytes.data(), &state, sizeof (state));
        port.setGuiState (bytes);
        editor->applyGuiState();
    }

    // Every segment's value of meter m.
    std::vector<float> segments (int32_t m) const
    {
        std::vector<float> values;
        for (const EditorPanel::MeterSegment& segment : editor->meter (m).segments)
            values.push_back (segment.view ? segment.view->value() : -1.0f);
        return values;
    }

    float slotValue (int32_t k) const { return editor->slot (k).control->value(); }

    testing_support::TempFolder folder;
    FakeMessagePort port;
    std::unique_ptr<EditorPanel> editor;
};

// lit segments at 1, then the fraction, then 0: the ladder of position d on n segments
std::vector<float> ladder (int32_t n, double d)
{
    std::vector<float> values;
    for (int32_t s = 0; s < n; ++s)
        values.push_back (static_cast<float> (s < std::floor (d) ? 1.0 : (s == std::floor (d) ? d - std::floor (d) : 0.0)));
    return values;
}

GuiStateBlock freshLevels (double level)
{
    GuiStateBlock state;
    state.metersRefreshed = 1;
    for (double& each : state.meterLevels)
        each = level;
    for (double& each : state.auxLevels)
        each = level;
    return state;
}

TEST (PanelState, PlainMetersLightOneSegmentPerTwoDecibels)
{
    OpenPanel panel;
    struct Case
    {
        double level;
        std::vector<float> expected;
    } const cases[] = {
        {-10.0, ladder (12, 5.0)},  // segments 0 .. 4
        {-11.0, ladder (12, 5.5)},
        {0.0, ladder (12, 0.0)},    // none
        {6.0, ladder (12, 0.0)},
        {-30.0, ladder (12, 12.0)}, // all
        {std::numeric_limits<double>::quiet_NaN(), ladder (12, 12.0)},
        {std::numeric_limits<double>::infinity(), ladder (12, 12.0)},
    };
    for (const Case& c : cases)
    {
        panel.show (freshLevels (c.level));
        EXPECT_EQ (panel.segments (0), c.expected) << c.level;
        EXPECT_EQ (panel.segments (4), c.expected) << c.level; // one of the meters from 4, from its own level
    }
    EXPECT_DOUBLE_EQ (panel.editor->meter (0).levelDb, quiet);
}

TEST (PanelState, WithoutFreshLevelsTheMainMetersFallAndTheOthersMoveByTheirDirection)
{
    OpenPanel panel;
    panel.show (freshLevels (-6.0));
    EXPECT_EQ (panel.segments (0), ladder (12, 3.0));
    GuiStateBlock stale = freshLevels (-50.0); // levels not fresh: not read
    stale.metersRefreshed = 0;
    panel.show (stale);
    EXPECT_EQ (panel.segments (0), ladder (12, 3.5)); // OFFREVERSED, still falls
    EXPECT_EQ (panel.segments (1), ladder (12, 3.5));
    EXPECT_EQ (panel.segments (4), ladder (12, 2.5)); // OFFREVERSED from meter 4 on: rises
    panel.show (stale);
    EXPECT_DOUBLE_EQ (panel.editor->meter (0).levelDb, -8.0);
    EXPECT_DOUBLE_EQ (panel.editor->meter (4).levelDb, -4.0);
    EXPECT_EQ (panel.segments (0), ladder (12, 4.0));
    EXPECT_EQ (panel.segments (4), ladder (12, 2.0));
}

TEST (PanelState, DecibelMetersCountTheirThresholds)
{
    OpenPanel panel;
    ASSERT_TRUE (panel.editor->isMeter3Absent());
    ASSERT_FALSE (panel.editor->isMeter1Absent());
    // Meter 2 (dB) without METER4 shows the larger of levels 2 and 3:
    // -20 dB lies above four thresholds from the top (-6 .. -18): d = 3.
    GuiStateBlock state = freshLevels (-40.0);
    state.meterLevels[3] = -20.0;
    state.auxLevels[1] = -20.0; // meter 5, exact: keys of threshold + 10000 at or below 9980 are five,
    panel.show (state);         // so g = 4, turned over for direction -1: 8 - 1 - 4 = 3
    EXPECT_EQ (panel.segments (2), ladder (8, 3.0));
    EXPECT_EQ (panel.segments (5), ladder (8, 3.0));
    state.meterLevels[2] = -100.0;
    state.meterLevels[3] = -100.0;
    state.auxLevels[1] = -100.0; // below every threshold: every segment, and exact mode's g below 0 gives 0
    panel.show (state);
    EXPECT_EQ (panel.segments (2), ladder (8, 8.0));
    EXPECT_EQ (panel.segments (5), ladder (8, 7.0));
}

TEST (PanelState, AStandbySegmentHoldsItsMeterInStandby)
{
    OpenPanel panel;
    panel.show (freshLevels (-30.0)); // below both thresholds and 200: d = 3, all lit
    EXPECT_EQ (panel.segments (6), ladder (3, 3.0));
    GuiStateBlock standby = freshLevels (-15.0);
    standby.standby = 1;
    panel.show (standby);
    EXPECT_EQ (panel.segments (6), ladder (3, 3.0)); // held
    EXPECT_EQ (panel.segments (1), ladder (12, 7.5)); // the others follow
    panel.show (freshLevels (-15.0));
    EXPECT_EQ (panel.segments (6), ladder (3, 2.0)); // -15 lies above -20 only
}

TEST (PanelState, AGroupMeterShowsItsShareOfTheLadder)
{
    OpenPanel panel ("<SKIN><GLOBAL><BACKGROUND>NULL</BACKGROUND></GLOBAL><METERS><GROUPMODE>1</GROUPMODE>" + meterXml (1, {}, 12)
                     + meterXml (2, {}, 12) + "</METERS></SKIN>");
    panel.show (freshLevels (-10.0));
    ASSERT_TRUE (panel.editor->meter (0).indicator);
    EXPECT_DOUBLE_EQ (panel.editor->meter (0).indicator->value(), 5.0 / 12.0);
    panel.show (freshLevels (-40.0));
    EXPECT_DOUBLE_EQ (panel.editor->meter (1).indicator->value(), 20.0 / 12.0); // beyond the ladder:
    EXPECT_EQ (panel.editor->meter (1).indicator->shownIndex(), 11);             // the last entry
}

TEST (PanelState, LampsFadeByTheirStepsAndProgramRowsShowTheirFaces)
{
    OpenPanel panel;
    EditorPanel& editor = *panel.editor;
    auto overflowValue = [&] { return editor.overflowLamp().indicator->entryView (0)->value(); };
    auto slotLamps = [&] { return std::pair (editor.slotLamp (0).views[0]->value(), editor.slotLamp (0).views[1]->value()); };
    EXPECT_FLOAT_EQ (overflowValue(), 1.0f);

    GuiStateBlock state = freshLevels (-20.0);
    state.overflow = 1;
    state.mixDirections[0] = 3;
    state.lamps[0] = 1;
    for (size_t g = 1; g < std::size (state.lamps); ++g)
        state.lamps[g] = 0xA5; // beyond the one row: not read
    const float fading[] = {0.6f, 0.2f, 0.0f};
    for (const float expected : fading)
    {
        panel.show (state);
        EXPECT_NEAR (overflowValue(), expected, 1e-6);
        EXPECT_NEAR (slotLamps().first, expected, 1e-6);
        EXPECT_NEAR (slotLamps().second, expected, 1e-6);
    }
    const EditorPanel::Button& row = editor.programButton (0);
    EXPECT_DOUBLE_EQ (row.lamps[0].indicator->value(), 0.0); // on at once
    EXPECT_EQ (row.pair->visibleIndex(), 1);                 // the BUTTON face

    state.mixDirections[0] = 0;
    state.lamps[0] = 0;
    state.metersRefreshed = 0; // the overflow lamp keeps its value
    state.overflow = 0;
    panel.show (state);
    EXPECT_NEAR (overflowValue(), 0.0f, 1e-6);
    EXPECT_NEAR (slotLamps().first, 0.4f, 1e-6);
    EXPECT_NEAR (slotLamps().second, 0.4f, 1e-6);
    EXPECT_DOUBLE_EQ (row.lamps[0].indicator->value(), 1.0);
    EXPECT_EQ (row.pair->visibleIndex(), 0); // the BUTTONOFF face
    state.mixDirections[0] = 1;             // top on, bottom off
    panel.show (state);
    EXPECT_NEAR (slotLamps().first, 0.0f, 1e-6);
    EXPECT_NEAR (slotLamps().second, 0.8f, 1e-6);

    // The bypass lamp follows standby at once, with or without fresh levels.
    auto bypassValue = [&] { return editor.bypassLamp().indicator->entryView (0)->value(); };
    state.standby = 1;
    panel.show (state);
    EXPECT_FLOAT_EQ (bypassValue(), 0.0f);
    state.standby = 0;
    state.metersRefreshed = 1;
    panel.show (state);
    EXPECT_FLOAT_EQ (bypassValue(), 1.0f);
    EXPECT_NEAR (overflowValue(), 0.4f, 1e-6);
}

TEST (PanelState, SlidersFollowTheirParametersThroughTheirCurvesAndPadsRecomputeTheirMap)
{
    OpenPanel panel;
    EditorPanel& editor = *panel.editor;
    GuiStateBlock state;
    state.parameters[0] = 0.3f;  // five steps: 0.25
    state.parameters[1] = 0.2f;  // reversed: 0.8
    state.parameters[2] = 0.9f;  // shown by no slot
    state.parameters[3] = 0.4f;  // slot 2
    state.parameters[6] = 0.5f;  // the pad's x, uncurved
    state.parameters[7] = 0.5f;  // the pad's y
    panel.show (state);
    EXPECT_FLOAT_EQ (panel.slotValue (0), 0.25f);
    EXPECT_NEAR (panel.slotValue (1), 0.8f, 1e-6);
    EXPECT_FLOAT_EQ (panel.slotValue (2), 0.4f);
    const XyPadView& pad = *editor.pad (0).view;
    EXPECT_FLOAT_EQ (pad.xControl().value(), 0.5f);
    EXPECT_FLOAT_EQ (pad.yControl().value(), 0.5f);
    ASSERT_NE (pad.mapXControl(), nullptr);
    EXPECT_FLOAT_EQ (pad.mapXControl()->value(), 0.25f); // the handle on the map's point
    EXPECT_FLOAT_EQ (pad.mapYControl()->value(), 0.75f);

    // Values that are not numbers leave their controls as they are.
    state.parameters[0] = std::numeric_limits<float>::quiet_NaN();
    state.parameters[1] = std::numeric_limits<float>::infinity();
    state.parameters[6] = -std::numeric_limits<float>::infinity();
    panel.show (state);
    EXPECT_FLOAT_EQ (panel.slotValue (0), 0.25f);
    EXPECT_NEAR (panel.slotValue (1), 0.8f, 1e-6);
    EXPECT_FLOAT_EQ (pad.xControl().value(), 0.5f);

    // A pad value beyond 1 draws the handle at the travel's right edge (x 120).
    state.parameters[6] = 5.0f;
    panel.show (state);
    const gui::Rect handle = pad.handleRect();
    EXPECT_EQ (handle.left + (handle.right - handle.left) / 2, 120);

    // An unchanged state leaves the sliders clean.
    state.parameters[0] = 0.3f;
    panel.show (state);
    editor.slot (0).control->setDirty (false);
    panel.show (state);
    EXPECT_FALSE (editor.slot (0).control->isDirty());
}

TEST (PanelState, AStateThatFindsThePanelBusyOrTheReadRefusedChangesNothing)
{
    OpenPanel panel;
    EditorPanel& editor = *panel.editor;
    GuiStateBlock state;
    state.parameters[1] = 0.3f; // reversed: 0.7
    std::vector<uint8_t> bytes (sizeof (state));
    std::memcpy (bytes.data(), &state, sizeof (state));
    panel.port.setGuiState (bytes);

    // The state arrives while a control move reads its parameter record.
    bool applied = false;
    panel.port.beforeEachRead ([&] (int32_t id) {
        if (id == parameterInfoMessage && ! applied)
        {
            applied = true;
            editor.applyGuiState();
        }
    });
    editor.slot (0).control->setValue (0.5f);
    editor.valueChanged (*editor.slot (0).control);
    ASSERT_TRUE (applied);
    EXPECT_EQ (editor.droppedStates(), 1);
    EXPECT_FLOAT_EQ (panel.slotValue (1), 0.0f);

    panel.port.refuse (guiStateMessage);
    editor.applyGuiState();
    EXPECT_FLOAT_EQ (panel.slotValue (1), 0.0f);
    panel.port.refuse (guiStateMessage, false);
    editor.applyGuiState(); // the next state brings the panel up to date
    EXPECT_NEAR (panel.slotValue (1), 0.7f, 1e-6);
    EXPECT_EQ (editor.droppedStates(), 1);

    editor.close();
    state.parameters[1] = 1.0f;
    panel.show (state); // closed: nothing to show
    EXPECT_EQ (editor.droppedStates(), 1);
}

TEST (PanelState, BlocksOfAnyBytesAreShownAndDrawn)
{
    OpenPanel panel;
    std::mt19937 random (60);
    const double specials[] = {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                               -std::numeric_limits<double>::infinity(), 1e308, -1e308, 4.9e-324, 0.0, -0.0, 250.0};
    gui::Image image;
    for (int32_t round = 0; round < 200; ++round)
    {
        std::vector<uint8_t> bytes (sizeof (GuiStateBlock));
        for (uint8_t& byte : bytes)
            byte = static_cast<uint8_t> (random());
        if (round % 2 == 0)
        {
            GuiStateBlock state;
            std::memcpy (&state, bytes.data(), sizeof (state));
            for (size_t m = 0; m < 4; ++m)
                state.meterLevels[m] = specials[(round + m) % std::size (specials)];
            for (size_t m = 0; m < std::size (state.auxLevels); ++m)
                state.auxLevels[m] = specials[(round + m + 1) % std::size (specials)];
            for (size_t p = 0; p < std::size (state.parameters); ++p)
                state.parameters[p] = static_cast<float> (specials[(round + p) % std::size (specials)]);
            std::memcpy (bytes.data(), &state, sizeof (state));
        }
        panel.port.setGuiState (bytes);
        panel.editor->applyGuiState();
        if (round % 20 == 0)
            panel.editor->frame()->render (image);
    }
    panel.editor->close();
}

} // namespace panel_state_test
