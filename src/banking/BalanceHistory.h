#pragma once

#include "database/Day.h"
#include "database/Error.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Dated balances of accounts. The operation that produces them, MoneyMoneyDatabase::balanceHistory,
// is declared in MoneyMoneyDatabase.h and defined in BalanceHistory.cpp.
namespace quillbrook {

// How far apart the samples of a history lie: one per day, week (Monday to Sunday), month,
// quarter or year, each on the period's last day.
enum class BalanceInterval {
    day,
    week,
    month,
    quarter,
    year,
};

// Every interval, in declaration order.
inline constexpr std::array<BalanceInterval, 5> allBalanceIntervals = {
    BalanceInterval::day, BalanceInterval::week, BalanceInterval::month, BalanceInterval::quarter,
    BalanceInterval::year,
};

// "day", "week", "month", "quarter", "year".
std::string_view rawValue(BalanceInterval interval);
// The interval whose raw value is exactly `text` (letter case included); no value otherwise.
std::optional<BalanceInterval> balanceInterval(std::string_view text);
// The first day of the interval's period that holds `day`: the day itself, its Monday, or the
// first of its month, quarter (January, April, July, October) or year.
Day periodStart(BalanceInterval interval, Day day);

struct BalancePoint {
    Day date = {};
    // Rounded with roundedAmount().
    double balance = 0;

    bool operator==(const BalancePoint &) const = default;
};

// The balances of one account in one currency, in ascending date order.
struct BalanceSeries {
    std::int64_t accountId = 0;
    std::string account = {};
    std::string currency = {};
    std::vector<BalancePoint> points = {};

    bool operator==(const BalanceSeries &) const = default;
};

// The most points (sample days times series) one history may hold: as many as fit in one reply,
// whose message MCP clients read only up to 8 MiB. A point takes at most 120 bytes there (the reply
// carries it twice, and its amount may be written in up to 24 characters), so 60,000 of them leave
// over a megabyte for the series' names; typical amounts take 86 bytes a point.
inline constexpr std::int64_t maxBalancePoints = 60000;

// A history that would hold more than maxBalancePoints points; refused before any balance is read.
class BalanceHistoryTooLargeError : public Error {
public:
    BalanceHistoryTooLargeError(std::int64_t samples, std::int64_t series) : samples(samples), series(series) {}

    // The number of sample days and of series asked for.
    std::int64_t samples;
    std::int64_t series;

    std::string description() const override;
};

} // namespace quillbrook
