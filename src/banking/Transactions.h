#pragma once

#include "banking/TransactionFilter.h"
#include "database/Day.h"
#include "database/Money.h"
#include "database/SQLValue.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// Transaction records as searches list them and details show them. The operations that produce
// them, MoneyMoneyDatabase::searchTransactions and MoneyMoneyDatabase::transactionDetails, are
// declared in MoneyMoneyDatabase.h and defined in Transactions.cpp.
namespace quillbrook {

struct Catalog;

// One transaction as a search lists it. Flags are true or absent: JSON leaves out a false flag
// like an absent optional.
struct Transaction {
    std::int64_t id = 0;
    // Booking day (UTC) of t.timestamp.
    Day date = {};
    // Day of t.value_timestamp, only when it differs from `date`.
    std::optional<Day> valueDate = {};
    // Rounded with roundedAmount().
    double amount = 0;
    std::string currency = {};
    // Counterparty name.
    std::string name = {};
    // The catalog's purpose column, else t.unformatted_purpose.
    std::optional<std::string> purpose = {};
    // Path of the category; empty when the catalog does not know it.
    std::string category = {};
    // The category is MoneyMoney's default category.
    bool uncategorized = false;
    std::int64_t accountId = 0;
    // Name of the account; empty when the catalog does not know it.
    std::string account = {};
    // Not yet booked.
    bool pending = false;
    // MoneyMoney's check mark is set.
    bool checked = false;
    std::optional<std::string> comment = {};
    // The counterparty's IBAN, account number or e-mail address.
    std::optional<std::string> counterpartyAccount = {};
    // The counterparty's BIC or bank code.
    std::optional<std::string> counterpartyBankCode = {};
    // The raw booking type from its 14th character on.
    std::optional<std::string> bookingText = {};
    // For a part of a split booking: the split booking's id.
    std::optional<std::int64_t> splitParentId = {};

    bool operator==(const Transaction &) const = default;
};

// A transaction with the further bank fields MoneyMoney keeps for it.
struct TransactionDetails {
    Transaction transaction = {};
    std::optional<std::string> rawName = {};
    std::optional<std::string> rawPurpose = {};
    // The four codes held in the first 13 characters of the raw booking type, trimmed.
    std::optional<std::string> purposeCode = {};
    std::optional<std::string> bookingKey = {};
    std::optional<std::string> transactionCode = {};
    std::optional<std::string> textKeyExtension = {};
    // SEPA and bank references.
    std::optional<std::string> endToEndReference = {};
    std::optional<std::string> mandateReference = {};
    std::optional<std::string> customerReference = {};
    std::optional<std::string> creditorId = {};
    std::optional<std::string> debtorId = {};
    std::optional<std::string> primanota = {};
    std::optional<std::string> returnReason = {};
    std::optional<std::string> providerId = {};
    // The amount in the currency the bank charged originally.
    std::optional<Money> originalAmount = {};
    // For a booking that has been split (and only then, together with isSplitParent): its parts
    // in rowid order, possibly none.
    std::optional<std::vector<Transaction>> splits = {};
    bool isSplitParent = false;

    bool operator==(const TransactionDetails &) const = default;
};

// One page of a search.
struct TransactionPage {
    // Every matching transaction, not only this page's.
    std::int64_t total = 0;
    // The offset asked for.
    std::int64_t offset = 0;
    std::vector<Transaction> transactions = {};
    // More matching transactions follow this page.
    bool hasMore = false;

    bool operator==(const TransactionPage &) const = default;
};

// A statement with its arguments.
struct BoundStatement {
    std::string sql;
    std::vector<SQLValue> arguments;
};

// The page statement of a search over `filter` (built for `catalog`) that found `total` rows:
// "SELECT " + the column list + " FROM " + from + " WHERE " + conditions + "\nORDER BY " + the
// order + " LIMIT ? OFFSET ?". For the newest-first order of a filter that reads only indexed
// columns, on a database with that index, and a page that ends within the total, the rows are
// first cut at the (offset + limit)-th newest booking time, found in the index alone: only the
// rows at or after it (ties included) are read from the table, and they give the same page.
BoundStatement searchPageStatement(const SQLFilter &filter, const Catalog &catalog, TransactionOrder order,
                                   std::int64_t limit, std::int64_t offset, std::int64_t total);

// The columns that both transaction statements select, and their readers.
namespace TransactionColumns {

// Number of entries of list(): the row positions 0 to 17.
inline constexpr std::size_t listCount = 18;
// The columns the details statement selects after list(), at positions 18 to 28.
inline constexpr const char *detailColumns =
    "t.unformatted_name, t.eref, t.mref, t.kref, t.cred, t.dept, t.pn, t.rtrn, t.identifier, t.ocmt, t.ocmt_cur";
inline constexpr std::size_t detailsCount = listCount + 11;

// "t.rowid, t.local_account_key, t.timestamp, t.value_timestamp, t.amount, t.currency, t.name, "
// + "t." + the catalog's purpose column (or "NULL") + ", t.unformatted_purpose, t.category_key,
// t.booked, t.checkmark, t.comment, t.account, t.bankcode, t.unformatted_type, t.splitted, t.split_key".
std::string list(const Catalog &catalog);

// Reads a row that starts with the columns of list(). Throws std::invalid_argument for a row
// of fewer than listCount values (a fault of the statement, never of the data).
Transaction transaction(const std::vector<SQLValue> &row, const Catalog &catalog);

// Reads a row of list() followed by detailColumns; `splits` absent and `isSplitParent` false.
// Throws std::invalid_argument for a row of fewer than detailsCount values.
TransactionDetails details(const std::vector<SQLValue> &row, const Catalog &catalog);

} // namespace TransactionColumns

} // namespace quillbrook
