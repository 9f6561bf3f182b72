#include "banking/Transactions.h"

#include "banking/Catalog.h"
#include "database/MoneyMoneyDatabase.h"
#include "database/SQLiteConnection.h"

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/utext.h>
#include <unicode/utf8.h>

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

// Texts only: a number or blob in a text column is not shown as text.
std::optional<std::string> nonEmptyText(const SQLValue &value)
{
    const std::string *text = value.ifText();
    if (!text || text->empty())
        return std::nullopt;
    return *text;
}

// Byte offsets of the first `count` character (grapheme cluster) boundaries after the start of
// `text`, fewer when the text has fewer characters; offsets[i] ends character i.
std::vector<std::size_t> characterEnds(std::string_view text, std::size_t count)
{
    std::vector<std::size_t> ends;
    // Printable ASCII has one character per byte; only then is ICU not needed.
    if (std::all_of(text.begin(), text.end(), [](char c) { return c >= 0x20 && c < 0x7F; })) {
        for (std::size_t index = 1; index <= std::min(count, text.size()); ++index)
            ends.push_back(index);
        return ends;
    }
    thread_local std::unique_ptr<icu::BreakIterator> iterator;
    UErrorCode status = U_ZERO_ERROR;
    if (!iterator) {
        iterator.reset(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
        if (U_FAILURE(status)) {
            iterator.reset();
            throw std::runtime_error("cannot create a character break iterator");
        }
    }
    const auto length =
        static_cast<std::int64_t>(std::min<std::size_t>(text.size(), std::numeric_limits<std::int32_t>::max()));
    UText *utext = utext_openUTF8(nullptr, text.data(), length, &status);
    if (U_FAILURE(status)) {
        utext_close(utext);
        throw std::runtime_error("cannot read a text as UTF-8");
    }
    iterator->setText(utext, status);
    if (U_SUCCESS(status)) {
        for (std::int32_t end = iterator->next(); end != icu::BreakIterator::DONE && ends.size() < count;
             end = iterator->next())
            ends.push_back(static_cast<std::size_t>(end));
    }
    // The iterator keeps its own clone of the UText; detach it before the text goes away.
    iterator->setText(icu::UnicodeString());
    utext_close(utext);
    return ends;
}

bool isBlank(UChar32 c) { return c == '\t' || u_charType(c) == U_SPACE_SEPARATOR; }

// The bytes [start, end) of `text` without blanks at either end.
std::string_view trimmedBlanks(std::string_view text)
{
    const auto *bytes = reinterpret_cast<const std::uint8_t *>(text.data());
    const auto length = static_cast<std::int32_t>(text.size());
    std::int32_t begin = 0;
    while (begin < length) {
        std::int32_t next = begin;
        UChar32 c;
        U8_NEXT(bytes, next, length, c);
        if (c < 0 || !isBlank(c))
            break;
        begin = next;
    }
    std::int32_t end = length;
    while (end > begin) {
        std::int32_t previous = end;
        UChar32 c;
        U8_PREV(bytes, begin, previous, c);
        if (c < 0 || !isBlank(c))
            break;
        end = previous;
    }
    return text.substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin));
}

std::optional<std::string> code(std::string_view type, const std::vector<std::size_t> &ends, CodeSlice slice)
{
    if (ends.size() < slice.end)
        return std::nullopt;
    const std::size_t begin = slice.start == 0 ? 0 : ends[slice.start - 1];
    const std::string_view trimmed = trimmedBlanks(type.substr(begin, ends[slice.end - 1] - begin));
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
        statement.arguments = filter.arguments;
        statement.arguments.insert(statement.arguments.end(), filter.arguments.begin(), filter.arguments.end());
        statement.arguments.push_back(SQLValue::integer(offset + limit - 1));
    } else {
        statement.sql += filter.conditions;
        statement.arguments = filter.arguments;
    }
    statement.sql += "\nORDER BY " + std::string(orderByText(order)) + " LIMIT ? OFFSET ?";
    statement.arguments.push_back(SQLValue::integer(limit));
    statement.arguments.push_back(SQLValue::integer(offset));
    return statement;
}

std::string TransactionColumns::list(const Catalog &catalog)
{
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
    if (!row[valueTimestamp].isNull()) {
        const std::int64_t value = row[valueTimestamp].intValue();
        if (value > 0) {
            const Day valueDay = Day::fromTimestamp(value);
            if (valueDay != result.date)
                result.valueDate = valueDay;
        }
    }
    result.amount = roundedAmount(row[amount].doubleValue());
    result.currency = nonEmptyText(row[currency]).value_or(std::string());
    result.name = nonEmptyText(row[name]).value_or(std::string());
    result.purpose = nonEmptyText(row[purposeColumn]);
    if (!result.purpose)
        result.purpose = nonEmptyText(row[unformattedPurpose]);
    if (const Category *category = catalog.category(row[categoryKey].intValue())) {
        result.category = category->path;
        result.uncategorized = category->isDefault;
    }
    result.accountId = row[localAccountKey].intValue();
    if (const Account *account = catalog.account(result.accountId))
        result.account = account->name;
    result.pending = row[booked].intValue() == 0;
    result.checked = row[checkmark].intValue() == 1;
    result.comment = nonEmptyText(row[comment]);
    result.counterpartyAccount = nonEmptyText(row[account]);
    result.counterpartyBankCode = nonEmptyText(row[bankcode]);
    if (const auto type = nonEmptyText(row[unformattedType])) {
        const auto ends = characterEnds(*type, kBookingTextStart + 1);
        if (ends.size() > kBookingTextStart)
            result.bookingText = type->substr(ends[kBookingTextStart - 1]);
    }
    if (row[splitted].intValue() == 2)
        result.splitParentId = row[splitKey].intValue();
    return result;
}

TransactionDetails TransactionColumns::details(const std::vector<SQLValue> &row, const Catalog &catalog)
{
    requireColumns(row, detailsCount);
    constexpr std::size_t b = listCount;
    TransactionDetails result;
    result.transaction = transaction(row, catalog);
    result.rawName = nonEmptyText(row[b]);
    result.rawPurpose = nonEmptyText(row[unformattedPurpose]);
    if (const auto type = nonEmptyText(row[unformattedType])) {
        const auto ends = characterEnds(*type, kBookingTextStart);
        result.purposeCode = code(*type, ends, kPurposeCode);
        result.bookingKey = code(*type, ends, kBookingKey);
        result.transactionCode = code(*type, ends, kTransactionCode);
        result.textKeyExtension = code(*type, ends, kTextKeyExtension);
    }
    result.endToEndReference = nonEmptyText(row[b + 1]);
    result.mandateReference = nonEmptyText(row[b + 2]);
    result.customerReference = nonEmptyText(row[b + 3]);
    result.creditorId = nonEmptyText(row[b + 4]);
    result.debtorId = nonEmptyText(row[b + 5]);
    result.primanota = nonEmptyText(row[b + 6]);
    result.returnReason = nonEmptyText(row[b + 7]);
    result.providerId = nonEmptyText(row[b + 8]);
    if (!row[b + 9].isNull())
        result.originalAmount = Money(row[b + 9].doubleValue(), nonEmptyText(row[b + 10]).value_or(std::string()));
    return result;
}

// ---- the operations ---------------------------------------------------------------------------

TransactionPage MoneyMoneyDatabase::searchTransactions(const TransactionFilter &filter, TransactionOrder order,
                                                       std::int64_t limit, std::int64_t offset)
{
    Operation operation(*this);
    const std::shared_ptr<SQLiteConnection> connection = operation.connection();
    const Catalog catalog = operation.catalog();
    const SQLFilter sql(filter, catalog);

    // Both statements run on one connection, so the total and the page come from one snapshot.
    const QueryResult count = connection->query("SELECT count(*) FROM " + sql.from + " WHERE " + sql.conditions,
                                                sql.arguments);
    TransactionPage page;
    page.total = count.rows.empty() || count.rows[0].empty() ? 0 : count.rows[0][0].intValue();
    page.offset = offset;

    const BoundStatement statement = searchPageStatement(sql, catalog, order, limit, offset, page.total);
    const QueryResult rows = connection->query(statement.sql, statement.arguments);
    page.transactions.reserve(rows.rows.size());
    for (const auto &row : rows.rows)
        page.transactions.push_back(TransactionColumns::transaction(row, catalog));
    page.hasMore = offset + static_cast<std::int64_t>(page.transactions.size()) < page.total;
    return page;
}

std::vector<TransactionDetails> MoneyMoneyDatabase::transactionDetails(const std::vector<std::int64_t> &ids)
{
    if (ids.empty())
        return {};
    Operation operation(*this);
    const std::shared_ptr<SQLiteConnection> connection = operation.connection();
    const Catalog catalog = operation.catalog();
    // Only the visible accounts of a restricted catalog; nothing to limit otherwise.
    const auto scope = catalog.accountScope({});
    const std::string scopeCondition = scope ? " AND t.local_account_key IN (" + sqlList(*scope) + ")" : "";
    const std::string columns = TransactionColumns::list(catalog);

    std::string placeholders;
    std::vector<SQLValue> arguments;
    arguments.reserve(ids.size());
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
        const QueryResult parts = connection->query(
            "SELECT " + columns +
            " FROM transactions t WHERE t.rowid IN (SELECT rowid FROM transactions WHERE splitted = 2" +
            (scope ? " AND local_account_key IN (" + sqlList(*scope) + ")" : std::string()) +
            ") AND t.split_key IN (" + parents + ") AND t.splitted = 2" + scopeCondition + " ORDER BY t.rowid");
        for (const auto &row : parts.rows) {
            const auto parent = byId.find(row[17].intValue());
            if (parent != byId.end() && parent->second.splits)
                parent->second.splits->push_back(TransactionColumns::transaction(row, catalog));
        }
    }

    std::vector<TransactionDetails> result;
    result.reserve(ids.size());
    for (const std::int64_t id : ids) {
        const auto entry = byId.find(id);
        if (entry != byId.end())
            result.push_back(entry->second);
    }
    return result;
}

} // namespace quillbrook
