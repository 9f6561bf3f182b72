/*
 * Tests how positions of the sample MoneyMoney database become Security records, both through the
 * database's securities call and directly through the SecurityColumns row mapper and statement
 * builder. The suite writes two homes once: the sample, and a variant whose columns hold values of
 * other types. Each test opens a database on one of them, with every account shared or with a
 * restricted AccountAccess from sharing(). expectedRecords gives the full list including sold
 * positions, and held() derives the list without them. The tests then check account filters,
 * errors for unshared, unknown or missing sources, blank trimming of the quantity currency, the
 * SQL text and the JSON form.
 */
#include "banking/Securities.h"

#include "banking/Catalog.h"
#include "banking/ResolutionError.h"
#include "database/AccountAccess.h"
#include "database/MoneyMoneyDatabase.h"
#include "database/SnapshotError.h"
#include "fixtures/MoneyMoneyFixture.h"
#include "support/Records.h"
#include "support/SharedDatabaseTest.h"
#include "tools/RecordJson.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <map>
#include <ostream>
#include <set>
#include <string>
#include <vector>

namespace quillbrook {

using tools::recordJson;

// Failure messages show records as their JSON.
[[maybe_unused]] static void PrintTo(const Security &security, std::ostream *os) { *os << recordJson(security).dump(); }

namespace {

namespace fs = std::filesystem;
namespace fx = fixtures;
using Ids = std::vector<std::int64_t>;

using support::dayOf;
using support::idsOf;
using support::kDepotsGroupUuid;
using support::kDepotUuid;
using support::kGiroUuid;

// Shares one folder and its homes across every test of the suite; the tests here only open and
// read them.
class SecuritiesTest : public support::SharedDatabaseTest<SecuritiesTest> {
protected:
    // Runs once before the suite's first test. The folder is made before any home is written into
    // it.
    static void SetUpTestSuite()
    {
        makeFolder("quillbrook-securities");
        s_sample = writeSampleHome("home", support::sampleOptions());
        // This home has no transactions, because only its positions are compared with the
        // sample's.
        s_untyped = writeSampleHome("untyped", {.transactions = 0, .untypedColumns = true});
    }

    // Paths of the written homes. They are handed to open() and stay in place for the whole suite.
    static inline fs::path s_sample;
    static inline fs::path s_untyped;
};

// Every position of the sample, sold ones included, in list order: by account id, the largest
// market value first, a position without a market value last.
std::vector<Security> expectedRecords()
{
    namespace s = fx::security;
    // Positions priced on the fixture's today carry that day as their price date.
    const Day today(fx::kToday);
    // The gain is the market value less quantity times purchase price. For the first position that
    // is 11900.58 − 120.5 × 72.10 = 3212.53, and for Allianz 4071.00 − 15 × 220.00 = 771.00. The
    // sold Telekom position, with a quantity and value of 0, gains 0.
    return {
        {.id = s::msciWorld, .accountId = 8, .account = "Depot",
         .name = "iShares Core MSCI World UCITS ETF USD (Acc)", .isin = "IE00B4L5Y983", .wkn = "A0RPWH",
         .quantity = 120.5, .price = Money(98.76, "EUR"), .priceDate = today, .value = Money(11900.58, "EUR"),
         .purchasePrice = Money(72.10, "EUR"), .gain = 3212.53, .market = "Xetra"},
        // A bond: its quantity is a nominal amount, so no gain.
        {.id = s::bund, .accountId = 8, .account = "Depot", .name = "Bundesrep.Deutschland Anl.v.2024 (2034)",
         .isin = "DE000BU2Z031", .wkn = "BU2Z03", .quantity = 5000, .quantityCurrency = "EUR",
         .price = Money(101.25, "EUR"), .priceDate = dayOf(2026, 6, 29), .value = Money(5062.50, "EUR"),
         .purchasePrice = Money(99.80, "EUR"), .market = "Börse Frankfurt"},
        // A quantity currency of blanks only is none, so it does not stand in the gain's way.
        {.id = s::allianz, .accountId = 8, .account = "Depot", .name = "Allianz SE", .isin = "DE0008404005",
         .wkn = "840400", .quantity = 15, .price = Money(271.40, "EUR"), .priceDate = today,
         .value = Money(4071.00, "EUR"), .purchasePrice = Money(220.00, "EUR"), .gain = 771.00,
         .market = "Tradegate"},
        // A purchase price of 0 is none.
        {.id = s::gold, .accountId = 8, .account = "Depot", .name = "Xtrackers Physical Gold ETC",
         .isin = "DE000A2T0VU5", .wkn = "A2T0VU", .quantity = 40, .price = Money(52.30, "EUR"), .priceDate = today,
         .value = Money(2092.00, "EUR"), .market = "Xetra"},
        // Value in EUR, purchase price in USD: no gain.
        {.id = s::apple, .accountId = 8, .account = "Depot", .name = "Apple Inc.", .isin = "US0378331005",
         .wkn = "865985", .quantity = 10, .price = Money(201.50, "USD"), .priceDate = today,
         .value = Money(1720.43, "EUR"), .purchasePrice = Money(150.00, "USD"), .market = "NASDAQ"},
        {.id = s::telekom, .accountId = 8, .account = "Depot", .name = "Deutsche Telekom AG",
         .isin = "DE0005557508", .wkn = "555750", .quantity = 0, .price = Money(30.12, "EUR"),
         .priceDate = dayOf(2026, 2, 27), .value = Money(0, "EUR"), .purchasePrice = Money(18.40, "EUR"), .gain = 0,
         .market = "Xetra", .sold = true},
        // No price, no market value (so no gain) and a trade date of 0.
        {.id = s::siemensEnergy, .accountId = 8, .account = "Depot", .name = "Siemens Energy AG",
         .isin = "DE000ENER6Y0", .wkn = "ENER6Y", .quantity = 25, .purchasePrice = Money(21.00, "EUR")},
        // Of an account no catalog holds; the quantity currency is trimmed; a price of 0 is a price.
        {.id = s::withoutAccount, .accountId = 999, .account = "", .name = "Stadtanleihe 2030", .quantity = 1000,
         .quantityCurrency = "EUR", .price = Money(0, ""), .priceDate = dayOf(2026, 6, 26),
         .value = Money(990.00, "EUR")},
    };
}

// Erases the sold positions and keeps the order of the rest, giving the list expected when
// includeSold is false.
std::vector<Security> held(std::vector<Security> securities)
{
    std::erase_if(securities, [](const Security &security) { return security.sold; });
    return securities;
}

// Ids are compared first so both lists line up by index. Records are then compared one at a time,
// so a failure is traced to its id instead of printing two whole lists.
TEST_F(SecuritiesTest, EveryPositionBecomesItsRecord)
{
    const auto database = open(s_sample);
    const auto expected = expectedRecords();
    // An empty account list means every account; true includes sold positions.
    const auto withSold = database->securities({}, true);
    // ASSERT stops here, because if the orders differ the index loop below would compare unrelated
    // records.
    ASSERT_EQ(idsOf(withSold), idsOf(expected));
    for (std::size_t index = 0; index < expected.size(); ++index) {
        SCOPED_TRACE(expected[index].id);
        EXPECT_EQ(withSold[index], expected[index]);
    }
    EXPECT_EQ(database->securities({}, false), held(expected));
}

// The full lists, sold positions included, must match, so reading the loosely typed values has to
// give equal numbers, days and order.
TEST_F(SecuritiesTest, UntypedColumnsGiveTheSameRecords)
{
    // The loose gold position holds its quantity, price, purchase price and trade date as texts
    // and its market value as an integer there.
    EXPECT_EQ(open(s_untyped)->securities({}, true), open(s_sample)->securities({}, true));
}

TEST_F(SecuritiesTest, AccountsAndSharingLimitThePositions)
{
    // Depot's held positions in list order. The sold position 4 has a market value of 0, so it
    // comes after 2 and before 7, which has none.
    const Ids depot = {1, 3, 6, 5, 2, 7};
    const Ids depotWithSold = {1, 3, 6, 5, 2, 4, 7};
    struct Case {
        const char *name;
        AccountAccess access;
        std::vector<std::string> accounts;
        bool includeSold;
        Ids ids;
    };
    // "group:7" names a group by its id. Sharing a group shares its accounts. Position 8 appears
    // only without an account filter, since its account is in no catalog.
    const Case cases[] = {
        {"everything", AccountAccess::all(), {}, false, {1, 3, 6, 5, 2, 7, 8}},
        {"depot by name", AccountAccess::all(), {"Depot"}, false, depot},
        {"depot by group and sold", AccountAccess::all(), {"group:7"}, true, depotWithSold},
        {"an account without positions", AccountAccess::all(), {"Girokonto"}, true, {}},
        // A restricted catalog never shows the position of an account it does not hold.
        {"depot shared", sharing({kDepotUuid}), {}, true, depotWithSold},
        {"depot group shared", sharing({kDepotsGroupUuid, kGiroUuid}), {}, false, depot},
        {"giro shared", sharing({kGiroUuid}), {}, true, {}},
    };
    // Each case opens its own database, because the access is given at open.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(idsOf(open(s_sample, c.access)->securities(c.accounts, c.includeSold)), c.ids);
    }
}

TEST_F(SecuritiesTest, AReferenceToAnUnsharedOrUnknownAccountFails)
{
    // To a restricted catalog the unshared Depot is an unknown account and gives the same
    // ResolutionError as a name that does not exist.
    try {
        open(s_sample, sharing({kGiroUuid}))->securities({"Depot"}, false);
        ADD_FAILURE() << "the depot was found";
    } catch (const ResolutionError &error) {
        EXPECT_EQ(error, ResolutionError("account", "Depot"));
    }
    // A name that no account carries fails the same way, even with every account shared.
    EXPECT_THROW(open(s_sample)->securities({"Sparbuch"}, true), ResolutionError);
    try {
        // The path does not exist. The open and the call both sit inside the try, and the failure
        // must be SnapshotError's databaseNotFound case.
        open(s_folder / "nowhere" / "MoneyMoney.sqlite")->securities({}, false);
        ADD_FAILURE() << "no error";
    } catch (const SnapshotError &error) {
        EXPECT_EQ(error.which(), SnapshotError::Case::databaseNotFound);
    }
}

// Values the sample does not hold, read through the row mapper.
TEST(SecurityColumnsTest, QuantityCurrencyLosesBlanksButNotLineBreaks)
{
    struct Case {
        SQLValue quantityCurrency;
        std::optional<std::string> expected;
    };
    // A no-break space, tab, ideographic space or narrow no-break space is trimmed, while a line
    // feed or line separator is kept. A value of blanks only, an empty text or an integer gives no
    // currency. Bytes that are not valid UTF-8 stay as they are.
    const Case cases[] = {
        {SQLValue::text("EUR"), "EUR"},
        {SQLValue::text(" EUR "), "EUR"},
        {SQLValue::text("\u00a0\tEUR\u3000"), "EUR"},
        {SQLValue::text("EUR\n"), "EUR\n"},
        {SQLValue::text("\t\u2028"), "\u2028"}, // a line separator is no blank
        {SQLValue::text(" \t\u202f"), std::nullopt},
        {SQLValue::text(""), std::nullopt},
        {SQLValue::integer(5), std::nullopt},
        {SQLValue::text("\xff EUR"), "\xff EUR"},
    };
    // A default Catalog is enough, because the case only checks the quantity currency and the
    // gain.
    const Catalog catalog;
    for (const auto &c : cases) {
        // Only the columns the gain needs are set, so the worked gain is 300 − 2 × 100 = 100
        // whenever no quantity currency is present.
        std::vector<SQLValue> row(16);
        row[5] = SQLValue::real(2);
        row[6] = c.quantityCurrency;
        row[10] = SQLValue::real(300);
        row[11] = SQLValue::text("EUR");
        row[12] = SQLValue::text("100");
        row[13] = SQLValue::text("EUR");
        const Security security = SecurityColumns::security(row, catalog);
        EXPECT_EQ(security.quantityCurrency, c.expected);
        // Only a position without a quantity currency has a gain.
        EXPECT_EQ(security.gain, c.expected ? std::nullopt : std::optional<double>(100));
    }
}

// Without the sold switch, rows with the deleted flag are left out. With it, the condition is the
// constant 1. An account scope becomes an IN list, and the order is by account key, then amount
// descending.
TEST(SecurityColumnsTest, StatementFollowsSoldSwitchAndScope)
{
    EXPECT_NE(SecurityColumns::statement(false, std::nullopt).find("WHERE s.deleted = 0\nORDER BY"),
              std::string::npos);
    EXPECT_NE(SecurityColumns::statement(true, std::vector<std::int64_t>{3, 5})
                  .find("WHERE 1 AND s.account_key IN (3,5)\nORDER BY s.account_key, s.amount DESC"),
              std::string::npos);
}

// Records are keyed by id, so each expectation picks its position regardless of list order.
TEST_F(SecuritiesTest, JsonWritesPresentFieldsUnderTheirNames)
{
    const auto securities = open(s_sample)->securities({}, true);
    std::map<std::int64_t, nlohmann::json> json;
    for (const auto &security : securities)
        json[security.id] = recordJson(security);
    // Money becomes an amount and a currency, a day becomes an ISO date, and absent optionals such
    // as gain or sold are left out.
    EXPECT_EQ(json.at(fx::security::msciWorld), nlohmann::json::parse(R"json({
        "id": 1, "account_id": 8, "account": "Depot", "name": "iShares Core MSCI World UCITS ETF USD (Acc)",
        "isin": "IE00B4L5Y983", "wkn": "A0RPWH", "quantity": 120.5,
        "price": {"amount": 98.76, "currency": "EUR"}, "price_date": "2026-06-30",
        "value": {"amount": 11900.58, "currency": "EUR"}, "purchase_price": {"amount": 72.1, "currency": "EUR"},
        "gain": 3212.53, "market": "Xetra"})json"));
    // No price, value, date, gain or market is stored for this position, so none of these keys
    // appears.
    EXPECT_EQ(json.at(fx::security::siemensEnergy), nlohmann::json::parse(R"json({
        "id": 7, "account_id": 8, "account": "Depot", "name": "Siemens Energy AG", "isin": "DE000ENER6Y0",
        "wkn": "ENER6Y", "quantity": 25.0, "purchase_price": {"amount": 21.0, "currency": "EUR"}})json"));
    // The sold key is written only when it is true.
    EXPECT_EQ(json.at(fx::security::telekom)["sold"], true);
    EXPECT_FALSE(json.at(fx::security::msciWorld).contains("sold"));
}

} // namespace

} // namespace quillbrook
