/*
 * Tests the agent status record: a version, sessions of client names and start dates, and the
 * optional bundle path, build, replaced flag and count of unlisted sessions. The record is written
 * as JSON text with encode and read with decode; toJson and fromJson do the same with a JSON value
 * nested in a reply frame. Dates are doubles of seconds counted from AgentStatus::referenceDate.
 * Decoding returns nullopt on malformed input, and fitted trims the sessions so the encoding stays
 * within maxEncodedBytes.
 */
#include "agent/AgentStatus.h"

#include "platform/Frames.h"

#include <gtest/gtest.h>

namespace quillbrook::agent {
namespace {

using namespace std::chrono_literals;

// Builds a session date this many seconds after the reference date; for example, at(10.5) encodes
// as 10.5.
AgentStatus::Date at(double secondsSinceReference)
{
    return AgentStatus::referenceDate + std::chrono::duration<double>(secondsSinceReference);
}

TEST(AgentStatusTest, EncodesMembersInOrderAndLeavesAbsentOnesOut)
{
    struct Case {
        const char *name;
        AgentStatus status;
        std::string json;
    };
    // Fields are given in order: version, sessions, bundlePath, build and replaced. Members come
    // out in that order and unset optionals are left out; a whole-second date such as at(20) is
    // written as 20.0.
    const std::vector<Case> cases = {
        {"no clients", AgentStatus{"1.0", {}, {}, {}, {}}, R"({"version":"1.0","sessions":[]})"},
        {"everything",
         AgentStatus{"1.0", {{"Claude", at(10.5)}, {"node (Terminal)", at(20)}}, "/opt/quillbrook", "42", true},
         R"json({"version":"1.0","sessions":[{"client":"Claude","started":10.5},{"client":"node (Terminal)","started":20.0}],)json"
         R"json("bundlePath":"/opt/quillbrook","build":"42","replaced":true})json"},
        {"no build", AgentStatus{"1.0", {}, "/opt/quillbrook", {}, {}}, R"({"version":"1.0","sessions":[],"bundlePath":"/opt/quillbrook"})"},
        {"replaced only", AgentStatus{"1.0", {}, {}, {}, true}, R"({"version":"1.0","sessions":[],"replaced":true})"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.status.encode(), c.json);
        // Each expected text must also decode back to an equal record.
        EXPECT_EQ(AgentStatus::decode(c.json), c.status);
    }
}

TEST(AgentStatusTest, DatesCountFromTheReferenceDate)
{
    // Zero is 2001-01-01 00:00:00 UTC, not 1970.
    const auto decoded = AgentStatus::decode(R"({"version":"1.0","sessions":[{"client":"a","started":0}]})");
    ASSERT_TRUE(decoded);
    ASSERT_EQ(decoded->sessions.size(), 1u);
    // The decoded date is measured from the clock's epoch, so a stored zero lands at the reference
    // date's own offset.
    EXPECT_EQ(decoded->sessions[0].started.time_since_epoch(), 978307200s);

    // Casting to double seconds first gives the session a date that survives a round trip exactly,
    // which the equality check relies on.
    const AgentStatus::Date now = std::chrono::time_point_cast<std::chrono::duration<double>>(
        std::chrono::system_clock::now());
    const AgentStatus status{"1.0", {{"a", now}}, {}, {}, {}};
    const auto json = nlohmann::json::parse(status.encode());
    EXPECT_NEAR(json["sessions"][0]["started"].get<double>(),
                (now - AgentStatus::referenceDate).count(), 1e-6);
    EXPECT_EQ(AgentStatus::decode(status.encode()), status);
}

TEST(AgentStatusTest, ReadsWhatTheReaderMayFind)
{
    struct Case {
        const char *name;
        std::string json;
        std::optional<bool> replaced;
        std::optional<std::string> build;
    };
    // A null counts as absent, and unknown members, other member orders, integer dates and huge
    // dates are all still read.
    const std::vector<Case> cases = {
        {"replaced false", R"({"version":"1.0","sessions":[],"replaced":false})", false, {}},
        {"replaced null", R"({"version":"1.0","sessions":[],"replaced":null})", {}, {}},
        {"build null", R"({"version":"1.0","sessions":[],"build":null})", {}, {}},
        {"a future member", R"({"version":"2.0","sessions":[],"future":{"x":1},"build":"7"})", {}, "7"},
        {"a future session member",
         R"({"sessions":[{"started":1,"pid":5,"client":"a"}],"version":"1.0"})", {}, {}},
        {"an integer date", R"({"version":"1.0","sessions":[{"client":"a","started":3}]})", {}, {}},
        {"a huge date", R"({"version":"1.0","sessions":[{"client":"a","started":1e300}]})", {}, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const auto status = AgentStatus::decode(c.json);
        ASSERT_TRUE(status);
        EXPECT_EQ(status->replaced, c.replaced);
        EXPECT_EQ(status->build, c.build);
    }
}

TEST(AgentStatusTest, RefusesUnreadableRecords)
{
    const std::vector<std::pair<const char *, std::string>> cases = {
        {"empty data", ""},
        {"an empty object", "{}"},
        {"no sessions", R"({"version":"1.0"})"},
        {"no version", R"({"sessions":[]})"},
        {"sessions null", R"({"version":"1.0","sessions":null})"},
        {"version a number", R"({"version":1.0,"sessions":[]})"},
        {"sessions an object", R"({"version":"1.0","sessions":{}})"},
        {"started a text", R"({"version":"1.0","sessions":[{"client":"a","started":"0"}]})"},
        {"started missing", R"({"version":"1.0","sessions":[{"client":"a"}]})"},
        {"client missing", R"({"version":"1.0","sessions":[{"started":0}]})"},
        {"client null", R"({"version":"1.0","sessions":[{"client":null,"started":0}]})"},
        {"a session not an object", R"({"version":"1.0","sessions":["a"]})"},
        {"replaced a text", R"({"version":"1.0","sessions":[],"replaced":"true"})"},
        {"bundlePath a number", R"({"version":"1.0","sessions":[],"bundlePath":1})"},
        {"not an object", R"([{"version":"1.0","sessions":[]}])"},
        {"not JSON", "version=1.0"},
        {"trailing garbage", R"({"version":"1.0","sessions":[]} x)"},
    };
    for (const auto &[name, json] : cases) {
        SCOPED_TRACE(name);
        // Each malformed record yields nullopt rather than throwing.
        EXPECT_EQ(AgentStatus::decode(json), std::nullopt);
    }
}

TEST(AgentStatusTest, TravelsInsideAnotherJsonDocument)
{
    // The agent sends the record as the value of its reply frame.
    const AgentStatus status{"1.0", {{"Claude", at(1)}}, "/opt/q", {}, true};
    const nlohmann::json reply = {{"reply", status.toJson()}};
    // The nested value survives serialising the outer document; a null value reads as no record.
    EXPECT_EQ(AgentStatus::fromJson(nlohmann::json::parse(reply.dump())["reply"]), status);
    EXPECT_EQ(AgentStatus::fromJson(nullptr), std::nullopt);
}

TEST(AgentStatusTest, InvalidTextStillEncodes)
{
    const AgentStatus status{"1.0", {{"bad \xff name", at(0)}}, {}, {}, {}};
    const auto decoded = AgentStatus::decode(status.encode());
    ASSERT_TRUE(decoded);
    // The invalid byte becomes U+FFFD, encoded in UTF-8 as EF BF BD, rather than making the
    // encoding fail.
    EXPECT_EQ(decoded->sessions[0].client, "bad \xef\xbf\xbd name");
}

// 800 sessions whose names are 255 control characters each (1.5 KB a name, escaped) would take
// the status past one frame: it lists the oldest that fit and counts the others.
TEST(AgentStatusTest, FitsItsBoundByListingTheOldestSessionsAndCountingTheRest)
{
    AgentStatus status{"1.0", {}, "/usr/lib/quillbrook", "42", true};
    // Sessions start one second apart, so the vector runs from oldest to newest.
    for (int index = 0; index < 800; ++index)
        status.sessions.push_back({std::string(255, '\x1b'), at(index)});
    // Precondition: unfitted, the record is too big for one frame.
    ASSERT_GT(status.encode().size(), platform::maxFrameLength);

    const AgentStatus fitted = status.fitted();
    const std::string encoded = fitted.encode();
    EXPECT_LE(encoded.size(), AgentStatus::maxEncodedBytes);
    // The trim keeps all but under 2000 bytes of the allowed size.
    EXPECT_GT(encoded.size(), AgentStatus::maxEncodedBytes - 2000); // no more cut than needed
    // sessionCount adds the listed sessions to moreSessions, so the total stays 800.
    EXPECT_EQ(fitted.sessionCount(), 800u);
    ASSERT_TRUE(fitted.moreSessions);
    ASSERT_FALSE(fitted.sessions.empty());
    EXPECT_EQ(fitted.sessions.front(), status.sessions.front());
    // The fitted list is a prefix of the original, namely the oldest sessions.
    EXPECT_EQ(fitted.sessions.back(), status.sessions[fitted.sessions.size() - 1]);
    EXPECT_EQ(fitted.bundlePath, status.bundlePath);
    EXPECT_EQ(AgentStatus::decode(encoded), fitted);

    // What fits is left as it is.
    status.sessions.resize(3);
    EXPECT_EQ(status.fitted(), status);
    // A record that already fits gets no moreSessions member.
    EXPECT_EQ(status.fitted().encode().find("moreSessions"), std::string::npos);
}

TEST(AgentStatusTest, ReadsTheCountOfSessionsNotListed)
{
    const auto more = AgentStatus::decode(R"({"version":"1.0","sessions":[{"client":"a","started":1}],"moreSessions":7})");
    ASSERT_TRUE(more);
    EXPECT_EQ(more->moreSessions, 7u);
    // One listed session plus seven more gives a count of eight; a negative count or a count given
    // as text is rejected.
    EXPECT_EQ(more->sessionCount(), 8u);
    EXPECT_FALSE(AgentStatus::decode(R"({"version":"1.0","sessions":[],"moreSessions":-1})"));
    EXPECT_FALSE(AgentStatus::decode(R"({"version":"1.0","sessions":[],"moreSessions":"7"})"));
}

} // namespace
} // namespace quillbrook::agent
