#include "database/StatementDeadline.h"

#include "database/OperationStop.h"
#include "support/ChildReport.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <array>
#include <atomic>
#include <chrono>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

namespace quillbrook {
namespace {

using namespace std::chrono_literals;

// A JSON object of `keys` keys: json_patch() of two such objects compares every key of the one
// with every key of the other, so one call on 3,000 keys takes some tens of milliseconds.
std::string jsonObject(int keys)
{
    std::string object = "{";
    for (int i = 0; i < keys; ++i)
        object += (i == 0 ? "\"k" : ",\"k") + std::to_string(i) + "\":0";
    return object + "}";
}

// Counts the calls of the functions a statement makes after a costly call: scalar calls of
// counted(x), which returns x, and steps of the aggregates counted_sum(x) and slow_counted_sum(x).
class StatementDeadlineTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(sqlite3_open(":memory:", &m_handle), SQLITE_OK);
        ASSERT_EQ(sqlite3_create_function(m_handle, "counted", 1, SQLITE_UTF8, &m_calls, &counted, nullptr, nullptr),
                  SQLITE_OK);
        ASSERT_EQ(sqlite3_create_function(m_handle, "counted_sum", 1, SQLITE_UTF8, &m_calls, nullptr, &countedStep,
                                          &countedFinal),
                  SQLITE_OK);
        ASSERT_EQ(sqlite3_create_function(m_handle, "slow_counted_sum", 1, SQLITE_UTF8, &m_calls, nullptr,
                                          &slowCountedStep, &countedFinal),
                  SQLITE_OK);
        const std::string object = jsonObject(3000);
        ASSERT_EQ(sqlite3_exec(m_handle,
                               ("CREATE TABLE a(t); CREATE TABLE b(p); INSERT INTO a VALUES ('" + object +
                                "'); INSERT INTO b VALUES ('" + object + "')")
                                   .c_str(),
                               nullptr, nullptr, nullptr),
                  SQLITE_OK);
    }
    void TearDown() override { sqlite3_close(m_handle); }

    // SQLite's last result code for `sql` run to its end within `budget`; the counted calls in m_calls.
    int run(const std::string &sql, std::optional<std::chrono::milliseconds> budget)
    {
        m_calls = 0;
        sqlite3_stmt *statement = nullptr;
        EXPECT_EQ(sqlite3_prepare_v2(m_handle, sql.c_str(), -1, &statement, nullptr), SQLITE_OK) << sql;
        int code = SQLITE_ROW;
        {
            const StatementDeadline deadline(m_handle, budget);
            while ((code = sqlite3_step(statement)) == SQLITE_ROW) {
            }
        }
        sqlite3_finalize(statement);
        return code;
    }

    static void counted(sqlite3_context *context, int, sqlite3_value **arguments)
    {
        ++*static_cast<int *>(sqlite3_user_data(context));
        sqlite3_result_value(context, arguments[0]);
    }
    static void countedStep(sqlite3_context *context, int, sqlite3_value **)
    {
        ++*static_cast<int *>(sqlite3_user_data(context));
    }
    // A step as costly as a call of json_patch() here.
    static void slowCountedStep(sqlite3_context *context, int count, sqlite3_value **arguments)
    {
        std::this_thread::sleep_for(20ms);
        countedStep(context, count, arguments);
    }
    static void countedFinal(sqlite3_context *context) { sqlite3_result_int(context, 0); }

    sqlite3 *m_handle = nullptr;
    int m_calls = 0;
};

// However costly a call of SQLite's own functions and however few jumps between the calls, the
// statement looks at its deadline after each: it ends at its budget plus one call.
TEST_F(StatementDeadlineTest, AStatementEndsAtItsBudgetAfterOneCostlyCall)
{
    std::string row = "SELECT counted(json_patch(t, p))";
    for (int i = 1; i < 100; ++i)
        row += ", counted(json_patch(t, p))";
    const std::string rows = "WITH RECURSIVE r(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM r WHERE i < 200) ";
    struct Case {
        const char *what;
        std::string sql;
        int calls; // counted calls of the whole statement
    };
    const std::vector<Case> cases = {
        {"one row of many calls", row + " FROM a, b", 100},
        {"many rows of one call each", rows + "SELECT counted(json_patch(t, p)) FROM r, a, b", 200},
        // An aggregate's step is a call too (here a slow one).
        {"many steps of an aggregate", rows + "SELECT slow_counted_sum(i) FROM r", 200},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // A budget used up before the statement starts, and a short one: either ends the statement
        // long before its end (each costly call takes some tens of milliseconds, longer on a loaded
        // machine), however SQLite clears its interrupt flag as the statement starts.
        for (const auto budget : {0ms, 100ms}) {
            EXPECT_EQ(run(c.sql, budget), SQLITE_INTERRUPT) << budget.count() << " ms";
            EXPECT_LT(m_calls, c.calls / 4) << budget.count() << " ms";
        }
    }
    // Within its budget the statement runs to its end, every call made.
    EXPECT_EQ(run(rows + "SELECT counted_sum(i) FROM r", 60000ms), SQLITE_DONE);
    EXPECT_EQ(m_calls, 200);
    EXPECT_EQ(run("SELECT counted(json_patch(t, p)), counted(1) FROM a, b", 60000ms), SQLITE_DONE);
    EXPECT_EQ(m_calls, 2);
}

// The connection is interrupted only while the deadline lives: the statements that follow one that
// ran out of time, with a budget or without, run to their end.
TEST_F(StatementDeadlineTest, AnInterruptNeverLandsOnALaterStatement)
{
    const std::string costly = "SELECT counted(json_patch(t, p)), counted(json_patch(t, p)) FROM a, b";
    const std::string rows =
        "WITH RECURSIVE r(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM r WHERE i < 20000) SELECT counted_sum(i) FROM r";
    for (int i = 0; i < 20; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(run(costly, 0ms), SQLITE_INTERRUPT);
        EXPECT_EQ(run(rows, std::nullopt), SQLITE_DONE);
        EXPECT_EQ(m_calls, 20000);
        EXPECT_EQ(run(costly, 1ms), SQLITE_INTERRUPT);
        EXPECT_EQ(run(rows, 60000ms), SQLITE_DONE);
        EXPECT_EQ(m_calls, 20000);
    }
}

// The thread's OperationStop ends a statement as a used-up budget does, with a budget or without,
// whether the stop came before the statement or from another thread while it runs; what looks at
// passed() itself (a sort with the localized collation, our functions) sees it too. The statements
// after it, without a stop, run to their end.
TEST_F(StatementDeadlineTest, AStopEndsAStatementAsAUsedUpBudgetDoes)
{
    std::atomic<bool> started{false};
    ASSERT_EQ(sqlite3_create_function(
                  m_handle, "started", 0, SQLITE_UTF8, &started,
                  [](sqlite3_context *context, int, sqlite3_value **) {
                      static_cast<std::atomic<bool> *>(sqlite3_user_data(context))->store(true);
                      sqlite3_result_int(context, 1);
                  },
                  nullptr, nullptr),
              SQLITE_OK);
    std::string row = "SELECT started()";
    for (int i = 0; i < 100; ++i)
        row += ", counted(json_patch(t, p))";
    row += " FROM a, b";
    const std::string rows =
        "WITH RECURSIVE r(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM r WHERE i < 20000) SELECT counted_sum(i) FROM r";
    struct Case {
        const char *what;
        std::optional<std::chrono::milliseconds> budget;
        bool before;
    };
    const std::vector<Case> cases = {
        {"asked for before, no budget", std::nullopt, true},
        {"asked for while it runs, no budget", std::nullopt, false},
        {"asked for while it runs, a budget far off", 600000ms, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::stop_source source;
        if (c.before)
            source.request_stop();
        started = false;
        std::jthread stopper;
        if (!c.before) {
            stopper = std::jthread([&] {
                while (!started)
                    std::this_thread::sleep_for(1ms);
                source.request_stop();
            });
        }
        {
            const OperationStop stop(source.get_token());
            EXPECT_EQ(run(row, c.budget), SQLITE_INTERRUPT);
            EXPECT_LT(m_calls, 100 / 4);
        }
        if (stopper.joinable())
            stopper.join();
        EXPECT_EQ(run(rows, std::nullopt), SQLITE_DONE);
        EXPECT_EQ(m_calls, 20000);
    }

    std::stop_source source;
    const OperationStop stop(source.get_token());
    {
        const StatementDeadline watched(m_handle, std::nullopt);
        EXPECT_FALSE(StatementDeadline::passed());
        EXPECT_FALSE(StatementDeadline::passedCoarse());
        EXPECT_FALSE(watched.stopped());
        source.request_stop();
        EXPECT_TRUE(StatementDeadline::passed());
        EXPECT_TRUE(StatementDeadline::passedCoarse());
        EXPECT_TRUE(watched.stopped());
    }
    EXPECT_FALSE(StatementDeadline::passed()) << "only while the statement is watched";
}

// A child of fork() has the forking thread alone: its statements still end at their budget, and
// the parent's too.
TEST_F(StatementDeadlineTest, ABudgetHoldsInAChildOfFork)
{
    const std::string costly = "SELECT counted(json_patch(t, p)), counted(json_patch(t, p)) FROM a, b";
    std::string row = "SELECT counted(json_patch(t, p))";
    for (int i = 1; i < 100; ++i)
        row += ", counted(json_patch(t, p))";
    row += " FROM a, b";
    EXPECT_EQ(run(costly, 0ms), SQLITE_INTERRUPT); // the watchdog runs before the fork
    const auto report =
        support::reportFromChild<std::array<int, 2>>([&] { return std::array<int, 2>{run(row, 100ms), m_calls}; });
    EXPECT_EQ(report[0], SQLITE_INTERRUPT);
    EXPECT_LT(report[1], 100 / 4);
    EXPECT_EQ(run(row, 100ms), SQLITE_INTERRUPT);
    EXPECT_LT(m_calls, 100 / 4);
}

} // namespace
} // namespace quillbrook
