/*
 * Builds the fixed list of MCP tool definitions that the server offers, and filters it by whether
 * SQL queries are allowed. Small helpers make JSON Schema fragments with descriptions.
 * filterProperties holds the arguments the two transaction tools share, and withFilter merges them
 * with a tool's own. inputSchema wraps properties into an object schema, and definition adds the
 * name, title, description, output schema and read-only annotations. buildDefinitions runs once,
 * through the function-local static in definitions(). enabledDefinitions returns that list whole
 * or without sql_query, depending on sqlAllowed.
 */
#include "tools/Tools.h"

#include "tools/OutputSchema.h"

#include "banking/BalanceHistory.h"
#include "banking/Payments.h"
#include "banking/Summaries.h"
#include "banking/TransactionFilter.h"

#include <array>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quillbrook::tools {

namespace {

using nlohmann::json;

// Limits of the dispatcher that the texts below quote; they must stay equal to what it enforces.
constexpr std::int64_t maxTransactionIds = 500;
// Appears twice in sql_query's text: as the most rows returned, and as the default and maximum of
// `limit`. Changing it changes what the agent reads, not what is enforced.
constexpr std::int64_t maxSqlRows = 500;

// The descriptions are what the agent reads to choose a tool and its arguments: they state every
// default and limit, because the input schemas carry no "default", "minimum" or "maximum".

json stringList(std::string_view description)
{
    // Built once on first use and copied into each schema returned; only the description differs
    // between calls.
    static const json items = {{"type", "string"}};
    return {{"type", "array"}, {"items", items}, {"description", description}};
}

json date(std::string_view description)
{
    // Appends the format to every date description. "First booking date (inclusive)." becomes
    // "First booking date (inclusive). Format YYYY-MM-DD.", and "format": "date" states the same
    // for validators.
    return {{"type", "string"}, {"format", "date"}, {"description", std::string(description) + " Format YYYY-MM-DD."}};
}

json string(std::string_view description)
{
    return {{"type", "string"}, {"description", description}};
}

json choice(std::string_view description, json allowed)
{
    // The enum restricts the single string to the listed raw values; `allowed` is moved into it.
    return {{"type", "string"}, {"description", description}, {"enum", std::move(allowed)}};
}

json boolean(std::string_view description)
{
    return {{"type", "boolean"}, {"description", description}};
}

json integer(std::string_view description)
{
    return {{"type", "integer"}, {"description", description}};
}

json number(std::string_view description)
{
    return {{"type", "number"}, {"description", description}};
}

json choiceList(std::string_view description, json allowed)
{
    // Unlike choice, the enum sits on "items". Each element must be one of the values, while the
    // array itself may hold several of them or none.
    return {{"type", "array"}, {"items", {{"type", "string"}, {"enum", std::move(allowed)}}}, {"description", description}};
}

// The raw values of an enumeration's cases in declaration order, so that a new case shows up in
// the schema without a change here.
template <typename Enumeration, std::size_t count>
json rawValues(const std::array<Enumeration, count> &cases)
{
    // Starts as an explicit array, so an enumeration with no cases still yields [] rather than
    // null.
    json values = json::array();
    // rawValue's result is turned into a std::string and appended in the cases' order.
    for (const Enumeration value : cases)
        values.push_back(std::string(rawValue(value)));
    return values;
}

// The transaction-filter arguments shared by search_transactions and summarize_transactions.
const json &filterProperties()
{
    // Built on the first call and kept for the program's life. Callers get a const reference, and
    // withFilter works on a copy, so the shared map is never changed.
    static const json properties = {
        {"accounts",
         stringList("Accounts or account groups: ids, names, IBANs, account numbers, UUIDs or group names/paths. "
                    "A group includes its subgroups.")},
        {"categories",
         stringList(R"(Categories or category groups: ids, full paths, names or group paths. A group includes all )"
                    R"(categories below it. "" selects uncategorized transactions.)")},
        {"exclude_categories", stringList("Categories or category groups to leave out, e.g. transfers between own accounts.")},
        {"from", date("First booking date (inclusive).")},
        {"to", date("Last booking date (inclusive).")},
        {"min_amount", number("Minimum signed amount, e.g. -100 for expenses up to 100.")},
        {"max_amount", number("Maximum signed amount, e.g. 0 for expenses only.")},
        {"currency", string("ISO currency code of the transactions, e.g. EUR.")},
        {"text",
         string("Words that must all occur in name, purpose, booking text, references, counterparty account or comment "
                "(case and umlaut insensitive).")},
        {"counterparty", string("Part of the counterparty's name.")},
        {"counterparty_account", string("Counterparty IBAN or account number (exact).")},
        {"booked", boolean("true = only booked, false = only pending transactions.")},
        {"checked",
         boolean("MoneyMoney's checkmark „erledigt“/„unerledigt“: true = only transactions marked as done, false = only "
                 "those not marked. MoneyMoney attaches no function to it; users mark transactions by a criterion of "
                 "their own, e.g. reviewed, receipt filed, reimbursed. Ask the user what it means to them.")},
    };
    // The same object on every call; search_transactions and summarize_transactions both start
    // from it.
    return properties;
}

// The filter arguments plus a tool's own ones; no name occurs on both sides.
json withFilter(const json &own)
{
    // A copy, since the shared map is const and serves both transaction tools.
    json properties = filterProperties();
    // json::update inserts each of `own`'s keys and would overwrite a filter key of the same name.
    // With disjoint sides it only adds.
    properties.update(own);
    return properties;
}

// `properties` is taken by value and moved into the schema. `required` names are copied in the
// order given.
json inputSchema(json properties, std::initializer_list<std::string_view> required = {})
{
    json schema = {{"type", "object"}, {"properties", std::move(properties)}};
    // Without required names the key is left out entirely, rather than written as an empty array.
    if (required.size() > 0) {
        json names = json::array();
        for (const std::string_view name : required)
            names.push_back(name);
        schema["required"] = std::move(names);
    }
    return schema;
}

json definition(std::string_view name, std::string_view title, std::string_view description, json input,
                const json &output)
{
    // Every tool gets the same annotations, read-only and closed-world. The input schema is moved
    // in and the output schema copied.
    return {
        {"name", name},
        {"title", title},
        {"description", description},
        {"inputSchema", std::move(input)},
        {"outputSchema", output},
        {"annotations", {{"readOnlyHint", true}, {"openWorldHint", false}}},
    };
}

// Called once, from definitions(); each entry is a complete tool object.
std::vector<json> buildDefinitions()
{
    std::vector<json> tools;
    // Exactly twelve definitions follow, and the order they are pushed in is the order of the
    // list.
    tools.reserve(12);

    // Takes no arguments: an empty properties object and no required list.
    tools.push_back(definition(
        "database_status", "Database status",
        "Shows Quillbrook's version, which MoneyMoney database is used, when MoneyMoney last changed it, its schema "
        "version and whether Quillbrook has been verified against that schema.",
        inputSchema(json::object()), OutputSchema::databaseStatus()));

    // list_accounts and list_categories take only the optional `details` flag.
    tools.push_back(definition(
        "list_accounts", "List accounts",
        R"(Lists the accounts in MoneyMoney's sidebar order with type (giro, savings, credit_card, loan, paypal, cash, )"
        R"(portfolio, other), account group path, currency and current balance as reported by the bank, plus all )"
        R"(account groups with the summed balance of the accounts below them. Use account ids, names, IBANs or group )"
        R"(names/paths to filter other tools. Also returns what the user noted on an account in MoneyMoney: "comment" )"
        R"((Notizen), "attributes" (Benutzerdefinierte Felder, key/value pairs whose meaning the user chose), )"
        R"("closed": true for accounts marked as closed ("Das Konto wurde aufgelöst"), "excluded_from_reports": true )"
        R"(for accounts left out of MoneyMoney's reports.)",
        inputSchema({{"details", boolean("Also return UUID, BIC, bank, owner, balance date, last refresh and refresh errors.")}}),
        OutputSchema::accountList()));

    tools.push_back(definition(
        "list_categories", "List categories",
        R"(Lists all categories with their full path (groups separated by backslashes, e.g. "Ausgaben\Lebensmittel") )"
        R"(and all category groups. The category marked "uncategorized" collects transactions without a category.)",
        inputSchema({{"details", boolean("Also return UUID, budget and the rules MoneyMoney uses for automatic categorization.")}}),
        OutputSchema::categoryList()));

    // The shared filter arguments plus sorting and paging. The sort values come from the
    // transaction-order enumeration's cases, so the schema follows them.
    tools.push_back(definition(
        "search_transactions", "Search transactions",
        R"(Finds transactions (Umsätze) with any combination of filters, newest first by default, paginated. Split )"
        R"(bookings appear as their individual parts (with split_parent_id), never as the original booking, so amounts )"
        R"(can be added up safely. Amounts are signed: negative = expense/debit, positive = income/credit. Fields that )"
        R"(are empty are omitted; "pending": true marks not yet booked transactions, "checked": true transactions the )"
        R"(user marked as done ("erledigt"). Use get_transactions for SEPA references and raw bank data, )"
        R"(summarize_transactions for totals. Ids hold for the current data only: a pending transaction may disappear )"
        R"(once it is booked, and MoneyMoney may give the id of a deleted transaction to a new one.)",
        inputSchema(withFilter({
            {"sort", choice("Order of results.", rawValues(allTransactionOrders))},
            {"limit", integer("Maximum number of transactions (default 50, maximum 500).")},
            {"offset", integer("Number of transactions to skip, for paging.")},
        })),
        OutputSchema::transactionPage()));

    // One of three tools with a required argument, beside read_statement and sql_query. The ids
    // description becomes "Transaction ids (max. 500)." from maxTransactionIds.
    tools.push_back(definition(
        "get_transactions", "Get transaction details",
        "Returns full details of transactions by id: raw name and purpose as delivered by the bank, SEPA purpose code, "
        "booking key, transaction code, end-to-end/mandate/customer references, creditor id, primanota, return "
        "reason, provider id and, for split bookings, their parts. Ids that no longer exist are left out of the result.",
        inputSchema({{"ids",
                      {{"type", "array"},
                       {"items", {{"type", "integer"}}},
                       {"description", "Transaction ids (max. " + std::to_string(maxTransactionIds) + ")."}}}},
                    {"ids"}),
        OutputSchema::transactionDetailsList()));

    // Built on the same filter map as search_transactions, so both accept identical filter
    // arguments. group_by's values come from the summary-dimension enumeration.
    tools.push_back(definition(
        "summarize_transactions", "Summarize transactions",
        "Adds up income (positive amounts) and expenses (negative amounts) of the filtered transactions, grouped by up "
        "to several dimensions and always by currency. Split bookings are counted by their parts. Transfers between "
        "own accounts count as income and expense as well; exclude them with exclude_categories or by restricting "
        "accounts. Rows are sorted chronologically when the first dimension is a time period, otherwise by the "
        "absolute net amount.",
        inputSchema(withFilter({
            {"group_by",
             choiceList(R"(Dimensions, e.g. ["month", "category"]. Default: ["category"]. week = ISO week (2026-W09).)",
                        rawValues(allSummaryDimensions))},
            {"category_level",
             integer("Cut category paths after this many levels to roll up subcategories, e.g. 1 = top-level groups.")},
            {"limit", integer("Maximum number of rows (default 200, maximum 2000).")},
        })),
        OutputSchema::summary()));

    // Has its own `accounts`, `from` and `to` instead of the shared filter, so transaction filters
    // such as `text` are not offered here.
    tools.push_back(definition(
        "balance_history", "Balance history",
        "Returns account balances at the end of each day, week, month, quarter or year, one series per account and "
        "currency. Computed backwards from the balance the bank reported last, minus booked transactions after each "
        "date; portfolio values come from MoneyMoney's recorded portfolio valuations.",
        inputSchema({
            {"accounts", stringList("Accounts or account groups (ids, names, IBANs, group paths). Default: all accounts.")},
            {"from", date("First date. Default: one year before `to`.")},
            {"to", date("Last date. Default: today.")},
            {"interval", choice("Spacing of the points. Default: month.", rawValues(allBalanceIntervals))},
        }),
        OutputSchema::balanceHistory()));

    // A plain input schema without the filter map: only accounts and include_sold.
    tools.push_back(definition(
        "list_securities", "List securities",
        "Lists the positions of portfolio accounts: name, ISIN, WKN, quantity, price, market value, purchase price and "
        "gain.",
        inputSchema({
            {"accounts", stringList("Portfolio accounts or account groups. Default: all.")},
            {"include_sold", boolean("Also list positions that are no longer held.")},
        }),
        OutputSchema::securityList()));

    // Reuses the names accounts, from, to and text with descriptions of its own, outside
    // filterProperties.
    tools.push_back(definition(
        "list_statements", "List bank statements",
        "Lists bank statements and other PDF documents MoneyMoney fetched or imported, newest first, with the absolute "
        "path of each PDF. The PDF content itself is not searched; `text` matches the document's title and file name. "
        "Use read_statement for the text of a document.",
        inputSchema({
            {"accounts", stringList("Accounts or account groups. Default: all.")},
            {"from", date("Earliest document date.")},
            {"to", date("Latest document date.")},
            {"text",
             string("Words that must all occur in the document's title or file name (case and umlaut insensitive).")},
            {"limit", integer("Maximum number of documents (default 50, maximum 500).")},
            {"offset", integer("Number of documents to skip, for paging.")},
        }),
        OutputSchema::statementPage()));

    // The `types` enum lists the payment-type enumeration's raw values in declaration order.
    tools.push_back(definition(
        "list_payments", "List payment orders",
        R"(Lists payment orders the user created in MoneyMoney, newest first: transfers sent from MoneyMoney )"
        R"((transfer, batch_transfer, foreign_transfer), standing orders (Daueraufträge) with their schedule and next )"
        R"(execution, and templates (Vorlagen, last). Transfers made elsewhere (online banking, card payments, direct )"
        R"(debits) are not here; find those with search_transactions. Amounts are negative (outgoing). Orders of a )"
        R"(kind without a name here come as "type_<code>". "date" is when the order went to the bank; standing orders )"
        R"(have "next_date", "first_date" and "schedule" (every n months on day d) instead. "counterparty_account_id" )"
        R"(marks transfers to the user's own accounts.)",
        inputSchema({
            {"types", choiceList("Kinds of orders. Default: all.", rawValues(allPaymentTypes))},
            {"accounts", stringList("Sending accounts or account groups. Default: all.")},
            {"from", date("First date sent (for standing orders: next execution).")},
            {"to", date("Last date sent (for standing orders: next execution).")},
            {"text", string("Words that must all occur in counterparty, IBAN or purpose (case and umlaut insensitive).")},
            {"details", boolean("Also return the single transfers of batch transfers, where MoneyMoney kept them.")},
            {"limit", integer("Maximum number of orders (default 50, maximum 500).")},
            {"offset", integer("Number of orders to skip, for paging.")},
        }),
        OutputSchema::paymentPage()));

    // `id` is required. The page numbers are plain integers, since the schema carries no minimum.
    tools.push_back(definition(
        "read_statement", "Read bank statement",
        "Returns the text of a bank statement or other document from list_statements, page by page, as extracted from "
        "the PDF; tables lose their layout. Pages without a text layer (scans) have no text. Long documents are cut "
        "short: next_page says where to read on.",
        inputSchema(
            {
                {"id", integer("Statement id from list_statements.")},
                {"from_page", integer("First page to return (1-based). Default: 1.")},
                {"to_page", integer("Last page to return. Default: the last page.")},
            },
            {"id"}),
        OutputSchema::statementText()));

    // The description is assembled by string concatenation so that it quotes maxSqlRows ("returns
    // at most 500 rows"). Each parameter's "type" is a list of type names, so an item may be a
    // string, a number or null.
    tools.push_back(definition(
        "sql_query", "Read-only SQL query",
        "Runs one read-only SQLite SELECT against the MoneyMoney database and returns at most " +
            std::to_string(maxSqlRows) +
            " rows. Prefer the other tools; use this for questions they cannot answer. Read the resource "
            "quillbrook://schema first: it explains the pitfalls (split bookings, the purpose column with a name of its "
            "own in every database, category paths, currencies, timestamps). Only SELECT, WITH and introspection "
            "pragmas are allowed; bank credentials, PINs and license data read as NULL or are denied.",
        inputSchema(
            {
                {"sql", string("A single SELECT statement. Use ? placeholders for values.")},
                {"parameters",
                 {{"type", "array"},
                  {"description", "Values for the ? placeholders."},
                  {"items", {{"type", {"string", "number", "null"}}}}}},
                {"limit",
                 integer("Maximum number of rows (default and maximum " + std::to_string(maxSqlRows) + ").")},
            },
            {"sql"}),
        OutputSchema::queryResult()));

    return tools;
}

} // namespace

// The first caller builds the list, and it lives until exit; every later call returns a reference
// to the same vector.
const std::vector<nlohmann::json> &Tools::definitions()
{
    // A function-local static: concurrent first callers wait for the one construction.
    static const std::vector<nlohmann::json> tools = buildDefinitions();
    return tools;
}

// True only when an SQL switch is set and it returns true. The switch is asked on every check, so
// its answer may change between calls. Because this function is noexcept, an exception from the
// switch is caught here and counts as off instead of ending the program.
bool Tools::sqlAllowed() const noexcept
{
    try {
        return sqlQuery && sqlQuery();
    } catch (...) {
        return false;
    }
}

std::vector<nlohmann::json> Tools::enabledDefinitions() const
{
    // With SQL allowed, the whole list is returned as a copy of the static one.
    if (sqlAllowed())
        return definitions();
    std::vector<nlohmann::json> enabled;
    enabled.reserve(definitions().size());
    // Keeps every other definition in its original order and drops only the entry named sql_query.
    for (const nlohmann::json &tool : definitions())
        if (tool.at("name") != "sql_query")
            enabled.push_back(tool);
    return enabled;
}

} // namespace quillbrook::tools
