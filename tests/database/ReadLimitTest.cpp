#include "database/ReadLimit.h"
#include "database/SQLiteConnection.h"

#include "fixtures/MoneyMoneyFixture.h"
#include "support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace quillbrook {
namespace {

// Ten rows of a text of 100 bytes, then a row of a blob of 100 bytes and a number.
class ReadLimitTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const std::string path = (m_folder.path() / "db.sqlite").string();
        fixtures::createEncryptedDatabase(
            path, "secret",
            {"CREATE TABLE t(x, y)",
             "WITH RECURSIVE r(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM r WHERE i < 10) "
             "INSERT INTO t SELECT printf('%.*c', 100, 'a'), i FROM r",
             "INSERT INTO t VALUES (zeroblob(100), 11)"});
        m_connection = SQLiteConnection::open(path, "secret");
    }

    QueryResult all(std::optional<std::size_t> byteBudget = std::nullopt)
    {
        return m_connection->query("SELECT x, y FROM t ORDER BY y", {}, SQLiteConnection::noLimit, std::nullopt,
                                   byteBudget);
    }

    support::TemporaryFolder m_folder;
    std::shared_ptr<SQLiteConnection> m_connection;
};

// A statement counts the texts and blobs it read once a row is whole: beyond the limit it ends
// after that row or fails, as the limit says; up to it, it reads to its end.
TEST_F(ReadLimitTest, AStatementEndsOrFailsAfterTheRowThatPassesTheLimit)
{
    struct Case {
        std::size_t limit;
        ReadLimit::Beyond beyond;
        std::size_t rows; // read; 0: failed
        bool truncated;
        std::size_t read;
    };
    const std::vector<Case> cases = {
        {250, ReadLimit::Beyond::stop, 3, true, 300},
        {250, ReadLimit::Beyond::refuse, 0, false, 300},
        {99, ReadLimit::Beyond::refuse, 0, false, 100},
        // The last row passes it: nothing is left out.
        {1000, ReadLimit::Beyond::stop, 11, false, 1100},
        {1000, ReadLimit::Beyond::refuse, 0, false, 1100},
        {1100, ReadLimit::Beyond::refuse, 11, false, 1100},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.limit) + (c.beyond == ReadLimit::Beyond::stop ? " stop" : " refuse"));
        const ReadLimit limit(c.limit, c.beyond);
        if (c.rows == 0) {
            try {
                all();
                ADD_FAILURE() << "nothing thrown";
            } catch (const ReadLimitError &error) {
                EXPECT_EQ(error.bytes(), c.read);
                EXPECT_EQ(error.description(), "A statement read " + std::to_string(c.read)
                                                   + " bytes of texts and blobs, more than the "
                                                   + std::to_string(c.limit) + " its caller can use");
            }
        } else {
            const QueryResult result = all();
            EXPECT_EQ(result.rows.size(), c.rows);
            EXPECT_EQ(result.truncated, c.truncated);
        }
        EXPECT_EQ(limit.read(), c.read);
    }
}

// Each statement counts on its own; what the statements under a limit read counts for the limits
// around it; while paused, and for statements with a byte budget of their own, no limit holds and
// nothing is counted.
TEST_F(ReadLimitTest, LimitsNestCountForTheOnesAroundThemAndPause)
{
    const ReadLimit outer(ReadLimit::unlimited, ReadLimit::Beyond::stop);
    {
        const ReadLimit inner(250, ReadLimit::Beyond::stop);
        EXPECT_EQ(all().rows.size(), 3u);
        EXPECT_EQ(all().rows.size(), 3u);
        EXPECT_EQ(inner.read(), 600u);
        {
            const ReadLimit::Pause whole;
            EXPECT_EQ(ReadLimit::current(), nullptr);
            EXPECT_EQ(all().rows.size(), 11u);
        }
        EXPECT_EQ(ReadLimit::current(), &inner);
        EXPECT_EQ(inner.read(), 600u);
        // Its own budget: the texts by their bytes, the blob by its placeholder.
        EXPECT_EQ(all(10000).rows.size(), 11u);
        EXPECT_EQ(inner.read(), 600u);
    }
    EXPECT_EQ(ReadLimit::current(), &outer);
    EXPECT_EQ(outer.read(), 600u);
    EXPECT_EQ(all().rows.size(), 11u);
    EXPECT_EQ(outer.read(), 1700u);
}

} // namespace
} // namespace quillbrook
