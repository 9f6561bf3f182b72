/*
 * Tests how Catalog turns text references into ascending, distinct account or category ids, and
 * which references fail with a ResolutionError. A seeded database supplies groups, accounts and
 * categories whose names, IBANs, account numbers and paths overlap in deliberate ways. The check
 * helper runs each case through a resolver lambda and compares either the ids or the kind and
 * value of the error. Further tests cover the error text, resolution in a restricted catalog,
 * lookups by id, and descendants over a hand-made list of parent links.
 */
#include "CatalogDatabase.h"

#include "banking/ResolutionError.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>

using namespace quillbrook;
using namespace quillbrook::catalogtest;

namespace {

const std::string giroUuid = "b5e9758a-c555-49b7-b4c0-e44d43e8a4d8";
const std::string cardsUuid = "d9fcd8fe-33a1-4125-aabf-90963cc9bca3";
const std::string householdUuid = "c0cfe7fa-a4e3-44b9-b0c0-cc35c5e79a1b";
const std::string breadUuid = "6691539b-03ff-4c0e-ad8d-f122886c68f0";

// Account groups Private (1) > Cards (2) > Travel cards (3), Business (4), Savings (5),
// Empty (6, no account below it); categories in Household (1) > Food (2).
std::vector<std::string> referenceRows()
{
    // Savings is both a group (5) and an account (23, in Business), and Food is both a category
    // group and a category. Giro's IBAN has no blanks, Shop's has blanks, and Visa's account
    // number contains one. Category 1 sits in group 0.
    return {
        "INSERT INTO account_groups(rowid, name, group_key, sort, userdata) VALUES "
        "(1, 'Private', 0, 1, NULL), (2, 'Cards', 1, 1, " + uuidUserdata(cardsUuid) + "),"
        "(3, 'Travel cards', 2, 1, NULL), (4, 'Business', 0, 2, NULL), (5, 'Savings', 0, 3, NULL),"
        "(6, 'Empty', 0, 4, NULL)",
        "INSERT INTO accounts(rowid, name, iban, account, group_key, sort, userdata) VALUES "
        "(7, 'Giro', 'DE02100500000024290661', '24290661', 1, 1, " + uuidUserdata(giroUuid) + "),"
        "(12, 'Visa', NULL, '4930 1234', 2, 1, NULL),"
        "(3, 'Travel Visa', NULL, 'TV-1', 3, 1, NULL),"
        "(20, 'Shop', 'DE75 1203 0000 1020 3040 50', NULL, 4, 1, NULL),"
        "(23, 'Savings', NULL, NULL, 4, 2, NULL),"
        "(22, 'Tagesgeld', NULL, NULL, 5, 1, NULL),"
        "(30, 'Ärger & Co', NULL, NULL, 0, 1, NULL)",
        "INSERT INTO category_groups(rowid, name, group_key, sort, userdata) VALUES "
        "(1, 'Household', 0, 1, " + uuidUserdata(householdUuid) + "), (2, 'Food', 1, 1, NULL),"
        "(3, 'Leisure', 0, 2, NULL)",
        "INSERT INTO categories(rowid, name, type, group_key, sort, userdata) VALUES "
        "(1, 'Uncategorized', 0, 0, 0, NULL), (2, 'Groceries', 1, 1, 1, NULL),"
        "(3, 'Bread', 1, 2, 1, " + uuidUserdata(breadUuid) + "), (4, 'Rent', 1, 0, 2, NULL),"
        "(5, 'Food', 1, 3, 1, NULL)",
    };
}

struct ReferenceCase {
    std::vector<std::string> references;
    // Ignored when `unknown` is set.
    std::vector<std::int64_t> ids = {}; // expected when `unknown` is empty
    std::optional<std::string> unknown = std::nullopt; // the value of the expected ResolutionError
};

// Resolves every case and compares ids or the error.
template <typename Resolve>
void check(const std::vector<ReferenceCase> &cases, const std::string &kind, Resolve resolve)
{
    for (const auto &testCase : cases) {
        std::string trace;
        for (const auto &reference : testCase.references)
            trace += "[" + reference + "]";
        SCOPED_TRACE(trace);
        try {
            const std::vector<std::int64_t> ids = resolve(testCase.references);
            // Fails when a case expected an error but the resolver returned ids.
            EXPECT_FALSE(testCase.unknown) << "resolved although unknown";
            EXPECT_EQ(ids, testCase.ids);
        } catch (const ResolutionError &error) {
            // ASSERT_TRUE returns from check on an unexpected error, so the remaining cases of
            // that call are skipped.
            ASSERT_TRUE(testCase.unknown) << error.description();
            EXPECT_EQ(error.kind, kind);
            EXPECT_EQ(error.value, *testCase.unknown);
        }
    }
}

class AccountReferencesTest : public ::testing::Test {
protected:
    void SetUp() override { catalog = loadCatalog(folder, referenceRows()); }

    TemporaryFolder folder;
    Catalog catalog;
};

} // namespace

TEST_F(AccountReferencesTest, AccountsResolveByEveryKindOfReference)
{
    // Upper-casing the stored key shows that account resolution matches keys in any letter case,
    // unlike sharing.
    std::string upperUuid = giroUuid;
    std::transform(upperUuid.begin(), upperUuid.end(), upperUuid.begin(), ::toupper);
    // "Giro\n" fails because only horizontal white space is trimmed, and "007" and "+7" fail
    // because ids must be plain decimal. IBAN blanks are ignored, but account numbers keep theirs,
    // so "49301234" fails. A group with no accounts and a path that does not start at the top both
    // fail. "savings" gives the account Savings and the account in the group Savings. An empty
    // list resolves to nothing, but an empty reference is an error.
    const std::vector<ReferenceCase> cases = {
        // names in any letter case, trimmed of horizontal white space only
        {{"Giro"}, {7}},
        {{"giro"}, {7}},
        {{" GIRO\t "}, {7}},
        {{"\xc2\xa0giro\xe3\x80\x80"}, {7}}, // no-break space and ideographic space
        {{"Giro\n"}, {}, "Giro\n"},
        {{"ärger & co"}, {30}},
        {{"ÄRGER & CO"}, {30}},
        // ids as decimal text
        {{"7"}, {7}},
        {{" 7 "}, {7}},
        {{"007"}, {}, "007"},
        {{"+7"}, {}, "+7"},
        // UUIDs in any letter case
        {{upperUuid}, {7}},
        // IBANs with or without blanks on either side
        {{"DE02 1005 0000 0024 2906 61"}, {7}},
        {{"de02100500000024290661"}, {7}},
        {{"DE75120300001020304050"}, {20}},
        {{"de75 1203 0000 1020 3040 50"}, {20}},
        // account numbers compared with their blanks
        {{"24290661"}, {7}},
        {{"4930 1234"}, {12}},
        {{"49301234"}, {}, "49301234"},
        {{"tv-1"}, {3}},
        // groups: by id with the prefix in any letter case, UUID, name or path; all levels below
        {{"group:2"}, {3, 12}},
        {{"GROUP:2"}, {3, 12}},
        {{"Group:1"}, {3, 7, 12}},
        {{"Cards"}, {3, 12}},
        {{"Private\\Cards"}, {3, 12}},
        {{"private\\cards\\travel CARDS"}, {3}},
        {{cardsUuid}, {3, 12}},
        {{"group:99"}, {}, "group:99"},
        {{"Empty"}, {}, "Empty"},
        {{"Cards\\Travel cards"}, {}, "Cards\\Travel cards"},
        // an account and a group of the same name
        {{"savings"}, {22, 23}},
        // several references: ascending, distinct
        {{"12", "3"}, {3, 12}},
        {{"Visa", "12", "group:2"}, {3, 12}},
        {{}, {}},
        // the first unknown reference fails, trimmed
        {{"Giro", "  nothing  ", "also nothing"}, {}, "nothing"},
        {{""}, {}, ""},
    };
    check(cases, "account", [this](const auto &references) { return catalog.resolveAccounts(references); });
}

TEST_F(AccountReferencesTest, CategoriesResolveByIdNamePathGroupAndTheEmptyReference)
{
    // The empty or blank reference gives category 1. Group references give categories on every
    // level below, so "food" gives the category Food (5) and Bread under the group Food.
    // Duplicates collapse, and an IBAN is not a category reference.
    const std::vector<ReferenceCase> cases = {
        {{""}, {1}},
        {{" \t"}, {1}},
        {{"1"}, {1}},
        {{"Groceries"}, {2}},
        {{"household\\GROCERIES"}, {2}},
        {{"Household\\Food\\Bread"}, {3}},
        {{breadUuid}, {3}},
        {{"Household"}, {2, 3}},
        {{householdUuid}, {2, 3}},
        {{"group:2"}, {3}},
        {{"Household\\Food"}, {3}},
        {{"food"}, {3, 5}}, // the category Food and the group Food
        {{"Rent", "Bread", "rent"}, {3, 4}},
        {{"Bread", "Butter"}, {}, "Butter"},
        {{"DE02100500000024290661"}, {}, "DE02100500000024290661"},
        {{"group:3"}, {5}},
    };
    check(cases, "category", [this](const auto &references) { return catalog.resolveCategories(references); });
}

TEST_F(AccountReferencesTest, ErrorTextNamesTheReferenceAndTheListTool)
{
    // The text names the kind, quotes the value and points to the matching list tool.
    EXPECT_EQ(ResolutionError("account", "Girokonto X").description(),
              "Unknown account \"Girokonto X\". Use list_accounts to see valid values.");
    EXPECT_EQ(ResolutionError("category", "Essen").description(),
              "Unknown category \"Essen\". Use list_categories to see valid values.");
    // However long the reference, the text quotes its first 256 bytes.
    EXPECT_EQ(ResolutionError("account", std::string(300, 'x')).description(),
              "Unknown account \"" + std::string(256, 'x') + "\u2026\". Use list_accounts to see valid values.");
    try {
        // The quoted value is the reference with its white space trimmed, and the error is caught
        // through its Error base.
        catalog.resolveCategories({" Essen\t"});
        FAIL() << "no error";
    } catch (const Error &error) {
        EXPECT_STREQ(error.what(), "Unknown category \"Essen\". Use list_categories to see valid values.");
    }
}

TEST_F(AccountReferencesTest, ARestrictedCatalogResolvesOnlyVisibleAccounts)
{
    AccountAccess access;
    access.shared = {giroUuid};
    // Shares only Giro.
    const Catalog restricted = catalog.restricted(access);
    // Hidden accounts fail with the reference as written, and Private resolves only to the visible
    // Giro. In a list, the first hidden reference is the one reported.
    const std::vector<ReferenceCase> cases = {
        {{"7"}, {7}},
        {{"Private"}, {7}},
        {{"12"}, {}, "12"},
        {{"Visa"}, {}, "Visa"},
        {{"Cards"}, {}, "Cards"},
        {{cardsUuid}, {}, cardsUuid},
        {{"DE75120300001020304050"}, {}, "DE75120300001020304050"},
        {{"Giro", "Shop"}, {}, "Shop"},
    };
    check(cases, "account", [&](const auto &references) { return restricted.resolveAccounts(references); });
}

TEST_F(AccountReferencesTest, LookupsByIdGiveNothingForUnknownIds)
{
    // Lookups return a pointer, which is null for an id that is not in the catalog.
    ASSERT_NE(catalog.account(7), nullptr);
    EXPECT_EQ(catalog.account(7)->name, "Giro");
    EXPECT_EQ(catalog.account(8), nullptr);
    ASSERT_NE(catalog.category(3), nullptr);
    // A category's path joins its group names and its own name with backslashes.
    EXPECT_EQ(catalog.category(3)->path, "Household\\Food\\Bread");
    EXPECT_EQ(catalog.category(99), nullptr);
}

TEST(DescendantsTest, CollectsEveryLevelBelowAndStopsAtCycles)
{
    // Each link is an id and an optional parent: 6 and 7 are each other's parent, and 8 sits below
    // 3.
    const std::vector<GroupLink> links = {{1, std::nullopt}, {2, 1}, {3, 2}, {4, 1}, {5, std::nullopt},
                                          {6, 7},            {7, 6}, {8, 3}};
    struct Case {
        std::int64_t id;
        std::vector<std::int64_t> ids;
    };
    const std::vector<Case> cases = {{1, {1, 2, 3, 4, 8}}, {3, {3, 8}}, {5, {5}}, {6, {6, 7}}, {42, {42}}};
    for (const auto &testCase : cases) {
        // The start id always comes first, even for an unknown id such as 42. The order after it
        // is not fixed, so the list is sorted before comparing.
        auto ids = Catalog::descendants(testCase.id, links);
        EXPECT_EQ(ids.front(), testCase.id);
        std::sort(ids.begin(), ids.end());
        EXPECT_EQ(ids, testCase.ids) << testCase.id;
    }
}
