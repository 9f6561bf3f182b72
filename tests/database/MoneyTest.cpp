/*
 * Pins down roundedAmount, the rounding that Money applies when it is created. Amounts keep eight
 * decimals below an absolute value of ten million and two from there, halves go away from zero,
 * special values pass through and no negative zero comes out. Further tests check three more
 * rules. The constructor rounds, while direct field writes and JSON reading keep values as given.
 * Equality and std::hash treat -0 and 0 alike, and JSON reading requires both fields with the
 * right types.
 */
#include "database/Money.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>
#include <unordered_set>
#include <vector>

namespace quillbrook {
namespace {

TEST(MoneyTest, RoundsToEightDecimalsBelowTenMillionAndTwoFromThere)
{
    struct Case {
        double value;
        double rounded;
    };
    // Worked example: 10000000.006 scaled by 100 is about 1000000000.6, which rounds to 1000000001
    // and gives 10000000.01. 9999999.999999999 at eight decimals rounds up to exactly 10000000.
    const std::vector<Case> cases = {
        {0.000000004, 0},
        {0.000000006, 0.00000001},
        {1.123456789, 1.12345679},
        {-1.123456789, -1.12345679},
        {0.1 + 0.2, 0.3},
        {9999999.5, 9999999.5},
        {9999999.123456789, 9999999.12345679},
        {9999999.999999999, 10000000},
        // The boundary: exactly 10000000 takes two decimals.
        {10000000, 10000000},
        {-10000000, -10000000},
        {10000000.004, 10000000},
        {10000000.006, 10000000.01},
        {-10000000.006, -10000000.01},
        {10000000.123456789, 10000000.12},
        {123456789012.345678, 123456789012.35},
        // Halves go away from zero (not to even) when the scaled product is exactly x.5.
        {12345678.125, 12345678.13},
        {-12345678.125, -12345678.13},
        {20000000.625, 20000000.63},
        {-20000000.625, -20000000.63},
        {20000000.375, 20000000.38},
        {0.000000005, 0.00000001},  // 0.5 after scaling
        {0.000000025, 0.00000003},  // 2.5 after scaling
        {-0.000000025, -0.00000003},
        {0.123456785, 0.12345679},
        // The rule works on the binary value: 0.000000015 is a little below 1.5e-8 and scales to
        // 1.4999999999999998.
        {0.000000015, 0.00000001},
    };
    // Hexfloat output shows the exact binary value of a failing input, which decides the halves
    // cases.
    for (const Case &c : cases)
        EXPECT_EQ(roundedAmount(c.value), c.rounded) << std::hexfloat << c.value;
}

TEST(MoneyTest, RoundingOfSpecialValues)
{
    // NaN and both infinities come back as they went in.
    EXPECT_TRUE(std::isnan(roundedAmount(std::numeric_limits<double>::quiet_NaN())));
    EXPECT_EQ(roundedAmount(std::numeric_limits<double>::infinity()), std::numeric_limits<double>::infinity());
    EXPECT_EQ(roundedAmount(-std::numeric_limits<double>::infinity()), -std::numeric_limits<double>::infinity());
    // Huge amounts have no fractional digits left; scaling them must not turn them infinite.
    EXPECT_EQ(roundedAmount(std::numeric_limits<double>::max()), std::numeric_limits<double>::max());
    EXPECT_EQ(roundedAmount(std::numeric_limits<double>::lowest()), std::numeric_limits<double>::lowest());
    // Tiny negative noise becomes a plain zero, never -0.
    EXPECT_FALSE(std::signbit(roundedAmount(-0.000000004)));
    EXPECT_FALSE(std::signbit(roundedAmount(-0.0)));
}

TEST(MoneyTest, CreationRoundsAndFieldsStoreUnchanged)
{
    // -12.499999999999 scaled by 1e8 is -1249999999.9999, which rounds to -1250000000, that is
    // -12.5.
    Money money(-12.499999999999, "EUR");
    EXPECT_EQ(money.amount, -12.5);
    EXPECT_EQ(money.currency, "EUR");
    // Assigning the field bypasses rounding; only construction rounds.
    money.amount = 0.123456789123;
    EXPECT_EQ(money.amount, 0.123456789123);
    // The currency text is stored verbatim: empty, lower case or with trailing spaces alike.
    EXPECT_EQ(Money(1, "").currency, "");
    EXPECT_EQ(Money(1, "eur ").currency, "eur ");
}

TEST(MoneyTest, EqualityAndHash)
{
    // Equal because the constructor rounds 1.500000001 (150000000.1 after scaling) down to 1.5.
    EXPECT_EQ(Money(1.5, "EUR"), Money(1.500000001, "EUR"));
    EXPECT_NE(Money(1.5, "EUR"), Money(1.5, "USD"));
    EXPECT_NE(Money(1.5, "EUR"), Money(1.51, "EUR"));
    // Built by field assignment because the constructor would turn -0 into plain 0.
    Money negativeZero;
    negativeZero.amount = -0.0;
    negativeZero.currency = "EUR";
    const Money zero(0, "EUR");
    EXPECT_EQ(negativeZero, zero);
    EXPECT_EQ(std::hash<Money>()(negativeZero), std::hash<Money>()(zero));
    // Zero and negative zero collapse into one entry; the USD zero stays apart, so two remain.
    const std::unordered_set<Money> set = {zero, negativeZero, Money(0, "USD")};
    EXPECT_EQ(set.size(), 2u);
}

TEST(MoneyTest, JsonForm)
{
    EXPECT_EQ(nlohmann::json(Money(-12.5, "EUR")).dump(), R"({"amount":-12.5,"currency":"EUR"})");
    const auto read = nlohmann::json::parse(R"({"currency":"CHF","amount":0.123456789123})").get<Money>();
    EXPECT_EQ(read.amount, 0.123456789123); // read as stored, not rounded
    EXPECT_EQ(read.currency, "CHF");
    // A missing currency throws; an amount given as text throws type_error in particular.
    EXPECT_THROW((void)nlohmann::json::parse(R"({"amount":1})").get<Money>(), nlohmann::json::exception);
    EXPECT_THROW((void)nlohmann::json::parse(R"({"amount":"1","currency":"EUR"})").get<Money>(),
                 nlohmann::json::type_error);
}

} // namespace
} // namespace quillbrook
