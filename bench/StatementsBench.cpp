// Bank statements on the large sample home (500,000 transactions over 10 years and 40 accounts,
// the sample statement rows and their files). Each operation runs next to its floor:
// - the list next to its count and page statements on a plain connection to the same database;
// - the text of a 100-page PDF next to poppler reading the same pages of the same file.
// The difference is what the operation adds (taking the object, checking the live file, copying
// the catalog, building SQL, mapping rows and checking files; resolving and checking the path,
// trimming and counting characters).
//
// The home is written once and kept beside this program (StatementsBench-home); delete it to write
// it anew. The statement files are rewritten at each start, the 100-page PDF in place of the
// sample's long statement. Every benchmark runs once before timing, so caches are warm.

#include "BenchSupport.h"
#include "banking/Catalog.h"
#include "banking/Statements.h"
#include "database/AccountAccess.h"
#include "database/MoneyMoneyDatabase.h"
#include "database/SQLiteConnection.h"
#include "fixtures/MoneyMoneyFixture.h"
#include "support/PdfWriter.h"

#include <benchmark/benchmark.h>
#include <poppler/cpp/poppler-document.h>
#include <poppler/cpp/poppler-page.h>

#include <filesystem>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
namespace fx = quillbrook::fixtures;
using namespace quillbrook;

constexpr int kLongPages = 100;

// 60 lines of about 75 characters: a dense statement page.
std::string longPage(int page)
{
    std::string text = "Kontoauszug Seite " + std::to_string(page) + " von " + std::to_string(kLongPages);
    for (int line = 1; line < 60; ++line)
        text += "\n2026-06-" + std::to_string(10 + line % 20) + " Lastschrift Stadtwerke Berlin Abschlag Beleg " +
                std::to_string(100000 + page * 100 + line) + " -84,00 EUR";
    return text;
}

// Replaces the file of statement::large in `home` by a 100-page PDF and returns its path.
std::string writeLongStatement(const fs::path &home)
{
    std::string longPdf;
    for (const auto &fact : fx::kStatements) {
        if (fact.id == fx::statement::large)
            longPdf = fx::statementsFolder(home.string()) + "/" + fact.directory + "/" + fact.filename;
    }
    std::vector<std::string> pages;
    for (int page = 1; page <= kLongPages; ++page)
        pages.push_back(longPage(page));
    support::writePdf(longPdf, pages);
    return longPdf;
}

// The database object under test and a plain connection beside it, shared by all benchmarks.
struct Setup : bench::DatabaseSetup {
    explicit Setup(const fs::path &home)
        : DatabaseSetup(fx::databasePath(home.string())), longPdf(writeLongStatement(home))
    {
    }

    // The file of statement::large, replaced by a 100-page PDF.
    std::string longPdf;
};

Setup &shared()
{
    static Setup setup(bench::cachedHome("StatementsBench-home", fx::FixtureOptions::large()));
    return setup;
}

struct ListCase {
    std::vector<std::string> accounts;
    std::optional<std::string> text;
};

const ListCase kEverything{};
const ListCase kTextAndAccount{.accounts = {"Girokonto"}, .text = "Kontoauszug 2026"};

void listOperation(benchmark::State &state, const ListCase &c)
{
    auto &setup = shared();
    StatementPage page = setup.database->statements(c.accounts, std::nullopt, std::nullopt, c.text, 50, 0);
    for (auto _ : state) {
        page = setup.database->statements(c.accounts, std::nullopt, std::nullopt, c.text, 50, 0);
        benchmark::DoNotOptimize(page);
    }
    state.counters["total"] = static_cast<double>(page.total);
    state.counters["rows"] = static_cast<double>(page.statements.size());
}

// The count and page statements of the list, built once, run as they are.
void listFloor(benchmark::State &state, const ListCase &c)
{
    auto &setup = shared();
    const StatementQuery query(setup.catalog, c.accounts, std::nullopt, std::nullopt, c.text);
    const std::vector<SQLValue> pageArguments = query.pageArguments(50, 0);
    setup.connection->query(query.count, query.arguments);
    setup.connection->query(query.page, pageArguments);
    for (auto _ : state) {
        QueryResult total = setup.connection->query(query.count, query.arguments);
        QueryResult rows = setup.connection->query(query.page, pageArguments);
        benchmark::DoNotOptimize(total);
        benchmark::DoNotOptimize(rows);
    }
}

void textOperation(benchmark::State &state, int budget)
{
    auto &setup = shared();
    StatementText text = setup.database->statementText(fx::statement::large, 1, std::nullopt, budget);
    for (auto _ : state) {
        text = setup.database->statementText(fx::statement::large, 1, std::nullopt, budget);
        benchmark::DoNotOptimize(text);
    }
    state.counters["pages"] = static_cast<double>(text.pages.size());
}

// Poppler alone: open the file and extract, in the same layout mode, the pages that the operation
// extracts with this budget (those it returns and the one that ran over).
void textFloor(benchmark::State &state, int budget)
{
    auto &setup = shared();
    const StatementText read = setup.database->statementText(fx::statement::large, 1, std::nullopt, budget);
    const int pageCount = static_cast<int>(read.pages.size()) + (read.nextPage ? 1 : 0);
    const auto extract = [&] {
        const std::unique_ptr<poppler::document> document(poppler::document::load_from_file(setup.longPdf));
        if (!document)
            throw std::runtime_error("poppler cannot open " + setup.longPdf);
        std::size_t bytes = 0;
        for (int index = 0; index < pageCount; ++index) {
            const std::unique_ptr<poppler::page> page(document->create_page(index));
            const poppler::byte_array text =
                page->text(poppler::rectf(), poppler::page::non_raw_non_physical_layout).to_utf8();
            bytes += text.size();
        }
        return bytes;
    };
    std::size_t bytes = extract();
    for (auto _ : state) {
        bytes = extract();
        benchmark::DoNotOptimize(bytes);
    }
    state.counters["pages"] = static_cast<double>(pageCount);
    state.counters["bytes"] = static_cast<double>(bytes);
}

} // namespace

BENCHMARK_CAPTURE(listOperation, firstPage, kEverything)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(listFloor, firstPage, kEverything)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(listOperation, textAndAccount, kTextAndAccount)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(listFloor, textAndAccount, kTextAndAccount)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(textOperation, allPages, std::numeric_limits<int>::max())->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(textFloor, allPages, std::numeric_limits<int>::max())->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(textOperation, toolBudget, 50000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(textFloor, toolBudget, 50000)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
