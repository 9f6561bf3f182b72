#include "database/BacktrackingMatch.h"

#include "support/RandomPieces.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>
#include <vector>

namespace quillbrook {
namespace {

using Outcome = BacktrackingMatch::Outcome;

const unsigned char *bytes(const std::string &text)
{
    return reinterpret_cast<const unsigned char *>(text.c_str());
}

// SQLite's own like() and glob() on a connection of nothing else.
class BuiltIns {
public:
    BuiltIns()
    {
        EXPECT_EQ(sqlite3_open(":memory:", &m_handle), SQLITE_OK);
        EXPECT_EQ(sqlite3_prepare_v2(m_handle, "SELECT like(?1, ?2)", -1, &m_like, nullptr), SQLITE_OK);
        EXPECT_EQ(sqlite3_prepare_v2(m_handle, "SELECT like(?1, ?2, ?3)", -1, &m_likeEscaped, nullptr), SQLITE_OK);
        EXPECT_EQ(sqlite3_prepare_v2(m_handle, "SELECT glob(?1, ?2)", -1, &m_glob, nullptr), SQLITE_OK);
    }
    ~BuiltIns()
    {
        for (sqlite3_stmt *statement : {m_like, m_likeEscaped, m_glob})
            sqlite3_finalize(statement);
        sqlite3_close(m_handle);
    }
    BuiltIns(const BuiltIns &) = delete;
    BuiltIns &operator=(const BuiltIns &) = delete;

    bool like(const std::string &pattern, const std::string &text, const std::string &escape)
    {
        return escape.empty() ? run(m_like, {pattern, text}) : run(m_likeEscaped, {pattern, text, escape});
    }
    bool glob(const std::string &pattern, const std::string &text) { return run(m_glob, {pattern, text}); }

private:
    static bool run(sqlite3_stmt *statement, const std::vector<std::string> &arguments)
    {
        sqlite3_reset(statement);
        for (std::size_t i = 0; i < arguments.size(); ++i)
            sqlite3_bind_text(statement, static_cast<int>(i) + 1, arguments[i].c_str(), -1, SQLITE_TRANSIENT);
        EXPECT_EQ(sqlite3_step(statement), SQLITE_ROW);
        return sqlite3_column_int(statement, 0) == 1;
    }

    sqlite3 *m_handle = nullptr;
    sqlite3_stmt *m_like = nullptr;
    sqlite3_stmt *m_likeEscaped = nullptr;
    sqlite3_stmt *m_glob = nullptr;
};

std::uint32_t escapeOf(const std::string &escape)
{
    const unsigned char *p = bytes(escape);
    return escape.empty() ? 0 : PatternMatch::readCharacter(p);
}

// Short patterns and texts that reach every corner (wildcards next to each other, sets, escapes
// that are wildcards, letters in both cases, multi-byte and ill-formed UTF-8) answer as SQLite's
// like() and glob(), and with a budget too small for them either as those or not at all.
TEST(BacktrackingMatchTest, AnswersAsSQLitesLikeAndGlobOrRunsOutOfSteps)
{
    const std::vector<std::string> escapes = {"", "\\", "%", "_", "a", "\xC3\xA9", "["};
    support::RandomPieces random(20261216);
    BuiltIns builtIns;
    for (int i = 0; i < 30000; ++i) {
        const std::string pattern = random.text(6);
        const std::string text = random.text(8);
        const std::string escape = escapes[random.below(escapes.size())];
        SCOPED_TRACE(pattern + " ~ " + text + " escape " + escape);
        const Outcome likes = builtIns.like(pattern, text, escape) ? Outcome::match : Outcome::noMatch;
        const Outcome globs = builtIns.glob(pattern, text) ? Outcome::match : Outcome::noMatch;
        EXPECT_EQ(BacktrackingMatch(PatternMatch::Kind::like, escapeOf(escape), 1000).run(bytes(pattern), bytes(text)),
                  likes);
        EXPECT_EQ(BacktrackingMatch(PatternMatch::Kind::glob, 0, 1000).run(bytes(pattern), bytes(text)), globs);
        const std::size_t few = random.below(4);
        const Outcome shortLike =
            BacktrackingMatch(PatternMatch::Kind::like, escapeOf(escape), few).run(bytes(pattern), bytes(text));
        EXPECT_TRUE(shortLike == likes || shortLike == Outcome::outOfSteps);
        const Outcome shortGlob = BacktrackingMatch(PatternMatch::Kind::glob, 0, few).run(bytes(pattern), bytes(text));
        EXPECT_TRUE(shortGlob == globs || shortGlob == Outcome::outOfSteps);
    }
}

// Patterns whose rest fails late at every place a star tries it take steps of the text times the
// pattern: a budget of a few steps per byte of the text runs out on them, and not on a typical
// pattern over the same text, nor on one that matches or misses early.
TEST(BacktrackingMatchTest, RunsOutOfStepsOnlyWherePatternsFailLateEverywhere)
{
    const std::string as(4000, 'a');
    const std::string bookings = [] {
        std::string text;
        for (int i = 0; i < 60; ++i)
            text += "Zahlung an Meier GmbH, Rechnung 2024-117; ";
        return text;
    }();
    struct Case {
        std::string pattern;
        PatternMatch::Kind kind;
        const std::string &text;
        Outcome outcome;
    };
    const std::vector<Case> cases = {
        {"%" + std::string(30, 'a') + "b", PatternMatch::Kind::like, as, Outcome::outOfSteps},
        {"*" + std::string(30, 'a') + "b*", PatternMatch::Kind::glob, as, Outcome::outOfSteps},
        {"%a%a%a%a%a%a%a%a%a%a%a%a%b", PatternMatch::Kind::like, as, Outcome::noMatch},
        {"*a?a?a?a?a?a?a?a?a?a?a?a?a?a?a?b", PatternMatch::Kind::glob, as, Outcome::outOfSteps},
        {"*[a][a][a][a][a][a][a][a][a][a][a][a][a]b*", PatternMatch::Kind::glob, as, Outcome::outOfSteps},
        {"%" + std::string(30, 'a') + "%", PatternMatch::Kind::like, as, Outcome::match},
        {"%m\xC3\xBCller%", PatternMatch::Kind::like, bookings, Outcome::noMatch},
        {"%meier gmbh%rechnung 2024-118%", PatternMatch::Kind::like, bookings, Outcome::noMatch},
        {"%rechnung 2024-117; ", PatternMatch::Kind::like, bookings, Outcome::match},
        {"*Rechnung 2024-11[0-6]*", PatternMatch::Kind::glob, bookings, Outcome::noMatch},
        {"%e%e%e%e%x", PatternMatch::Kind::like, bookings, Outcome::noMatch},
    };
    BuiltIns builtIns;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.pattern);
        const Outcome outcome = BacktrackingMatch(c.kind, 0, 4 * c.text.size()).run(bytes(c.pattern), bytes(c.text));
        EXPECT_EQ(outcome, c.outcome);
        if (outcome != Outcome::outOfSteps) {
            const bool builtIn = c.kind == PatternMatch::Kind::like ? builtIns.like(c.pattern, c.text, "")
                                                                    : builtIns.glob(c.pattern, c.text);
            EXPECT_EQ(outcome == Outcome::match, builtIn);
        }
    }
}

} // namespace
} // namespace quillbrook
