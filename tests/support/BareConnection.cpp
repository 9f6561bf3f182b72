/*
 * Wraps one raw SQLite handle: the constructor opens and keys it, rows prepares, steps and copies
 * every column as text, value takes the first cell of rows, and the destructor closes the handle.
 * Moving leaves the source with a null handle, so only one object closes it.
 */
#include "support/BareConnection.h"

#include <stdexcept>
#include <utility>

namespace quillbrook::support {

BareConnection::BareConnection(const std::string &path, const std::string &password, int flags)
{
    // SQLite usually hands back a handle even when opening fails, so it is closed before the
    // throw.
    if (sqlite3_open_v2(path.c_str(), &m_db, flags, nullptr) != SQLITE_OK) {
        sqlite3_close_v2(m_db);
        throw std::runtime_error("cannot open " + path);
    }
    sqlite3_key(m_db, password.data(), static_cast<int>(password.size()));
}

BareConnection::~BareConnection() { sqlite3_close_v2(m_db); }

BareConnection::BareConnection(BareConnection &&other) noexcept : m_db(std::exchange(other.m_db, nullptr)) {}

int BareConnection::exec(const std::string &sql) { return sqlite3_exec(m_db, sql.c_str(), nullptr, nullptr, nullptr); }

std::vector<std::vector<std::string>> BareConnection::rows(const std::string &sql, int *error)
{
    std::vector<std::vector<std::string>> result;
    sqlite3_stmt *statement = nullptr;
    int code = sqlite3_prepare_v2(m_db, sql.c_str(), -1, &statement, nullptr);
    // When preparing fails the statement is null, the loop is skipped, and code keeps the prepare
    // error for the checks below.
    while (statement && (code = sqlite3_step(statement)) == SQLITE_ROW) {
        std::vector<std::string> row;
        for (int i = 0; i < sqlite3_column_count(statement); ++i) {
            const auto *text = reinterpret_cast<const char *>(sqlite3_column_text(statement, i));
            // The length from sqlite3_column_bytes keeps values that hold zero bytes whole.
            row.emplace_back(text ? std::string(text, static_cast<std::size_t>(sqlite3_column_bytes(statement, i)))
                                  : "NULL");
        }
        result.push_back(std::move(row));
    }
    sqlite3_finalize(statement);
    if (error)
        *error = code == SQLITE_DONE ? SQLITE_OK : code;
    else if (code != SQLITE_DONE)
        throw std::runtime_error(std::string(sqlite3_errmsg(m_db)) + " in: " + sql);
    return result;
}

std::string BareConnection::value(const std::string &sql)
{
    const auto result = rows(sql);
    if (result.empty() || result[0].empty())
        throw std::runtime_error("no value: " + sql);
    return result[0][0];
}

} // namespace quillbrook::support
