// Payment orders on the large sample database (500,000 transactions over 10 years and 40 accounts;
// the payments table holds the sample's orders). The operation runs next to its floor: the same
// statements with the same arguments, stepped on a bare SQLCipher handle opened on the same data
// with the same flags and key, every column read, so the difference is what the operation adds
// (taking the object, checking the live file, copying the catalog, building SQL, the authorizer,
// decoding blobs and building records).
//
// The database is written once and kept beside this program (PaymentsBench-large.sqlite); delete
// it to write it anew. Every benchmark runs once before timing, so the page cache is warm.

#include "core/Catalog.h"
#include "core/MoneyMoneyDatabase.h"
#include "core/Payments.h"
#include "core/SQLiteConnection.h"
#include "fixtures/MoneyMoneyFixture.h"

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
namespace fx = quillbrook::fixtures;
using namespace quillbrook;
using namespace std::chrono_literals;

fs::path largeDatabase()
{
    static const fs::path path = [] {
        const fs::path file = fs::read_symlink("/proc/self/exe").parent_path() / "PaymentsBench-large.sqlite";
        const fx::FixtureOptions options = fx::FixtureOptions::large();
        bool fresh = fs::exists(file);
        if (fresh) {
            try {
                const auto connection = SQLiteConnection::open(file.string(), options.password);
                fresh = connection->query("SELECT count(*) FROM transactions").rows.at(0).at(0).intValue() ==
                            static_cast<std::int64_t>(fx::transactionCount(options)) &&
                        connection->query("SELECT count(*) FROM payments").rows.at(0).at(0).intValue() ==
                            static_cast<std::int64_t>(fx::kPaymentCount);
            } catch (const std::exception &) {
                fresh = false;
            }
        }
        if (!fresh)
            fx::writeDatabase(file.string(), options);
        return file;
    }();
    return path;
}

// One statement prepared once on the bare handle, run to the end with every column read.
class BareStatement {
public:
    BareStatement(sqlite3 *handle, const std::string &sql, std::vector<SQLValue> arguments)
        : m_arguments(std::move(arguments))
    {
        if (sqlite3_prepare_v2(handle, sql.c_str(), -1, &m_statement, nullptr) != SQLITE_OK)
            throw std::runtime_error(sqlite3_errmsg(handle));
    }
    ~BareStatement() { sqlite3_finalize(m_statement); }
    BareStatement(const BareStatement &) = delete;
    BareStatement &operator=(const BareStatement &) = delete;

    // The number of rows.
    int run()
    {
        sqlite3_reset(m_statement);
        int index = 0;
        for (const auto &argument : m_arguments) {
            ++index;
            if (const auto *integer = argument.ifInteger())
                sqlite3_bind_int64(m_statement, index, *integer);
            else if (const auto *text = argument.ifText())
                sqlite3_bind_text(m_statement, index, text->c_str(), -1, SQLITE_TRANSIENT);
            else
                throw std::logic_error("only integers and texts are bound here");
        }
        int rows = 0;
        const int columns = sqlite3_column_count(m_statement);
        while (sqlite3_step(m_statement) == SQLITE_ROW) {
            ++rows;
            for (int column = 0; column < columns; ++column) {
                switch (sqlite3_column_type(m_statement, column)) {
                case SQLITE_INTEGER:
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
                benchmark::DoNotOptimize(sqlite3_column_bytes(m_statement, column));
            }
        }
        return rows;
    }

private:
    sqlite3_stmt *m_statement = nullptr;
    std::vector<SQLValue> m_arguments;
};

// The database object under test, a bare handle beside it and the catalog, shared by all benchmarks.
struct Setup {
    std::shared_ptr<MoneyMoneyDatabase> database;
    sqlite3 *bare = nullptr;
    Catalog catalog;

    static Setup &shared()
    {
        static Setup setup = [] {
            const fs::path live = largeDatabase();
            const fs::path snapshots = fs::temp_directory_path() / "quillbrook-bench-snapshots";
            auto database = MoneyMoneyDatabase::create(
                [] { return AccountAccess::all(); }, SnapshotManager(MoneyMoneyLocation{live}, snapshots), 1h, [] {
                    return std::vector<PasswordLookup>{
                        [] { return std::optional<PasswordCandidate>(PasswordCandidate{fx::kDefaultPassword}); }};
                });
            // The flags and URI parameters the database object opens its snapshots with.
            sqlite3 *bare = nullptr;
            const std::string uri = "file:" + live.string() + "?mode=ro&immutable=1";
            if (sqlite3_open_v2(uri.c_str(), &bare, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX,
                                nullptr) != SQLITE_OK)
                throw std::runtime_error("cannot open " + live.string());
            const std::string key = fx::kDefaultPassword;
            sqlite3_key_v2(bare, "main", key.data(), static_cast<int>(key.size()));
            Catalog catalog = Catalog::load(*SQLiteConnection::open(live.string(), fx::kDefaultPassword));
            return Setup{std::move(database), bare, std::move(catalog)};
        }();
        return setup;
    }
};

struct PaymentsCase {
    std::vector<PaymentType> types = {};
    std::vector<std::string> accounts = {};
    std::optional<Day> from = {};
    std::optional<Day> to = {};
    std::optional<std::string> text = {};
    bool details = false;
    std::int64_t limit = 50;
    std::int64_t offset = 0;
};

const PaymentsCase kFirstPage{};
const PaymentsCase kFirstPageDetails{.details = true};
const PaymentsCase kTextAndAccount{.accounts = {"Girokonto"}, .text = "Miete"};

void paymentsOperation(benchmark::State &state, const PaymentsCase &c)
{
    auto &setup = Setup::shared();
    PaymentPage page = setup.database->payments(c.types, c.accounts, c.from, c.to, c.text, c.details, c.limit, c.offset);
    for (auto _ : state) {
        page = setup.database->payments(c.types, c.accounts, c.from, c.to, c.text, c.details, c.limit, c.offset);
        benchmark::DoNotOptimize(page);
    }
    state.counters["total"] = static_cast<double>(page.total);
    state.counters["rows"] = static_cast<double>(page.payments.size());
}

// The count and page statements, and the template-group statement when the page needs it.
void paymentsFloor(benchmark::State &state, const PaymentsCase &c)
{
    auto &setup = Setup::shared();
    const PaymentQuery query(c.types, setup.catalog.accountScope(c.accounts), c.from, c.to, c.text);
    BareStatement count(setup.bare, query.countStatement(), query.arguments);
    BareStatement page(setup.bare, query.pageStatement(), query.pageArguments(c.limit, c.offset));
    BareStatement groups(setup.bare, PaymentColumns::templateGroupsStatement, {});
    const bool needsGroups = PaymentColumns::needsTemplateGroups(
        SQLiteConnection::open(largeDatabase().string(), fx::kDefaultPassword)
            ->query(query.pageStatement(), query.pageArguments(c.limit, c.offset))
            .rows);
    count.run();
    page.run();
    groups.run();
    for (auto _ : state) {
        benchmark::DoNotOptimize(count.run());
        benchmark::DoNotOptimize(page.run());
        if (needsGroups)
            benchmark::DoNotOptimize(groups.run());
    }
    state.counters["groups"] = needsGroups ? 1 : 0;
}

// Between the two: the same statements through SQLiteConnection::query (prepared at every call,
// under the access policy, rows copied into SQLValue cells), without the object, catalog or records.
void paymentsOnConnection(benchmark::State &state, const PaymentsCase &c)
{
    auto &setup = Setup::shared();
    const PaymentQuery query(c.types, setup.catalog.accountScope(c.accounts), c.from, c.to, c.text);
    const auto connection = SQLiteConnection::open(largeDatabase().string(), fx::kDefaultPassword);
    const auto pageArguments = query.pageArguments(c.limit, c.offset);
    for (auto _ : state) {
        QueryResult total = connection->query(query.countStatement(), query.arguments);
        QueryResult rows = connection->query(query.pageStatement(), pageArguments);
        benchmark::DoNotOptimize(total);
        if (PaymentColumns::needsTemplateGroups(rows.rows)) {
            QueryResult groups = connection->query(PaymentColumns::templateGroupsStatement);
            benchmark::DoNotOptimize(groups);
        }
        benchmark::DoNotOptimize(rows);
    }
}

BENCHMARK_CAPTURE(paymentsOperation, FirstPage, kFirstPage)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(paymentsOnConnection, FirstPage, kFirstPage)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(paymentsFloor, FirstPage, kFirstPage)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(paymentsOperation, FirstPageDetails, kFirstPageDetails)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(paymentsOperation, TextAndAccount, kTextAndAccount)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(paymentsOnConnection, TextAndAccount, kTextAndAccount)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(paymentsFloor, TextAndAccount, kTextAndAccount)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
