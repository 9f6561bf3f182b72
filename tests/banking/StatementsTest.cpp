/*
 * Tests listing MoneyMoney statements and reading the text of their PDFs through the database's
 * statements and statementText calls, and also the path mapper StatementColumns::path and the JSON
 * form of the records. A sample home with its statement files and an untyped database file are
 * written once for the tests that only read them. Tests that change files build an OwnHome in a
 * temporary folder. List tests cover order, fields, filters, paging and restricted access. Text
 * tests cover page ranges, the character budget that splits reading into portions, errors in the
 * order the checks run, files as they are at call time, a PDF that keeps the reader busy, and
 * symbolic links around the Statements folder.
 */
#include "banking/Statements.h"

#include "banking/ResolutionError.h"
#include "banking/StatementError.h"
#include "database/AccountAccess.h"
#include "database/MoneyMoneyDatabase.h"
#include "fixtures/MoneyMoneyFixture.h"
#include "support/PdfWriter.h"
#include "support/Records.h"
#include "support/SharedDatabaseTest.h"
#include "support/TemporaryFolder.h"
#include "support/ThrownBy.h"
#include "tools/RecordJson.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <future>
#include <iostream>
#include <thread>
#include <ostream>
#include <set>
#include <string>
#include <vector>

namespace quillbrook {

using tools::recordJson;

// Failure messages show records as their JSON.
[[maybe_unused]] static void PrintTo(const Statement &statement, std::ostream *os)
{
    *os << recordJson(statement).dump();
}
// These overloads stay in the records' namespace, outside the unnamed one, so gtest's printer
// finds them by argument-dependent lookup.
[[maybe_unused]] static void PrintTo(const StatementText &text, std::ostream *os) { *os << recordJson(text).dump(); }
// An error prints as its description text rather than its bytes.
[[maybe_unused]] static void PrintTo(const StatementError &error, std::ostream *os) { *os << error.description(); }

namespace {

namespace fs = std::filesystem;
namespace fx = fixtures;
namespace st = fixtures::statement;
using Ids = std::vector<std::int64_t>;

using support::dayOf;
using support::kCardsGroupUuid;
using support::kGiroUuid;
using support::thrownBy;

// Character budget for statementText. The three-page statement fits whole within it, while the
// large fixture statement needs two portions of it.
constexpr int kBudget = 50000;

// Ids in the page's own order, so comparisons check the order as well as the set.
Ids idsOf(const StatementPage &page)
{
    Ids ids;
    for (const auto &statement : page.statements)
        ids.push_back(statement.id);
    return ids;
}

// Page numbers of the returned pages in order, used to check which pages a read covered.
std::vector<int> pageNumbers(const StatementText &text)
{
    std::vector<int> numbers;
    for (const auto &page : text.pages)
        numbers.push_back(page.page);
    return numbers;
}

// Characters of the fixture's page texts: they hold neither combining marks nor CR LF, so every
// code point is one character.
int characters(const std::string &text)
{
    // Counts every byte that is not a UTF-8 continuation byte (10xxxxxx), so each code point
    // counts once; for example, the two bytes of "ü" count as one character.
    int count = 0;
    for (const unsigned char c : text)
        count += (c & 0xC0) != 0x80;
    return count;
}

// Statement pages are numbered from 1 and the fixture's list from 0; at() throws for a page the
// fixture lacks.
std::string pageText(std::int64_t id, int page) { return fx::statementPages(id).at(static_cast<std::size_t>(page - 1)); }

// The sample home (database and statement files) and a database file of the untyped variant,
// written once for all tests that only read them; tests that change files make their own home.
class StatementsTest : public support::SharedDatabaseTest<StatementsTest> {
protected:
    // Runs once before the suite's first test. The untyped variant gets only a database file, with
    // its parent folder made first and no Statements folder written, so none of its statements has
    // a file.
    static void SetUpTestSuite()
    {
        makeFolder("quillbrook-statements");
        writeSampleHome("home", support::sampleOptions());
        fs::create_directories(untypedDatabase().parent_path());
        fx::writeDatabase(untypedDatabase().string(), {.transactions = 0, .untypedColumns = true});
    }

    // Paths are built from the suite's folder, and the untyped database lies at
    // untyped/Database/MoneyMoney.sqlite.
    static fs::path home() { return s_folder / "home"; }
    static fs::path untypedDatabase() { return s_folder / "untyped" / "Database" / "MoneyMoney.sqlite"; }
    // The Statements folder of a home, which defaults to the shared one.
    static std::string statements(const fs::path &base = home()) { return fx::statementsFolder(base.string()); }

    // Opens a home's database, with every account shared unless an access is given.
    static std::shared_ptr<MoneyMoneyDatabase> openHome(const fs::path &base = home(),
                                                        AccountAccess access = AccountAccess::all())
    {
        return open(fx::databasePath(base.string()), std::move(access));
    }

    // No filters, a limit of 500 (above the 15 listed statements) and offset 0, so one page holds
    // the whole list.
    static StatementPage everything(MoneyMoneyDatabase &database)
    {
        return database.statements({}, std::nullopt, std::nullopt, std::nullopt, 500, 0);
    }
};

// A home of its own, for a test that changes its files.
class OwnHome {
public:
    // m_folder is initialised before this body runs, so home() already points into the new
    // temporary folder when the sample is written.
    OwnHome() { fx::writeHome(home().string(), support::sampleOptions()); }

    fs::path folder() const { return m_folder.path(); }
    fs::path home() const { return folder() / "home"; }
    fs::path statements() const { return fx::statementsFolder(home().string()); }

private:
    // The folder that holds this test's own home.
    support::TemporaryFolder m_folder{"quillbrook-statement-home"};
};

// ---- the list -------------------------------------------------------------------------------------

TEST_F(StatementsTest, ListsEveryStatementNotDeletedNewestFirst)
{
    // Uses the shared home with every account shared and no filters.
    const StatementPage page = everything(*openHome());
    // 12 and 1 were created at the same second: the higher id first. 11 is deleted.
    EXPECT_EQ(idsOf(page), (Ids{6, 8, 15, 5, 7, 4, 16, 3, 9, 2, 10, 14, 12, 1, 13}));
    // total counts every match of the filters, not just the statements on this page.
    EXPECT_EQ(page.total, 15);
    EXPECT_EQ(page.offset, 0);
    EXPECT_FALSE(page.hasMore);
}

TEST_F(StatementsTest, EachFieldFollowsItsRow)
{
    // Expected paths are absolute, made by joining the Statements folder with the row's directory
    // and file name.
    const std::string folder = statements();
    const std::string giroFolder = folder + "/" + fx::kGiroStatementDirectory;
    // A sample of rows with a given feature each: a missing number or year, an unknown account, a
    // directory climbing out of the folder, a missing file, a symbolic link and no directory.
    const std::vector<Statement> expected = {
        {.id = 1, .accountId = 1, .account = "Girokonto", .title = "Kontoauszug 1/2026", .date = dayOf(2026, 2, 1),
         .number = "1", .year = "2026", .path = giroFolder + "/Kontoauszug_2026_001.pdf", .fileExists = true},
        // No number and no year.
        {.id = 9, .accountId = 8, .account = "Depot", .title = "Wertpapierabrechnung Kauf iShares Core MSCI World",
         .date = dayOf(2026, 3, 12), .path = folder + "/comdirect Depot/Wertpapierabrechnung_Kauf_IE00B4L5Y983_20260312.pdf",
         .fileExists = true},
        // An account the catalog does not know.
        {.id = 16, .accountId = 999, .title = "Mitteilung zum Konto", .date = dayOf(2026, 4, 15),
         .path = folder + "/Sonstiges/Mitteilung.pdf", .fileExists = true},
        // Directory "../..": the path climbs out of the folder, and a file is there.
        {.id = 13, .accountId = 3, .account = "Tagesgeld", .title = "Zinsabrechnung Tagesgeld",
         .date = dayOf(2026, 1, 2), .number = "1", .year = "2026",
         .path = fs::path(fx::moneyMoneyFolder(home().string())).parent_path().string() + "/Zinsabrechnung.pdf",
         .fileExists = true},
        {.id = 4, .accountId = 1, .account = "Girokonto", .title = "Kontoauszug 4/2026", .date = dayOf(2026, 5, 1),
         .number = "4", .year = "2026", .path = giroFolder + "/Kontoauszug_2026_004.pdf", .fileExists = false},
        // A link to a file elsewhere is listed with its own path; the file behind it exists.
        {.id = 5, .accountId = 1, .account = "Girokonto", .title = "Kontoauszug 5/2026", .date = dayOf(2026, 6, 1),
         .number = "5", .year = "2026", .path = giroFolder + "/Kontoauszug_2026_005.pdf", .fileExists = true},
        // No directory: the file lies in the folder itself.
        {.id = 15, .accountId = 2, .account = "Gemeinschaftskonto", .title = "Kontoauszug Mai 2026",
         .date = dayOf(2026, 6, 2), .number = "5", .year = "2026",
         .path = folder + "/Kontoauszug_Gemeinschaftskonto_2026_05.pdf", .fileExists = true},
    };
    // Each expected record is looked up by id, since order is checked elsewhere. ASSERT stops
    // before end() would be dereferenced.
    const StatementPage page = everything(*openHome());
    for (const auto &want : expected) {
        SCOPED_TRACE(want.id);
        const auto found = std::find_if(page.statements.begin(), page.statements.end(),
                                        [&](const Statement &statement) { return statement.id == want.id; });
        ASSERT_NE(found, page.statements.end());
        EXPECT_EQ(*found, want);
    }
}

TEST_F(StatementsTest, NumberAndYearOfAnotherKindAreLeftOut)
{
    // Opened on the untyped variant, whose tax certificate stores its number and year as values of
    // another type.
    const StatementPage page = everything(*open(untypedDatabase()));
    const auto loose = std::find_if(page.statements.begin(), page.statements.end(),
                                    [](const Statement &statement) { return statement.id == st::taxCertificate; });
    ASSERT_NE(loose, page.statements.end());
    EXPECT_EQ(loose->number, std::nullopt);
    EXPECT_EQ(loose->year, std::nullopt);
    EXPECT_EQ(loose->title, "Jahressteuerbescheinigung 2025");
    // The Statements folder of that database holds no files.
    EXPECT_EQ(loose->path, (untypedDatabase().parent_path().parent_path() / "Statements/comdirect Depot/"
                                                                            "Jahressteuerbescheinigung_2025.pdf")
                               .string());
    // The path is still derived, but the file does not exist.
    EXPECT_FALSE(loose->fileExists);
}

TEST_F(StatementsTest, FiltersNarrowTheList)
{
    struct Case {
        const char *name;
        std::vector<std::string> accounts;
        std::optional<Day> from;
        std::optional<Day> to;
        std::optional<std::string> text;
        Ids ids;
    };
    // Days are whole UTC days and both ends count. Text is split into normalised words and matched
    // against title and file name only. "Gebührenübersicht" finds its statement through the umlaut
    // spelling. "%_ -!" yields no word and so adds no condition, giving the full list. A word
    // found only inside the PDF text matches nothing.
    const Case cases[] = {
        {"Account", {"Kreditkarte"}, {}, {}, {}, {8, 7}},
        {"Two accounts", {"Depot", "Tagesgeld"}, {}, {}, {}, {9, 10, 13}},
        // Whole UTC days: 05:00 on the first and the last day are inside.
        {"One day", {}, dayOf(2026, 2, 1), dayOf(2026, 2, 1), {}, {12, 1}},
        {"Days", {}, dayOf(2026, 6, 1), dayOf(2026, 6, 2), {}, {15, 5}},
        {"From", {}, dayOf(2026, 6, 20), {}, {}, {6, 8}},
        {"To", {}, {}, dayOf(2026, 1, 31), {}, {13}},
        {"Words of title and file name", {}, {}, {}, "kontoauszug 2026", {6, 15, 5, 4, 3, 2, 14, 1}},
        {"Umlauts", {}, {}, {}, "Gebührenübersicht", {12}},
        {"A word of the file name only", {}, {}, {}, "IE00B4L5Y983", {9}},
        {"Every filter", {"Girokonto"}, dayOf(2026, 2, 1), dayOf(2026, 4, 1), "Kontoauszug", {3, 2, 1}},
        {"No word: no condition", {}, {}, {}, "%_ -!", {6, 8, 15, 5, 7, 4, 16, 3, 9, 2, 10, 14, 12, 1, 13}},
        {"Words of the PDF's text are not searched", {}, {}, {}, "Saldo", {}},
        {"Nothing", {}, dayOf(2027, 1, 1), {}, {}, {}},
    };
    // One database serves every case, since the filters are call arguments.
    const auto database = openHome();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // A limit of 500 is above every result, so hasMore stays false and total equals the ids
        // returned.
        const StatementPage page = database->statements(c.accounts, c.from, c.to, c.text, 500, 0);
        EXPECT_EQ(idsOf(page), c.ids);
        EXPECT_EQ(page.total, static_cast<std::int64_t>(c.ids.size()));
        EXPECT_FALSE(page.hasMore);
    }
    // A name that no account carries throws a ResolutionError naming the kind and the name.
    EXPECT_EQ(thrownBy<ResolutionError>(
                  [&] { database->statements({"Nirgendwo"}, std::nullopt, std::nullopt, std::nullopt, 50, 0); }),
              ResolutionError("account", "Nirgendwo"));
}

TEST_F(StatementsTest, PagesCutTheList)
{
    struct Case {
        std::int64_t limit;
        std::int64_t offset;
        Ids ids;
        bool hasMore;
    };
    // A limit of 5 over 15 statements. Offset 9 returns positions 9 to 13 and leaves 14, so
    // hasMore is true. Offset 10 ends exactly at 15, so it is false. Offsets at or past the total
    // give an empty page that still reports total and offset.
    const Case cases[] = {
        {5, 0, {6, 8, 15, 5, 7}, true},
        {5, 10, {10, 14, 12, 1, 13}, false},
        {5, 9, {2, 10, 14, 12, 1}, true},
        {5, 14, {13}, false},
        {5, 15, {}, false},
        {5, 40, {}, false},
    };
    // The same unfiltered list is cut at each offset, so the pages join to the full order.
    const auto database = openHome();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.offset);
        const StatementPage page = database->statements({}, std::nullopt, std::nullopt, std::nullopt, c.limit, c.offset);
        EXPECT_EQ(idsOf(page), c.ids);
        EXPECT_EQ(page.total, 15);
        EXPECT_EQ(page.offset, c.offset);
        EXPECT_EQ(page.hasMore, c.hasMore);
    }
}

// The catalog shares only the Girokonto and the cards' group.
TEST_F(StatementsTest, ARestrictedCatalogNeverShowsAStatementOfAnUnsharedAccount)
{
    // The Girokonto and the cards' group (Kreditkarte 4, Prepaid-Karte 13).
    const auto database = openHome(home(), sharing({kGiroUuid, kCardsGroupUuid}));
    // Only statements of shared accounts remain, in the same relative order. Statement 16, of an
    // account no catalog holds, is left out.
    EXPECT_EQ(idsOf(everything(*database)), (Ids{6, 8, 5, 7, 4, 3, 2, 12, 1}));
    // A text search cannot reach Depot's statements either; the result is empty, not an error.
    EXPECT_EQ(idsOf(database->statements({}, std::nullopt, std::nullopt, "Wertpapierabrechnung", 50, 0)), Ids{});
    // The unshared Depot named as a filter fails as an unknown account.
    EXPECT_EQ(thrownBy<ResolutionError>(
                  [&] { database->statements({"Depot"}, std::nullopt, std::nullopt, std::nullopt, 50, 0); }),
              ResolutionError("account", "Depot"));

    // The text of a statement of an unshared account is not found, before anything else is
    // looked at; one of an account the catalog does not know is no shared one either.
    for (const std::int64_t id : {st::depotPurchase, st::outsideFolder, st::unknownAccount, st::deleted}) {
        // Every one of these ids gives the unknown-statement error, including one whose file lies
        // outside the folder, which shows access is checked before the path.
        SCOPED_TRACE(id);
        EXPECT_EQ(thrownBy<StatementError>([&] { database->statementText(id, 1, std::nullopt, kBudget); }),
                  StatementError::unknown(id));
    }
    // A statement of the shared Girokonto is still read in full.
    EXPECT_EQ(database->statementText(st::threePages, 1, std::nullopt, kBudget).pages.size(), 3u);

    // With every account shared, the statement of the unknown account is read, without a name.
    const StatementText unknownAccount = openHome()->statementText(st::unknownAccount, 1, std::nullopt, kBudget);
    // The account id is kept while the account name is absent.
    EXPECT_EQ(unknownAccount.accountId, 999);
    EXPECT_EQ(unknownAccount.account, std::nullopt);
}

// ---- the text -------------------------------------------------------------------------------------

TEST_F(StatementsTest, ReadsTheTextOfEachPage)
{
    // From page 1 with no end and the large budget, all three pages come back and nextPage stays
    // absent.
    const StatementText text = openHome()->statementText(st::threePages, 1, std::nullopt, kBudget);
    const StatementText expected = {
        .id = 1,
        .accountId = 1,
        .account = "Girokonto",
        .title = "Kontoauszug 1/2026",
        .date = dayOf(2026, 2, 1),
        .pageCount = 3,
        .pages = {{1, pageText(st::threePages, 1)}, {2, pageText(st::threePages, 2)}, {3, pageText(st::threePages, 3)}},
    };
    EXPECT_EQ(text, expected);

    // A page without a text layer is still listed, with its text absent.
    const StatementText scanned = openHome()->statementText(st::pageWithoutText, 1, std::nullopt, kBudget);
    ASSERT_EQ(scanned.pages.size(), 3u);
    EXPECT_EQ(scanned.pages[1], (StatementText::Page{2, std::nullopt}));
    EXPECT_EQ(scanned.pages[2], (StatementText::Page{3, pageText(st::pageWithoutText, 3)}));
}

TEST_F(StatementsTest, PageRangesStayWithinTheDocument)
{
    struct Case {
        int from;
        std::optional<int> to;
        std::vector<int> pages;
    };
    // A start below 1 becomes 1, an end beyond the count becomes the count, and an end before the
    // start gives only the start page. nextPage is absent because every range ends within the
    // budget.
    const Case cases[] = {
        {1, std::nullopt, {1, 2, 3}},
        {0, std::nullopt, {1, 2, 3}},
        {-7, 2, {1, 2}},
        {2, 99, {2, 3}},
        {2, 2, {2}},
        {3, 1, {3}},
        {3, -4, {3}},
        {3, std::nullopt, {3}},
    };
    const auto database = openHome();
    for (const auto &c : cases) {
        // A missing end is shown as 0 in the trace.
        SCOPED_TRACE(testing::Message() << c.from << " to " << c.to.value_or(0));
        const StatementText text = database->statementText(st::threePages, c.from, c.to, kBudget);
        EXPECT_EQ(pageNumbers(text), c.pages);
        EXPECT_EQ(text.nextPage, std::nullopt);
        EXPECT_EQ(text.pageCount, 3);
    }
}

TEST_F(StatementsTest, TheBudgetEndsTheWalkBetweenPages)
{
    // Character counts of the pages, the unit the budget is measured in.
    const int one = characters(pageText(st::threePages, 1));
    const int two = characters(pageText(st::threePages, 2));
    const int scannedFirst = characters(pageText(st::pageWithoutText, 1));
    struct Case {
        const char *name;
        std::int64_t id;
        int from;
        std::optional<int> to;
        int budget;
        std::vector<int> pages;
        std::optional<int> nextPage;
    };
    // The first page read is always whole, even with a budget of 0 or below. A following page is
    // taken only if the characters used so far plus its own stay within the budget. With a budget
    // of one + two, page 2 fits and page 3 does not. With one + two − 1, reading stops after page
    // 1 and nextPage is 2. A textless page adds 0, so it fits only while the total has not passed
    // the budget.
    const Case cases[] = {
        {"The first page is whole even beyond the budget", st::threePages, 1, std::nullopt, 10, {1}, 2},
        {"A budget of nothing", st::threePages, 1, std::nullopt, 0, {1}, 2},
        {"A negative budget", st::threePages, 2, std::nullopt, -5, {2}, 3},
        {"Exactly two pages", st::threePages, 1, std::nullopt, one + two, {1, 2}, 3},
        {"One character short of two pages", st::threePages, 1, std::nullopt, one + two - 1, {1}, 2},
        {"The range ends before the budget", st::threePages, 1, 1, 0, {1}, std::nullopt},
        {"A page without text uses no budget", st::pageWithoutText, 1, std::nullopt, scannedFirst, {1, 2}, 3},
        {"Once exceeded, even a page without text ends the walk", st::pageWithoutText, 1, std::nullopt,
         scannedFirst - 1, {1}, 2},
    };
    const auto database = openHome();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const StatementText text = database->statementText(c.id, c.from, c.to, c.budget);
        EXPECT_EQ(pageNumbers(text), c.pages);
        EXPECT_EQ(text.nextPage, c.nextPage);
    }
}

TEST_F(StatementsTest, ALongStatementIsReadInPortionsOfTheBudget)
{
    const auto database = openHome();
    std::string whole;
    int total = 0;
    // Each call starts where the previous one left off, and the loop ends when nextPage is absent.
    std::optional<int> next = 1;
    int portions = 0;
    while (next) {
        const StatementText text = database->statementText(st::large, *next, std::nullopt, kBudget);
        ASSERT_FALSE(text.pages.empty());
        EXPECT_EQ(text.pages.front().page, *next);
        EXPECT_EQ(text.pageCount, fx::kLargeStatementPages);
        int used = 0;
        for (const auto &page : text.pages) {
            ASSERT_TRUE(page.text);
            EXPECT_EQ(*page.text, pageText(st::large, page.page));
            used += characters(*page.text);
        }
        // Each portion stays within the budget, so every page of the large statement fits the
        // budget on its own.
        EXPECT_LE(used, kBudget);
        if (text.nextPage) {
            EXPECT_EQ(*text.nextPage, text.pages.back().page + 1);
            // A portion stops only when the next page would have pushed it over the budget.
            EXPECT_GT(used + characters(pageText(st::large, *text.nextPage)), kBudget);
        }
        total += used;
        next = text.nextPage;
        ++portions;
    }
    // More than one budget's worth in all, read in exactly two portions.
    EXPECT_GT(total, kBudget);
    EXPECT_EQ(portions, 2);
}

TEST_F(StatementsTest, ErrorsComeInTheOrderOfTheChecks)
{
    const std::string folder = statements();
    const std::string giroFolder = folder + "/" + fx::kGiroStatementDirectory;
    const std::string climbed = fs::path(fx::moneyMoneyFolder(home().string())).parent_path().string() +
                                "/Zinsabrechnung.pdf";
    struct Case {
        std::int64_t id;
        int from;
        std::string description;
    };
    // A negative, unknown or deleted id fails before any path is examined. A file outside the
    // folder is reported even though it exists, and a symbolic link inside the folder pointing
    // outside is reported with its listed path. After that come a missing file, an unreadable
    // file, a password, and finally a start page beyond the count.
    const Case cases[] = {
        {9999, 1, "There is no statement with id 9999. Use list_statements to find ids."},
        {-1, 1, "There is no statement with id -1. Use list_statements to find ids."},
        {st::deleted, 1, "There is no statement with id 11. Use list_statements to find ids."},
        {st::outsideFolder, 1,
         "The PDF of this statement lies outside MoneyMoney's Statements folder: " + climbed},
        {st::linkOutside, 1,
         "The PDF of this statement lies outside MoneyMoney's Statements folder: " + giroFolder +
             "/Kontoauszug_2026_005.pdf"},
        {st::missingFile, 1, "The PDF of this statement is missing: " + giroFolder + "/Kontoauszug_2026_004.pdf"},
        {st::notPdf, 1, "The PDF of this statement cannot be read: " + giroFolder + "/Kontoauszug_2026_003.pdf"},
        {st::locked, 1,
         "The PDF of this statement is protected by a password: " + folder +
             "/DKB Kreditkarte/Kreditkartenabrechnung_2026-05.pdf"},
        {st::threePages, 5, "Page 5 does not exist; the document has 3 pages."},
        {st::threePages, 4, "Page 4 does not exist; the document has 3 pages."},
    };
    const auto database = openHome();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.id);
        EXPECT_EQ(thrownBy<StatementError>([&] { database->statementText(c.id, c.from, std::nullopt, kBudget); })
                      .description(),
                  c.description);
    }
    // A start past the count fails even when the end is further out, and the error names the start
    // page and the count.
    EXPECT_EQ(thrownBy<StatementError>([&] { database->statementText(st::threePages, 5, 7, kBudget); }),
              StatementError::noSuchPage(5, 3));
}

TEST_F(StatementsTest, ChecksLookAtTheFilesAsTheyAreNow)
{
    // This test changes files, so it gets a home of its own.
    OwnHome own;
    const auto database = openHome(own.home());
    const std::string giroFolder = own.statements().string() + "/" + fx::kGiroStatementDirectory;

    // A file outside the folder that is gone is still outside, not missing.
    fs::remove(fs::path(fx::moneyMoneyFolder(own.home().string())).parent_path() / "Zinsabrechnung.pdf");
    // A path outside the folder is rejected by its position alone, before any check of existence.
    EXPECT_EQ(thrownBy<StatementError>([&] { database->statementText(st::outsideFolder, 1, std::nullopt, kBudget); })
                  .which(),
              StatementError::Case::outsideStatementsFolder);

    // A document without pages has no first page.
    const fs::path june = own.statements() / "DKB Kreditkarte/Kreditkartenabrechnung_2026-06.pdf";
    // A PDF with no pages at all.
    support::writePdf(june.string(), {});
    // Start page 0 becomes 1, which a document of 0 pages lacks.
    EXPECT_EQ(thrownBy<StatementError>([&] { database->statementText(8, 0, std::nullopt, kBudget); }),
              StatementError::noSuchPage(1, 0));

    // A page of blanks only has no text and uses no budget.
    const fs::path joint = own.statements() / "Kontoauszug_Gemeinschaftskonto_2026_05.pdf";
    // Page 1 holds blanks only and page 2 holds "Ende".
    support::writePdf(joint.string(), {"   \n  ", "Ende"});
    // With a budget of 0, the blank page counts 0, but "Ende" would exceed the budget, so reading
    // stops after page 1 with nextPage 2.
    const StatementText blank = database->statementText(st::withoutDirectory, 1, std::nullopt, 0);
    EXPECT_EQ(blank.pages, (std::vector<StatementText::Page>{{1, std::nullopt}}));
    EXPECT_EQ(blank.nextPage, 2);

    // A file that appears later is found; fileExists is taken at each read.
    const fs::path missing = giroFolder + "/Kontoauszug_2026_004.pdf";
    // The file that was missing is written after the database was opened.
    support::writePdf(missing.string(), {"Nachgereicht"});
    EXPECT_EQ(database->statementText(st::missingFile, 1, std::nullopt, kBudget).pages,
              (std::vector<StatementText::Page>{{1, "Nachgereicht"}}));
    // The list checks the file's existence at this call as well.
    const StatementPage page = database->statements({"Girokonto"}, dayOf(2026, 5, 1), dayOf(2026, 5, 1), std::nullopt,
                                                    50, 0);
    ASSERT_EQ(page.statements.size(), 1u);
    EXPECT_TRUE(page.statements[0].fileExists);
}

TEST_F(StatementsTest, APdfThatKeepsTheReaderBusyIsStoppedAndTheNextCallsAreServed)
{
    OwnHome own;
    const auto database = openHome(own.home());
    // About 1 MB whose 16 pages each draw the same GiB of blanks: poppler would scan them for
    // minutes, and every other call of the database object would wait as long.
    const fs::path bomb = own.statements() / "Kontoauszug_Gemeinschaftskonto_2026_05.pdf";
    // Writes the PDF described above in place of this home's joint-account statement.
    std::ofstream(bomb, std::ios::binary | std::ios::trunc)
        << support::blankStreamPdfBytes(16, std::uint64_t{1} << 30);

    const auto start = std::chrono::steady_clock::now();
    // Runs in parallel with the read and asks for status shortly after it starts. It must be
    // answered once the read is stopped.
    auto status = std::async(std::launch::async, [&] {
        // Asked while the PDF is being read (or just before): waits for the object, then is served.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        return database->status();
    });
    // The read must end in an error instead of running to the end.
    const StatementError error =
        thrownBy<StatementError>([&] { database->statementText(st::withoutDirectory, 1, std::nullopt, kBudget); });
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // The elapsed time goes into the test report as a property and to the console.
    RecordProperty("bomb_seconds", std::to_string(seconds));
    std::cout << "[ bomb     ] read_statement gave up after " << seconds << " s\n";
    // The description names the file and the time limit after which reading was stopped.
    EXPECT_EQ(error.description(), "The PDF of this statement cannot be read: " + bomb.string() +
                                       " (reading took longer than 10 seconds and was stopped)");
    EXPECT_EQ(error.which(), StatementError::Case::readerFailed);

    // The waiting status call is served and reports this home's database.
    EXPECT_EQ(status.get().databasePath, fx::databasePath(own.home().string()));
    // After the stopped read, the same database object reads another statement in full.
    const StatementText next = database->statementText(st::threePages, 1, std::nullopt, kBudget);
    EXPECT_EQ(pageNumbers(next), (std::vector<int>{1, 2, 3}));
}

TEST_F(StatementsTest, LinksInsideTheFolderAreFollowed)
{
    OwnHome own;
    // The Statements folder itself is a link to a folder elsewhere, and "Sonstiges" inside it is a
    // link to another folder inside it.
    const fs::path real = own.folder() / "Real Statements";
    // The real folder moves away, and an absolute directory link takes its place.
    fs::rename(own.statements(), real);
    fs::create_directory_symlink(real, own.statements());
    fs::create_directories(real / "Archiv");
    fs::rename(real / "Sonstiges", real / "Archiv/Sonstiges");
    // The relative target resolves against the link's own folder, so the link points to
    // Archiv/Sonstiges inside the real folder.
    fs::create_directory_symlink("Archiv/Sonstiges", real / "Sonstiges");
    // The card folder is gone altogether.
    fs::remove_all(real / "DKB Kreditkarte");

    // The database is opened after the links exist.
    const auto database = openHome(own.home());
    const std::string giroFolder = own.statements().string() + "/" + fx::kGiroStatementDirectory;
    // A file reached through the linked Statements folder is read.
    EXPECT_EQ(database->statementText(st::threePages, 1, 1, kBudget).pages,
              (std::vector<StatementText::Page>{{1, pageText(st::threePages, 1)}}));
    // Statement 16 lies in Sonstiges and is read through the second link.
    EXPECT_EQ(database->statementText(st::unknownAccount, 1, std::nullopt, kBudget).pages.size(), 1u);

    struct Case {
        std::int64_t id;
        StatementError error;
    };
    // Missing files below the linked folder, including the locked statement now that its folder is
    // removed, are reported as missing. A link pointing out of the folder and a path climbing out
    // of it are reported as outside.
    const Case cases[] = {
        // Missing files below a linked folder are missing, not outside it.
        {st::missingFile, StatementError::fileMissing(giroFolder + "/Kontoauszug_2026_004.pdf")},
        {st::locked, StatementError::fileMissing(own.statements().string() +
                                                 "/DKB Kreditkarte/Kreditkartenabrechnung_2026-05.pdf")},
        {st::linkOutside, StatementError::outsideStatementsFolder(giroFolder + "/Kontoauszug_2026_005.pdf")},
        {st::outsideFolder,
         StatementError::outsideStatementsFolder(
             fs::path(fx::moneyMoneyFolder(own.home().string())).parent_path().string() + "/Zinsabrechnung.pdf")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.id);
        EXPECT_EQ(thrownBy<StatementError>([&] { database->statementText(c.id, 1, std::nullopt, kBudget); }),
                  c.error);
    }

    // Listed paths keep the links.
    const StatementPage page = database->statements({"Girokonto"}, dayOf(2026, 2, 1), dayOf(2026, 2, 1), "Kontoauszug",
                                                    50, 0);
    // The date, account and word filters leave only statement 1.
    ASSERT_EQ(page.statements.size(), 1u);
    // The listed path goes through the link instead of its resolved target.
    EXPECT_EQ(page.statements[0].path, giroFolder + "/Kontoauszug_2026_001.pdf");
    EXPECT_TRUE(page.statements[0].fileExists);
}

TEST_F(StatementsTest, AMissingStatementsFolderBehindALinkedHomeGivesMissingFiles)
{
    OwnHome own;
    // The home is reached through a link, and the Statements folder does not exist.
    const fs::path linkedHome = own.folder() / "linked-home";
    // The home is reached only through this link.
    fs::create_directory_symlink(own.home(), linkedHome);
    // Removing the Statements folder makes every statement file missing.
    fs::remove_all(own.statements());

    const auto database = openHome(linkedHome);
    const std::string folder = fx::statementsFolder(linkedHome.string());
    // The reported path stays under the linked home as it was given, and a missing folder counts
    // as missing files, not as outside the folder.
    EXPECT_EQ(thrownBy<StatementError>([&] { database->statementText(st::withoutDirectory, 1, std::nullopt, kBudget); }),
              StatementError::fileMissing(folder + "/Kontoauszug_Gemeinschaftskonto_2026_05.pdf"));
    EXPECT_EQ(thrownBy<StatementError>([&] { database->statementText(st::threePages, 1, std::nullopt, kBudget); }),
              StatementError::fileMissing(folder + "/" + fx::kGiroStatementDirectory + "/Kontoauszug_2026_001.pdf"));
}

// ---- paths and JSON ------------------------------------------------------------------------------

TEST(StatementPathTest, ComponentsAreAppendedAndStandardised)
{
    // A fixed folder string: no file system is touched, only path arithmetic.
    const fs::path folder = "/data/MoneyMoney/Statements";
    struct Case {
        SQLValue directory;
        SQLValue filename;
        std::string path;
    };
    // A null, empty or integer directory adds nothing, and a null file name leaves only the
    // directory. Dots and doubled slashes are removed, and ".." steps up, so "../.." from
    // Statements gives /data. A leading slash in the directory or file name is appended under the
    // folder.
    const Case cases[] = {
        {SQLValue::text("Bank"), SQLValue::text("a.pdf"), "/data/MoneyMoney/Statements/Bank/a.pdf"},
        {SQLValue::null(), SQLValue::text("a.pdf"), "/data/MoneyMoney/Statements/a.pdf"},
        {SQLValue::text(""), SQLValue::text("a.pdf"), "/data/MoneyMoney/Statements/a.pdf"},
        {SQLValue::integer(7), SQLValue::text("a.pdf"), "/data/MoneyMoney/Statements/a.pdf"},
        {SQLValue::text("Bank"), SQLValue::null(), "/data/MoneyMoney/Statements/Bank"},
        {SQLValue::text("./Bank//Sub/"), SQLValue::text("./a.pdf"), "/data/MoneyMoney/Statements/Bank/Sub/a.pdf"},
        {SQLValue::text("Bank/../Other"), SQLValue::text("a.pdf"), "/data/MoneyMoney/Statements/Other/a.pdf"},
        {SQLValue::text("../.."), SQLValue::text("a.pdf"), "/data/a.pdf"},
        {SQLValue::text("../../../../../.."), SQLValue::text("etc/passwd"), "/etc/passwd"},
        // An absolute directory does not start over at the root.
        {SQLValue::text("/etc"), SQLValue::text("passwd"), "/data/MoneyMoney/Statements/etc/passwd"},
        {SQLValue::text("Bank"), SQLValue::text("/a.pdf"), "/data/MoneyMoney/Statements/Bank/a.pdf"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path);
        // The path is compared as a string, so its exact spelling matters.
        EXPECT_EQ(StatementColumns::path(folder, c.directory, c.filename), c.path);
    }
}

TEST(StatementsJsonTest, AbsentOptionalsAreLeftOut)
{
    // Day(0) is 1970-01-01. nlohmann::json sorts object keys, so the dump below is in alphabetical
    // order.
    const Statement bare = {.id = 3, .accountId = 999, .title = "", .date = Day(0), .path = "/s/a.pdf"};
    EXPECT_EQ(recordJson(bare).dump(),
              R"({"account_id":999,"date":"1970-01-01","file_exists":false,"id":3,"path":"/s/a.pdf","title":""})");
    const Statement full = {.id = 1, .accountId = 1, .account = "Girokonto", .title = "T", .date = Day(1),
                            .number = "1", .year = "2026", .path = "/s/b.pdf", .fileExists = true};
    // A page writes its statements as an array, next to total, offset and has_more.
    EXPECT_EQ(recordJson(StatementPage{.total = 3, .offset = 2, .statements = {full}, .hasMore = false}).dump(),
              R"({"has_more":false,"offset":2,"statements":[{"account":"Girokonto","account_id":1,"date":"1970-01-02",)"
              R"("file_exists":true,"id":1,"number":"1","path":"/s/b.pdf","title":"T","year":"2026"}],"total":3})");
    const StatementText text = {.id = 1, .accountId = 1, .title = "T", .date = Day(0), .pageCount = 4,
                                .pages = {{1, "Seite"}, {2, std::nullopt}}, .nextPage = 3};
    // A page without text keeps only its number.
    EXPECT_EQ(recordJson(text).dump(),
              R"({"account_id":1,"date":"1970-01-01","id":1,"next_page":3,"page_count":4,)"
              R"("pages":[{"page":1,"text":"Seite"},{"page":2}],"title":"T"})");
    // A read that reached the end writes no next_page key.
    EXPECT_FALSE(recordJson(StatementText{.pageCount = 1, .pages = {{1, "x"}}}).contains("next_page"));
}

} // namespace
} // namespace quillbrook
