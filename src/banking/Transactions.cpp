/*
 * Reads MoneyMoney transactions for searches and for detail lookups. A search turns its
 * TransactionFilter into an SQLFilter, counts the matches, then builds the page statement with
 * searchPageStatement and reads each row with TransactionColumns::transaction. A details lookup
 * fetches the requested rowids under the catalog's account scope, reads them with
 * TransactionColumns::details, and then loads the parts of any split bookings in a second query,
 * attaching them to their parents. Each operation takes its connection and catalog from one
 * Operation. The row readers depend on the column order of TransactionColumns::list, so the list
 * and the Position enum must change together.
 */
#include "banking/Transactions.h"

#include "banking/Catalog.h"
#include "database/MoneyMoneyDatabase.h"
#include "database/SQLiteConnection.h"
#include "platform/UnicodeText.h"

#include <algorithm>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string_view>
#include <unordered_map>

namespace quillbrook {

namespace {

// Row positions of the list columns.
enum Position : std::size_t {
    // Each value must equal the column's index in TransactionColumns::list; the details columns
    // start at listCount, after splitKey.
    rowid = 0,
    localAccountKey = 1,
    timestamp = 2,
    valueTimestamp = 3,
    amount = 4,
    currency = 5,
    name = 6,
    purposeColumn = 7,
    unformattedPurpose = 8,
    categoryKey = 9,
    booked = 10,
    checkmark = 11,
    comment = 12,
    account = 13,
    bankcode = 14,
    unformattedType = 15,
    splitted = 16,
    splitKey = 17,
};

// The layout of MoneyMoney's raw booking type, in characters: four codes, then the booking text.
constexpr std::size_t kBookingTextStart = 13;
struct CodeSlice {
    std::size_t start;
    std::size_t end;
};
constexpr CodeSlice kPurposeCode{0, 4};
constexpr CodeSlice kBookingKey{4, 7};
constexpr CodeSlice kTransactionCode{7, 10};
constexpr CodeSlice kTextKeyExtension{10, 13};

// ends[i] is used as the byte offset where character i+1 ends, so a slice counts characters, not
// bytes. For kBookingKey {4,7}, the substring runs from ends[3] to ends[6], which is characters 5
// to 7. The result is absent when the type is too short for the slice or the slice holds only
// blanks.
std::optional<std::string> code(std::string_view type, const std::vector<std::size_t> &ends, CodeSlice slice)
{
    if (ends.size() < slice.end)
        return std::nullopt;
    const std::size_t begin = slice.start == 0 ? 0 : ends[slice.start - 1];
    const std::string_view trimmed = platform::trimmedBlanks(type.substr(begin, ends[slice.end - 1] - begin));
    if (trimmed.empty())
        return std::nullopt;
    return std::string(trimmed);
}

void requireColumns(const std::vector<SQLValue> &row, std::size_t count)
{
    if (row.size() < count)
        throw std::invalid_argument("a transaction row needs " + std::to_string(count) + " columns, not " +
                                    std::to_string(row.size()));
}

} // namespace

// For example, offset 40 and limit 20 bind OFFSET 59 in the scalar subselect, which picks the 60th
// newest booking time as the cut-off.
BoundStatement searchPageStatement(const SQLFilter &filter, const Catalog &catalog, TransactionOrder order,
                                   std::int64_t limit, std::int64_t offset, std::int64_t total)
{
    BoundStatement statement;
    statement.sql = "SELECT " + TransactionColumns::list(catalog) + " FROM " + filter.from + " WHERE ";
    // A page that reaches the last row needs every row up to it anyway.
    const bool cut = order == TransactionOrder::dateDescending && filter.readsIndexedColumnsOnly &&
                     catalog.hasTransactionIndex && limit > 0 && offset >= 0 &&
                     limit <= std::numeric_limits<std::int64_t>::max() - offset && offset + limit <= total;
    if (cut) {
        // Both inner selects read the index alone. The cut-off is the booking time of the last
        // row of the page; every row at or after it comes in, so rows of the same time keep their
        // order by split key and rowid. A NULL time (a NULL booking time at the cut-off, or as a
        // row's own) lets the row in: more rows than needed never change the page.
        statement.sql += "t.rowid IN (SELECT t.rowid FROM " + filter.from + " WHERE " + filter.conditions +
                         " AND coalesce(t.timestamp >= (SELECT t.timestamp FROM " + filter.from + " WHERE " +
                         filter.conditions + " ORDER BY t.timestamp DESC LIMIT 1 OFFSET ?), 1))";
        // filter.conditions appears twice in the cut text, so its arguments are bound twice,
        // followed by the cut-off offset.
        statement.arguments = filter.arguments;
        statement.arguments.insert(statement.arguments.end(), filter.arguments.begin(), filter.arguments.end());
        statement.arguments.push_back(SQLValue::integer(offset + limit - 1));
    } else {
        statement.sql += filter.conditions;
        statement.arguments = filter.arguments;
    }
    // LIMIT and OFFSET are the last placeholders in the text, so their values are pushed last.
    statement.sql += "\nORDER BY " + std::string(orderByText(order)) + " LIMIT ? OFFSET ?";
    statement.arguments.push_back(SQLValue::integer(limit));
    statement.arguments.push_back(SQLValue::integer(offset));
    return statement;
}

std::string TransactionColumns::list(const Catalog &catalog)
{
    // Without a purpose column, NULL keeps every later column at its position. transaction() then
    // falls back to t.unformatted_purpose.
    const std::string purpose = catalog.purposeColumn ? "t." + *catalog.purposeColumn : "NULL";
    return "t.rowid, t.local_account_key, t.timestamp, t.value_timestamp, t.amount, t.currency, t.name, " +
           purpose +
           ", t.unformatted_purpose, t.category_key, t.booked, t.checkmark, t.comment, t.account, t.bankcode, "
           "t.unformatted_type, t.splitted, t.split_key";
}

Transaction TransactionColumns::transaction(const std::vector<SQLValue> &row, const Catalog &catalog)
{
    requireColumns(row, listCount);
    Transaction result;
    result.id = row[rowid].intValue();
    result.date = Day::fromTimestamp(row[timestamp].intValue());
    // A NULL, zero or negative value timestamp, or one on the booking day, leaves valueDate
    // absent.
    if (!row[valueTimestamp].isNull()) {
        const std::int64_t value = row[valueTimestamp].intValue();
        if (value > 0) {
            const Day valueDay = Day::fromTimestamp(value);
            if (valueDay != result.date)
                result.valueDate = valueDay;
        }
    }
    result.amount = roundedAmount(row[amount].doubleValue());
    result.currency = row[currency].nonEmptyText().value_or(std::string());
    result.name = row[name].nonEmptyText().value_or(std::string());
    result.purpose = row[purposeColumn].nonEmptyText();
    if (!result.purpose)
        result.purpose = row[unformattedPurpose].nonEmptyText();
    // An unknown category key leaves category empty and uncategorized false.
    if (const Category *category = catalog.category(row[categoryKey].intValue())) {
        result.category = category->path;
        result.uncategorized = category->isDefault;
    }
    result.accountId = row[localAccountKey].intValue();
    if (const Account *account = catalog.account(result.accountId))
        result.account = account->name;
    // Any nonzero booked value counts as booked. Only a check mark of exactly 1 counts as checked.
    result.pending = row[booked].intValue() == 0;
    result.checked = row[checkmark].intValue() == 1;
    result.comment = row[comment].nonEmptyText();
    result.counterpartyAccount = row[account].nonEmptyText();
    result.counterpartyBankCode = row[bankcode].nonEmptyText();
    // Asking for 14 character ends and requiring more than 13 means the type has at least 14
    // characters. The booking text starts at the byte offset where the 13th character ends, so it
    // is never empty.
    if (const auto type = row[unformattedType].nonEmptyText()) {
        const auto ends = platform::characterEnds(*type, kBookingTextStart + 1);
        if (ends.size() > kBookingTextStart)
            result.bookingText = type->substr(ends[kBookingTextStart - 1]);
    }
    // splitted 2 marks a part of a split booking, and its split_key holds the split booking's
    // rowid.
    if (row[splitted].intValue() == 2)
        result.splitParentId = row[splitKey].intValue();
    return result;
}

TransactionDetails TransactionColumns::details(const std::vector<SQLValue> &row, const Catalog &catalog)
{
    requireColumns(row, detailsCount);
    // The detail columns follow the list columns, so b + 0 is t.unformatted_name and b + 10 is
    // t.ocmt_cur.
    constexpr std::size_t b = listCount;
    TransactionDetails result;
    result.transaction = transaction(row, catalog);
    result.rawName = row[b].nonEmptyText();
    // This reads t.unformatted_purpose even when purpose came from the catalog's purpose column.
    result.rawPurpose = row[unformattedPurpose].nonEmptyText();
    if (const auto type = row[unformattedType].nonEmptyText()) {
        // Thirteen character ends are enough to cover all four codes; a shorter type leaves the
        // later codes absent.
        const auto ends = platform::characterEnds(*type, kBookingTextStart);
        result.purposeCode = code(*type, ends, kPurposeCode);
        result.bookingKey = code(*type, ends, kBookingKey);
        result.transactionCode = code(*type, ends, kTransactionCode);
        result.textKeyExtension = code(*type, ends, kTextKeyExtension);
    }
    result.endToEndReference = row[b + 1].nonEmptyText();
    result.mandateReference = row[b + 2].nonEmptyText();
    result.customerReference = row[b + 3].nonEmptyText();
    result.creditorId = row[b + 4].nonEmptyText();
    result.debtorId = row[b + 5].nonEmptyText();
    result.primanota = row[b + 6].nonEmptyText();
    result.returnReason = row[b + 7].nonEmptyText();
    result.providerId = row[b + 8].nonEmptyText();
    // The original amount exists only when t.ocmt is not NULL; a missing currency becomes an empty
    // string.
    if (!row[b + 9].isNull())
        result.originalAmount = Money(row[b + 9].doubleValue(), row[b + 10].nonEmptyText().value_or(std::string()));
    return result;
}

// ---- the operations ---------------------------------------------------------------------------

TransactionPage MoneyMoneyDatabase::searchTransactions(const TransactionFilter &filter, TransactionOrder order,
                                                       std::int64_t limit, std::int64_t offset, DataState *state)
{
    Operation operation(*this, state);
    const std::shared_ptr<SQLiteConnection> connection = operation.connection();
    const Catalog catalog = operation.catalog();
    // An unresolved account or category reference throws here, before any query runs.
    const SQLFilter sql(filter, catalog);

    // Both statements run on one connection, so the total and the page come from one snapshot.
    const QueryResult count = connection->query("SELECT count(*) FROM " + sql.from + " WHERE " + sql.conditions,
                                                sql.arguments);
    TransactionPage page;
    // A result with no row or no column counts as zero matches.
    page.total = count.rows.empty() || count.rows[0].empty() ? 0 : count.rows[0][0].intValue();
    page.offset = offset;

    // The total is passed in so that the index cut is used only when the page ends within the
    // matches.
    const BoundStatement statement = searchPageStatement(sql, catalog, order, limit, offset, page.total);
    const QueryResult rows = connection->query(statement.sql, statement.arguments);
    page.transactions.reserve(rows.rows.size());
    for (const auto &row : rows.rows)
        page.transactions.push_back(TransactionColumns::transaction(row, catalog));
    // For example, offset 40 with 20 rows and a total of 75 gives 60 < 75, so hasMore is true. An
    // offset past the total gives an empty page and false.
    page.hasMore = offset + static_cast<std::int64_t>(page.transactions.size()) < page.total;
    return page;
}

std::vector<TransactionDetails> MoneyMoneyDatabase::transactionDetails(const std::vector<std::int64_t> &ids,
                                                                       DataState *state)
{
    // An empty id list returns without opening an operation or running a query.
    if (ids.empty())
        return {};
    Operation operation(*this, state);
    const std::shared_ptr<SQLiteConnection> connection = operation.connection();
    const Catalog catalog = operation.catalog();
    // Only the visible accounts of a restricted catalog; nothing to limit otherwise.
    const auto scope = catalog.accountScope({});
    const std::string scopeCondition = scope ? " AND t.local_account_key IN (" + sqlList(*scope) + ")" : "";
    const std::string columns = TransactionColumns::list(catalog);

    std::string placeholders;
    std::vector<SQLValue> arguments;
    arguments.reserve(ids.size());
    // Every id is bound with its own placeholder; none goes into the text.
    for (const std::int64_t id : ids) {
        placeholders += placeholders.empty() ? "?" : ",?";
        arguments.push_back(SQLValue::integer(id));
    }
    const QueryResult found = connection->query("SELECT " + columns + ", " + TransactionColumns::detailColumns +
                                                    " FROM transactions t WHERE t.rowid IN (" + placeholders + ")" +
                                                    scopeCondition,
                                                arguments);

    std::unordered_map<std::int64_t, TransactionDetails> byId;
    std::vector<std::int64_t> splitParents;
    for (const auto &row : found.rows) {
        TransactionDetails details = TransactionColumns::details(row, catalog);
        // Position 16 is t.splitted. A value of 1 marks a booking that has been split, and the
        // empty splits vector makes a parent with no visible parts report none, not absent.
        if (row[16].intValue() == 1) {
            details.isSplitParent = true;
            details.splits.emplace();
            splitParents.push_back(details.transaction.id);
        }
        byId.emplace(details.transaction.id, std::move(details));
    }

    if (!splitParents.empty()) {
        // The parts of every split booking at once, under the same account scope as the bookings:
        // a part in an account the user does not share stays hidden like any of its bookings.
        // MoneyMoney has no index on split_key; the inner select walks transactions_idx0, which
        // holds `splitted` and is far smaller than the table, so only the few parts are read
        // from the table itself. Without that index SQLite scans the table once instead.
        const std::string parents = sqlList(splitParents);
        // The parent rowids come from the database as integers, so they are written into the text.
        // ORDER BY t.rowid gives each parent its parts in rowid order.
        const QueryResult parts = connection->query(
            "SELECT " + columns +
            " FROM transactions t WHERE t.rowid IN (SELECT rowid FROM transactions WHERE splitted = 2" +
            (scope ? " AND local_account_key IN (" + sqlList(*scope) + ")" : std::string()) +
            ") AND t.split_key IN (" + parents + ") AND t.splitted = 2" + scopeCondition + " ORDER BY t.rowid");
        for (const auto &row : parts.rows) {
            // Position 17 is t.split_key. Only rows marked as split parents accept parts.
            const auto parent = byId.find(row[17].intValue());
            if (parent != byId.end() && parent->second.splits)
                parent->second.splits->push_back(TransactionColumns::transaction(row, catalog));
        }
    }

    std::vector<TransactionDetails> result;
    result.reserve(ids.size());
    // The result follows the order of `ids`. An id that was not found, or that lies outside the
    // account scope, is dropped, and a repeated id appears once for each time it is listed.
    for (const std::int64_t id : ids) {
        const auto entry = byId.find(id);
        if (entry != byId.end())
            result.push_back(entry->second);
    }
    return result;
}

} // namespace quillbrook
