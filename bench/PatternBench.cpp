// The cost per row of the project's LIKE, GLOB, unhex(X, Y) and trim(X, Y) against SQLite's own, on
// in-memory connections: once with a pattern (or set of characters) that changes with every row,
// once with one kept for the whole statement as the tools' searches bind it, on short texts over a
// million rows and on long ones (1 to 64 KB, the longest an agent's statement may read) read from a
// table; and patterns of 5 to 50 bytes taken from a column, new at every row, on texts of 300 B to
// 4 KB, and a join of texts with a list of words. Each figure runs next to the same statement on a
// connection of nothing but SQLite, measured in the same run; "x_sqlite" is the project's time over
// SQLite's.

#include "BenchSupport.h"

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct Case {
    // Run once on each connection before the figures: makes the table `texts(x)` the statement reads.
    std::string setup;
    std::string sql;
};

std::string overMillionRows(const char *sql)
{
    return std::string(quillbrook::bench::kMillionRows) + sql;
}

// `rows` texts of about `bytes` bytes each: the row's number before `piece` repeated (after it when
// `numberLast`), every tenth text with `last` at its end.
std::string textsOf(int rows, int bytes, const std::string &piece, const std::string &last, bool numberLast)
{
    const std::string run = "replace(printf('%.*c', " + std::to_string(bytes / static_cast<int>(piece.size())) +
                            ", 'x'), 'x', '" + piece + "')";
    return "CREATE TABLE texts(x TEXT); WITH RECURSIVE r(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM r WHERE i < " +
           std::to_string(rows) + ") INSERT INTO texts SELECT " + (numberLast ? run + " || i" : "i || " + run) +
           " || CASE WHEN i % 10 = 0 THEN '" + last + "' ELSE '' END FROM r";
}

// About 64 MB of text in all, so each figure reads as much.
constexpr int kTotalBytes = 64'000'000;

Case overTexts(int bytes, const std::string &piece, const std::string &last, const std::string &condition,
               bool numberLast = false)
{
    return {textsOf(kTotalBytes / bytes, bytes, piece, last, numberLast),
            "SELECT count(*) FROM texts WHERE " + condition};
}

const std::string kBooking = "Zahlung an Meier GmbH, Rechnung 2024-117; ";

// A pattern or set made from the row's number, so no two neighbouring rows share it.
const Case kLikePerRow{"", overMillionRows("SELECT count(*) FROM r WHERE ('Zahlung an Müller ' || i) LIKE ('%' || (i % 977) || '%')")};
const Case kGlobPerRow{"", overMillionRows("SELECT count(*) FROM r WHERE ('Zahlung an Müller ' || i) GLOB ('*' || (i % 977) || '*')")};
const Case kUnhexPerRow{"", overMillionRows("SELECT count(unhex(printf('%04X-%04X', i, i * 7), '-' || (i % 10))) FROM r")};
// The same pattern for every row, as in a text search.
const Case kLikeKept{"", overMillionRows("SELECT count(*) FROM r WHERE ('Zahlung an Meier ' || i || ' Müller') LIKE '%müller%'")};

// Long texts, the pattern kept: a word that starts with a letter, one that starts with a
// multi-byte character, GLOB, and LIKE with ESCAPE.
const Case kLike1K = overTexts(1000, kBooking, "Müller", "x LIKE '%müller%'");
const Case kLike8K = overTexts(8000, kBooking, "Müller", "x LIKE '%müller%'");
const Case kLike60K = overTexts(60000, kBooking, "Müller", "x LIKE '%müller%'");
const Case kLikeWide8K = overTexts(8000, kBooking, "Überweisung", "x LIKE '%überweisung%'");
const Case kGlob8K = overTexts(8000, kBooking, "Müller", "x GLOB '*Müller*'");
const Case kLikeEscape8K = overTexts(8000, kBooking, "10% Rabatt", "x LIKE '%10\\% rabatt%' ESCAPE '\\'");
const Case kLikeThreeWords8K = overTexts(8000, kBooking, "Müller Rechnung", "x LIKE '%meier%rechnung%müller%'");

// Shapes the matcher once stepped through character by character, each on texts of 1, 4 and 64 KB
// where what the pattern waits for comes only at the end of every tenth: a star followed by a
// single-character wildcard ('%_b' means '_%b', the control), a word after a star whose first
// letter is common in the text ("Rechnung" in every booking, the word sought "Rechnung 1"), a word
// whose rarest byte by the matcher's guess is common in the text while its first letter is rare
// there (a dash in a text of dashes), two words whose first letter comes twice in every booking
// ("m" of "Meier GmbH"), and words whose first letter and rarest byte are both common ("Rechnung"
// and "1" in every booking; "q" and "-" every third byte).
struct Shape {
    const char *name;
    std::string piece;
    std::string last;
    std::string condition;
    bool numberLast = false;
};

const std::string kPlainBooking = "Zahlung an Meier AG, Rechnung 2024-117; ";
const std::string kMuellerBooking = "Miete Mai, Müller Hausverwaltung, Rechnung 2024-117; ";
const Shape kShapes[] = {
    {"LikeAnyAfterStar", kPlainBooking, "b", "x LIKE '%_b'"},
    {"LikeAnyBeforeStar", kPlainBooking, "b", "x LIKE '_%b'"},
    {"LikeAnyAfterStarWord", kPlainBooking, "Meier GmbH", "x LIKE '%_gmbh%'"},
    {"GlobAnyAfterStar", kPlainBooking, "b", "x GLOB '*?b'"},
    {"LikeCommonFirstLetter", kMuellerBooking, "Rechnung 1", "x LIKE '%müller%rechnung 1%'"},
    {"GlobCommonFirstLetter", kBooking, "Rechnung 9", "x GLOB '*Rechnung 9*'"},
    {"LikeCommonAnchorRareFirst", "-", "q-", "x LIKE '%q-%'"},
    {"LikeTwoWordsRareFirst", kBooking, "Mueller GmbH", "x LIKE '%mueller%gmbh%'"},
    {"GlobCommonAnchorRareFirst", "-", "Q-", "x GLOB '*Q-*'"},
    {"LikeCommonFirstAndAnchor", "Rechnung 2024-117, ", "Rechnung 1", "x LIKE '%rechnung 1%'"},
    {"LikeAlternatingFirstAndAnchor", "q.-", "q-", "x LIKE '%q-%'"},
};

// trim() over runs of one ASCII character, each on runs of 2 and 64 KB: what is trimmed is the run.
const Shape kAsciiTrims[] = {
    {"LtrimAsciiRun", "a", "", "length(ltrim(x, 'a')) > 0", true},
    {"RtrimAsciiRun", "a", "", "length(rtrim(x, 'a')) > 0"},
    {"TrimAsciiRun", "a", "", "length(trim(x, 'a')) > 0"},
    {"TrimAsciiSetRun", "a", "", "length(trim(x, 'xa ')) > 0"},
};

// trim() over long runs of multi-byte characters with a kept set: what is trimmed is the run.
const Case kRtrimAccents = overTexts(2000, "é", "", "length(rtrim(x, 'é')) > 0");
const Case kLtrimAccents = overTexts(2000, "é", "", "length(ltrim(x, 'é')) > 0", true);
const Case kTrimCJK = overTexts(3000, "数据库", "", "length(trim(x, '据数库')) > 0");
const Case kRtrimEmoji = overTexts(4000, "😀", "", "length(rtrim(x, '😀')) > 0");
const Case kTrimEmoji64K = overTexts(64000, "😀", "", "length(trim(x, '😀')) > 0");
const Case kLtrimEmoji64K = overTexts(64000, "😀", "", "length(ltrim(x, '😀')) > 0", true);

// Words at the pattern's end, which stand often in long texts full of the byte the matcher guesses
// rarest ("#", ","), the word at the end of every tenth text only; and such a word followed by
// more than the text has after it.
const Shape kWordAtEndShapes[] = {
    {"LikeWordAtEnd", "j##", "j#", "x LIKE '%j#'"},
    {"GlobWordAtEnd", "r,,", "r,", "x GLOB '*r,'"},
    {"LikeWordAtEndAfterWord", "j##", "j#", "x LIKE '%2%j#'"},
    {"LikeWordThenAnyOften", "j##", "j#ax", "x LIKE '%j#_x%'"},
    {"LikeWordThenAnyEvery30", "j#############################", "j#ax", "x LIKE '%j#_x%'"},
    {"GlobWordAtEndEvery30", "r,,,,,,,,,,,,,,,,,,,,,,,,,,,,,", "r,", "x GLOB '*r,'"},
};

// Patterns that change with every call, as in `t.name LIKE '%' || k.word || '%'`: each row of
// `texts(x, p)` has its own pattern, drawn in turn from kPatternCount made from a list of payees,
// and most match nowhere in their text, which is then read to its end.
constexpr int kPatternCount = 997;
const std::string kAsciiPayees = "Stadtwerke Muenchen Rundfunkbeitrag Deutsche Bahn Fahrkarte Edeka Zentrale "
                                 "Rewe Markt Allianz Versicherung Gehalt Oktober Meier GmbH Rechnung Lastschrift "
                                 "Amazon Payments Europe Telekom Deutschland Miete November Sparkasse Dauerauftrag ";
const std::string kWidePayees = "Stadtwerke München Rundfunkbeitrag Bäckerei Größer Überweisung Fahrkarte Straße "
                                "Rewe Markt Allianz Versicherung Gehalt Oktober Müller GmbH Rechnung Lastschrift "
                                "Café Zürich Telekom Deutschland Miete März Sparkasse Gebühren Dauerauftrag ";
const std::string kAsciiTextPiece = "Zahlung an Meier AG, Rechnung 2024-117; Lastschrift Stadtwerke; ";
const std::string kWideTextPiece = "Miete März, Müller Hausverwaltung, Überweisung 2024-117; Gebühr ";

// SQL quoting of a text.
std::string quoted(const std::string &text)
{
    std::string out = "'";
    for (const char c : text)
        out += c == '\'' ? std::string("''") : std::string(1, c);
    return out + "'";
}

// The first `bytes` bytes of `text` from `offset` (wrapping around), cut back to a whole character.
std::string sliceOf(const std::string &text, std::size_t offset, std::size_t bytes)
{
    std::string doubled = text + text;
    std::size_t start = offset % text.size();
    while ((static_cast<unsigned char>(doubled[start]) & 0xC0) == 0x80)
        ++start;
    std::size_t size = bytes;
    while ((static_cast<unsigned char>(doubled[start + size]) & 0xC0) == 0x80)
        --size;
    return doubled.substr(start, size);
}

enum class PatternShape { word, words, stars, failingLate };

// Pattern `i` of about `bytes` bytes: a word between stars, words with stars between them, or every
// character of a word behind a star of its own.
std::string patternOf(int i, std::size_t bytes, PatternShape shape, const std::string &payees, char star)
{
    const std::size_t offset = static_cast<std::size_t>(i) * 53;
    std::string pattern(1, star);
    if (shape == PatternShape::failingLate) {
        // The text's one character up to twelve times, then one that never comes.
        for (int repeat = 0; repeat <= i % 12; ++repeat)
            pattern += payees;
        return pattern + "b" + star;
    }
    if (shape == PatternShape::stars) {
        for (const char c : sliceOf(payees, offset, bytes / 2))
            pattern += (static_cast<unsigned char>(c) & 0xC0) == 0x80 ? std::string(1, c) : std::string{star, c};
        return pattern.substr(1);
    }
    std::string word = sliceOf(payees, offset, bytes - 2);
    if (shape == PatternShape::words)
        std::replace(word.begin(), word.end(), ' ', star);
    return pattern + word + star;
}

// `texts(x, p)`: `rows` texts of `bytes` bytes of `piece`, each with the row's number in front,
// and the patterns in turn.
std::string textsWithPatterns(int rows, int bytes, const std::string &piece, const std::vector<std::string> &patterns)
{
    std::string sql = "CREATE TABLE patterns(i INTEGER PRIMARY KEY, p TEXT); INSERT INTO patterns VALUES ";
    for (std::size_t i = 0; i < patterns.size(); ++i)
        sql += (i > 0 ? ", (" : "(") + std::to_string(i) + ", " + quoted(patterns[i]) + ")";
    sql += "; CREATE TABLE texts(x TEXT, p TEXT); WITH RECURSIVE r(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM r "
           "WHERE i < " + std::to_string(rows) + ") INSERT INTO texts SELECT i || substr(replace(printf('%.*c', " +
           std::to_string(bytes / static_cast<int>(piece.size()) + 1) + ", 'x'), 'x', " + quoted(piece) +
           "), 1, " + std::to_string(bytes) + "), (SELECT p FROM patterns WHERE i = r.i % " +
           std::to_string(patterns.size()) + ") FROM r";
    return sql;
}

// About 8 MB of text per figure.
constexpr int kPerRowBytes = 8'000'000;

Case perRowPatterns(int textBytes, std::size_t patternBytes, PatternShape shape, bool wide, bool glob)
{
    // A pattern that fails late runs over a text of one character.
    const bool late = shape == PatternShape::failingLate;
    const std::string payees = late ? (wide ? "\xC3\xA9" : "a") : wide ? kWidePayees : kAsciiPayees;
    const std::string piece = late ? payees : wide ? kWideTextPiece : kAsciiTextPiece;
    std::vector<std::string> patterns;
    for (int i = 0; i < kPatternCount; ++i)
        patterns.push_back(patternOf(i, patternBytes, shape, payees, glob ? '*' : '%'));
    return {textsWithPatterns(kPerRowBytes / textBytes, textBytes, piece, patterns),
            std::string("SELECT count(*) FROM texts WHERE x ") + (glob ? "GLOB" : "LIKE") + " p"};
}

// A join of 3,000 texts of 300 bytes with 1,000 words of 14 bytes, each taken as '%' || word || '%'.
Case joinOfTextsAndWords()
{
    std::string sql = "CREATE TABLE words(w TEXT); INSERT INTO words VALUES ";
    for (int i = 0; i < 1000; ++i) {
        const std::string pattern = patternOf(i, 16, PatternShape::word, kAsciiPayees, '%');
        sql += (i > 0 ? ", (" : "(") + quoted(pattern.substr(1, pattern.size() - 2)) + ")";
    }
    sql += "; CREATE TABLE texts(x TEXT); WITH RECURSIVE r(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM r WHERE i < 3000) "
           "INSERT INTO texts SELECT i || substr(replace(printf('%.*c', 6, 'x'), 'x', " + quoted(kAsciiTextPiece) +
           "), 1, 300) FROM r";
    return {sql, "SELECT count(*) FROM texts t, words k WHERE t.x LIKE '%' || k.w || '%'"};
}

double runOnce(sqlite3 *handle, const std::string &sql)
{
    sqlite3_stmt *statement = nullptr;
    if (sqlite3_prepare_v2(handle, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK)
        throw std::runtime_error(sqlite3_errmsg(handle));
    const auto start = Clock::now();
    while (sqlite3_step(statement) == SQLITE_ROW) {
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    sqlite3_finalize(statement);
    return seconds;
}

sqlite3 *openWith(const Case &c, bool linearFunctions)
{
    sqlite3 *handle = quillbrook::bench::openMemoryDatabase(linearFunctions);
    if (!c.setup.empty() && sqlite3_exec(handle, c.setup.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK)
        throw std::runtime_error(sqlite3_errmsg(handle));
    return handle;
}

// The number of rows the statement reads (pairs of rows for a join).
double rowsOf(sqlite3 *handle, const Case &c)
{
    if (c.setup.empty())
        return 1e6;
    sqlite3_stmt *statement = nullptr;
    const bool join = c.setup.find("CREATE TABLE words") != std::string::npos;
    sqlite3_prepare_v2(handle, join ? "SELECT count(*) * (SELECT count(*) FROM words) FROM texts" : "SELECT count(*) FROM texts",
                       -1, &statement, nullptr);
    sqlite3_step(statement);
    const double rows = static_cast<double>(sqlite3_column_int64(statement, 0));
    sqlite3_finalize(statement);
    return rows;
}

void perRow(benchmark::State &state, const Case &c)
{
    sqlite3 *ours = openWith(c, true);
    sqlite3 *plain = openWith(c, false);
    double oursTotal = 0;
    double plainTotal = 0;
    for (auto _ : state) {
        // Taking turns, so the machine's load falls on both alike.
        const double own = runOnce(ours, c.sql);
        plainTotal += runOnce(plain, c.sql);
        oursTotal += own;
        state.SetIterationTime(own);
    }
    const double rows = rowsOf(plain, c) * static_cast<double>(state.iterations());
    sqlite3_close(ours);
    sqlite3_close(plain);
    state.counters["x_sqlite"] = oursTotal / plainTotal;
    char label[96];
    std::snprintf(label, sizeof label, "%.2fx SQLite's (%.0f ns per row against %.0f)", oursTotal / plainTotal,
                  oursTotal / rows * 1e9, plainTotal / rows * 1e9);
    state.SetLabel(label);
}

} // namespace

BENCHMARK_CAPTURE(perRow, LikePatternPerRow, kLikePerRow)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(perRow, GlobPatternPerRow, kGlobPerRow)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(perRow, UnhexSetPerRow, kUnhexPerRow)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(perRow, LikePatternKept, kLikeKept)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(perRow, LikeKept1KB, kLike1K)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(perRow, LikeKept8KB, kLike8K)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(perRow, LikeKept60KB, kLike60K)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(perRow, LikeKeptWideFirst8KB, kLikeWide8K)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(perRow, LikeKeptEscape8KB, kLikeEscape8K)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(perRow, LikeKeptThreeWords8KB, kLikeThreeWords8K)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(perRow, GlobKept8KB, kGlob8K)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(perRow, RtrimAccentRun2KB, kRtrimAccents)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(perRow, LtrimAccentRun2KB, kLtrimAccents)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(perRow, TrimCJKRun3KB, kTrimCJK)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(perRow, RtrimEmojiRun4KB, kRtrimEmoji)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(perRow, TrimEmojiRun64KB, kTrimEmoji64K)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(perRow, LtrimEmojiRun64KB, kLtrimEmoji64K)->UseManualTime()->Unit(benchmark::kMillisecond);

namespace {

void registerShapes(const auto &shapes, std::initializer_list<int> sizes)
{
    for (const Shape &shape : shapes) {
        for (const int kilobytes : sizes) {
            const Case c = overTexts(kilobytes * 1000, shape.piece, shape.last, shape.condition, shape.numberLast);
            benchmark::RegisterBenchmark(("perRow/" + std::string(shape.name) + std::to_string(kilobytes) + "KB").c_str(),
                                         [c](benchmark::State &state) { perRow(state, c); })
                ->UseManualTime()
                ->Unit(benchmark::kMillisecond);
        }
    }
}

void registerCase(const std::string &name, const Case &c)
{
    benchmark::RegisterBenchmark(("perRow/" + name).c_str(), [c](benchmark::State &state) { perRow(state, c); })
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
}

void registerPatternsPerRow()
{
    struct Sized {
        const char *name;
        std::size_t bytes;
        PatternShape shape;
    };
    const Sized sizes[] = {{"5B", 5, PatternShape::word},
                           {"16B", 16, PatternShape::word},
                           {"50B", 50, PatternShape::words},
                           {"25Stars", 50, PatternShape::stars},
                           {"FailingLate", 0, PatternShape::failingLate}};
    for (const bool glob : {false, true}) {
        for (const bool wide : {false, true}) {
            for (const Sized &size : sizes) {
                for (const int textBytes : {300, 1000, 4000}) {
                    // GLOB on the shapes LIKE shows all of, on one length of text.
                    if (glob && textBytes != 1000)
                        continue;
                    registerCase(std::string(glob ? "Glob" : "Like") + "PatternPerRow" + size.name +
                                     (wide ? "Wide" : "Ascii") + std::to_string(textBytes) + "B",
                                 perRowPatterns(textBytes, size.bytes, size.shape, wide, glob));
                }
            }
        }
    }
    registerCase("LikeJoin3000TextsBy1000Words", joinOfTextsAndWords());
}

// After the figures above, in this order.
const bool kShapesRegistered = [] {
    registerShapes(kShapes, {1, 4, 64});
    registerShapes(kAsciiTrims, {2, 64});
    registerPatternsPerRow();
    registerShapes(kWordAtEndShapes, {1, 4, 64});
    return true;
}();

} // namespace

BENCHMARK_MAIN();
