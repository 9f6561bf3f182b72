/*
 * Builds the Markdown guide for sql_query as one string by joining three fixed raw-literal pieces,
 * with the transactions table's purpose column name spliced in twice. The first splice lands
 * inside backticks, where the guide names the purpose field. The second lands inside the SQL
 * expression `COALESCE(NULLIF(<column>, ''), unformatted_purpose)`, so the sample query names the
 * real column. The pieces must be joined in the order head, column, middle, column, tail, and the
 * column text goes in as given, without quoting or checks.
 */
#include "tools/SchemaGuide.h"

#include <string_view>

namespace quillbrook::tools::SchemaGuide {

namespace {

// The guide is these three pieces with the purpose column's name between them. The pieces are
// raw literals so that every backtick, quote and non-ASCII character stays exactly as written;
// the last one ends without a line break on purpose.
constexpr std::string_view head = R"guide(# MoneyMoney database – guide for sql_query

SQLite database of the macOS banking app MoneyMoney (schema version 220). Read-only.
Full DDL: `SELECT sql FROM sqlite_master`. Prefer the dedicated tools; they handle the pitfalls below.

## Conventions
- Dates are Unix seconds at 12:00 UTC: `date(timestamp, 'unixepoch')` gives the calendar day.
  Range "day A to day B": `timestamp >= strftime('%s', A) AND timestamp < strftime('%s', B, '+1 day')`.
- Amounts are REAL in the row's `currency`, signed (negative = expense). Round sums: `round(sum(amount), 2)`.
  Always group sums by `currency` – EUR accounts can hold USD/GBP/CHF transactions (e.g. PayPal).
- Hierarchies: `group_key` points to the parent group, 0 = top level. rowids of `categories` and
  `category_groups` overlap – never mix them.

## transactions (one row per booking)
- `local_account_key` → accounts.rowid; `category_key` → categories.rowid (never 0; uncategorized =
  the category with `categories.type = 0`).
- `name` = displayed counterparty name; `)guide";

// Starts right after the first inserted name, closing its backtick, and ends at the open
// parenthesis of NULLIF, where the name goes a second time.
constexpr std::string_view middle = R"guide(` = displayed purpose (Verwendungszweck);
  `unformatted_name` / `unformatted_purpose` = raw bank data (multi-line).
  Purpose: `COALESCE(NULLIF()guide";

// Continues the SQL expression after the second name. With column "a12" the text reads
// COALESCE(NULLIF(a12, ''), unformatted_purpose), which falls back to the raw purpose where the
// formatted one is empty.
constexpr std::string_view tail = R"guide(, ''), unformatted_purpose)`.
  MoneyMoney names the purpose column differently in every database (`a` + digits), so do not take its name
  from other sources: `SELECT name FROM pragma_table_info('transactions') WHERE name GLOB 'a[0-9]*'`.
- `account` / `bankcode` = counterparty IBAN (or account number/e-mail) / BIC.
- `booked` 0 = pending; `checkmark` 1 = marked „erledigt“ (meaning up to the user); `comment` = user note.
- SPLITS: `splitted` 0 = normal, 1 = split parent (original booking), 2 = split part
  (`split_key` = parent rowid). Parts add up to the parent. ALWAYS filter `splitted IN (0,2)` for sums
  or the parent is counted twice.
- `unformatted_type` is fixed width: purpose code (1-4), booking key (5-7), transaction code (8-10),
  text key extension (11-13), booking text (14-): `substr(unformatted_type, 14)`.
- SEPA: `eref` end-to-end reference, `mref` mandate reference, `cred` creditor id, `kref` customer reference.
- Fast filters (index order): `local_account_key`, `category_key`, then `splitted IN (0,2) AND
  checkmark IN (0,1)`, then a `timestamp` range.
- Text search: `JOIN transactions_fts_content f ON f.docid = t.rowid WHERE f.c2text LIKE '%word%'`;
  c2text is lowercase with umlauts transliterated (ä→ae, ß→ss). MATCH on *_fts tables does not work.

## Other tables
- accounts: `name`, `type` (0 other, 1 giro, 2 savings, 3 credit card, 4 loan, 5 PayPal, 6 cash,
  7 portfolio), `currency`, `iban`, `group_key` → account_groups, `refresh & 16` = closed („aufgelöst“).
  Balances, notes and custom attributes are in BLOBs; use list_accounts.
- account_groups, category_groups: `name`, `group_key` (parent), `sort`.
- categories: `name`, `group_key` → category_groups, `type` (0 = uncategorized), `rules` (auto-categorization).
- pie_chart: daily `deposit`/`withdrawal` per (account_key, currency, category_key, timestamp), split parts
  only, incl. pending – fast for category totals.
- balance_chart: daily NET CHANGE (not the balance) per (account_key, currency, timestamp).
- portfolio_chart: portfolio value per day; `securities_key = 0` = whole portfolio, else → securities.rowid.
- securities: positions (`ident` name, `isin`, `wpn` WKN, `quantity`, `price`, `amount` value,
  `purchase` price per unit, `deleted` 1 = sold).
- statements: PDF documents (`name`, `created_tsp`, `directory`/`filename` below MoneyMoney's Statements folder).
- payments: outgoing transfers (type 1), batch (2), foreign (3), standing orders (7), templates (12);
  details are in a binary BLOB; use list_payments.
- banks/config: only names readable; pins/certificates and credentials are not accessible.)guide";

constexpr std::string_view placeholder = "a<digits>";

} // namespace

std::string text(const std::optional<std::string> &purposeColumn)
{
    // The view points into the caller's string, which outlives this call. An empty name gives an
    // empty view, which leaves both spots blank.
    const std::string_view column = purposeColumn ? std::string_view(*purposeColumn) : placeholder;
    std::string guide;
    // Reserves the exact final length, counting the column twice, so the five appends below never
    // reallocate.
    guide.reserve(head.size() + middle.size() + tail.size() + 2 * column.size());
    guide.append(head);
    // First splice, inside the backticks that head ends with.
    guide.append(column);
    guide.append(middle);
    // Second splice, as the first argument of NULLIF.
    guide.append(column);
    guide.append(tail);
    return guide;
}

} // namespace quillbrook::tools::SchemaGuide
