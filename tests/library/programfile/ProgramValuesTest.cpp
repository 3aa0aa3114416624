/*
 * Checks how the text of a child element becomes a number, flag, text, decibel factor or sample
 * count, and how a sample count becomes microseconds again. A table row is wrapped into a small
 * S/T document, parsed like a file and handed to the reader functions, with the row's text traced
 * so that a failure names it. Reading and writing meet in the last test, which demands that
 * written times give back the same sample counts.
 */
#include "library/programfile/ProgramValues.h"

#include "foundation/XmlDocument.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace program_values_test
{
using namespace program_values;

// A section S holding one child T with the given value, parsed like a file.
struct Section
{
    // Owns the nodes that section points into, so a node() reference is good only while this
    // Section lives.
    XmlDocument document;
    const XmlNode* section = nullptr;

    explicit Section (const std::string& value)
    {
        // The value goes in unescaped, so it must not hold markup.
        const std::string text = "<S><T>" + value + "</T></S>";
        section = document.parseText (Text (text.c_str()))->findChild ("S");
    }
    const XmlNode& node() const { return *section; }
};

// One leaf text and what three readers make of it; shortValue is the low 16 bits of wholeNumber,
// not a saturated value.
struct NumberCase
{
    const char* value;
    double number;
    int32_t wholeNumber;
    int16_t shortValue;
};

TEST (ProgramValues, NumbersThatAreNotFiniteReadAsZeroAndWholeNumbersSaturate)
{
    // A decimal comma counts as a point, and whole numbers are cut toward zero: -2.7 gives -2. The
    // lowest int32_t has 16 zero low bits, hence the short 0 for -1e20.
    const NumberCase cases[] = {
        {"1.5", 1.5, 1, 1},
        {" 2,75 ", 2.75, 2, 2},
        {"-2.7", -2.7, -2, -2},
        {"abc", 0.0, 0, 0},
        {"inf", 0.0, 0, 0},
        {"-inf", 0.0, 0, 0},
        {"nan", 0.0, 0, 0},
        {"1e999", 0.0, 0, 0},
        {"1e20", 1e20, 2147483647, -1},  // the low 16 bits of 0x7FFFFFFF
        {"-1e20", -1e20, -2147483647 - 1, 0},
        {"70000", 70000.0, 70000, 4464}, // 70000 - 65536
        {" 0 ", 0.0, 0, 0},
    };
    for (const NumberCase& c : cases)
    {
        SCOPED_TRACE (c.value);
        const Section s (c.value);
        EXPECT_EQ (readNumber (s.node(), "T"), c.number);
        EXPECT_EQ (readWholeNumber (s.node(), "T"), c.wholeNumber);
        EXPECT_EQ (readShort (s.node(), "T"), c.shortValue);
    }
}

TEST (ProgramValues, OnlyABareZeroIsAbsentAndTheOrFormsThenGiveTheirFallback)
{
    struct Case
    {
        const char* document;
        bool present;
    };
    // Only the unpadded "0" counts as a missing value; the spaces in " 0 " make it a real zero.
    const Case cases[] = {
        {"<S><T> 0 </T></S>", true},
        {"<S><T>0</T></S>", false},
        {"<S><T></T></S>", true}, // an empty value is a value
        {"<S></S>", false},
        {"<S><t>5</t></S>", true}, // names match in any case
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE (c.document);
        XmlDocument document;
        const XmlNode& s = *document.parseText (c.document)->findChild ("S");
        EXPECT_EQ (isPresent (s, "T"), c.present);
        // Compares in both directions: the fallback must appear when T is absent and must not when
        // it is present. This works because no present row reads as one of the fallbacks.
        EXPECT_EQ (readNumberOr (s, "T", -7.5) == -7.5, ! c.present);
        EXPECT_EQ (readWholeNumberOr (s, "T", -7) == -7, ! c.present);
        EXPECT_EQ (readIntegerOr (s, "T", -7) == -7, ! c.present);
        EXPECT_EQ (readShortOr (s, "T", int16_t (-7)) == -7, ! c.present);
        EXPECT_EQ (readTextOr (s, "T", "ON") == "ON", ! c.present);
        EXPECT_EQ (readDecibelFactorOr (s, "T", 0.25) == 0.25, ! c.present);
        EXPECT_EQ (readMicrosAsSamplesOr (s, "T", 44100, -3) == -3, ! c.present);
    }
}

TEST (ProgramValues, TextsAreTrimmedAndIntegersAreDecimalAndSaturated)
{
    // The temporary Section lives until the end of the full expression, long enough for the read.
    EXPECT_EQ (readText (Section ("  LFO1 ").node(), "T"), "LFO1");
    EXPECT_EQ (readText (Section ("0").node(), "T"), "");
    EXPECT_EQ (readText (Section (" 0 ").node(), "T"), "0");

    // Integer reading stops at the first character that is not a digit, so "1e5" is 1, while
    // readWholeNumber understands the exponent.
    EXPECT_EQ (readInteger (Section (" 12abc").node(), "T"), 12);
    EXPECT_EQ (readInteger (Section ("1e5").node(), "T"), 1);
    EXPECT_EQ (readInteger (Section ("99999999999").node(), "T"), std::numeric_limits<int32_t>::max());
    EXPECT_EQ (readInteger (Section ("-99999999999").node(), "T"), std::numeric_limits<int32_t>::min());
}

TEST (ProgramValues, ProgramFlagsNeedAValueAboveZeroSectionFlagsAnyValueButZero)
{
    struct Case
    {
        const char* value;
        bool flag;
        bool sectionFlag;
    };
    // 0.5 is set in both columns, so the value is not cut to a whole number before the test. Texts
    // without a finite number read as zero and clear both flags.
    const Case cases[] = {
        {"1", true, true}, {"0.5", true, true}, {"-1", false, true}, {" 0 ", false, false},
        {"0", false, false}, {"nan", false, false}, {"inf", false, false}, {"yes", false, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE (c.value);
        const Section s (c.value);
        EXPECT_EQ (readFlag (s.node(), "T"), c.flag);
        EXPECT_EQ (readSectionFlag (s.node(), "T"), c.sectionFlag);
    }
}

TEST (ProgramValues, DecibelValuesBecomeFactorsAndUnusableOnesAreZeroDecibels)
{
    struct Case
    {
        const char* value;
        double factor;
    };
    // The factor is 10^(dB/20), so 20 dB gives 10. An unusable value gives 1.0, which leaves a
    // level unchanged instead of muting it.
    const Case cases[] = {
        {"20", 10.0},
        {"-6", std::pow (10.0, -6.0 / 20.0)},
        {"-6,5", std::pow (10.0, -6.5 / 20.0)},
        {" 0 ", 1.0},
        {"1e-310", 1.0},  // a denormal dB value
        {"1e999", 1.0},   // no number
        {"nan", 1.0},
        {"7000", 1.0},    // 10^350 is beyond the double range
        {"-7000", 0.0},   // far below the quietest double: silence, as asked
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE (c.value);
        EXPECT_DOUBLE_EQ (readDecibelFactor (Section (c.value).node(), "T"), c.factor);
    }
}

TEST (ProgramValues, MicrosecondsBecomeTruncatedSamplesForPositiveTimesOnly)
{
    struct Case
    {
        const char* value;
        int32_t rateHz;
        int32_t samples;
    };
    // Samples are whole microseconds * rate / 1000000, cut down. Values of zero or below come back
    // unscaled, as -5 shows.
    const Case cases[] = {
        {"5000", 44100, 220},    // 220.5 truncated
        {"1000", 48000, 48},
        {"4988.66", 44100, 219}, // the fraction goes before the rate is applied
        {"-5", 48000, -5},
        {" 0 ", 48000, 0},
        {"1e20", 48000, 103079215}, // 2147483647 us
        {"inf", 48000, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE (c.value);
        EXPECT_EQ (readMicrosAsSamples (Section (c.value).node(), "T", c.rateHz), c.samples);
    }
}

TEST (ProgramValues, WrittenTimesAreWholeMicrosecondsThatReadBackAsTheSameSamples)
{
    struct Case
    {
        int32_t rateHz;
        int32_t samples;
        const char* written;
    };
    // Rounding up makes up for the reader's cut: 4989 us at 44100 Hz is 220.01 samples and reads
    // as 220, while 4988 us would read as 219.
    const Case cases[] = {
        {44100, 220, "4989"},   // 4988.66 rounded up
        {44100, 4096, "92880"}, // 92879.8 rounded up
        {44100, -1, "-1"},
        {44100, 0, "0"},
        {0, 300, "300"},        // no rate: the count itself
        {48000, 48, "1000"},    // exact stays exact
        {44100, 2147483647, "48695774309"}, // beyond 32 bits
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE (c.samples);
        const std::unique_ptr<XmlNode> leaf = microsNode (c.rateHz, c.samples);
        EXPECT_EQ (leaf->text(), c.written);
        EXPECT_FALSE (leaf->hasChildren());
    }

    // Every count of a sweep, at rates up to 1 MHz, survives a save and a load.
    XmlNode section ("S");
    // One tree serves the whole sweep; section owns the leaf, and only its text changes.
    XmlNode* leaf = section.addChild (XmlNode::fromText ("T"))->addChild (XmlNode::fromText (""));
    // Above 1 MHz a sample is shorter than a microsecond, so neighbouring counts could no longer
    // be told apart.
    for (const int32_t rateHz : {1, 8000, 22050, 44100, 48000, 88200, 96000, 176400, 192000, 384000, 999999, 1000000})
    {
        // Each count is tried up to 5000, then steps of 997 keep the sweep short.
        for (int32_t samples = -3; samples < 2000000; samples += samples < 5000 ? 1 : 997)
        {
            const int64_t micros = samplesAsMicros (rateHz, samples);
            // The reader saturates at 32 bits, so longer times cannot survive. At 1 Hz, 2147
            // samples are 2147000000 us and fit; 2148 do not.
            if (micros > std::numeric_limits<int32_t>::max())
                break;
            leaf->setText (wholeNumberText (micros));
            // An assertion that ends the test keeps one broken rate from reporting thousands of
            // failures.
            ASSERT_EQ (readMicrosAsSamples (section, "T", rateHz), samples) << rateHz << " Hz, written " << micros;
        }
    }
}

} // namespace program_values_test
