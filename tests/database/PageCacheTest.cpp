#include "database/MemoryBudget.h"

#include "fixtures/MoneyMoneyFixture.h"
#include "support/BareConnection.h"
#include "support/SharedDatabaseTest.h"

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <filesystem>
#include <string>
#include <vector>

namespace quillbrook {
namespace {

// A connection's cache of pages of a file smaller than the file, as on a snapshot larger than
// the largest cache: the same cache with a smaller size.
class PageCacheTest : public support::SharedDatabaseTest<PageCacheTest> {
protected:
    static void SetUpTestSuite()
    {
        makeFolder("quillbrook-page-cache");
        fixtures::FixtureOptions options = support::sampleOptions();
        options.transactions = 20000;
        s_live = writeSampleHome("home", options);
    }

    // A connection whose cache holds 1 MiB of the file.
    static support::BareConnection smallCache()
    {
        support::BareConnection connection(s_live.string(), fixtures::kDefaultPassword);
        EXPECT_EQ(connection.exec("PRAGMA cache_size = -1024"), SQLITE_OK);
        return connection;
    }

    // The cache's hits and misses while `sql` runs on `connection`.
    static std::pair<int, int> hitsAndMisses(const support::BareConnection &connection, const std::string &sql,
                                             std::vector<std::vector<std::string>> *rows = nullptr)
    {
        int current = 0;
        int highest = 0;
        sqlite3_db_status(connection.handle(), SQLITE_DBSTATUS_CACHE_HIT, &current, &highest, 1);
        sqlite3_db_status(connection.handle(), SQLITE_DBSTATUS_CACHE_MISS, &current, &highest, 1);
        auto result = const_cast<support::BareConnection &>(connection).rows(sql);
        if (rows)
            *rows = std::move(result);
        int hits = 0;
        int misses = 0;
        sqlite3_db_status(connection.handle(), SQLITE_DBSTATUS_CACHE_HIT, &hits, &highest, 0);
        sqlite3_db_status(connection.handle(), SQLITE_DBSTATUS_CACHE_MISS, &misses, &highest, 0);
        return {hits, misses};
    }

    static inline std::filesystem::path s_live;
};

// A least-recently-used cache would give every page for the next one of the scan, so that the next
// scan found none of its pages cached.
TEST_F(PageCacheTest, AScanLargerThanTheCacheLeavesTheCachedPagesForTheNext)
{
    ASSERT_TRUE(MemoryBudget::installed());
    ASSERT_GT(std::filesystem::file_size(s_live), 4u * 1024 * 1024);
    const auto connection = smallCache();
    const std::string scan = "SELECT count(*), sum(amount), max(name), min(timestamp) FROM transactions";
    std::vector<std::vector<std::string>> first;
    std::vector<std::vector<std::string>> second;
    const auto [firstHits, firstMisses] = hitsAndMisses(connection, scan, &first);
    ASSERT_GT(firstMisses, 500) << "the scan fits the cache";
    const auto [hits, misses] = hitsAndMisses(connection, scan, &second);
    EXPECT_EQ(second, first);
    // About 1 MiB of 4 KiB pages stayed.
    EXPECT_GT(hits, 200) << misses;
    EXPECT_LT(misses, firstMisses - 200);

    // The same rows from a connection whose cache holds the whole file.
    support::BareConnection whole(s_live.string(), fixtures::kDefaultPassword);
    EXPECT_EQ(whole.exec("PRAGMA cache_size = -65536"), SQLITE_OK);
    EXPECT_EQ(whole.rows(scan), first);
}

// A cache of 1 MiB holds 1 MiB with every page's bookkeeping, not 1 MiB of pages and their
// bookkeeping beside.
TEST_F(PageCacheTest, AFullCacheStaysWithinItsSize)
{
    const auto connection = smallCache();
    hitsAndMisses(connection, "SELECT count(*), sum(amount) FROM transactions");
    int used = 0;
    int highest = 0;
    ASSERT_EQ(sqlite3_db_status(connection.handle(), SQLITE_DBSTATUS_CACHE_USED, &used, &highest, 0), SQLITE_OK);
    EXPECT_GT(used, 900 * 1024);
    EXPECT_LE(used, 1024 * 1024);
}

// Pages asked for again soon come in as they would without the scan's rule, also once the cache is full.
TEST_F(PageCacheTest, PagesReadAgainSoonComeIn)
{
    const auto connection = smallCache();
    hitsAndMisses(connection, "SELECT count(*), sum(amount) FROM transactions");
    const std::string small = "SELECT count(*), max(name) FROM categories";
    hitsAndMisses(connection, small);
    hitsAndMisses(connection, small);
    const auto [hits, misses] = hitsAndMisses(connection, small);
    EXPECT_GT(hits, 0);
    EXPECT_EQ(misses, 0);
}

} // namespace
} // namespace quillbrook
