#pragma once

// What the benchmarks share: sample databases written once and kept beside the program, the
// database object under test, and the floors it runs next to (a plain connection to the same
// data, or a bare SQLCipher handle opened the way the object opens its snapshots).

#include "banking/Catalog.h"
#include "database/MoneyMoneyDatabase.h"
#include "database/SQLValue.h"
#include "database/SQLiteConnection.h"
#include "fixtures/MoneyMoneyFixture.h"
#include "support/BareConnection.h"

#include <sqlite3.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace quillbrook::bench {

// The folder of this program: what a benchmark writes once is kept there.
std::filesystem::path programFolder();

// The sample database written with `options` as `name` beside this program. It is written once
// and kept while it holds the transactions and payment orders these options give; delete it to
// write it anew.
std::filesystem::path cachedDatabase(const std::string &name, const fixtures::FixtureOptions &options);

// The same for a whole sample home (database and statement files) in the folder `name` beside
// this program; the statement files are written anew at every call.
std::filesystem::path cachedHome(const std::string &name, const fixtures::FixtureOptions &options);

// The snapshot folder of database objects that need no folder of their own.
std::filesystem::path sharedSnapshotFolder();

// The database object under test over `live` (sharing every account, with the fixture's
// password) and, beside it, a plain connection to the same file and the catalog read on it.
struct DatabaseSetup {
    explicit DatabaseSetup(const std::filesystem::path &live,
                           const std::filesystem::path &snapshots = sharedSnapshotFolder());

    std::shared_ptr<MoneyMoneyDatabase> database;
    std::shared_ptr<SQLiteConnection> connection;
    Catalog catalog;
};

// A bare SQLCipher handle on `live` with the flags and URI parameters the database object opens
// its snapshots with, keyed with the fixture's password.
support::BareConnection bareSnapshotConnection(const std::filesystem::path &live);

// One statement prepared once on a bare handle, run to the end with every column read.
class BareStatement {
public:
    // Binds integers and texts only.
    BareStatement(const support::BareConnection &connection, const std::string &sql, std::vector<SQLValue> arguments);
    ~BareStatement();
    BareStatement(const BareStatement &) = delete;
    BareStatement &operator=(const BareStatement &) = delete;

    // The number of rows.
    int run();

private:
    sqlite3_stmt *m_statement = nullptr;
    std::vector<SQLValue> m_arguments;
};

// A million numbered rows (`r(i)`) for a statement to call a function on once a row; put it before
// the statement's SELECT.
inline constexpr const char *kMillionRows =
    "WITH RECURSIVE r(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM r WHERE i < 1000000) ";

// An empty in-memory database with our linear-time functions installed, or with SQLite's own.
sqlite3 *openMemoryDatabase(bool linearFunctions);

} // namespace quillbrook::bench
