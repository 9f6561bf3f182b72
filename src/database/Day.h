#pragma once

#include "database/Error.h"

#include <chrono>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace quillbrook {

// A calendar day without a time of day: the number of days since 1970-01-01 in the proleptic
// Gregorian calendar of UTC (0 is 1970-01-01, -1 is 1969-12-31). The same text always names the
// same number whatever the machine's time zone; only today() looks at the local time zone.
//
// Every number is a valid Day, and no operation has undefined behaviour on any of them. Days
// whose start timestamp (number * 86400) does not fit 64 bits are beyond what the system uses:
// fromString() never produces them, and the arithmetic below saturates at the ends of the
// 64-bit range instead of overflowing.
class Day {
public:
    std::int64_t number = 0;

    constexpr Day() = default;
    constexpr explicit Day(std::int64_t number) : number(number) {}

    // The day written "YYYY-MM-DD": three pieces of an optional "+" and ASCII digits, separated by
    // dashes (runs of dashes and dashes at either end separate nothing), month 1-12, a day that the
    // month has. No width is required ("2024-1-5"). No value for anything else, including dates
    // whose start timestamp would not fit 64 bits.
    static std::optional<Day> fromString(std::string_view text);

    // The day that contains the instant, given in Unix seconds (floor division by 86400).
    static Day fromTimestamp(std::int64_t seconds);

    // The user's local date now, in the current time zone.
    static Day today();
    // The local date at the given instant, in the current time zone.
    static Day today(std::chrono::system_clock::time_point now);

    // number * 86400: the Unix second at which the day begins (00:00:00 UTC).
    std::int64_t startTimestamp() const;
    // The instant at which the day begins.
    std::chrono::sys_seconds date() const;

    // "%04d-%02d-%02d" of year, month and day; years of five or more digits print in full.
    std::string description() const;

    std::int64_t year() const;
    int month() const; // 1 to 12

    Day startOfWeek() const; // the Monday on or before the day
    Day startOfMonth() const;
    Day startOfYear() const;

    Day addingDays(std::int64_t days) const;
    // Calendar months (negative n goes back); a day of the month that the target month lacks
    // becomes that month's last day (2024-01-31 plus one month is 2024-02-29).
    Day addingMonths(std::int64_t months) const;

    friend constexpr bool operator==(Day, Day) = default;
    friend constexpr std::strong_ordering operator<=>(Day, Day) = default;
};

// Thrown when a JSON value that should hold a day is a string but not a valid day.
class DayFormatError : public Error {
public:
    std::string description() const override; // "Expected YYYY-MM-DD"
};

// JSON form: one string, the description. from_json throws DayFormatError for a string that is no
// day, and nlohmann's type_error for a value that is not a string.
void to_json(nlohmann::json &json, const Day &day);
void from_json(const nlohmann::json &json, Day &day);

} // namespace quillbrook

template <>
struct std::hash<quillbrook::Day> {
    std::size_t operator()(quillbrook::Day day) const noexcept { return std::hash<std::int64_t>()(day.number); }
};
