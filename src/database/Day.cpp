/*
 * Maps day numbers to and from proleptic Gregorian dates for Day: it parses and prints
 * "YYYY-MM-DD", finds the local date of an instant, and steps by days, weeks, months and years.
 * Calendar conversions go through daysFromCivil and civilFromDays, which work in 128-bit integers.
 * Results come back to 64 bits through clamped(), so stepping past either end of the 64-bit range
 * saturates instead of overflowing.
 */
#include "database/Day.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <limits>
#include <vector>

namespace quillbrook {

namespace {

// Calendar arithmetic runs in 128 bits so that no 64-bit day number or year, and no number of
// months added to it, can overflow on the way; results are brought back into 64 bits at the end.
using Wide = __int128;

constexpr std::int64_t secondsPerDay = 86400;
constexpr std::int64_t int64Max = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t int64Min = std::numeric_limits<std::int64_t>::min();
// The days whose start timestamp fits 64 bits.
constexpr std::int64_t firstDayInRange = int64Min / secondsPerDay;
constexpr std::int64_t lastDayInRange = int64Max / secondsPerDay;

struct Civil {
    Wide year;
    int month; // 1-12
    int day;   // 1-31
};

// C++ division truncates toward zero, so one is taken off when there is a remainder and the signs
// differ: -1 / 400 gives 0 - 1 = -1, while -400 / 400 stays -1.
Wide floorDivide(Wide a, Wide b) { return a / b - (a % b != 0 && (a < 0) != (b < 0)); }

// Saturates at the ends of the 64-bit range; each 128-bit result passes through here before it
// becomes a Day.
std::int64_t clamped(Wide value)
{
    if (value > int64Max)
        return int64Max;
    if (value < int64Min)
        return int64Min;
    return static_cast<std::int64_t>(value);
}

bool isLeapYear(Wide year) { return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0); }

// Callers keep month within 1-12, since it indexes the table directly.
int daysInMonth(Wide year, int month)
{
    static constexpr int lengths[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && isLeapYear(year) ? 29 : lengths[month - 1];
}

// Days since 1970-01-01 of a date in the proleptic Gregorian calendar (years counted
// astronomically: year 0 is 1 BC). Eras of 400 years make the count exact for every year.
Wide daysFromCivil(Wide year, int month, int day)
{
    // January and February count as the end of the previous year, so that a leap day is the last
    // day of its shifted year. Trace for 1970-01-01: year 1969, era 4, yearOfEra 369, dayOfYear
    // 306, dayOfEra 135080, and 4 * 146097 + 135080 - 719468 = 0.
    year -= month <= 2;
    const Wide era = floorDivide(year, 400);
    const Wide yearOfEra = year - era * 400;                                      // [0, 399]
    // Days before the shifted month, counted from 1 March: March gives 0, April (153 + 2) / 5 =
    // 31, May 308 / 5 = 61.
    const Wide dayOfYear = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1; // from 1 March
    const Wide dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146097 + dayOfEra - 719468;
}

Civil civilFromDays(std::int64_t number)
{
    // The inverse of daysFromCivil, with 146097 days to each 400-year era.
    const Wide days = Wide(number) + 719468; // from 0000-03-01
    const Wide era = floorDivide(days, 146097);
    const Wide dayOfEra = days - era * 146097;                                               // [0, 146096]
    // Takes off the leap days before dividing by 365. For the era's last day, 146096, this gives
    // (146096 - 100 + 4 - 1) / 365 = 399.
    const Wide yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365; // [0, 399]
    const Wide dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);   // [0, 365]
    const Wide shiftedMonth = (5 * dayOfYear + 2) / 153;                                     // March is 0
    const int day = static_cast<int>(dayOfYear - (153 * shiftedMonth + 2) / 5 + 1);
    const int month = static_cast<int>(shiftedMonth < 10 ? shiftedMonth + 3 : shiftedMonth - 9);
    // Adds back the year that January and February were moved into.
    return {yearOfEra + era * 400 + (month <= 2), month, day};
}

// An optional "+" and one or more ASCII digits, within the signed 64-bit range.
std::optional<std::int64_t> decimalPiece(std::string_view piece)
{
    if (!piece.empty() && piece.front() == '+')
        piece.remove_prefix(1);
    if (piece.empty())
        return std::nullopt;
    std::int64_t value = 0;
    for (const char c : piece) {
        if (c < '0' || c > '9')
            return std::nullopt;
        // Requires value * 10 + digit <= int64Max before the multiplication happens, so a 20-digit
        // piece is rejected instead of wrapping.
        if (value > (int64Max - (c - '0')) / 10)
            return std::nullopt;
        value = value * 10 + (c - '0');
    }
    return value;
}

} // namespace

std::optional<Day> Day::fromString(std::string_view text)
{
    // Dashes only separate pieces and decimalPiece never accepts "-", so a parsed year is never
    // negative.
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    while (start <= text.size()) {
        const std::size_t dash = std::min(text.find('-', start), text.size());
        // Empty pieces are skipped, so "-2024--1-5-" yields "2024", "1" and "5"; a fourth
        // non-empty piece fails at once.
        if (dash > start) {
            if (pieces.size() == 3)
                return std::nullopt;
            pieces.push_back(text.substr(start, dash - start));
        }
        start = dash + 1;
    }
    if (pieces.size() != 3)
        return std::nullopt;

    const auto year = decimalPiece(pieces[0]);
    const auto month = decimalPiece(pieces[1]);
    const auto day = decimalPiece(pieces[2]);
    // Month and day are range-checked here, before their casts to int below.
    if (!year || !month || !day || *month < 1 || *month > 12 || *day < 1 || *day > 31)
        return std::nullopt;
    const int monthNumber = static_cast<int>(*month);
    const int dayNumber = static_cast<int>(*day);
    if (dayNumber > daysInMonth(*year, monthNumber))
        return std::nullopt;

    const Wide number = daysFromCivil(*year, monthNumber, dayNumber);
    // The year may be as large as int64Max; in 128 bits its day number cannot overflow, and this
    // check rejects it.
    if (number < firstDayInRange || number > lastDayInRange)
        return std::nullopt;
    return Day(static_cast<std::int64_t>(number));
}

Day Day::fromTimestamp(std::int64_t seconds)
{
    std::int64_t days = seconds / secondsPerDay;
    // The remainder takes the dividend's sign, so -1 second gives 0 days, then -1 (1969-12-31).
    if (seconds % secondsPerDay < 0)
        --days;
    return Day(days);
}

Day Day::today() { return today(std::chrono::system_clock::now()); }

Day Day::today(std::chrono::system_clock::time_point now)
{
    const std::int64_t seconds = std::chrono::floor<std::chrono::seconds>(now).time_since_epoch().count();
    const std::time_t instant = static_cast<std::time_t>(seconds);
    // Re-read the time zone so that a change of the system's zone applies without a restart.
    tzset();
    std::tm local{};
    // Falls back to the UTC day when localtime_r cannot convert the instant.
    if (!localtime_r(&instant, &local))
        return fromTimestamp(seconds);
    // tm_year counts from 1900 and tm_mon from 0.
    const Wide number = daysFromCivil(Wide(local.tm_year) + 1900, local.tm_mon + 1, local.tm_mday);
    return Day(clamped(number));
}

std::int64_t Day::startTimestamp() const
{
    if (number > lastDayInRange)
        return int64Max;
    if (number < firstDayInRange)
        return int64Min;
    return number * secondsPerDay;
}

std::chrono::sys_seconds Day::date() const { return std::chrono::sys_seconds(std::chrono::seconds(startTimestamp())); }

std::string Day::description() const
{
    const Civil civil = civilFromDays(number);
    // Any 64-bit day number has a year of at most 15 digits, so the year fits 64 bits.
    char text[48];
    std::snprintf(text, sizeof text, "%04lld-%02d-%02d", static_cast<long long>(civil.year), civil.month, civil.day);
    return text;
}

std::int64_t Day::year() const { return static_cast<std::int64_t>(civilFromDays(number).year); }

int Day::month() const { return civilFromDays(number).month; }

Day Day::startOfWeek() const
{
    // 1970-01-01 was a Thursday, three days after a Monday.
    const Wide sinceMonday = ((number % 7 + 7) % 7 + 3) % 7;
    return Day(clamped(Wide(number) - sinceMonday));
}

Day Day::startOfMonth() const
{
    const Civil civil = civilFromDays(number);
    return Day(clamped(daysFromCivil(civil.year, civil.month, 1)));
}

Day Day::startOfYear() const
{
    const Civil civil = civilFromDays(number);
    return Day(clamped(daysFromCivil(civil.year, 1, 1)));
}

Day Day::addingDays(std::int64_t days) const { return Day(clamped(Wide(number) + days)); }

Day Day::addingMonths(std::int64_t months) const
{
    const Civil civil = civilFromDays(number);
    // Months counted from January of year 0; floorDivide keeps negative counts correct. 2024-03-31
    // minus 13 months: 24288 + 2 - 13 = 24277, year 2023, month 2, day min(31, 28), giving
    // 2023-02-28.
    const Wide monthIndex = civil.year * 12 + (civil.month - 1) + months;
    const Wide year = floorDivide(monthIndex, 12);
    const int month = static_cast<int>(monthIndex - year * 12) + 1;
    const int day = std::min(civil.day, daysInMonth(year, month));
    return Day(clamped(daysFromCivil(year, month, day)));
}

std::string DayFormatError::description() const { return "Expected YYYY-MM-DD"; }

void to_json(nlohmann::json &json, const Day &day) { json = day.description(); }

void from_json(const nlohmann::json &json, Day &day)
{
    // json.get throws for a non-string before parsing starts.
    const auto parsed = Day::fromString(json.get<std::string>());
    if (!parsed)
        throw DayFormatError();
    day = *parsed;
}

} // namespace quillbrook
