/*
 * Tests loading the catalog: groups arranged into a tree with backslash paths, accounts and
 * categories ordered by that tree, each account and category column read by its own rule, the
 * purpose column found by its name, a missing table failing with SQLite's error, and the sample
 * database checked against its facts. Most tests write a fresh encrypted database into a temporary
 * folder through loadCatalog, usually on top of the catalog schema, and compare the loaded
 * records; the last tests build a catalog directly and check the account type codes.
 */
#include "CatalogDatabase.h"

#include "database/SQLiteError.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>

using namespace quillbrook;
using namespace quillbrook::catalogtest;
using fixtures::sqlBlob;
using fixtures::netstrings;
using fixtures::netstringPairs;

namespace {

// Groups as both group tables hold them: A (sort 2) and B (sort 1) at the top, C (sort 1)
// under A, D (sort 0) under B, E at the top with B's sort but a larger id, a group whose
// parent is missing with a child, two groups that are each other's parent, one its own parent.
std::vector<std::string> groupRows(const std::string &table)
{
    // The same rows serve both group tables, so one expected order and one set of paths fits
    // either; A carries a UUID in userdata, E an empty blob.
    return {
        "INSERT INTO " + table + "(rowid, name, group_key, sort, userdata) VALUES "
        "(1, 'A', 0, 2, " + uuidUserdata("0A1B2C3D-4E5F-6A7B-8C9D-AEBFC0D1E2F3") + "),"
        "(2, 'B', 0, 1, NULL), (3, 'C', 1, 1, NULL), (4, 'D', 2, 0, NULL), (5, 'E', 0, 1, X''),"
        "(6, 'Orphan', 99, 0, NULL), (7, 'Below orphan', 6, 0, NULL),"
        "(8, 'Cycle X', 9, 0, NULL), (9, 'Cycle Y', 8, 0, NULL), (10, 'Self', 10, 0, NULL)",
    };
}

// Takes the first list by value and appends the second to that copy.
std::vector<std::string> concat(std::vector<std::string> first, const std::vector<std::string> &second)
{
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

// Turns an optional day into its text, so expectations can use date literals.
std::optional<std::string> dayText(const std::optional<Day> &day)
{
    if (!day)
        return std::nullopt;
    return day->description();
}

} // namespace

TEST(CatalogTest, GroupsComeInTreeOrderWithPathsAndUnreachableGroupsAreDropped)
{
    TemporaryFolder folder;
    const Catalog catalog = loadCatalog(folder, concat(groupRows("account_groups"), groupRows("category_groups")));

    // Siblings order by sort, then id: at the top B and E (sort 1) come before A (sort 2), B first
    // by id, and each group's children follow it, giving B, D, E, A, C. The orphan, its child, the
    // two-group cycle and the self-parented group never reach the top and are dropped.
    const std::vector<std::int64_t> order = {2, 4, 5, 1, 3};
    // A path joins the names from the top down with a backslash.
    const std::map<std::int64_t, std::string> paths = {{2, "B"}, {4, "B\\D"}, {5, "E"}, {1, "A"}, {3, "A\\C"}};
    EXPECT_EQ(idsOf(catalog.accountGroups), order);
    EXPECT_EQ(idsOf(catalog.categoryGroups), order);
    for (const auto &group : catalog.accountGroups)
        EXPECT_EQ(group.path, paths.at(group.id)) << group.id;
    for (const auto &group : catalog.categoryGroups)
        EXPECT_EQ(group.path, paths.at(group.id)) << group.id;

    // Index 3 in tree order is A; its UUID comes back in lower case.
    const AccountGroup &a = catalog.accountGroups[3];
    EXPECT_EQ(a.uuid, "0a1b2c3d-4e5f-6a7b-8c9d-aebfc0d1e2f3");
    EXPECT_EQ(a.parentID, std::nullopt);
    EXPECT_EQ(a.sort, 2);
    // Index 4 is C, whose parent is A.
    EXPECT_EQ(catalog.accountGroups[4].parentID, 1);
    // B's NULL userdata gives no UUID.
    EXPECT_EQ(catalog.accountGroups[0].uuid, std::nullopt);
    EXPECT_EQ(catalog.categoryGroups[3].uuid, "0a1b2c3d-4e5f-6a7b-8c9d-aebfc0d1e2f3");
}

TEST(CatalogTest, AccountsFollowTheirGroupsWithUnlistedGroupsLast)
{
    TemporaryFolder folder;
    const Catalog catalog = loadCatalog(
        folder, concat(groupRows("account_groups"),
                       {"INSERT INTO accounts(rowid, name, group_key, sort) VALUES "
                        "(1, 'in A', 1, 1), (3, 'in B second by id', 2, 5), (2, 'in B first by id', 2, 5),"
                        "(4, 'in D', 4, 0), (5, 'group 0', 0, 1), (6, 'orphan group', 6, 0),"
                        "(7, 'missing group', 99, 0), (8, 'in C', 3, -1), (9, 'cycle group', 8, -5)"}));

    // Accounts follow their groups in tree order B, D, E, A, C; inside a group by sort, then id,
    // so 2 and 3 with equal sort 5 go by id. Accounts whose group is outside the tree follow,
    // again by sort then id: 9 (-5), 6 and 7 (0), 5 (1).
    EXPECT_EQ(idsOf(catalog.accounts), (std::vector<std::int64_t>{2, 3, 4, 1, 8, 9, 6, 7, 5}));
    EXPECT_EQ(catalog.accounts[6].groupID, 6); // kept as stored although the group is dropped
    // A stored group 0 stays 0 on accounts.
    EXPECT_EQ(catalog.accounts[8].groupID, 0);
}

TEST(CatalogTest, CategoriesWithoutListedGroupComeFirstWithBarePaths)
{
    TemporaryFolder folder;
    const Catalog catalog = loadCatalog(
        folder, concat(groupRows("category_groups"),
                       {"INSERT INTO categories(rowid, name, type, group_key, sort) VALUES "
                        "(1, 'Default', 0, 0, 5), (2, 'In orphan', 1, 6, 1), (3, 'In D', 1, 4, 0),"
                        "(4, 'In B', 1, 2, 0), (5, 'In A', 1, 1, 0), (6, 'In C', 2, 3, 0), (7, 'Cycle', 1, 9, 9)"}));

    // Categories whose group is outside the tree come first by sort: 2 (1), 1 (5), 7 (9); then B's
    // 4, D's 3, A's 5 and C's 6 in tree order.
    EXPECT_EQ(idsOf(catalog.categories), (std::vector<std::int64_t>{2, 1, 7, 4, 3, 5, 6}));
    // A path is the group's path plus the name, or the bare name when the group is outside the
    // tree.
    const std::map<std::int64_t, std::string> paths = {{1, "Default"}, {2, "In orphan"}, {3, "B\\D\\In D"},
                                                       {4, "B\\In B"},   {5, "A\\In A"},     {6, "A\\C\\In C"},
                                                       {7, "Cycle"}};
    for (const auto &category : catalog.categories)
        EXPECT_EQ(category.path, paths.at(category.id)) << category.id;
    // The dropped group 6 is still kept as the category's group.
    EXPECT_EQ(catalog.categoriesByID.at(2).groupID, 6);
    // Unlike an account's, a category's group 0 reads as no group.
    EXPECT_EQ(catalog.categoriesByID.at(1).groupID, std::nullopt);
    EXPECT_TRUE(catalog.categoriesByID.at(1).isDefault);
    EXPECT_FALSE(catalog.categoriesByID.at(6).isDefault);
}

namespace {

// One account row per case: only the listed columns are set, the others stay NULL, and check
// receives the loaded account.
struct AccountCase {
    const char *what;
    const char *columns; // besides rowid
    std::string values;
    std::function<void(const Account &)> check;
};

} // namespace

TEST(CatalogTest, AccountReaderTakesEachColumnByItsRule)
{
    // Three pairs, of which the middle one has the amount text 'abc' and must be skipped.
    const std::string balances = netstrings({"-12.50", "EUR", "abc", "USD", "1.25", "CHF"});
    // Rules traced by the cases: codes 0 to 7 name a type, anything else is other; an account is
    // closed when refresh has the bit of 16 set, as in 16, 17 and 48 but not 15 or 32; balance_tsp
    // counts seconds since 1970 and is cut to its day, so 86399 is still 1970-01-01, while 0 or a
    // negative value means no date; refresh_tsp 0 means no refresh.
    const std::vector<AccountCase> cases = {
        {"type 8 is other", "type", "8", [](const Account &a) { EXPECT_EQ(a.type, AccountType::other); }},
        {"type -1 is other", "type", "-1", [](const Account &a) { EXPECT_EQ(a.type, AccountType::other); }},
        {"type 3 is a credit card", "type", "3",
         [](const Account &a) {
             EXPECT_EQ(a.type, AccountType::creditCard);
             EXPECT_EQ(accountTypeName(a.type), "credit_card");
         }},
        {"type 7 is a portfolio", "type", "7", [](const Account &a) { EXPECT_EQ(a.type, AccountType::portfolio); }},
        {"refresh 16 is closed", "refresh", "16", [](const Account &a) { EXPECT_TRUE(a.closed); }},
        {"refresh 17 is closed", "refresh", "17", [](const Account &a) { EXPECT_TRUE(a.closed); }},
        {"refresh 48 is closed", "refresh", "48", [](const Account &a) { EXPECT_TRUE(a.closed); }},
        {"refresh 15 is open", "refresh", "15", [](const Account &a) { EXPECT_FALSE(a.closed); }},
        {"refresh 32 is open", "refresh", "32", [](const Account &a) { EXPECT_FALSE(a.closed); }},
        {"refresh NULL is open", "refresh", "NULL", [](const Account &a) { EXPECT_FALSE(a.closed); }},
        {"balance_tsp one second before day 1", "balance_tsp", "86399",
         [](const Account &a) { EXPECT_EQ(dayText(a.balanceDate), "1970-01-01"); }},
        {"balance_tsp at day 1", "balance_tsp", "86400",
         [](const Account &a) { EXPECT_EQ(dayText(a.balanceDate), "1970-01-02"); }},
        {"balance_tsp 0", "balance_tsp", "0", [](const Account &a) { EXPECT_EQ(a.balanceDate, std::nullopt); }},
        {"balance_tsp negative", "balance_tsp", "-86400",
         [](const Account &a) { EXPECT_EQ(a.balanceDate, std::nullopt); }},
        {"balance_tsp NULL", "balance_tsp", "NULL", [](const Account &a) { EXPECT_EQ(a.balanceDate, std::nullopt); }},
        {"refresh_tsp", "refresh_tsp", "1700000000",
         [](const Account &a) { EXPECT_EQ(a.lastRefresh, std::chrono::sys_seconds(std::chrono::seconds(1700000000))); }},
        {"refresh_tsp 0", "refresh_tsp", "0", [](const Account &a) { EXPECT_EQ(a.lastRefresh, std::nullopt); }},
        {"NULL texts", "name, currency, iban, owner", "NULL, NULL, NULL, NULL",
         [](const Account &a) {
             // NULL reads as empty in the required texts and as no value in the optional ones.
             EXPECT_EQ(a.name, "");
             EXPECT_EQ(a.currency, "");
             EXPECT_EQ(a.iban, std::nullopt);
             EXPECT_EQ(a.owner, std::nullopt);
         }},
        {"empty and wrong-kind texts", "name, iban, bic, account, error", "X'4142', '', X'42', '', X'33'",
         [](const Account &a) {
             // A blob in a text column reads as no text, and an empty optional text also reads as
             // no value.
             EXPECT_EQ(a.name, "");
             EXPECT_EQ(a.iban, std::nullopt);
             EXPECT_EQ(a.bic, std::nullopt);
             EXPECT_EQ(a.accountNumber, std::nullopt);
             EXPECT_EQ(a.refreshError, std::nullopt);
         }},
        {"all texts", "name, currency, iban, bic, account, bankcode, owner, error, bank_key",
         "'Giro', 'EUR', 'DE02100500000024290661', 'BELADEBEXXX', '24290661', '10050000', 'Erika', 'Timeout', 1",
         [](const Account &a) {
             // The bank name comes from the banks row that bank_key 1 points to.
             EXPECT_EQ(a.name, "Giro");
             EXPECT_EQ(a.currency, "EUR");
             EXPECT_EQ(a.iban, "DE02100500000024290661");
             EXPECT_EQ(a.bic, "BELADEBEXXX");
             EXPECT_EQ(a.accountNumber, "24290661");
             EXPECT_EQ(a.bankCode, "10050000");
             EXPECT_EQ(a.owner, "Erika");
             EXPECT_EQ(a.refreshError, "Timeout");
             EXPECT_EQ(a.bank, "Testbank");
         }},
        {"bank_key without a bank", "bank_key", "5", [](const Account &a) { EXPECT_EQ(a.bank, std::nullopt); }},
        {"balances in stored order, bad pair skipped", "balances, pending_balances",
         sqlBlob(balances) + ", " + sqlBlob(netstrings({"-0.004", "EUR"})),
         [](const Account &a) {
             // The 'abc' pair is skipped, so two of the three remain in stored order.
             ASSERT_EQ(a.balance.size(), 2u);
             EXPECT_EQ(a.balance[0].amount, -12.5);
             EXPECT_EQ(a.balance[0].currency, "EUR");
             EXPECT_EQ(a.balance[1].amount, 1.25);
             EXPECT_EQ(a.balance[1].currency, "CHF");
             ASSERT_EQ(a.pendingBalance.size(), 1u);
             // The pending amount keeps -0.004 as stored.
             EXPECT_EQ(a.pendingBalance[0].amount, -0.004);
         }},
        {"damaged, empty and text balances", "balances, pending_balances",
         sqlBlob("3:abc") + ", '6:-12.50,3:EUR,'",
         [](const Account &a) {
             // '3:abc' holds a single netstring and no full pair, and a pending balance stored as
             // text instead of a blob also reads as empty.
             EXPECT_TRUE(a.balance.empty());
             EXPECT_TRUE(a.pendingBalance.empty());
         }},
        {"userdata", "userdata",
         userdata({{"uuid", fixtures::uuidBytes("B5E9758A-C555-49B7-B4C0-E44D43E8A4D8")},
                   {"comment", "Hauptkonto"},
                   {"attributes", netstringPairs({{"Kontoart", "Privat"}, {"Notiz", ""}, {"Bad", "a\xff" "b"}})},
                   {"showInReports", "1"}}),
         [](const Account &a) {
             // The UUID bytes come back as lower-case hyphenated text; attributes drop the empty
             // Notiz value and replace the invalid byte with the Unicode replacement character
             // U+FFFD.
             EXPECT_EQ(a.uuid, "b5e9758a-c555-49b7-b4c0-e44d43e8a4d8");
             EXPECT_EQ(a.comment, "Hauptkonto");
             EXPECT_EQ(a.attributes, (std::map<std::string, std::string>{{"Bad", "a\xef\xbf\xbd" "b"},
                                                                          {"Kontoart", "Privat"}}));
             // showInReports is false only for the text 0; false, empty or missing keep it true.
             EXPECT_TRUE(a.showInReports);
         }},
        {"showInReports 0", "userdata", userdata({{"showInReports", "0"}}),
         [](const Account &a) { EXPECT_FALSE(a.showInReports); }},
        {"showInReports false", "userdata", userdata({{"showInReports", "false"}}),
         [](const Account &a) { EXPECT_TRUE(a.showInReports); }},
        {"showInReports empty", "userdata", userdata({{"showInReports", ""}}),
         [](const Account &a) { EXPECT_TRUE(a.showInReports); }},
        {"userdata without showInReports", "userdata", userdata({{"comment", "x"}}),
         [](const Account &a) { EXPECT_TRUE(a.showInReports); }},
        {"damaged userdata reads as empty", "userdata",
         sqlBlob(netstrings({"uuid", fixtures::uuidBytes("b5e9758a-c555-49b7-b4c0-e44d43e8a4d8"), "showInReports"})),
         [](const Account &a) {
             // Three netstrings cannot form whole pairs, so the entire blob reads as empty and
             // every userdata field keeps its default.
             EXPECT_EQ(a.uuid, std::nullopt);
             EXPECT_TRUE(a.showInReports);
             EXPECT_TRUE(a.attributes.empty());
         }},
        {"uuid of the wrong length", "userdata", userdata({{"uuid", std::string(15, 'x')}}),
         [](const Account &a) { EXPECT_EQ(a.uuid, std::nullopt); }},
        {"group_key and sort as stored", "group_key, sort", "0, -7",
         [](const Account &a) {
             // Group and sort are kept as stored, without checks.
             EXPECT_EQ(a.groupID, 0);
             EXPECT_EQ(a.sort, -7);
         }},
    };

    // Bank 1 lets the 'all texts' case resolve its bank name.
    std::vector<std::string> statements = {
        "INSERT INTO banks(rowid, name, login_secret) VALUES (1, 'Testbank', 'fixture-secret')"};
    // Case i becomes account i+1, which the checks below look up by id.
    for (std::size_t index = 0; index < cases.size(); ++index) {
        statements.push_back("INSERT INTO accounts(rowid, " + std::string(cases[index].columns) + ") VALUES (" +
                             std::to_string(index + 1) + ", " + cases[index].values + ")");
    }
    TemporaryFolder folder;
    const Catalog catalog = loadCatalog(folder, statements);
    // No account row may be dropped, whatever its columns hold.
    ASSERT_EQ(catalog.accounts.size(), cases.size());
    for (std::size_t index = 0; index < cases.size(); ++index) {
        SCOPED_TRACE(cases[index].what);
        cases[index].check(catalog.accountsByID.at(static_cast<std::int64_t>(index + 1)));
    }
}

TEST(CatalogTest, CategoryReaderTakesBudgetsAndTexts)
{
    struct Case {
        const char *what;
        std::string userdata;
        std::optional<double> budget;
    };
    // A budget counts only for a text that parses in full to a nonzero number: zero, 0.0, letters,
    // a leading blank or an empty text give none.
    const std::vector<Case> cases = {
        {"budget 250.5", userdata({{"budget", "250.5"}}), 250.5},
        {"budget -40", userdata({{"budget", "-40"}}), -40},
        {"budget 0", userdata({{"budget", "0"}}), std::nullopt},
        {"budget 0.0", userdata({{"budget", "0.0"}}), std::nullopt},
        {"budget abc", userdata({{"budget", "abc"}}), std::nullopt},
        {"budget with a blank", userdata({{"budget", " 12"}}), std::nullopt},
        {"budget empty", userdata({{"budget", ""}}), std::nullopt},
        {"no budget key", userdata({{"uuid", fixtures::uuidBytes("6691539b-03ff-4c0e-ad8d-f122886c68f0")}}),
         std::nullopt},
        {"no userdata", "NULL", std::nullopt},
    };
    std::vector<std::string> statements;
    for (std::size_t index = 0; index < cases.size(); ++index) {
        statements.push_back("INSERT INTO categories(rowid, name, type, group_key, sort, userdata) VALUES (" +
                             std::to_string(index + 1) + ", 'c', 1, 0, 0, " + cases[index].userdata + ")");
    }
    statements.push_back("INSERT INTO categories VALUES ('Groceries', 0, 0, 3, '#4caf50', 'Edeka OR Rewe', 'A1', "
                         "NULL)");
    TemporaryFolder folder;
    const Catalog catalog = loadCatalog(folder, statements);
    for (std::size_t index = 0; index < cases.size(); ++index)
        EXPECT_EQ(catalog.categoriesByID.at(static_cast<std::int64_t>(index + 1)).budget, cases[index].budget)
            << cases[index].what;
    // The 'no budget key' case is index 7, id 8, and still yields its UUID.
    EXPECT_EQ(catalog.categoriesByID.at(8).uuid, "6691539b-03ff-4c0e-ad8d-f122886c68f0");

    const Category &groceries = catalog.categoriesByID.at(static_cast<std::int64_t>(cases.size() + 1));
    EXPECT_EQ(groceries.name, "Groceries");
    EXPECT_TRUE(groceries.isDefault);
    EXPECT_EQ(groceries.sort, 3);
    EXPECT_EQ(groceries.color, "#4caf50");
    EXPECT_EQ(groceries.rules, "Edeka OR Rewe");
    EXPECT_EQ(groceries.rulesScope, "A1");
    EXPECT_EQ(groceries.uuid, std::nullopt);
}

TEST(CatalogTest, UntypedColumnsReadByTheIntegerAndTextRules)
{
    TemporaryFolder folder;
    // withSchema is false and the tables are declared without types, so every value keeps the
    // storage class it was inserted with and the readers' text and real rules come into play.
    const Catalog catalog = loadCatalog(
        folder,
        {"CREATE TABLE banks(country, bankcode, name, server, protocol, login_secret)",
         "CREATE TABLE account_groups(name, group_key, sort, userdata)",
         "CREATE TABLE accounts(name, type, currency, iban, bic, account, bankcode, owner, bank_key, group_key, "
         "sort, balances, pending_balances, balance_tsp, refresh_tsp, error, userdata, refresh, cred)",
         "CREATE TABLE category_groups(name, group_key, sort, userdata)",
         "CREATE TABLE categories(name, type, group_key, sort, color, rules, apply_to_account, userdata)",
         "CREATE TABLE transactions(amount, a3)",
         "INSERT INTO account_groups(rowid, name, group_key, sort) VALUES (1, 'Top', '0', '+2'), (2, 'Sub', '1', 1.9)",
         "INSERT INTO accounts(rowid, name, type, group_key, sort, balance_tsp, refresh) VALUES "
         "(1, 'text codes', '3', '2', '-4', '86400', '16'),"
         "(2, 'odd texts', ' 3', '2x', '', '', 'x'),"
         "(3, 'reals', 2.9, 1.5, -2.9, 86400.7, 16.2)",
         "INSERT INTO category_groups(rowid, name, group_key, sort) VALUES (1, 'G', 0, 0)",
         "INSERT INTO categories(rowid, name, type, group_key, sort) VALUES (1, 'c', '1', '1', '0'),"
         "(2, 'd', 'x', 0, 0)"},
        false);

    // The text '+2' reads as 2 and the real 1.9 is cut to 1.
    ASSERT_EQ(catalog.accountGroups.size(), 2u);
    EXPECT_EQ(catalog.accountGroups[0].sort, 2);
    EXPECT_EQ(catalog.accountGroups[1].path, "Top\\Sub");
    EXPECT_EQ(catalog.accountGroups[1].sort, 1);

    const Account &textCodes = catalog.accountsByID.at(1);
    // Integer texts read as their numbers: '3' is a credit card and '16' marks the account closed.
    EXPECT_EQ(textCodes.type, AccountType::creditCard);
    EXPECT_EQ(textCodes.groupID, 2);
    EXPECT_EQ(textCodes.sort, -4);
    EXPECT_EQ(dayText(textCodes.balanceDate), "1970-01-02");
    EXPECT_TRUE(textCodes.closed);

    // Texts with blanks, trailing letters or nothing read as 0: type other, group 0, sort 0, no
    // date, open.
    const Account &oddTexts = catalog.accountsByID.at(2);
    EXPECT_EQ(oddTexts.type, AccountType::other);
    EXPECT_EQ(oddTexts.groupID, 0);
    EXPECT_EQ(oddTexts.sort, 0);
    EXPECT_EQ(oddTexts.balanceDate, std::nullopt);
    EXPECT_FALSE(oddTexts.closed);

    // Reals are cut toward zero: 2.9 is savings, -2.9 is -2, 86400.7 is 1970-01-02 and 16.2 is
    // closed.
    const Account &reals = catalog.accountsByID.at(3);
    EXPECT_EQ(reals.type, AccountType::savings);
    EXPECT_EQ(reals.groupID, 1);
    EXPECT_EQ(reals.sort, -2);
    EXPECT_EQ(dayText(reals.balanceDate), "1970-01-02");
    EXPECT_TRUE(reals.closed);

    // Account 3 sits in Top, which precedes Sub; 1 (sort -4) and 2 (sort 0) follow in Sub.
    EXPECT_EQ(idsOf(catalog.accounts), (std::vector<std::int64_t>{3, 1, 2}));
    EXPECT_EQ(catalog.categoriesByID.at(1).path, "G\\c");
    EXPECT_FALSE(catalog.categoriesByID.at(1).isDefault);
    EXPECT_TRUE(catalog.categoriesByID.at(2).isDefault); // a text that is no integer reads as 0
    // The purpose column is also found in an untyped transactions table.
    EXPECT_EQ(catalog.purposeColumn, "a3");
}

TEST(CatalogTest, PurposeColumnIsTheFirstColumnNamedAWithDigits)
{
    struct Case {
        const char *table; // CREATE TABLE statement, or empty for none
        std::optional<std::string> purposeColumn;
    };
    // The first column in table order named 'a' plus digits only, so a12 wins when it precedes a0;
    // a1x, A5, a bare a, ab1, a-1 and 'a 1' never match, and without a transactions table there is
    // none.
    const std::vector<Case> cases = {
        {"CREATE TABLE transactions(a0 TEXT, a12 TEXT, a1x TEXT)", "a0"},
        {"CREATE TABLE transactions(name TEXT, a1x TEXT, a17 TEXT, a2 TEXT)", "a17"},
        {"CREATE TABLE transactions(a12 TEXT, a0 TEXT)", "a12"},
        {"CREATE TABLE transactions(amount REAL, a TEXT, A5 TEXT, ab1 TEXT, \"a-1\" TEXT)", std::nullopt},
        {"CREATE TABLE transactions(amount REAL, \"a 1\" TEXT)", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto &testCase : cases) {
        SCOPED_TRACE(testCase.table);
        // Every catalog table except the last, its transactions table, which the case replaces or
        // leaves out.
        std::vector<std::string> statements(catalogSchema().begin(), catalogSchema().end() - 1);
        if (*testCase.table)
            statements.push_back(testCase.table);
        TemporaryFolder folder;
        EXPECT_EQ(loadCatalog(folder, statements, false).purposeColumn, testCase.purposeColumn);
    }
}

TEST(CatalogTest, AMissingTableFailsTheLoadWithSQLitesError)
{
    TemporaryFolder folder;
    std::vector<std::string> statements = catalogSchema();
    // Without the categories table the load must fail.
    std::erase_if(statements, [](const std::string &s) { return s.starts_with("CREATE TABLE categories"); });
    try {
        loadCatalog(folder, statements, false);
        FAIL() << "no error";
    } catch (const SQLiteError &error) {
        // SQLite's error code 1 and its message pass through unchanged.
        EXPECT_EQ(error.code(), 1);
        EXPECT_EQ(error.description(), "SQLite error 1: no such table: categories");
    }
}

TEST(CatalogTest, TheSampleDatabaseReadsAsItsFacts)
{
    TemporaryFolder folder;
    const Catalog catalog = loadSampleCatalog(folder);

    EXPECT_EQ(idsOf(catalog.accountGroups), std::vector<std::int64_t>(std::begin(fixtures::kAccountGroupTreeOrder),
                                                                      std::end(fixtures::kAccountGroupTreeOrder)));
    for (const auto &fact : fixtures::kAccountGroups) {
        const auto found = std::find_if(catalog.accountGroups.begin(), catalog.accountGroups.end(),
                                        [&](const AccountGroup &g) { return g.id == fact.id; });
        // Groups without a path in the facts are those dropped from the tree and must not be
        // loaded.
        if (!fact.path) {
            EXPECT_EQ(found, catalog.accountGroups.end()) << fact.name;
            continue;
        }
        ASSERT_NE(found, catalog.accountGroups.end()) << fact.name;
        EXPECT_EQ(found->path, fact.path);
        EXPECT_EQ(found->uuid, fact.uuid);
        EXPECT_EQ(found->sort, fact.sort);
    }

    EXPECT_EQ(idsOf(catalog.accounts), std::vector<std::int64_t>(std::begin(fixtures::kAccountCatalogOrder),
                                                                 std::end(fixtures::kAccountCatalogOrder)));
    const auto optionalText = [](const char *text) {
        return text ? std::optional<std::string>(text) : std::nullopt;
    };
    for (const auto &fact : fixtures::kAccounts) {
        SCOPED_TRACE(fact.name);
        const Account &account = catalog.accountsByID.at(fact.id);
        EXPECT_EQ(account.name, fact.name);
        // Codes without a type read as other.
        EXPECT_EQ(account.type, accountTypeFromCode(fact.type).value_or(AccountType::other));
        EXPECT_EQ(account.currency, fact.currency);
        EXPECT_EQ(account.groupID, fact.groupId);
        EXPECT_EQ(account.uuid, optionalText(fact.uuid));
        EXPECT_EQ(account.iban, optionalText(fact.iban));
        EXPECT_EQ(account.accountNumber, optionalText(fact.accountNumber));
        EXPECT_EQ(account.owner, optionalText(fact.owner));
        EXPECT_EQ(account.comment, optionalText(fact.comment));
        EXPECT_EQ(account.refreshError, optionalText(fact.refreshError));
        // Closed follows the bit of 16 in the stored refresh value.
        EXPECT_EQ(account.closed, (fact.refresh & 16) != 0);
        EXPECT_EQ(account.showInReports, fact.showInReports);
        std::optional<std::string> bank;
        // The bank comes from the bank fact with the account's bank id; none when no fact matches.
        for (const auto &bankFact : fixtures::kBanks) {
            if (bankFact.id == fact.bankId)
                bank = bankFact.name;
        }
        EXPECT_EQ(account.bank, bank);
        ASSERT_FALSE(account.balance.empty());
        EXPECT_EQ(account.balance[0].amount, fact.balance.value);
        EXPECT_EQ(account.balance[0].currency, fact.balance.currency);
        // A second balance exists exactly when the facts give a second currency.
        EXPECT_EQ(account.balance.size(), fact.balance2.currency ? 2u : 1u);
        // A refresh timestamp of 0 or less means no last refresh.
        if (fact.refreshTimestamp > 0)
            EXPECT_EQ(account.lastRefresh, std::chrono::sys_seconds(std::chrono::seconds(fact.refreshTimestamp)));
        else
            EXPECT_EQ(account.lastRefresh, std::nullopt);
    }
    EXPECT_EQ(catalog.accountsByID.at(fixtures::account::giro).attributes,
              (std::map<std::string, std::string>{{"Kontoart", "Privat"}, {"Kundennummer", "KD-2024-0815"}}));

    EXPECT_EQ(idsOf(catalog.categoryGroups),
              std::vector<std::int64_t>(std::begin(fixtures::kCategoryGroupTreeOrder),
                                        std::end(fixtures::kCategoryGroupTreeOrder)));
    EXPECT_EQ(idsOf(catalog.categories), std::vector<std::int64_t>(std::begin(fixtures::kCategoryCatalogOrder),
                                                                   std::end(fixtures::kCategoryCatalogOrder)));
    for (const auto &fact : fixtures::kCategories) {
        SCOPED_TRACE(fact.name);
        const Category &category = catalog.categoriesByID.at(fact.id);
        EXPECT_EQ(category.path, fact.path);
        EXPECT_EQ(category.uuid, fact.uuid);
        EXPECT_EQ(category.isDefault, fact.type == 0);
        EXPECT_EQ(category.rulesScope, optionalText(fact.applyToAccount));
    }
    // One category with a budget and one without, checked against the facts.
    EXPECT_EQ(catalog.categoriesByID.at(fixtures::category::lebensmittel).budget, 400);
    EXPECT_EQ(catalog.categoriesByID.at(fixtures::category::drogerie).budget, std::nullopt);
    EXPECT_EQ(catalog.purposeColumn, fixtures::kPurposeColumn);
    // A catalog loaded this way is not restricted.
    EXPECT_FALSE(catalog.isRestricted);
}

TEST(CatalogTest, ConstructorKeepsTheGivenOrderAndTheFirstOfRepeatedIds)
{
    Account first;
    first.id = 5;
    first.name = "first";
    Account second = first;
    second.name = "second";
    Account other;
    other.id = 1;
    Category category;
    category.id = 3;
    // Records passed directly keep their order, including the repeated id 5; the by-id maps keep
    // the first of a repeated id, so 'first' wins and the doubled category gives one entry.
    const Catalog catalog({}, {first, other, second}, {}, {category, category}, "a1");

    EXPECT_EQ(idsOf(catalog.accounts), (std::vector<std::int64_t>{5, 1, 5}));
    EXPECT_EQ(catalog.accountsByID.size(), 2u);
    EXPECT_EQ(catalog.accountsByID.at(5).name, "first");
    EXPECT_EQ(catalog.categoriesByID.size(), 1u);
    EXPECT_EQ(catalog.purposeColumn, "a1");
    EXPECT_FALSE(catalog.isRestricted);
}

TEST(CatalogTest, AccountTypesHaveTheirCodesAndNames)
{
    // Codes 0 to 7 map to a type with its name; 8 and -1 map to none.
    const std::vector<std::pair<std::int64_t, std::optional<std::string>>> cases = {
        {0, "other"}, {1, "giro"},     {2, "savings"},   {3, "credit_card"}, {4, "loan"},
        {5, "paypal"}, {6, "cash"},    {7, "portfolio"}, {8, std::nullopt},  {-1, std::nullopt},
    };
    for (const auto &[code, name] : cases) {
        const auto type = accountTypeFromCode(code);
        ASSERT_EQ(type.has_value(), name.has_value()) << code;
        if (type) {
            EXPECT_EQ(std::string(accountTypeName(*type)), *name);
            // Each type's enum value is its stored code.
            EXPECT_EQ(static_cast<std::int64_t>(*type), code);
        }
    }
}
