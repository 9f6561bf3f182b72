#pragma once

#include <sqlite3.h>

#include <string>
#include <vector>

namespace quillbrook::support {

// A keyed SQLCipher handle with nothing of ours between (no access policy, no value conversion):
// for reading what the fixture generator wrote, for changing a copy of a sample database, and for
// the floors of the benchmarks. Needs no test framework.
class BareConnection {
public:
    // Opens `path` (a URI with SQLITE_OPEN_URI among `flags`) and keys it with `password`. Throws
    // std::runtime_error when SQLite cannot open it; a wrong key shows at the first statement.
    BareConnection(const std::string &path, const std::string &password, int flags = SQLITE_OPEN_READONLY);
    ~BareConnection();
    BareConnection(BareConnection &&other) noexcept;
    BareConnection(const BareConnection &) = delete;
    BareConnection &operator=(const BareConnection &) = delete;
    BareConnection &operator=(BareConnection &&) = delete;

    sqlite3 *handle() const { return m_db; }

    // Runs `sql` (statements whose rows nobody reads) and returns SQLite's result code.
    int exec(const std::string &sql);

    // The rows of a statement, every value as text ("NULL" for NULL). When it fails: its SQLite
    // error code in `*error`, or without `error` a std::runtime_error.
    std::vector<std::vector<std::string>> rows(const std::string &sql, int *error = nullptr);

    // The first value of the first row; throws std::runtime_error when there is none.
    std::string value(const std::string &sql);

private:
    sqlite3 *m_db = nullptr;
};

} // namespace quillbrook::support
