#pragma once

#include "database/QueryResult.h"
#include "database/SQLValue.h"

#include <chrono>
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace quillbrook {

namespace platform {
class LocalizedCollator;
}

class DatabaseKey;

// One keyed, read-only, query-only SQLCipher connection on a snapshot file, guarded by
// AccessPolicy. Shared by reference: the database object and any operation still running a
// query may hold it at once; the handle closes when the last holder lets go.
//
// Not thread-safe (opened without SQLite's mutex): use it from one thread at a time.
class SQLiteConnection {
public:
    enum class Mode { readOnly };

    // The row limit that means "no limit".
    static constexpr std::int64_t noLimit = std::numeric_limits<std::int64_t>::max();
    // Longest text or blob any statement may produce (SQLITE_LIMIT_LENGTH), so a statement such
    // as randomblob() with a huge size fails with code 18 instead of exhausting memory.
    static constexpr int maxValueLength = 64 * 1024 * 1024;
    // The most bytes of texts and blobs a statement with a byte budget may hold at once.
    static constexpr std::size_t maxHeldBytes = 64 * 1024 * 1024;
    // Largest page cache of one connection. A snapshot never changes, so its pages are decrypted
    // once and then served from the cache; SQLCipher ignores mmap_size for encrypted files.
    static constexpr std::int64_t maxPageCacheBytes = 256 * 1024 * 1024;

    // Opens `path` read-only and immutable, keys it with `key` (all its bytes, NUL bytes
    // included; the key never appears in SQL text or an error message), proves the key with a
    // read of the schema (a wrong key fails with code 26), sizes the page cache to hold the whole
    // file (up to maxPageCacheBytes), registers the collation "LOCALIZED", reads
    // "PRAGMA user_version", makes the connection query-only and installs AccessPolicy.
    // Throws SQLiteError; on failure nothing stays open.
    static std::shared_ptr<SQLiteConnection> open(const std::string &path, const std::string &key,
                                                  Mode mode = Mode::readOnly);
    // The same, keyed with a raw key when `key` holds one, else with its password.
    static std::shared_ptr<SQLiteConnection> open(const std::string &path, const DatabaseKey &key,
                                                  Mode mode = Mode::readOnly);

    // The page cache in KiB (what "PRAGMA cache_size" takes, negated) for a file of `fileSize`
    // bytes: the whole file with the cache's own bookkeeping, at least SQLite's default and at
    // most maxPageCacheBytes.
    static std::int64_t pageCacheKibibytes(std::uintmax_t fileSize);

    ~SQLiteConnection();
    SQLiteConnection(const SQLiteConnection &) = delete;
    SQLiteConnection &operator=(const SQLiteConnection &) = delete;

    // Runs exactly one statement (text up to its first NUL; trailing blanks and ";" allowed)
    // with `arguments` bound to parameters 1, 2, ... in order, and returns at most `limit` rows
    // (`truncated` set when the statement had more; a limit of 0 or less returns no row).
    //
    // `timeBudget` bounds the time the statement may take, its preparation included, and marks it
    // as written by an agent: when it is used up, the statement ends with SQLiteError code 9
    // (SQLITE_INTERRUPT, "interrupted") and the connection stays usable. Without a budget a statement runs to its end. A statement
    // with a budget runs within the bounds of UntrustedStatement; when it needs more memory than
    // they allow, or its program more operations, it fails with code 7 and a message saying which.
    //
    // `byteBudget` bounds the size of a result, for statements written by agents: once the column
    // names and the values read take more than it in a reply (texts by their bytes, blobs by their
    // "<blob N bytes>" placeholder), reading stops after that row and `truncated` is set when the
    // statement had more rows. The texts and blobs held stay within maxHeldBytes as well: reading
    // stops before a value that would pass it (`truncated` set), or fails with code 18 when that
    // value is in the first row. Without `byteBudget` the statement keeps to its thread's
    // ReadLimit, if one is set: it ends after the row that passes it (`truncated` set) or fails
    // with ReadLimitError, as the limit says.
    //
    // Throws SQLiteError: SQLite's code and message; code 23 when AccessPolicy refuses the
    // statement, 21 "only a single statement is allowed" when more than blanks or ";" follow the
    // first statement, EmptyStatementError (code 0) when the text holds no statement (only blanks,
    // comments or ";"), 25 for more arguments than parameters. Throws CancellationError when the
    // thread's OperationStop is asked to stop before or while the statement runs.
    QueryResult query(const std::string &sql, const std::vector<SQLValue> &arguments = {},
                      std::int64_t limit = noLimit,
                      std::optional<std::chrono::milliseconds> timeBudget = std::nullopt,
                      std::optional<std::size_t> byteBudget = std::nullopt);

    // "PRAGMA user_version" as read at open; 0 when that gave no integer.
    std::int64_t userVersion() const { return m_userVersion; }

private:
    SQLiteConnection();

    void execute(const std::string &sql);
    void bind(const SQLValue &value, int index, sqlite3_stmt *statement);
    void registerLocalizedCollation();
    void close();

    sqlite3 *m_handle = nullptr;
    std::int64_t m_userVersion = 0;
    // Read once: a snapshot never changes.
    std::map<int, std::string> m_deniedTrees;
    // The collation's own ICU collator; outlives the handle (closed first in the destructor).
    std::unique_ptr<platform::LocalizedCollator> m_collator;
};

} // namespace quillbrook
