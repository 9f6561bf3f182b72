// The reply forms of summaries, statements and payment orders: snake-case keys throughout.
#include "tools/RecordJson.h"

#include "banking/Payments.h"
#include "banking/Statements.h"
#include "banking/Summaries.h"
#include "database/AccountAccess.h"
#include "database/MoneyMoneyDatabase.h"
#include "fixtures/MoneyMoneyFixture.h"
#include "tools/ReplyTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

namespace quillbrook::tools {
namespace {

using nlohmann::json;
namespace fx = fixtures;

// Every key of the tree that has a capital letter: replies write their keys in snake case.
std::vector<std::string> keysWithCapitals(const json &value)
{
    // Scalars give an empty vector. A key found at several places is listed once for each place.
    std::vector<std::string> found;
    if (value.is_object()) {
        for (const auto &[key, member] : value.items()) {
            // The cast to unsigned char keeps std::isupper defined for bytes above 127, such as
            // those inside UTF-8 keys.
            if (std::any_of(key.begin(), key.end(), [](char c) { return std::isupper(static_cast<unsigned char>(c)); }))
                found.push_back(key);
            // The recursion goes into each member's value, so keys at any depth of nested objects
            // and arrays are checked.
            for (std::string &inner : keysWithCapitals(member))
                found.push_back(std::move(inner));
        }
    } else if (value.is_array()) {
        // Arrays have no keys of their own; only the objects inside them add keys.
        for (const json &element : value)
            for (std::string &inner : keysWithCapitals(element))
                found.push_back(std::move(inner));
    }
    return found;
}

// The fixture home is written once for the whole suite, while each test opens its own database on
// it.
class QueryRecordJsonTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // The suite owns this raw pointer: it is created before the first test and deleted after
        // the last.
        s_folder = new replytest::TemporaryFolder();
        fx::writeHome((s_folder->path() / "home").string(), replytest::sampleOptions());
    }
    static void TearDownTestSuite()
    {
        delete s_folder;
        // The pointer is reset so it does not dangle between suite runs.
        s_folder = nullptr;
    }

    void SetUp() override
    {
        // Snapshots go to a folder beside the home inside the same temporary folder, so they are
        // removed along with it.
        m_database = replytest::openDatabase(fx::databasePath((s_folder->path() / "home").string()),
                                             s_folder->path() / "snapshots");
    }

    // Replies write date-times in the local time zone; a fixed one keeps the test alike everywhere.
    replytest::TimeZone m_zone{"UTC0"};
    // A new database is opened in each SetUp, so every test starts from the fixture's state.
    std::shared_ptr<MoneyMoneyDatabase> m_database;
    static inline replytest::TemporaryFolder *s_folder = nullptr;
};

TEST_F(QueryRecordJsonTest, SummariesWriteTheirRecordsKeysInSnakeCase)
{
    // The three groupings have one, two and three dimensions. The last dimension of each names the
    // key looked up in the first row.
    for (const auto &groupBy : std::vector<std::vector<SummaryDimension>>{
             {SummaryDimension::category}, {SummaryDimension::month, SummaryDimension::account},
             {SummaryDimension::week, SummaryDimension::counterparty, SummaryDimension::day}}) {
        const Summary summary = m_database->summarize({}, groupBy, std::nullopt, 2000);
        // ASSERT ends the test on an empty summary, because rows[0] below would otherwise not
        // exist.
        ASSERT_FALSE(summary.rows.empty());
        const json written = recordJson(summary);
        EXPECT_TRUE(keysWithCapitals(written).empty()) << written.dump();
        EXPECT_TRUE(written.contains("group_by"));
        EXPECT_TRUE(written.contains("total_rows"));
        // Dimension keys are raw values, never converted.
        EXPECT_TRUE(written["rows"][0].contains(std::string(rawValue(groupBy.back()))));
    }
}

TEST_F(QueryRecordJsonTest, StatementsWriteTheirRecordsKeysInSnakeCase)
{
    const StatementPage page = m_database->statements({}, std::nullopt, std::nullopt, std::nullopt, 500, 0);
    // More than five statements are required, so that index 0 exists and several records go
    // through the key check.
    ASSERT_GT(page.statements.size(), 5u);
    const json written = recordJson(page);
    EXPECT_TRUE(keysWithCapitals(written).empty()) << written.dump();
    EXPECT_TRUE(written["statements"][0].contains("file_exists"));
    EXPECT_TRUE(written["statements"][0].contains("account_id"));
    EXPECT_TRUE(written.contains("has_more"));

    // These are the fixture statements named for three pages, for a page without text and for a
    // large size; the reply of each is checked.
    for (const std::int64_t id : {fx::statement::threePages, fx::statement::pageWithoutText, fx::statement::large}) {
        // The id is added to any failure message raised inside this loop.
        SCOPED_TRACE(id);
        const StatementText text = m_database->statementText(id, 1, std::nullopt, 50000);
        EXPECT_TRUE(keysWithCapitals(recordJson(text)).empty()) << recordJson(text).dump();
    }
    // Only the large statement's reply is required to carry next_page and page_count.
    const json cut = recordJson(m_database->statementText(fx::statement::large, 1, std::nullopt, 50000));
    EXPECT_TRUE(cut.contains("next_page"));
    EXPECT_TRUE(cut.contains("page_count"));
}

TEST_F(QueryRecordJsonTest, PaymentsWriteTheirRecordsKeysInSnakeCase)
{
    const PaymentPage page =
        m_database->payments({}, {}, std::nullopt, std::nullopt, std::nullopt, true, 500, 0);
    // ASSERT_GT ends the test when the fixture gives ten or fewer payment orders.
    ASSERT_GT(page.payments.size(), 10u);
    const json written = recordJson(page);
    EXPECT_TRUE(keysWithCapitals(written).empty()) << written.dump();
    // The key names are searched in the dumped text with their quotes, so a key is found wherever
    // it is nested without walking the tree.
    const std::string text = written.dump();
    for (const char *key : {"\"items\"", "\"schedule\"", "\"unit_code\"", "\"next_date\"", "\"template_name\"",
                            "\"counterparty_account_id\"", "\"end_to_end_reference\"", "\"item_count\""})
        EXPECT_NE(text.find(key), std::string::npos) << key;
}

} // namespace
} // namespace quillbrook::tools
