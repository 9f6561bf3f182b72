// What ordinary statements pay for the time budget's checks: our build of SQLite looks at the
// interrupt flag after every function call (cmake/sqlite-progress-after-calls.patch), so that an
// agent's statement ends within one call of its budget, and a watchdog thread raises that flag
// when a budget runs out (StatementDeadline). Each statement runs as an agent's (sql_query's path:
// a time budget, the limits of UntrustedStatement, a byte budget) and as the tools' own (no budget),
// taking turns, on a sample database with the page cache the database object gives it.
//
//   CallDeadlineBench [DATABASE [ROUNDS]]
//
// Prints one line per statement: the median time of ROUNDS runs (default 5) as an agent's and as
// the tools' own statement, and their ratio. DATABASE is a sample database with the fixture's
// password; by default the large one (500,000 transactions), written once beside this program
// (CallDeadlineBench-large.sqlite; delete it to write it anew).
//
// The figure of record compares this build with one of the same source without the patch:
// bench/compare-call-check runs this program from both builds in interleaved pairs.

#include "BenchSupport.h"
#include "database/SQLiteConnection.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
namespace fx = quillbrook::fixtures;
using Clock = std::chrono::steady_clock;
using quillbrook::SQLiteConnection;

struct Case {
    const char *name;
    std::string sql;
};

std::string fiftyCalls()
{
    std::string sum = "abs(amount)";
    for (int i = 1; i < 50; ++i)
        sum += " + abs(amount)";
    return "SELECT sum(" + sum + ") FROM transactions";
}

const std::vector<Case> &cases()
{
    static const std::vector<Case> all = {
        // Four aggregates a row: four steps per row, and their finals.
        {"four_aggregates", "SELECT count(*), sum(amount), min(amount), max(amount) FROM transactions"},
        // A scalar function of each row's text and one of its number.
        {"upper_abs", "SELECT max(upper(name)), sum(abs(amount)) FROM transactions"},
        // A row of 50 calls without a jump between them.
        {"fifty_abs", fiftyCalls()},
        // What the summary tools ask: a month's totals, and by category, sorted.
        {"months", "SELECT strftime('%Y-%m', timestamp, 'unixepoch') AS month, count(*), round(sum(amount), 2) "
                   "FROM transactions GROUP BY month"},
        {"categories", "SELECT strftime('%Y-%m', t.timestamp, 'unixepoch') AS month, c.name AS category, t.currency, "
                       "round(sum(t.amount), 2) AS total, count(*) AS n FROM transactions t JOIN categories c ON "
                       "c.rowid = t.category_key WHERE t.splitted IN (0,2) GROUP BY month, c.name, t.currency "
                       "ORDER BY month DESC, total LIMIT 200"},
    };
    return all;
}

double runOnce(SQLiteConnection &connection, const std::string &sql, bool agent)
{
    const auto start = Clock::now();
    if (agent)
        connection.query(sql, {}, 500, std::chrono::hours(1), 16 * 1024 * 1024);
    else
        connection.query(sql);
    return std::chrono::duration<double>(Clock::now() - start).count();
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

} // namespace

int main(int argc, char **argv)
{
    try {
        const fs::path database =
            argc > 1 ? fs::path(argv[1])
                     : quillbrook::bench::cachedDatabase("CallDeadlineBench-large.sqlite", fx::FixtureOptions::large());
        const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
        const auto connection = SQLiteConnection::open(database.string(), fx::kDefaultPassword);
        connection->query("SELECT count(*), sum(length(name)) FROM transactions"); // pages read once
        for (const Case &c : cases()) {
            runOnce(*connection, c.sql, true);
            std::vector<double> agent;
            std::vector<double> tools;
            for (int round = 0; round < rounds; ++round) {
                // Taking turns, so the machine's load falls on both alike.
                if (round % 2 == 0) {
                    agent.push_back(runOnce(*connection, c.sql, true));
                    tools.push_back(runOnce(*connection, c.sql, false));
                } else {
                    tools.push_back(runOnce(*connection, c.sql, false));
                    agent.push_back(runOnce(*connection, c.sql, true));
                }
            }
            const double a = median(agent);
            const double t = median(tools);
            std::printf("%-16s agent %9.2f ms  tools %9.2f ms  (%.3fx)\n", c.name, a * 1e3, t * 1e3, a / t);
            std::fflush(stdout);
        }
    } catch (const std::exception &error) {
        std::fprintf(stderr, "CallDeadlineBench: %s\n", error.what());
        return 1;
    }
    return 0;
}
