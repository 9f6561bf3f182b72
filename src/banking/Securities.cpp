/*
 * Lists the positions of portfolio accounts. statement() builds the SQL over the securities table,
 * and security() turns each result row into a Security, naming the account through the catalog.
 * MoneyMoneyDatabase::securities runs both within one Operation. The Position values must follow
 * the SELECT order of statement(), and count must exceed the highest position.
 */
#include "banking/Securities.h"

#include "banking/Catalog.h"
#include "database/MoneyMoneyDatabase.h"
#include "database/SQLiteConnection.h"
#include "platform/UnicodeText.h"

#include <limits>
#include <stdexcept>
#include <string_view>

namespace quillbrook {

namespace {

// Row positions of the statement.
enum Position : std::size_t {
    // Indexes into each row; must stay in step with the column list in statement().
    rowid = 0,
    accountKey = 1,
    ident = 2,
    isin = 3,
    wpn = 4,
    quantity = 5,
    quantityCur = 6,
    price = 7,
    priceCur = 8,
    tradeDate = 9,
    amount = 10,
    amountCur = 11,
    purchase = 12,
    purchaseCur = 13,
    market = 14,
    deleted = 15,
};

// An amount with its currency, absent when the amount column is NULL.
std::optional<Money> money(const SQLValue &value, const SQLValue &currency)
{
    // A NULL amount gives no Money; a NULL or empty currency gives an empty currency string.
    if (value.isNull())
        return std::nullopt;
    return Money(value.doubleValue(), currency.nonEmptyText().value_or(std::string()));
}

} // namespace

std::string SecurityColumns::statement(bool includeSold, const std::optional<std::vector<std::int64_t>> &accountIds)
{
    // "1" keeps every row, so the account condition can always be appended with AND.
    std::string conditions = includeSold ? "1" : "s.deleted = 0";
    if (accountIds)
        conditions += " AND s.account_key IN (" + sqlList(*accountIds) + ")";
    return "SELECT s.rowid, s.account_key, s.ident, s.isin, s.wpn, s.quantity, s.quantity_cur, s.price, s.price_cur,\n"
           "       s.trade_date, s.amount, s.amount_cur, s.purchase, s.purchase_cur, s.market, s.deleted\n"
           "FROM securities s WHERE " +
           conditions + "\nORDER BY s.account_key, s.amount DESC";
}

Security SecurityColumns::security(const std::vector<SQLValue> &row, const Catalog &catalog)
{
    // Checked before any indexing, so a short row throws instead of reading past its end.
    if (row.size() < count)
        throw std::invalid_argument("a security row needs " + std::to_string(count) + " columns, not " +
                                    std::to_string(row.size()));
    Security security;
    security.id = row[rowid].intValue();
    security.accountId = row[accountKey].intValue();
    if (const Account *account = catalog.account(security.accountId))
        security.account = account->name;
    security.name = row[ident].nonEmptyText().value_or(std::string());
    security.isin = row[isin].nonEmptyText();
    security.wkn = row[wpn].nonEmptyText();
    security.market = row[market].nonEmptyText();
    security.quantity = row[quantity].doubleValue();
    // Blank-only text counts as no currency, so a set quantityCurrency always marks a nominal
    // amount.
    if (const auto text = row[quantityCur].nonEmptyText()) {
        const std::string_view trimmed = platform::trimmedBlanks(*text);
        if (!trimmed.empty())
            security.quantityCurrency = std::string(trimmed);
    }
    security.price = money(row[price], row[priceCur]);
    // Timestamps of 0 or below are treated as no price date.
    if (!row[tradeDate].isNull() && row[tradeDate].intValue() > 0)
        security.priceDate = Day::fromTimestamp(row[tradeDate].intValue());
    security.value = money(row[amount], row[amountCur]);
    // A purchase price of 0 is treated as none, which also leaves gain absent; with value 1100
    // EUR, quantity 10 and purchase price 100 EUR, the gain is 1100 - 10 × 100 = 100.
    if (!row[purchase].isNull() && row[purchase].doubleValue() != 0)
        security.purchasePrice = money(row[purchase], row[purchaseCur]);

    // A bond's quantity is a nominal amount, not a number of units, so quantity times the
    // purchase price is no cost; and amounts in two currencies do not subtract.
    if (security.value && security.purchasePrice && !security.quantityCurrency &&
        security.value->currency == security.purchasePrice->currency)
        security.gain = roundedAmount(security.value->amount - security.quantity * security.purchasePrice->amount);
    // Only exactly 1 marks a sold position.
    security.sold = row[deleted].intValue() == 1;
    return security;
}

std::vector<Security> MoneyMoneyDatabase::securities(const std::vector<std::string> &accounts, bool includeSold,
                                                     DataState *state)
{
    // The operation supplies the connection and the catalog. The catalog turns the account
    // references into the id scope of the statement and names each row's account.
    Operation operation(*this, state);
    const std::shared_ptr<SQLiteConnection> connection = operation.connection();
    const Catalog catalog = operation.catalog();
    const std::string sql = SecurityColumns::statement(includeSold, catalog.accountScope(accounts));
    const QueryResult rows = connection->query(sql);
    std::vector<Security> securities;
    securities.reserve(rows.rows.size());
    for (const auto &row : rows.rows)
        securities.push_back(SecurityColumns::security(row, catalog));
    return securities;
}

} // namespace quillbrook
