// Control moves through the editor: the value curve, the parameter records,
// host automation and the program events of stepped sliders; program,
// extra and bypass buttons clicked on the panel; tags no rule knows; and
// the port's notifications for the keyboard.
#include "editor/EditorPanel.h"
#include "platform/gui/PngCodec.h"
#include "tests/display/support/DisplayHarness.h"
#include "tests/editor/support/FakeMessagePort.h"
#include "tests/support/TempFolder.h"
#include "tools/panel-art/BuiltinPanelArt.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>

namespace editor_input_test
{

// A skin folder of ours with one 20 x 40 button picture (two looks of 20 x 20).
struct SkinFolder
{
    explicit SkinFolder (const std::string& sections)
    {
        panel_art::registerBuiltinPictures();
        folder.writeFile ("ROM.XML", "<SKIN><GLOBAL><BACKGROUND>NULL</BACKGROUND>"
                                     "<LEDBYPASS><LED>btn.png</LED><LEDX>520</LEDX><LEDY>200</LEDY><BUTTON>btn.png</BUTTON>"
                                     "<BUTTONX>540</BUTTONX><BUTTONY>235</BUTTONY></LEDBYPASS></GLOBAL>"
                                         + sections + "</SKIN>");
        gui::writePngFile (folder.file ("btn.png"), gui::Image (20, 40, gui::Colour {200, 10, 30, 255}));
        skin = SkinModel::load (makeCounted<MemoryPool>(), Text (folder.path().c_str()), CountedRef<FileStore>(),
                                CountedRef<PatchList>(), Text (""));
    }

    testing_support::TempFolder folder;
    CountedRef<SkinModel> skin;
};

std::string button (const std::string& tag, int32_t sequence, int32_t x)
{
    const std::string at = "<BUTTONX>" + std::to_string (x) + "</BUTTONX><BUTTONY>235</BUTTONY>";
    return "<" + tag + "><SEQUENCE>" + std::to_string (sequence) + "</SEQUENCE><BUTTON>btn.png</BUTTON>" + at
           + "<BUTTONOFF>btn.png</BUTTONOFF>" + "<BUTTONOFFX>" + std::to_string (x) + "</BUTTONOFFX><BUTTONOFFY>235</BUTTONOFFY></"
           + tag + ">";
}

// Sliders: MIX1 steps through five programs from 10, MIX2 is reversed,
// MIX3 drives parameter 3 (MIX4, QUANTIZED 1, SEQUENCE 20); program row 1
// of the button kind (SEQUENCE 7) at x 200, row 2 of the lamp kind
// (SEQUENCE 9) at x 240, the extra buttons at x 420 and 460, the bypass
// button at x 540; MEMORY 0 ("0" alone would read as absent) and
// DISABLEGAINMEMORY 1.
const std::string panelSections = "<SLIDERS><MEMORY>0.0</MEMORY><DISABLEGAINMEMORY>1</DISABLEGAINMEMORY>"
                                  "<MIX1><QUANTIZED>5</QUANTIZED><SEQUENCE>10</SEQUENCE></MIX1>"
                                  "<MIX2><REVERSED>1</REVERSED></MIX2>"
                                  "<MIX3><ROUTINGINPUTDISPLACEMENT>1</ROUTINGINPUTDISPLACEMENT></MIX3>"
                                  "<MIX4><QUANTIZED>1</QUANTIZED><SEQUENCE>20</SEQUENCE></MIX4></SLIDERS>"
                                  "<SETUP>"
                                  + button ("PROGRAM1", 7, 200) + "</SETUP><SETUPLED>" + button ("PROGRAM2", 9, 240)
                                  + "</SETUPLED><ZORVAN4>" + button ("BUTTON1", 0, 420) + button ("BUTTON2", 0, 460) + "</ZORVAN4>";

struct OpenPanel
{
    explicit OpenPanel (const std::string& sections = panelSections) : skin (sections)
    {
        EditorContext context;
        context.port = &port;
        context.skin = skin.skin;
        editor = std::make_unique<EditorPanel> (context);
        editor->setKeyboardFocusRequest ([this] (bool on) { (on ? focusTaken : focusGiven) += 1; });
        EXPECT_TRUE (editor->open (0));
    }

    // The user moves slot k's control to value.
    void move (int32_t k, float value)
    {
        gui::Control& control = *editor->slot (k).control;
        control.setValue (value);
        editor->valueChanged (control);
    }

    void click (double x, double y)
    {
        editor->frame()->mouseDown ({x + 5.0, y + 5.0}, gui::buttons::left);
        editor->frame()->mouseUp ({x + 5.0, y + 5.0}, 0);
    }

    void notify (int32_t id, uint64_t kind = ListenerKey::notificationKind)
    {
        editor->onNotification ({editor.get(), ListenerKey::forMessage (id, &port, kind), 0.0f});
    }

    FakeMessagePort port;
    SkinFolder skin;
    std::unique_ptr<EditorPanel> editor;
    int32_t focusTaken = 0;
    int32_t focusGiven = 0;
};

InputEvent event (int16_t kind, int32_t a, int32_t b = 0, std::array<uint8_t, 4> flags = {})
{
    InputEvent made;
    made.kind = kind;
    made.a = a;
    made.b = b;
    for (int32_t i = 0; i < 4; ++i)
        made.setFlagByte (i, flags[size_t (i)]);
    return made;
}

// All 20 bytes, so that bytes the editor must leave zero are checked too.
void expectSameBytes (const InputEvent& actual, const InputEvent& expected)
{
    EXPECT_EQ (std::memcmp (&actual, &expected, sizeof (InputEvent)), 0)
        << "kind " << actual.kind << " a " << actual.a << " b " << actual.b << " flags " << std::hex << actual.c;
}

TEST (EditorInput, TheValueCurveRoundsToItsStepsAndTurnsOver)
{
    struct Case
    {
        int32_t quantized;
        bool reversed;
        double x;
        double expected;
    } const cases[] = {
        {5, false, 0.3, 0.25},  // floor (4 x 0.3 + 0.5) / 4
        {5, true, 0.3, 0.75},
        {5, false, 0.6, 0.5},
        {5, false, 1.0, 1.0},
        {2, false, 0.49, 0.0},
        {2, false, 0.5, 1.0},
        {-1, false, 0.3, 0.3},  // no steps
        {-1, true, 0.3, 0.7},
        {0, false, 0.3, 0.3},
        {1, false, 0.3, 0.3},   // one step: left as it is, not divided by zero
        {1, true, 0.3, 0.7},
    };
    for (const Case& c : cases)
    {
        EditorPanel::Slot slot;
        slot.quantized = c.quantized;
        slot.reversed = c.reversed;
        EXPECT_NEAR (EditorPanel::curveValue (slot, c.x), c.expected, 1e-12) << c.quantized << " " << c.reversed << " " << c.x;
    }
}

TEST (EditorInput, ASteppedSliderPicksProgramsAfterItsFirstMove)
{
    OpenPanel panel;
    EditorPanel& editor = *panel.editor;

    panel.move (0, 0.2f); // curves to 0.25: the first move of a fresh editor sends no program
    EXPECT_TRUE (panel.port.inputEvents().empty());
    panel.move (0, 0.6f); // curves to 0.5: step 2 of SEQUENCE 10
    panel.move (0, 0.55f); // the same step again: no event
    panel.move (0, 1.0f);
    const std::vector<InputEvent> events = panel.port.inputEvents();
    ASSERT_EQ (events.size(), 2u);
    expectSameBytes (events[0], event (InputEvent::programButton, 12, 0, {0, 0, 1, 1}));
    expectSameBytes (events[1], event (InputEvent::programButton, 14, 0, {0, 0, 1, 1}));

    // The host sees the curved value, the record carries the raw one.
    const std::vector<FakeMessagePort::Automation> automations = panel.port.automations();
    ASSERT_EQ (automations.size(), 4u);
    EXPECT_EQ (automations[0].parameter, 0);
    EXPECT_FLOAT_EQ (automations[0].value, 0.25f);
    EXPECT_FLOAT_EQ (automations[1].value, 0.5f);
    EXPECT_FLOAT_EQ (automations[2].value, 0.5f);
    EXPECT_EQ (automations[1].source, &editor);
    const std::vector<ParamInfoRecord> records = panel.port.parameterRecords (0);
    ASSERT_EQ (records.size(), 4u);
    const ParamInfoRecord& second = records[1];
    EXPECT_EQ (second.selectControl, 1);
    EXPECT_EQ (second.setHostValue, 1);
    EXPECT_DOUBLE_EQ (second.hostValue, double (0.6f));
    EXPECT_EQ (second.setValue, 0);
    ParamInfoRecord expected;
    expected.selectControl = 1;
    expected.setHostValue = 1;
    expected.hostValue = double (0.6f);
    EXPECT_EQ (std::memcmp (&second, &expected, sizeof (expected)), 0); // every byte not filled is zero

    // The parameter already holds the control's value: selected only.
    panel.move (0, 1.0f);
    const ParamInfoRecord last = panel.port.parameterRecords (0).back();
    EXPECT_EQ (last.selectControl, 1);
    EXPECT_EQ (last.setHostValue, 0);
    EXPECT_EQ (panel.port.automations().size(), 4u);
}

TEST (EditorInput, AMoveOfAControlTheIndicatorHoldsSetsTheValueDirectly)
{
    OpenPanel panel;
    panel.port.setIndicator (0, true);
    panel.move (0, 0.2f);
    panel.move (0, 0.6f);
    EXPECT_TRUE (panel.port.inputEvents().empty());
    EXPECT_TRUE (panel.port.automations().empty());
    const std::vector<ParamInfoRecord> records = panel.port.parameterRecords (0);
    ASSERT_EQ (records.size(), 2u);
    EXPECT_EQ (records[1].setValue, 1);
    EXPECT_DOUBLE_EQ (records[1].value, double (0.6f));
    EXPECT_EQ (records[1].selectControl, 0);
    EXPECT_EQ (records[1].setHostValue, 0);
    // Released, the next moves step from a fresh start: the first one sends nothing.
    panel.port.setIndicator (0, false);
    panel.move (0, 0.9f);
    EXPECT_TRUE (panel.port.inputEvents().empty());
}

TEST (EditorInput, RemappedAndReversedSlotsUseTheirParametersCurve)
{
    OpenPanel panel;
    panel.move (1, 0.2f); // reversed: the host sees 0.8
    ASSERT_EQ (panel.port.automations().size(), 1u);
    EXPECT_EQ (panel.port.automations()[0].parameter, 1);
    EXPECT_NEAR (panel.port.automations()[0].value, 0.8f, 1e-6);

    // Slot 2 drives parameter 3 with slot 3's curve: one step, so every
    // position picks SEQUENCE 20 itself.
    panel.move (2, 0.3f);
    panel.move (2, 0.9f);
    EXPECT_TRUE (panel.port.parameterRecords (2).empty());
    ASSERT_EQ (panel.port.parameterRecords (3).size(), 2u);
    const std::vector<InputEvent> events = panel.port.inputEvents();
    ASSERT_EQ (events.size(), 1u);
    expectSameBytes (events[0], event (InputEvent::programButton, 20, 0, {0, 0, 1, 1}));
    EXPECT_NEAR (panel.port.automations().back().value, 0.9f, 1e-6);
}

TEST (EditorInput, ButtonsClickedOnThePanelSendTheirEvents)
{
    OpenPanel panel;
    EditorPanel& editor = *panel.editor;
    ASSERT_EQ (editor.programRowCount(), 2);
    panel.click (200, 235); // row 1, button kind
    panel.click (240, 235); // row 2, lamp kind
    panel.click (420, 235); // extra button 1
    panel.click (460, 235); // extra button 2
    panel.click (540, 235); // bypass
    const InputEvent row1 = event (InputEvent::programButton, 7, 0, {0, 1, 1, 0});
    const InputEvent row2 = event (InputEvent::programButton, -1, 9, {0, 1, 1, 0});
    const InputEvent expected[] = {row1, row1, row2, row2, event (InputEvent::extraButton, 0), event (InputEvent::extraButton, 0),
                                   event (InputEvent::extraButton, 1), event (InputEvent::extraButton, 1),
                                   event (InputEvent::toggle, 1), event (InputEvent::toggle, 1)};
    const std::vector<InputEvent> events = panel.port.inputEvents();
    ASSERT_EQ (events.size(), std::size (expected)); // press and release each
    for (size_t i = 0; i < events.size(); ++i)
        expectSameBytes (events[i], expected[i]);
    EXPECT_TRUE (panel.port.automations().empty());
}

TEST (EditorInput, TheDisplayActsOnTheSecondEventOfAClickAndTheNewestSliderStep)
{
    OpenPanel panel;
    DisplayHarness display;
    DisplayServer& server = display.server();
    size_t queued = 0;
    auto queueSent = [&] { // what the editor sent since the last call, as the port queues it
        const std::vector<InputEvent> sent = panel.port.inputEvents();
        for (; queued < sent.size(); ++queued)
            display.queue().push (sent[queued]);
    };
    panel.click (540, 235); // bypass: press and release
    queueSent();
    EXPECT_FALSE (server.pollToggle());
    EXPECT_TRUE (server.pollToggle());
    EXPECT_FALSE (server.pollToggle());

    bool memory = true;
    bool gain = false;
    int32_t program = 0;
    panel.click (240, 235); // lamp-kind row: A = -1, the row's SEQUENCE as the program
    queueSent();
    EXPECT_EQ (server.pollButtons (memory, gain, program), -2);
    EXPECT_EQ (server.pollButtons (memory, gain, program), -1);
    EXPECT_EQ (program, 9);
    EXPECT_FALSE (memory);
    EXPECT_TRUE (gain);

    panel.move (0, 0.1f); // the first move: nothing
    panel.move (0, 0.3f); // steps 1 and 3 queued before one update: only the newest counts
    panel.move (0, 0.8f);
    queueSent();
    EXPECT_EQ (server.pollButtons (memory, gain, program), 13);
    EXPECT_EQ (server.pollButtons (memory, gain, program), -2);
}

TEST (EditorInput, TagsNoRuleKnowsAndAClosedPanelSendNothing)
{
    OpenPanel panel;
    EditorPanel& editor = *panel.editor;
    const int32_t views = editor.frame()->viewCount();
    // Below the slots, slot 25 and slot 5 (not in the skin), a status lamp,
    // the tag after the bypass button, below the menus, and one whose low
    // 16 bits are -1.
    for (const int32_t tag : {-1, -32768, editor.firstProgramButtonTag() - 1, 5, editor.firstExtraButtonTag() + 2,
                              editor.bypassButtonTag() + 1, 1999, std::numeric_limits<int32_t>::max()})
    {
        XyPadControl control ({0, 0, 1, 1}, &editor, tag);
        control.setValue (0.5f);
        editor.valueChanged (control);
    }
    EXPECT_TRUE (panel.port.writesOf (inputEventMessage).empty());
    EXPECT_TRUE (panel.port.automations().empty());
    EXPECT_EQ (editor.frame()->viewCount(), views);

    editor.close();
    XyPadControl slot ({0, 0, 1, 1}, &editor, 0);
    slot.setValue (0.7f);
    editor.valueChanged (slot);
    EXPECT_TRUE (panel.port.parameterRecords (0).empty());
}

TEST (EditorInput, TextEntryTakesTheKeyboardOnceAndGivesItBack)
{
    OpenPanel panel;
    EditorPanel& editor = *panel.editor;
    panel.port.setTextEntry (0);
    panel.notify (textEntryMessage); // 0 while not installed: nothing
    EXPECT_EQ (panel.focusGiven, 0);
    panel.port.setTextEntry (1);
    panel.notify (textEntryMessage);
    panel.notify (textEntryMessage); // 1 twice: installed once
    EXPECT_TRUE (editor.isKeyboardEntryInstalled());
    EXPECT_EQ (panel.focusTaken, 1);
    panel.port.setTextEntry (7); // neither 0 nor 1: nothing
    panel.notify (textEntryMessage);
    EXPECT_TRUE (editor.isKeyboardEntryInstalled());
    panel.port.setTextEntry (0);
    panel.notify (textEntryMessage, 2); // not a key notification
    panel.notify (textEntryMessage + 1000); // a message the editor did not register
    EXPECT_TRUE (editor.isKeyboardEntryInstalled());
    panel.notify (textEntryMessage);
    EXPECT_FALSE (editor.isKeyboardEntryInstalled());
    EXPECT_EQ (panel.focusGiven, 1);

    // Closed with the entry on: given back; reopened, a 1 takes it again.
    panel.port.setTextEntry (1);
    panel.notify (textEntryMessage);
    editor.close();
    EXPECT_EQ (panel.focusGiven, 2);
    panel.notify (textEntryMessage); // closed: nothing
    EXPECT_EQ (panel.focusTaken, 2);
    ASSERT_TRUE (editor.open (0));
    EXPECT_FALSE (editor.isKeyboardEntryInstalled());
    panel.notify (textEntryMessage);
    EXPECT_TRUE (editor.isKeyboardEntryInstalled());
    EXPECT_EQ (panel.focusTaken, 3);
}

} // namespace editor_input_test
