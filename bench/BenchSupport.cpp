/*
 * Shared support for the benchmarks. Fixture databases and homes are cached beside the program and
 * rewritten only when a quick count check fails. DatabaseSetup opens one live file both through
 * the app's database layer and as a plain connection with its catalog. BareStatement prepares SQL
 * once and, on each run, rebinds its arguments and reads every column of every row, so the
 * measured work cannot be optimised away.
 */
#include "BenchSupport.h"

#include "database/LinearFunctions.h"
#include "support/FixtureDatabase.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <exception>
#include <stdexcept>
#include <utility>

namespace quillbrook::bench {
namespace fs = std::filesystem;
namespace fx = fixtures;

namespace {

// Whether `database` opens and holds the transactions and payment orders the fixture writes for
// `options`.
bool holdsSample(const fs::path &database, const fx::FixtureOptions &options)
{
    // A missing file is known to be stale without opening it.
    if (!fs::exists(database))
        return false;
    try {
        // A failure to open or to query, such as a wrong password or a file that is not a
        // database, throws and counts as not holding the sample, so the file is written anew.
        const auto connection = SQLiteConnection::open(database.string(), options.password);
        const auto count = [&](const char *table) {
            return connection->query(std::string("SELECT count(*) FROM ") + table).rows.at(0).at(0).intValue();
        };
        // Only the two row counts are compared; a file with the right counts but other rows is
        // kept.
        return count("transactions") == static_cast<std::int64_t>(fx::transactionCount(options)) &&
               count("payments") == static_cast<std::int64_t>(fx::kPaymentCount);
    } catch (const std::exception &) {
        return false;
    }
}

} // namespace

// Reads /proc/self/exe, so the caches live in the running binary's own folder on Linux.
fs::path programFolder() { return fs::read_symlink("/proc/self/exe").parent_path(); }

fs::path cachedDatabase(const std::string &name, const fx::FixtureOptions &options)
{
    const fs::path file = programFolder() / name;
    if (!holdsSample(file, options))
        fx::writeDatabase(file.string(), options);
    return file;
}

fs::path cachedHome(const std::string &name, const fx::FixtureOptions &options)
{
    const fs::path folder = programFolder() / name;
    // With a database that still matches, only the statement files are written again; otherwise
    // the whole home is written.
    if (holdsSample(fx::databasePath(folder.string()), options))
        fx::writeStatementFiles(folder.string());
    else
        fx::writeHome(folder.string(), options);
    return folder;
}

// One folder under the system temp directory, shared by every benchmark and run and never removed
// here.
fs::path sharedSnapshotFolder() { return fs::temp_directory_path() / "quillbrook-bench-snapshots"; }

// Two views of the same live file: the app's database with its snapshot folder, and a direct
// connection with the default password from which the catalog is loaded.
DatabaseSetup::DatabaseSetup(const fs::path &live, const fs::path &snapshots)
    : database(support::openDatabase(live, snapshots)),
      connection(SQLiteConnection::open(live.string(), fx::kDefaultPassword)),
      catalog(Catalog::load(*connection))
{
}

support::BareConnection bareSnapshotConnection(const fs::path &live)
{
    // immutable=1 tells SQLite the file never changes, so it takes no locks and checks for no
    // changes; read-only and without a mutex.
    return support::BareConnection("file:" + live.string() + "?mode=ro&immutable=1", fx::kDefaultPassword,
                                   SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX);
}

BareStatement::BareStatement(const support::BareConnection &connection, const std::string &sql,
                             std::vector<SQLValue> arguments)
    : m_arguments(std::move(arguments))
{
    // A length of -1 reads the SQL up to its terminating NUL; on failure the connection's message
    // is thrown.
    if (sqlite3_prepare_v2(connection.handle(), sql.c_str(), -1, &m_statement, nullptr) != SQLITE_OK)
        throw std::runtime_error(sqlite3_errmsg(connection.handle()));
}

BareStatement::~BareStatement() { sqlite3_finalize(m_statement); }

int BareStatement::run()
{
    // Reset so the same prepared statement can run again from the start.
    sqlite3_reset(m_statement);
    int index = 0;
    for (const auto &argument : m_arguments) {
        ++index;
        // Bind indices start at 1, hence the increment first; any argument but an integer or a
        // text throws before a step is taken.
        if (const auto *integer = argument.ifInteger())
            sqlite3_bind_int64(m_statement, index, *integer);
        else if (const auto *text = argument.ifText())
            sqlite3_bind_text(m_statement, index, text->c_str(), -1, SQLITE_TRANSIENT);
        else
            throw std::logic_error("only integers and texts are bound here");
    }
    int rows = 0;
    const int columns = sqlite3_column_count(m_statement);
    // Steps until the first result that is not a row, done or an error alike, and returns the rows
    // seen up to then.
    while (sqlite3_step(m_statement) == SQLITE_ROW) {
        ++rows;
        for (int column = 0; column < columns; ++column) {
            switch (sqlite3_column_type(m_statement, column)) {
            case SQLITE_INTEGER:
                // Each value is read with the accessor for its type and handed to DoNotOptimize,
                // so the read cannot be dropped; a NULL reads only its byte count.
                benchmark::DoNotOptimize(sqlite3_column_int64(m_statement, column));
                break;
            case SQLITE_FLOAT:
                benchmark::DoNotOptimize(sqlite3_column_double(m_statement, column));
                break;
            case SQLITE_TEXT:
                benchmark::DoNotOptimize(sqlite3_column_text(m_statement, column));
                break;
            case SQLITE_BLOB:
                benchmark::DoNotOptimize(sqlite3_column_blob(m_statement, column));
                break;
            default:
                break;
            }
            // Called after the value read, so for texts it gives the length of the text just
            // fetched.
            benchmark::DoNotOptimize(sqlite3_column_bytes(m_statement, column));
        }
    }
    return rows;
}

sqlite3 *openMemoryDatabase(bool linearFunctions)
{
    // The caller owns the handle and has to close it.
    sqlite3 *handle = nullptr;
    if (sqlite3_open(":memory:", &handle) != SQLITE_OK)
        throw std::runtime_error("cannot open an in-memory database");
    // The linear functions are installed only when asked for.
    if (linearFunctions)
        LinearFunctions::install(handle);
    return handle;
}

} // namespace quillbrook::bench
