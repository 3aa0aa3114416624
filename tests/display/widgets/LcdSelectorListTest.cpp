#include "display/lcd/ScreenDump.h"
#include "display/widgets/LcdSelectorList.h"
#include "display/widgets/LcdValueField.h"
#include "foundation/LevelCurves.h"
#include "tests/display/support/FakePort.h"
#include "tests/display/support/FakeRack.h"
#include "tests/display/support/TestScreens.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace lcd_selector_list_test
{

constexpr double infinity = std::numeric_limits<double>::infinity();

// The values pushed to host parameter p, in order.
std::vector<double> pushesTo (const FakeRack& rack, int32_t parameter)
{
    std::vector<double> values;
    for (const FakeRack::Write& write : rack.writesOf ("setDouble", hostParameterWriteId))
        if (write.first == parameter)
            values.push_back (write.number);
    return values;
}

std::string rowText (const LcdScreen& screen, int32_t row, int32_t column, int32_t width)
{
    return dumpText (screen).substr (static_cast<size_t> (row * (screen.columns() + 1) + column), static_cast<size_t> (width));
}

class SelectorTest : public ::testing::Test
{
protected:
    // Four fields on rows 2 to 5, columns 10 to 16 (width 6).
    void buildFour()
    {
        list.build (4, ControlBank::second, Selection::active, GlyphMap::smallInverse);
        for (int32_t i = 0; i < 4; ++i)
            list.itemAt (i)->init (10, static_cast<int16_t> (2 + i), 6, Text (""), false, 2);
    }

    CountedRef<LcdScreen> screen = makeTestScreen();
    FakeRack rack {2};
    FakePort port;
    LcdSelectorList list {screen, rack, &port};
};

TEST (UnitToBipolar, MapsUnitOntoBipolar)
{
    EXPECT_EQ (unitToBipolar (0.0), -1.0);
    EXPECT_EQ (unitToBipolar (0.5), 0.0);
    EXPECT_EQ (unitToBipolar (1.0), 1.0);
    EXPECT_EQ (unitToBipolar (0.625), 0.25);
    EXPECT_EQ (unitToBipolar (std::numeric_limits<double>::denorm_min()), -1.0); // a denormal counts as 0
    EXPECT_EQ (unitToBipolar (2.0), 3.0);                                        // no clamping
}

TEST_F (SelectorTest, HostParameterZeroSelectsAField)
{
    buildFour();
    EXPECT_EQ (pushesTo (rack, 0), (std::vector<double> {-1.0}));
    const std::pair<double, int32_t> cases[] = {{-1.0, 0}, {0.0, 2}, {1.0, 3}, {-0.5, 1}, {1e300, 3}, {-1e300, 0}, {infinity, 2},
                                                {std::nan (""), 2}};
    for (const auto& [knob, selected] : cases)
    {
        SCOPED_TRACE (knob);
        rack.setHostParameter (0, knob);
        list.refresh();
        EXPECT_EQ (list.selectedIndex(), selected);
        for (int32_t i = 0; i < 4; ++i)
            EXPECT_EQ (list.itemAt (i)->isBound(), i == selected);
        EXPECT_EQ (list.itemAt (selected)->boundParameter(), 1);
    }
    // The selected field is drawn in the highlight map, the others in map 0.
    EXPECT_EQ (dumpMaps (*screen).substr (4 * 59 + 10, 1), "1");
    EXPECT_EQ (dumpMaps (*screen).substr (5 * 59 + 10, 1), "0");
}

TEST_F (SelectorTest, SelectingASingleFieldSwitchesControlTwoToTheDisplayBank)
{
    buildFour();
    rack.clearWrites();
    rack.setHostParameter (0, -1.0);
    list.refresh();
    const std::vector<FakeRack::Write> banks = rack.writesOf ("selectControlBank", 2);
    ASSERT_EQ (banks.size(), 2u); // both engines
    EXPECT_EQ (banks[0].number, 1.0);
    EXPECT_EQ (banks[1].engine, 1);
}

TEST_F (SelectorTest, ClickSelectsThroughHostParameterZeroUpToTheCellAfterTheField)
{
    buildFour();
    rack.clearWrites();
    list.click (13, 4, false);
    EXPECT_EQ (pushesTo (rack, 0), (std::vector<double> {0.25})); // unitToBipolar (2.5 / 4)
    list.click (16, 4, false);                                    // the cell after the last value column
    EXPECT_EQ (pushesTo (rack, 0).size(), 2u);
    list.click (17, 4, false);
    list.click (9, 4, false);
    list.click (13, 6, false);
    EXPECT_EQ (pushesTo (rack, 0).size(), 2u);

    // Pressed, the click starts a drag from the pointer.
    port.setPointer (100, 200, true);
    list.click (10, 5, true);
    EXPECT_TRUE (list.itemAt (3)->isDragging());
    EXPECT_EQ (list.itemAt (3)->dragOriginY(), 200);
    list.release();
    EXPECT_FALSE (list.itemAt (3)->isDragging());
}

TEST_F (SelectorTest, DragMovesTheSelectedFieldWithThePointer)
{
    port.setPointer (100, 100, true);
    buildFour(); // field 0 starts dragging from the pointer
    EXPECT_TRUE (list.itemAt (0)->isDragging());
    list.itemAt (0)->setRange (0.0, 1.0, 0.0);
    rack.setHostParameter (0, -1.0);
    rack.setHostParameter (1, -0.5);
    list.refresh(); // selects field 0; binding pushes its position 0
    EXPECT_EQ (list.itemAt (0)->position(), 0.0);

    port.setPointer (110, 90, true); // 10 up, 10 right
    list.refresh();
    EXPECT_NEAR (list.itemAt (0)->position(), 0.132, 1e-12);
    EXPECT_NEAR (pushesTo (rack, 1).back(), 2 * 0.132 - 1, 1e-12);
    EXPECT_NEAR (list.itemAt (0)->value(), 0.132, 1e-12);

    port.setPointer (110, -1000, true);
    list.refresh();
    EXPECT_EQ (list.itemAt (0)->position(), 1.0); // clamped

    list.release();
    rack.setHostParameter (1, 0.0);
    list.refresh(); // no drag: follows the parameter again
    EXPECT_EQ (list.itemAt (0)->position(), 0.5);
}

TEST_F (SelectorTest, EmptyInactiveListGivesTheControlsBackAndSkipsDeadEngines)
{
    FakeRack three (3);
    three.engine (1).dead = true;
    LcdSelectorList selector (screen, three, &port);
    selector.build (2, ControlBank::second, Selection::active, GlyphMap::smallInverse);
    for (int32_t control = 0; control < 8; ++control)
    {
        EXPECT_TRUE (three.engine (0).controlBankOne[control]);
        EXPECT_TRUE (three.engine (2).controlBankOne[control]);
    }
    three.clearWrites();
    selector.build (0, ControlBank::first, Selection::inactive, -1);
    for (int32_t control = 0; control < 8; ++control)
    {
        EXPECT_FALSE (three.engine (0).controlBankOne[control]);
        EXPECT_FALSE (three.engine (2).controlBankOne[control]);
    }
    for (const FakeRack::Write& write : three.writes())
    {
        EXPECT_EQ (write.operation, "selectControlBank");
        EXPECT_NE (write.engine, 1) << write.describe();
        EXPECT_LT (write.id, 8);
    }
    EXPECT_EQ (three.writes().size(), 16u); // nothing pushed to a host parameter
    selector.refresh();
    selector.click (10, 2, true);
    EXPECT_EQ (three.writes().size(), 16u);
    EXPECT_EQ (selector.selectedIndex(), -1);
}

TEST_F (SelectorTest, FieldsShowChoicesAndNumbers)
{
    buildFour();
    CountedRef<LcdValueField> choice = list.itemAt (0);
    const Text texts[] = {Text ("Sine"), Text ("Square"), Text ("Saw")};
    choice->setChoices (texts, 1);
    EXPECT_EQ (choice->value(), 0.5);
    EXPECT_EQ (choice->choiceIndex(), 1);

    CountedRef<LcdValueField> gain = list.itemAt (1);
    gain->init (10, 3, 6, Text ("dB"), false, 2);
    gain->setRange (-12.0, 12.0, 0.0);
    EXPECT_EQ (gain->position(), 0.5);

    CountedRef<LcdValueField> whole = list.itemAt (2);
    whole->init (10, 4, 6, Text (" ms"), true, -1);
    whole->setRange (0.0, 10.0, 2.2);
    CountedRef<LcdValueField> automatic = list.itemAt (3);
    automatic->init (10, 5, 12, Text (""), false, -1);
    automatic->setRange (0.0, 10.0, 2.2);

    for (int32_t i = 0; i < 4; ++i)
        list.itemAt (i)->draw (-1);
    EXPECT_EQ (rowText (*screen, 2, 10, 7), "Square ");
    EXPECT_EQ (rowText (*screen, 3, 10, 8), "0dB     "); // zero as "0 ", trimmed, unit right behind it
    EXPECT_EQ (rowText (*screen, 4, 10, 9), "3 ms     ");
    EXPECT_EQ (rowText (*screen, 5, 10, 12), "2.20000     ");

    // Without choices a choice field shows a blank; an index outside the choices selects choice 0.
    choice->setChoice (7);
    EXPECT_EQ (choice->choiceIndex(), 0);
    EXPECT_DOUBLE_EQ (choice->value(), 1.0 / 6);
    EXPECT_EQ (choice->choiceText (3).toStdString(), "");
    CountedRef<LcdValueField> bare = makeCounted<LcdValueField> (screen, rack, &port);
    bare->init (30, 8, 4, Text ("x"), false, 2);
    bare->setChoice (2);
    bare->draw (-1);
    EXPECT_EQ (bare->choiceIndex(), 0);
    EXPECT_EQ (rowText (*screen, 8, 30, 5), "x    ");
}

// A number cut to its width at its decimal point shows without the point:
// the global page's dry gain of -192.64 dB in five cells, an LFO phase of
// 21.5 degrees in three.
TEST_F (SelectorTest, ANumberCutAtItsPointShowsWithoutIt)
{
    buildFour();
    CountedRef<LcdValueField> dry = list.itemAt (0);
    dry->init (10, 2, 5, Text (" dB"), false, -1);
    dry->setRange (-192.64, 0.0, -192.64);
    CountedRef<LcdValueField> phase = list.itemAt (1);
    phase->init (10, 3, 3, Text (" dg"), false, -1);
    phase->setRange (0.0, 360.0, 21.5);
    dry->draw (-1);
    phase->draw (-1);
    EXPECT_EQ (rowText (*screen, 2, 10, 8), "-192 dB ");
    EXPECT_EQ (rowText (*screen, 3, 10, 6), "21 dg ");
}

TEST_F (SelectorTest, RangeWithoutWidthOrWithoutANumberPushesNothing)
{
    buildFour();
    list.release(); // field 0 follows its parameter, not the pointer
    rack.setHostParameter (0, -1.0);
    list.refresh();
    CountedRef<LcdValueField> field = list.itemAt (0);
    rack.clearWrites();
    field->setRange (5.0, 5.0, 5.0);
    EXPECT_EQ (field->position(), 0.0);
    field->setRange (0.0, 1.0, std::nan (""));
    field->setRange (0.0, infinity, infinity);
    field->setRange (-infinity, 0.0, -1.0);
    EXPECT_EQ (field->position(), 0.0);
    EXPECT_TRUE (rack.writes().empty());
    field->draw (-1); // a NaN value still draws without fault

    // A NaN or infinite parameter read counts as 0.
    field->setRange (0.0, 4.0, 0.0);
    for (const double wild : {std::nan (""), infinity, -infinity})
    {
        rack.setHostParameter (1, wild);
        field->refresh();
        EXPECT_EQ (field->position(), 0.5);
        EXPECT_EQ (field->value(), 2.0);
    }
}

TEST_F (SelectorTest, ChangeThatMovesTheValueByOneIsStillSeen)
{
    buildFour();
    list.release();
    rack.setHostParameter (0, -1.0);
    rack.setHostParameter (1, -0.5);
    CountedRef<LcdValueField> field = list.itemAt (0);
    field->setRange (0.0, 4.0, 1.0);
    list.refresh();
    EXPECT_EQ (field->value(), 1.0);
    field->acknowledge();

    list.refresh(); // nothing changed
    EXPECT_EQ (field->acknowledgedValue(), field->value());

    rack.setHostParameter (1, 0.0); // position 0.5: the value goes from 1 to exactly 2
    list.refresh();
    EXPECT_EQ (field->value(), 2.0);
    EXPECT_NE (field->acknowledgedValue(), field->value());
}

TEST_F (SelectorTest, DualFieldShowsWhicheverParameterMovedLast)
{
    buildFour();
    list.release();
    CountedRef<LcdValueField> dual = list.itemAt (0);
    const Text texts[] = {Text ("A"), Text ("B"), Text ("C")};
    dual->configure (texts, 0.0, 100.0, DualShows::choice, 1, 50.0);
    EXPECT_TRUE (dual->isDual());
    EXPECT_FALSE (dual->isNumeric());
    EXPECT_EQ (dual->linkedPosition(), 0.5);
    EXPECT_EQ (dual->value(), 0.5);

    rack.setHostParameter (0, -1.0);
    rack.setHostParameter (1, 0.0);
    list.refresh(); // selects it: pushes its position to 1 and its linked position to 2
    EXPECT_EQ (pushesTo (rack, 2).back(), 0.0);
    EXPECT_FALSE (dual->isNumeric());
    EXPECT_EQ (rowText (*screen, 2, 10, 2), "B ");

    rack.setHostParameter (2, 0.5); // the linked parameter moves: the number shows
    list.refresh();
    EXPECT_TRUE (dual->isNumeric());
    EXPECT_EQ (dual->value(), 75.0);
    EXPECT_EQ (rowText (*screen, 2, 10, 6), "75.00 ");

    rack.setHostParameter (1, 1.0); // the bound parameter moves: the choice shows
    list.refresh();
    EXPECT_FALSE (dual->isNumeric());
    EXPECT_EQ (dual->choiceIndex(), 2);
    EXPECT_EQ (rowText (*screen, 2, 10, 6), "C     ");
}

TEST (LcdValueField, DragWithoutAPortKeepsThePositionAndPushesIt)
{
    FakeRack rack;
    LcdValueField field (makeTestScreen(), rack, nullptr);
    field.init (0, 1, 4, Text (""), false, 2);
    field.setRange (0.0, 1.0, 0.25);
    field.bind (1, Push::no);
    EXPECT_TRUE (rack.writes().empty());
    field.startDrag (0, 0);
    field.refresh();
    EXPECT_EQ (field.position(), 0.25);
    EXPECT_EQ (pushesTo (rack, 1), (std::vector<double> {-0.5}));
    field.bind (-1, Push::yes);
    EXPECT_FALSE (field.isBound());
    field.refresh(); // unbound: nothing
    EXPECT_EQ (rack.writes().size(), 1u);
}

// Selecting a field pushes its position and reads it back; where the way
// through the bipolar range and back changes the last bit (positions below
// 0.25, or outside 0 to 1 for values beyond the bounds), or where the value
// recomputed from its position would, the page must still see no change,
// and the value must stay exactly as set.
TEST_F (SelectorTest, ReadingBackItsOwnPushIsNoChange)
{
    list.build (4, ControlBank::second, Selection::active, GlyphMap::smallInverse);
    list.release(); // no drag: the fields follow their parameters
    struct Case
    {
        double minimum;
        double maximum;
        double value;
    };
    const Case cases[] = {{0.0, 1.0, 0.1}, {0.0, 1.0, 0.0123456789}, {0.0, 1.0, -1.7}, {0.0, 1.0, 3.3},
                          {-1.0, 1.0, 0.3}, {0.01, 20.0, 0.05}, {-40.0, 40.0, -192.64}};
    int32_t inexact = 0;
    for (const Case& c : cases)
    {
        const double position = (c.value - c.minimum) / (c.maximum - c.minimum);
        const double roundTrip = bipolarToUnit (unitToBipolar (position));
        inexact += roundTrip != position || c.minimum + (c.maximum - c.minimum) * position != c.value ? 1 : 0;
    }
    ASSERT_GE (inexact, 3) << "too few cases show the rounding";
    for (const Case& c : cases)
    {
        SCOPED_TRACE (c.value);
        for (int32_t i = 0; i < 4; ++i)
        {
            list.itemAt (i)->init (10, static_cast<int16_t> (2 + i), 6, Text (""), false, 2);
            list.itemAt (i)->setRange (c.minimum, c.maximum, c.value);
            list.itemAt (i)->acknowledge();
        }
        list.itemAt (3)->configure ({}, c.minimum, c.maximum, DualShows::number, 0, c.value); // the linked parameter too
        list.itemAt (3)->acknowledge();
        for (int32_t i = 0; i < 4; ++i)
        {
            rack.setHostParameter (0, unitToBipolar ((i + 0.5) / 4));
            list.refresh();
            list.refresh();
            ASSERT_EQ (list.selectedIndex(), i);
            EXPECT_EQ (list.itemAt (i)->value(), c.value);
            EXPECT_EQ (list.itemAt (i)->acknowledgedValue(), c.value);
        }
    }
    // A parameter moved away and back to the value pushed is a change each time.
    rack.setHostParameter (0, -1.0);
    list.refresh(); // field 0 is selected and its push read back
    const double pushed = rack.hostParameter (1);
    rack.setHostParameter (1, 0.0);
    list.refresh();
    list.itemAt (0)->acknowledge();
    rack.setHostParameter (1, pushed);
    list.refresh();
    EXPECT_NE (list.itemAt (0)->value(), list.itemAt (0)->acknowledgedValue());
}

TEST_F (SelectorTest, ADragWhosePointerHasNotMovedLeavesTheValue)
{
    port.setPointer (40, 60, true);
    list.build (1, ControlBank::second, Selection::active, GlyphMap::smallInverse); // field 0 drags from the pointer
    LcdValueField& field = *list.itemAt (0);
    field.init (10, 2, 6, Text (""), false, 2);
    field.setRange (-40.0, 40.0, -192.64); // a level below the bounds: position -1.908
    field.acknowledge();
    rack.setHostParameter (0, -1.0);
    list.refresh();
    list.refresh();
    EXPECT_EQ (field.value(), -192.64);
    EXPECT_EQ (field.acknowledgedValue(), -192.64);

    port.setPointer (40, 59, true); // one unit up: the drag moves it, into the range
    list.refresh();
    EXPECT_EQ (field.value(), -40.0);
    EXPECT_NE (field.acknowledgedValue(), field.value());
}

} // namespace lcd_selector_list_test
