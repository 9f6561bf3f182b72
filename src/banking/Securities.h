#pragma once

#include "database/Day.h"
#include "database/Money.h"
#include "database/SQLValue.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// Positions of portfolio accounts as MoneyMoneyDatabase::securities lists them. The operation is
// declared in MoneyMoneyDatabase.h and defined in Securities.cpp.
namespace quillbrook {

struct Catalog;

// One position of a portfolio account.
struct Security {
    // Rowid of the securities row.
    std::int64_t id = 0;
    // The portfolio account and its name; empty when the catalog lacks it.
    std::int64_t accountId = 0;
    std::string account = {};
    // Empty when MoneyMoney stores none.
    std::string name = {};
    std::optional<std::string> isin = {};
    // The German securities identification number.
    std::optional<std::string> wkn = {};
    // Units, or the nominal amount of a bond; not rounded.
    double quantity = 0;
    // The currency of a nominal amount (bonds).
    std::optional<std::string> quantityCurrency = {};
    std::optional<Money> price = {};
    std::optional<Day> priceDate = {};
    // The market value.
    std::optional<Money> value = {};
    // Per unit; absent when MoneyMoney stores none or 0.
    std::optional<Money> purchasePrice = {};
    // value - quantity * purchasePrice, only where both are in one currency and the quantity
    // counts units (no quantity currency).
    std::optional<double> gain = {};
    std::optional<std::string> market = {};
    // The position is no longer held. True or absent, never false.
    bool sold = false;

    bool operator==(const Security &) const = default;
};

// The statement of MoneyMoneyDatabase::securities and the reading of its rows.
namespace SecurityColumns {

// Number of columns of the statement.
inline constexpr std::size_t count = 16;

// `accountIds`: the account scope (Catalog::accountScope); no value sets no account condition.
// The ids are written into the text; nothing is bound. Grouped by account id, the largest
// market value first within an account.
std::string statement(bool includeSold, const std::optional<std::vector<std::int64_t>> &accountIds);

// One row into a Security. Never fails on the data; throws std::invalid_argument for a row of
// fewer than `count` values.
Security security(const std::vector<SQLValue> &row, const Catalog &catalog);

} // namespace SecurityColumns

} // namespace quillbrook
