// The CLAP plug-in's parameter names and texts: the panel's names, text in
// the panel's units (the level's dB, the gains' dB with 0.5 at 0 dB, the
// effect's display for the value it holds) and the value each text stands
// for, in the C locale whatever the host's.
#include "clap/ClapParameters.h"
#include "tests/support/CommaLocale.h"

#include <gtest/gtest.h>

#include <cmath>

namespace clap_parameters_test
{

using zorvan_clap::ParameterView;
using zorvan_clap::ValueScale;

ParameterView viewOf (ValueScale scale, double value = 0.0, std::string shown = {}, std::string unit = {})
{
    ParameterView view;
    view.name = "any";
    view.scale = scale;
    view.value = value;
    view.shown = std::move (shown);
    view.unit = std::move (unit);
    return view;
}

TEST (ClapParameters, aControlTheProgramDoesNotNameIsListedByItsNumber)
{
    EXPECT_EQ (zorvan_clap::parameterName (0, "Level"), "Level");
    EXPECT_EQ (zorvan_clap::parameterName (1, "Mix 2"), "Control 2");
    EXPECT_EQ (zorvan_clap::parameterName (1, "  Mix 2 "), "Control 2");
    EXPECT_EQ (zorvan_clap::parameterName (3, ""), "Control 4");
    EXPECT_EQ (zorvan_clap::parameterName (1, "Mix 3"), "Mix 3"); // another control's label is a name
    EXPECT_EQ (zorvan_clap::parameterName (8, "Gain in"), "Gain in");
}

TEST (ClapParameters, theScaleFollowsWhatTheEffectShows)
{
    struct Case
    {
        int32_t index;
        const char* unit;
        const char* shown;
        double value;
        ValueScale scale;
    };
    const Case cases[] = {
        { 0, "dB", "0.000", 1.0, ValueScale::levelDb },
        { 0, "dB", "-12.041", 0.25, ValueScale::levelDb },
        { 0, "dB", "-192.640", 0.0, ValueScale::levelDb },
        { 0, "dB", "-3.000", 0.25, ValueScale::plain }, // a program's own mapping onto dB
        { 0, "", "0.500", 0.5, ValueScale::plain },
        { 1, "Hz", "0.500", 0.5, ValueScale::plain },
        { 8, "dB", "-6.021", 0.5, ValueScale::gainDb }, // the gain stage: the panel shows twice the value
        { 9, "dB", "", 0.0, ValueScale::gainDb }, // before the boot
        { 9, "", "0.000", 0.0, ValueScale::plain },
    };
    for (const Case& entry : cases)
    {
        SCOPED_TRACE (std::to_string (entry.index) + " " + entry.unit + " " + entry.shown);
        EXPECT_EQ (zorvan_clap::scaleOf (entry.index, entry.unit, entry.shown, entry.value), entry.scale);
    }
}

TEST (ClapParameters, textsAreInThePanelsUnitsAndReadBackToTheirValues)
{
    struct Case
    {
        ParameterView view;
        double value;
        const char* text;
    };
    const Case cases[] = {
        { viewOf (ValueScale::levelDb), 1.0, "0.00 dB" },
        { viewOf (ValueScale::levelDb), 0.5, "-6.02 dB" },
        { viewOf (ValueScale::levelDb), 0.0, "-inf dB" },
        { viewOf (ValueScale::gainDb), 0.5, "0.00 dB" },
        { viewOf (ValueScale::gainDb), 1.0, "6.02 dB" },
        { viewOf (ValueScale::gainDb), 0.25, "-6.02 dB" },
        { viewOf (ValueScale::plain, 0.5, "0.500", "Hz"), 0.5, "0.500 Hz" }, // the value held: the effect's display
        { viewOf (ValueScale::plain, 0.5, "0.500", "Hz"), 0.25, "0.250" }, // another value: itself
        { viewOf (ValueScale::plain), 0.125, "0.125" },
    };
    testing_support::CommaLocale comma; // a host's locale with a decimal comma
    for (const Case& entry : cases)
    {
        SCOPED_TRACE (entry.text);
        EXPECT_EQ (zorvan_clap::textOfValue (entry.view, entry.value), entry.text);
        const std::optional<double> back = zorvan_clap::valueOfText (entry.view, entry.text);
        ASSERT_TRUE (back.has_value ());
        EXPECT_NEAR (*back, entry.value, 1e-3);
    }
}

TEST (ClapParameters, textsAreReadWithOrWithoutTheirUnitAndHeldToTheRange)
{
    const ParameterView level = viewOf (ValueScale::levelDb);
    const ParameterView gain = viewOf (ValueScale::gainDb);
    const ParameterView rate = viewOf (ValueScale::plain, 0.5, "0.500", "Hz");
    EXPECT_NEAR (*zorvan_clap::valueOfText (level, "-6.0206"), 0.5, 1e-6);
    EXPECT_NEAR (*zorvan_clap::valueOfText (level, "  -6.0206 db "), 0.5, 1e-6);
    EXPECT_EQ (*zorvan_clap::valueOfText (level, "+12 dB"), 1.0); // held to 0..1
    EXPECT_EQ (*zorvan_clap::valueOfText (level, "-\xe2\x88\x9e dB"), 0.0);
    EXPECT_NEAR (*zorvan_clap::valueOfText (gain, "0"), 0.5, 1e-9);
    EXPECT_EQ (*zorvan_clap::valueOfText (gain, "+60 dB"), 1.0);
    EXPECT_NEAR (*zorvan_clap::valueOfText (rate, "0.75 Hz"), 0.75, 1e-9);
    EXPECT_EQ (*zorvan_clap::valueOfText (rate, "7"), 1.0);
    EXPECT_EQ (*zorvan_clap::valueOfText (rate, "-1"), 0.0);
    for (const char* refused : { "", "dB", "loud", "0.5 kHz", "nan", "inf", "1e999", "0,5" })
    {
        SCOPED_TRACE (refused);
        EXPECT_FALSE (zorvan_clap::valueOfText (rate, refused).has_value ());
    }
    EXPECT_FALSE (zorvan_clap::valueOfText (rate, "-inf").has_value ()); // silence only on a dB scale
    EXPECT_FALSE (zorvan_clap::valueOfText (level, "-6 Hz").has_value ());
}

} // namespace clap_parameters_test
