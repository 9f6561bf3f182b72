#include "tools/Tools.h"

#include "banking/BalanceHistory.h"
#include "banking/Payments.h"
#include "banking/Securities.h"
#include "banking/Statements.h"
#include "banking/Summaries.h"
#include "banking/TransactionFilter.h"
#include "banking/Transactions.h"
#include "database/AccountAccess.h"
#include "database/Day.h"
#include "database/MoneyMoneyDatabase.h"
#include "database/ReadLimit.h"
#include "database/SQLiteError.h"
#include "database/SnapshotError.h"
#include "fixtures/MoneyMoneyFixture.h"
#include "protocol/JsonRpc.h"
#include "protocol/MessageBudget.h"
#include "protocol/ReplyTurn.h"
#include "support/BareConnection.h"
#include "support/CteFanOut.h"
#include "support/RefusedStatements.h"
#include "tools/CatalogLists.h"
#include "tools/JsonDates.h"
#include "tools/Payloads.h"
#include "tools/QueryReplyBudget.h"
#include "tools/QueryResultPayload.h"
#include "tools/RecordJson.h"
#include "tools/ReplyTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace quillbrook::tools {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;
namespace fx = fixtures;
using replytest::TemporaryFolder;

constexpr const char *kSqlOff =
    "sql_query is turned off, in Quillbrook's settings or for this client. It also needs all accounts shared.";
constexpr const char *kScope =
    "Only the accounts the user shares with agents: there may be others, and totals, lists and searches leave "
    "them out. Say so when it matters, e.g. for net worth.";
constexpr const char *kHint = "Open Quillbrook.app and grant it access.";
constexpr const char *accountsInParts =
    "Read the accounts in parts with sql_query (the accounts table, with LIMIT and OFFSET) where it is turned on; "
    "the other tools take account names, IBANs and group paths without the list.";
constexpr const char *categoriesInParts =
    "Read the categories in parts with sql_query (the categories table, with LIMIT and OFFSET) where it is turned "
    "on; the other tools take category names and paths without the list.";

// The text of an error result, after checking that it is one: one text item, no structured
// content, the error flag set.
std::string errorText(const ToolResult &result)
{
    EXPECT_TRUE(result.isError);
    EXPECT_FALSE(result.structuredContent().has_value());
    const json wire = result.toJson();
    EXPECT_FALSE(wire.contains("structuredContent"));
    EXPECT_EQ(wire.value("isError", false), true);
    if (result.content().size() != 1 || result.content()[0].value("type", "") != "text") {
        ADD_FAILURE() << "not one text item: " << result.content().dump();
        return {};
    }
    EXPECT_EQ(result.content()[0].size(), 2u) << "no annotations or metadata";
    return result.content()[0]["text"].get<std::string>();
}

// The structured content of a successful result without the envelope's "data_as_of", after
// checking that the text item holds the same document and that no error flag is written.
json payloadOf(const ToolResult &result)
{
    if (result.isError) {
        ADD_FAILURE() << "error result: " << result.content().dump();
        return {};
    }
    EXPECT_FALSE(result.toJson().contains("isError"));
    EXPECT_TRUE(result.structuredContent().has_value());
    if (!result.structuredContent())
        return {};
    EXPECT_EQ(result.content().size(), 1u);
    EXPECT_EQ(json::parse(result.content()[0]["text"].get<std::string>()), *result.structuredContent());
    json payload = *result.structuredContent();
    EXPECT_TRUE(payload.contains("data_as_of"));
    payload.erase("data_as_of");
    return payload;
}

template <typename Call> std::string thrownText(Call &&call)
{
    try {
        call();
    } catch (const Error &error) {
        return error.description();
    }
    ADD_FAILURE() << "nothing thrown";
    return {};
}

Day dayOf(int year, unsigned month, unsigned day) { return Day(fx::day(year, month, day)); }

// Counts what a call asks of the world around the tools: the sharing choice, the passwords and
// the SQL switch.
struct Probes {
    std::atomic<int> accessCalls = 0;
    std::atomic<int> passwordCalls = 0;
    std::atomic<int> switchCalls = 0;
    std::atomic<bool> sqlAllowed = true;
};

std::shared_ptr<MoneyMoneyDatabase> openDatabase(const fs::path &live, const fs::path &snapshots,
                                                 AccountAccess access, const std::shared_ptr<Probes> &probes)
{
    using namespace std::chrono_literals;
    return MoneyMoneyDatabase::create(
        [access, probes] {
            ++probes->accessCalls;
            return access;
        },
        SnapshotManager(MoneyMoneyLocation{live}, snapshots), 1h, [probes] {
            ++probes->passwordCalls;
            return std::vector<PasswordLookup>{
                [] { return std::optional<PasswordCandidate>(PasswordCandidate{fx::kDefaultPassword}); }};
        });
}

Tools toolsOver(std::shared_ptr<MoneyMoneyDatabase> database, const std::shared_ptr<Probes> &probes,
                std::optional<std::string> hint = std::nullopt)
{
    return Tools{std::move(database), std::move(hint), [probes] {
                     ++probes->switchCalls;
                     return probes->sqlAllowed.load();
                 }};
}

// ---- without a database: names, the SQL switch, argument errors -------------------------------

// A database object whose files do not exist: any touch of it fails with a snapshot error, so a
// call that answers otherwise never reached it.
class ToolDispatcherWithoutDatabaseTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_database = openDatabase(m_folder.path() / "missing" / "MoneyMoney.sqlite", m_folder.path() / "snapshots",
                                  AccountAccess::all(), m_probes);
    }

    void expectUntouched()
    {
        EXPECT_EQ(m_probes->accessCalls, 0);
        EXPECT_EQ(m_probes->passwordCalls, 0);
        EXPECT_FALSE(m_database->isOpen());
        EXPECT_FALSE(m_database->dataAsOf().has_value());
        EXPECT_FALSE(fs::exists(m_folder.path() / "snapshots"));
    }

    std::string missingDatabaseText() const
    {
        return SnapshotError::databaseNotFound(m_folder.path() / "missing" / "MoneyMoney.sqlite").description();
    }

    TemporaryFolder m_folder;
    std::shared_ptr<Probes> m_probes = std::make_shared<Probes>();
    std::shared_ptr<MoneyMoneyDatabase> m_database;
};

TEST_F(ToolDispatcherWithoutDatabaseTest, NamesOutsideTheTwelveAreUnknownTools)
{
    const Tools tools = toolsOver(m_database, m_probes);
    for (const std::string name : {"Database_Status", "SQL_QUERY", "", "list_accounts ", "list-accounts", "tools/list"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(errorText(tools.call(name, json::object())), "Unknown tool " + name);
    }
    // A long name is quoted by its first 256 bytes at most, cut before a character it would split.
    EXPECT_EQ(errorText(tools.call(std::string(255, 'x') + "\u00e4" + std::string(100000, 'y'), json::object())),
              "Unknown tool " + std::string(255, 'x') + "\u2026");
    EXPECT_EQ(m_probes->switchCalls, 0);
    expectUntouched();
}

TEST_F(ToolDispatcherWithoutDatabaseTest, SqlSwitchOffRefusesBeforeReadingAnything)
{
    m_probes->sqlAllowed = false;
    const Tools tools = toolsOver(m_database, m_probes);
    const std::vector<json> argumentSets = {
        json::object(),
        {{"sql", "SELECT 1"}},
        {{"sql", ""}, {"limit", "many"}},
        {{"sql", "SELECT ?"}, {"parameters", {1, 2}}, {"limit", 2.5}},
        json::array(),
    };
    for (const json &arguments : argumentSets) {
        SCOPED_TRACE(arguments.dump());
        EXPECT_EQ(errorText(tools.call("sql_query", arguments)), kSqlOff);
    }
    EXPECT_EQ(m_probes->switchCalls, static_cast<int>(argumentSets.size()));
    expectUntouched();

    // A missing switch counts as off.
    const Tools withoutSwitch{m_database, std::nullopt, {}};
    EXPECT_EQ(errorText(withoutSwitch.call("sql_query", {{"sql", "SELECT 1"}})), kSqlOff);
    expectUntouched();
}

TEST_F(ToolDispatcherWithoutDatabaseTest, ArgumentErrorsAreReportedBeforeTheDatabaseIsAsked)
{
    struct Case {
        const char *tool;
        json arguments;
        std::string expected;
    };
    std::vector<json> manyIds;
    for (int id = 1; id <= 501; ++id)
        manyIds.push_back(id);
    const std::string orders = "date_desc, date_asc, amount_asc, amount_desc.";
    const std::string dimensions = "category, month, quarter, year, week, day, account, counterparty.";
    const std::string intervals = "day, week, month, quarter, year.";
    const std::string types = "transfer, batch_transfer, foreign_transfer, standing_order, template.";
    // Texts that become LIKE patterns: a character more than they may hold.
    const std::string longText(1001, 'x');
    const auto tooLong = [](const std::string &key) { return "`" + key + "` must be at most 1000 characters long."; };
    const std::vector<Case> cases = {
        // search_transactions: the filter, then sort, limit, offset; the first error wins.
        {"search_transactions", {{"limit", 2.5}}, "`limit` must be an integer."},
        {"search_transactions", {{"offset", "x"}}, "`offset` must be an integer."},
        {"search_transactions", {{"sort", "Date_desc"}}, "`sort` must be one of: " + orders},
        {"search_transactions", {{"sort", "amount"}, {"limit", "x"}}, "`sort` must be one of: " + orders},
        {"search_transactions", {{"limit", true}, {"booked", "yes"}}, "`booked` must be true or false."},
        {"search_transactions", {{"from", "2024-02-30"}, {"booked", "yes"}},
         "`from` must be a date in the form YYYY-MM-DD."},
        {"search_transactions", {{"min_amount", "abc"}}, "`min_amount` must be a number."},
        {"search_transactions", {{"checked", 1}}, "`checked` must be true or false."},
        {"search_transactions", {{"counterparty", longText}}, tooLong("counterparty")},
        {"search_transactions", {{"text", longText}, {"counterparty", longText}}, tooLong("text")},
        {"summarize_transactions", {{"counterparty", longText}}, tooLong("counterparty")},
        {"list_statements", {{"text", longText}}, tooLong("text")},
        {"list_payments", {{"text", longText}}, tooLong("text")},
        // get_transactions
        {"get_transactions", json::object(), "`ids` is required."},
        {"get_transactions", {{"ids", json::array()}}, "`ids` is required."},
        {"get_transactions", {{"ids", nullptr}}, "`ids` is required."},
        {"get_transactions", {{"ids", {true, nullptr}}}, "`ids` is required."},
        {"get_transactions", {{"ids", {1, 7.0}}}, "`ids` must contain integer ids."},
        {"get_transactions", {{"ids", manyIds}}, "`ids` takes at most 500 ids at a time."},
        // summarize_transactions: group_by, the filter, category_level, limit.
        {"summarize_transactions", {{"group_by", {"month", "Month"}}}, "`group_by` values must be among: " + dimensions},
        {"summarize_transactions", {{"group_by", "weekly"}, {"from", "bad"}},
         "`group_by` values must be among: " + dimensions},
        {"summarize_transactions", {{"to", "bad"}, {"category_level", "x"}}, "`to` must be a date in the form YYYY-MM-DD."},
        {"summarize_transactions", {{"category_level", "one"}, {"limit", "x"}}, "`category_level` must be an integer."},
        {"summarize_transactions", {{"limit", 1.5}}, "`limit` must be an integer."},
        // balance_history: to, accounts, from, interval.
        {"balance_history", {{"interval", "Month"}}, "`interval` must be one of: " + intervals},
        {"balance_history", {{"from", "x"}, {"interval", "bad"}}, "`from` must be a date in the form YYYY-MM-DD."},
        {"balance_history", {{"to", "2024-13-01"}, {"from", "bad"}}, "`to` must be a date in the form YYYY-MM-DD."},
        // list_securities
        {"list_securities", {{"include_sold", 1}}, "`include_sold` must be true or false."},
        // list_statements: accounts, from, to, text, limit, offset.
        {"list_statements", {{"from", 20240101}}, "`from` must be a date in the form YYYY-MM-DD."},
        {"list_statements", {{"to", "today"}, {"limit", "x"}}, "`to` must be a date in the form YYYY-MM-DD."},
        {"list_statements", {{"limit", true}}, "`limit` must be an integer."},
        {"list_statements", {{"offset", 0.5}}, "`offset` must be an integer."},
        // list_payments: types, accounts, from, to, text, details, limit, offset.
        {"list_payments", {{"types", {"transfer", "wire"}}}, "`types` values must be among: " + types},
        {"list_payments", {{"types", "Transfer"}, {"from", "bad"}}, "`types` values must be among: " + types},
        {"list_payments", {{"details", "yes"}, {"limit", "x"}}, "`details` must be true or false."},
        {"list_payments", {{"offset", "-"}}, "`offset` must be an integer."},
        // read_statement: id, from_page, to_page.
        {"read_statement", json::object(), "`id` is required."},
        {"read_statement", {{"id", nullptr}, {"from_page", "x"}}, "`id` is required."},
        {"read_statement", {{"id", "abc"}}, "`id` must be an integer."},
        {"read_statement", {{"id", 1}, {"from_page", 1.5}}, "`from_page` must be an integer."},
        {"read_statement", {{"id", 1}, {"to_page", "last"}}, "`to_page` must be an integer."},
        // sql_query (switch on): sql, then limit.
        {"sql_query", json::object(), "`sql` is required."},
        {"sql_query", {{"sql", ""}}, "`sql` is required."},
        {"sql_query", {{"sql", true}, {"limit", "x"}}, "`sql` is required."},
        {"sql_query", {{"sql", "SELECT 1"}, {"limit", "x"}}, "`limit` must be an integer."},
    };
    const Tools tools = toolsOver(m_database, m_probes);
    for (const Case &testCase : cases) {
        SCOPED_TRACE(std::string(testCase.tool) + " " + testCase.arguments.dump().substr(0, 120));
        EXPECT_EQ(errorText(tools.call(testCase.tool, testCase.arguments)), testCase.expected);
    }
    expectUntouched();
}

TEST_F(ToolDispatcherWithoutDatabaseTest, SnapshotErrorsCarryTheAccessHintAfterABlankLine)
{
    const Tools withHint = toolsOver(m_database, m_probes, kHint);
    const Tools withoutHint = toolsOver(m_database, m_probes);
    const std::string hinted = missingDatabaseText() + "\n\n" + kHint;
    for (const char *tool : {"database_status", "list_accounts", "list_categories", "search_transactions",
                             "list_securities"}) {
        SCOPED_TRACE(tool);
        EXPECT_EQ(errorText(withHint.call(tool, json::object())), hinted);
        EXPECT_EQ(errorText(withoutHint.call(tool, json::object())), missingDatabaseText());
    }
    EXPECT_EQ(errorText(withHint.call("sql_query", {{"sql", "SELECT 1"}})), hinted);
    EXPECT_EQ(errorText(withHint.call("read_statement", {{"id", 1}})), hinted);
}

TEST_F(ToolDispatcherWithoutDatabaseTest, ListsAskTheDatabaseBeforeReadingDetails)
{
    const Tools tools = toolsOver(m_database, m_probes);
    for (const char *tool : {"list_accounts", "list_categories"}) {
        SCOPED_TRACE(tool);
        EXPECT_EQ(errorText(tools.call(tool, {{"details", "maybe"}})), missingDatabaseText());
    }
}

// ---- on the sample database ---------------------------------------------------------------------

class ToolDispatcherTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_folder = new TemporaryFolder();
        // Enough transactions for more than 2000 summary rows by day and counterparty.
        fx::writeHome(home().string(), {.transactions = 2600});
    }
    static void TearDownTestSuite()
    {
        delete s_folder;
        s_folder = nullptr;
    }

    static fs::path home() { return s_folder->path() / "home"; }

    void SetUp() override { m_database = open(AccountAccess::all()); }

    std::shared_ptr<MoneyMoneyDatabase> open(AccountAccess access)
    {
        return openDatabase(fx::databasePath(home().string()), s_folder->path() / "snapshots", std::move(access),
                            m_probes);
    }

    Tools tools() { return toolsOver(m_database, m_probes, kHint); }

    std::shared_ptr<Probes> m_probes = std::make_shared<Probes>();
    std::shared_ptr<MoneyMoneyDatabase> m_database;
    static inline TemporaryFolder *s_folder = nullptr;
};

// Each tool's result is the payload of the one operation it should run, with the arguments the
// defaults and clamps make of the call's arguments.
struct MainPath {
    const char *tool;
    json arguments;
    std::function<json(MoneyMoneyDatabase &)> expected;
};

void expectMainPaths(const Tools &tools, MoneyMoneyDatabase &database, const std::vector<MainPath> &cases)
{
    for (const MainPath &testCase : cases) {
        SCOPED_TRACE(std::string(testCase.tool) + " " + testCase.arguments.dump());
        const json expected = testCase.expected(database);
        const json actual = payloadOf(tools.call(testCase.tool, testCase.arguments));
        EXPECT_EQ(actual, expected);
    }
}

TransactionFilter accountsFilter(std::vector<std::string> accounts)
{
    TransactionFilter filter;
    filter.accounts = std::move(accounts);
    return filter;
}

// One call of each of the twelve tools that succeeds on the sample database.
const std::vector<std::pair<const char *, json>> &successfulCalls()
{
    static const std::vector<std::pair<const char *, json>> calls = {
        {"database_status", json::object()},
        {"list_accounts", json::object()},
        {"list_categories", json::object()},
        {"search_transactions", {{"limit", 1}}},
        {"get_transactions", {{"ids", {1}}}},
        {"summarize_transactions", json::object()},
        {"balance_history", {{"to", "2026-06-30"}}},
        {"list_securities", json::object()},
        {"list_statements", json::object()},
        {"list_payments", json::object()},
        {"read_statement", {{"id", fx::statement::threePages}}},
        {"sql_query", {{"sql", "SELECT count(*) FROM accounts"}}},
    };
    return calls;
}

TEST_F(ToolDispatcherTest, StatusAndListsAnswerWithTheirPayloads)
{
    using D = MoneyMoneyDatabase;
    expectMainPaths(tools(), *m_database,
                    {
                        {"database_status", json::object(), [](D &db) { return recordJson(StatusReport{db.status()}); }},
                        {"database_status", {{"ignored", 1}},
                         [](D &db) { return recordJson(StatusReport{db.status()}); }},
                        {"list_accounts", json::object(),
                         [](D &db) { return recordJson(AccountList(db.catalog(), false)); }},
                        {"list_accounts", {{"details", true}},
                         [](D &db) { return recordJson(AccountList(db.catalog(), true)); }},
                        {"list_accounts", {{"details", "false"}},
                         [](D &db) { return recordJson(AccountList(db.catalog(), false)); }},
                        {"list_categories", {{"details", nullptr}},
                         [](D &db) { return recordJson(CategoryList(db.catalog(), false)); }},
                        {"list_categories", {{"details", "true"}},
                         [](D &db) { return recordJson(CategoryList(db.catalog(), true)); }},
                    });
    const json status = *tools().call("database_status", json::object()).structuredContent();
    EXPECT_EQ(status["user_version"], 220);
    EXPECT_EQ(status["quillbrook_version"], "1.0");
    EXPECT_FALSE(status.contains("warning"));
    EXPECT_FALSE(status.contains("account_scope"));
}

TEST_F(ToolDispatcherTest, SearchTransactionsDefaultsAndClamps)
{
    using D = MoneyMoneyDatabase;
    using O = TransactionOrder;
    TransactionFilter giro = accountsFilter({"Girokonto"});
    giro.minAmount = -100;
    giro.booked = true;
    expectMainPaths(
        tools(), *m_database,
        {
            {"search_transactions", json::object(),
             [](D &db) { return recordJson(db.searchTransactions({}, O::dateDescending, 50, 0)); }},
            {"search_transactions", {{"limit", 0}},
             [](D &db) { return recordJson(db.searchTransactions({}, O::dateDescending, 1, 0)); }},
            {"search_transactions", {{"limit", -5}, {"offset", -3}},
             [](D &db) { return recordJson(db.searchTransactions({}, O::dateDescending, 1, 0)); }},
            {"search_transactions", {{"limit", 1000}, {"offset", "20"}},
             [](D &db) { return recordJson(db.searchTransactions({}, O::dateDescending, 500, 20)); }},
            {"search_transactions", {{"limit", "7"}, {"sort", "amount_asc"}},
             [](D &db) { return recordJson(db.searchTransactions({}, O::amountAscending, 7, 0)); }},
            {"search_transactions", {{"sort", "date_asc"}, {"offset", 0}},
             [](D &db) { return recordJson(db.searchTransactions({}, O::dateAscending, 50, 0)); }},
            {"search_transactions",
             {{"accounts", "Girokonto"}, {"min_amount", "-100"}, {"booked", true}, {"sort", "amount_desc"}},
             [giro](D &db) { return recordJson(db.searchTransactions(giro, O::amountDescending, 50, 0)); }},
        });
    // The clamp is visible: the sample holds far more than 500 transactions.
    const json page = payloadOf(tools().call("search_transactions", {{"limit", 1000}}));
    EXPECT_EQ(page["transactions"].size(), 500u);
    EXPECT_TRUE(page["has_more"].get<bool>());
}

TEST_F(ToolDispatcherTest, GetTransactionsPassesIdsInOrderWithRepeats)
{
    using D = MoneyMoneyDatabase;
    std::vector<std::int64_t> fiveHundred;
    for (std::int64_t id = 1; id <= 500; ++id)
        fiveHundred.push_back(id);
    expectMainPaths(tools(), *m_database,
                    {
                        {"get_transactions", {{"ids", {3, 1, 3}}},
                         [](D &db) { return recordJson(TransactionDetailsList{db.transactionDetails({3, 1, 3})}); }},
                        {"get_transactions", {{"ids", "5"}},
                         [](D &db) { return recordJson(TransactionDetailsList{db.transactionDetails({5})}); }},
                        {"get_transactions", {{"ids", fiveHundred}},
                         [fiveHundred](D &db) {
                             return recordJson(TransactionDetailsList{db.transactionDetails(fiveHundred)});
                         }},
                        {"get_transactions", {{"ids", {999999999}}},
                         [](D &) { return json{{"transactions", json::array()}}; }},
                    });
    const json repeated = payloadOf(tools().call("get_transactions", {{"ids", {3, 1, 3}}}));
    ASSERT_EQ(repeated["transactions"].size(), 3u);
    EXPECT_EQ(repeated["transactions"][0]["transaction"]["id"], 3);
    EXPECT_EQ(repeated["transactions"][1]["transaction"]["id"], 1);
}

TEST_F(ToolDispatcherTest, SummarizeTransactionsDefaultsAndClamps)
{
    using D = MoneyMoneyDatabase;
    using S = SummaryDimension;
    std::vector<MainPath> cases = {
        {"summarize_transactions", json::object(),
         [](D &db) { return recordJson(db.summarize({}, {S::category}, std::nullopt, 200)); }},
        {"summarize_transactions", {{"group_by", json::array()}},
         [](D &db) { return recordJson(db.summarize({}, {S::category}, std::nullopt, 200)); }},
        {"summarize_transactions", {{"group_by", "month"}},
         [](D &db) { return recordJson(db.summarize({}, {S::month}, std::nullopt, 200)); }},
        {"summarize_transactions", {{"group_by", {"month", "category", "month"}}, {"category_level", 1}},
         [](D &db) { return recordJson(db.summarize({}, {S::month, S::category, S::month}, 1, 200)); }},
        {"summarize_transactions", {{"category_level", -2}, {"limit", 0}},
         [](D &db) { return recordJson(db.summarize({}, {S::category}, -2, 1)); }},
        {"summarize_transactions", {{"group_by", {"day", "counterparty"}}, {"limit", 5000}},
         [](D &db) { return recordJson(db.summarize({}, {S::day, S::counterparty}, std::nullopt, 2000)); }},
        {"summarize_transactions", {{"accounts", {"Girokonto"}}, {"group_by", "account"}},
         [](D &db) { return recordJson(db.summarize(accountsFilter({"Girokonto"}), {S::account}, std::nullopt, 200)); }},
    };
    for (const SummaryDimension dimension : allSummaryDimensions)
        cases.push_back({"summarize_transactions", {{"group_by", rawValue(dimension)}}, [dimension](D &db) {
                             return recordJson(db.summarize({}, {dimension}, std::nullopt, 200));
                         }});
    expectMainPaths(tools(), *m_database, cases);
    const json clamped = payloadOf(tools().call("summarize_transactions", {{"group_by", {"day", "counterparty"}}, {"limit", 5000}}));
    EXPECT_EQ(clamped["rows"].size(), 2000u);
    EXPECT_GT(clamped["total_rows"].get<std::int64_t>(), 2000);
}

TEST_F(ToolDispatcherTest, BalanceHistoryDefaults)
{
    using D = MoneyMoneyDatabase;
    using I = BalanceInterval;
    expectMainPaths(
        tools(), *m_database,
        {
            {"balance_history", {{"to", "2024-03-31"}},
             [](D &db) {
                 return recordJson(BalanceHistory{db.balanceHistory({}, dayOf(2023, 3, 31), dayOf(2024, 3, 31), I::month)});
             }},
            // Twelve calendar months back from the 29th of February is the 28th.
            {"balance_history", {{"to", "2024-02-29"}, {"interval", "day"}, {"accounts", "Girokonto"}},
             [](D &db) {
                 return recordJson(
                     BalanceHistory{db.balanceHistory({"Girokonto"}, dayOf(2023, 2, 28), dayOf(2024, 2, 29), I::day)});
             }},
            {"balance_history", {{"from", "2025-01-01"}, {"to", "2025-12-31"}, {"interval", "quarter"}},
             [](D &db) {
                 return recordJson(BalanceHistory{db.balanceHistory({}, dayOf(2025, 1, 1), dayOf(2025, 12, 31), I::quarter)});
             }},
        });
    for (const BalanceInterval interval : allBalanceIntervals) {
        SCOPED_TRACE(rawValue(interval));
        const json expected =
            recordJson(BalanceHistory{m_database->balanceHistory({}, dayOf(2025, 7, 1), dayOf(2026, 6, 30), interval)});
        EXPECT_EQ(payloadOf(tools().call("balance_history", {{"from", "2025-07-01"}, {"to", "2026-06-30"},
                                                             {"interval", rawValue(interval)}})),
                  expected);
    }

    // Without days: the twelve months up to today (skipped in the rare run across midnight).
    const Day before = Day::today();
    const json actual = payloadOf(tools().call("balance_history", json::object()));
    const Day after = Day::today();
    if (before == after) {
        EXPECT_EQ(actual, recordJson(BalanceHistory{
                              m_database->balanceHistory({}, before.addingMonths(-12), before, I::month)}));
    }
}

TEST_F(ToolDispatcherTest, SecuritiesStatementsAndPayments)
{
    using D = MoneyMoneyDatabase;
    std::vector<MainPath> cases = {
        {"list_securities", json::object(), [](D &db) { return recordJson(SecurityList{db.securities({}, false)}); }},
        {"list_securities", {{"include_sold", true}, {"accounts", "Depots"}},
         [](D &db) { return recordJson(SecurityList{db.securities({"Depots"}, true)}); }},
        {"list_statements", json::object(),
         [](D &db) { return recordJson(db.statements({}, std::nullopt, std::nullopt, std::nullopt, 50, 0)); }},
        {"list_statements",
         {{"accounts", {"Girokonto"}}, {"from", "2026-01-01"}, {"to", "2026-06-30"}, {"limit", 0}, {"offset", -1}},
         [](D &db) {
             return recordJson(db.statements({"Girokonto"}, dayOf(2026, 1, 1), dayOf(2026, 6, 30), std::nullopt, 1, 0));
         }},
        {"list_statements", {{"text", "Kontoauszug"}, {"limit", 900}, {"offset", 1}},
         [](D &db) {
             return recordJson(db.statements({}, std::nullopt, std::nullopt, std::string("Kontoauszug"), 500, 1));
         }},
        {"list_payments", json::object(),
         [](D &db) {
             return recordJson(db.payments({}, {}, std::nullopt, std::nullopt, std::nullopt, false, 50, 0));
         }},
        {"list_payments", {{"types", "batch_transfer"}, {"details", true}},
         [](D &db) {
             return recordJson(db.payments({PaymentType::batchTransfer}, {}, std::nullopt, std::nullopt, std::nullopt,
                                           true, 50, 0));
         }},
        {"list_payments",
         {{"types", {"transfer", "standing_order"}},
          {"accounts", "Girokonto"},
          {"from", "2020-01-01"},
          {"to", "2030-12-31"},
          {"text", "Miete"},
          {"limit", 0},
          {"offset", -4}},
         [](D &db) {
             return recordJson(db.payments({PaymentType::transfer, PaymentType::standingOrder}, {"Girokonto"},
                                           dayOf(2020, 1, 1), dayOf(2030, 12, 31), std::string("Miete"), false, 1, 0));
         }},
        {"read_statement", {{"id", fx::statement::threePages}},
         [](D &db) { return recordJson(db.statementText(fx::statement::threePages, 1, std::nullopt, 50000)); }},
        {"read_statement", {{"id", std::to_string(fx::statement::threePages)}, {"from_page", 0}, {"to_page", 2}},
         [](D &db) { return recordJson(db.statementText(fx::statement::threePages, 0, 2, 50000)); }},
        {"read_statement", {{"id", fx::statement::large}},
         [](D &db) { return recordJson(db.statementText(fx::statement::large, 1, std::nullopt, 50000)); }},
    };
    for (const PaymentType type : allPaymentTypes)
        cases.push_back({"list_payments", {{"types", {rawValue(type)}}}, [type](D &db) {
                             return recordJson(
                                 db.payments({type}, {}, std::nullopt, std::nullopt, std::nullopt, false, 50, 0));
                         }});
    expectMainPaths(tools(), *m_database, cases);

    // The character budget of 50,000 cuts the large statement short.
    const json large = payloadOf(tools().call("read_statement", {{"id", fx::statement::large}}));
    EXPECT_TRUE(large.contains("next_page"));
}

// A reply is made to fit the room its message leaves it (ReplyTurn::resultRoom): the paged tools and
// read_statement keep the leading items that fit and say that more follow; the other tools, and a
// first item alone too large, are refused saying how to ask for less.
TEST_F(ToolDispatcherTest, RepliesAreCutOrRefusedToFitTheRoomOfTheirMessage)
{
    protocol::MessageBudget budget(64 * 1024 * 1024, 1024 * 1024);
    protocol::MessageBudget::Share share(budget);
    const protocol::ReplyTurn turn(share);
    const Tools tools = this->tools();
    const auto call = [&](const char *tool, const json &arguments, std::size_t room) {
        protocol::ReplyTurn::setResultRoom(room);
        return tools.call(tool, arguments);
    };
    constexpr std::size_t ample = protocol::jsonrpc::maxWrittenMessageBytes;

    struct Cut {
        const char *tool;
        json arguments;
        const char *items;
    };
    const std::vector<Cut> cuts = {
        {"search_transactions", {{"limit", 40}}, "transactions"},
        {"list_statements", json::object(), "statements"},
        {"list_payments", {{"details", true}}, "payments"},
        {"read_statement", {{"id", fx::statement::large}}, "pages"},
    };
    for (const Cut &c : cuts) {
        SCOPED_TRACE(c.tool);
        const ToolResult whole = call(c.tool, c.arguments, ample);
        const json all = payloadOf(whole);
        ASSERT_GT(all.at(c.items).size(), 2u);
        const std::size_t room = ToolResult::encodedReplySize(whole.text) - 1;
        const ToolResult cut = call(c.tool, c.arguments, room);
        const json kept = payloadOf(cut);
        const std::size_t count = kept.at(c.items).size();
        EXPECT_EQ(count, all.at(c.items).size() - 1);
        EXPECT_LE(ToolResult::encodedReplySize(cut.text), room);
        for (std::size_t i = 0; i < count; ++i)
            EXPECT_EQ(kept[c.items][i], all[c.items][i]);
        if (kept.contains("has_more")) {
            EXPECT_TRUE(kept["has_more"].get<bool>());
            EXPECT_EQ(kept["total"], all["total"]);
        } else {
            EXPECT_EQ(kept["next_page"], all["pages"][count]["page"]);
        }
    }

    // Every refusal ends saying what the agent can do instead. A reply stopped while its
    // statements read has no length to tell.
    const std::string tooLong = " than fits in one message of at most 8 MiB, the most MCP clients read.";
    struct Refusal {
        const char *tool;
        json arguments;
        std::string advice; // after the text above
    };
    const std::vector<Refusal> refusals = {
        {"database_status", json::object(),
         " Ask for the other tools' results instead: they say when the data is from as well."},
        {"list_accounts", json::object(), std::string(" ") + accountsInParts},
        {"list_accounts", {{"details", true}}, " Ask without `details`."},
        {"list_categories", json::object(), std::string(" ") + categoriesInParts},
        {"list_categories", {{"details", true}}, " Ask without `details`."},
        {"search_transactions", json::object(), " The first transaction alone takes more: skip it with `offset`."},
        {"get_transactions", {{"ids", {1, 2}}}, " Pass fewer `ids` at a time."},
        {"summarize_transactions", json::object(), " Lower `limit`, or group by fewer dimensions."},
        {"balance_history", {{"to", "2026-06-30"}},
         " Narrow the date range with `from` and `to`, choose a wider `interval`, or ask for fewer `accounts`."},
        {"list_securities", json::object(), " Ask for fewer `accounts`."},
        {"list_statements", json::object(), " The first statement alone takes more: skip it with `offset`."},
        {"list_payments", json::object(), " The first payment alone takes more: skip it with `offset`."},
        {"list_payments", {{"details", true}},
         " The first payment alone takes more: ask without `details`, or skip it with `offset`."},
        {"read_statement", {{"id", fx::statement::large}},
         " Its first page alone takes more: read the pages after it with `from_page`."},
    };
    for (const Refusal &r : refusals) {
        SCOPED_TRACE(std::string(r.tool) + " " + r.arguments.dump());
        const std::string text = errorText(call(r.tool, r.arguments, 100));
        EXPECT_EQ(text.rfind("The reply would be ", 0), 0u) << text;
        const std::string end = tooLong + r.advice;
        EXPECT_TRUE(text.size() > end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0) << text;
    }
    EXPECT_EQ(errorText(call("sql_query", {{"sql", "SELECT 1"}}, 100)), QueryReplyTooLargeError().description());
}

// Lists whose names alone could not fit are refused before a reply is written of them: no length
// to tell, and what to do instead.
TEST_F(ToolDispatcherTest, ListsWhoseNamesAloneCannotFitAreRefusedBeforeTheyAreWritten)
{
    protocol::MessageBudget budget(64 * 1024 * 1024, 1024 * 1024);
    protocol::MessageBudget::Share share(budget);
    const protocol::ReplyTurn turn(share);
    protocol::ReplyTurn::setResultRoom(64);
    const Tools tools = this->tools();
    struct Case {
        const char *tool;
        json arguments;
        const char *advice;
    };
    for (const Case &c : std::vector<Case>{
             {"list_accounts", json::object(), accountsInParts},
             {"list_accounts", {{"details", true}}, "Ask without `details`."},
             {"list_categories", json::object(), categoriesInParts},
             {"summarize_transactions", {{"group_by", {"counterparty"}}},
              "Lower `limit`, or group by fewer dimensions."},
         }) {
        SCOPED_TRACE(std::string(c.tool) + " " + c.arguments.dump());
        EXPECT_EQ(errorText(tools.call(c.tool, c.arguments)),
                  "The reply would be longer than fits in one message of at most 8 MiB, the most MCP clients read. "
                      + std::string(c.advice));
    }
}

// Texts far longer than MoneyMoney's own: every transaction's names and purposes of 16,000
// characters, so that a page of them, or the details of a few hundred, read 30 MB and more.
class LongTextsTest : public ::testing::Test {
protected:
    static constexpr int longText = 16000;

    static void SetUpTestSuite()
    {
        s_folder = new TemporaryFolder();
        fx::writeHome(home().string(), {.transactions = 600});
        const std::string text = "printf('%.*c', " + std::to_string(longText) + ", ";
        support::BareConnection(fx::databasePath(home().string()), fx::kDefaultPassword, SQLITE_OPEN_READWRITE)
            .exec("UPDATE transactions SET name = " + text + "'n'), unformatted_name = " + text + "'u'), "
                  + fx::kPurposeColumn + " = " + text + "'p')");
    }
    static void TearDownTestSuite()
    {
        delete s_folder;
        s_folder = nullptr;
    }
    static fs::path home() { return s_folder->path() / "home"; }

    void SetUp() override
    {
        m_database = openDatabase(fx::databasePath(home().string()), s_folder->path() / "snapshots",
                                  AccountAccess::all(), m_probes);
    }

    std::shared_ptr<Probes> m_probes = std::make_shared<Probes>();
    std::shared_ptr<MoneyMoneyDatabase> m_database;
    static inline TemporaryFolder *s_folder = nullptr;
};

// A reply that can no longer fit in its message is not read whole: its statements stop once they
// have read more than twice the reply's room (each value read goes into the reply, where the tool
// result carries it twice). A page keeps the leading items and is cut to those that fit, exactly as a
// page read whole would be; a whole result is refused saying how to ask for less. The bytes read
// are what the statements read, counted by a ReadLimit around the call.
TEST_F(LongTextsTest, ARepliesStatementsStopReadingOnceItCanNoLongerFit)
{
    protocol::MessageBudget budget(256 * 1024 * 1024, 1024 * 1024);
    protocol::MessageBudget::Share share(budget);
    const protocol::ReplyTurn turn(share);
    const Tools tools = toolsOver(m_database, m_probes, kHint);
    // Room for about ten of these transactions.
    constexpr std::size_t room = 1024 * 1024;
    // What a statement may read: twice the room, and the row that passed it.
    constexpr std::size_t readable = 2 * room + 4 * longText;
    const auto call = [&](const char *tool, const json &arguments, std::size_t resultRoom, std::size_t *read) {
        protocol::ReplyTurn::setResultRoom(resultRoom);
        const ReadLimit counted(ReadLimit::unlimited, ReadLimit::Beyond::stop);
        ToolResult result = tools.call(tool, arguments);
        *read = counted.read();
        return result;
    };

    std::vector<std::int64_t> ids;
    for (std::int64_t id = fx::kFirstGeneratedTransactionId; id < fx::kFirstGeneratedTransactionId + 500; ++id)
        ids.push_back(id);
    // Refused with no length to tell: the reply was never written. A summary reads every group to
    // total them, and is refused once its rows' labels alone pass the room.
    struct Refused {
        const char *tool;
        json arguments;
        const char *advice;
        bool readStops;
    };
    for (const Refused &r : std::vector<Refused>{
             {"get_transactions", {{"ids", ids}}, "Pass fewer `ids` at a time.", true},
             {"summarize_transactions", {{"group_by", {"day", "counterparty"}}, {"limit", 2000}},
              "Lower `limit`, or group by fewer dimensions.", false},
         }) {
        SCOPED_TRACE(std::string(r.tool) + " " + r.arguments.dump().substr(0, 60));
        std::size_t read = 0;
        const std::string text = errorText(call(r.tool, r.arguments, room, &read));
        EXPECT_EQ(text, "The reply would be longer than fits in one message of at most 8 MiB, the most MCP clients "
                        "read. " + std::string(r.advice));
        EXPECT_GT(read, 2 * room);
        if (r.readStops)
            EXPECT_LE(read, readable);
    }

    struct Page {
        const char *tool;
        json arguments;
        const char *items;
    };
    for (const Page &p : std::vector<Page>{
             {"search_transactions", {{"limit", 500}}, "transactions"},
             {"search_transactions", {{"limit", 500}, {"sort", "amount_desc"}, {"offset", 7}}, "transactions"},
         }) {
        SCOPED_TRACE(std::string(p.tool) + " " + p.arguments.dump());
        std::size_t wholeRead = 0;
        const json whole = payloadOf(call(p.tool, p.arguments, 64 * 1024 * 1024, &wholeRead));
        std::size_t read = 0;
        const ToolResult cut = call(p.tool, p.arguments, room, &read);
        const json kept = payloadOf(cut);
        EXPECT_GT(wholeRead, 10 * room);
        EXPECT_LE(read, readable);
        // The same leading items as the page read whole, cut to what fits.
        ASSERT_GT(kept.at(p.items).size(), 0u);
        EXPECT_LT(kept.at(p.items).size(), whole.at(p.items).size());
        for (std::size_t i = 0; i < kept.at(p.items).size(); ++i)
            EXPECT_EQ(kept[p.items][i], whole[p.items][i]);
        EXPECT_EQ(kept["has_more"], true);
        EXPECT_EQ(kept["total"], whole["total"]);
        EXPECT_LE(ToolResult::encodedReplySize(cut.text), room);
        // One item more would not have fitted.
        json more = kept;
        more[p.items].push_back(whole[p.items][kept[p.items].size()]);
        EXPECT_GT(ToolResult::encodedReplySize(more.dump()), room);
    }
}

TEST_F(ToolDispatcherTest, ErrorsOfTheDatabaseObjectPassUnchanged)
{
    struct Case {
        const char *tool;
        json arguments;
        std::function<void(MoneyMoneyDatabase &)> direct;
    };
    const std::vector<Case> cases = {
        {"search_transactions", {{"accounts", "Nirgendwo"}},
         [](MoneyMoneyDatabase &db) { db.searchTransactions(accountsFilter({"Nirgendwo"}), {}, 50, 0); }},
        {"read_statement", {{"id", fx::statement::locked}},
         [](MoneyMoneyDatabase &db) { db.statementText(fx::statement::locked, 1, std::nullopt, 50000); }},
        {"read_statement", {{"id", 424242}},
         [](MoneyMoneyDatabase &db) { db.statementText(424242, 1, std::nullopt, 50000); }},
        {"sql_query", {{"sql", "DELETE FROM transactions"}},
         [](MoneyMoneyDatabase &db) { db.query("DELETE FROM transactions", {}, 500); }},
        {"sql_query", {{"sql", "SELECT * FROM pins"}},
         [](MoneyMoneyDatabase &db) { db.query("SELECT * FROM pins", {}, 500); }},
        {"sql_query", {{"sql", "SELECT 1; SELECT 2"}},
         [](MoneyMoneyDatabase &db) { db.query("SELECT 1; SELECT 2", {}, 500); }},
    };
    for (const Case &testCase : cases) {
        SCOPED_TRACE(std::string(testCase.tool) + " " + testCase.arguments.dump());
        const std::string expected = thrownText([&] { testCase.direct(*m_database); });
        EXPECT_FALSE(expected.empty());
        EXPECT_EQ(errorText(tools().call(testCase.tool, testCase.arguments)), expected);
    }
}

TEST_F(ToolDispatcherTest, ExtremeNumbersEndInAResultNotACrash)
{
    const json maxInt = std::numeric_limits<std::int64_t>::max();
    const json minInt = std::numeric_limits<std::int64_t>::min();
    const std::vector<std::pair<const char *, json>> calls = {
        {"search_transactions", {{"offset", maxInt}, {"limit", maxInt}}},
        {"search_transactions", {{"min_amount", 1e308}, {"max_amount", -1e308}}},
        {"get_transactions", {{"ids", {maxInt, minInt, 0}}}},
        {"summarize_transactions", {{"category_level", minInt}, {"limit", minInt}}},
        {"summarize_transactions", {{"category_level", maxInt}, {"group_by", {"week", "day"}}}},
        {"balance_history", {{"from", "0001-01-01"}, {"to", "9999-12-31"}, {"interval", "year"}}},
        {"balance_history", {{"from", "2026-06-30"}, {"to", "2025-06-30"}}},
        {"list_statements", {{"offset", maxInt}, {"limit", maxInt}}},
        {"list_payments", {{"offset", maxInt}, {"from", "9999-12-31"}}},
        {"read_statement", {{"id", fx::statement::threePages}, {"from_page", maxInt}, {"to_page", minInt}}},
        {"read_statement", {{"id", minInt}}},
        {"sql_query", {{"sql", "SELECT ?"}, {"parameters", {18446744073709551615ull}}}},
    };
    for (const auto &[tool, arguments] : calls) {
        SCOPED_TRACE(std::string(tool) + " " + arguments.dump());
        const ToolResult result = tools().call(tool, arguments);
        if (result.isError)
            EXPECT_FALSE(errorText(result).empty());
        else
            EXPECT_TRUE(payloadOf(result).is_object());
    }
}

// ---- sql_query ----------------------------------------------------------------------------------

TEST_F(ToolDispatcherTest, SqlParametersMapJsonKinds)
{
    struct Case {
        json parameters;
        json types;
        json values;
    };
    const std::vector<Case> cases = {
        {{true, 2, 2.5, "text", {{"a", 1}}}, {"integer", "integer", "real", "text", "null"}, {1, 2, 2.5, "text", nullptr}},
        {{false, -7, nullptr, {1, 2}, "2"}, {"integer", "integer", "null", "null", "text"}, {0, -7, nullptr, nullptr, "2"}},
        // Not an array: nothing is bound, and unbound placeholders read as NULL.
        {"a single text", {"null", "null", "null", "null", "null"}, {nullptr, nullptr, nullptr, nullptr, nullptr}},
        {{{"a", 1}}, {"null", "null", "null", "null", "null"}, {nullptr, nullptr, nullptr, nullptr, nullptr}},
        {nullptr, {"null", "null", "null", "null", "null"}, {nullptr, nullptr, nullptr, nullptr, nullptr}},
    };
    for (const Case &testCase : cases) {
        SCOPED_TRACE(testCase.parameters.dump());
        const json types = payloadOf(tools().call(
            "sql_query", {{"sql", "SELECT typeof(?1), typeof(?2), typeof(?3), typeof(?4), typeof(?5)"},
                          {"parameters", testCase.parameters}}));
        EXPECT_EQ(types["rows"], json::array({testCase.types}));
        const json values = payloadOf(tools().call(
            "sql_query", {{"sql", "SELECT ?1, ?2, ?3, ?4, ?5"}, {"parameters", testCase.parameters}}));
        EXPECT_EQ(values["rows"], json::array({testCase.values}));
    }
    // Without the key at all, as with a single text: nothing bound.
    const json none = payloadOf(tools().call("sql_query", {{"sql", "SELECT typeof(?)"}}));
    EXPECT_EQ(none["rows"], json::parse(R"([["null"]])"));
    // More values than placeholders is SQLite's error, passed on.
    EXPECT_EQ(errorText(tools().call("sql_query", {{"sql", "SELECT 1"}, {"parameters", {1}}})).rfind("SQLite error 25", 0),
              0u);
    // Up to SQLite's 100 variables bind; more are refused before any is taken.
    std::string hundred = "SELECT ?1";
    for (int i = 2; i <= 100; ++i)
        hundred += ", ?" + std::to_string(i);
    const json bound = payloadOf(tools().call("sql_query", {{"sql", hundred}, {"parameters", std::vector<int>(100, 7)}}));
    EXPECT_EQ(bound["rows"], json::array({std::vector<int>(100, 7)}));
    EXPECT_EQ(errorText(tools().call("sql_query", {{"sql", hundred}, {"parameters", std::vector<int>(101, 7)}})),
              "`parameters` holds 101 values; a statement takes at most 100.");
}

TEST_F(ToolDispatcherTest, SqlRowLimitDefaultsToTheMaximumAndIsClamped)
{
    struct Case {
        json limit;
        std::size_t rows;
    };
    const std::vector<Case> cases = {{nullptr, 500}, {0, 1}, {-3, 1}, {7, 7}, {"12", 12}, {1000, 500}};
    for (const Case &testCase : cases) {
        SCOPED_TRACE(testCase.limit.dump());
        json arguments = {{"sql", "SELECT rowid FROM transactions ORDER BY rowid"}};
        if (!testCase.limit.is_null())
            arguments["limit"] = testCase.limit;
        const json payload = payloadOf(tools().call("sql_query", arguments));
        EXPECT_EQ(payload["columns"], json::array({"rowid"}));
        EXPECT_EQ(payload["rows"].size(), testCase.rows);
        EXPECT_TRUE(payload["truncated"].get<bool>());
    }
    const json all = payloadOf(tools().call("sql_query", {{"sql", "SELECT 1 AS one"}, {"limit", 5}}));
    EXPECT_EQ(all, json::parse(R"({"columns":["one"],"rows":[[1]],"truncated":false})"));
}

TEST_F(ToolDispatcherTest, SqlRepliesAreHeldToTheByteBudget)
{
    // Which rows fit is QueryReplyBudgetTest's; here the budget must be applied at all. A first
    // row larger than it leaves nothing to return: 200 values of 65,000 control characters, each
    // written as six in JSON (an agent's values are at most 64 KiB long).
    const std::string controls = "WITH t(x) AS (SELECT replace(printf('%.*c', 65000, 'x'), 'x', char(1))) SELECT x";
    std::string wide = controls;
    for (int i = 1; i < 200; ++i)
        wide += ", x";
    EXPECT_EQ(errorText(tools().call("sql_query", {{"sql", wide + " FROM t"}})),
              QueryReplyTooLargeError().description());
    // A large blob costs only its placeholder.
    const json blob = payloadOf(tools().call("sql_query", {{"sql", "SELECT zeroblob(65536)"}}));
    EXPECT_EQ(blob["rows"], json::parse(R"([["<blob 65536 bytes>"]])"));
    // Blobs count by their placeholder: 300 rows of 60 KB, more than the budget, all come back.
    const json many = payloadOf(tools().call(
        "sql_query", {{"sql", "WITH RECURSIVE r(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM r WHERE i < 300) "
                              "SELECT zeroblob(60000) FROM r"}}));
    EXPECT_EQ(many["rows"].size(), 300u);
    EXPECT_FALSE(many["truncated"].get<bool>());
    // Reading stops before the values held pass their bound, so 100 rows of 200 blobs of 60 KB
    // never sit in memory at once; the rows read so far come back marked as truncated.
    std::string blobs = "b";
    for (int i = 1; i < 200; ++i)
        blobs += ", b";
    const json held = payloadOf(tools().call(
        "sql_query", {{"sql", "WITH RECURSIVE r(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM r WHERE i < 100) "
                              "SELECT " + blobs + " FROM (SELECT zeroblob(60000) AS b FROM r)"}}));
    EXPECT_EQ(held["rows"].size(), SQLiteConnection::maxHeldBytes / (200 * 60000));
    EXPECT_TRUE(held["truncated"].get<bool>());
    // Column names count too: a name as long as the statement allows and a value as long again.
    const std::string literal(9000, 'x');
    const json named = payloadOf(tools().call("sql_query", {{"sql", "SELECT '" + literal + "'"}}));
    EXPECT_EQ(named["columns"][0].get<std::string>().size(), literal.size() + 2);
}

// Whether the time goes into running a statement or into preparing it (a fan-out of CTE names that
// SQLite copies while it prepares), the budget ends it.
TEST_F(ToolDispatcherTest, SqlStatementsThatRunTooLongAreInterrupted)
{
    const std::string ranTooLong = "SQLite error 9: the statement ran past its 10-second budget and was stopped";
    EXPECT_EQ(errorText(tools().call("sql_query", {{"sql", "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 "
                                                           "FROM c) SELECT count(*) FROM c"}})),
              ranTooLong);
    // SQLite prepares this one for 9 to 14 s (the sanitizer build the faster) and then refuses it
    // for its FROM clause, so either end may come first. That preparing stops at the budget is
    // shown where the budget can be chosen (UntrustedStatementTest); here each end is the tool's
    // clear error.
    const std::string text =
        errorText(tools().call("sql_query", {{"sql", support::cteFanOut(2, 16, "NOT MATERIALIZED ")}}));
    if (text != ranTooLong) {
        EXPECT_EQ(text, "SQLite error 1: too many FROM clause terms, max: 200");
    }
    // The connection stays usable.
    EXPECT_EQ(payloadOf(tools().call("sql_query", {{"sql", "SELECT 2"}}))["rows"], json::parse("[[2]]"));
}

// A call made for a request waits for the database object only until its answer's deadline leaves
// its run and the reply their time (an agent's statement its whole budget of 10 s and 1 s to write,
// the tools' own reads 5 s); then the answer says that the server is busy.
TEST_F(ToolDispatcherTest, ACallQueuedBehindOtherStatementsSaysSoBeforeItsAnswerIsDue)
{
    // Each due so that its wait for the database ends half a second after the call.
    const std::pair<const char *, std::chrono::milliseconds> calls[] = {
        {"database_status", std::chrono::milliseconds(5500)},
        {"sql_query", std::chrono::milliseconds(11500)},
    };
    const std::uint64_t turns = m_database->turnsTaken();
    std::thread busy([this] {
        try {
            m_database->query("WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) SELECT count(*) FROM c",
                              {}, 10, std::chrono::seconds(3));
        } catch (const std::exception &) {
        }
    });
    while (m_database->turnsTaken() == turns)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));

    protocol::MessageBudget budget(1024, 1024);
    protocol::MessageBudget::Share answers(budget);
    for (const auto &[tool, dueIn] : calls) {
        SCOPED_TRACE(tool);
        const protocol::ReplyTurn turn(answers, protocol::ReplyTurn::Clock::now() + dueIn);
        EXPECT_EQ(errorText(tools().call(tool, {{"sql", "SELECT 1"}})),
                  "Server busy: other sessions' requests hold the database for now; ask again later");
    }
    // Outside a request the call waits for its turn.
    EXPECT_FALSE(tools().call("database_status", json::object()).isError);
    busy.join();
}

// Text in which SQLite finds no statement is refused with words that say so (SQLite itself prepares
// it without error and without a statement); a statement followed by blanks and ";" still runs, and
// more than that after it is still a second statement.
TEST_F(ToolDispatcherTest, SqlTextWithoutAStatementIsRefusedAsSuch)
{
    const std::string noStatement = "SQLite error 0: the SQL text holds no statement, only blanks, comments or "
                                    "semicolons: send one statement, such as a SELECT.";
    for (const std::string sql : {"-- only a comment", "/* c */", ";", " ;; \n;", "/* c */;", "-- c\n ; -- d", "  \t"}) {
        SCOPED_TRACE(sql);
        EXPECT_EQ(errorText(tools().call("sql_query", {{"sql", sql}})), noStatement);
    }
    for (const std::string sql : {"SELECT 2;", "SELECT 2 ;; \n ;", "-- first\nSELECT 2 -- last", "/* c */ SELECT 2"}) {
        SCOPED_TRACE(sql);
        EXPECT_EQ(payloadOf(tools().call("sql_query", {{"sql", sql}}))["rows"], json::parse("[[2]]"));
    }
    for (const std::string sql : {"SELECT 2; SELECT 3", "SELECT 2; -- a comment", "SELECT 2; /* c */"}) {
        SCOPED_TRACE(sql);
        EXPECT_EQ(errorText(tools().call("sql_query", {{"sql", sql}})),
                  "SQLite error 21: only a single statement is allowed");
    }
}

// An agent sees what SQLite could not run in SQLite's form, code first, and what happened: no
// statement, a program too large to compile, or memory that ran out.
TEST_F(ToolDispatcherTest, SqlStatementsSQLiteCannotRunAreRefusedWithWhatHappened)
{
    for (const support::RefusedStatement &refused : support::refusedStatements()) {
        SCOPED_TRACE(refused.sql.substr(0, 100));
        EXPECT_EQ(errorText(tools().call("sql_query", {{"sql", refused.sql}})), refused.description);
    }
    EXPECT_EQ(payloadOf(tools().call("sql_query", {{"sql", "SELECT 2"}}))["rows"], json::parse("[[2]]"));
}

TEST_F(ToolDispatcherTest, ReplyEncodingErrorsBecomeErrorResults)
{
    EXPECT_EQ(errorText(tools().call("sql_query", {{"sql", "SELECT 1, 1e999"}})),
              "The reply could not be encoded: the number at /rows/0/1 is not finite.");
}

TEST_F(ToolDispatcherTest, TheSqlSwitchIsAskedAtEverySqlCallAndForNoOtherTool)
{
    const Tools tools = this->tools();
    for (const bool allowed : {false, true}) {
        m_probes->sqlAllowed = allowed;
        for (const auto &[tool, arguments] : successfulCalls()) {
            if (tool == std::string("sql_query"))
                continue;
            SCOPED_TRACE(tool);
            EXPECT_FALSE(tools.call(tool, arguments).isError);
        }
    }
    EXPECT_EQ(m_probes->switchCalls, 0);

    m_probes->sqlAllowed = true;
    EXPECT_FALSE(tools.call("sql_query", {{"sql", "SELECT 1"}}).isError);
    m_probes->sqlAllowed = false;
    EXPECT_EQ(errorText(tools.call("sql_query", {{"sql", "SELECT 1"}})), kSqlOff);
    m_probes->sqlAllowed = true;
    EXPECT_FALSE(tools.call("sql_query", {{"sql", "SELECT 1"}}).isError);
    EXPECT_EQ(m_probes->switchCalls, 3);
}

// ---- restricted sharing -------------------------------------------------------------------------

TEST_F(ToolDispatcherTest, RestrictedSharingLimitsEveryToolAndRefusesSql)
{
    m_database = open(AccountAccess{false, {replytest::kGiroUuid}});
    const Tools tools = this->tools();

    const ToolResult accounts = tools.call("list_accounts", json::object());
    const json payload = payloadOf(accounts);
    EXPECT_EQ(payload["account_scope"], kScope);
    ASSERT_EQ(payload["accounts"].size(), 1u);
    EXPECT_EQ(payload["accounts"][0]["name"], "Girokonto");

    const json page = payloadOf(tools.call("search_transactions", {{"limit", 500}}));
    EXPECT_EQ(page["account_scope"], kScope);
    ASSERT_FALSE(page["transactions"].empty());
    for (const json &transaction : page["transactions"])
        EXPECT_EQ(transaction["account_id"], fx::account::giro);

    for (const char *tool : {"database_status", "summarize_transactions", "list_securities", "list_statements",
                             "list_payments", "list_categories"}) {
        SCOPED_TRACE(tool);
        EXPECT_EQ(payloadOf(tools.call(tool, json::object()))["account_scope"], kScope);
    }
    // An account the user does not share is no account at all.
    EXPECT_EQ(errorText(tools.call("list_securities", {{"accounts", "Depot"}})),
              thrownText([&] { m_database->securities({"Depot"}, false); }));

    // The switch may say yes; the database object still refuses SQL unless all accounts are shared.
    EXPECT_EQ(errorText(tools.call("sql_query", {{"sql", "SELECT 1"}})),
              "SQL queries are only possible when the user shares all accounts.");

    m_database = open(AccountAccess{false, {}});
    EXPECT_EQ(errorText(this->tools().call("list_accounts", json::object())),
              AccountAccessError::nothingShared().description());
}

// A snapshot found damaged in the middle of its use (pages read for the first time fail their check)
// is named as a damaged database with what to do, SQLite's words last, as it is when it opens.
TEST_F(ToolDispatcherTest, DamageFoundWhileReadingNamesTheFileAndWhatToDo)
{
    const TemporaryFolder folder;
    const fs::path home = folder.path() / "home";
    fx::writeHome(home.string(), {.transactions = 2600});
    const fs::path snapshots = folder.path() / "snapshots";
    const auto database = openDatabase(fx::databasePath(home.string()), snapshots, AccountAccess::all(), m_probes);
    const Tools tools = toolsOver(database, m_probes);
    ASSERT_FALSE(tools.call("database_status", json::object()).isError);

    // Every page but the first, which the open has read and keeps, is overwritten in place. The
    // copy is unlinked once open; the connection's descriptor still reaches it.
    std::vector<fs::path> copies;
    for (const auto &entry : fs::directory_iterator("/proc/self/fd")) {
        std::error_code error;
        if (fs::read_symlink(entry.path(), error).string().starts_with(snapshots.string() + "/"))
            copies.push_back(entry.path());
    }
    ASSERT_EQ(copies.size(), 1u);
    const auto size = fs::file_size(copies[0]);
    {
        std::fstream file(copies[0], std::ios::in | std::ios::out | std::ios::binary);
        ASSERT_TRUE(file.is_open());
        const std::string garbage(static_cast<std::size_t>(size) - 4096, '\x5a');
        file.seekp(4096);
        file.write(garbage.data(), static_cast<std::streamsize>(garbage.size()));
    }

    const std::string text = errorText(tools.call("sql_query", {{"sql", "SELECT sum(amount) FROM transactions"}}));
    EXPECT_TRUE(text.starts_with("MoneyMoney's database at " + fx::databasePath(home.string()) +
                                 ", or Quillbrook's snapshot of it, is damaged."))
        << text;
    EXPECT_NE(text.find(" SQLite error 11: "), std::string::npos) << text;
}

// ---- concurrency --------------------------------------------------------------------------------

TEST_F(ToolDispatcherTest, ConcurrentCallsOverOneDatabaseObjectAllSucceed)
{
    const Tools tools = this->tools();
    const std::vector<std::pair<const char *, json>> calls = {
        {"search_transactions", {{"limit", 20}}},
        {"summarize_transactions", {{"group_by", "month"}}},
        {"list_accounts", {{"details", true}}},
        {"sql_query", {{"sql", "SELECT count(*) FROM transactions"}}},
    };
    std::atomic<int> failures = 0;
    std::vector<std::thread> threads;
    for (const auto &[tool, arguments] : calls) {
        threads.emplace_back([&, tool = tool, arguments = arguments] {
            for (int round = 0; round < 5; ++round)
                failures += tools.call(tool, arguments).isError ? 1 : 0;
        });
    }
    for (std::thread &thread : threads)
        thread.join();
    EXPECT_EQ(failures, 0);
}

// Two sessions keep the object busy with statements that run to a short budget, back to back.
// Each call of every tool takes one turn of the object, for its payload and its envelope alike:
// it waits once for what was queued before it, and its reply still says which data it came from.
TEST_F(ToolDispatcherTest, EveryToolCallTakesOneTurnWhileOtherSessionsKeepTheObjectBusy)
{
    using namespace std::chrono_literals;
    const Tools tools = this->tools();
    const std::string endless = "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) SELECT count(*) FROM c";
    m_database->status();
    const json dataAsOf = jsonDateTime(*m_database->dataAsOf());
    for (const auto &[tool, arguments] : successfulCalls()) {
        SCOPED_TRACE(tool);
        const std::uint64_t before = m_database->turnsTaken();
        std::atomic<bool> stop = false;
        std::atomic<std::uint64_t> busyTurns = 0;
        std::atomic<int> busyFailures = 0;
        std::vector<std::thread> sessions;
        for (int session = 0; session < 2; ++session) {
            sessions.emplace_back([&] {
                while (!stop) {
                    try {
                        m_database->query(endless, {}, 1, 20ms);
                    } catch (const SQLiteError &error) {
                        // The budget runs out, as it should; nothing else may go wrong.
                        busyFailures += error.code() == 9 ? 0 : 1;
                    }
                    ++busyTurns;
                }
            });
        }
        // Both sessions have asked for the object: the call queues behind them.
        while (m_database->turnsTaken() - before < 2)
            std::this_thread::yield();
        const ToolResult result = tools.call(tool, arguments);
        stop = true;
        for (std::thread &session : sessions)
            session.join();
        EXPECT_EQ(m_database->turnsTaken() - before - busyTurns, 1u);
        EXPECT_EQ(busyFailures, 0);
        EXPECT_FALSE(result.isError) << result.content().dump();
        if (const auto structured = result.structuredContent()) {
            EXPECT_EQ(structured->value("data_as_of", json()), dataAsOf);
        }
    }
}

} // namespace
} // namespace quillbrook::tools
