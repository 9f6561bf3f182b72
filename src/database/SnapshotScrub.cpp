#include "database/SnapshotScrub.h"

#include "database/AccessPolicy.h"
#include "database/DatabaseKey.h"
#include "database/LocalizedCollation.h"
#include "database/SQLiteError.h"
#include "database/StatementDeadline.h"
#include "platform/LocalizedCollator.h"

#include <sqlite3.h>

#include <climits>
#include <cstdlib>
#include <memory>
#include <string_view>
#include <sys/stat.h>
#include <vector>

namespace quillbrook {

namespace {

struct HandleCloser {
    void operator()(sqlite3 *handle) const { sqlite3_close_v2(handle); }
};
using Handle = std::unique_ptr<sqlite3, HandleCloser>;

struct StatementFinalizer {
    void operator()(sqlite3_stmt *statement) const { sqlite3_finalize(statement); }
};
using Statement = std::unique_ptr<sqlite3_stmt, StatementFinalizer>;

struct Column {
    std::string name;
    bool notNull = false;
    bool rowidAlias = false;
};

SQLiteError failure(sqlite3 *handle, int code)
{
    return SQLiteError(code, sqlite3_errmsg(handle));
}

void run(sqlite3 *handle, const std::string &sql)
{
    if (const int result = sqlite3_exec(handle, sql.c_str(), nullptr, nullptr, nullptr); result != SQLITE_OK)
        throw failure(handle, result);
}

// `text` between two `quote` characters, each of them inside doubled.
std::string quoted(std::string_view text, char quote)
{
    std::string result(1, quote);
    for (const char c : text) {
        result += c;
        if (c == quote)
            result += quote;
    }
    return result + quote;
}

std::string identifier(std::string_view name)
{
    return quoted(name, '"');
}

std::string literal(std::string_view text)
{
    return quoted(text, '\'');
}

std::string upper(std::string_view text)
{
    std::string result(text);
    for (char &c : result) {
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    }
    return result;
}

// Each row's texts; NULL reads as the empty text.
std::vector<std::vector<std::string>> rows(sqlite3 *handle, const std::string &sql)
{
    sqlite3_stmt *compiled = nullptr;
    if (const int prepared = sqlite3_prepare_v2(handle, sql.c_str(), -1, &compiled, nullptr); prepared != SQLITE_OK)
        throw failure(handle, prepared);
    const Statement statement(compiled);
    std::vector<std::vector<std::string>> result;
    int stepped;
    while ((stepped = sqlite3_step(statement.get())) == SQLITE_ROW) {
        std::vector<std::string> row;
        for (int column = 0; column < sqlite3_column_count(statement.get()); ++column) {
            const auto *text = reinterpret_cast<const char *>(sqlite3_column_text(statement.get(), column));
            row.emplace_back(text ? std::string(text, static_cast<std::size_t>(
                                                          sqlite3_column_bytes(statement.get(), column)))
                                  : std::string());
        }
        result.push_back(std::move(row));
    }
    if (stepped != SQLITE_DONE)
        throw failure(handle, stepped);
    return result;
}

bool tableExists(sqlite3 *handle, std::string_view name)
{
    return !rows(handle, "SELECT 1 FROM main.sqlite_schema WHERE type = 'table' AND name = " + literal(name)).empty();
}

// The stored columns of a table (generated columns cannot be written and follow the others).
std::vector<Column> storedColumns(sqlite3 *handle, std::string_view table)
{
    // cid, name, type, notnull, dflt_value, pk, hidden
    const auto info = rows(handle, "PRAGMA main.table_xinfo(" + literal(table) + ")");
    std::size_t keyColumns = 0;
    for (const auto &row : info)
        keyColumns += row[5] != "0" ? 1 : 0;
    const bool withoutRowid = !rows(handle, "SELECT 1 FROM main.sqlite_schema WHERE type = 'table' AND name = " +
                                                literal(table) + " AND sql LIKE '%WITHOUT%ROWID%'")
                                   .empty();
    std::vector<Column> columns;
    for (const auto &row : info) {
        if (row[6] != "0" && row[6] != "1") // 2 and 3: generated
            continue;
        columns.push_back(Column{.name = row[1],
                                 .notNull = row[3] != "0",
                                 .rowidAlias = !withoutRowid && keyColumns == 1 && row[5] == "1" &&
                                               upper(row[2]) == "INTEGER"});
    }
    return columns;
}

// Empties a refused table, or clears the hidden columns of another; true when the table is one of
// the policy's.
bool scrubTable(sqlite3 *handle, const std::string &table)
{
    if (AccessPolicy::decide(SQLITE_READ, table, std::nullopt) == AccessPolicy::deny) {
        // Without a WHERE clause SQLite drops the table's and its indexes' pages whole.
        run(handle, "DELETE FROM main." + identifier(table));
        return true;
    }
    std::string assignments;
    std::string condition;
    for (const Column &column : storedColumns(handle, table)) {
        if (column.rowidAlias || !AccessPolicy::isHidden(table, column.name))
            continue;
        const std::string empty = column.notNull ? "x''" : "NULL";
        if (!assignments.empty()) {
            assignments += ", ";
            condition += " OR ";
        }
        assignments += identifier(column.name) + " = " + empty;
        condition += identifier(column.name) + " IS NOT " + empty;
    }
    if (assignments.empty())
        return false;
    // MoneyMoney's own "LOCALIZED" may order an index unlike ours, and SQLite then misses the
    // entries it must replace and keeps them, secrets included: the indexes are rebuilt in our
    // order first (their old pages are zeroed as they are freed).
    run(handle, "REINDEX main." + identifier(table));
    run(handle, "UPDATE main." + identifier(table) + " SET " + assignments + " WHERE " + condition);
    return true;
}

void requirePrivateCopy(const std::filesystem::path &copy, const std::filesystem::path &original)
{
    const auto refuse = [] { throw SQLiteError(SQLITE_PERM, "the snapshot is not a private copy"); };
    struct stat copyStatus{};
    if (lstat(copy.c_str(), &copyStatus) != 0 || !S_ISREG(copyStatus.st_mode) || copyStatus.st_nlink != 1)
        refuse();
    struct stat originalStatus{};
    if (stat(original.c_str(), &originalStatus) == 0 && originalStatus.st_dev == copyStatus.st_dev &&
        originalStatus.st_ino == copyStatus.st_ino)
        refuse();
}

} // namespace

void SnapshotScrub::scrub(const std::filesystem::path &copy, const DatabaseKey &key,
                          const std::filesystem::path &original)
{
    if (copy.native().find('\0') != std::string::npos)
        throw SQLiteError(SQLITE_CANTOPEN, "unable to open database file");
    requirePrivateCopy(copy, original);

    // SQLite's no-follow flag refuses a link in any folder of the path, and the user's own path
    // may well hold one (/home a link to /var/home, a cache folder on another disk). The folders
    // we made are checked where they are made; here only the copy itself must not be a link, so it
    // is opened through the real path of its folder.
    char *folder = realpath(copy.parent_path().c_str(), nullptr);
    if (!folder)
        throw SQLiteError(SQLITE_CANTOPEN, "unable to open database file");
    const std::filesystem::path realCopy = std::filesystem::path(folder) / copy.filename();
    std::free(folder);

    // Declared before the handle, so it outlives it.
    const platform::LocalizedCollator collator;
    // Keyed and proved by a read of the schema: a wrong key fails here (code 26), before anything
    // is written.
    sqlite3 *opened =
        key.open(realCopy.string(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_NOFOLLOW);
    const Handle handle(opened);
    registerLocalizedCollation(opened, collator);
    sqlite3_db_config(opened, SQLITE_DBCONFIG_ENABLE_TRIGGER, 0, nullptr);
    // The thread's OperationStop interrupts the scrub's statements; after the handle, so that the
    // watchdog lets go of it before it closes.
    const StatementDeadline stoppable(opened, std::nullopt);

    const auto tables = rows(opened, "SELECT name FROM main.sqlite_schema WHERE type = 'table' AND name NOT LIKE "
                                     "'sqlite\\_%' ESCAPE '\\'");
    // The copy is private and thrown away after any failure, so nothing of it needs to reach the
    // disk: no rollback journal (no file appears next to it) and no fsync, which on a file system
    // without clones would write the whole copy out at every snapshot.
    run(opened, "PRAGMA main.journal_mode = OFF");
    run(opened, "PRAGMA main.synchronous = OFF");
    run(opened, "PRAGMA main.secure_delete = ON");
    run(opened, "BEGIN IMMEDIATE");
    std::vector<std::string> scrubbed;
    for (const auto &row : tables) {
        if (scrubTable(opened, row[0]))
            scrubbed.push_back(row[0]);
    }
    for (const char *statistics : {"sqlite_stat3", "sqlite_stat4"}) {
        if (!tableExists(opened, statistics))
            continue;
        for (const std::string &table : scrubbed)
            run(opened, std::string("DELETE FROM main.") + statistics + " WHERE tbl = " + literal(table));
    }
    run(opened, "COMMIT");
}

} // namespace quillbrook
