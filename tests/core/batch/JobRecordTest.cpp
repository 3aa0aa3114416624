/*
 * Checks the record that carries a batch job as texts under keys: how a number is read from a
 * text, and how values are stored under a selected key, read back and cleared.
 */
#include "core/batch/JobRecord.h"

#include <gtest/gtest.h>

#include <limits>
#include <optional>

namespace job_record_test
{

TEST (JobRecord, NumbersAreTheLeadingDecimalDigits)
{
    struct Case
    {
        const char* text;
        std::optional<int32_t> number;
    };
    // Blanks before the sign are skipped, but a blank between sign and digit gives no number.
    // Eleven nines stop at the int32_t limit of their sign instead of wrapping.
    const Case cases[] = {
        {"17", 17},
        {"  42 ", 42},
        {"-3x", -3},
        {"+5", 5},
        {"12abc", 12},
        {"0", 0},
        {"abc", std::nullopt},
        {"", std::nullopt},
        {" - 4", std::nullopt},
        {"99999999999", std::numeric_limits<int32_t>::max()},
        {"-99999999999", std::numeric_limits<int32_t>::min()},
    };
    for (const Case& row : cases)
    {
        SCOPED_TRACE (row.text);
        EXPECT_EQ (leadingNumber (Text (row.text)), row.number);
    }
}

TEST (JobRecord, KeysMatchTrimmedInUpperCaseAndClearingForgetsThem)
{
    JobRecord record;
    record.selectKey (Text (" newProgram "));
    record.setSelectedValue (Text ("0"));
    EXPECT_EQ (record.value (Text ("NEWPROGRAM")), "0"); // "0" is kept, not taken for absent
    EXPECT_EQ (record.number (Text ("NEWPROGRAM")), 0);
    record.selectKey (Text ("NEXTSTEP"));
    record.setSelectedValue (Text ("READPROGRAM"));
    EXPECT_EQ (record.selectedValue(), "READPROGRAM");
    // OLDPROGRAM was never selected. An absent key reads as empty text and as no number, which
    // numberOrZero turns into 0, so a caller that must tell absent from "0" needs number().
    EXPECT_EQ (record.value (Text ("OLDPROGRAM")), "");
    EXPECT_EQ (record.number (Text ("OLDPROGRAM")), std::nullopt);
    EXPECT_EQ (record.numberOrZero (Text ("OLDPROGRAM")), 0);

    record.setMessage (Text ("LOADED: x"));
    record.clear();
    EXPECT_EQ (record.value (Text ("NEXTSTEP")), "");
    EXPECT_EQ (record.value (Text ("NEWPROGRAM")), "");
    EXPECT_EQ (record.message(), "LOADED: x"); // the message is the last step's until the next one runs
}

} // namespace job_record_test
