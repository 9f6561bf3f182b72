// Calls every tool on sample MoneyMoney databases and writes each result for the Node validator,
// which checks it against the tool's output schema.
//
//   quillbrook_tool_results FOLDER
//
// FOLDER is emptied first, then gets one subfolder per sample set-up ("all-accounts", "shared",
// "unknown-schema") with one file per call: {"tool": NAME, "arguments": {...}, "result": <the
// whole MCP call-tool result>}. Every call listed here must succeed; the program prints each one
// that fails and then exits 1. The set-ups between them produce every optional key the records
// have: details, split bookings, pending and checked transactions, sold securities, every kind of
// payment with batch items and schedules, statement pages without text, cut-off statement texts,
// the envelope's warning and account scope, and SQL cells of every kind.
#include "banking/BalanceHistory.h"
#include "banking/Payments.h"
#include "banking/Summaries.h"
#include "database/AccountAccess.h"
#include "database/MoneyMoneyDatabase.h"
#include "fixtures/MoneyMoneyFixture.h"
#include "tools/Tools.h"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

namespace {

using nlohmann::json;
using namespace quillbrook;
using namespace quillbrook::tools;
namespace fs = std::filesystem;
namespace fx = quillbrook::fixtures;

// The Girokonto and the Depots group, the only accounts the "shared" set-up's AccountAccess lists.
constexpr const char *kGiroUuid = "b5e9758a-c555-49b7-b4c0-e44d43e8a4d8";
constexpr const char *kDepotsGroupUuid = "9bbed7f0-a22c-4978-94a8-31dd0ed935c2";

// One tool call: its name and argument object go to Tools::call unchanged and are written next to
// the result.
struct Call {
    std::string tool;
    json arguments;
};

// Calls that name only the Girokonto and the Depots group, which the "shared" set-up shares.
std::vector<Call> sharedCalls()
{
    // Besides ordinary filters, these include calls that must succeed with empty results, such as
    // an offset far beyond the 600 sample transactions.
    std::vector<Call> calls = {
        {"database_status", json::object()},
        {"list_accounts", json::object()},
        {"list_accounts", {{"details", true}}},
        {"list_categories", json::object()},
        {"list_categories", {{"details", true}}},
        {"search_transactions", json::object()},
        {"search_transactions", {{"limit", 500}}},
        {"search_transactions", {{"limit", 500}, {"offset", 500}, {"sort", "date_asc"}}},
        {"search_transactions", {{"sort", "amount_asc"}, {"limit", 100}}},
        {"search_transactions", {{"accounts", {"Girokonto"}}, {"text", "Miete"}}},
        {"search_transactions", {{"booked", false}}},
        {"search_transactions", {{"checked", true}}},
        {"search_transactions", {{"categories", {""}}}},
        {"search_transactions", {{"min_amount", -100}, {"max_amount", 0}, {"currency", "EUR"}}},
        {"search_transactions", {{"offset", 1000000}}},
        {"get_transactions", {{"ids", {999999999}}}},
        {"summarize_transactions", json::object()},
        {"summarize_transactions", {{"group_by", {"month", "category"}}, {"category_level", 1}}},
        {"summarize_transactions", {{"group_by", {"year", "account", "counterparty"}}, {"limit", 2000}}},
        {"summarize_transactions", {{"from", "2030-01-01"}}},
        {"balance_history", json::object()},
        {"balance_history", {{"accounts", {"Depot"}}, {"from", "2025-01-01"}, {"to", "2026-06-30"}}},
        {"balance_history", {{"accounts", {"Girokonto"}}, {"to", "2026-06-30"}, {"interval", "day"}}},
        {"list_securities", json::object()},
        {"list_securities", {{"include_sold", true}}},
        {"list_statements", json::object()},
        {"list_statements", {{"limit", 500}}},
        {"list_statements", {{"text", "Kontoauszug"}, {"from", "2026-01-01"}, {"to", "2026-06-30"}}},
        {"list_statements", {{"accounts", {"Girokonto"}}, {"limit", 2}, {"offset", 1}}},
        {"list_payments", json::object()},
        {"list_payments", {{"details", true}, {"limit", 500}}},
        {"list_payments", {{"text", "Miete"}, {"from", "2020-01-01"}, {"to", "2030-12-31"}}},
        {"read_statement", {{"id", fx::statement::threePages}}},
        {"read_statement", {{"id", fx::statement::threePages}, {"from_page", 2}, {"to_page", 3}}},
        {"read_statement", {{"id", fx::statement::pageWithoutText}}},
        {"read_statement", {{"id", fx::statement::large}}},
        {"read_statement", {{"id", fx::statement::large}, {"from_page", 3}}},
    };
    // One call per value of each enum list, so every dimension, interval and payment type yields a
    // result. rawValue supplies the string the tool accepts.
    for (const SummaryDimension dimension : allSummaryDimensions)
        calls.push_back({"summarize_transactions", {{"group_by", rawValue(dimension)}}});
    for (const BalanceInterval interval : allBalanceIntervals)
        calls.push_back(
            {"balance_history", {{"from", "2024-07-01"}, {"to", "2026-06-30"}, {"interval", rawValue(interval)}}});
    for (const PaymentType type : allPaymentTypes)
        calls.push_back({"list_payments", {{"types", {rawValue(type)}}, {"details", true}}});
    // One request for ids 1 to 500, a large batch.
    json ids = json::array();
    for (int id = 1; id <= 500; ++id)
        ids.push_back(id);
    calls.push_back({"get_transactions", {{"ids", ids}}});
    return calls;
}

// Calls that need every account shared.
std::vector<Call> allAccountCalls()
{
    // The "shared" set-up does not run these extra calls, since they name accounts outside what it
    // shares and query the raw tables.
    std::vector<Call> calls = sharedCalls();
    const std::vector<Call> more = {
        {"search_transactions", {{"accounts", {"Privat"}}, {"exclude_categories", {"Umbuchung"}}, {"limit", 200}}},
        {"list_securities", {{"accounts", {"Depot"}}, {"include_sold", true}}},
        {"read_statement", {{"id", fx::statement::feeOverview}}},
        {"read_statement", {{"id", fx::statement::unknownAccount}}},
        {"sql_query", {{"sql", "SELECT * FROM transactions ORDER BY rowid"}, {"limit", 100}}},
        {"sql_query", {{"sql", "SELECT * FROM accounts"}}},
        {"sql_query", {{"sql", "SELECT * FROM categories"}}},
        {"sql_query", {{"sql", "SELECT 1 AS i, 2.5 AS r, 'text / ü' AS t, x'00ff10' AS b, NULL AS n"}}},
        {"sql_query", {{"sql", "SELECT ? AS a, ? AS b, ? AS c, ? AS d"}, {"parameters", {true, 7, 0.25, "x"}}}},
        {"sql_query", {{"sql", "SELECT rowid FROM transactions WHERE 0"}}},
        {"sql_query", {{"sql", "PRAGMA table_info(transactions)"}}},
        {"sql_query", {{"sql", "SELECT rowid, * FROM payments"}}},
    };
    calls.insert(calls.end(), more.begin(), more.end());
    return calls;
}

// One sample database: how it is built, which accounts the tools may see, and which calls run on
// it.
struct SetUp {
    std::string name;
    fx::FixtureOptions options;
    AccountAccess access;
    std::vector<Call> calls;
};

// Access is fixed by the lambda, and password lookup always offers the fixture's default password.
// Snapshots go to the given folder, which every set-up passes as work/snapshots.
std::shared_ptr<MoneyMoneyDatabase> openDatabase(const fs::path &home, const fs::path &snapshots, AccountAccess access)
{
    return MoneyMoneyDatabase::create(
        [access] { return access; }, SnapshotManager(MoneyMoneyLocation{fx::databasePath(home.string())}, snapshots),
        MoneyMoneyDatabase::standardIdleTimeout, [] {
            return std::vector<PasswordLookup>{
                [] { return std::optional<PasswordCandidate>(PasswordCandidate{fx::kDefaultPassword}); }};
        });
}

// Runs the set-up's calls and writes their results; returns the number of failed calls.
int writeResults(const SetUp &setUp, const fs::path &work, const fs::path &output)
{
    // Each set-up builds its own home inside the temporary work folder, named after the set-up.
    const fs::path home = work / setUp.name;
    fx::writeHome(home.string(), setUp.options);
    const Tools tools{openDatabase(home, work / "snapshots", setUp.access), std::nullopt, [] { return true; }};
    fs::create_directories(output / setUp.name);
    int failures = 0;
    int number = 0;
    for (const Call &call : setUp.calls) {
        const ToolResult result = tools.call(call.tool, call.arguments);
        // A failed call is reported but still written, so each set-up's folder holds one file per
        // call.
        if (result.isError) {
            std::cerr << setUp.name << ": " << call.tool << " " << call.arguments.dump() << " failed: "
                      << result.content().dump() << "\n";
            ++failures;
        }
        char prefix[16];
        // A running three-digit prefix keeps the files in call order and keeps repeated tools
        // apart. The second call, list_accounts, gives "002-list_accounts.json".
        std::snprintf(prefix, sizeof prefix, "%03d-", ++number);
        std::ofstream file(output / setUp.name / (prefix + call.tool + ".json"));
        // error_handler_t::replace writes invalid UTF-8 in a result as U+FFFD instead of letting
        // dump throw.
        file << json{{"tool", call.tool}, {"arguments", call.arguments}, {"result", result.toJson()}}.dump(
                    -1, ' ', false, json::error_handler_t::replace)
             << "\n";
        // Throws to main, which counts one failure and skips the remaining set-ups.
        if (!file)
            throw std::runtime_error("cannot write the results to " + output.string());
    }
    std::cout << setUp.name << ": " << setUp.calls.size() << " calls, " << failures << " failed\n";
    return failures;
}

} // namespace

int main(int argc, char **argv)
{
    // Exactly one argument, the output folder.
    if (argc != 2) {
        std::cerr << "usage: " << argv[0] << " FOLDER\n";
        return 2;
    }
    // Dates then carry offsets other than "Z", in winter and in summer.
    setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
    tzset();

    const fs::path output = argv[1];
    // mkdtemp replaces the XXXXXX in the buffer itself, so the same string then names the folder
    // it created.
    std::string pattern = (fs::temp_directory_path() / "quillbrook-tool-results-XXXXXX").string();
    if (!mkdtemp(pattern.data())) {
        std::cerr << "cannot create a temporary folder\n";
        return 1;
    }
    const fs::path work = pattern;
    int failures = 0;
    try {
        // Emptying the output first leaves no files from earlier runs. Errors here throw into the
        // catch below.
        fs::remove_all(output);
        fs::create_directories(output);

        fx::FixtureOptions sample;
        sample.transactions = 600;
        fx::FixtureOptions unknownSchema = sample;
        // A user version one below the known one, plus untyped columns, with the same 600
        // transactions as the sample.
        unknownSchema.userVersion = fx::kKnownUserVersion - 1;
        unknownSchema.untypedColumns = true;

        // "shared" runs only the calls that fit its two shared entries. The others run every call.
        const std::vector<SetUp> setUps = {
            {"all-accounts", sample, AccountAccess::all(), allAccountCalls()},
            {"shared", sample, AccountAccess{false, {kGiroUuid, kDepotsGroupUuid}}, sharedCalls()},
            {"unknown-schema", unknownSchema, AccountAccess::all(), allAccountCalls()},
        };
        for (const SetUp &setUp : setUps)
            failures += writeResults(setUp, work, output);
    } catch (const std::exception &error) {
        std::cerr << "quillbrook_tool_results: " << error.what() << "\n";
        failures += 1;
    }
    // The work folder is removed on every path. A cleanup error is ignored and never changes the
    // exit code.
    std::error_code ignored;
    fs::remove_all(work, ignored);
    // Exit code 1 if any call failed or anything threw.
    return failures == 0 ? 0 : 1;
}
