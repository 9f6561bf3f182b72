#pragma once

#include "database/Day.h"
#include "database/SQLValue.h"

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillbrook {

struct Catalog;

// Which transactions a search or a summary means. An empty list or an absent value sets no
// criterion; the empty filter matches every transaction the catalog lets the caller see.
struct TransactionFilter {
    // Account references as Catalog::resolveAccounts takes them.
    std::vector<std::string> accounts = {};
    // Category references as Catalog::resolveCategories takes them: only these ...
    std::vector<std::string> categories = {};
    // ... and not these.
    std::vector<std::string> excludedCategories = {};
    // First and last booking day, both inclusive (UTC days).
    std::optional<Day> from = {};
    std::optional<Day> to = {};
    // Smallest and largest signed amount, both inclusive.
    std::optional<double> minAmount = {};
    std::optional<double> maxAmount = {};
    // Currency code, any letter case.
    std::optional<std::string> currency = {};
    // Free text, matched word by word (SearchText::words) against MoneyMoney's full-text content.
    std::optional<std::string> text = {};
    // Part of the counterparty name, a LIKE pattern piece used as given ('%' and '_' stay wildcards).
    std::optional<std::string> counterparty = {};
    // The counterparty's IBAN or account number; blanks and letter case do not matter.
    std::optional<std::string> counterpartyAccount = {};
    // true: booked only; false: pending only.
    std::optional<bool> booked = {};
    // true: only with MoneyMoney's check mark; false: only without it.
    std::optional<bool> checkmark = {};

    bool operator==(const TransactionFilter &) const = default;
};

// Sort orders of transaction lists. Every order ends with the ascending rowid, so it is total
// and paging through it is stable.
enum class TransactionOrder {
    dateDescending,
    dateAscending,
    amountAscending,
    amountDescending,
};

// Every order, in declaration order.
inline constexpr std::array<TransactionOrder, 4> allTransactionOrders = {
    TransactionOrder::dateDescending,
    TransactionOrder::dateAscending,
    TransactionOrder::amountAscending,
    TransactionOrder::amountDescending,
};

// "date_desc", "date_asc", "amount_asc", "amount_desc".
std::string_view rawValue(TransactionOrder order);
// The order whose raw value is exactly `text` (letter case included); no value otherwise.
std::optional<TransactionOrder> transactionOrder(std::string_view text);
// The text that follows "ORDER BY " in a statement over `transactions t`.
std::string_view orderByText(TransactionOrder order);

// A filter translated into SQL over MoneyMoney's `transactions` table, alias `t`. A statement is
// "SELECT <columns> FROM " + from + " WHERE " + conditions + <tail>, binding `arguments` first.
// Only id lists and the digits of flags go into the text; every value of the caller is bound.
struct SQLFilter {
    // The FROM clause without its keyword; holds no placeholder. Names the transactions table `t`
    // and, for a text search, MoneyMoney's full-text content table `f`.
    std::string from;
    // The WHERE clause without its keyword; never empty, always starts with "t.splitted IN (0,2)"
    // (ordinary bookings and split parts, never a booking that has been split).
    std::string conditions;
    // One value per "?" in `conditions`, in order.
    std::vector<SQLValue> arguments;
    // The conditions read only columns of MoneyMoney's index transactions_idx0 (local_account_key,
    // category_key, splitted, checkmark, timestamp), and `from` is the transactions table alone.
    bool readsIndexedColumnsOnly = true;

    // `catalog` is the current one, already restricted to the shared accounts. Throws
    // ResolutionError for an account or category reference that matches nothing.
    SQLFilter(const TransactionFilter &filter, const Catalog &catalog);
};

} // namespace quillbrook
