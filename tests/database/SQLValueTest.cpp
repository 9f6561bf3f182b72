/*
 * Pins down how SQLValue converts between SQLite's kinds and how it compares and hashes. intValue
 * and doubleValue accept a text only when the whole text is one number in range, and they give 0
 * for anything else, including blobs and null. dataValue yields only non-empty blobs. Equality
 * needs the same kind and payload, reals compare as doubles, and the hash agrees with equality so
 * values can serve as keys in unordered containers.
 */
#include "database/SQLValue.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <unordered_set>
#include <vector>

namespace quillbrook {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInfinity = std::numeric_limits<double>::infinity();

TEST(SQLValueTest, IntValueReadsIntegersAndDecimalTextsOnly)
{
    // An integer text may carry one sign and leading zeros. One step past either end of the 64-bit
    // range, a blank, a decimal point or a lone sign gives 0. Reals are cut toward zero, so -2.9
    // gives -2. 9223372036854774784.0, the largest double below 2^63, still converts, while 2^63
    // itself, -1e19, NaN and both infinities give 0.
    const std::vector<std::pair<SQLValue, std::int64_t>> cases = {
        {SQLValue::integer(-7), -7},
        {SQLValue::text("42"), 42},
        {SQLValue::text("+42"), 42},
        {SQLValue::text("-42"), -42},
        {SQLValue::text("007"), 7},
        {SQLValue::text("9223372036854775807"), INT64_MAX},
        {SQLValue::text("-9223372036854775808"), INT64_MIN},
        {SQLValue::text("9223372036854775808"), 0},
        {SQLValue::text("-9223372036854775809"), 0},
        {SQLValue::text(" 42"), 0},
        {SQLValue::text("42 "), 0},
        {SQLValue::text("4x"), 0},
        {SQLValue::text("4.0"), 0},
        {SQLValue::text("+"), 0},
        {SQLValue::text("-"), 0},
        {SQLValue::text("+-1"), 0},
        {SQLValue::text(""), 0},
        {SQLValue::real(-2.9), -2},
        {SQLValue::real(2.9), 2},
        {SQLValue::real(9223372036854774784.0), 9223372036854774784},
        {SQLValue::real(-9223372036854775808.0), INT64_MIN},
        {SQLValue::real(9223372036854775808.0), 0},
        {SQLValue::real(-1e19), 0},
        {SQLValue::real(kNaN), 0},
        {SQLValue::real(kInfinity), 0},
        {SQLValue::real(-kInfinity), 0},
        {SQLValue::blob({'4', '2'}), 0},
        {SQLValue::null(), 0},
    };
    for (const auto &[value, expected] : cases) {
        // The trace shows the kind as its number, plus the text or the real, so a failing entry
        // can be found in the list.
        SCOPED_TRACE(::testing::PrintToString(static_cast<int>(value.kind())) + " " +
                     (value.ifText() ? *value.ifText() : value.ifReal() ? std::to_string(*value.ifReal()) : ""));
        EXPECT_EQ(value.intValue(), expected);
    }
}

TEST(SQLValueTest, DoubleValueReadsWholeCLocaleNumbers)
{
    // Only a whole number in decimal or exponent form converts. Surrounding blanks, a decimal
    // comma, an inner zero byte, an overflow such as 1e999, and the words inf and nan all give 0,
    // as do blobs and null.
    const std::vector<std::pair<SQLValue, double>> cases = {
        {SQLValue::integer(-3), -3.0},
        {SQLValue::real(-12.125), -12.125},
        {SQLValue::text("12.50"), 12.5},
        {SQLValue::text("-1e3"), -1000.0},
        {SQLValue::text("+.5"), 0.5},
        {SQLValue::text(""), 0},
        {SQLValue::text(" 1"), 0},
        {SQLValue::text("1 "), 0},
        {SQLValue::text("1,5"), 0},
        {SQLValue::text("abc"), 0},
        {SQLValue::text(std::string("1\0" "5", 3)), 0},
        {SQLValue::text("1e999"), 0},
        {SQLValue::text("inf"), 0},
        {SQLValue::text("nan"), 0},
        {SQLValue::blob({'1'}), 0},
        {SQLValue::null(), 0},
    };
    for (const auto &[value, expected] : cases) {
        SCOPED_TRACE(value.ifText() ? *value.ifText() : std::string());
        EXPECT_EQ(value.doubleValue(), expected);
    }
}

TEST(SQLValueTest, DataValueGivesOnlyNonEmptyBlobs)
{
    EXPECT_EQ(SQLValue::blob({0x00, 0x01}).dataValue(), (SQLValue::Blob{0x00, 0x01}));
    // An empty blob gives nullopt just like a text or null does, so a caller cannot tell it apart
    // from no blob.
    EXPECT_EQ(SQLValue::blob({}).dataValue(), std::nullopt);
    EXPECT_EQ(SQLValue::text("ab").dataValue(), std::nullopt);
    EXPECT_EQ(SQLValue::null().dataValue(), std::nullopt);
}

TEST(SQLValueTest, EqualityAndHashFollowKindAndPayload)
{
    EXPECT_EQ(SQLValue(), SQLValue::null());
    EXPECT_NE(SQLValue::integer(1), SQLValue::real(1.0));
    EXPECT_NE(SQLValue::text("a"), SQLValue::blob({'a'}));
    EXPECT_NE(SQLValue::blob({}), SQLValue::null());
    EXPECT_NE(SQLValue::text(""), SQLValue::null());
    // NaN never equals itself, yet 0.0 equals -0.0. The two zeros must therefore hash alike, or
    // the unordered set below would keep both.
    EXPECT_NE(SQLValue::real(kNaN), SQLValue::real(kNaN));
    EXPECT_EQ(SQLValue::real(0.0), SQLValue::real(-0.0));
    EXPECT_EQ(std::hash<SQLValue>{}(SQLValue::real(0.0)), std::hash<SQLValue>{}(SQLValue::real(-0.0)));

    const std::unordered_set<SQLValue> set = {SQLValue::integer(1), SQLValue::real(1.0), SQLValue::text("1"),
                                              SQLValue::blob({'1'}), SQLValue::null(), SQLValue::integer(1),
                                              SQLValue::real(-0.0), SQLValue::real(0.0)};
    // Eight values go in. The second integer(1) and the second zero real fall together with their
    // twins, which leaves 6: integer 1, real 1.0, text and blob "1", null and zero stay apart.
    EXPECT_EQ(set.size(), 6u);
    EXPECT_TRUE(set.contains(SQLValue::text("1")));
    EXPECT_FALSE(set.contains(SQLValue::text("2")));
}

} // namespace
} // namespace quillbrook
