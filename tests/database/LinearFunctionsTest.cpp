#include "database/LinearFunctions.h"

#include "support/RandomPieces.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace quillbrook {
namespace {

// The same statement on two in-memory connections, one with the linear functions and one with
// SQLite's own, over the same table `texts(x, s)`. Each is prepared once; expectSameRows() binds texts
// anew and resets it, as a statement kept by a client is run again with other values.
class TwoStatements {
public:
    TwoStatements(const std::vector<std::vector<std::string>> &rows, const std::string &sql)
    {
        for (sqlite3 **handle : {&m_ours, &m_theirs}) {
            EXPECT_EQ(sqlite3_open(":memory:", handle), SQLITE_OK);
            EXPECT_EQ(sqlite3_exec(*handle, "CREATE TABLE texts(x TEXT, s TEXT)", nullptr, nullptr, nullptr), SQLITE_OK);
            sqlite3_stmt *insert = nullptr;
            sqlite3_prepare_v2(*handle, "INSERT INTO texts VALUES (?1, ?2)", -1, &insert, nullptr);
            for (const std::vector<std::string> &row : rows) {
                sqlite3_reset(insert);
                for (int column = 0; column < 2; ++column)
                    sqlite3_bind_text(insert, column + 1, row[column].data(), static_cast<int>(row[column].size()),
                                      SQLITE_TRANSIENT);
                EXPECT_EQ(sqlite3_step(insert), SQLITE_DONE);
            }
            sqlite3_finalize(insert);
        }
        LinearFunctions::install(m_ours);
        EXPECT_EQ(sqlite3_prepare_v2(m_ours, sql.c_str(), -1, &m_oursStatement, nullptr), SQLITE_OK);
        EXPECT_EQ(sqlite3_prepare_v2(m_theirs, sql.c_str(), -1, &m_theirsStatement, nullptr), SQLITE_OK);
    }

    ~TwoStatements()
    {
        sqlite3_finalize(m_oursStatement);
        sqlite3_finalize(m_theirsStatement);
        sqlite3_close(m_ours);
        sqlite3_close(m_theirs);
    }

    TwoStatements(const TwoStatements &) = delete;
    TwoStatements &operator=(const TwoStatements &) = delete;

    // Both statements run with `parameters` bound give the same rows: each value's type and bytes,
    // or the same error.
    void expectSameRows(const std::vector<std::string> &parameters)
    {
        const std::vector<std::string> ours = rowsOf(m_ours, m_oursStatement, parameters);
        const std::vector<std::string> theirs = rowsOf(m_theirs, m_theirsStatement, parameters);
        ASSERT_EQ(ours.size(), theirs.size());
        for (std::size_t row = 0; row < ours.size(); ++row)
            EXPECT_EQ(ours[row], theirs[row]) << "row " << row;
    }

private:
    static std::vector<std::string> rowsOf(sqlite3 *handle, sqlite3_stmt *statement,
                                           const std::vector<std::string> &parameters)
    {
        sqlite3_reset(statement);
        for (std::size_t i = 0; i < parameters.size(); ++i)
            sqlite3_bind_text(statement, static_cast<int>(i) + 1, parameters[i].data(),
                              static_cast<int>(parameters[i].size()), SQLITE_TRANSIENT);
        std::vector<std::string> rows;
        int stepped;
        while ((stepped = sqlite3_step(statement)) == SQLITE_ROW) {
            std::string row;
            for (int column = 0; column < sqlite3_column_count(statement); ++column) {
                const int type = sqlite3_column_type(statement, column);
                const auto *bytes = static_cast<const char *>(sqlite3_column_blob(statement, column));
                row += std::to_string(type) + ":" +
                       std::string(bytes ? bytes : "", static_cast<std::size_t>(sqlite3_column_bytes(statement, column))) +
                       "|";
            }
            rows.push_back(std::move(row));
        }
        if (stepped != SQLITE_DONE)
            rows.push_back("error " + std::to_string(stepped) + ": " + sqlite3_errmsg(handle));
        return rows;
    }

    sqlite3 *m_ours = nullptr;
    sqlite3 *m_theirs = nullptr;
    sqlite3_stmt *m_oursStatement = nullptr;
    sqlite3_stmt *m_theirsStatement = nullptr;
};

// Sixty rows of texts `x` of `least` pieces and up to `spread` more each, for matching patterns.
std::vector<std::vector<std::string>> textRows(support::RandomPieces &random, const std::vector<std::string> &pieces,
                                               std::size_t least, std::size_t spread)
{
    std::vector<std::vector<std::string>> rows;
    for (int i = 0; i < 60; ++i)
        rows.push_back({random.of(pieces, least + random.below(spread)), ""});
    return rows;
}

// Long runs of a few multi-byte characters, well-formed and not (a lone lead or continuation byte,
// a character with a continuation byte too many, one cut short), at both ends of texts of up to
// 12 KB, trimmed with a set kept for the statement and rebound between runs, and with a set that
// changes from row to row.
TEST(LinearFunctionsTest, TrimsOverLongRunsOfMultiByteCharactersAnswerAsTheBuiltIns)
{
    const std::vector<std::string> characters = {
        "\xC3\xA9", "\xE6\x95\xB0", "\xE6\x8D\xAE", "\xF0\x9F\x98\x80", "\x80", "\xC3", "a", " ", "\xC3\xA9\x80",
        "\xE6\x95", "\xC3\x89"};
    support::RandomPieces random(20261213);
    const auto run = [&] {
        // Two or three characters, so runs repeat some and mix them.
        const std::vector<std::string> few = {characters[random.below(characters.size())],
                                              characters[random.below(characters.size())],
                                              characters[random.below(characters.size())]};
        return random.of(few, random.below(3000));
    };
    std::vector<std::vector<std::string>> rows;
    for (int i = 0; i < 120; ++i)
        rows.push_back({run() + random.of(characters, random.below(4)) + "z" + run(), random.of(characters, 1 + random.below(4))});
    TwoStatements statements(rows, "SELECT trim(x, ?1), ltrim(x, ?1), rtrim(x, ?1), ltrim(x, s), rtrim(x, s || ?1) "
                                   "FROM texts");
    std::vector<std::string> sets = {"\xC3\xA9", "\xE6\x95\xB0\xE6\x8D\xAE", "\xF0\x9F\x98\x80\xC3\xA9", "\x80",
                                     "\xC3", "\xC3\xA9\x80", "\xC3\xA9\x80\xC3\xA9", "\xE6\x95", "a\xE6\x95\xB0",
                                     "\xE6\x95\xB0\xE6", "\x80\xC3\xA9\xC3", ""};
    for (int i = 0; i < 40; ++i)
        sets.push_back(random.of(characters, 1 + random.below(6)));
    for (const std::string &set : sets) {
        SCOPED_TRACE("set of " + std::to_string(set.size()) + " bytes: " + set);
        statements.expectSameRows({set});
    }
}

// Runs of one byte at both ends, of every length around the eight bytes compared at once and long
// ones, ended by another byte at every place: ASCII, a lone continuation byte, a lone lead byte and
// runs before and after multi-byte characters, trimmed with sets of single bytes, of multi-byte
// characters that begin with the run's byte, and of both.
TEST(LinearFunctionsTest, TrimsOverRunsOfOneByteAnswerAsTheBuiltIns)
{
    const std::vector<std::string> bytes = {"a", " ", "\x7F", "\x80", "\xBF", "\xC3"};
    const std::vector<std::string> middles = {"", "z", "\xC3\xA9", "a", "\xC3", "\x80", "\xC3\xA9\x80", " a"};
    support::RandomPieces random(20261214);
    std::vector<std::vector<std::string>> rows;
    for (const std::string &byte : bytes) {
        for (std::size_t length = 0; length < 40; ++length) {
            std::string run;
            for (std::size_t i = 0; i < length; ++i)
                run += byte;
            const std::string &middle = middles[random.below(middles.size())];
            rows.push_back({run + middle + run, byte});
            rows.push_back({run + middle, middle + byte});
            rows.push_back({middle + run, byte + "\xC3\xA9"});
        }
        std::string longRun;
        for (std::size_t i = 0, length = 1000 + random.below(3000); i < length; ++i)
            longRun += byte;
        rows.push_back({longRun + "b" + longRun.substr(random.below(longRun.size())), byte});
    }
    TwoStatements statements(rows, "SELECT trim(x, ?1), ltrim(x, ?1), rtrim(x, ?1), ltrim(x, s), rtrim(x, s), "
                                   "trim(x, s || ?1) FROM texts");
    std::vector<std::string> sets = {"a", " ", "a ", "\x7F", "\x80", "\xBF", "\xC3", "\xC3\xA9", "a\xC3\xA9",
                                     "\xC3" "a", "\x80" "a", "b", "", "\xC3\xA9\xC3", " \x80\xBF\x7F"};
    for (int i = 0; i < 20; ++i)
        sets.push_back(random.of(bytes, 1 + random.below(3)) + random.of(middles, random.below(2)));
    for (const std::string &set : sets) {
        SCOPED_TRACE("set of " + std::to_string(set.size()) + " bytes: " + set);
        statements.expectSameRows({set});
    }
}

// A pattern kept for the statement (bound once, matched against many long texts) answers every row
// as the built-ins do, also after it or its escape is bound anew and the statement run again.
TEST(LinearFunctionsTest, LikeAndGlobWithAKeptPatternAnswerAsTheBuiltInsAcrossRowsAndRebinds)
{
    const std::vector<std::string> textPieces = {"a",  "b", "A", "B", "\xC3\xA9", "\xC3\x89", "%", "_", "\\",
                                                 "[",  "]", "x", "ab", "aB", "\xC3\x9F", "\x80", "\xC3", " ", "10%"};
    const std::vector<std::string> patternPieces = {"a", "b", "B", "\xC3\xA9", "%", "_", "*", "?", "[a-b]", "[^a]",
                                                    "\\%", "\\_", "ab", "x", " ", "\xC3\x9F", "\x80", "%a%", "*b*"};
    const std::vector<std::string> escapes = {"\\", "a", "%", "_", "\xC3\xA9", "x"};
    support::RandomPieces random(424242);
    const std::vector<std::vector<std::string>> rows = textRows(random, textPieces, 200, 3000);
    TwoStatements statements(rows, "SELECT x LIKE ?1, x LIKE ?1 ESCAPE ?2, x GLOB ?1, x NOT LIKE ?1 ESCAPE ?2 FROM texts");
    std::vector<std::vector<std::string>> bindings;
    for (int i = 0; i < 150; ++i) {
        std::string pattern = random.of(patternPieces, 1 + random.below(8));
        if (i % 3 == 0) {
            // A piece of a text between stars, so that rows match.
            const std::string &text = rows[random.below(rows.size())][0];
            const std::size_t start = random.below(text.size() - 8);
            pattern = (i % 2 ? "%" : "*") + text.substr(start, 1 + random.below(6)) + (i % 2 ? "%" : "*");
        }
        const std::string escape = escapes[random.below(escapes.size())];
        bindings.push_back({pattern, escape});
        // The same pattern again with another escape.
        if (i % 5 == 0)
            bindings.push_back({pattern, escapes[random.below(escapes.size())]});
    }
    for (const std::vector<std::string> &binding : bindings) {
        SCOPED_TRACE(binding[0] + " escape " + binding[1]);
        statements.expectSameRows(binding);
    }
}

// The shapes the matcher passes over text for: a star followed by single-character wildcards (moved
// before it), and a star followed by a word whose rarest byte is searched for, the word then read
// whole, with letters in both cases, multi-byte letters written otherwise (a longer form, a lone
// continuation byte that reads as a character of its own, one continuation byte too many), an
// escape, and a NUL byte that ends the text early. Every row of long texts (compiled patterns)
// answers as the built-ins do.
TEST(LinearFunctionsTest, LikeAndGlobWithWildcardsAndWordsAfterStarsAnswerAsTheBuiltIns)
{
    const std::vector<std::string> textPieces = {
        "Rechnung ", "rechnung 1", "RECHNUNG 9", "Rechnung 9", "M\xC3\xBCller", "m\xC3\xBCller", "M\xC3\x9CLLER",
        "Mueller", "m\xE0\x83\xBCller", "m\xC3\xBC\x80ller", "m\xBCller", "m\xC3", "GmbH", "gmbh", "g", "m", "b",
        "B", " ", "1", "9", "\xC3", "\x80", "\xBC", "\xC2\xBC", "%", "_", "\\", "x", "\xC3\xA9",
        "\xF0\x9F\x98\x80", "Zahlung an Meier, ", std::string("b\0b", 3)};
    const std::vector<std::string> starRuns = {"%", "%_", "_%", "%%_", "%_%_", "_", ""};
    const std::vector<std::string> words = {"m\xC3\xBCller", "rechnung 1", "Rechnung 9", "gmbh", "b", "\xC3\xBC",
                                            "\xC2\xBC", "\xBC", "m\xC3\xBC", "[a-c]", "[^a]h", "x\\_", "\\%1",
                                            "r_chnung", "\xC3\xA9", "\xF0\x9F\x98\x80" "b", " ", "aa"};
    const std::vector<std::string> escapes = {"\\", "a", "_", "%", "\xC3\xA9", "x"};
    support::RandomPieces random(20261213);
    const std::vector<std::vector<std::string>> rows = textRows(random, textPieces, 100, 1500);
    TwoStatements statements(rows, "SELECT x LIKE ?1, x LIKE ?1 ESCAPE ?2, x GLOB ?3, x NOT GLOB ?3 FROM texts");
    std::vector<std::string> patterns = {"%_b", "%_gmbh%", "_%b", "%m\xC3\xBCller%rechnung 1%", "%__%b_%",
                                         "%rechnung 1", "%_\xC3\xBC%", "%_%", "%\xBC%", "%m%\xC3\xBCller"};
    for (int i = 0; i < 120; ++i) {
        std::string pattern;
        for (std::size_t part = 0, parts = 1 + random.below(3); part < parts; ++part)
            pattern += starRuns[random.below(starRuns.size())] + words[random.below(words.size())];
        patterns.push_back(pattern + starRuns[random.below(starRuns.size())]);
    }
    for (const std::string &pattern : patterns) {
        // The same shape for GLOB: "%" and "_" as "*" and "?".
        std::string glob = pattern;
        std::replace(glob.begin(), glob.end(), '%', '*');
        std::replace(glob.begin(), glob.end(), '_', '?');
        const std::string escape = escapes[random.below(escapes.size())];
        SCOPED_TRACE(pattern + " escape " + escape + ", GLOB " + glob);
        statements.expectSameRows({pattern, escape, glob});
    }
}

// Words whose rarest byte by the matcher's guess (a sign, a digit) is common in a text while their
// first letter is rare, and the other way round, changing along a text: runs of one and of the
// other, of both, and the word whole or nearly (a letter missing, the other case, the sign alone)
// in between, at the end, or cut by the text's end. The matcher's two searches take the lead from
// each other as they go; every row answers as the built-ins do.
TEST(LinearFunctionsTest, LikeAndGlobWordsWhoseGuessedRareByteIsCommonAnswerAsTheBuiltIns)
{
    const std::vector<std::string> runs = {"-", "1", "q", "Q", "r", "x", ".-", "q.", "-q", "1r", "\xC3\xA9-"};
    const std::vector<std::string> words = {"q-", "Q-", "q-1", "q--", "qq-", "qQq-", "-q-", "r1", "R1", "rr1",
                                            "rechnung 1", "qx-", "x-q", "-"};
    support::RandomPieces random(20261215);
    std::vector<std::vector<std::string>> rows;
    for (int i = 0; i < 80; ++i) {
        std::string text;
        for (std::size_t part = 0, parts = 1 + random.below(6); part < parts; ++part) {
            text += random.of({runs[random.below(runs.size())]}, random.below(1500));
            if (random.below(3) == 0)
                text += words[random.below(words.size())];
        }
        rows.push_back({text, ""});
    }
    TwoStatements statements(rows, "SELECT x LIKE ?1, x GLOB ?2, x LIKE ?3 FROM texts");
    const std::vector<std::string> patterns = {"%q-%", "%q-1%", "%q--%", "%r1%", "%rechnung 1%", "%qx-%",
                                               "%q-%r1%", "%x-q%", "%_q-%", "%q-", "q%q-%", "%q_-%"};
    for (const std::string &pattern : patterns) {
        std::string glob = pattern;
        std::replace(glob.begin(), glob.end(), '%', '*');
        std::replace(glob.begin(), glob.end(), '_', '?');
        std::string upper = pattern;
        std::transform(upper.begin(), upper.end(), upper.begin(), [](char c) { return c == 'q' ? 'Q' : c; });
        SCOPED_TRACE(pattern + ", GLOB " + glob);
        statements.expectSameRows({pattern, glob, upper + "%1%"});
    }
    // A first token that takes the anchor's byte too, so a place after one that failed may hold the word.
    for (const std::string glob : {"*[q-]-*", "*[r1]1*", "*[-q]-1*", "*[Qq]-*"}) {
        SCOPED_TRACE("GLOB " + glob);
        statements.expectSameRows({"%q-%", glob, "%"});
    }
}

// Patterns that change with every row (taken from a column, as in a join with a list of words) on
// texts long enough that a compiled pattern once paid: words between stars, words that fail late
// at every place (so the matching runs out of its steps and compiles the pattern after all), words
// at the end, sets, escapes and multi-byte characters. Every row answers as the built-ins do.
TEST(LinearFunctionsTest, LikeAndGlobWithAPatternPerRowAnswerAsTheBuiltIns)
{
    const std::vector<std::string> textPieces = {"a", "b", "A", "\xC3\xA9", "\xC3\x89", "%", "_", "\\", "[", "x",
                                                 "ab", "\x80", "\xC3", " ", "Rechnung ", "j#", "#", "r,", ","};
    const std::vector<std::string> words = {"a", "ab", "aB", "b", "\xC3\xA9", "j#", "r,", "rechnung", "[a-b]",
                                            "\\%", "x\\_", "\x80", "_", "?", "aaaaaaaaaaaaaaaaaaab", "[a][a][a][a]b"};
    const std::vector<std::string> stars = {"%", "*", "%_", "_%", ""};
    support::RandomPieces random(20261217);
    std::vector<std::vector<std::string>> rows;
    for (int i = 0; i < 300; ++i) {
        std::string pattern;
        for (std::size_t part = 0, parts = 1 + random.below(3); part < parts; ++part)
            pattern += stars[random.below(stars.size())] + words[random.below(words.size())];
        pattern += stars[random.below(stars.size())];
        // Runs of one piece too, so that words fail late at every place.
        const std::string text = i % 3 == 0 ? random.of({textPieces[random.below(textPieces.size())]}, 3000) +
                                                  random.of(textPieces, random.below(4))
                                            : random.of(textPieces, 100 + random.below(1500));
        rows.push_back({text, pattern});
    }
    rows.push_back({std::string(20000, 'a'), "%" + std::string(40, 'a') + "b%"});
    rows.push_back({std::string(20000, 'a') + "b", "*" + std::string(40, 'a') + "b"});
    TwoStatements statements(rows, "SELECT x LIKE s, x GLOB s, x LIKE s ESCAPE ?1, glob(replace(replace(s, '%', '*'), "
                                   "'_', '?'), x) FROM texts");
    for (const std::string escape : {"\\", "a", "%", "_", "\xC3\xA9"}) {
        SCOPED_TRACE("escape " + escape);
        statements.expectSameRows({escape});
    }
}

// Patterns whose last star is followed by characters: once that star is reached only the text's
// end is read, back from its end, so characters must be told apart as SQLite reads them forwards:
// a lead byte with every continuation byte after it, a continuation byte after ASCII or at the
// place the star was reached read alone, a NUL byte ending the text. Kept patterns (bound) over
// texts that end in every such way, and in the word standing often in a text of its rarest byte.
TEST(LinearFunctionsTest, LikeAndGlobPatternsEndingAfterTheirLastStarAnswerAsTheBuiltIns)
{
    const std::vector<std::string> endings = {"j#", "#", "a", "\xC3\xA9", "\x80", "\x80\x80", "\xC3\xA9\x80",
                                              "\xC3", "\xC3\xA9\x80\x80", "a\x80", "\xE2\x82", "\xF0\x9F\x98\x80",
                                              "r,", ",", "\xC3\xA9#", std::string("j#\0j#", 5)};
    support::RandomPieces random(20261218);
    std::vector<std::vector<std::string>> rows;
    for (const std::string run : {"j##", "r,,", "#", "\x80", "\xC3\xA9", "a"}) {
        for (int i = 0; i < 12; ++i)
            rows.push_back({random.of({run}, random.below(2000)) + random.of(endings, random.below(4)), ""});
    }
    for (const std::string &ending : endings)
        rows.push_back({ending, ""});
    TwoStatements statements(rows, "SELECT x LIKE ?1, x GLOB ?2, x LIKE ?1 ESCAPE '\\' FROM texts");
    const std::vector<std::string> patterns = {"%j#", "%#", "%_", "%__", "%_#", "%j_", "%\xC3\xA9", "%\x80",
                                               "%\x80\x80", "%\xC3\xA9\x80", "%_\x80", "%\xC3", "%a_", "%\xC3\xA9#",
                                               "%r,", "j%j#", "%j%j#", "%j#%j#", "%\\#", "%___", "%\xF0\x9F\x98\x80"};
    for (const std::string &pattern : patterns) {
        std::string glob = pattern;
        std::replace(glob.begin(), glob.end(), '%', '*');
        std::replace(glob.begin(), glob.end(), '_', '?');
        SCOPED_TRACE(pattern + ", GLOB " + glob);
        statements.expectSameRows({pattern, glob});
    }
    for (const std::string glob : {"*[#,]", "*[^#]", "*[\xC3\xA9-\xC3\xBF]", "*[\x80]", "*?[j]#", "*[a-z][#,]"}) {
        SCOPED_TRACE("GLOB " + glob);
        statements.expectSameRows({"%", glob});
    }
}

} // namespace
} // namespace quillbrook
