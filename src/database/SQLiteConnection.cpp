/*
 * Opens a database file read-only and immutable through an escaped file URI and a key, then runs
 * one statement at a time on it, reading every row into a QueryResult. open() keys the handle,
 * sets the value length limit, page cache and collation, and records the denied b-trees and user
 * version. Only then does it turn on query_only, the defensive settings, the linear functions and
 * the access policy. query() prepares, refuses a second statement or a denied table, binds, and
 * steps rows under a row limit, optional time and byte budgets, or else the thread's ReadLimit.
 */
#include "database/SQLiteConnection.h"

#include "database/AccessPolicy.h"
#include "database/CancellationError.h"
#include "database/DatabaseKey.h"
#include "database/EmptyStatementError.h"
#include "database/LinearFunctions.h"
#include "database/LocalizedCollation.h"
#include "database/OperationStop.h"
#include "database/ReadLimit.h"
#include "database/SQLiteError.h"
#include "database/StatementDeadline.h"
#include "database/UntrustedStatement.h"
#include "platform/LocalizedCollator.h"

#include <sqlite3.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string_view>
#include <system_error>

namespace quillbrook {

namespace {

constexpr const char *kSingleStatementMessage = "only a single statement is allowed";
constexpr const char *kUninterruptibleMessage =
    "not authorized: full-text MATCH cannot be stopped within the statement's time budget; search the "
    "*_fts_content tables with LIKE instead";
constexpr const char *kRowTooLargeMessage =
    "string or blob too big: the values of one row exceed 64 MiB; select fewer or shorter values, e.g. with "
    "substr() or length()";
// "<blob " and " bytes>" around a blob's size in a reply.
constexpr std::size_t kBlobPlaceholderSize = 13;

// unique_ptr calls this only for a non-null statement, so every return and throw out of query()
// after preparing finalizes the statement.
struct StatementFinalizer {
    void operator()(sqlite3_stmt *statement) const { sqlite3_finalize(statement); }
};
using Statement = std::unique_ptr<sqlite3_stmt, StatementFinalizer>;

// The platform's file URL of a path: "file://" and the absolute path with every byte outside
// the unreserved characters and "/" percent-escaped, so "?", "#" and "%" in names stay names.
std::string fileURI(const std::string &path)
{
    static constexpr char hex[] = "0123456789ABCDEF";
    std::error_code error;
    const std::filesystem::path absolute = std::filesystem::absolute(path, error);
    if (error)
        throw SQLiteError(SQLITE_CANTOPEN, "unable to open database file");
    std::string uri = "file://";
    for (const char c : absolute.native()) {
        const auto byte = static_cast<unsigned char>(c);
        if ((byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9') ||
            byte == '-' || byte == '.' || byte == '_' || byte == '~' || byte == '/') {
            uri += c;
        } else {
            uri += '%';
            uri += hex[byte >> 4];
            uri += hex[byte & 0x0F];
        }
    }
    return uri;
}

bool isWhitespace(char32_t c)
{
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

// Whether the text after the first statement holds only white space and semicolons.
bool isEmptyTail(const char *tail)
{
    // Decodes the repaired text one code point at a time, each lead byte's high bits giving its
    // length, and accepts only semicolons and the white space above.
    const std::string text = platform::repairedUTF8(tail);
    for (std::size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        // Example: bytes E3 80 80 give length 3 and lead bits 0x03 (mask 0x7F >> 3); shifting in
        // the two continuation bytes gives 0xC0, then 0x3000, which counts as white space.
        const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        char32_t c = length == 1 ? lead : lead & (0x7F >> length);
        for (std::size_t k = 1; k < length; ++k)
            c = (c << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
        // Any other character, the '-' of a trailing SQL comment included, makes the tail a second
        // statement.
        if (c != U';' && !isWhitespace(c))
            return false;
        i += length;
    }
    return true;
}

SQLValue columnValue(sqlite3_stmt *statement, int column)
{
    switch (sqlite3_column_type(statement, column)) {
    case SQLITE_INTEGER:
        return SQLValue::integer(sqlite3_column_int64(statement, column));
    case SQLITE_FLOAT:
        return SQLValue::real(sqlite3_column_double(statement, column));
    case SQLITE_TEXT: {
        const auto *text = reinterpret_cast<const char *>(sqlite3_column_text(statement, column));
        const auto bytes = static_cast<std::size_t>(sqlite3_column_bytes(statement, column));
        if (!text)
            return SQLValue::text({});
        // Cut at the first NUL within the reported bytes, so a text holding a NUL ends there, as
        // the binding of texts does.
        return SQLValue::text(platform::repairedUTF8(std::string_view(text, strnlen(text, bytes))));
    }
    case SQLITE_BLOB: {
        const auto *bytes = static_cast<const std::uint8_t *>(sqlite3_column_blob(statement, column));
        const int count = sqlite3_column_bytes(statement, column);
        // A null pointer or no bytes still gives a blob, so the kind survives an empty value.
        if (!bytes || count <= 0)
            return SQLValue::blob({});
        return SQLValue::blob(SQLValue::Blob(bytes, bytes + count));
    }
    default:
        return SQLValue::null();
    }
}

} // namespace

SQLiteConnection::SQLiteConnection() = default;

// Example: a file of 8388608 bytes wants 9437184 bytes, 9216 KiB; a 1000000-byte file wants 1098
// KiB and gets the least, 2000. Dividing by 8 before multiplying keeps the product within
// uintmax_t.
std::int64_t SQLiteConnection::pageCacheKibibytes(std::uintmax_t fileSize)
{
    // SQLite's default cache (2000 KiB) as the least; an eighth on top for the cache's own
    // bookkeeping of each page.
    constexpr std::int64_t least = 2000;
    const std::uintmax_t wanted =
        std::min<std::uintmax_t>(fileSize / 8 * 9, static_cast<std::uintmax_t>(maxPageCacheBytes));
    return std::max(static_cast<std::int64_t>(wanted / 1024), least);
}

SQLiteConnection::~SQLiteConnection()
{
    close();
}

void SQLiteConnection::close()
{
    // Closing a null handle does nothing, so the destructor's close() is harmless after an earlier
    // call.
    sqlite3_close_v2(m_handle);
    m_handle = nullptr;
}

std::shared_ptr<SQLiteConnection> SQLiteConnection::open(const std::string &path, const std::string &key, Mode mode)
{
    return open(path, DatabaseKey(key), mode);
}

std::shared_ptr<SQLiteConnection> SQLiteConnection::open(const std::string &path, const DatabaseKey &key, Mode)
{
    // SQLite reads "%00" in a URI as the end of the name: a path with a NUL would open another file.
    if (path.find('\0') != std::string::npos)
        throw SQLiteError(SQLITE_CANTOPEN, "unable to open database file");

    // immutable=1 tells SQLite the file cannot change, so it reads it without locking.
    const std::string uri = fileURI(path) + "?mode=ro&immutable=1";
    // The connection's destructor closes the handle on every failure below.
    std::shared_ptr<SQLiteConnection> connection(new SQLiteConnection());
    // Keyed and proved: a wrong key has failed here with code 26.
    connection->m_handle = key.open(uri, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX);
    sqlite3 *const handle = connection->m_handle;
    sqlite3_limit(handle, SQLITE_LIMIT_LENGTH, maxValueLength);

    std::error_code sizeError;
    const std::uintmax_t size = std::filesystem::file_size(path, sizeError);
    // A negative cache_size is in KiB; when the file's size cannot be read, the least cache of
    // 2000 KiB is used.
    connection->execute("PRAGMA cache_size = -" + std::to_string(pageCacheKibibytes(sizeError ? 0 : size)));
    connection->registerLocalizedCollation();
    // Taken once at opening; every query() checks its prepared statement against these trees.
    connection->m_deniedTrees = AccessPolicy::deniedTrees(handle);
    const QueryResult version = connection->query("PRAGMA user_version");
    if (!version.rows.empty() && !version.rows.front().empty()) {
        if (const std::int64_t *value = version.rows.front().front().ifInteger())
            connection->m_userVersion = *value;
    }
    connection->execute("PRAGMA query_only = ON");
    // SQLite's advice for connections that run untrusted SQL; neither setting changes what the
    // system's own statements read.
    sqlite3_db_config(handle, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
    sqlite3_db_config(handle, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
    LinearFunctions::install(handle);
    // Installed last, so none of the setup statements above runs under the access policy.
    AccessPolicy::install(handle);
    return connection;
}

void SQLiteConnection::execute(const std::string &sql)
{
    char *error = nullptr;
    // sqlite3_exec runs every statement in sql in turn and stops at the first error, whose message
    // SQLite allocates.
    const int result = sqlite3_exec(m_handle, sql.c_str(), nullptr, nullptr, &error);
    if (result != SQLITE_OK) {
        const std::string message = error ? error : "unknown error";
        sqlite3_free(error);
        throw SQLiteError(result, message);
    }
    sqlite3_free(error);
}

void SQLiteConnection::registerLocalizedCollation()
{
    // Held in a member, so the collator outlives the close() in the destructor, which runs before
    // members are destroyed.
    m_collator = std::make_unique<platform::LocalizedCollator>();
    quillbrook::registerLocalizedCollation(m_handle, *m_collator);
}

QueryResult SQLiteConnection::query(const std::string &sql, const std::vector<SQLValue> &arguments, std::int64_t limit,
                                    std::optional<std::chrono::milliseconds> timeBudget,
                                    std::optional<std::size_t> byteBudget)
{
    OperationStop::throwIfRequested();
    // Declared first, so it is destroyed last, after the statement is finalized and the untrusted
    // bounds are lifted.
    const StatementDeadline deadline(m_handle, timeBudget);
    // Declared before the statement, so the statement is finalized before the bounds are lifted.
    std::optional<UntrustedStatement> untrusted;
    if (timeBudget)
        untrusted.emplace(m_handle);
    // Builds the error to throw for a failed prepare or step: a stopped deadline always becomes
    // CancellationError, and with a time budget, memory, size and refused-function failures get
    // messages of their own.
    const auto failure = [&](int code, bool preparing) {
        // Whatever SQLite made of the interrupt (or of a function that gave up), the caller asked
        // the statement to stop.
        if (deadline.stopped())
            throw CancellationError();
        if (untrusted && (code & 0xFF) == SQLITE_NOMEM)
            return SQLiteError(code, untrusted->noMemoryMessage(sqlite3_errmsg(m_handle), preparing));
        // The message tells apart a statement whose own text passed
        // UntrustedStatement::maxSqlLength, measured up to its first NUL as SQLite reads it.
        if (untrusted && (code & 0xFF) == SQLITE_TOOBIG)
            return SQLiteError(code, UntrustedStatement::tooBigMessage(
                                         sqlite3_errmsg(m_handle),
                                         preparing && std::strlen(sql.c_str()) >
                                                          static_cast<std::size_t>(UntrustedStatement::maxSqlLength)));
        if (untrusted && !untrusted->refusedFunction().empty())
            return SQLiteError(SQLITE_AUTH, kUninterruptibleMessage);
        return SQLiteError(code, sqlite3_errmsg(m_handle));
    };

    sqlite3_stmt *compiled = nullptr;
    const char *tail = nullptr;
    const int prepared = sqlite3_prepare_v2(m_handle, sql.c_str(), -1, &compiled, &tail);
    Statement statement(compiled);
    if (prepared != SQLITE_OK)
        throw failure(prepared, true);
    // SQLITE_OK with no statement: the text held only white space or comments.
    if (!statement)
        throw EmptyStatementError();
    if (tail && *tail && !isEmptyTail(tail))
        throw SQLiteError(SQLITE_MISUSE, kSingleStatementMessage);
    // Checked on the prepared statement, before binding and before any row is read.
    if (const auto table = AccessPolicy::deniedTableOpenedBy(statement.get(), m_deniedTrees))
        throw SQLiteError(SQLITE_AUTH, "access to " + *table + " is prohibited");

    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const int index = i < static_cast<std::size_t>(INT_MAX) ? static_cast<int>(i) + 1 : INT_MAX;
        try {
            bind(arguments[i], index, statement.get());
        } catch (const SQLiteError &error) {
            if (untrusted && (error.code() & 0xFF) == SQLITE_TOOBIG)
                throw SQLiteError(error.code(), UntrustedStatement::parameterTooLongMessage(index));
            throw;
        }
    }

    QueryResult result;
    // An estimate of the reply, compared with byteBudget: column names, text bytes, and for a blob
    // the length of its placeholder.
    std::size_t replyBytes = 0;
    const int columnCount = sqlite3_column_count(statement.get());
    result.columns.reserve(static_cast<std::size_t>(columnCount));
    for (int column = 0; column < columnCount; ++column) {
        const char *name = sqlite3_column_name(statement.get(), column);
        result.columns.push_back(name ? platform::repairedUTF8(name) : std::string());
        replyBytes += result.columns.back().size();
    }

    // Without a budget of its own, the statement keeps to its thread's read limit, if any.
    ReadLimit *const readLimit = byteBudget ? nullptr : ReadLimit::current();
    // This statement's text and blob bytes not yet passed to readLimit->count().
    std::size_t limitedBytes = 0;
    int stepped;
    std::size_t heldBytes = 0;
    bool budgetUsedUp = false;
    while ((stepped = sqlite3_step(statement.get())) == SQLITE_ROW) {
        // A row is stepped before the limits are checked, so truncated means a further row
        // existed: with limit 2 and exactly 2 rows, the third step returns SQLITE_DONE and
        // truncated stays false.
        if (static_cast<std::int64_t>(result.rows.size()) >= limit || budgetUsedUp) {
            if (readLimit)
                readLimit->count(limitedBytes);
            result.truncated = true;
            return result;
        }
        std::vector<SQLValue> row;
        row.reserve(static_cast<std::size_t>(columnCount));
        for (int column = 0; column < columnCount; ++column) {
            if (byteBudget) {
                // Looked at before the value is copied (a zeroblob is not even expanded yet), so a
                // row of many huge values never sits in memory.
                const int type = sqlite3_column_type(statement.get(), column);
                if (type == SQLITE_TEXT || type == SQLITE_BLOB) {
                    heldBytes += static_cast<std::size_t>(sqlite3_column_bytes(statement.get(), column));
                    if (heldBytes > maxHeldBytes) {
                        // If even the first row is too large nothing can be returned, so it fails;
                        // otherwise the rows so far come back truncated.
                        if (result.rows.empty())
                            throw SQLiteError(SQLITE_TOOBIG, kRowTooLargeMessage);
                        result.truncated = true;
                        return result;
                    }
                }
            }
            row.push_back(columnValue(statement.get(), column));
            if (const std::string *text = row.back().ifText()) {
                replyBytes += text->size();
                limitedBytes += text->size();
            } else if (const SQLValue::Blob *blob = row.back().ifBlob()) {
                // Example: a 1000-byte blob adds 4 + 13 = 17 bytes to the reply but 1000 to the
                // read limit.
                replyBytes += std::to_string(blob->size()).size() + kBlobPlaceholderSize;
                limitedBytes += blob->size();
            }
        }
        // Compared with this statement's bytes alone, once per whole row. Example: with a limit of
        // 100 and rows of 60 bytes, the second row makes 120, which is counted; refuse throws,
        // while stop keeps that row, zeroes the pending count and ends at the next row.
        if (readLimit && limitedBytes > readLimit->bytes()) {
            readLimit->count(limitedBytes);
            if (readLimit->beyond() == ReadLimit::Beyond::refuse)
                throw ReadLimitError(limitedBytes, readLimit->bytes());
            limitedBytes = 0;
            budgetUsedUp = true;
        }
        result.rows.push_back(std::move(row));
        // Checked after the row is kept, so the row that passes the reply budget is returned and
        // the next one ends the statement.
        budgetUsedUp = budgetUsedUp || (byteBudget && replyBytes > *byteBudget);
    }
    if (readLimit)
        readLimit->count(limitedBytes);
    if (stepped != SQLITE_DONE)
        throw failure(stepped, false);
    return result;
}

// SQLITE_TRANSIENT makes SQLite copy the bytes, so the value need not outlive the statement.
void SQLiteConnection::bind(const SQLValue &value, int index, sqlite3_stmt *statement)
{
    int result = SQLITE_OK;
    switch (value.kind()) {
    case SQLValue::Kind::integer:
        result = sqlite3_bind_int64(statement, index, *value.ifInteger());
        break;
    case SQLValue::Kind::real:
        result = sqlite3_bind_double(statement, index, *value.ifReal());
        break;
    case SQLValue::Kind::text:
        // Up to the first NUL, as SQL text always ends there.
        result = sqlite3_bind_text(statement, index, value.ifText()->c_str(), -1, SQLITE_TRANSIENT);
        break;
    case SQLValue::Kind::blob: {
        // A null pointer would bind NULL; an empty blob must stay a blob.
        static const std::uint8_t empty = 0;
        const SQLValue::Blob &bytes = *value.ifBlob();
        result = sqlite3_bind_blob64(statement, index, bytes.empty() ? &empty : bytes.data(),
                                     static_cast<sqlite3_uint64>(bytes.size()), SQLITE_TRANSIENT);
        break;
    }
    case SQLValue::Kind::null:
        result = sqlite3_bind_null(statement, index);
        break;
    }
    if (result != SQLITE_OK)
        throw SQLiteError(result, sqlite3_errmsg(m_handle));
}

} // namespace quillbrook
