#include "database/PageArena.h"

#include "database/MemoryBudget.h"
#include "database/SQLiteConnection.h"
#include "fixtures/MoneyMoneyFixture.h"
#include "support/SharedDatabaseTest.h"

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <set>
#include <thread>
#include <vector>

namespace quillbrook {
namespace {

// A page of 4 KiB with SQLite's bookkeeping of it, as a page cache asks for it.
constexpr std::size_t kPage = 4096 + 264;

TEST(PageArenaTest, SlotsAreAlignedApartAndGoBackToTheSystemWithTheirLast)
{
    const std::size_t before = PageArena::chunkBytes();
    std::vector<void *> slots;
    std::set<std::uintptr_t> addresses;
    // More than one chunk's worth.
    for (int index = 0; index < 1200; ++index) {
        void *slot = PageArena::allocate(kPage);
        ASSERT_NE(slot, nullptr);
        EXPECT_TRUE(PageArena::owns(slot));
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(slot) % 16, 0u);
        EXPECT_GE(PageArena::sizeOf(slot), kPage);
        std::memset(slot, index & 0xFF, kPage);
        addresses.insert(reinterpret_cast<std::uintptr_t>(slot));
        slots.push_back(slot);
    }
    EXPECT_EQ(addresses.size(), slots.size());
    for (std::size_t index = 0; index < slots.size(); ++index) {
        const auto *bytes = static_cast<const unsigned char *>(slots[index]);
        ASSERT_EQ(bytes[0], index & 0xFF);
        ASSERT_EQ(bytes[kPage - 1], index & 0xFF);
    }
    EXPECT_GT(PageArena::chunkBytes(), before);
    // A freed slot is taken again before the arena grows.
    PageArena::release(slots[5]);
    void *again = PageArena::allocate(kPage);
    EXPECT_EQ(again, slots[5]);
    for (void *slot : slots)
        PageArena::release(slot);
    EXPECT_EQ(PageArena::chunkBytes(), before);
}

// While one cache lives, the memory of another's emptied chunks waits for the next cache; when
// none is left, it all goes back.
TEST(PageArenaTest, EmptiedChunksAreKeptForTheNextCacheWhileOneLives)
{
    const std::size_t inUse = PageArena::chunkBytes();
    void *living = PageArena::allocate(kPage);
    ASSERT_NE(living, nullptr);
    const std::size_t keptBefore = PageArena::keptBytes();
    std::vector<void *> slots;
    for (int index = 0; index < 1200; ++index)
        slots.push_back(PageArena::allocate(kPage));
    const std::size_t grown = PageArena::chunkBytes();
    for (void *slot : slots)
        PageArena::release(slot);
    EXPECT_GE(PageArena::keptBytes() - keptBefore, std::size_t{2} * 1024 * 1024);
    // The next slots take the kept chunks first.
    slots.clear();
    for (int index = 0; index < 1200; ++index)
        slots.push_back(PageArena::allocate(kPage));
    EXPECT_EQ(PageArena::chunkBytes(), grown);
    EXPECT_LE(PageArena::keptBytes(), keptBefore);
    for (void *slot : slots)
        PageArena::release(slot);
    PageArena::release(living);
    EXPECT_EQ(PageArena::chunkBytes(), inUse);
    if (inUse == 0) {
        EXPECT_EQ(PageArena::keptBytes(), 0u);
    }
}

TEST(PageArenaTest, TakesOnlyPageSizedRequestsAndKnowsOnlyItsOwn)
{
    EXPECT_EQ(PageArena::allocate(64), nullptr);
    EXPECT_EQ(PageArena::allocate(1024 * 1024), nullptr);
    int onTheStack = 0;
    const auto onTheHeap = std::make_unique<char[]>(kPage);
    EXPECT_FALSE(PageArena::owns(nullptr));
    EXPECT_FALSE(PageArena::owns(&onTheStack));
    EXPECT_FALSE(PageArena::owns(onTheHeap.get()));
}

TEST(PageArenaTest, ThreadsTakeAndFreeSlotsAtOnce)
{
    const std::size_t before = PageArena::chunkBytes();
    std::vector<std::thread> threads;
    std::vector<int> failures(4, 0);
    for (int thread = 0; thread < 4; ++thread) {
        threads.emplace_back([thread, &failures] {
            // Two sizes, as two page sizes would ask.
            const std::size_t size = thread % 2 ? kPage : 2 * 4096 + 264;
            std::vector<void *> slots;
            for (int round = 0; round < 20; ++round) {
                for (int index = 0; index < 300; ++index) {
                    void *slot = PageArena::allocate(size);
                    if (!slot) {
                        ++failures[static_cast<std::size_t>(thread)];
                        continue;
                    }
                    std::memset(slot, thread, size);
                    slots.push_back(slot);
                }
                for (void *slot : slots) {
                    const auto *bytes = static_cast<const unsigned char *>(slot);
                    if (bytes[0] != thread || bytes[size - 1] != thread)
                        ++failures[static_cast<std::size_t>(thread)];
                    PageArena::release(slot);
                }
                slots.clear();
            }
        });
    }
    for (std::thread &thread : threads)
        thread.join();
    EXPECT_EQ(failures, std::vector<int>(4, 0));
    EXPECT_EQ(PageArena::chunkBytes(), before);
}

class PageArenaCacheTest : public support::SharedDatabaseTest<PageArenaCacheTest> {
protected:
    static void SetUpTestSuite()
    {
        makeFolder("quillbrook-page-arena");
        fixtures::FixtureOptions options = support::sampleOptions();
        options.transactions = 20000;
        s_live = writeSampleHome("home", options);
    }

    static inline std::filesystem::path s_live;
};

// The pages of a snapshot's cache lie apart from the heap, and a closed connection gives them back.
TEST_F(PageArenaCacheTest, AFilesPagesComeFromTheArenaAndGoBackAtClose)
{
    ASSERT_TRUE(MemoryBudget::installed());
    const std::size_t before = PageArena::chunkBytes();
    auto connection = SQLiteConnection::open(s_live.string(), fixtures::kDefaultPassword);
    connection->query("SELECT count(*), sum(amount), max(name) FROM transactions");
    const auto fileBytes = static_cast<std::size_t>(std::filesystem::file_size(s_live));
    // Most of the file was read: the transactions are most of it.
    EXPECT_GT(PageArena::chunkBytes() - before, fileBytes / 2);
    connection.reset();
    EXPECT_EQ(PageArena::chunkBytes(), before);
    // With no other connection, the memory went back to the system.
    if (before == 0) {
        EXPECT_EQ(PageArena::keptBytes(), 0u);
    }
}

TEST_F(PageArenaCacheTest, InMemoryTablesStayOnTheHeap)
{
    const std::size_t before = PageArena::chunkBytes();
    const auto connection = SQLiteConnection::open(s_live.string(), fixtures::kDefaultPassword);
    // A temporary b-tree of about 8 MB: its pages are the statement's own, counted by its budget.
    const QueryResult rows = connection->query(
        "WITH RECURSIVE r(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM r WHERE i < 200000) "
        "SELECT count(DISTINCT printf('%040d', i)) FROM r");
    EXPECT_EQ(rows.rows.at(0).at(0), SQLValue::integer(200000));
    EXPECT_LT(PageArena::chunkBytes() - before, std::size_t{4} * 1024 * 1024);
}

} // namespace
} // namespace quillbrook
