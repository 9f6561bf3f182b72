/*
 * Checks PatternMatch against SQLite's own like and glob functions on 30000 pattern-and-text pairs
 * from a fixed-seed generator, so every run tests the same pairs. Each pair is assembled from
 * short pieces that hold wildcards, brackets, ranges, escapes and non-ASCII bytes. LIKE is checked
 * once without an escape and once with an escape drawn from a small list. One in-memory connection
 * prepares the three statements once, builtIn rebinds and steps them for every pair, and they are
 * finalized before the connection is closed.
 */
#include "database/PatternMatch.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdint>
#include <string>
#include <vector>

namespace quillbrook {
namespace {

// LIKE and GLOB call the matcher only for long texts (short ones go to SQLite's own), so it is
// compared here with SQLite's functions directly, on short texts that reach every corner.
TEST(PatternMatchTest, AnswersAsSQLitesLikeAndGlob)
{
    // Pieces are joined freely, so patterns can hold unclosed brackets, dangling escapes or stray
    // bytes, and both matchers must still agree on them.
    const std::vector<std::string> pieces = {"a", "b", "A", "%", "_", "*", "?", "[", "]", "^", "-", "\\", "\xC3\xA9",
                                             "\xC3\x89", "\xC3\x9F", "\x80", "\xC3", "\xE2\x82", "\xF0\x9F\x98\x80", "ab",
                                             "[a-b]", "[^a]", "[]a]", "[-a]", "[a-]", "[^]-a]", "[\xC3\x80-\xC3\xBF]",
                                             "%a", "_b", "*a", "?b", "\\%", "aa", "Ab", " "};
    // An empty entry means no escape at all, which is tested through the two-argument like.
    const std::vector<std::string> escapes = {"", "\\", "%", "_", "a", "\xC3\xA9", "["};
    std::uint32_t seed = 20261212;
    const auto random = [&](std::size_t below) {
        // A linear congruential step modulo 2^32. The low eight bits, which repeat with a short
        // period in such a generator, are dropped before the modulo.
        seed = seed * 1664525u + 1013904223u;
        return static_cast<std::size_t>(seed >> 8) % below;
    };
    // Joins between 0 and `most` pieces, since random(most + 1) can return 0, so empty patterns
    // and texts occur too.
    const auto pick = [&](std::size_t most) {
        std::string text;
        for (std::size_t n = random(most + 1); n > 0; --n)
            text += pieces[random(pieces.size())];
        return text;
    };
    sqlite3 *plain = nullptr;
    ASSERT_EQ(sqlite3_open(":memory:", &plain), SQLITE_OK);
    sqlite3_stmt *like = nullptr;
    sqlite3_stmt *likeEscaped = nullptr;
    sqlite3_stmt *glob = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(plain, "SELECT like(?1, ?2)", -1, &like, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_prepare_v2(plain, "SELECT like(?1, ?2, ?3)", -1, &likeEscaped, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_prepare_v2(plain, "SELECT glob(?1, ?2)", -1, &glob, nullptr), SQLITE_OK);
    // Binds the arguments in order, pattern first, as SQLite's like and glob take them, each as a
    // copied NUL-terminated text. The lambda returns a bool, so a failed step can only be reported
    // with EXPECT, not ASSERT.
    const auto builtIn = [](sqlite3_stmt *statement, const std::vector<std::string> &arguments) {
        sqlite3_reset(statement);
        for (std::size_t i = 0; i < arguments.size(); ++i)
            sqlite3_bind_text(statement, static_cast<int>(i) + 1, arguments[i].c_str(), -1, SQLITE_TRANSIENT);
        EXPECT_EQ(sqlite3_step(statement), SQLITE_ROW);
        return sqlite3_column_int(statement, 0) == 1;
    };
    const auto bytes = [](const std::string &text) { return reinterpret_cast<const unsigned char *>(text.c_str()); };
    for (int i = 0; i < 30000; ++i) {
        const std::string pattern = pick(5);
        const std::string text = pick(7);
        const std::string escape = escapes[random(escapes.size())];
        SCOPED_TRACE(pattern + " ~ " + text + " escape " + escape);
        const unsigned char *p = bytes(escape);
        // An empty escape becomes 0. Otherwise the matcher gets the character that readCharacter
        // reads from the escape's bytes.
        const std::uint32_t escapeCharacter = escape.empty() ? 0 : PatternMatch::readCharacter(p);
        const bool likes = escape.empty() ? builtIn(like, {pattern, text}) : builtIn(likeEscaped, {pattern, text, escape});
        EXPECT_EQ(PatternMatch(bytes(pattern), PatternMatch::Kind::like, escapeCharacter).matches(bytes(text)), likes);
        EXPECT_EQ(PatternMatch(bytes(pattern), PatternMatch::Kind::glob, 0).matches(bytes(text)),
                  builtIn(glob, {pattern, text}));
    }
    sqlite3_finalize(like);
    sqlite3_finalize(likeEscaped);
    sqlite3_finalize(glob);
    sqlite3_close(plain);
}

} // namespace
} // namespace quillbrook
