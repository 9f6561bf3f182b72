/*
 * Tests the payments query of the database class against sample homes written by the fixtures.
 * SetUpTestSuite writes two homes once into a shared folder: the sample and a variant with untyped
 * columns. Each test then opens a database over one of them through the shared base, some with a
 * sharing restriction. The helpers all and byId fetch one page large enough for every order and
 * index it by id. Most assertions therefore compare id lists with kAllInOrder or slices of it, or
 * compare whole records with expectedRecords. Further tests cover filters, paging arithmetic,
 * per-page template group names, catalog restrictions, errors passed up from the snapshot and
 * SQLite layers, packed-date decoding, type codes and JSON output.
 */
#include "banking/Payments.h"

#include "banking/ResolutionError.h"
#include "database/AccountAccess.h"
#include "database/MoneyMoneyDatabase.h"
#include "database/SQLiteError.h"
#include "database/SnapshotError.h"
#include "fixtures/MoneyMoneyFixture.h"
#include "support/BareConnection.h"
#include "support/Records.h"
#include "support/SharedDatabaseTest.h"
#include "tools/RecordJson.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <limits>
#include <map>
#include <ostream>
#include <set>
#include <string>
#include <vector>

namespace quillbrook {

using tools::recordJson;

// Failure messages show records as their JSON.
[[maybe_unused]] static void PrintTo(const Payment &payment, std::ostream *os) { *os << recordJson(payment).dump(); }

namespace {

namespace fs = std::filesystem;
namespace fx = fixtures;
using Ids = std::vector<std::int64_t>;

using support::dayOf;
using support::idsOf;
using support::kBusinessGroupUuid;
using support::kCreditCardUuid;
using support::kGiroUuid;
using support::kTagesgeldUuid;

// Builds an expected order time as Unix seconds from a fixture day plus hour and minute. The
// minute defaults to 0, so at(2026, 6, 24, 10) is 10:00, and the JSON test writes that as
// 2026-06-24T10:00:00Z.
std::chrono::sys_seconds at(int year, unsigned month, unsigned day, int hour, int minute = 0)
{
    // fx::timestamp returns a plain second count, which is wrapped in std::chrono::seconds so the
    // result compares equal to the records' date field.
    return std::chrono::sys_seconds(std::chrono::seconds(fx::timestamp(fx::day(year, month, day), hour, minute)));
}

// Every order of the sample in list order: newest first, orders without a time (the templates)
// last, the tombstoned one left out.
const Ids kAllInOrder = {17, 9, 8, 19, 15, 4, 1, 3, 7, 2, 5, 6, 13, 18, 16, 12, 11, 10};

// The base takes the fixture class itself as its parameter. Folder creation, writeSampleHome, open
// and sharing all come from that base. The two static paths below are the only suite state the
// tests read.
class PaymentsTest : public support::SharedDatabaseTest<PaymentsTest> {
protected:
    // Google Test calls this once before the first test of the suite, so both homes are written
    // once and every test reads the same files.
    static void SetUpTestSuite()
    {
        makeFolder("quillbrook-payments");
        // The sample home with the default options; kAllInOrder and expectedRecords describe its
        // content.
        s_sample = writeSampleHome("home", support::sampleOptions());
        // No extra transactions and untyped columns; UntypedColumnsGiveTheSameRecords requires
        // this home to produce the same records as the sample.
        s_untyped = writeSampleHome("untyped", {.transactions = 0, .untypedColumns = true});
    }

    // Every order the arguments find, in one page.
    static std::vector<Payment> all(MoneyMoneyDatabase &database, bool details = false,
                                    const std::vector<PaymentType> &types = {},
                                    const std::vector<std::string> &accounts = {})
    {
        // No dates and no text, with limit 1000 at offset 0. The page can therefore hold every
        // matching order, and the two checks below flag any case where it does not.
        const PaymentPage page = database.payments(types, accounts, std::nullopt, std::nullopt, std::nullopt, details,
                                                   1000, 0);
        // If the sample ever outgrows the limit, hasMore turns true and total no longer equals the
        // page size, so these checks fail instead of silently truncating the comparison.
        EXPECT_FALSE(page.hasMore);
        EXPECT_EQ(page.total, static_cast<std::int64_t>(page.payments.size()));
        return page.payments;
    }

    // Indexes records by id for lookup. emplace keeps the first record when an id repeats, so the
    // size check in the first test would catch a duplicate.
    static std::map<std::int64_t, Payment> byId(const std::vector<Payment> &payments)
    {
        std::map<std::int64_t, Payment> map;
        for (const auto &payment : payments)
            map.emplace(payment.id, payment);
        return map;
    }

    // Empty until SetUpTestSuite runs; inline lets the static members be defined in the class
    // body.
    static inline fs::path s_sample;
    static inline fs::path s_untyped;
};

// ---- records ------------------------------------------------------------------------------------

// The record of every order of the sample (details not asked for).
std::vector<Payment> expectedRecords()
{
    namespace p = fx::payment;
    // This counterparty name is shared by three records, so it is written once to keep them
    // identical.
    const std::string schroeder = "Hausverwaltung Schröder & Söhne";
    std::vector<Payment> records;

    // Designated initializers leave every other optional empty. Record equality therefore also
    // asserts that fields such as schedule, nextDate and items are absent.
    records.push_back({.id = p::rentTransfer, .type = "transfer", .accountId = 1, .account = "Girokonto",
                       .date = at(2026, 6, 22, 9, 15), .amount = -312.40, .currency = "EUR",
                       .counterparty = schroeder, .counterpartyIban = "DE75120300001020304050",
                       .counterpartyBic = "BYLADEM1001", .purpose = "Nebenkostennachzahlung 2025",
                       .purposeCode = "RENT"});
    // The recipient is an own account, so counterpartyAccountId 3 is resolved to that account's
    // name.
    records.push_back({.id = p::ownTransfer, .type = "transfer", .accountId = 1, .account = "Girokonto",
                       .date = at(2026, 5, 25, 8), .amount = -300, .currency = "EUR",
                       .counterparty = "Erika Mustermann", .counterpartyIban = "DE94500105175407324031",
                       .counterpartyBic = "INGDDEFFXXX", .counterpartyAccountId = 3,
                       .counterpartyAccount = "Tagesgeld", .purpose = "Umbuchung Tagesgeld"});
    // Name and purpose columns empty: both from the blob.
    records.push_back({.id = p::nameFromBlob, .type = "transfer", .accountId = 1, .account = "Girokonto",
                       .date = at(2026, 6, 12, 18, 45), .amount = -89.90, .currency = "EUR",
                       .counterparty = "Müller-Lüdenscheidt GmbH", .counterpartyIban = "DE52701500001000123456",
                       .counterpartyBic = "BYLADEMMXXX", .purpose = "Rechnung 2026-0612 Straße des 17. Juni"});
    // Without details, a batch reports its count of single transfers (3) but not the transfers
    // themselves; the details test checks those.
    records.push_back({.id = p::batch, .type = "batch_transfer", .accountId = 2, .account = "Gemeinschaftskonto",
                       .date = at(2026, 6, 24, 10), .amount = -1234.50, .currency = "EUR",
                       .counterparty = "Sammelüberweisung Juni", .purpose = "Handwerkerrechnungen", .itemCount = 3});
    // An empty batch still carries an itemCount of 0 and amount 0. This is distinct from the batch
    // without a document, which has no count at all.
    records.push_back({.id = p::batchEmpty, .type = "batch_transfer", .accountId = 2, .account = "Gemeinschaftskonto",
                       .date = at(2026, 4, 2, 10), .amount = 0, .currency = "EUR",
                       .counterparty = "Sammelüberweisung leer", .itemCount = 0});
    // The count of 2 is still reported, although details yield no items for this batch because its
    // document is not well formed.
    records.push_back({.id = p::batchTruncated, .type = "batch_transfer", .accountId = 2,
                       .account = "Gemeinschaftskonto", .date = at(2026, 3, 3, 10), .amount = -99, .currency = "EUR",
                       .counterparty = "Sammelüberweisung defekt", .itemCount = 2});
    // Account 10 is kept in USD, and the record carries that currency rather than EUR.
    records.push_back({.id = p::foreign, .type = "foreign_transfer", .accountId = 10, .account = "Business USD",
                       .date = at(2026, 6, 3, 14), .amount = -2500, .currency = "USD", .counterparty = "Acme Ltd.",
                       .counterpartyIban = "GB29NWBK60161331926819", .counterpartyBic = "NWBKGB2L",
                       .purpose = "Consulting fee May 2026", .purposeCode = "SCVE"});
    // A standing order has no date although its time column is set.
    records.push_back({.id = p::standingRent, .type = "standing_order", .accountId = 1, .account = "Girokonto",
                       .nextDate = dayOf(2026, 7, 1), .firstDate = dayOf(2019, 2, 1),
                       .schedule = Payment::Schedule{.every = 1, .unit = "month", .day = 1}, .amount = -850,
                       .currency = "EUR", .counterparty = schroeder, .counterpartyIban = "DE75120300001020304050",
                       .counterpartyBic = "BYLADEM1001", .purpose = "Miete Wohnung 3. OG links",
                       .purposeCode = "RENT"});
    // Packed next date with month 13: the time column gives it.
    records.push_back({.id = p::standingFallback, .type = "standing_order", .accountId = 1, .account = "Girokonto",
                       .nextDate = dayOf(2026, 7, 15), .lastDate = dayOf(2027, 12, 15),
                       .schedule = Payment::Schedule{.every = 2, .unitCode = 3}, .amount = -100, .currency = "EUR",
                       .counterparty = "Erika Mustermann", .counterpartyIban = "DE94500105175407324031",
                       .counterpartyAccountId = 3, .counterpartyAccount = "Tagesgeld", .purpose = "Sparrate"});
    // Templates carry no date, next date or schedule. That is why they sort last and never match a
    // day range.
    records.push_back({.id = p::templateRent, .type = "template", .accountId = 1, .account = "Girokonto",
                       .amount = -850, .currency = "EUR", .counterparty = schroeder,
                       .counterpartyIban = "DE75120300001020304050", .counterpartyBic = "BYLADEM1001",
                       .purpose = "Miete", .templateGroup = "Wohnen", .templateName = "Miete Hauptstraße"});
    // This template's group resolves to Familie, which
    // TemplateGroupsAreNamedOnEveryPageThatHoldsOne checks on the last page.
    records.push_back({.id = p::templatePocketMoney, .type = "template", .accountId = 2,
                       .account = "Gemeinschaftskonto", .amount = -30, .currency = "EUR",
                       .counterparty = "Max Mustermann jun.", .counterpartyIban = "DE89370400440532013000",
                       .purpose = "Taschengeld", .templateGroup = "Familie", .templateName = "Taschengeld Max"});
    // Group 3's blob does not parse: no group name.
    records.push_back({.id = p::templateUngrouped, .type = "template", .accountId = 1, .account = "Girokonto",
                       .amount = 0, .currency = "EUR", .counterparty = "Finanzamt Düsseldorf-Süd",
                       .purpose = "Einkommensteuer Vorauszahlung", .templateName = "Steuer"});
    // Type code 9 is none of the five kinds PaymentTypeTest lists, so the type is written as
    // "type_9" instead of being dropped.
    records.push_back({.id = p::unnamedType, .type = "type_9", .accountId = 1, .account = "Girokonto",
                       .date = at(2026, 2, 2, 9), .amount = -1, .currency = "EUR",
                       .counterparty = "Lastschrift-Rückgabe", .purpose = "Unbekannter Auftragstyp",
                       .purposeCode = "OTHR"});
    // Recipient 999 is in no catalog: identified, not named.
    records.push_back({.id = p::unknownRecipient, .type = "transfer", .accountId = 4, .account = "Kreditkarte",
                       .date = at(2026, 6, 28, 12), .amount = -200, .currency = "EUR",
                       .counterparty = "Erika Mustermann", .counterpartyAccountId = 999, .purpose = "Ausgleich"});
    // With no blob, only the columns supply data: no IBAN or BIC appears, while name and purpose
    // still do.
    records.push_back({.id = p::withoutBlob, .type = "transfer", .accountId = 14,
                       .account = "Konto in verwaister Gruppe", .date = at(2026, 1, 5, 7), .amount = -12,
                       .currency = "EUR", .counterparty = "Kiosk am Bahnhof", .purpose = "Abo"});
    // Packed next date and unit and day beyond the signed range, 30 February as first date, a
    // negative end: only `every` and the next date from the time column remain.
    records.push_back({.id = p::standingOddFields, .type = "standing_order", .accountId = 1, .account = "Girokonto",
                       .nextDate = dayOf(2026, 8, 1), .schedule = Payment::Schedule{.every = 3}, .amount = -45,
                       .currency = "EUR", .counterparty = "Sportverein Grün-Weiß e.V.",
                       .purpose = "Mitgliedsbeitrag"});
    // The currency is an empty string rather than absent, and itemCount is left empty because
    // there is no document to count.
    records.push_back({.id = p::batchWithoutDocument, .type = "batch_transfer", .accountId = 2,
                       .account = "Gemeinschaftskonto", .date = at(2026, 1, 20, 10), .amount = -10, .currency = "",
                       .counterparty = "Sammelüberweisung ohne Dokument"});
    // The columns win over the blob's name and purpose; IBAN and BIC still come from the blob.
    records.push_back({.id = p::renamedTransfer, .type = "transfer", .accountId = 1, .account = "Girokonto",
                       .date = at(2026, 6, 29, 8, 30), .amount = -64, .currency = "EUR",
                       .counterparty = "Stadtwerke Musterstadt", .counterpartyIban = "DE02120300000000202051",
                       .counterpartyBic = "BYLADEM1001", .purpose = "Abschlag Juli"});
    return records;
}

// Checks the order of ids first, then each record by id, so an ordering fault and a field fault
// are reported separately.
TEST_F(PaymentsTest, EveryOrderBecomesItsRecordNewestFirstAndTimelessLast)
{
    const auto database = open(s_sample);
    const auto payments = all(*database);
    EXPECT_EQ(idsOf(payments), kAllInOrder);

    const auto found = byId(payments);
    const auto expected = expectedRecords();
    // Comparing sizes catches orders the query returns that expectedRecords does not list.
    EXPECT_EQ(expected.size(), found.size());
    for (const auto &record : expected) {
        SCOPED_TRACE(record.id);
        // ASSERT stops this trace before found.at, which would throw for a missing id.
        ASSERT_TRUE(found.contains(record.id));
        EXPECT_EQ(found.at(record.id), record);
    }
}

// Details are asked for on both sides, so batch items are compared as well as the plain fields.
TEST_F(PaymentsTest, UntypedColumnsGiveTheSameRecords)
{
    // The loose rent transfer holds its amount and recipient as texts there.
    EXPECT_EQ(all(*open(s_untyped), true), all(*open(s_sample), true));
}

// Plain and detailed lists are paired by position. The test shows that details only fill items,
// and only for batches.
TEST_F(PaymentsTest, DetailsAddTheSingleTransfersOfBatchesOnly)
{
    const auto database = open(s_sample);
    const auto plain = all(*database, false);
    const auto detailed = all(*database, true);
    // ASSERT because the loop below pairs plain[index] with detailed[index]; a different order
    // would compare unrelated records.
    ASSERT_EQ(idsOf(detailed), idsOf(plain));

    std::vector<Payment::Item> items;
    // Turns each fixture fact into an expected item. The stored amount text is negated, so
    // "300.00" becomes -300. purpose2 is appended to purpose1 with one space. An end-to-end
    // reference of NOTPROVIDED counts as none.
    for (const auto &fact : fx::kSepaItems) {
        Payment::Item item{.counterparty = fact.counterparty,
                           .counterpartyIban = fact.iban,
                           .counterpartyBic = fact.bic ? std::optional<std::string>(fact.bic) : std::nullopt,
                           .amount = -std::stod(fact.amount),
                           .currency = fact.currency,
                           .purpose = fact.purpose1,
                           .endToEndReference = std::nullopt};
        if (fact.purpose2)
            item.purpose = std::string(fact.purpose1) + " " + fact.purpose2;
        if (std::string(fact.endToEnd) != "NOTPROVIDED")
            item.endToEndReference = fact.endToEnd;
        items.push_back(item);
    }
    // Only the four batches appear here; every other order must have no items. An empty vector (a
    // document without transactions) is distinct from nullopt (no usable document).
    const std::map<std::int64_t, std::optional<std::vector<Payment::Item>>> expectedItems = {
        {fx::payment::batch, items},
        {fx::payment::batchEmpty, std::vector<Payment::Item>{}}, // a document without transactions
        {fx::payment::batchTruncated, std::nullopt},             // not well formed
        {fx::payment::batchWithoutDocument, std::nullopt},
    };
    for (std::size_t index = 0; index < detailed.size(); ++index) {
        SCOPED_TRACE(detailed[index].id);
        // Without details, items is never filled, not even as an empty vector.
        EXPECT_FALSE(plain[index].items.has_value());
        const auto wanted = expectedItems.find(detailed[index].id);
        EXPECT_EQ(detailed[index].items, wanted == expectedItems.end() ? std::nullopt : wanted->second);
        // Nothing else changes.
        Payment withoutItems = detailed[index];
        // Clearing items must leave a record equal to the plain one, which proves that details
        // change nothing else.
        withoutItems.items.reset();
        EXPECT_EQ(withoutItems, plain[index]);
    }
}

// ---- filters and paging -------------------------------------------------------------------------

TEST_F(PaymentsTest, FiltersNarrowTheList)
{
    const auto database = open(s_sample);
    // Each case passes through the query's filter arguments unchanged, with limit 100 at offset 0.
    struct Case {
        const char *name;
        std::vector<PaymentType> types;
        std::vector<std::string> accounts;
        std::optional<Day> from;
        std::optional<Day> to;
        std::optional<std::string> text;
        Ids ids;
    };
    // Account references may be a name, an IBAN written with spaces, or a group path separated by
    // a backslash. Text is matched without regard to case, MÜLLER finds Müller and straße finds a
    // template name. Several words must all match: id 1 has the counterparty but lacks Miete. Text
    // with no words, such as punctuation or %, filters nothing.
    const Case cases[] = {
        {"no filter", {}, {}, {}, {}, {}, kAllInOrder},
        {"standing orders and transfers",
         {PaymentType::standingOrder, PaymentType::transfer}, {}, {}, {}, {}, {17, 9, 8, 19, 15, 1, 3, 2, 16}},
        {"batch transfers", {PaymentType::batchTransfer}, {}, {}, {}, {}, {4, 5, 6, 18}},
        {"templates", {PaymentType::template_}, {}, {}, {}, {}, {12, 11, 10}},
        {"foreign transfers", {PaymentType::foreignTransfer}, {}, {}, {}, {}, {7}},
        {"account by name", {}, {"Gemeinschaftskonto"}, {}, {}, {}, {4, 5, 6, 18, 11}},
        {"accounts by IBAN and group path",
         {}, {"DE75 1203 0000 1020 3040 50", "Privat\\Karten"}, {}, {}, {}, {15, 7}},
        // Both ends inclusive: 2026-06-22 09:15 and 2026-06-28 12:00 are in, 2026-06-29 is out;
        // orders without a time never match a range.
        {"day range", {}, {}, dayOf(2026, 6, 22), dayOf(2026, 6, 28), {}, {15, 4, 1}},
        {"from only", {}, {}, dayOf(2026, 7, 1), {}, {}, {17, 9, 8}},
        {"to only", {}, {}, {}, dayOf(2026, 1, 20), {}, {18, 16}},
        {"umlaut spelled out", {}, {}, {}, {}, "MÜLLER", {3}},
        {"two words", {}, {}, {}, {}, "Schröder, Miete", {8, 10}},
        {"eszett and template name", {}, {}, {}, {}, "straße", {3, 10}},
        {"IBAN", {}, {}, {}, {}, "DE75120300001020304050", {8, 1, 10}},
        {"only punctuation", {}, {}, {}, {}, " ...!? ", kAllInOrder},
        {"words found nowhere", {}, {}, {}, {}, "Xylophon", {}},
        {"a LIKE wildcard is no word", {}, {}, {}, {}, "%", kAllInOrder},
        {"everything at once",
         {PaymentType::transfer}, {"Girokonto"}, dayOf(2026, 6, 1), dayOf(2026, 6, 30), "abschlag", {19}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const PaymentPage page = database->payments(c.types, c.accounts, c.from, c.to, c.text, false, 100, 0);
        EXPECT_EQ(idsOf(page.payments), c.ids);
        // total counts every match, not just the page, and here it equals the id count because the
        // page holds them all.
        EXPECT_EQ(page.total, static_cast<std::int64_t>(c.ids.size()));
        EXPECT_FALSE(page.hasMore);
    }
}

TEST_F(PaymentsTest, PagesSplitTheListWithoutGapsOrOverlaps)
{
    const auto database = open(s_sample);
    struct Case {
        std::int64_t limit;
        std::int64_t offset;
        std::size_t first; // position in kAllInOrder
        std::size_t count;
        bool hasMore;
    };
    // Each case is a slice of kAllInOrder, which has 18 ids. For example, limit 2 at offset 15
    // returns positions 15 and 16 (ids 12 and 11) and leaves id 10, so hasMore is true. Limit 0
    // returns nothing but still reports more. An offset at or past 18, even the largest int64,
    // yields an empty page without overflow.
    const Case cases[] = {
        {5, 0, 0, 5, true},  {5, 5, 5, 5, true},   {5, 15, 15, 3, false}, {3, 15, 15, 3, false},
        {2, 15, 15, 2, true}, {5, 18, 18, 0, false}, {5, 100, 18, 0, false}, {0, 0, 0, 0, true},
        {5, std::numeric_limits<std::int64_t>::max(), 18, 0, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "limit " << c.limit << " offset " << c.offset);
        const PaymentPage page = database->payments({}, {}, {}, {}, {}, false, c.limit, c.offset);
        // The total ignores limit and offset and stays at all 18 orders.
        EXPECT_EQ(page.total, 18);
        // The offset is echoed as given, even when it lies past the end.
        EXPECT_EQ(page.offset, c.offset);
        // Cuts the expected ids from kAllInOrder, with first and count converted to iterator
        // offsets.
        EXPECT_EQ(idsOf(page.payments), Ids(kAllInOrder.begin() + static_cast<std::ptrdiff_t>(c.first),
                                            kAllInOrder.begin() + static_cast<std::ptrdiff_t>(c.first + c.count)));
        EXPECT_EQ(page.hasMore, c.hasMore);
    }
}

// Group names are looked up per page, so a page of templates must name their groups even when
// fetched alone.
TEST_F(PaymentsTest, TemplateGroupsAreNamedOnEveryPageThatHoldsOne)
{
    const auto database = open(s_sample);
    // The last page holds only templates; the one before it holds none.
    const PaymentPage last = database->payments({}, {}, {}, {}, {}, false, 3, 15);
    // Positions 15 to 17 of the list order are the three templates.
    ASSERT_EQ(idsOf(last.payments), (Ids{12, 11, 10}));
    // Id 12 is the ungrouped template whose group blob does not parse, so only positions 1 and 2
    // carry names.
    EXPECT_EQ(last.payments[1].templateGroup, "Familie");
    EXPECT_EQ(last.payments[2].templateGroup, "Wohnen");
    // The first 15 orders include no template, so none of them may carry a group name.
    for (const auto &payment : database->payments({}, {}, {}, {}, {}, false, 15, 0).payments)
        EXPECT_FALSE(payment.templateGroup.has_value()) << payment.id;
}

// ---- sharing ------------------------------------------------------------------------------------

TEST_F(PaymentsTest, ARestrictedCatalogShowsOnlyOrdersAndRecipientsOfSharedAccounts)
{
    struct Case {
        const char *name;
        std::set<std::string> shared;
        std::set<std::int64_t> visibleAccounts;
        Ids ids;
        // Orders to an own account, with the recipient the record shows (0: none).
        std::map<std::int64_t, std::int64_t> recipients;
    };
    // Each case lists the shared account UUIDs, the account ids those expose (the business group
    // exposes 10 and 11), and the ids expected. For own-account transfers, the recipient id shown
    // is 0 when the recipient is hidden.
    const Case cases[] = {
        // Tagesgeld is not shared: the transfers to it name and identify no recipient.
        {"giro", {kGiroUuid}, {1}, {17, 9, 8, 19, 1, 3, 2, 13, 12, 10}, {{2, 0}, {9, 0}}},
        {"giro and Tagesgeld", {kGiroUuid, kTagesgeldUuid}, {1, 3}, {17, 9, 8, 19, 1, 3, 2, 13, 12, 10},
         {{2, 3}, {9, 3}}},
        // Recipient 999 is in no catalog, so a restricted one does not identify it either.
        {"credit card", {kCreditCardUuid}, {4}, {15}, {{15, 0}}},
        {"business group", {kBusinessGroupUuid}, {10, 11}, {7}, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Opens the same sample restricted to the shared accounts, so only the catalog differs
        // between cases.
        const auto database = open(s_sample, sharing(c.shared));
        const auto payments = all(*database, true);
        EXPECT_EQ(idsOf(payments), c.ids);
        for (const auto &payment : payments) {
            // An order is visible only if its own account is shared.
            EXPECT_TRUE(c.visibleAccounts.contains(payment.accountId)) << payment.id;
            if (payment.counterpartyAccountId) {
                // A shown recipient must also be a shared account; an unshared one is dropped
                // rather than exposed.
                EXPECT_TRUE(c.visibleAccounts.contains(*payment.counterpartyAccountId)) << payment.id;
            }
            // Recipient name and recipient id appear together or not at all.
            EXPECT_EQ(payment.counterpartyAccount.has_value(), payment.counterpartyAccountId.has_value());
            if (const auto recipient = c.recipients.find(payment.id); recipient != c.recipients.end()) {
                EXPECT_EQ(payment.counterpartyAccountId.value_or(0), recipient->second) << payment.id;
            }
        }
        // Text and type filters do not widen the scope.
        for (const auto &payment : database->payments({PaymentType::transfer}, {}, {}, {}, "Erika", false, 100, 0)
                                       .payments)
            EXPECT_TRUE(c.visibleAccounts.contains(payment.accountId)) << payment.id;
    }
}

TEST_F(PaymentsTest, AReferenceToAnUnsharedOrUnknownAccountFails)
{
    const auto restricted = open(s_sample, sharing({kGiroUuid}));
    // Girokonto is shared, so naming it resolves and gives the same 10 orders as the giro case
    // above.
    EXPECT_EQ(restricted->payments({}, {"Girokonto"}, {}, {}, {}, false, 100, 0).total, 10);
    // Names of accounts outside the restriction must fail to resolve instead of returning an empty
    // page, whether or not the account exists.
    for (const char *reference : {"Gemeinschaftskonto", "Tagesgeld"}) {
        try {
            restricted->payments({}, {reference}, {}, {}, {}, false, 100, 0);
            ADD_FAILURE() << reference << " was found";
        } catch (const ResolutionError &error) {
            // The error names the kind of reference and the exact text given.
            EXPECT_EQ(error, ResolutionError("account", reference));
        }
    }
    // Even without restriction, a name matching no account throws.
    EXPECT_THROW(open(s_sample)->payments({}, {"Sparbuch"}, {}, {}, {}, false, 100, 0), ResolutionError);
}

// ---- errors from below ----------------------------------------------------------------------------

TEST_F(PaymentsTest, ErrorsOfTheSnapshotAndOfStatementsPassUnchanged)
{
    // No database at all.
    const fs::path nowhere = s_folder / "nowhere" / "MoneyMoney.sqlite";
    // The error is expected by the time payments runs; the try covers both open and the call, as a
    // SnapshotError of case databaseNotFound.
    try {
        open(nowhere)->payments({}, {}, {}, {}, {}, false, 10, 0);
        ADD_FAILURE() << "no error";
    } catch (const SnapshotError &error) {
        EXPECT_EQ(error.which(), SnapshotError::Case::databaseNotFound);
    }

    // A copy of the sample without the template_groups table: the group names are read only for a
    // page that holds an order of a template group.
    const fs::path home = s_folder / "without-groups";
    // A separate home is written so dropping a table cannot affect the shared sample that other
    // tests read.
    const std::string live = fx::writeHome(home.string(), support::sampleOptions());
    // Opens the database file read-write with the default password and drops the group table
    // directly.
    const int dropped =
        support::BareConnection(live, fx::kDefaultPassword, SQLITE_OPEN_READWRITE).exec("DROP TABLE template_groups");
    ASSERT_EQ(dropped, SQLITE_OK);

    const auto database = open(live);
    // Transfers need no group names, so the 6 transfers are still counted and returned.
    EXPECT_EQ(database->payments({PaymentType::transfer}, {}, {}, {}, {}, false, 100, 0).total, 6);
    // The first 15 orders hold no template, so that page never reads the dropped table.
    EXPECT_EQ(database->payments({}, {}, {}, {}, {}, false, 15, 0).payments.size(), 15u);
    // A page of templates must read group names, and the SQLite error from the missing table
    // propagates unchanged.
    EXPECT_THROW(database->payments({PaymentType::template_}, {}, {}, {}, {}, false, 100, 0), SQLiteError);
}

// ---- values -------------------------------------------------------------------------------------

TEST(PaymentDayTest, PackedDatesReadAsCalendarDays)
{
    struct Case {
        std::uint64_t packed;
        std::optional<Day> day;
    };
    // A packed date is years since 1970 times 10000, plus month times 100, plus day. So 54 * 10000
    // + 3 * 100 + 15 is 2024-03-15, and 8029 gives 9999. Impossible days and months give nullopt,
    // as does 0, which has month 0 and day 0. Values above the int64 range also give nullopt.
    const Case cases[] = {
        {54 * 10000 + 3 * 100 + 15, dayOf(2024, 3, 15)},
        {54 * 10000 + 13 * 100 + 15, std::nullopt}, // month 13
        {54 * 10000 + 2 * 100 + 29, dayOf(2024, 2, 29)},
        {55 * 10000 + 2 * 100 + 29, std::nullopt}, // 2025 is no leap year
        {54 * 10000 + 4 * 100 + 0, std::nullopt},  // day 0
        {54 * 10000 + 4 * 100 + 31, std::nullopt},
        {0 * 10000 + 1 * 100 + 1, dayOf(1970, 1, 1)},
        {0, std::nullopt},
        {8029 * 10000 + 12 * 100 + 31, dayOf(9999, 12, 31)},
        {static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1, std::nullopt},
        {std::numeric_limits<std::uint64_t>::max(), std::nullopt},
    };
    for (const auto &c : cases)
        EXPECT_EQ(MoneyMoneyDatabase::paymentDay(c.packed), c.day) << c.packed;
}

TEST(PaymentTypeTest, RawValuesAndCodesOfTheFiveKinds)
{
    struct Case {
        PaymentType type;
        const char *raw;
        std::int64_t code;
    };
    const Case cases[] = {
        {PaymentType::transfer, "transfer", 1},
        {PaymentType::batchTransfer, "batch_transfer", 2},
        {PaymentType::foreignTransfer, "foreign_transfer", 3},
        {PaymentType::standingOrder, "standing_order", 7},
        {PaymentType::template_, "template", 12},
    };
    // allPaymentTypes must list exactly these five kinds, in this order, for the index pairing
    // below to hold.
    ASSERT_EQ(std::size(cases), allPaymentTypes.size());
    for (std::size_t index = 0; index < allPaymentTypes.size(); ++index) {
        const Case &c = cases[index];
        EXPECT_EQ(allPaymentTypes[index], c.type);
        EXPECT_EQ(rawValue(c.type), c.raw);
        // Each raw text and each code must map back to the same kind, so both conversions are
        // checked as round trips.
        EXPECT_EQ(paymentType(c.raw), c.type);
        EXPECT_EQ(paymentTypeCode(c.type), c.code);
        EXPECT_EQ(paymentTypeFromCode(c.code), c.type);
    }
    // Parsing is exact and case-sensitive. "type_9", written for unknown codes, is not accepted
    // back as a type.
    for (const char *text : {"Transfer", "standing-order", "templates", "", "type_9"})
        EXPECT_EQ(paymentType(text), std::nullopt) << text;
    // Only the codes 1, 2, 3, 7 and 12 map to a kind; neighbours, zero and negatives do not.
    for (const std::int64_t code : {0, 4, 9, 13, -1})
        EXPECT_EQ(paymentTypeFromCode(code), std::nullopt) << code;
}

TEST_F(PaymentsTest, JsonWritesPresentFieldsUnderTheirNames)
{
    const auto payments = byId(all(*open(s_sample), true));
    // Absent optionals are omitted, not written as null. Field names become snake_case, the
    // schedule nests as an object, and the amount is a double.
    EXPECT_EQ(recordJson(payments.at(fx::payment::standingFallback)), nlohmann::json::parse(R"({
        "id": 9, "type": "standing_order", "account_id": 1, "account": "Girokonto",
        "next_date": "2026-07-15", "last_date": "2027-12-15", "schedule": {"every": 2, "unit_code": 3},
        "amount": -100.0, "currency": "EUR", "counterparty": "Erika Mustermann",
        "counterparty_iban": "DE94500105175407324031", "counterparty_account_id": 3,
        "counterparty_account": "Tagesgeld", "purpose": "Sparrate"})"));

    const nlohmann::json batch = recordJson(payments.at(fx::payment::batch));
    // Dates are written in ISO 8601 in UTC with a trailing Z.
    EXPECT_EQ(batch["date"], "2026-06-24T10:00:00Z");
    EXPECT_EQ(batch["item_count"], 3);
    // The second item has no end-to-end reference, so that key is absent from its JSON.
    EXPECT_EQ(batch["items"][1], nlohmann::json::parse(R"({
        "counterparty": "Elektro Weiß GmbH", "counterparty_iban": "DE02100500000024290661",
        "counterparty_bic": "BELADEBEXXX", "amount": -300.0, "currency": "EUR", "purpose": "Steckdosen Küche"})"));

    // An empty page still writes an empty payments array and has_more false, alongside the given
    // total and offset.
    EXPECT_EQ(recordJson(PaymentPage{.total = 120, .offset = 100}),
              nlohmann::json::parse(R"({"total": 120, "offset": 100, "payments": [], "has_more": false})"));
}

} // namespace

} // namespace quillbrook
