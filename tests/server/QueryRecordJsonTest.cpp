// The reply forms of summaries, statements and payment orders against the records' own JSON.
#include "server/RecordJson.h"

#include "core/AccountAccess.h"
#include "core/MoneyMoneyDatabase.h"
#include "core/Payments.h"
#include "core/Statements.h"
#include "core/Summaries.h"
#include "fixtures/MoneyMoneyFixture.h"
#include "server/ReplyTestSupport.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>

namespace quillbrook {
namespace {

using nlohmann::json;
namespace fx = fixtures;

// A camel-case key in snake case: words split where a lower-case letter or digit meets a capital
// and before the last capital of a run that a lower-case letter follows.
std::string snakeCase(const std::string &key)
{
    // Works letter by letter, lowering each one. An underscore goes before a capital at index 1 or
    // later when the character before it is not a capital (so a digit counts too), or when a
    // lower-case letter follows it. Trace: "fileExists" gives "file_exists"; in "HTTPCode" only
    // "C" is followed by a lower-case letter, giving "http_code".
    std::string result;
    for (std::size_t i = 0; i < key.size(); ++i) {
        const char c = key[i];
        // The casts to unsigned char keep bytes above 0x7F from reaching the ctype functions as
        // negative values, which they do not accept.
        if (std::isupper(static_cast<unsigned char>(c)) && i > 0) {
            const bool afterLower = !std::isupper(static_cast<unsigned char>(key[i - 1]));
            const bool endsRun = i + 1 < key.size() && std::islower(static_cast<unsigned char>(key[i + 1]));
            if (afterLower || endsRun)
                result += '_';
        }
        result += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return result;
}

// Builds the expected reply from a record's own JSON. Every object key at any depth goes through
// snakeCase, arrays are converted element by element, and strings, numbers and other scalars come
// back unchanged, so values are never renamed. Two keys with the same snake form collapse into one
// entry.
json snakeKeys(const json &value)
{
    if (value.is_array()) {
        json array = json::array();
        for (const json &element : value)
            array.push_back(snakeKeys(element));
        return array;
    }
    if (!value.is_object())
        return value;
    json object = json::object();
    for (const auto &[key, member] : value.items())
        object[snakeCase(key)] = snakeKeys(member);
    return object;
}

// Writes the sample home once for the whole suite into one temporary folder. Each test then gets a
// fresh database object over it, with snapshots kept in that folder's snapshots directory.
class QueryRecordJsonTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_folder = new replytest::TemporaryFolder();
        fx::writeHome((s_folder->path() / "home").string(), replytest::sampleOptions());
    }
    static void TearDownTestSuite()
    {
        delete s_folder;
        s_folder = nullptr;
    }

    void SetUp() override
    {
        m_database = replytest::openDatabase(fx::databasePath((s_folder->path() / "home").string()),
                                             s_folder->path() / "snapshots");
    }

    // In UTC the records' own date-times ("...Z") and the reply's local ones agree.
    replytest::TimeZone m_zone{"UTC0"};
    // Declared after m_zone, so it is destroyed first and TZ is still "UTC0" while the database
    // object is released.
    std::shared_ptr<MoneyMoneyDatabase> m_database;
    static inline replytest::TemporaryFolder *s_folder = nullptr;
};

TEST_F(QueryRecordJsonTest, SummariesWriteTheirRecordsKeysInSnakeCase)
{
    for (const auto &groupBy : std::vector<std::vector<SummaryDimension>>{
             {SummaryDimension::category}, {SummaryDimension::month, SummaryDimension::account},
             {SummaryDimension::week, SummaryDimension::counterparty, SummaryDimension::day}}) {
        // ASSERT rather than EXPECT: with no rows the equality below would prove little, and
        // rows[0] would not exist.
        const Summary summary = m_database->summarize({}, groupBy, std::nullopt, 2000);
        ASSERT_FALSE(summary.rows.empty());
        EXPECT_EQ(recordJson(summary), snakeKeys(json(summary)));
        // Dimension keys are raw values, never converted.
        EXPECT_TRUE(recordJson(summary)["rows"][0].contains(std::string(rawValue(groupBy.back()))));
    }
}

TEST_F(QueryRecordJsonTest, StatementsWriteTheirRecordsKeysInSnakeCase)
{
    const StatementPage page = m_database->statements({}, std::nullopt, std::nullopt, std::nullopt, 500, 0);
    ASSERT_GT(page.statements.size(), 5u);
    const json written = recordJson(page);
    EXPECT_EQ(written, snakeKeys(json(page)));
    EXPECT_TRUE(written["statements"][0].contains("file_exists"));

    for (const std::int64_t id : {fx::statement::threePages, fx::statement::pageWithoutText, fx::statement::large}) {
        SCOPED_TRACE(id);
        const StatementText text = m_database->statementText(id, 1, std::nullopt, 50000);
        EXPECT_EQ(recordJson(text), snakeKeys(json(text)));
    }
    // The large statement, read with the same arguments as in the loop, must bring the paging keys
    // next_page and page_count in their converted form.
    const json cut = recordJson(m_database->statementText(fx::statement::large, 1, std::nullopt, 50000));
    EXPECT_TRUE(cut.contains("next_page"));
    EXPECT_TRUE(cut.contains("page_count"));
}

TEST_F(QueryRecordJsonTest, PaymentsWriteTheirRecordsKeysInSnakeCase)
{
    const PaymentPage page =
        m_database->payments({}, {}, std::nullopt, std::nullopt, std::nullopt, true, 500, 0);
    ASSERT_GT(page.payments.size(), 10u);
    const json written = recordJson(page);
    EXPECT_EQ(written, snakeKeys(json(page)));
    // Searching the dumped text finds each key at any depth, such as inside items; the quotes keep
    // a key from matching a longer one that contains it.
    const std::string text = written.dump();
    for (const char *key : {"\"items\"", "\"schedule\"", "\"unit_code\"", "\"next_date\"", "\"template_name\"",
                            "\"counterparty_account_id\"", "\"end_to_end_reference\"", "\"item_count\""})
        EXPECT_NE(text.find(key), std::string::npos) << key;
}

} // namespace
} // namespace quillbrook
