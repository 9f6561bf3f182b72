// Tools::call: one MCP tool call, from its argument map to the reply or an error result.
#include "tools/Tools.h"

#include "banking/BalanceHistory.h"
#include "banking/Payments.h"
#include "banking/Securities.h"
#include "banking/Statements.h"
#include "banking/Summaries.h"
#include "banking/TransactionFilter.h"
#include "banking/Transactions.h"
#include "database/DataState.h"
#include "database/DatabaseFileError.h"
#include "database/Error.h"
#include "database/Day.h"
#include "database/MoneyMoneyDatabase.h"
#include "database/OperationStop.h"
#include "database/ReadLimit.h"
#include "database/SQLValue.h"
#include "database/SQLiteError.h"
#include "database/SnapshotError.h"
#include "database/TurnDeadline.h"
#include "protocol/ReplyTurn.h"
#include "tools/Arguments.h"
#include "tools/CatalogLists.h"
#include "tools/Payloads.h"
#include "tools/QueryReplyBudget.h"
#include "tools/QueryResultPayload.h"
#include "tools/RecordJson.h"
#include "tools/ReplyEncoding.h"
#include "tools/SessionBusyError.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace quillbrook::tools {

namespace {

using nlohmann::json;

// Defaults and limits; the tool descriptions quote them.
constexpr std::int64_t defaultPageSize = 50;
constexpr std::int64_t maxPageSize = 500;
constexpr std::int64_t defaultSummaryRows = 200;
constexpr std::int64_t maxSummaryRows = 2000;
constexpr std::size_t maxTransactionIds = 500;
constexpr std::int64_t maxSqlRows = 500;
// SQLite's limit of variables in an agent's statement: more values could never all be bound.
constexpr std::size_t maxSqlParameters = 100;
constexpr int statementCharacterBudget = 50000;
// Agents write the SQL; a statement that would run for ever must end.
constexpr std::chrono::milliseconds sqlTimeBudget{10000};
// A call waits for the database until this long before its answer is due, so that its run and
// the reply still fit in between: an agent's statement may take its whole budget; the tools' own
// reads take a few seconds at most on the largest databases.
constexpr std::chrono::milliseconds sqlWaitMargin = sqlTimeBudget + protocol::ReplyTurn::writeMargin;
constexpr std::chrono::milliseconds toolWaitMargin{5000};
constexpr int sqlInterrupted = 9; // SQLITE_INTERRUPT
constexpr const char *sqlRanTooLong = "the statement ran past its 10-second budget and was stopped";

// What a call's statements read beyond which its memory goes back to the system at once: as much as
// the server's own threshold for a large message.
constexpr std::size_t largeRead = 1024 * 1024;

constexpr const char *withoutDetails = "Ask without `details`.";
// A whole catalog list has nothing to ask for less of: its rows can be read in parts by SQL, and
// the other tools take names without the list.
constexpr const char *accountsInParts =
    "Read the accounts in parts with sql_query (the accounts table, with LIMIT and OFFSET) where it is turned on; "
    "the other tools take account names, IBANs and group paths without the list.";
constexpr const char *categoriesInParts =
    "Read the categories in parts with sql_query (the categories table, with LIMIT and OFFSET) where it is turned "
    "on; the other tools take category names and paths without the list.";

constexpr const char *sqlTurnedOff =
    "sql_query is turned off, in Quillbrook's settings or for this client. It also needs all accounts shared.";

// The bytes of the texts a list's reply writes as JSON strings of at least as many bytes each: a
// summary's labels and currencies, the names and paths of a catalog list.
std::size_t textBytes(const Summary &summary)
{
    std::size_t bytes = 0;
    for (const auto *rows : {&summary.rows, &summary.totals}) {
        for (const SummaryRow &row : *rows) {
            bytes += row.currency.size();
            for (const auto &[dimension, label] : row.keys)
                bytes += label.size();
        }
    }
    return bytes;
}

std::size_t textBytes(const AccountList &list)
{
    std::size_t bytes = 0;
    for (const AccountList::Group &group : list.groups)
        bytes += group.name.size() + group.path.size();
    for (const AccountList::Entry &entry : list.accounts)
        bytes += entry.name.size() + entry.group.size();
    return bytes;
}

std::size_t textBytes(const CategoryList &list)
{
    std::size_t bytes = 0;
    for (const CategoryList::Group &group : list.groups)
        bytes += group.path.size();
    for (const CategoryList::Entry &entry : list.categories)
        bytes += entry.path.size();
    return bytes;
}

// Absent: the default; below 1: 1; above the maximum: the maximum. Never refused for its size.
std::int64_t clampedLimit(std::optional<std::int64_t> value, std::int64_t fallback, std::int64_t maximum)
{
    if (!value)
        return fallback;
    return std::clamp<std::int64_t>(*value, 1, maximum);
}

// Absent or below 1: 0.
std::int64_t offset(std::optional<std::int64_t> value) { return value && *value > 0 ? *value : 0; }

// Page numbers and levels are plain ints below; a 64-bit value beyond that range keeps its side.
int saturated(std::int64_t value)
{
    return static_cast<int>(
        std::clamp<std::int64_t>(value, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

std::optional<int> saturated(std::optional<std::int64_t> value)
{
    if (!value)
        return std::nullopt;
    return saturated(*value);
}

// "parameters" straight from the map: anything but an array binds nothing. An array of more values
// than any statement takes is refused before a value is copied.
std::vector<SQLValue> sqlParameters(const json &arguments)
{
    std::vector<SQLValue> values;
    if (!arguments.is_object())
        return values;
    const auto found = arguments.find("parameters");
    if (found == arguments.end() || !found->is_array())
        return values;
    if (found->size() > maxSqlParameters) {
        throw ArgumentError("`parameters` holds " + std::to_string(found->size())
                            + " values; a statement takes at most " + std::to_string(maxSqlParameters) + ".");
    }
    values.reserve(found->size());
    for (const json &element : *found) {
        switch (element.type()) {
        case json::value_t::boolean:
            values.push_back(SQLValue::integer(element.get<bool>() ? 1 : 0));
            break;
        case json::value_t::number_integer:
            values.push_back(SQLValue::integer(element.get<std::int64_t>()));
            break;
        case json::value_t::number_unsigned: {
            // Above the signed range the value can only be taken as a real, as the readers do.
            const auto value = element.get<std::uint64_t>();
            if (value <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
                values.push_back(SQLValue::integer(static_cast<std::int64_t>(value)));
            else
                values.push_back(SQLValue::real(static_cast<double>(value)));
            break;
        }
        case json::value_t::number_float:
            values.push_back(SQLValue::real(element.get<double>()));
            break;
        case json::value_t::string:
            values.push_back(SQLValue::text(element.get<std::string>()));
            break;
        default:
            values.push_back(SQLValue::null());
            break;
        }
    }
    return values;
}

// One branch per tool; each reads its arguments in order, runs one operation of the database
// object and hands the payload to the reply encoding with the state that operation ended in: a
// call takes one turn of the object. Errors pass upward to call().
class Dispatch {
public:
    Dispatch(const Tools &tools, const json &arguments)
        : m_tools(tools), m_database(*tools.database), m_raw(arguments), m_arguments(Arguments::over(arguments))
    {
    }

    ToolResult databaseStatus()
    {
        const DatabaseStatus status = m_database.status(&m_data);
        return reply(recordJson(StatusReport{status}), "Ask for the other tools' results instead: they say when the "
                                                         "data is from as well.");
    }

    // The catalog first, "details" afterwards: a database error wins over a bad flag.
    ToolResult listAccounts()
    {
        const Catalog catalog = m_database.catalog(&m_data);
        const bool details = m_arguments.boolean("details").value_or(false);
        const AccountList list(catalog, details);
        const char *narrowing = details ? withoutDetails : accountsInParts;
        refuseBeyondRoom(textBytes(list), narrowing);
        return reply(recordJson(list), narrowing);
    }

    ToolResult listCategories()
    {
        const Catalog catalog = m_database.catalog(&m_data);
        const bool details = m_arguments.boolean("details").value_or(false);
        const CategoryList list(catalog, details);
        const char *narrowing = details ? withoutDetails : categoriesInParts;
        refuseBeyondRoom(textBytes(list), narrowing);
        return reply(recordJson(list), narrowing);
    }

    ToolResult searchTransactions()
    {
        const TransactionFilter filter = m_arguments.transactionFilter();
        const TransactionOrder order =
            m_arguments.choice("sort", allTransactionOrders).value_or(TransactionOrder::dateDescending);
        const std::int64_t limit = clampedLimit(m_arguments.integer("limit"), defaultPageSize, maxPageSize);
        const std::int64_t skip = offset(m_arguments.integer("offset"));
        const ReadLimit read = readingAPage();
        return pageReply(recordJson(m_database.searchTransactions(filter, order, limit, skip, &m_data)),
                         "transactions", "The first transaction alone takes more: skip it with `offset`.");
    }

    ToolResult getTransactions()
    {
        const std::vector<std::int64_t> ids = m_arguments.ints("ids");
        if (ids.empty())
            throw ArgumentError("`ids` is required.");
        if (ids.size() > maxTransactionIds)
            throw ArgumentError("`ids` takes at most " + std::to_string(maxTransactionIds) + " ids at a time.");
        const char *narrowing = "Pass fewer `ids` at a time.";
        const ReadLimit read = readingWhole(narrowing);
        return reply(recordJson(TransactionDetailsList{m_database.transactionDetails(ids, &m_data)}), narrowing);
    }

    ToolResult summarizeTransactions()
    {
        std::vector<SummaryDimension> groupBy = m_arguments.choices("group_by", allSummaryDimensions);
        if (groupBy.empty())
            groupBy = {SummaryDimension::category};
        const TransactionFilter filter = m_arguments.transactionFilter();
        const std::optional<int> categoryLevel = saturated(m_arguments.integer("category_level"));
        const auto limit =
            static_cast<int>(clampedLimit(m_arguments.integer("limit"), defaultSummaryRows, maxSummaryRows));
        const char *narrowing = "Lower `limit`, or group by fewer dimensions.";
        // Read without a limit: every group is read to total them, and only the first `limit` are
        // kept.
        const Summary summary = m_database.summarize(filter, groupBy, categoryLevel, limit, &m_data);
        refuseBeyondRoom(textBytes(summary), narrowing);
        return reply(recordJson(summary), narrowing);
    }

    ToolResult balanceHistory()
    {
        const Day to = m_arguments.day("to").value_or(Day::today());
        const std::vector<std::string> accounts = m_arguments.strings("accounts");
        const Day from = m_arguments.day("from").value_or(to.addingMonths(-12));
        const BalanceInterval interval =
            m_arguments.choice("interval", allBalanceIntervals).value_or(BalanceInterval::month);
        return reply(recordJson(BalanceHistory{m_database.balanceHistory(accounts, from, to, interval, &m_data)}),
                     "Narrow the date range with `from` and `to`, choose a wider `interval`, or ask for fewer "
                     "`accounts`.");
    }

    ToolResult listSecurities()
    {
        const std::vector<std::string> accounts = m_arguments.strings("accounts");
        const bool includeSold = m_arguments.boolean("include_sold").value_or(false);
        const char *narrowing = "Ask for fewer `accounts`.";
        const ReadLimit read = readingWhole(narrowing);
        return reply(recordJson(SecurityList{m_database.securities(accounts, includeSold, &m_data)}), narrowing);
    }

    ToolResult listStatements()
    {
        const std::vector<std::string> accounts = m_arguments.strings("accounts");
        const std::optional<Day> from = m_arguments.day("from");
        const std::optional<Day> to = m_arguments.day("to");
        const std::optional<std::string> text = m_arguments.searchText("text");
        const std::int64_t limit = clampedLimit(m_arguments.integer("limit"), defaultPageSize, maxPageSize);
        const std::int64_t skip = offset(m_arguments.integer("offset"));
        const ReadLimit read = readingAPage();
        return pageReply(recordJson(m_database.statements(accounts, from, to, text, limit, skip, &m_data)),
                         "statements", "The first statement alone takes more: skip it with `offset`.");
    }

    ToolResult listPayments()
    {
        const std::vector<PaymentType> types = m_arguments.choices("types", allPaymentTypes);
        const std::vector<std::string> accounts = m_arguments.strings("accounts");
        const std::optional<Day> from = m_arguments.day("from");
        const std::optional<Day> to = m_arguments.day("to");
        const std::optional<std::string> text = m_arguments.searchText("text");
        const bool details = m_arguments.boolean("details").value_or(false);
        const std::int64_t limit = clampedLimit(m_arguments.integer("limit"), defaultPageSize, maxPageSize);
        const std::int64_t skip = offset(m_arguments.integer("offset"));
        const ReadLimit read = readingAPage();
        return pageReply(
            recordJson(m_database.payments(types, accounts, from, to, text, details, limit, skip, &m_data)),
            "payments",
            details ? "The first payment alone takes more: ask without `details`, or skip it with `offset`."
                    : "The first payment alone takes more: skip it with `offset`.");
    }

    ToolResult readStatement()
    {
        const std::optional<std::int64_t> id = m_arguments.integer("id");
        if (!id)
            throw ArgumentError("`id` is required.");
        const int fromPage = saturated(m_arguments.integer("from_page").value_or(1));
        const std::optional<int> toPage = saturated(m_arguments.integer("to_page"));
        return cutReply(
            recordJson(m_database.statementText(*id, fromPage, toPage, statementCharacterBudget, &m_data)), "pages",
            [](json &payload, const json &firstLeftOut) { payload["next_page"] = firstLeftOut.at("page"); },
            "Its first page alone takes more: read the pages after it with `from_page`.");
    }

    // Runs only after the SQL switch said yes (call()).
    ToolResult sqlQuery()
    {
        const std::optional<std::string> sql = m_arguments.string("sql");
        if (!sql)
            throw ArgumentError("`sql` is required.");
        const std::vector<SQLValue> parameters = sqlParameters(m_raw);
        const std::int64_t limit = clampedLimit(m_arguments.integer("limit"), maxSqlRows, maxSqlRows);
        // The row limit does not bound the size: each value may be up to 64 KiB. Reading stops once
        // the values read could not fit in the reply any more, and the reply keeps only the rows
        // that fit beside the envelope of the state the statement ran in.
        const std::size_t resultRoom = protocol::ReplyTurn::resultRoom();
        json envelope;
        const QueryResult result = fittedQueryResult(
            sqlTimeBudget,
            [&] {
                try {
                    return m_database.query(*sql, parameters, limit, sqlTimeBudget, queryReadBudget(resultRoom),
                                            &m_data);
                } catch (const SQLiteError &error) {
                    // The only interruption is the time budget's; SQLite's own text would not say so.
                    if (error.code() == sqlInterrupted)
                        throw SQLiteError(sqlInterrupted, sqlRanTooLong);
                    throw;
                }
            },
            [&] {
                envelope = m_tools.envelope(m_data);
                return queryResultRoom(envelope, resultRoom);
            });
        try {
            return m_tools.json(recordJson(QueryResultPayload(result)), envelope);
        } catch (const ReplyTooLargeError &error) {
            throw error.advising("Select fewer rows or shorter values, e.g. with LIMIT, substr() or length().");
        }
    }

    // The refusal of a reply whose operation read more than its message could carry.
    ReplyTooLargeError tooLarge() const { return ReplyTooLargeError(0).advising(m_narrowing); }

private:
    // The values a tool reads from the database go into its reply, where the tool result carries
    // each twice: a statement that reads more than twice the result's room could only make a reply
    // that does not fit, even if half of what it read were raw texts that a record reads beside the
    // formatted ones and does not write. Its reading stops there, so that a reply too long is not
    // built whole, however long the texts it holds. A page keeps the rows read so far and is cut to
    // those that fit (has_more); a whole result is refused, saying how to ask for less.
    static std::size_t readRoom() { return 2 * protocol::ReplyTurn::resultRoom(); }
    static ReadLimit readingAPage() { return ReadLimit(readRoom(), ReadLimit::Beyond::stop); }
    ReadLimit readingWhole(const char *narrowing)
    {
        m_narrowing = narrowing;
        return ReadLimit(readRoom(), ReadLimit::Beyond::refuse);
    }

    // Records whose texts (`textBytes`) alone could not fit, in the tool result that carries each
    // twice, are refused before a reply is made of them: texts may be of any length.
    static void refuseBeyondRoom(std::size_t textBytes, const char *narrowing)
    {
        if (2 * textBytes > protocol::ReplyTurn::resultRoom())
            throw ReplyTooLargeError(0).advising(narrowing);
    }

    // The payload in the envelope of the state its operation ended in; a reply too long for its
    // message is refused, saying how to ask for less (`narrowing`).
    ToolResult reply(const json &payload, const char *narrowing) const
    {
        try {
            return m_tools.json(payload, m_data);
        } catch (const ReplyTooLargeError &error) {
            throw error.advising(narrowing);
        }
    }

    // The same for a payload whose list `items` may be cut: a reply too long for its message keeps
    // the leading items that fit, and `markCut` says where the rest begins (given the first item
    // left out). Refused, saying how to ask for less, when not even the first item fits.
    ToolResult cutReply(json payload, const char *items,
                        const std::function<void(json &payload, const json &firstLeftOut)> &markCut,
                        const char *narrowing) const
    {
        for (;;) {
            try {
                return m_tools.json(payload, m_data);
            } catch (const ReplyTooLargeError &error) {
                json &list = payload.at(items);
                const std::size_t room = protocol::ReplyTurn::resultRoom();
                const std::size_t excess = error.bytes() > room ? error.bytes() - room : 1;
                // From the end, each item with its comma, until as much as the reply is too long.
                std::size_t kept = list.size();
                for (std::size_t shed = 0; kept > 0 && shed < excess; --kept)
                    shed += jsonTextSize(replyText(list[kept - 1])).inToolResult() + 2;
                if (kept == 0)
                    throw error.advising(narrowing);
                markCut(payload, list[kept]);
                list.erase(list.begin() + static_cast<std::ptrdiff_t>(kept), list.end());
            }
        }
    }

    // A page cut to the items that fit: the rest follows on a later page, as "has_more" says.
    ToolResult pageReply(json payload, const char *items, const char *narrowing) const
    {
        return cutReply(
            std::move(payload), items, [](json &page, const json &) { page["has_more"] = true; }, narrowing);
    }

    const Tools &m_tools;
    MoneyMoneyDatabase &m_database;
    const json &m_raw;
    const Arguments m_arguments;
    // Filled by the branch's one operation, in its turn.
    DataState m_data;
    // How to ask for less, once the branch set a limit that refuses.
    const char *m_narrowing = "";
};

ToolResult dispatch(const Tools &tools, const std::string &name, const json &arguments)
{
    // The switch comes before anything else: with SQL off nothing is read and the database object
    // is not touched.
    if (name == "sql_query" && !(tools.sqlQuery && tools.sqlQuery()))
        return ToolResult::error(sqlTurnedOff);
    using Branch = ToolResult (Dispatch::*)();
    static const std::pair<const char *, Branch> branches[] = {
        {"database_status", &Dispatch::databaseStatus},
        {"list_accounts", &Dispatch::listAccounts},
        {"list_categories", &Dispatch::listCategories},
        {"search_transactions", &Dispatch::searchTransactions},
        {"get_transactions", &Dispatch::getTransactions},
        {"summarize_transactions", &Dispatch::summarizeTransactions},
        {"balance_history", &Dispatch::balanceHistory},
        {"list_securities", &Dispatch::listSecurities},
        {"list_statements", &Dispatch::listStatements},
        {"list_payments", &Dispatch::listPayments},
        {"read_statement", &Dispatch::readStatement},
        {"sql_query", &Dispatch::sqlQuery},
    };
    for (const auto &[toolName, branch] : branches) {
        if (name == toolName) {
            if (!tools.database)
                throw std::logic_error("no database object");
            Dispatch call(tools, arguments);
            try {
                return (call.*branch)();
            } catch (const ReadLimitError &) {
                throw call.tooLarge();
            }
        }
    }
    return ToolResult::error("Unknown tool " + quotedInError(name));
}

} // namespace

std::optional<std::chrono::steady_clock::time_point> Tools::databaseWaitLimit(std::chrono::milliseconds leaving)
{
    const std::optional<protocol::ReplyTurn::Clock::time_point> due = protocol::ReplyTurn::deadline();
    if (!due)
        return std::nullopt;
    return *due - leaving;
}

ToolResult Tools::call(const std::string &name, const nlohmann::json &arguments) const
{
    // What the call's statements read (ReadLimit counts it for the limit around them): once it was
    // much, what made the reply has been freed by the time the result is back, and goes back to the
    // system at once. The server trims after a large answer, but a refusal or a summary of a few
    // rows is small, and would leave this session's heap as large as its statements made it.
    ReadLimit counted(ReadLimit::unlimited, ReadLimit::Beyond::stop);
    ToolResult result = uncountedCall(name, arguments);
    if (counted.read() >= largeRead)
        protocol::ReplyTurn::releaseFreedMemory();
    return result;
}

ToolResult Tools::uncountedCall(const std::string &name, const nlohmann::json &arguments) const
{
    // A call queued behind other sessions' statements gives up in time for its answer to say so.
    const std::optional<std::chrono::steady_clock::time_point> waitLimit =
        databaseWaitLimit(name == "sql_query" ? sqlWaitMargin : toolWaitMargin);
    // A call that waited behind its own session's earlier requests until less time is left than
    // its reads may take would be answered after its client gave up.
    if (waitLimit && *waitLimit <= std::chrono::steady_clock::now())
        return ToolResult::error(SessionBusyError().description());
    const TurnDeadline databaseWait(waitLimit);
    // A call its client cancelled stops where it waits or reads.
    const OperationStop stop(protocol::ReplyTurn::stopToken());
    try {
        return dispatch(*this, name, arguments);
    } catch (const SnapshotError &error) {
        std::string message = error.description();
        if (accessHint)
            message += "\n\n" + *accessHint;
        return ToolResult::error(message);
    } catch (const SQLiteError &error) {
        return ToolResult::error(database ? DatabaseFileError::describeReadFailure(error, database->location().databaseURL)
                                          : error.description());
    } catch (const std::exception &error) {
        return ToolResult::error(describe(error));
    } catch (...) {
        return ToolResult::error("The tool failed for an unknown reason.");
    }
}

} // namespace quillbrook::tools
