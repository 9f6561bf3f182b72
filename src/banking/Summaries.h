#pragma once

#include "database/Money.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// Sums of transactions grouped by category, calendar period, account or counterparty, and by
// currency. The operation that produces them, MoneyMoneyDatabase::summarize, is declared in
// MoneyMoneyDatabase.h and defined in Summaries.cpp.
namespace quillbrook {

// What a summary groups by. The calendar dimensions (month to day) are computed from the booking
// timestamp in UTC; week is the ISO 8601 week with its week-numbering year ("2025-W01").
enum class SummaryDimension {
    category,
    month,
    quarter,
    year,
    week,
    day,
    account,
    counterparty,
};

// Every dimension, in declaration order.
inline constexpr std::array<SummaryDimension, 8> allSummaryDimensions = {
    SummaryDimension::category, SummaryDimension::month, SummaryDimension::quarter, SummaryDimension::year,
    SummaryDimension::week,     SummaryDimension::day,   SummaryDimension::account, SummaryDimension::counterparty,
};

// "category", "month", "quarter", "year", "week", "day", "account", "counterparty".
std::string_view rawValue(SummaryDimension dimension);
// The dimension whose raw value is exactly `text` (letter case included); no value otherwise.
std::optional<SummaryDimension> summaryDimension(std::string_view text);
// month, quarter, year, week and day.
bool isTimeDimension(SummaryDimension dimension);
// The SQL expression over `transactions t` that a dimension groups by.
std::string_view sqlKey(SummaryDimension dimension);

// One group of a summary, or one per-currency total (then without keys).
struct SummaryRow {
    // (dimension raw value, label) in the order the dimensions were asked for.
    std::vector<std::pair<std::string, std::string>> keys = {};
    // Empty when the transactions carry none.
    std::string currency = {};
    // Sum of the positive amounts (0 or more) and of the negative ones (0 or less), each rounded
    // with roundedAmount() after every addition.
    double income = 0;
    double expense = 0;
    std::int64_t count = 0;

    double net() const { return roundedAmount(income + expense); }

    bool operator==(const SummaryRow &) const = default;
};

struct Summary {
    // The raw values of the dimensions asked for, in request order.
    std::vector<std::string> groupBy = {};
    // Ordered and cut to the limit: by period labels when the first dimension is a calendar one,
    // else by absolute net, largest first.
    std::vector<SummaryRow> rows = {};
    // The number of rows before the cut.
    std::int64_t totalRows = 0;
    // One row per currency over all rows (not only the kept ones), by currency.
    std::vector<SummaryRow> totals = {};

    bool operator==(const Summary &) const = default;
};

// A category path cut to its first `level` pieces at each "\" (empty pieces count); the whole
// path when `level` is absent, 0 or negative, or deeper than the path.
std::string categoryPathAtLevel(const std::string &path, std::optional<int> level);

} // namespace quillbrook
