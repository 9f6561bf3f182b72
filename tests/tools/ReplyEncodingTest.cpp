/*
 * Checks how tool replies become text. jsonDateTime writes an instant with the offset that the TZ
 * setting gives it. replyText writes sorted, compact JSON and refuses numbers that are not finite.
 * Tools::json adds the data time, the unverified-schema warning and the account-scope text to a
 * payload. Sample databases are written to a temporary folder with a chosen schema version and
 * modification time, and a DataState gains a data time only once the database's status() has
 * filled it. The last tests check that reply sizes are counted exactly and that a reply larger
 * than one message allows is refused, stating its size.
 */
#include "tools/ReplyEncoding.h"

#include "banking/BalanceHistory.h"
#include "database/AccountAccess.h"
#include "database/DataState.h"
#include "database/MoneyMoneyDatabase.h"
#include "fixtures/MoneyMoneyFixture.h"
#include "protocol/JsonRpc.h"
#include "protocol/ReplyTurn.h"
#include "tools/JsonDates.h"
#include "tools/Payloads.h"
#include "tools/QueryResultPayload.h"
#include "tools/ReplyTestSupport.h"
#include "tools/Tools.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fcntl.h>
#include <limits>
#include <sys/stat.h>

namespace quillbrook::tools {
namespace {

using nlohmann::json;
using replytest::TimeZone;
namespace fs = std::filesystem;
namespace fx = fixtures;

constexpr const char *warningText =
    "Warning: Quillbrook has not been verified against this version of MoneyMoney's database. Results may be "
    "incomplete or wrong. Tell the user, and suggest checking for a Quillbrook update.";
constexpr const char *scopeText =
    "Only the accounts the user shares with agents: there may be others, and totals, lists and searches leave "
    "them out. Say so when it matters, e.g. for net worth.";

// Builds a UTC instant from calendar fields; sys_days takes years outside the usual range, which
// the case for the year 10000 relies on.
std::chrono::sys_seconds utc(int year, unsigned month, unsigned day, int hour, int minute, int second)
{
    return std::chrono::sys_days(std::chrono::year(year) / month / day) + std::chrono::hours(hour) +
           std::chrono::minutes(minute) + std::chrono::seconds(second);
}

// ---- dates ------------------------------------------------------------------------------------

TEST(JsonDatesTest, DatesCarryTheLocalOffsetOfTheirInstant)
{
    struct Case {
        const char *zone;
        std::chrono::sys_seconds instant;
        const char *expected;
    };
    // Each case sets TZ for the loop body. A POSIX rule such as "<-0330>3:30" gives the offset
    // west of UTC, so 02:00 UTC becomes 22:30 on the day before, at -03:30.
    const std::vector<Case> cases = {
        {replytest::kCentralEurope, utc(2025, 3, 14, 8, 26, 53), "2025-03-14T09:26:53+01:00"},
        {replytest::kCentralEurope, utc(2025, 7, 1, 22, 30, 0), "2025-07-02T00:30:00+02:00"},
        // The last second before the change to summer time, and the first after it.
        {replytest::kCentralEurope, utc(2025, 3, 30, 0, 59, 59), "2025-03-30T01:59:59+01:00"},
        {replytest::kCentralEurope, utc(2025, 3, 30, 1, 0, 0), "2025-03-30T03:00:00+02:00"},
        {"UTC0", utc(2025, 3, 14, 8, 26, 53), "2025-03-14T08:26:53Z"},
        {"<-0330>3:30", utc(2025, 1, 1, 2, 0, 0), "2024-12-31T22:30:00-03:30"},
        {"<+0545>-5:45", utc(2025, 1, 1, 0, 0, 0), "2025-01-01T05:45:00+05:45"},
        {"UTC0", utc(1969, 12, 31, 23, 59, 59), "1969-12-31T23:59:59Z"},
        {"UTC0", utc(10000, 1, 1, 0, 0, 0), "10000-01-01T00:00:00Z"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.expected);
        // The zone is held until the end of the loop body, so the call below sees it.
        const TimeZone zone(c.zone);
        EXPECT_EQ(jsonDateTime(c.instant), c.expected);
    }
}

TEST(JsonDatesTest, FractionsOfASecondAreDroppedTowardThePast)
{
    const TimeZone zone("UTC0");
    using std::chrono::milliseconds;
    const std::chrono::system_clock::time_point epoch{};
    // 999 ms after the epoch still writes the epoch second, and 1 ms before it writes the last
    // second of 1969, so the fraction is floored, not truncated toward zero.
    EXPECT_EQ(jsonDateTime(epoch + milliseconds(999)), "1970-01-01T00:00:00Z");
    EXPECT_EQ(jsonDateTime(epoch - milliseconds(1)), "1969-12-31T23:59:59Z");
}

TEST(JsonDatesTest, OddInstantsStillGiveAText)
{
    {
        // Local mean time of Berlin before 1893 was 53 minutes 28 seconds ahead: the offset is cut to
        // whole minutes and the clock follows it, so the text names the same instant.
        const TimeZone zone("Europe/Berlin");
        // This check runs only when the system zone file exists; the POSIX rule strings used
        // elsewhere need no zone file.
        if (fs::exists("/usr/share/zoneinfo/Europe/Berlin")) {
            EXPECT_EQ(jsonDateTime(utc(1850, 1, 1, 0, 0, 0)), "1850-01-01T00:53:00+00:53");
        }
    }
    const TimeZone zone(replytest::kCentralEurope);
    // Far beyond what the C library's calendar holds: written in UTC, not refused.
    const std::int64_t far = std::numeric_limits<std::int64_t>::max() / 2;
    EXPECT_EQ(jsonDateTime(far).back(), 'Z');
    // Both ends of the int64 range also give a UTC text, so no input second is refused.
    EXPECT_EQ(jsonDateTime(std::numeric_limits<std::int64_t>::min()).back(), 'Z');
    EXPECT_EQ(jsonDateTime(std::numeric_limits<std::int64_t>::max()).back(), 'Z');
}

// ---- the encoder ------------------------------------------------------------------------------

TEST(ReplyTextTest, KeysSortedSlashesPlainAndUnicodeAsUtf8)
{
    // Keys are given out of order and nested, so the expected text shows sorting at every level,
    // '/' left unescaped, and the doubles written back as -0.1 and 12345678.12.
    const json reply = {{"zeta", 1},
                        {"alpha", {{"b", "a/b"}, {"a", "Café ÖPNV"}}},
                        {"data_as_of", "2025-01-01T00:00:00Z"},
                        {"amount", -0.1},
                        {"big", 12345678.12}};
    EXPECT_EQ(replyText(reply), R"({"alpha":{"a":"Café ÖPNV","b":"a/b"},"amount":-0.1,"big":12345678.12,)"
                                R"("data_as_of":"2025-01-01T00:00:00Z","zeta":1})");
    // Bytes that are no UTF-8 become U+FFFD instead of failing the reply.
    EXPECT_EQ(replyText(json{{"name", std::string("M\xfc"
                                                  "ller")}}),
              "{\"name\":\"M\xef\xbf\xbdller\"}");
}

TEST(ReplyTextTest, ANonFiniteNumberAnywhereFailsTheEncoding)
{
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        json reply;
        const char *location;
    };
    // Locations are JSON Pointers: '/' in a key becomes ~1, '~' becomes ~0, a non-finite root is
    // "/", and array indices count from zero.
    const std::vector<Case> cases = {
        {json{{"rows", json::array({json::array({1, "x", inf})})}}, "/rows/0/2"},
        {json{{"a/b", {{"c~d", std::nan("")}}}}, "/a~1b/c~0d"},
        {json{{"balance", json::array({json{{"amount", -inf}, {"currency", "EUR"}}})}}, "/balance/0/amount"},
        {json(inf), "/"},
        // The first in document order.
        {json{{"a", json::array({1, json::array({2, -inf}), inf})}, {"b", inf}}, "/a/1/1"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.location);
        try {
            replyText(c.reply);
            // Reaching this line means replyText returned without throwing, which is a failure in
            // every case.
            ADD_FAILURE() << "no error";
        } catch (const ReplyEncodingError &error) {
            EXPECT_EQ(error.location(), c.location);
            EXPECT_EQ(error.description(),
                      std::string("The reply could not be encoded: the number at ") + c.location + " is not finite.");
        }
    }
}

// ---- Tools::json over a database object --------------------------------------------------------

class ToolsJsonTest : public ::testing::Test {
protected:
    // Writes the sample database with the schema version and sets its modification time.
    fs::path writeLive(int userVersion, std::chrono::sys_seconds modified)
    {
        const fs::path live = folder.path() / "MoneyMoney.sqlite";
        fx::writeDatabase(live.string(), replytest::sampleOptions(userVersion));
        // Both the access time and the modification time are set to the given second plus 250 ms.
        // The data time shown drops the fraction, so 06:30:00.25 UTC becomes 08:30:00+02:00 in
        // summer.
        const timespec when{static_cast<time_t>(modified.time_since_epoch().count()), 250'000'000};
        const timespec times[2] = {when, when};
        if (utimensat(AT_FDCWD, live.c_str(), times, 0) != 0)
            throw std::runtime_error("utimensat failed");
        return live;
    }

    // Each test gets its own database object over the live file, with snapshots under the same
    // temporary folder; sharing defaults to every account.
    Tools toolsOver(const fs::path &live, AccountAccess access = AccountAccess::all())
    {
        return Tools{replytest::openDatabase(live, folder.path() / "snapshots", access), std::nullopt, [] { return true; }};
    }

    replytest::TemporaryFolder folder;
};

TEST_F(ToolsJsonTest, AVerifiedFullySharedDatabaseAddsOnlyTheDataTime)
{
    const TimeZone zone(replytest::kCentralEurope);
    const Tools tools = toolsOver(writeLive(fx::kKnownUserVersion, utc(2026, 6, 30, 6, 30, 0)));
    const json payload = json::parse(R"({"total": 0, "offset": 0, "transactions": [], "has_more": false})");

    // Before the first read the object has no data time yet.
    DataState data;
    // With no data time, the structured content is the payload itself, with no key added.
    ToolResult result = tools.json(payload, data);
    EXPECT_EQ(*result.structuredContent(), payload);

    // status() fills the DataState with the file's modification time, which the next call writes
    // as data_as_of.
    tools.database->status(&data);
    result = tools.json(payload, data);
    json expected = payload;
    expected["data_as_of"] = "2026-06-30T08:30:00+02:00";
    EXPECT_EQ(*result.structuredContent(), expected);
    // The text content is the compact, key-sorted dump of the same object that the structured
    // content holds.
    EXPECT_EQ(result.toJson(), json::parse(R"({
        "content": [{"type": "text",
                     "text": "{\"data_as_of\":\"2026-06-30T08:30:00+02:00\",\"has_more\":false,\"offset\":0,\"total\":0,\"transactions\":[]}"}],
        "structuredContent": {"data_as_of": "2026-06-30T08:30:00+02:00", "has_more": false, "offset": 0,
                              "total": 0, "transactions": []}
    })"));
    EXPECT_FALSE(result.isError);
}

TEST_F(ToolsJsonTest, AnUnknownSchemaAndPartialSharingAddBothTexts)
{
    const TimeZone zone("UTC0");
    // Schema version 999 is not the known version and only one account is shared, so both the
    // warning and the scope text are expected.
    const Tools tools =
        toolsOver(writeLive(999, utc(2025, 3, 14, 8, 26, 53)), AccountAccess{false, {replytest::kGiroUuid}});
    QueryResult rows;
    rows.columns = {"path"};
    // A result of one row and one column is enough; recordJson of its payload gives columns, rows
    // and truncated.
    rows.rows = {{SQLValue::text("Privat/Giro")}};

    // The scope text needs no open database; the warning only comes with an open one.
    DataState data;
    EXPECT_EQ(tools.json(recordJson(QueryResultPayload(rows)), data).structuredContent()->at("account_scope"),
              scopeText);
    EXPECT_FALSE(tools.json(json::object(), data).structuredContent()->contains("warning"));

    tools.database->status(&data);
    const ToolResult result = tools.json(recordJson(QueryResultPayload(rows)), data);
    const std::string text = result.content().at(0).at("text");
    // account_scope sorts first and warning last, with the query's own keys and data_as_of between
    // them in sorted order.
    EXPECT_EQ(text, std::string(R"({"account_scope":")") + scopeText +
                        R"(","columns":["path"],"data_as_of":"2025-03-14T08:26:53Z","rows":[["Privat/Giro"]],)"
                        R"("truncated":false,"warning":")" +
                        warningText + R"("})");
    // The text parses back to exactly the structured content, so the two cannot disagree.
    EXPECT_EQ(json::parse(text), *result.structuredContent());
    EXPECT_EQ(result.content().size(), 1u);
    EXPECT_EQ(result.content().at(0).size(), 2u); // "type" and "text", nothing else
}

TEST_F(ToolsJsonTest, TheWarningComesAloneWhenAllAccountsAreShared)
{
    // Schema version 219 also brings the warning, while full sharing leaves out the scope text.
    const Tools tools = toolsOver(writeLive(219, utc(2025, 3, 14, 8, 26, 53)));
    DataState data;
    tools.database->status(&data);
    QueryResult empty;
    empty.columns = {"a", "b"};
    const std::string text = tools.json(recordJson(QueryResultPayload(empty)), data).content().at(0).at("text");
    // Sorted after the conversion: columns, data_as_of, rows, truncated, warning.
    const std::vector<std::string> order = {"\"columns\"", "\"data_as_of\"", "\"rows\"", "\"truncated\"",
                                            "\"warning\""};
    // Each key must be found at or after the key before it; the empty rows array still puts "rows"
    // into the text.
    std::size_t previous = 0;
    for (const std::string &key : order) {
        const std::size_t at = text.find(key);
        ASSERT_NE(at, std::string::npos) << key;
        EXPECT_GE(at, previous) << key;
        previous = at;
    }
    EXPECT_EQ(text.find("account_scope"), std::string::npos);
}

TEST_F(ToolsJsonTest, ANonFiniteNumberThrowsInsteadOfWritingNull)
{
    const Tools tools = toolsOver(writeLive(fx::kKnownUserVersion, utc(2025, 3, 14, 8, 26, 53)));
    // SQLite keeps an overflowing literal as an infinite real.
    DataState data;
    // The query runs on the database object directly, and ifReal() confirms that the second value
    // is a real before the encoding is tried.
    const QueryResult result = tools.database->query("SELECT 1, 9e999", {}, 10, std::nullopt, std::nullopt, &data);
    ASSERT_NE(result.rows.at(0).at(1).ifReal(), nullptr);
    EXPECT_THROW(tools.json(recordJson(QueryResultPayload(result)), data), ReplyEncodingError);
}

TEST(ToolsJsonWithoutDatabaseTest, APayloadAloneIsTheWholeReply)
{
    // Without a database there is no data time, no schema check and no sharing text, so the reply
    // is the payload alone.
    const Tools tools{nullptr, std::nullopt, [] { return false; }};
    const json payload = json::parse(R"({"series": [], "note": "a/b"})");
    const ToolResult result = tools.json(payload, DataState{});
    EXPECT_EQ(*result.structuredContent(), payload);
    EXPECT_EQ(result.content().at(0).at("text"), R"({"note":"a/b","series":[]})");
}

// No reply is longer than the message that carries it may be: MCP clients read no longer lines.
TEST(ToolsJsonWithoutDatabaseTest, AReplyLongerThanItsMessageMayBeIsRefusedSayingSo)
{
    const Tools tools{nullptr, std::nullopt, [] { return false; }};
    // Outside any handled message, ReplyTurn's room equals the room for an id of the default
    // length.
    const std::size_t room = protocol::ReplyTurn::resultRoom();
    ASSERT_EQ(room, protocol::jsonrpc::resultRoom(protocol::ReplyTurn::defaultIdBytes)) << "no message is handled";
    // {"a":"xxx…"}: 8 bytes and 4 quotes around the letters, twice in the tool result.
    const std::size_t around = ToolResult::encodedReplySize(R"({"a":""})");
    // The letters appear twice in the encoded result, once in the text and once in the structured
    // content, so half the spare room is the most that fits. With 101 bytes to spare, 50 letters
    // use 100 bytes, and 51 would need 102.
    const std::size_t letters = (room - around) / 2;
    const json fits = {{"a", std::string(letters, 'x')}};
    ToolResult fitting = tools.json(fits, DataState{});
    EXPECT_LE(std::move(fitting).encoded().size(), room);
    const json beyond = {{"a", std::string(letters + 1, 'x')}};
    try {
        tools.json(beyond, DataState{});
        FAIL() << "nothing thrown";
    } catch (const ReplyTooLargeError &error) {
        // The size reported is the one the refused reply would have had: the empty reply's size
        // plus two copies of the letters.
        EXPECT_EQ(error.bytes(), around + 2 * (letters + 1));
        // advising() appends the caller's advice to the fixed explanation, which names the 8 MiB
        // cap.
        EXPECT_EQ(error.advising("Ask for less.").description(),
                  "The reply would be " + std::to_string(error.bytes())
                      + " bytes long, more than fits in one message of at most 8 MiB, the most MCP clients read. "
                        "Ask for less.");
    }
}

// The point cap of balance_history keeps its largest history within one reply, whatever amounts
// the data holds (up to 24 characters as JSON) and with the names of many series.
TEST(ToolsJsonWithoutDatabaseTest, TheLargestBalanceHistoryAllowedFitsInOneReply)
{
    const Tools tools{nullptr, std::nullopt, [] { return false; }};
    // The 1000 series share the point cap evenly, maxBalancePoints / 1000 points each, so the
    // total stays within the cap.
    constexpr std::int64_t seriesCount = 1000;
    BalanceHistory history;
    const Day first = *Day::fromString("1900-01-01");
    for (std::int64_t i = 0; i < seriesCount; ++i) {
        // Each series has a distinct id counting up from the lowest int64, and a long name with an
        // umlaut, quotes that need escaping and 40 filler letters.
        BalanceSeries series{std::numeric_limits<std::int64_t>::min() + i,
                             "Gesch\u00e4ftskonto \"" + std::string(40, 'x') + "\" " + std::to_string(i), "EUR", {}};
        for (std::int64_t day = 0; day < maxBalancePoints / seriesCount; ++day)
            series.points.push_back({first.addingDays(static_cast<int>(day)), -std::numeric_limits<double>::max()});
        history.series.push_back(std::move(series));
    }
    const ToolResult result = tools.json(recordJson(history), DataState{});
    // Only the size is checked here, and it is computed from the text without encoding the reply.
    EXPECT_LE(ToolResult::encodedReplySize(result.text), protocol::ReplyTurn::resultRoom());
}

TEST(ToolResultTest, TheSizeOfAReplysResultIsCountedWithoutWritingIt)
{
    // The short texts cover escapes, a control character, null and multi-byte letters, each of
    // which takes a different amount of room once the reply is encoded.
    std::vector<std::string> texts = {"{}", R"({"a":"\"quoted\" \\ back\u0001 /","b":[1,2.5,null]})",
                                      R"({"Umsätze":"😀 €"})"};
    // Long texts are counted many bytes at a time: quotes and backslashes at every offset of a block,
    // at its edges, runs of them longer than a counter of one byte holds, and tails of several lengths.
    for (const std::size_t length : {15u, 16u, 17u, 31u, 4079u, 4080u, 4097u, 70001u}) {
        std::string value;
        // The value grows to at least length bytes. Each index gets a backslash if divisible by 7,
        // else a quote if divisible by 5, else "ä" (two bytes) if divisible by 3, else x: index 0
        // gives a backslash, 5 a quote, 3 an ä and 1 an x.
        for (std::size_t i = 0; value.size() < length; ++i)
            value += i % 7 == 0 ? "\\" : i % 5 == 0 ? "\"" : i % 3 == 0 ? "ä" : "x";
        texts.push_back(nlohmann::json{{"v", value}}.dump());
        texts.push_back(nlohmann::json{{"v", std::string(length, '"')}}.dump());
        texts.push_back(nlohmann::json{{"v", std::string(length, '\\')}}.dump());
    }
    for (const std::string &text : texts) {
        SCOPED_TRACE(text.substr(0, 40) + " (" + std::to_string(text.size()) + " bytes)");
        // Each count must equal the size of the reply actually encoded from the same text.
        EXPECT_EQ(ToolResult::encodedReplySize(text), ToolResult::reply(text).encoded().size());
    }
}

// ---- results ----------------------------------------------------------------------------------

TEST(ToolResultTest, AnErrorResultHasOneTextTheFlagAndNoStructuredContent)
{
    const ToolResult error = ToolResult::error("`limit` must be an integer.");
    EXPECT_EQ(error.toJson(), json::parse(R"({
        "content": [{"type": "text", "text": "`limit` must be an integer."}],
        "isError": true
    })"));
}

} // namespace
} // namespace quillbrook::tools
