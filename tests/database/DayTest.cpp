/*
 * Tests the Day value type, which holds a signed 64-bit count of days where 0 is 1970-01-01,
 * against its text form, its timestamps in seconds, its calendar parts and its arithmetic. Text is
 * checked in both directions, against fixed cases and against std::chrono's civil calendar, along
 * with what the lenient parser accepts and rejects. Other checks cover saturation at the int64
 * ends instead of overflow, ordering and hashing by number, and local dates under a scoped time
 * zone. JSON conversion is also tested, including that it throws DayFormatError on bad text.
 */
#include "database/Day.h"

#include "support/ScopedEnvironment.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdlib>
#include <limits>
#include <string>
#include <unordered_set>
#include <vector>

namespace quillbrook {
namespace {

// The two int64 ends probe saturation in timestamps, day and month arithmetic, and calendar parts.
constexpr std::int64_t int64Max = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t int64Min = std::numeric_limits<std::int64_t>::min();

// Parses a literal the test expects to be valid; on failure it records a non-fatal failure and
// falls back to Day(), so the rest of the test still runs.
Day day(const char *text)
{
    const auto parsed = Day::fromString(text);
    EXPECT_TRUE(parsed) << text;
    return parsed.value_or(Day());
}

TEST(DayTest, TextFormOfNumbers)
{
    struct Case {
        std::int64_t number;
        const char *text;
    };
    // Covers both sides of the epoch and the day after the century leap day 2000-02-29. It also
    // checks that years past 9999 are written in full and that year 0 keeps four digits.
    const std::vector<Case> cases = {
        {0, "1970-01-01"},      {-1, "1969-12-31"},     {1, "1970-01-02"},      {11017, "2000-03-01"},
        {19723, "2024-01-01"},  {19782, "2024-02-29"},  {-719162, "0001-01-01"}, {2932896, "9999-12-31"},
        {2932897, "10000-01-01"}, {-719163, "0000-12-31"},
    };
    for (const Case &c : cases) {
        // Each case is checked in both directions: number to text, then text back to the same
        // number.
        EXPECT_EQ(Day(c.number).description(), c.text) << c.number;
        const auto parsed = Day::fromString(c.text);
        ASSERT_TRUE(parsed) << c.text;
        EXPECT_EQ(parsed->number, c.number) << c.text;
    }
}

// Compares every day of several centuries, and a sample of the whole range that <chrono> covers,
// with the standard library's civil calendar.
TEST(DayTest, AgreesWithTheStandardCivilCalendar)
{
    using namespace std::chrono;
    // Reference checks for one day number, with year_month_day as the oracle for year, month,
    // month start, year start and round-trip text.
    const auto check = [](std::int64_t number) {
        const year_month_day civil{sys_days{days{number}}};
        const Day value(number);
        ASSERT_EQ(value.year(), int(civil.year())) << number;
        ASSERT_EQ(value.month(), int(unsigned(civil.month()))) << number;
        const std::string text = value.description();
        // A "-" is never a sign when reading, so only texts of years from 0 on read back.
        if (value.year() >= 0) {
            const auto parsed = Day::fromString(text);
            ASSERT_TRUE(parsed) << text;
            ASSERT_EQ(parsed->number, number) << text;
        }
        const year_month_day monthStart = civil.year() / civil.month() / 1;
        ASSERT_EQ(value.startOfMonth().number, sys_days(monthStart).time_since_epoch().count()) << text;
        ASSERT_EQ(value.startOfYear().number, sys_days(civil.year() / January / 1).time_since_epoch().count()) << text;
        const weekday dayOfWeek{sys_days{days{number}}};
        // c_encoding counts Sunday as 0, so adding 6 modulo 7 gives the distance from Monday. For
        // example, Sunday gives (0 + 6) % 7 = 6 and Monday gives 0, which matches weeks starting
        // on Monday.
        ASSERT_EQ(number - value.startOfWeek().number, (dayOfWeek.c_encoding() + 6) % 7) << text;
    };
    for (std::int64_t number = -25567; number <= 47482; ++number) // 1900-01-01 to 2099-12-31
        check(number);
    // year::min() and year::max() bound what <chrono> can represent, so the sampled span covers
    // its full range of about ±32767 years.
    const std::int64_t first = sys_days(year::min() / January / 1).time_since_epoch().count();
    const std::int64_t last = sys_days(year::max() / December / 31).time_since_epoch().count();
    for (std::int64_t number = first; number <= last; number += 9973)
        check(number);
}

TEST(DayTest, ParsesLenientlyWrittenDates)
{
    // Signs on fields, repeated or surrounding dashes and extra leading zeros are all tolerated,
    // and each form normalises to the same zero-padded text.
    for (const char *text : {"2024-01-05", "2024-1-5", "+2024-+01-+05", "2024--01--05", "-2024-01-05", "2024-01-05-",
                             "02024-01-05", "2024-0001-005", "---2024-01-05---"}) {
        const auto parsed = Day::fromString(text);
        ASSERT_TRUE(parsed) << text;
        EXPECT_EQ(parsed->description(), "2024-01-05") << text;
    }
    EXPECT_EQ(day("2024-02-29").description(), "2024-02-29");
    EXPECT_EQ(day("2000-02-29").description(), "2000-02-29");
}

TEST(DayTest, RejectsInvalidTexts)
{
    // Rejected inputs include impossible dates (1900 is not a leap year), too few or too many
    // fields, other separators and surrounding whitespace. Also rejected are signs inside a field,
    // hex or exponent digits, fullwidth digits, and a year past the unsigned 64-bit range.
    for (const char *text : {
             "2023-02-29", "1900-02-29", "2024-02-30", "2024-04-31", "2024-13-01", "2024-00-10", "2024-01-00",
             "2024-01-32", "2024-01", "2024-01-05-07", "2024-01-05T00:00", "2024/01/05", " 2024-01-05",
             "2024-01-05 ", "", "-", "---", "2024-+-05", "2024-++01-05", "2024-0x1-05", "2024-1e1-05",
             "２０２４-01-05", "2024-01-05\n", "18446744073709551617-01-01",
         })
        EXPECT_FALSE(Day::fromString(text)) << '"' << text << '"';
}

// The largest day whose start timestamp fits 64 bits is the day of the last 64-bit second.
// Texts beyond it, up to and past the 64-bit range of the year itself, yield no value.
TEST(DayTest, ParsingRejectsYearsBeyondTheTimestampRange)
{
    // Flooring int64Max seconds by 86400 gives the last day whose midnight still fits in 64 bits.
    const Day last = Day::fromTimestamp(int64Max);
    EXPECT_EQ(last.description(), "292277026596-12-04");
    const auto parsed = Day::fromString("292277026596-12-04");
    ASSERT_TRUE(parsed);
    EXPECT_EQ(*parsed, last);
    EXPECT_EQ(parsed->startTimestamp(), last.number * 86400);
    // One day later, that day's first second would already exceed int64Max, so the parser refuses
    // it rather than produce a Day whose timestamp saturates.
    for (const char *text : {"292277026596-12-05", "292277026597-01-01", "99999999999999-01-01",
                             "9223372036854775807-12-31", "9223372036854775808-01-01"})
        EXPECT_FALSE(Day::fromString(text)) << text;
    EXPECT_EQ(day("99999-12-31").description(), "99999-12-31");
}

TEST(DayTest, DayOfATimestamp)
{
    struct Case {
        std::int64_t seconds;
        std::int64_t number;
    };
    // The conversion floors rather than truncates: -1 second belongs to day -1. int64Min is not a
    // multiple of 86400, so its floor is one below the truncated quotient.
    const std::vector<Case> cases = {
        {0, 0},           {86399, 0},         {-1, -1},         {86400, 1},        {-86400, -1},
        {-86401, -2},     {1704067200, 19723}, {int64Max, int64Max / 86400}, {int64Min, int64Min / 86400 - 1},
    };
    for (const Case &c : cases)
        EXPECT_EQ(Day::fromTimestamp(c.seconds).number, c.number) << c.seconds;
}

TEST(DayTest, StartTimestampAndDate)
{
    EXPECT_EQ(Day(0).startTimestamp(), 0);
    EXPECT_EQ(Day(-1).startTimestamp(), -86400);
    EXPECT_EQ(day("2024-01-01").startTimestamp(), 1704067200);
    EXPECT_EQ(day("2024-01-01").date().time_since_epoch().count(), 1704067200);
    // Days beyond the 64-bit seconds saturate instead of overflowing.
    EXPECT_EQ(Day(int64Max).startTimestamp(), int64Max);
    // Midnight of the day after int64Max / 86400 would exceed int64Max, so the result clamps
    // there.
    EXPECT_EQ(Day(int64Max / 86400 + 1).startTimestamp(), int64Max);
    EXPECT_EQ(Day(int64Min).startTimestamp(), int64Min);
    // Truncating division rounds toward zero, so this day's midnight fits exactly and no clamping
    // happens.
    EXPECT_EQ(Day(int64Min / 86400).startTimestamp(), int64Min / 86400 * 86400);
}

TEST(DayTest, CalendarParts)
{
    struct Case {
        const char *day;
        const char *week;
        const char *month;
        const char *year;
    };
    // Weeks start on Monday. For example, Thursday 1970-01-01 maps back three days to 1969-12-29.
    const std::vector<Case> cases = {
        {"1970-01-01", "1969-12-29", "1970-01-01", "1970-01-01"}, // a Thursday
        {"2024-01-01", "2024-01-01", "2024-01-01", "2024-01-01"}, // a Monday
        {"2024-01-07", "2024-01-01", "2024-01-01", "2024-01-01"}, // a Sunday
        {"2024-02-29", "2024-02-26", "2024-02-01", "2024-01-01"},
        {"1969-12-28", "1969-12-22", "1969-12-01", "1969-01-01"},
        {"2024-12-31", "2024-12-30", "2024-12-01", "2024-01-01"},
    };
    for (const Case &c : cases) {
        const Day value = day(c.day);
        EXPECT_EQ(value.startOfWeek().description(), c.week) << c.day;
        EXPECT_EQ(value.startOfMonth().description(), c.month) << c.day;
        EXPECT_EQ(value.startOfYear().description(), c.year) << c.day;
    }
    EXPECT_EQ(day("2024-02-29").year(), 2024);
    EXPECT_EQ(day("2024-02-29").month(), 2);
}

TEST(DayTest, AddingMonthsKeepsTheDayOrTakesTheLastOfTheMonth)
{
    struct Case {
        const char *from;
        std::int64_t months;
        const char *to;
    };
    // Results that land past the end of the target month clamp to its last day. In the last case,
    // 1200 months is 100 years, and 2100 is not a leap year, so 02-29 becomes 02-28.
    const std::vector<Case> cases = {
        {"2024-01-31", 1, "2024-02-29"},  {"2023-01-31", 1, "2023-02-28"},  {"2024-02-29", -12, "2023-02-28"},
        {"2024-03-31", -1, "2024-02-29"}, {"2023-12-15", 1, "2024-01-15"},  {"2024-01-15", -13, "2022-12-15"},
        {"2024-05-31", 0, "2024-05-31"},  {"2024-08-31", 1, "2024-09-30"},  {"1970-01-31", -1, "1969-12-31"},
        {"2000-02-29", 1200, "2100-02-28"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(day(c.from).addingMonths(c.months).description(), c.to) << c.from << " + " << c.months;
    // Plain day arithmetic crosses the 2024 leap day in both directions.
    EXPECT_EQ(day("2024-02-28").addingDays(2).description(), "2024-03-01");
    EXPECT_EQ(day("2024-03-01").addingDays(-1).description(), "2024-02-29");
}

// Every number is a Day; nothing may overflow on the way (the sanitizer build checks that), and
// results that leave the 64-bit range stop at its ends.
TEST(DayTest, ExtremeNumbersSaturate)
{
    const Day top(int64Max);
    const Day bottom(int64Min);
    EXPECT_EQ(top.addingDays(1), top);
    EXPECT_EQ(bottom.addingDays(-1), bottom);
    // int64Max + int64Min is exactly -1, so a sum that fits is not clamped even when one operand
    // is extreme.
    EXPECT_EQ(top.addingDays(int64Min).number, -1);
    EXPECT_EQ(top.addingMonths(int64Max), top);
    EXPECT_EQ(bottom.addingMonths(int64Min), bottom);
    EXPECT_EQ(Day(0).addingMonths(int64Max), top);
    EXPECT_EQ(Day(0).addingMonths(int64Min), bottom);
    EXPECT_EQ(bottom.startOfWeek(), bottom);
    EXPECT_EQ(bottom.startOfMonth(), bottom);
    EXPECT_EQ(bottom.startOfYear(), bottom);
    EXPECT_LE(top.startOfYear(), top);
    EXPECT_GT(top.year(), 10'000'000'000'000'000);
    EXPECT_LT(bottom.year(), -10'000'000'000'000'000);
    // The extreme days still produce text and a valid month. Their years lie outside the range
    // that parsing accepts, so the text does not read back.
    for (const Day extreme : {top, bottom}) {
        const std::string text = extreme.description();
        EXPECT_GE(text.size(), 23u) << text;
        EXPECT_FALSE(Day::fromString(text)) << text;
        EXPECT_GE(extreme.month(), 1);
        EXPECT_LE(extreme.month(), 12);
    }
}

TEST(DayTest, OrderingAndHashFollowTheNumber)
{
    EXPECT_LT(Day(1), Day(2));
    EXPECT_GT(Day(2), Day(-2));
    EXPECT_LE(Day(3), Day(3));
    EXPECT_EQ(day("2024-1-5"), day("2024-01-05"));
    EXPECT_NE(Day(1), Day(2));
    // Day(2) and the parsed 1970-01-02 are the same value, so the set holds two elements.
    const std::unordered_set<Day> days = {Day(1), day("1970-01-02"), Day(2)};
    EXPECT_EQ(days.size(), 2u);
}

using support::TimeZone;

TEST(DayTest, TodayIsTheLocalDate)
{
    using namespace std::chrono;
    // 2024-03-04 22:30 UTC and 2024-03-05 03:00 UTC.
    const system_clock::time_point lateEvening = sys_days(2024y / March / 4) + hours(22) + minutes(30);
    const system_clock::time_point earlyMorning = sys_days(2024y / March / 5) + hours(3);
    {
        // In POSIX TZ notation the offset sign is inverted, so -2 means two hours ahead of UTC.
        const TimeZone zone("QBE-2"); // two hours east of UTC: already 00:30 on 5 March
        EXPECT_EQ(Day::today(lateEvening).description(), "2024-03-05");
    }
    {
        const TimeZone zone("QBW+5"); // five hours west of UTC: still 22:00 on 4 March
        EXPECT_EQ(Day::today(earlyMorning).description(), "2024-03-04");
        EXPECT_EQ(Day::today(lateEvening).description(), "2024-03-04");
    }
    {
        const TimeZone zone("UTC0");
        EXPECT_EQ(Day::today(earlyMorning).description(), "2024-03-05");
        const Day now = Day::today();
        // Under UTC the local day and the UTC day agree, except when midnight passes between the
        // two clock reads, hence the tolerance of one.
        const Day utc = Day::fromTimestamp(duration_cast<seconds>(system_clock::now().time_since_epoch()).count());
        EXPECT_LE(std::llabs(now.number - utc.number), 1);
    }
}

TEST(DayTest, JsonFormIsTheText)
{
    // A Day serialises as its text, not its number.
    EXPECT_EQ(nlohmann::json(Day(19723)).dump(), "\"2024-01-01\"");
    EXPECT_EQ(nlohmann::json("2024-1-5").get<Day>(), day("2024-01-05"));
    try {
        (void)nlohmann::json("2024-02-30").get<Day>();
        FAIL() << "no error";
    } catch (const DayFormatError &error) {
        EXPECT_EQ(error.description(), "Expected YYYY-MM-DD");
        EXPECT_STREQ(error.what(), "Expected YYYY-MM-DD");
    }
    // Non-string JSON fails in nlohmann's own type check before any Day parsing, so it throws
    // type_error and not DayFormatError.
    EXPECT_THROW((void)nlohmann::json(20240105).get<Day>(), nlohmann::json::type_error);
    EXPECT_THROW((void)nlohmann::json(nullptr).get<Day>(), nlohmann::json::type_error);
}

} // namespace
} // namespace quillbrook
