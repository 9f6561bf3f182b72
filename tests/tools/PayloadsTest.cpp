/*
 * Tests how recordJson turns tool replies into JSON: the Reply envelope, status reports,
 * securities, balance series, transactions and their details, and the account and category lists
 * built from a Catalog. Most checks compare against parsed JSON literals, or compare key sets
 * through keysOf and single entries found with findById. The CatalogListsTest suite writes a
 * sample database into a temporary folder once, loads one Catalog from it and shares that Catalog
 * with every test in the suite. AccountListTest instead builds small catalogs by hand to pin down
 * group totals, rounding and a damaged group cycle. Local TimeZone objects fix the zone that the
 * expected time stamps are written in.
 */
#include "tools/Payloads.h"

#include "banking/Catalog.h"
#include "database/SQLiteConnection.h"
#include "fixtures/MoneyMoneyFixture.h"
#include "tools/ReplyTestSupport.h"

#include <gtest/gtest.h>

#include <set>
#include <stdexcept>

namespace quillbrook::tools {
namespace {

using nlohmann::json;
using replytest::TimeZone;
namespace fx = fixtures;

// Collects only the top-level key names of a JSON object into a sorted set. Tests can then check
// which fields were written without caring about their order or their values.
std::set<std::string> keysOf(const json &object)
{
    std::set<std::string> keys;
    for (const auto &[key, value] : object.items())
        keys.insert(key);
    return keys;
}

// Returns the first element of a JSON array whose "id" equals id, or nullptr if none does.
// at("id") throws on an element without that key. Callers dereference the result directly, so they
// rely on the id being present.
const json *findById(const json &list, std::int64_t id)
{
    for (const json &item : list)
        if (item.at("id") == id)
            return &item;
    return nullptr;
}

// ---- envelope ---------------------------------------------------------------------------------

TEST(ReplyTest, EnvelopeFieldsStandBesideThePayloadKeysOnlyWhenSet)
{
    // With the zone set to UTC, the instant below is written with a Z suffix rather than a numeric
    // offset.
    const TimeZone zone("UTC0");
    const json payload = json::parse(R"({"total": 1, "transactions": [{"id": 7}], "has_more": false})");
    const auto instant = std::chrono::sys_days(std::chrono::year(2025) / 3 / 14) + std::chrono::hours(8) +
                         std::chrono::minutes(26) + std::chrono::seconds(53);

    // A Reply that carries only a payload writes the payload unchanged, with no envelope keys
    // added.
    EXPECT_EQ(recordJson(Reply{payload}), payload);

    json expected = payload;
    // The optional instant becomes data_as_of in ISO 8601 form, to whole seconds, next to the
    // payload's own keys.
    expected["data_as_of"] = "2025-03-14T08:26:53Z";
    EXPECT_EQ(recordJson(Reply{payload, instant}), expected);

    expected = payload;
    // The third field adds a warning key; data_as_of stays out because the instant is nullopt
    // here.
    expected["warning"] = "w";
    EXPECT_EQ(recordJson(Reply{payload, std::nullopt, "w"}), expected);

    // expected still holds the warning, so this case checks that account_scope is added beside it.
    expected["account_scope"] = "s";
    EXPECT_EQ(recordJson(Reply{payload, std::nullopt, "w", "s"}), expected);

    // An empty object payload stays empty. An array payload has no keys to stand beside, so it is
    // rejected with invalid_argument.
    EXPECT_EQ(recordJson(Reply{json::object()}), json::object());
    EXPECT_THROW(recordJson(Reply{json::array()}), std::invalid_argument);
}

TEST(ReplyTest, StatusReportAddsTheVersionAndLeavesAnUnknownMoneyMoneyVersionOut)
{
    // Central European summer time is UTC+2, which is the +02:00 offset in the expected
    // modification time.
    const TimeZone zone(replytest::kCentralEurope);
    DatabaseStatus status;
    status.databasePath = "/home/erika/Library/MoneyMoney.sqlite";
    // The nanoseconds bring the time to just under the next second. The expected string shows they
    // are truncated, not rounded: 10:00:00.999999999 UTC is written as 12:00:00+02:00.
    status.databaseModified = std::chrono::sys_days(std::chrono::year(2025) / 7 / 1) + std::chrono::hours(10) +
                              std::chrono::nanoseconds(999'999'999);
    status.userVersion = 220;
    status.schemaVerified = true;

    // moneyMoneyVersion is unset, so its key is absent. password_source and quillbrook_version are
    // still written even though status sets neither of them.
    EXPECT_EQ(recordJson(StatusReport{status}), json::parse(R"({
        "database_path": "/home/erika/Library/MoneyMoney.sqlite",
        "database_modified": "2025-07-01T12:00:00+02:00",
        "user_version": 220,
        "schema_verified": true,
        "password_source": "moneyMoneyKeychain",
        "quillbrook_version": "1.0"
    })"));

    // Once the version is set it is written as money_money_version, and quillbrook_version is
    // still there beside it.
    status.moneyMoneyVersion = "2.4.51";
    const json withVersion = recordJson(StatusReport{status});
    EXPECT_EQ(withVersion.at("money_money_version"), "2.4.51");
    EXPECT_EQ(withVersion.at("quillbrook_version"), "1.0");
}

TEST(ReplyTest, ListPayloadsKeepTheirKeyWhenEmpty)
{
    // Each list payload keeps its list keys even when they are empty. TransactionPage also writes
    // a zero total, a zero offset and has_more as false.
    EXPECT_EQ(recordJson(TransactionDetailsList{}), json::parse(R"({"transactions": []})"));
    EXPECT_EQ(recordJson(AccountList{}), json::parse(R"({"groups": [], "accounts": []})"));
    EXPECT_EQ(recordJson(CategoryList{}), json::parse(R"({"groups": [], "categories": []})"));
    EXPECT_EQ(recordJson(TransactionPage{}),
              json::parse(R"({"total": 0, "offset": 0, "transactions": [], "has_more": false})"));
    EXPECT_EQ(recordJson(BalanceHistory{}), json::parse(R"({"series": []})"));
    EXPECT_EQ(recordJson(SecurityList{}), json::parse(R"({"securities": []})"));
}

// ---- securities and balances ------------------------------------------------------------------

TEST(RecordJsonTest, SecuritiesWriteSnakeCaseKeysAndLeaveAbsentFieldsOut)
{
    // Every optional field is set. Money values are written as amount/currency objects, the day as
    // a plain string, and quantity as a floating value (5000 becomes 5000.0).
    Security full;
    full.id = 3;
    full.accountId = 8;
    full.account = "Depot";
    full.name = "Bundesanleihe 2030";
    full.isin = "DE0001102507";
    full.wkn = "110250";
    full.quantity = 5000;
    full.quantityCurrency = "EUR";
    full.price = Money(98.75, "EUR");
    full.priceDate = Day::fromString("2026-06-29");
    full.value = Money(4937.5, "EUR");
    full.purchasePrice = Money(101.2, "EUR");
    full.gain = -122.5;
    full.market = "Xetra";
    full.sold = true;
    EXPECT_EQ(recordJson(SecurityList{{full}}), json::parse(R"({"securities": [{
        "id": 3, "account_id": 8, "account": "Depot", "name": "Bundesanleihe 2030", "isin": "DE0001102507",
        "wkn": "110250", "quantity": 5000.0, "quantity_currency": "EUR",
        "price": {"amount": 98.75, "currency": "EUR"}, "price_date": "2026-06-29",
        "value": {"amount": 4937.5, "currency": "EUR"}, "purchase_price": {"amount": 101.2, "currency": "EUR"},
        "gain": -122.5, "market": "Xetra", "sold": true
    }]})"));

    // Only id and accountId are set. The optional fields, and the false sold flag, are left out.
    // account, name and quantity are still written with their empty or zero defaults.
    Security held;
    held.id = 4;
    held.accountId = 8;
    EXPECT_EQ(recordJson(held), json::parse(R"({"id": 4, "account_id": 8, "account": "", "name": "", "quantity": 0.0})"));
}

TEST(RecordJsonTest, BalanceSeriesWriteTheirPointsInOrder)
{
    // Points are day/balance pairs. They are written in the order given, and negative balances are
    // kept as they are.
    BalanceSeries series;
    series.accountId = 1;
    series.account = "Girokonto";
    series.currency = "EUR";
    series.points = {{*Day::fromString("2026-04-30"), 2100.5}, {*Day::fromString("2026-05-31"), -3.25}};
    EXPECT_EQ(recordJson(BalanceHistory{{series}}), json::parse(R"({"series": [{
        "account_id": 1, "account": "Girokonto", "currency": "EUR",
        "points": [{"date": "2026-04-30", "balance": 2100.5}, {"date": "2026-05-31", "balance": -3.25}]
    }]})"));
}

// ---- transactions -----------------------------------------------------------------------------

Transaction fullTransaction()
{
    // Builds a transaction with every optional field and every flag set. The details test reuses
    // it as both a nested transaction and a split. The category holds a single backslash as its
    // path separator, the same form that group paths use below.
    Transaction t;
    t.id = 104;
    t.date = *Day::fromString("2026-06-01");
    t.valueDate = Day::fromString("2026-06-03");
    t.amount = -850.0;
    t.currency = "EUR";
    t.name = "Hausverwaltung Nord";
    t.purpose = "Miete Juni/2026";
    t.category = "Wohnen\\Miete";
    t.uncategorized = true;
    t.accountId = 1;
    t.account = "Girokonto";
    t.pending = true;
    t.checked = true;
    t.comment = "bezahlt";
    t.counterpartyAccount = "DE02100500000024290661";
    t.counterpartyBankCode = "BELADEBEXXX";
    t.bookingText = "DAUERAUFTRAG";
    t.splitParentId = 100;
    return t;
}

TEST(RecordJsonTest, TransactionsWriteSnakeCaseKeysAndLeaveAbsentFieldsOut)
{
    // Every field appears under its snake_case key, including the optional value_date and
    // split_parent_id.
    const json full = recordJson(fullTransaction());
    EXPECT_EQ(full, json::parse(R"({
        "id": 104, "date": "2026-06-01", "value_date": "2026-06-03", "amount": -850.0, "currency": "EUR",
        "name": "Hausverwaltung Nord", "purpose": "Miete Juni/2026", "category": "Wohnen\\Miete",
        "uncategorized": true, "account_id": 1, "account": "Girokonto", "pending": true, "checked": true,
        "comment": "bezahlt", "counterparty_account": "DE02100500000024290661",
        "counterparty_bank_code": "BELADEBEXXX", "booking_text": "DAUERAUFTRAG", "split_parent_id": 100
    })"));

    // Flags that are false are left out like absent values, never written as false.
    Transaction bare;
    // Only id and date are set. The fields that have defaults still appear: amount 0.0, account_id
    // 0 and empty strings. Unset optional values are absent.
    bare.id = 1;
    bare.date = *Day::fromString("2026-01-02");
    EXPECT_EQ(recordJson(bare), json::parse(R"({
        "id": 1, "date": "2026-01-02", "amount": 0.0, "currency": "", "name": "", "category": "",
        "account_id": 0, "account": ""
    })"));
}

TEST(RecordJsonTest, DetailsNestTheTransactionAndWriteTheirOwnFieldsBesideIt)
{
    // Every detail field is filled, so that the key-set check below covers all of them.
    TransactionDetails details;
    details.transaction = fullTransaction();
    details.rawName = "HAUSVERWALTUNG NORD GMBH";
    details.rawPurpose = "MIETE";
    details.purposeCode = "RINP";
    details.bookingKey = "116";
    details.transactionCode = "000";
    details.textKeyExtension = "991";
    details.endToEndReference = "E2E";
    details.mandateReference = "M1";
    details.customerReference = "K1";
    details.creditorId = "DE98ZZZ09999999999";
    details.debtorId = "D1";
    details.primanota = "9201";
    details.returnReason = "AC04";
    details.providerId = "P1";
    details.originalAmount = Money(-960.5, "USD");
    details.splits = std::vector<Transaction>{fullTransaction()};
    details.isSplitParent = true;

    const json written = recordJson(details);
    // The transaction is nested under its own "transaction" key, not merged into the top level.
    // This keeps its fields apart from the detail fields.
    EXPECT_EQ(keysOf(written),
              (std::set<std::string>{"transaction", "raw_name", "raw_purpose", "purpose_code", "booking_key",
                                     "transaction_code", "text_key_extension", "end_to_end_reference",
                                     "mandate_reference", "customer_reference", "creditor_id", "debtor_id",
                                     "primanota", "return_reason", "provider_id", "original_amount", "splits",
                                     "is_split_parent"}));
    EXPECT_EQ(written.at("transaction"), recordJson(fullTransaction()));
    EXPECT_EQ(written.at("original_amount"), json::parse(R"({"amount": -960.5, "currency": "USD"})"));
    // splits is an array whose elements are written exactly as a standalone transaction is.
    EXPECT_EQ(written.at("splits"), json::array({recordJson(fullTransaction())}));
    EXPECT_EQ(written.at("is_split_parent"), true);

    TransactionDetails split;
    split.transaction = fullTransaction();
    // A splits vector that is present but empty is written as an empty array. When splits is
    // absent the key is left out, as the default-details check below shows.
    split.splits = std::vector<Transaction>{};
    split.isSplitParent = true;
    EXPECT_EQ(recordJson(split).at("splits"), json::array());

    // Default-constructed details write only the nested transaction.
    EXPECT_EQ(keysOf(recordJson(TransactionDetails{})), std::set<std::string>{"transaction"});
    // The list wraps its entries under "transactions" and keeps both, including the bare default
    // one.
    EXPECT_EQ(recordJson(TransactionDetailsList{{details, TransactionDetails{}}}).at("transactions").size(), 2u);
}

// ---- account and category lists over the sample database --------------------------------------

class CatalogListsTest : public ::testing::Test {
protected:
    // Runs once before the suite. It writes the fixture database with the sample options into a
    // temporary folder, opens it with the fixture's default password, and keeps the loaded Catalog
    // for every test in the suite.
    static void SetUpTestSuite()
    {
        s_folder = new replytest::TemporaryFolder();
        const std::string path = (s_folder->path() / "sample.sqlite").string();
        fx::writeDatabase(path, replytest::sampleOptions());
        s_catalog = new Catalog(Catalog::load(*SQLiteConnection::open(path, fx::kDefaultPassword)));
    }
    static void TearDownTestSuite()
    {
        // Deletes in the reverse order of creation: the Catalog goes first, then the folder that
        // holds the database file.
        delete s_catalog;
        delete s_folder;
    }

    static const Catalog &catalog() { return *s_catalog; }

    // These are static raw pointers because suite setup and teardown are static. They are null
    // outside the suite's lifetime.
    static inline replytest::TemporaryFolder *s_folder = nullptr;
    static inline Catalog *s_catalog = nullptr;
};

TEST_F(CatalogListsTest, AccountsWithoutDetailsShowTheirBasicsInCatalogOrder)
{
    // The false argument asks for the brief account view. Accounts must come out in exactly the
    // fixture's catalog order.
    const json list = recordJson(AccountList(catalog(), false));
    std::vector<std::int64_t> ids;
    for (const json &entry : list.at("accounts"))
        ids.push_back(entry.at("id"));
    EXPECT_EQ(ids, std::vector<std::int64_t>(std::begin(fx::kAccountCatalogOrder), std::end(fx::kAccountCatalogOrder)));

    // The Girokonto: IBAN, so no account number; pending balance, comment and attributes as stored.
    const json &giro = *findById(list.at("accounts"), fx::account::giro);
    EXPECT_EQ(giro, json::parse(R"({
        "id": 1, "name": "Girokonto", "type": "giro", "group": "Privat\\Girokonten", "currency": "EUR",
        "balance": [{"amount": 2345.67, "currency": "EUR"}],
        "pending_balance": [{"amount": -23.45, "currency": "EUR"}],
        "iban": "DE02100500000024290661",
        "comment": "Hauptkonto für Gehalt und Miete",
        "attributes": {"Kontoart": "Privat", "Kundennummer": "KD-2024-0815"}
    })"));

    // Each case gives the full set of keys expected for one account, plus its type string and
    // group path.
    struct Case {
        std::int64_t id;
        std::set<std::string> keys;
        const char *type;
        const char *group;
    };
    const std::set<std::string> basics = {"id", "name", "type", "group", "currency", "balance"};
    // Builds the expected key set from the basics that every account here writes, plus the
    // optional keys that this account carries.
    auto with = [&](std::initializer_list<const char *> more) {
        std::set<std::string> keys = basics;
        keys.insert(more.begin(), more.end());
        return keys;
    };
    const std::vector<Case> cases = {
        // No IBAN: the account number stands in; a pending balance.
        {fx::account::creditCard, with({"account_number", "pending_balance"}), "credit_card", "Privat\\Karten"},
        // Hidden from reports: the flag appears as true; the comment too.
        {fx::account::cash, with({"excluded_from_reports", "comment"}), "cash", "Privat"},
        {fx::account::closedGiro, with({"iban", "closed"}), "giro", "Privat\\Girokonten"},
        {fx::account::prepaid, with({"account_number"}), "other", "Privat\\Karten"},
        {fx::account::depot, with({"iban"}), "portfolio", "Depots"},
        // Groups the catalog does not list: "".
        {fx::account::inOrphanGroup, with({"iban"}), "giro", ""},
        {fx::account::withoutGroup, basics, "cash", ""},
    };
    // SCOPED_TRACE tags each failure with the account id, because the loop runs many checks in one
    // test.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.id);
        const json &entry = *findById(list.at("accounts"), c.id);
        EXPECT_EQ(keysOf(entry), c.keys);
        EXPECT_EQ(entry.at("type"), c.type);
        EXPECT_EQ(entry.at("group"), c.group);
    }
}

TEST_F(CatalogListsTest, AccountsWithDetailsAddBankFieldsAndDates)
{
    const TimeZone zone(replytest::kCentralEurope);
    // The true argument adds bank fields, the UUID and dates. last_refresh is a time stamp, so it
    // follows the Central European zone set above.
    const json list = recordJson(AccountList(catalog(), true));
    const json &giro = *findById(list.at("accounts"), fx::account::giro);
    EXPECT_EQ(giro, json::parse(R"({
        "id": 1, "name": "Girokonto", "type": "giro", "group": "Privat\\Girokonten", "currency": "EUR",
        "balance": [{"amount": 2345.67, "currency": "EUR"}],
        "pending_balance": [{"amount": -23.45, "currency": "EUR"}],
        "iban": "DE02100500000024290661", "account_number": "24290661",
        "uuid": "b5e9758a-c555-49b7-b4c0-e44d43e8a4d8", "bic": "BELADEBEXXX", "bank_code": "10050000",
        "bank": "Berliner Sparkasse", "owner": "Erika Mustermann",
        "balance_date": "2026-06-30", "last_refresh": "2026-06-30T08:30:00+02:00",
        "comment": "Hauptkonto für Gehalt und Miete",
        "attributes": {"Kontoart": "Privat", "Kundennummer": "KD-2024-0815"}
    })"));
    // A failed refresh shows its stored error message as refresh_error.
    EXPECT_EQ(findById(list.at("accounts"), fx::account::prepaid)->at("refresh_error"),
              "Die Zugangsdaten sind ungültig.");
    EXPECT_EQ(findById(list.at("accounts"), fx::account::closedGiro)->at("balance_date"), "2024-12-31");
    // In the detailed view groups also carry their UUID. The loop below checks that the brief view
    // leaves it out for every group.
    EXPECT_EQ(findById(list.at("groups"), fx::accountGroup::sparen)->at("uuid"),
              "27045eed-c051-4eb5-91ab-0f244d37fe70");
    // Without details, no group has a UUID.
    const json brief = recordJson(AccountList(catalog(), false));
    for (const json &group : brief.at("groups"))
        EXPECT_FALSE(group.contains("uuid"));
}

TEST_F(CatalogListsTest, GroupTotalsSumEveryAccountBelowPerCurrency)
{
    // Groups come out in the fixture's tree order, which is separate from the account catalog
    // order.
    const json groups = recordJson(AccountList(catalog(), false)).at("groups");
    std::vector<std::int64_t> ids;
    for (const json &group : groups)
        ids.push_back(group.at("id"));
    EXPECT_EQ(ids, std::vector<std::int64_t>(std::begin(fx::kAccountGroupTreeOrder),
                                             std::end(fx::kAccountGroupTreeOrder)));

    struct Case {
        std::int64_t group;
        std::vector<Money> balance;
    };
    // Each total is a list of per-currency sums of booked balances, in currency order. A group
    // with no accounts has an empty list.
    const std::vector<Case> cases = {
        // Pending balances (Girokonto's -23.45) do not count.
        {fx::accountGroup::girokonten, {Money(3865.67, "EUR")}},
        {fx::accountGroup::tagesgeld, {Money(10250, "EUR")}},
        {fx::accountGroup::sparen, {Money(19000, "EUR")}},
        {fx::accountGroup::karten, {Money(-817.19, "EUR")}},
        // Every account of the sub-groups and of Privat itself; the second currency after the first.
        {fx::accountGroup::privat, {Money(-163110.17, "EUR"), Money(-25, "USD")}},
        {fx::accountGroup::geschaeftlich, {Money(15000, "CHF"), Money(4200, "USD")}},
        {fx::accountGroup::empty, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.group);
        const json &balance = findById(groups, c.group)->at("balance");
        // ASSERT stops this case when the counts differ, so balance[i] is never read past its end.
        // EXPECT_DOUBLE_EQ then allows for floating-point error in the sums.
        ASSERT_EQ(balance.size(), c.balance.size());
        for (std::size_t i = 0; i < c.balance.size(); ++i) {
            EXPECT_EQ(balance[i].at("currency"), c.balance[i].currency);
            EXPECT_DOUBLE_EQ(balance[i].at("amount").get<double>(), c.balance[i].amount);
        }
    }
}

TEST_F(CatalogListsTest, ARestrictedCatalogTotalsOnlyTheSharedAccounts)
{
    // Only the account with the giro UUID stays visible. The expected groups are just its two
    // ancestors, and both totals come from that one account alone.
    const Catalog restricted = catalog().restricted(AccountAccess{false, {replytest::kGiroUuid}});
    const json list = recordJson(AccountList(restricted, false));
    ASSERT_EQ(list.at("accounts").size(), 1u);
    EXPECT_EQ(list.at("groups"), json::parse(R"([
        {"id": 1, "name": "Privat", "path": "Privat", "balance": [{"amount": 2345.67, "currency": "EUR"}]},
        {"id": 2, "name": "Girokonten", "path": "Privat\\Girokonten",
         "balance": [{"amount": 2345.67, "currency": "EUR"}]}
    ])"));
}

TEST(AccountListTest, GroupTotalsAreRoundedOnceWhenHandedOut)
{
    // The root has no parent. left and right both hang under id 1, and each path repeats its
    // parent's path with a backslash.
    AccountGroup root{1, "u1", "Alles", std::nullopt, "Alles", 0};
    AccountGroup left{2, "u2", "Links", 1, "Alles\\Links", 1};
    AccountGroup right{3, "u3", "Rechts", 1, "Alles\\Rechts", 2};
    // Builds an account in the given group. Its currency is taken from the first balance, or is
    // EUR when there is none. Pending amounts are stored but must not count in totals.
    auto account = [](std::int64_t id, std::int64_t group, std::vector<Money> balance,
                      std::vector<Money> pending = {}) {
        Account a;
        a.id = id;
        a.name = "Konto " + std::to_string(id);
        a.groupID = group;
        a.currency = balance.empty() ? "EUR" : balance.front().currency;
        a.balance = std::move(balance);
        a.pendingBalance = std::move(pending);
        return a;
    };

    struct Case {
        const char *name;
        std::vector<Account> accounts;
        std::vector<Money> rootTotal;
    };
    // First case: the pending 99 is ignored, 10.5 + 0.25 gives 10.75 EUR, and USD is kept apart.
    // Second: 12345678.123 is rounded to two decimals, 12345678.12. Third: below ten million,
    // eight decimals are kept, so 1.123456789 becomes 1.12345679. Plain text order puts upper case
    // first, so "usd" comes after "EUR". An account in an unknown group adds nothing to the root
    // total.
    const std::vector<Case> cases = {
        {"two sub-groups and a second currency",
         {account(1, 2, {Money(10.5, "EUR")}, {Money(99, "EUR")}), account(2, 3, {Money(0.25, "EUR")}),
          account(3, 3, {Money(7, "USD")})},
         {Money(10.75, "EUR"), Money(7, "USD")}},
        {"two decimals from ten million up", {account(1, 2, {Money(12345678.0, "EUR")}), account(2, 3, {Money(0.123, "EUR")})},
         {Money(12345678.12, "EUR")}},
        {"eight decimals below", {account(1, 2, {Money(1.0, "EUR")}), account(2, 3, {Money(0.123456789, "EUR")})},
         {Money(1.12345679, "EUR")}},
        // Rounding after each step would drop the 0.004 at the two-decimal stage above ten million.
        {"no rounding on the way",
         {account(1, 2, {Money(20000000.0, "EUR")}), account(2, 2, {Money(0.004, "EUR")}),
          account(3, 3, {Money(-20000000.0, "EUR")})},
         {Money(0.004, "EUR")}},
        {"currencies in plain text order",
         {account(1, 2, {Money(1, "usd")}), account(2, 2, {Money(1, "EUR")}), account(3, 2, {Money(1, "CHF")})},
         {Money(1, "CHF"), Money(1, "EUR"), Money(1, "usd")}},
        {"an account in no listed group", {account(1, 42, {Money(5, "EUR")})}, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The catalog is built directly from the groups and accounts, with two empty lists and no
        // further value, so nothing is loaded from a database.
        const Catalog catalog({root, left, right}, c.accounts, {}, {}, std::nullopt);
        const AccountList list(catalog, false);
        ASSERT_EQ(list.groups.size(), 3u);
        // groups[0] is the root. Its total gathers the accounts of both sub-groups, and it is
        // rounded only when the list hands it out.
        EXPECT_EQ(list.groups[0].balance, c.rootTotal);
    }

    // Each sub-group shows only its own accounts.
    const Catalog catalog({root, left, right},
                          {account(1, 2, {Money(10.5, "EUR")}), account(2, 3, {Money(0.25, "EUR")})}, {}, {},
                          std::nullopt);
    // With no second currency or pending amounts, each sub-group's total is simply its single
    // account's balance.
    const AccountList list(catalog, false);
    EXPECT_EQ(list.groups[1].balance, std::vector<Money>{Money(10.5, "EUR")});
    EXPECT_EQ(list.groups[2].balance, std::vector<Money>{Money(0.25, "EUR")});
}

TEST(AccountListTest, ADamagedGroupCycleEndsTheWalk)
{
    // The catalog's loader drops cycles; the totals must still end on a catalog built otherwise.
    AccountGroup first{1, std::nullopt, "A", 2, "A", 0};
    // A names B as its parent and B names A, so walking up the parents from either group never
    // reaches a root.
    AccountGroup second{2, std::nullopt, "B", 1, "B", 0};
    Account account;
    account.id = 1;
    account.groupID = 1;
    account.balance = {Money(3, "EUR")};
    // Passes as long as building the list returns and still lists both groups. The totals of the
    // two groups are not checked here.
    const AccountList list(Catalog({first, second}, {account}, {}, {}, std::nullopt), false);
    EXPECT_EQ(list.groups.size(), 2u);
}

TEST_F(CatalogListsTest, CategoriesShowDetailsOnlyWhenAskedFor)
{
    // In the brief view, category groups carry only id and path, and they come out in the
    // fixture's tree order.
    const json brief = recordJson(CategoryList(catalog(), false));
    std::vector<std::int64_t> groupIds;
    for (const json &group : brief.at("groups")) {
        EXPECT_EQ(keysOf(group), (std::set<std::string>{"id", "path"}));
        groupIds.push_back(group.at("id"));
    }
    EXPECT_EQ(groupIds, std::vector<std::int64_t>(std::begin(fx::kCategoryGroupTreeOrder),
                                                  std::end(fx::kCategoryGroupTreeOrder)));
    std::vector<std::int64_t> ids;
    for (const json &category : brief.at("categories")) {
        ids.push_back(category.at("id"));
        // Only the uncategorized category writes the uncategorized flag. Every other category
        // writes only its id and path.
        const std::set<std::string> expected = category.at("id") == fx::category::uncategorized
                                                   ? std::set<std::string>{"id", "path", "uncategorized"}
                                                   : std::set<std::string>{"id", "path"};
        EXPECT_EQ(keysOf(category), expected);
    }
    EXPECT_EQ(ids, std::vector<std::int64_t>(std::begin(fx::kCategoryCatalogOrder), std::end(fx::kCategoryCatalogOrder)));
    EXPECT_EQ(*findById(brief.at("categories"), fx::category::uncategorized),
              json::parse(R"({"id": 1, "path": "Unkategorisiert", "uncategorized": true})"));

    // The detailed view adds uuid, and where set, budget, rules and rules_scope. rules_scope is
    // the scope code made readable by describeScope.
    const json detailed = recordJson(CategoryList(catalog(), true));
    EXPECT_EQ(*findById(detailed.at("categories"), fx::category::uncategorized),
              json::parse(R"({"id": 1, "path": "Unkategorisiert", "uncategorized": true,
                              "uuid": "15de3f63-4006-4f89-bfe0-45b4db4ad7dc"})"));
    EXPECT_EQ(*findById(detailed.at("categories"), fx::category::miete), json::parse(R"({
        "id": 4, "path": "Wohnen\\Miete", "uuid": "b04ca2a3-7e38-4701-82bb-b4e64bf434da", "budget": 850.0,
        "rules": "Hausverwaltung", "rules_scope": "account: Girokonto"
    })"));
    EXPECT_EQ(findById(detailed.at("categories"), fx::category::reisen)->at("rules_scope"),
              "account group: Privat\\Karten");
    // Budgets keep their fraction and are written as numbers, not as Money objects.
    EXPECT_EQ(findById(detailed.at("categories"), fx::category::restaurant)->at("budget"), 250.5);
    // A budget of 0 is no budget.
    EXPECT_FALSE(findById(detailed.at("categories"), fx::category::drogerie)->contains("budget"));
    EXPECT_FALSE(findById(detailed.at("categories"), fx::category::strom)->contains("budget"));
}

TEST_F(CatalogListsTest, ScopesNameTheAccountOrGroup)
{
    // A scope is "A" or "G" followed by an integer that names an account id or a group id. A plus
    // sign and leading zeros are accepted, so A0001 still names Girokonto. An unknown id is shown
    // as # followed by the parsed number, as in A-3 giving #-3. Anything else is returned
    // unchanged: an empty string, a bare letter, a lower-case or other prefix, non-digits,
    // trailing text, a space, or a twenty-digit number.
    struct Case {
        const char *scope;
        const char *expected;
    };
    const std::vector<Case> cases = {
        {"A1", "account: Girokonto"},
        {"A+1", "account: Girokonto"},
        {"A0001", "account: Girokonto"},
        {"A999", "account: #999"},
        {"A-3", "account: #-3"},
        {"G5", "account group: Privat\\Karten"},
        {"G4", "account group: Privat\\Sparen\\Tagesgeld & Festgeld"},
        // A group the catalog dropped (an orphan) is no catalog group.
        {"G8", "account group: #8"},
        {"G99", "account group: #99"},
        {"", ""},
        {"A", "A"},
        {"G", "G"},
        {"Abc", "Abc"},
        {"A1x", "A1x"},
        {"A 1", "A 1"},
        {"A-", "A-"},
        {"A99999999999999999999", "A99999999999999999999"},
        {"a1", "a1"},
        {"g5", "g5"},
        {"X5", "X5"},
        {"Ä1", "Ä1"},
    };
    // describeScope is called as a static member with the shared catalog, so each case depends
    // only on that catalog's accounts and groups.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.scope);
        EXPECT_EQ(CategoryList::describeScope(c.scope, catalog()), c.expected);
    }
}

} // namespace
} // namespace quillbrook::tools
