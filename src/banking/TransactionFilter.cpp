#include "banking/TransactionFilter.h"

#include "banking/Catalog.h"
#include "banking/SearchText.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cstdint>
#include <limits>

namespace quillbrook {

namespace {

struct OrderEntry {
    TransactionOrder order;
    std::string_view raw;
    std::string_view orderBy;
};

// Both amount orders put the newest booking first among equal amounts.
constexpr OrderEntry kOrders[] = {
    {TransactionOrder::dateDescending, "date_desc", "t.timestamp DESC, t.split_key DESC, t.rowid ASC"},
    {TransactionOrder::dateAscending, "date_asc", "t.timestamp ASC, t.split_key ASC, t.rowid ASC"},
    {TransactionOrder::amountAscending, "amount_asc", "t.amount ASC, t.timestamp DESC, t.rowid ASC"},
    {TransactionOrder::amountDescending, "amount_desc", "t.amount DESC, t.timestamp DESC, t.rowid ASC"},
};

const OrderEntry &entry(TransactionOrder order)
{
    for (const auto &candidate : kOrders)
        if (candidate.order == order)
            return candidate;
    return kOrders[0];
}

// Full Unicode upper-casing without a locale's special rules.
std::string upperCased(const std::string &text)
{
    const auto length =
        static_cast<std::int32_t>(std::min<std::size_t>(text.size(), std::numeric_limits<std::int32_t>::max()));
    icu::UnicodeString unicode = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), length));
    unicode.toUpper(icu::Locale::getRoot());
    std::string result;
    unicode.toUTF8String(result);
    return result;
}

const char *digit(bool value) { return value ? "1" : "0"; }

} // namespace

std::string_view rawValue(TransactionOrder order) { return entry(order).raw; }

std::optional<TransactionOrder> transactionOrder(std::string_view text)
{
    for (const auto &candidate : kOrders)
        if (candidate.raw == text)
            return candidate.order;
    return std::nullopt;
}

std::string_view orderByText(TransactionOrder order) { return entry(order).orderBy; }

SQLFilter::SQLFilter(const TransactionFilter &filter, const Catalog &catalog) : from("transactions t")
{
    // The fixed conditions and the account list follow the column order of MoneyMoney's index
    // transactions_idx0 (local_account_key, category_key, splitted, checkmark, timestamp).
    std::vector<std::string> list = {"t.splitted IN (0,2)"};
    if (filter.checkmark)
        list.push_back(std::string("t.checkmark = ") + digit(*filter.checkmark));
    else
        list.push_back("t.checkmark IN (0,1)");

    const bool pendingOnly = filter.booked == false;
    if (const auto scope = catalog.accountScope(filter.accounts)) {
        list.push_back("t.local_account_key IN (" + sqlList(*scope) + ")");
    } else if (pendingOnly) {
        // Pending bookings are looked for only in the accounts the catalog knows.
        std::vector<std::int64_t> ids;
        ids.reserve(catalog.accounts.size());
        for (const auto &account : catalog.accounts)
            ids.push_back(account.id);
        list.push_back("t.local_account_key IN (" + sqlList(ids) + ")");
    }
    // `booked` is not in MoneyMoney's index: walking transactions_idx0 for the account list would
    // fetch every row of those accounts from the table in index order, one random page read (and
    // decryption) per row, many times slower on a large database than one pass over the table.
    const std::string tableHint = pendingOnly ? " NOT INDEXED" : "";
    from += tableHint;

    if (!filter.categories.empty())
        list.push_back("t.category_key IN (" + sqlList(catalog.resolveCategories(filter.categories)) + ")");
    if (!filter.excludedCategories.empty())
        list.push_back("t.category_key NOT IN (" + sqlList(catalog.resolveCategories(filter.excludedCategories)) +
                       ")");

    if (filter.from) {
        list.push_back("t.timestamp >= ?");
        arguments.push_back(SQLValue::integer(filter.from->startTimestamp()));
    }
    if (filter.to) {
        list.push_back("t.timestamp < ?");
        arguments.push_back(SQLValue::integer(filter.to->addingDays(1).startTimestamp()));
    }
    if (filter.minAmount) {
        readsIndexedColumnsOnly = false;
        list.push_back("t.amount >= ?");
        arguments.push_back(SQLValue::real(*filter.minAmount));
    }
    if (filter.maxAmount) {
        readsIndexedColumnsOnly = false;
        list.push_back("t.amount <= ?");
        arguments.push_back(SQLValue::real(*filter.maxAmount));
    }
    if (filter.currency) {
        readsIndexedColumnsOnly = false;
        list.push_back("t.currency = ?");
        arguments.push_back(SQLValue::text(upperCased(*filter.currency)));
    }
    if (filter.booked) {
        readsIndexedColumnsOnly = false;
        list.push_back(std::string("t.booked = ") + digit(*filter.booked));
    }
    if (filter.counterparty && !filter.counterparty->empty()) {
        readsIndexedColumnsOnly = false;
        list.push_back("(t.name LIKE ? OR t.unformatted_name LIKE ?)");
        const std::string pattern = "%" + *filter.counterparty + "%";
        arguments.push_back(SQLValue::text(pattern));
        arguments.push_back(SQLValue::text(pattern));
    }
    if (filter.counterpartyAccount && !filter.counterpartyAccount->empty()) {
        readsIndexedColumnsOnly = false;
        list.push_back("upper(replace(t.account, ' ', '')) = ?");
        std::string compact = *filter.counterpartyAccount;
        std::erase(compact, ' ');
        arguments.push_back(SQLValue::text(upperCased(compact)));
    }
    if (filter.text) {
        const auto words = SearchText::words(*filter.text);
        // The full-text content leads: one pass over it, then only the matching transactions by
        // rowid, in rowid order. Left to itself SQLite walks transactions_idx0 and looks up the
        // content of every transaction in index order, which costs a random page read per row.
        if (!words.empty()) {
            readsIndexedColumnsOnly = false;
            from = "transactions_fts_content f CROSS JOIN transactions t" + tableHint + " ON f.docid = t.rowid";
        }
        for (const auto &word : words) {
            list.push_back("f.c2text LIKE ?");
            arguments.push_back(SQLValue::text(SearchText::likePattern(word)));
        }
    }

    for (std::size_t index = 0; index < list.size(); ++index) {
        if (index > 0)
            conditions += " AND ";
        conditions += list[index];
    }
}

} // namespace quillbrook
