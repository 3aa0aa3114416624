/*
 * Sets up a parameter module, puts an output on its modulation source and reads back the shown
 * value, the bar position and the state flags. Module and test share that one source: evaluate()
 * writes it from the inputs and formula, or a test sets it directly to pose an output. The shown
 * value maps the output from -1..1 onto the minimum and maximum of the settings. The last test
 * needs no fixture: it links a row of mix controls to sixteen modules and checks which index each
 * control received.
 */
#include "program/modulation/ProgramParameterModule.h"

#include <gtest/gtest.h>
#include <vector>

namespace prm_module_test
{

// Members are initialised in the order they are declared, so the tables and the source have to
// stay above the module that is built from them.
struct PrmFixture : ::testing::Test
{
    CountedRef<ModSourceTable> sources = makeCounted<ModSourceTable>();
    CountedRef<ModFunctionTables> tables = makeCounted<ModFunctionTables>();
    CountedRef<ModSource> prmSource = sources->find (Text ("PRM3"));
    ProgramParameterModule prm {Text ("PRM3"), tables, sources, prmSource};

    void SetUp() override
    {
        // An input with an empty text follows "OFF", so this value is what evaluate() passes on
        // when a test gives no input A.
        sources->at (ModSourceTable::indexOff)->setValue (-1.0);
        // Leaves the module disabled, which the tests that skip setUp() rely on.
        prm.reset (false);
    }

    // Gives the bar the same ends as the value, so the bar fills as the value rises; a test for
    // another direction overwrites barMin and barMax afterwards.
    static PrmSettings labelled (const char* label, double minValue, double maxValue)
    {
        PrmSettings settings;
        settings.label = label;
        settings.minValue = settings.barMin = minValue;
        settings.maxValue = settings.barMax = maxValue;
        return settings;
    }
};

TEST_F (PrmFixture, AnEntryWithAnEmptyLabelIsEnabledButShowsNoValue)
{
    prm.setUp (PrmSettings());
    EXPECT_TRUE (prm.isEnabled());
    EXPECT_FALSE (prm.isDisplayed());
    EXPECT_FALSE (prm.isShown());
    // The output is not at rest here, so the 0 below comes from the missing label and not from the
    // source.
    prmSource->setValue (0.5);
    EXPECT_EQ (prm.displayValue(), 0.0);
}

TEST_F (PrmFixture, TheValueIsShownOverItsRange)
{
    prm.setUp (labelled ("Cutoff", 20.0, 20000.0));
    prm.evaluate(); // input A "" follows "OFF": -1 through "a"
    EXPECT_EQ (prmSource->value(), -1.0);
    EXPECT_EQ (prm.displayValue(), 20.0);

    PrmSettings settings = labelled ("Cutoff", 20.0, 20000.0);
    // The text "0" is the constant 0, the middle of -1..1, so the shown value is 20 + 19980 * 0.5
    // = 10010.
    settings.inputA = "0";
    prm.setUp (settings);
    prm.evaluate();
    EXPECT_EQ (prmSource->value(), 0.0);
    EXPECT_EQ (prm.displayValue(), 10010.0);
}

// The bar is limited at 1 but not below 0. Output -1.2 shows -1, which would give 1.1 and is cut
// to 1; output 3 shows 20 and gives 1 - 2 = -1.
TEST_F (PrmFixture, AReversedBarFallsFromOneAtItsMaximum)
{
    PrmSettings settings = labelled ("Depth", 0.0, 10.0);
    settings.barMin = 10.0;
    settings.barMax = 0.0;
    prm.setUp (settings);
    struct Case
    {
        double output; // the shown value is 10 * (output + 1) / 2
        double bar;
    };
    for (const Case& c : {Case {0.0, 0.5}, Case {-1.2, 1.0}, Case {3.0, -1.0}, Case {1.0, 0.0}})
    {
        prmSource->setValue (c.output);
        EXPECT_NEAR (prm.barPosition(), c.bar, 1e-15) << c.output;
    }
}

TEST_F (PrmFixture, ANormalBarRisesFromZeroAndStopsAtOne)
{
    prm.setUp (labelled ("Depth", 0.0, 10.0)); // bar 0..10
    // Output 3 shows 20, twice the bar's range, and so tests the upper limit.
    for (double output : {-1.0, 0.0, 1.0, 3.0})
    {
        prmSource->setValue (output);
        const double shown = 10.0 * (output + 1.0) * 0.5;
        EXPECT_NEAR (prm.barPosition(), std::min (shown / 10.0, 1.0), 1e-15) << output;
    }
    PrmSettings flat = labelled ("Flat", 5.0, 5.0); // equal ends: scale 1
    prm.setUp (flat);
    EXPECT_EQ (prm.barPosition(), 0.0);
    prm.setUp (labelled ("Tiny", 0.0, 1e-310)); // ends a denormal apart count as equal
    prmSource->setValue (-1.0);                 // shown 0: 0 * (1 / 1e-310) would be a NaN
    EXPECT_EQ (prm.barPosition(), 0.0);
}

TEST_F (PrmFixture, MakingADisabledParameterVisibleCreatesItLabelledNull)
{
    EXPECT_FALSE (prm.isEnabled());
    // Showing a disabled module enables it with default settings instead of leaving it without a
    // label.
    prm.setVisible (true);
    EXPECT_TRUE (prm.isEnabled());
    EXPECT_TRUE (prm.isShown());
    EXPECT_EQ (prm.label(), Text ("NULL"));
    EXPECT_EQ (prm.functionKey(), Text ("a"));
    EXPECT_EQ (prm.inputA()->sourceText(), Text (""));
    EXPECT_EQ (prm.minValue(), 0.0);
}

TEST_F (PrmFixture, HidingKeepsTheParameterButShowsNoValue)
{
    // A label of "0" counts as no label, so label() answers "NULL" just as for a parameter created
    // by setVisible().
    prm.setUp (labelled ("0", 0.0, 1.0));
    prm.setVisible (true);
    EXPECT_EQ (prm.label(), Text ("NULL")); // the absent-value label
    prmSource->setValue (1.0);
    EXPECT_EQ (prm.displayValue(), 1.0);
    prm.setVisible (false);
    EXPECT_TRUE (prm.isEnabled());
    EXPECT_FALSE (prm.isShown());
    EXPECT_EQ (prm.displayValue(), 0.0);
}

TEST_F (PrmFixture, ADisabledParameterIsNotEvaluatedAndHidingKeepsItDisabled)
{
    // An evaluation would replace this with the -1 of "OFF", so finding 0.25 again proves that
    // nothing was written.
    prmSource->setValue (0.25);
    prm.evaluate();
    EXPECT_EQ (prmSource->value(), 0.25);
    prm.setVisible (false);
    EXPECT_FALSE (prm.isEnabled());
}

TEST_F (PrmFixture, SettingUpKeepsTheTextsAndFindsTheFormula)
{
    PrmSettings settings = labelled ("Mix", -1.0, 1.0);
    settings.inputA = "0.5";
    settings.inputB = "0.25";
    settings.functionKey = "a*b";
    settings.preLabel = "2";
    settings.unit = "%";
    settings.preUnit = "<";
    settings.postUnit = ">";
    settings.coreSet = true;
    prm.setUp (settings);
    // 0.5 * 0.25 = 0.125; falling back to the formula "a" would leave 0.5 instead.
    prm.evaluate();
    EXPECT_EQ (prmSource->value(), 0.125);
    EXPECT_EQ (prm.preLabel(), Text ("2"));
    EXPECT_EQ (prm.unit(), Text ("%"));
    EXPECT_EQ (prm.preUnit(), Text ("<"));
    EXPECT_EQ (prm.postUnit(), Text (">"));
    EXPECT_TRUE (prm.isCoreSet());
    EXPECT_TRUE (prm.isShown());
    // Keys are matched with their case, so "A*B" is unknown and the function becomes "a".
    prm.setFunction (Text ("A*B"));
    EXPECT_EQ (prm.functionKey(), Text ("a"));
}

TEST (LinkMixControls, EachMixControlTakesTheFirstShownParameterWithItsNumber)
{
    auto sources = makeCounted<ModSourceTable>();
    auto tables = makeCounted<ModFunctionTables>();
    std::vector<CountedRef<ProgramParameterModule>> parameters;
    for (int32_t n = 1; n <= 16; ++n)
    {
        const Text name = Text ("PRM") + Text (n);
        parameters.push_back (makeCounted<ProgramParameterModule> (name, tables, sources, sources->find (name)));
        parameters.back()->reset (false);
    }
    // The index is the position in the vector, one less than the number in the name: index 4 is
    // PRM5.
    auto define = [&] (size_t index, const char* preLabel, bool visible) {
        PrmSettings settings;
        settings.label = "Shown";
        settings.preLabel = preLabel;
        settings.visible = visible;
        parameters[index]->setUp (settings);
    };
    define (4, "2", true);
    define (6, "2", true);   // a later one for MIX2: not taken
    define (8, "1", false);  // not visible: not taken
    define (9, "1", true);
    define (11, "01", true); // not the decimal text of 1
    define (12, "9", true);  // no ninth mix control

    std::vector<CountedRef<ProgramControl>> controls;
    for (int32_t i = 0; i < 26; ++i)
    {
        controls.push_back (makeCounted<ProgramControl> (Text ("MIX"), -1.0, 1.0, Text ("Mix"), Text (""),
                                                         CountedRef<ModSource>(), 0.0, DirectionDisplay::hidden,
                                                         CountedRef<BlinkClock>()));
        // Starts from an index that no control should end with, so the -1 expected below must have
        // been written by the linking.
        controls.back()->setPrmIndex (3);
    }
    linkMixControls (controls, parameters);

    // Control 0 looks for the text "1": index 8 is hidden, so index 9 is taken. Control 1 looks
    // for "2" and stops at index 4.
    EXPECT_EQ (controls[0]->prmIndex(), 9);
    EXPECT_EQ (controls[1]->prmIndex(), 4);
    for (size_t i = 2; i < controls.size(); ++i)
        EXPECT_EQ (controls[i]->prmIndex(), -1) << i;
}

} // namespace prm_module_test
