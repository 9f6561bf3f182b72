// What ordinary statements pay for the time budget's checks: our build of SQLite looks at the
// interrupt flag after every function call (cmake/sqlite-progress-after-calls.patch), so that an
// agent's statement ends within one call of its budget, and a watchdog thread raises that flag
// when a budget runs out (StatementDeadline). Each statement runs as an agent's (sql_query's path:
// a time budget, the limits of UntrustedStatement, a byte budget) and as the tools' own (no budget),
// taking turns, on a sample database with the page cache the database object gives it.
//
//   CallDeadlineBench [DATABASE [ROUNDS]]
//   CallDeadlineBench --serve DATABASE
//
// Prints one line per statement: the median time of ROUNDS runs (default 5) as an agent's and as
// the tools' own statement, and their ratio. DATABASE is a sample database with the fixture's
// password; by default the large one (500,000 transactions), written once beside this program
// (CallDeadlineBench-large.sqlite; delete it to write it anew).
//
// The figure of record compares this build with one of the same source without the patch:
// bench/compare-call-check.mjs runs this program of both builds with --serve, side by side, and
// has them run the same statement in turns. Served, it names its statements on its first line,
// then runs one statement for each line "NAME agent" or "NAME tools" it reads and answers with
// its wall-clock and CPU time in milliseconds.

#include "BenchSupport.h"
#include "database/SQLiteConnection.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <exception>
#include <filesystem>
#include <iostream>
#include <stdexcept>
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

double cpuSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

struct Times {
    double wall;
    double cpu;
};

Times runTimed(SQLiteConnection &connection, const std::string &sql, bool agent)
{
    const auto start = Clock::now();
    const double cpuStart = cpuSeconds();
    if (agent)
        connection.query(sql, {}, 500, std::chrono::hours(1), 16 * 1024 * 1024);
    else
        connection.query(sql);
    return {std::chrono::duration<double>(Clock::now() - start).count(), cpuSeconds() - cpuStart};
}

double runOnce(SQLiteConnection &connection, const std::string &sql, bool agent)
{
    return runTimed(connection, sql, agent).wall;
}

// Runs the statements a driver names on standard input, one at a time.
void serve(SQLiteConnection &connection)
{
    std::string names;
    for (const Case &c : cases())
        names += std::string(names.empty() ? "" : " ") + c.name;
    std::printf("%s\n", names.c_str());
    std::fflush(stdout);
    std::string name;
    std::string mode;
    while (std::cin >> name >> mode) {
        const auto found =
            std::find_if(cases().begin(), cases().end(), [&](const Case &c) { return name == c.name; });
        if (found == cases().end())
            throw std::runtime_error("no statement " + name);
        const Times times = runTimed(connection, found->sql, mode == "agent");
        std::printf("%.3f %.3f\n", times.wall * 1e3, times.cpu * 1e3);
        std::fflush(stdout);
    }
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
        const bool served = argc > 2 && std::string(argv[1]) == "--serve";
        if (served)
            ++argv, --argc;
        const fs::path database =
            argc > 1 ? fs::path(argv[1])
                     : quillbrook::bench::cachedDatabase("CallDeadlineBench-large.sqlite", fx::FixtureOptions::large());
        const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
        const auto connection = SQLiteConnection::open(database.string(), fx::kDefaultPassword);
        connection->query("SELECT count(*), sum(length(name)) FROM transactions"); // pages read once
        if (served) {
            serve(*connection);
            return 0;
        }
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
