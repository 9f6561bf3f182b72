#include "database/MemoryBudget.h"

#include "database/SQLiteConnection.h"
#include "database/SQLiteError.h"
#include "fixtures/MoneyMoneyFixture.h"
#include "support/SharedDatabaseTest.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <string>

namespace quillbrook {
namespace {

// Far below the sample file, above what a scan needs besides its pages.
constexpr std::int64_t kAllowance = 1024 * 1024;

class MemoryBudgetTest : public support::SharedDatabaseTest<MemoryBudgetTest> {
protected:
    static void SetUpTestSuite()
    {
        makeFolder("quillbrook-memory-budget");
        fixtures::FixtureOptions options = support::sampleOptions();
        options.transactions = 30000;
        s_live = writeSampleHome("home", options);
    }

    // The SQLite error code of `sql` on `connection` within a budget of kAllowance, 0 when it ran;
    // whether the budget refused an allocation in `refused`.
    static int codeWithin(SQLiteConnection &connection, const std::string &sql, bool &refused)
    {
        const MemoryBudget budget(kAllowance);
        int code = 0;
        try {
            connection.query(sql);
        } catch (const SQLiteError &error) {
            code = error.code() & 0xFF;
        }
        refused = budget.refused();
        return code;
    }

    static inline std::filesystem::path s_live;
};

TEST_F(MemoryBudgetTest, PagesOfTheFileNeverCountButTheStatementsOwnMemoryDoes)
{
    ASSERT_TRUE(MemoryBudget::installed());
    ASSERT_GT(static_cast<std::int64_t>(std::filesystem::file_size(s_live)), 4 * kAllowance);
    // A fresh connection: every page is read and cached within the budget.
    const auto connection = SQLiteConnection::open(s_live.string(), fixtures::kDefaultPassword);
    struct Case {
        std::string sql;
        int code;
    };
    const Case cases[] = {
        {"SELECT count(*), sum(amount) FROM transactions", 0},
        {"SELECT count(*) FROM transactions t JOIN accounts a ON a.rowid = t.local_account_key", 0},
        {"SELECT length(randomblob(2000000))", 7},
        // In-memory temporary tables are the statement's own.
        {"WITH RECURSIVE r(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM r WHERE i < 200000) "
         "SELECT count(DISTINCT printf('%020d', i)) FROM r",
         7},
        {"SELECT group_concat(printf('%.*c', 1000, 'x')) FROM transactions", 7},
        // The buffers of the connection's own string functions count as well.
        {"SELECT length(printf('%.*c', 300000, 'a'))", 0},
        {"SELECT length(replace(printf('%.*c', 300000, 'a'), 'a', 'bb'))", 7},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.sql);
        bool refused = false;
        EXPECT_EQ(codeWithin(*connection, c.sql, refused), c.code);
        // Each failure is a refusal the budget notes, for its own statement alone.
        EXPECT_EQ(refused, c.code == 7);
    }
    // The bound ends with its object.
    EXPECT_EQ(connection->query("SELECT length(randomblob(2000000))").rows.at(0).at(0), SQLValue::integer(2000000));
}

TEST_F(MemoryBudgetTest, OtherThreadsKeepTheirMemory)
{
    const auto bounded = SQLiteConnection::open(s_live.string(), fixtures::kDefaultPassword);
    const auto other = SQLiteConnection::open(s_live.string(), fixtures::kDefaultPassword);
    const MemoryBudget budget(kAllowance);
    auto elsewhere = std::async(std::launch::async, [&] {
        return other->query("SELECT length(randomblob(8000000))").rows.at(0).at(0);
    });
    EXPECT_EQ(elsewhere.get(), SQLValue::integer(8000000));
    EXPECT_THROW(bounded->query("SELECT length(randomblob(8000000))"), SQLiteError);
}

} // namespace
} // namespace quillbrook
