// Payment orders on the large sample database (500,000 transactions over 10 years and 40 accounts;
// the payments table holds the sample's orders). The operation runs next to its floor: the same
// statements with the same arguments, stepped on a bare SQLCipher handle opened on the same data
// with the same flags and key, every column read, so the difference is what the operation adds
// (taking the object, checking the live file, copying the catalog, building SQL, the authorizer,
// decoding blobs and building records).
//
// The database is written once and kept beside this program (PaymentsBench-large.sqlite); delete
// it to write it anew. Every benchmark runs once before timing, so the page cache is warm.

#include "BenchSupport.h"
#include "banking/Catalog.h"
#include "banking/Payments.h"
#include "database/MoneyMoneyDatabase.h"
#include "database/SQLiteConnection.h"
#include "fixtures/MoneyMoneyFixture.h"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
namespace fx = quillbrook::fixtures;
using namespace quillbrook;

fs::path largeDatabase()
{
    static const fs::path path = bench::cachedDatabase("PaymentsBench-large.sqlite", fx::FixtureOptions::large());
    return path;
}

using bench::BareStatement;

// The database object under test, a bare handle beside it and the catalog, shared by all benchmarks.
struct Setup : bench::DatabaseSetup {
    Setup() : DatabaseSetup(largeDatabase()), bare(bench::bareSnapshotConnection(largeDatabase())) {}

    support::BareConnection bare;
};

Setup &shared()
{
    static Setup setup;
    return setup;
}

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
    auto &setup = shared();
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
    auto &setup = shared();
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
    auto &setup = shared();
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
