#include "database/SQLiteConnection.h"

#include "database/MemoryBudget.h"
#include "database/SQLiteError.h"

#include "fixtures/MoneyMoneyFixture.h"
#include "support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <cstdint>
#include <string>
#include <vector>

namespace quillbrook {
namespace {

constexpr int kRows = 60000;
// Rows of the table whose sort needs about 5 MB of records (32 bytes each in the sorter).
constexpr int kBudgetRows = 160000;

// A default file system of SQLite's that notes every file opened for temporary data, then opens it
// as SQLite's own would.
class TemporaryFileSpy {
public:
    TemporaryFileSpy()
    {
        s_inner = sqlite3_vfs_find(nullptr);
        m_vfs = *s_inner;
        m_vfs.zName = "quillbrook-temporary-file-spy";
        m_vfs.pNext = nullptr;
        m_vfs.xOpen = &open;
        s_opened = 0;
        sqlite3_vfs_register(&m_vfs, 1);
    }
    ~TemporaryFileSpy()
    {
        sqlite3_vfs_unregister(&m_vfs);
        sqlite3_vfs_register(s_inner, 1);
    }
    TemporaryFileSpy(const TemporaryFileSpy &) = delete;
    TemporaryFileSpy &operator=(const TemporaryFileSpy &) = delete;

    static int opened() { return s_opened; }

private:
    static int open(sqlite3_vfs *, const char *name, sqlite3_file *file, int flags, int *outFlags)
    {
        constexpr int temporary = SQLITE_OPEN_TEMP_DB | SQLITE_OPEN_TEMP_JOURNAL | SQLITE_OPEN_TRANSIENT_DB |
                                  SQLITE_OPEN_SUBJOURNAL | SQLITE_OPEN_DELETEONCLOSE;
        if (name == nullptr || (flags & temporary) != 0)
            ++s_opened;
        return s_inner->xOpen(s_inner, name, file, flags, outFlags);
    }

    sqlite3_vfs m_vfs{};
    static inline sqlite3_vfs *s_inner = nullptr;
    static inline int s_opened = 0;
};

class InMemorySortTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_path = (m_folder.path() / "sorts.sqlite").string();
        fixtures::createEncryptedDatabase(
            m_path, "secret",
            {"CREATE TABLE t(id INTEGER PRIMARY KEY, k INTEGER, label TEXT, amount REAL)",
             "WITH RECURSIVE r(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM r WHERE i < " + std::to_string(kRows) +
                 ") INSERT INTO t(id, k, label, amount) SELECT i, (i * 7919) % 1000, printf('label %05d', "
                 "(i * 104729) % 50000), i / 4.0 FROM r",
             "CREATE TABLE u(k INTEGER, v REAL)",
             "WITH RECURSIVE r(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM r WHERE i < " +
                 std::to_string(kBudgetRows) + ") INSERT INTO u(k, v) SELECT (i * 7919) % 50000, i / 8.0 FROM r"});
    }

    support::TemporaryFolder m_folder{"quillbrook-in-memory-sort"};
    std::string m_path;
};

// Every row of a grouping goes through the sorter; its records sit in one buffer, so the sort
// takes a handful of allocations where it took one per row.
TEST_F(InMemorySortTest, ASortKeepsItsRowsInOneBuffer)
{
    const auto connection = SQLiteConnection::open(m_path, "secret");
    const std::string grouping = "SELECT k, count(*), sum(amount) FROM t GROUP BY k";
    // Read once, so the file's pages are cached and the next run allocates for the sort alone.
    const QueryResult first = connection->query(grouping);
    sqlite3_int64 current = 0;
    sqlite3_int64 highest = 0;
    ASSERT_EQ(sqlite3_status64(SQLITE_STATUS_MALLOC_COUNT, &current, &highest, 1), SQLITE_OK);
    const sqlite3_int64 before = current;
    const QueryResult second = connection->query(grouping);
    ASSERT_EQ(sqlite3_status64(SQLITE_STATUS_MALLOC_COUNT, &current, &highest, 0), SQLITE_OK);
    EXPECT_LT(highest - before, kRows / 20);

    EXPECT_EQ(second.rows, first.rows);
    ASSERT_EQ(second.rows.size(), 1000u);
    EXPECT_EQ(second.rows.front().at(0), SQLValue::integer(0));
    EXPECT_EQ(second.rows.back().at(0), SQLValue::integer(999));
    std::int64_t count = 0;
    for (const auto &row : second.rows)
        count += row.at(1).intValue();
    EXPECT_EQ(count, kRows);
}

// A statement with a memory bound may sort what fits in it: its buffer grows by half, so it never
// takes much more than the records need (one allocation per record took twice their size, and a
// doubling buffer would too).
TEST_F(InMemorySortTest, ASortWithinAMemoryBoundTakesLittleMoreThanItsRecords)
{
    ASSERT_TRUE(MemoryBudget::installed());
    const auto connection = SQLiteConnection::open(m_path, "secret");
    const std::string grouping = "SELECT k, count(*), sum(v) FROM u GROUP BY k";
    connection->query("SELECT count(*) FROM u");
    QueryResult rows;
    {
        const MemoryBudget budget(8 * 1024 * 1024);
        EXPECT_NO_THROW(rows = connection->query(grouping));
    }
    EXPECT_EQ(rows.rows.size(), 50000u);
    // The same statement with half the room runs out of it, so the bound counts the sort.
    const MemoryBudget budget(4 * 1024 * 1024);
    try {
        connection->query(grouping);
        ADD_FAILURE() << "the sort fitted in 4 MiB";
    } catch (const SQLiteError &error) {
        EXPECT_EQ(error.code(), SQLITE_NOMEM);
    }
}

// A grouping of many transactions by month, category and currency, as an agent may ask for, is
// answered within a bound a little above what its sort's records take, wherever that falls between
// the buffer's steps of growth: near the bound the buffer grows by what still fits, and once every
// record is in it is cut down to them, so the rest of the statement has the room left.
TEST_F(InMemorySortTest, AGroupingIsAnsweredWithinABoundALittleAboveItsRecords)
{
    ASSERT_TRUE(MemoryBudget::installed());
    fixtures::FixtureOptions options;
    options.transactions = 250000;
    options.years = 10;
    options.accounts = 40;
    const std::string path = m_folder.file("transactions.sqlite");
    fixtures::writeDatabase(path, options);
    const auto connection = SQLiteConnection::open(path, options.password);
    const std::string from = " FROM transactions t JOIN categories c ON c.rowid = t.category_key "
                             "WHERE t.splitted IN (0,2) AND t.rowid <= ";
    // A row's record in the sorter: a header of 6 bytes, the month, the category's name, the
    // currency, the timestamp in 4 bytes and the amount in 8, after the sorter's 16, in steps of 8.
    const std::string recordBytes = "(6 + length(strftime('%Y-%m', t.timestamp, 'unixepoch')) + "
                                    "coalesce(length(c.name), 0) + coalesce(length(t.currency), 0) + 4 + 8 + 16 + "
                                    "7) / 8 * 8";
    const auto records = [&](std::int64_t lastRow) {
        return connection->query("SELECT sum(" + recordBytes + ")" + from + std::to_string(lastRow))
            .rows.at(0)
            .at(0)
            .intValue();
    };
    const std::int64_t lastRowid =
        connection->query("SELECT max(rowid) FROM transactions").rows.at(0).at(0).intValue();
    const double bytesPerRowid = static_cast<double>(records(lastRowid)) / static_cast<double>(lastRowid);
    // Records from 7 to 11 MiB: more than one step of the buffer's growth by half.
    for (const double mebibytes : {7.0, 7.8, 8.6, 9.4, 10.2, 11.0}) {
        const auto lastRow = static_cast<std::int64_t>(mebibytes * 1024 * 1024 / bytesPerRowid);
        ASSERT_LT(lastRow, lastRowid);
        const std::string grouping = "SELECT strftime('%Y-%m', t.timestamp, 'unixepoch') AS month, c.name AS "
                                     "category, t.currency, round(sum(t.amount), 2) AS total, count(*) AS n" +
                                     from + std::to_string(lastRow) +
                                     " GROUP BY month, c.name, t.currency ORDER BY month DESC, total LIMIT 200";
        SCOPED_TRACE(std::to_string(lastRow) + " rows");
        const QueryResult unbounded = connection->query(grouping);
        const MemoryBudget budget(records(lastRow) / 10 * 11 + 1024 * 1024);
        try {
            EXPECT_EQ(connection->query(grouping).rows, unbounded.rows);
        } catch (const SQLiteError &error) {
            ADD_FAILURE() << error.description();
        }
        EXPECT_EQ(unbounded.rows.size(), 200u);
    }
}

// Sorted and grouped rows are decrypted data: however large a sort grows, none of it is written
// to a temporary file.
TEST_F(InMemorySortTest, NoSortOrTemporaryTableOpensAFile)
{
    const TemporaryFileSpy spy;
    const auto connection = SQLiteConnection::open(m_path, "secret");
    struct Case {
        std::string sql;
        std::size_t rows;
    };
    const std::vector<Case> cases = {
        {"SELECT label, id FROM t ORDER BY label, id", kRows},
        {"SELECT printf('%-200s', label), count(*) FROM t GROUP BY 1", 50000},
        {"SELECT DISTINCT label FROM t", 50000},
        {"SELECT count(*) FROM (SELECT label FROM t UNION SELECT printf('%0100d', id) FROM t)", 1},
        {"WITH m AS MATERIALIZED (SELECT id, label FROM t ORDER BY amount DESC) SELECT * FROM m LIMIT 5", 5},
        {"SELECT id, rank() OVER (PARTITION BY k ORDER BY label) FROM t", kRows},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.sql);
        EXPECT_EQ(connection->query(c.sql).rows.size(), c.rows);
    }
    EXPECT_EQ(TemporaryFileSpy::opened(), 0);
    // The spy sees what it should: the same sort with temporary data on disk opens a file.
    sqlite3 *handle = nullptr;
    ASSERT_EQ(sqlite3_open_v2(":memory:", &handle, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(handle,
                           "PRAGMA temp_store = FILE; WITH RECURSIVE r(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM r "
                           "WHERE i < 60000) SELECT printf('%.200c', i), i FROM r ORDER BY 1 DESC",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(handle);
    EXPECT_GT(TemporaryFileSpy::opened(), 0);
}

} // namespace
} // namespace quillbrook
