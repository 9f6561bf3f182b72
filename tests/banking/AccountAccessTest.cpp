/*
 * Tests how a Catalog loaded from a seeded database narrows its accounts to an AccountAccess. The
 * checks cover which accounts are visible, how restricted() keeps ancestor groups or throws when
 * nothing is visible, how accountScope and resolveAccounts stay inside the visible set, and how
 * accountTree mixes groups and accounts by sort. Fixture tests seed groups, accounts and
 * categories through sharingRows, load a fresh Catalog in SetUp and compare id lists in catalog
 * order. Other tests use hand-built catalogs, Catalog::madeUp or the sample fixtures, and also
 * check sqlList, AccountAccess equality and exact error texts.
 */
#include "CatalogDatabase.h"

#include "banking/ResolutionError.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <tuple>

using namespace quillbrook;
using namespace quillbrook::catalogtest;

namespace {

// These keys go into userdata through uuidUserdata and are the values tests share by; sharing
// compares them as written, so an upper-case copy matches nothing.
const std::string privateUuid = "d5a47a86-eec2-43d5-b48f-58075dfcdd0b";
const std::string cardsUuid = "d9fcd8fe-33a1-4125-aabf-90963cc9bca3";
const std::string travelUuid = "597865db-5a73-4fad-8f37-17d1e6f34f03";
const std::string businessUuid = "7635665a-58a4-4dac-b325-c3dd06b89952";
const std::string emptyUuid = "876791f0-9d2d-47eb-9118-d66c86a465cd";
const std::string orphanUuid = "4caf6572-c4ea-4963-a883-3bde33c7b845";
const std::string giroUuid = "b5e9758a-c555-49b7-b4c0-e44d43e8a4d8";
const std::string visaUuid = "42ed4647-436c-4ff8-90dd-44f0cda483b7";
const std::string shopUuid = "f43f3952-4c28-4f8b-8353-5520029f504e";
const std::string cashUuid = "00612cfe-42ac-4748-832f-c12cefa39b8a";
const std::string lostUuid = "8585ce8b-22cc-4cde-ba08-2700e496c9ff";

// Account groups: Private (1, sort 1) > Cards (2, sort 1) > Travel (3), Business (4, sort 2),
// Empty (5, sort 3) > Empty child (7), and Orphan (6) below a missing group.
// Accounts: Giro (9, Private, sort 2), Visa (4, Cards, sort 1), Travel (5, Travel), Shop (6,
// Business), Cash (8, group 0, sort 1), Lost (10, Orphan, sort 5).
std::vector<std::string> sharingRows()
{
    // Orphan points at group 99, which has no row, and Empty child and the Travel account have
    // NULL userdata, so they cannot be shared by key. Account rowids are out of order so the tests
    // can show that catalog order does not follow rowid.
    return {
        "INSERT INTO account_groups(rowid, name, group_key, sort, userdata) VALUES "
        "(1, 'Private', 0, 1, " + uuidUserdata(privateUuid) + "),"
        "(2, 'Cards', 1, 1, " + uuidUserdata(cardsUuid) + "),"
        "(3, 'Travel', 2, 1, " + uuidUserdata(travelUuid) + "),"
        "(4, 'Business', 0, 2, " + uuidUserdata(businessUuid) + "),"
        "(5, 'Empty', 0, 3, " + uuidUserdata(emptyUuid) + "),"
        "(6, 'Orphan', 99, 1, " + uuidUserdata(orphanUuid) + "),"
        "(7, 'Empty child', 5, 1, NULL)",
        "INSERT INTO accounts(rowid, name, group_key, sort, userdata) VALUES "
        "(9, 'Giro', 1, 2, " + uuidUserdata(giroUuid) + "),"
        "(4, 'Visa', 2, 1, " + uuidUserdata(visaUuid) + "),"
        "(5, 'Travel', 3, 1, NULL),"
        "(6, 'Shop', 4, 1, " + uuidUserdata(shopUuid) + "),"
        "(8, 'Cash', 0, 1, " + uuidUserdata(cashUuid) + "),"
        "(10, 'Lost', 6, 5, " + uuidUserdata(lostUuid) + ")",
        "INSERT INTO category_groups(rowid, name, group_key, sort) VALUES (1, 'Household', 0, 1)",
        "INSERT INTO categories(rowid, name, type, group_key, sort) VALUES (1, 'Default', 0, 0, 0), "
        "(2, 'Food', 1, 1, 1)",
    };
}

// Builds a limited access with allAccounts false and exactly the given keys.
AccountAccess sharing(std::set<std::string> shared)
{
    return AccountAccess{false, std::move(shared)};
}

class AccountAccessTest : public ::testing::Test {
protected:
    // Each test gets its own folder and freshly loaded catalog, so one test's restricted copies
    // never reach another.
    void SetUp() override { catalog = loadCatalog(folder, sharingRows()); }

    TemporaryFolder folder;
    Catalog catalog;
};

} // namespace

TEST_F(AccountAccessTest, TheCatalogOrderIsAsExpected)
{
    // Group 6 is left out because its parent 99 is missing, while Empty child (7) is kept after
    // its parent 5.
    EXPECT_EQ(idsOf(catalog.accountGroups), (std::vector<std::int64_t>{1, 2, 3, 4, 5, 7}));
    // Accounts follow the order of their groups (Private, Cards, Travel, Business), then Cash
    // without a group and Lost, whose group was dropped.
    EXPECT_EQ(idsOf(catalog.accounts), (std::vector<std::int64_t>{9, 4, 5, 6, 8, 10}));
}

TEST_F(AccountAccessTest, VisibleAccountsFollowSharedGroupsAndAccounts)
{
    struct Case {
        const char *what;
        AccountAccess access;
        std::vector<std::int64_t> ids;
    };
    // allAccounts wins over a stale list. A shared group brings every level below it. Overlaps
    // give each id once. Output keeps catalog order, not the order of the set, so Shop and Travel
    // give 5 then 6. A dropped group shares nothing even though Lost is visible when shared by its
    // own key. A plain name such as "Giro" is not a key here.
    const std::vector<Case> cases = {
        {"all", AccountAccess::all(), {9, 4, 5, 6, 8, 10}},
        {"all with a stale list", AccountAccess{true, {cardsUuid}}, {9, 4, 5, 6, 8, 10}},
        {"nothing", sharing({}), {}},
        {"a group and all below it", sharing({cardsUuid}), {4, 5}},
        {"the top group", sharing({privateUuid}), {9, 4, 5}},
        {"a sub-group alone", sharing({travelUuid}), {5}},
        {"one account", sharing({giroUuid}), {9}},
        {"an account without group", sharing({cashUuid}), {8}},
        {"an account in a dropped group", sharing({lostUuid}), {10}},
        {"a dropped group", sharing({orphanUuid}), {}},
        {"an empty group", sharing({emptyUuid}), {}},
        {"unknown UUIDs", sharing({"00000000-0000-0000-0000-000000000000", "Giro"}), {}},
        {"an upper-case UUID", sharing({"B5E9758A-C555-49B7-B4C0-E44D43E8A4D8"}), {}},
        {"a group and an account in catalog order", sharing({shopUuid, travelUuid}), {5, 6}},
        {"overlapping", sharing({privateUuid, visaUuid, cardsUuid}), {9, 4, 5}},
    };
    // The streamed label names the failing case in the test output.
    for (const auto &testCase : cases)
        EXPECT_EQ(idsOf(catalog.visibleAccounts(testCase.access)), testCase.ids) << testCase.what;
}

TEST_F(AccountAccessTest, RestrictionKeepsVisibleAccountsWithTheirAncestorGroups)
{
    struct Case {
        const char *what;
        AccountAccess access;
        std::vector<std::int64_t> groups;
        std::vector<std::int64_t> accounts;
    };
    // Groups kept are exactly the ancestors of visible accounts: sharing Travel keeps 1, 2 and 3.
    // A shared group with no visible account is dropped. Cash and Lost keep no group at all.
    const std::vector<Case> cases = {
        {"a sub-group alone", sharing({travelUuid}), {1, 2, 3}, {5}},
        {"an account in the top group", sharing({giroUuid}), {1}, {9}},
        {"an account in a sub-group", sharing({visaUuid}), {1, 2}, {4}},
        {"a shared empty group adds nothing", sharing({emptyUuid, shopUuid}), {4}, {6}},
        {"an account without group", sharing({cashUuid}), {}, {8}},
        {"an account in a dropped group", sharing({lostUuid}), {}, {10}},
        {"the top group", sharing({privateUuid}), {1, 2, 3}, {9, 4, 5}},
    };
    for (const auto &testCase : cases) {
        SCOPED_TRACE(testCase.what);
        const Catalog restricted = catalog.restricted(testCase.access);
        EXPECT_TRUE(restricted.isRestricted);
        EXPECT_EQ(idsOf(restricted.accountGroups), testCase.groups);
        EXPECT_EQ(idsOf(restricted.accounts), testCase.accounts);
        // Matching sizes plus the contains checks prove accountsByID holds no hidden account.
        EXPECT_EQ(restricted.accountsByID.size(), testCase.accounts.size());
        for (const std::int64_t id : testCase.accounts)
            EXPECT_TRUE(restricted.accountsByID.contains(id)) << id;
        // Restriction leaves categories, their lookup map and the purpose column as loaded.
        EXPECT_EQ(restricted.categoryGroups, catalog.categoryGroups);
        EXPECT_EQ(restricted.categories, catalog.categories);
        EXPECT_EQ(restricted.categoriesByID.size(), 2u);
        EXPECT_EQ(restricted.purposeColumn, "a17");
        // paths stay those of the full tree
        for (const auto &group : restricted.accountGroups) {
            // Whole-group equality with an entry of the full catalog shows paths are not rewritten
            // to start at the highest kept group.
            const auto full = std::find(catalog.accountGroups.begin(), catalog.accountGroups.end(), group);
            EXPECT_NE(full, catalog.accountGroups.end()) << group.id;
        }
    }
}

TEST_F(AccountAccessTest, SharingAllReturnsTheCatalogUnchanged)
{
    // With allAccounts set, the stale list is ignored and the result is not marked restricted.
    const Catalog unchanged = catalog.restricted(AccountAccess{true, {giroUuid}});
    EXPECT_FALSE(unchanged.isRestricted);
    EXPECT_EQ(unchanged.accountGroups, catalog.accountGroups);
    EXPECT_EQ(unchanged.accounts, catalog.accounts);
    EXPECT_EQ(unchanged.accountsByID.size(), catalog.accountsByID.size());
    // nullopt from accountScope with no references means no account limit applies.
    EXPECT_EQ(unchanged.accountScope({}), std::nullopt);
}

TEST_F(AccountAccessTest, SharingNothingVisibleThrowsNothingShared)
{
    // Each access leaves no visible account: an empty set, a group without accounts, a dropped
    // group, and a name rather than a key.
    for (const auto &access : {sharing({}), sharing({emptyUuid}), sharing({orphanUuid}), sharing({"Giro"})}) {
        try {
            catalog.restricted(access);
            // Reached only if restricted() returns instead of throwing.
            FAIL() << "no error";
        } catch (const AccountAccessError &error) {
            EXPECT_EQ(error, AccountAccessError::nothingShared());
        }
    }
}

TEST_F(AccountAccessTest, AccountScopeLimitsToReferencesOrVisibleAccounts)
{
    const Catalog restricted = catalog.restricted(sharing({giroUuid, visaUuid}));
    ASSERT_EQ(idsOf(restricted.accounts), (std::vector<std::int64_t>{9, 4}));
    // With no references, a restricted catalog scopes to all visible ids in catalog order (9
    // before 4).
    EXPECT_EQ(restricted.accountScope({}), (std::vector<std::int64_t>{9, 4}));
    EXPECT_EQ(restricted.accountScope({"4"}), (std::vector<std::int64_t>{4}));
    // A group reference returns ascending ids, so 4 comes before 9, unlike the empty-reference
    // order above.
    EXPECT_EQ(restricted.accountScope({"Private"}), (std::vector<std::int64_t>{4, 9}));
    // Account 6 exists in the database but is hidden, and it fails just like an unknown reference.
    EXPECT_THROW(restricted.accountScope({"6"}), ResolutionError);
    // Travel names both a group and an account, and neither is visible after restriction.
    EXPECT_THROW(restricted.accountScope({"Travel"}), ResolutionError);

    EXPECT_EQ(catalog.accountScope({}), std::nullopt);
    // The unrestricted catalog still resolves references: Cards gives Visa and the Travel account
    // below its sub-group.
    EXPECT_EQ(catalog.accountScope({"Cards"}), (std::vector<std::int64_t>{4, 5}));
    try {
        // Giro resolves, so the error names the first reference that does not.
        catalog.accountScope({"Giro", "Nowhere"});
        FAIL() << "no error";
    } catch (const ResolutionError &error) {
        EXPECT_EQ(error, ResolutionError("account", "Nowhere"));
    }
}

TEST(SqlListTest, WritesDecimalIdsJoinedByCommas)
{
    // Ids are written in decimal and joined by bare commas. An empty list gives an empty string,
    // and both ends of the int64 range come out in full.
    const std::vector<std::pair<std::vector<std::int64_t>, std::string>> cases = {
        {{3, 12, 7}, "3,12,7"},
        {{5}, "5"},
        {{}, ""},
        {{-1, 0, INT64_MAX, INT64_MIN}, "-1,0,9223372036854775807,-9223372036854775808"},
    };
    for (const auto &[ids, text] : cases)
        EXPECT_EQ(sqlList(ids), text);
}

TEST_F(AccountAccessTest, TheSharingTreeMixesAccountsAndGroupsBySort)
{
    // Node ids carry a group: or account: prefix, and the Travel account has no key, so its uuid
    // is nullopt.
    const AccountNode travel{"group:3", "Travel", travelUuid, {{"account:5", "Travel", std::nullopt, {}}}};
    const AccountNode cards{"group:2", "Cards", cardsUuid, {{"account:4", "Visa", visaUuid, {}}, travel}};
    const AccountNode privateGroup{"group:1", "Private", privateUuid, {cards, {"account:9", "Giro", giroUuid, {}}}};
    const AccountNode business{"group:4", "Business", businessUuid, {{"account:6", "Shop", shopUuid, {}}}};
    // At one level, nodes are ordered by sort, and on a tie an account comes before a group: Cash
    // before Private, and Visa before Travel inside Cards. Inside Private, Cards (sort 1) comes
    // before Giro (sort 2). Empty and Empty child hold no accounts and do not appear.
    const std::vector<AccountNode> expected = {
        {"account:8", "Cash", cashUuid, {}}, // sort 1, before the group of the same sort
        privateGroup,
        business,
        {"account:10", "Lost", lostUuid, {}}, // its group is not in the catalog
    };
    EXPECT_EQ(catalog.accountTree(), expected);
}

TEST(AccountTreeTest, AHandMadeCycleOfParentsStaysFinite)
{
    // Two groups share the id 1; the second sits below group 2, which sits below the first.
    const AccountGroup top{1, std::nullopt, "A", std::nullopt, "A", 0};
    // Fields are id, uuid, name, parent id, backslash path and sort.
    const AccountGroup middle{2, std::nullopt, "B", 1, "A\\B", 0};
    const AccountGroup again{1, std::nullopt, "A again", 2, "A\\B\\A again", 0};
    Account inB;
    inB.id = 1;
    inB.name = "in B";
    inB.groupID = 2;
    // Built directly from vectors, without a database, so duplicate ids and cycles can be set up.
    const Catalog catalog({top, middle, again}, {inB}, {}, {}, std::nullopt);
    // The second group with id 1 is not expanded again under B, so the walk ends and the account
    // in B appears once.
    const std::vector<AccountNode> expected = {
        {"group:1", "A", std::nullopt, {{"group:2", "B", std::nullopt, {{"account:1", "in B", std::nullopt, {}}}}}}};
    EXPECT_EQ(catalog.accountTree(), expected);
}

TEST(MadeUpCatalogTest, BuildsTheDemoTree)
{
    // One root group named All, groups A and B below it, and accounts x, y under A and z under B.
    const Catalog catalog = Catalog::madeUp("All", {{"A", {"x", "y"}}, {"B", {"z"}}});
    // Ids and sorts count up from 1, each uuid equals its name, and the paths of A and B leave out
    // the root's name.
    const std::vector<AccountGroup> groups = {
        {1, "All", "All", std::nullopt, "All", 1},
        {2, "A", "A", 1, "A", 2},
        {3, "B", "B", 1, "B", 3},
    };
    EXPECT_EQ(catalog.accountGroups, groups);
    ASSERT_EQ(catalog.accounts.size(), 3u);
    const std::vector<std::tuple<std::int64_t, std::string, std::int64_t>> accounts = {
        {1, "x", 2}, {2, "y", 2}, {3, "z", 3}};
    for (std::size_t index = 0; index < accounts.size(); ++index) {
        const Account &account = catalog.accounts[index];
        const auto &[id, name, group] = accounts[index];
        EXPECT_EQ(account.id, id);
        EXPECT_EQ(account.name, name);
        // Because each uuid is the name, a demo access can share accounts by name.
        EXPECT_EQ(account.uuid, name);
        EXPECT_EQ(account.groupID, group);
        EXPECT_EQ(account.sort, id);
        EXPECT_EQ(account.type, AccountType::giro);
        EXPECT_EQ(account.currency, "EUR");
        EXPECT_TRUE(account.balance.empty());
        EXPECT_TRUE(account.showInReports);
        EXPECT_FALSE(account.closed);
        EXPECT_EQ(account.iban, std::nullopt);
        EXPECT_EQ(account.bank, std::nullopt);
    }
    EXPECT_TRUE(catalog.categories.empty());
    EXPECT_EQ(catalog.purposeColumn, std::nullopt);
    EXPECT_FALSE(catalog.isRestricted);

    // The demo shares by name.
    EXPECT_EQ(idsOf(catalog.visibleAccounts(AccountAccess{false, {"A"}})), (std::vector<std::int64_t>{1, 2}));
    EXPECT_EQ(idsOf(catalog.visibleAccounts(AccountAccess{false, {"z"}})), (std::vector<std::int64_t>{3}));
    const std::vector<AccountNode> tree = catalog.accountTree();
    ASSERT_EQ(tree.size(), 1u);
    EXPECT_EQ(tree[0].id, "group:1");
    ASSERT_EQ(tree[0].children.size(), 2u);
    // children[1] is group B, and its only child is account z.
    EXPECT_EQ(tree[0].children[1].children[0], (AccountNode{"account:3", "z", "z", {}}));
}

TEST(AccountAccessValueTest, EqualityIgnoresOrderAndAllSharesEverything)
{
    // all() shares everything through the flag and keeps an empty list.
    EXPECT_EQ(AccountAccess::all().allAccounts, true);
    EXPECT_TRUE(AccountAccess::all().shared.empty());
    const std::vector<std::string> forward = {"a", "b", "c"};
    const std::vector<std::string> backward = {"c", "b", "a"};
    // The shared keys form a set, so order does not affect equality, but both the flag and the
    // members do.
    EXPECT_EQ((AccountAccess{false, {forward.begin(), forward.end()}}),
              (AccountAccess{false, {backward.begin(), backward.end()}}));
    EXPECT_NE((AccountAccess{false, {"a"}}), (AccountAccess{true, {"a"}}));
    EXPECT_NE((AccountAccess{false, {"a"}}), (AccountAccess{false, {"a", "b"}}));
}

TEST(AccountAccessErrorTest, TextsAreExact)
{
    // what() returns the same text as description(), and the two errors compare unequal.
    EXPECT_EQ(AccountAccessError::nothingShared().description(),
              "The user has not shared any accounts with agents yet. Ask them to open the settings of the Quillbrook "
              "app and choose accounts under \"Shared Accounts\" (\"Freigegebene Konten\"); it applies at once, no "
              "restart needed.");
    EXPECT_EQ(AccountAccessError::sqlNeedsAllAccounts().description(),
              "SQL queries are only possible when the user shares all accounts.");
    EXPECT_STREQ(AccountAccessError::sqlNeedsAllAccounts().what(),
                 "SQL queries are only possible when the user shares all accounts.");
    EXPECT_NE(AccountAccessError::nothingShared(), AccountAccessError::sqlNeedsAllAccounts());
}

TEST(AccountAccessSampleTest, ARestrictedCatalogNeverShowsAnAccountOutsideTheSharedSet)
{
    TemporaryFolder folder;
    // Repeats the check for each single shared key found in the sample fixtures.
    const Catalog catalog = loadSampleCatalog(folder);

    std::vector<std::string> uuids;
    for (const auto &group : fixtures::kAccountGroups)
        uuids.push_back(group.uuid);
    for (const auto &account : fixtures::kAccounts) {
        // Accounts without a key cannot be shared by one and are skipped.
        if (account.uuid)
            uuids.push_back(account.uuid);
    }
    for (const auto &uuid : uuids) {
        SCOPED_TRACE(uuid);
        const AccountAccess access = sharing({uuid});
        const auto visible = idsOf(catalog.visibleAccounts(access));
        const auto isVisible = [&](std::int64_t id) {
            return std::find(visible.begin(), visible.end(), id) != visible.end();
        };
        // An empty visible set must always make restricted() throw, which keeps the two methods in
        // agreement.
        if (visible.empty()) {
            EXPECT_THROW(catalog.restricted(access), AccountAccessError);
            continue;
        }
        const Catalog restricted = catalog.restricted(access);
        EXPECT_EQ(idsOf(restricted.accounts), visible);
        for (const auto &[id, account] : restricted.accountsByID)
            EXPECT_TRUE(isVisible(id)) << id;
        const auto scope = restricted.accountScope({});
        ASSERT_TRUE(scope);
        EXPECT_EQ(*scope, visible);
        // Every way of naming any account of the database resolves to visible accounts or fails.
        for (const auto &account : catalog.accounts) {
            // Every account of the full database is tried by id, name, IBAN, key and each group
            // path, including accounts that are hidden.
            std::vector<std::string> references = {std::to_string(account.id), account.name};
            if (account.iban)
                references.push_back(*account.iban);
            if (account.uuid)
                references.push_back(*account.uuid);
            for (const auto &group : catalog.accountGroups)
                references.push_back(group.path);
            for (const auto &reference : references) {
                try {
                    // Failure is allowed; only an id that resolves must be visible.
                    for (const std::int64_t id : restricted.resolveAccounts({reference}))
                        EXPECT_TRUE(isVisible(id)) << reference << " gave " << id;
                } catch (const ResolutionError &) {
                }
            }
        }
        // std::function lets the lambda call itself on each level of children.
        std::function<void(const std::vector<AccountNode> &)> walk = [&](const std::vector<AccountNode> &nodes) {
            for (const auto &node : nodes) {
                if (node.id.starts_with("account:")) {
                    // substr(8) skips the eight characters of the account: prefix to reach the
                    // numeric id.
                    EXPECT_TRUE(isVisible(std::stoll(node.id.substr(8)))) << node.id;
                }
                walk(node.children);
            }
        };
        walk(restricted.accountTree());
    }
}
