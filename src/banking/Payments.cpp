/*
 * Reads MoneyMoney's payments: turns filter choices into SQL conditions with bound arguments,
 * counts and pages the matching rows, and builds a Payment from each row, taking from the row's
 * protobuf blob what the columns leave empty. PaymentQuery builds the condition text, join and
 * argument list once; the count and page statements share them, and pageArguments appends limit
 * and offset. MoneyMoneyDatabase::payments runs the count, the page and, when a row names a
 * template group, the group lookup on one connection, then converts each row against the catalog
 * restricted to the shared accounts. Type names and stored codes come from the single table
 * kTypes.
 */
#include "banking/Payments.h"

#include "banking/Catalog.h"
#include "banking/SearchText.h"
#include "database/Money.h"
#include "database/MoneyMoneyDatabase.h"
#include "database/ReadLimit.h"
#include "database/SQLiteConnection.h"
#include "formats/MMProtobuf.h"


#include <cinttypes>
#include <cstdio>
#include <limits>
#include <stdexcept>
#include <variant>

namespace quillbrook {

namespace {

struct TypeEntry {
    PaymentType type;
    std::string_view raw;
    std::int64_t code;
};

constexpr TypeEntry kTypes[] = {
    {PaymentType::transfer, "transfer", 1},
    {PaymentType::batchTransfer, "batch_transfer", 2},
    {PaymentType::foreignTransfer, "foreign_transfer", 3},
    {PaymentType::standingOrder, "standing_order", 7},
    {PaymentType::template_, "template", 12},
};

// A type missing from the table gets the first entry's name and code.
const TypeEntry &entry(PaymentType type)
{
    for (const auto &candidate : kTypes)
        if (candidate.type == type)
            return candidate;
    return kTypes[0];
}

// The codes whose rows carry kind-specific fields.
constexpr std::int64_t kBatchTransferCode = 2;
// These must stay equal to the codes in kTypes.
constexpr std::int64_t kStandingOrderCode = 7;
constexpr std::int64_t kTemplateCode = 12;
// MoneyMoney's schedule unit code for months, the only unit with a name here.
constexpr std::int64_t kMonthUnitCode = 1;

// Row positions of the page statement.
enum Position : std::size_t {
    // Must follow the column order of the SELECT in pageStatement; requireColumns checks the row
    // is long enough before any of these is used as an index.
    rowid = 0,
    type = 1,
    sender = 2,
    recipient = 3,
    name = 4,
    purpose = 5,
    amount = 6,
    currency = 7,
    scheduledOrTransmitted = 8,
    standingOrderEnd = 9,
    templateGroup = 10,
    data = 11,
};

// Fields of the payment blob.
enum BlobField : std::uint64_t {
    // Field numbers inside the blob of the data column.
    blobName = 4,
    blobIban = 5,
    blobBic = 6,
    blobPurpose = 8,
    blobNextDate = 11,
    blobPurposeCode = 27,
    blobTemplateName = 30,
    blobItemCount = 32,
    blobUnit = 34,
    blobEvery = 35,
    blobDay = 36,
    blobFirstDate = 37,
    blobSepaDocument = 40,
};

// The first value of the field when it is a varint, unsigned as stored.
std::optional<std::uint64_t> varint(const MMProtobuf &blob, std::uint64_t number)
{
    // Only the first field with the number counts: if it is not a varint the result is empty even
    // when a later one is.
    for (const auto &field : blob.fields()) {
        if (field.number != number)
            continue;
        if (const auto *value = std::get_if<MMProtobuf::Varint>(&field.value))
            return value->value;
        return std::nullopt;
    }
    return std::nullopt;
}

// A varint that becomes a signed field; a value above the largest signed 64-bit integer is
// treated as missing rather than wrapped into a negative number.
std::optional<std::int64_t> signedVarint(const MMProtobuf &blob, std::uint64_t number)
{
    const auto value = varint(blob, number);
    // A stored value of 2^63 or more gives no value.
    if (!value || *value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        return std::nullopt;
    return static_cast<std::int64_t>(*value);
}

std::optional<Day> packedDay(const MMProtobuf &blob, std::uint64_t number)
{
    const auto value = varint(blob, number);
    return value ? MoneyMoneyDatabase::paymentDay(*value) : std::nullopt;
}

// A null, zero or negative timestamp gives no day.
std::optional<Day> positiveDay(const SQLValue &value)
{
    if (value.isNull())
        return std::nullopt;
    const std::int64_t seconds = value.intValue();
    return seconds > 0 ? std::optional<Day>(Day::fromTimestamp(seconds)) : std::nullopt;
}

void requireColumns(const std::vector<SQLValue> &row)
{
    // Throws before any position is read, so the indexes used by the callers stay in range.
    if (row.size() < PaymentColumns::count)
        throw std::invalid_argument("a payment row needs " + std::to_string(PaymentColumns::count) +
                                    " columns, not " + std::to_string(row.size()));
}

void addStandingOrderFields(Payment &payment, const std::vector<SQLValue> &row, const std::optional<MMProtobuf> &blob)
{
    // The next date comes from the blob first and falls back to the scheduled column; the first
    // date comes only from the blob, the last date only from its column.
    if (blob)
        payment.nextDate = packedDay(*blob, blobNextDate);
    if (!payment.nextDate && !row[scheduledOrTransmitted].isNull())
        payment.nextDate = Day::fromTimestamp(row[scheduledOrTransmitted].intValue());
    if (blob)
        payment.firstDate = packedDay(*blob, blobFirstDate);
    payment.lastDate = positiveDay(row[standingOrderEnd]);

    if (!blob)
        return;
    const auto every = signedVarint(*blob, blobEvery);
    // Without an interval no schedule is set at all.
    if (!every)
        return;
    Payment::Schedule schedule{.every = *every};
    if (const auto unit = signedVarint(*blob, blobUnit)) {
        // Unit 1 is named "month"; any other code is kept raw. every 3, unit 1, day 15 gives a
        // schedule of every 3 months on day 15.
        if (*unit == kMonthUnitCode)
            schedule.unit = "month";
        else
            schedule.unitCode = *unit;
    }
    schedule.day = signedVarint(*blob, blobDay);
    payment.schedule = schedule;
}

void addBatchFields(Payment &payment, const MMProtobuf &blob, bool details)
{
    payment.itemCount = signedVarint(blob, blobItemCount);
    // The items are read only when details are asked for; a document that does not inflate leaves
    // them unset.
    if (!details)
        return;
    if (const auto document = blob.inflated(blobSepaDocument))
        payment.items = SEPACreditTransfers::read(std::span<const std::uint8_t>(*document));
}

} // namespace

// ---- payment types ----------------------------------------------------------------------------

std::string_view rawValue(PaymentType type) { return entry(type).raw; }

// Exact, case-sensitive match with the raw names.
std::optional<PaymentType> paymentType(std::string_view text)
{
    for (const auto &candidate : kTypes)
        if (candidate.raw == text)
            return candidate.type;
    return std::nullopt;
}

std::int64_t paymentTypeCode(PaymentType type) { return entry(type).code; }

// A code outside the table gives no value; payment() then names the type "type_<code>".
std::optional<PaymentType> paymentTypeFromCode(std::int64_t code)
{
    for (const auto &candidate : kTypes)
        if (candidate.code == code)
            return candidate.type;
    return std::nullopt;
}

// ---- statements -------------------------------------------------------------------------------

PaymentQuery::PaymentQuery(const std::vector<PaymentType> &types,
                           const std::optional<std::vector<std::int64_t>> &accountIds, std::optional<Day> from,
                           std::optional<Day> to, const std::optional<std::string> &text)
{
    // Deleted rows are always left out, and the condition text is never empty, so "WHERE" is
    // always followed by a condition.
    std::vector<std::string> parts = {"p.tombstone = 0"};
    if (!types.empty()) {
        std::string codes;
        for (const PaymentType type : types)
            codes += (codes.empty() ? "" : ",") + std::to_string(paymentTypeCode(type));
        parts.push_back("p.type IN (" + codes + ")");
    }
    if (accountIds)
        parts.push_back("p.sender IN (" + sqlList(*accountIds) + ")");
    // The placeholders are positional, so arguments must be pushed in the order the parts are
    // added: from, to, then the words.
    if (from) {
        parts.emplace_back("p.scheduled_or_transmitted >= ?");
        arguments.push_back(SQLValue::integer(from->startTimestamp()));
    }
    if (to) {
        parts.emplace_back("p.scheduled_or_transmitted < ?");
        // The end day is included: the bound is the start of the following day, so from and to
        // both set to day D cover one whole day.
        arguments.push_back(SQLValue::integer(to->addingDays(1).startTimestamp()));
    }
    if (text) {
        // Each word becomes its own LIKE condition, all joined by AND, so every word must occur;
        // text with no words adds neither a condition nor the join.
        const std::vector<std::string> words = SearchText::words(*text);
        for (const auto &word : words) {
            parts.emplace_back("f.c2text LIKE ?");
            arguments.push_back(SQLValue::text(SearchText::likePattern(word)));
        }
        if (!words.empty())
            join = "JOIN payments_fts_content f ON f.docid = p.rowid";
    }
    for (const auto &part : parts)
        conditions += (conditions.empty() ? "" : " AND ") + part;
}

std::string PaymentQuery::countStatement() const
{
    // Uses the same join, conditions and arguments as the page, so the total counts exactly the
    // filtered rows.
    return "SELECT count(*) FROM payments p " + join + " WHERE " + conditions;
}

std::string PaymentQuery::pageStatement() const
{
    // Dated rows come first, since "IS NULL" sorts false before true, newest first, with rowid
    // breaking ties so paging is stable. LIMIT and OFFSET are the last placeholders, matching
    // pageArguments.
    return "SELECT p.rowid, p.type, p.sender, p.recipient, p.name, p.purpose, p.amount, p.currency,\n"
           "       p.scheduled_or_transmitted, p.standing_order_end, p.template_group, p.data\n"
           "FROM payments p " +
           join + " WHERE " + conditions +
           "\nORDER BY p.scheduled_or_transmitted IS NULL, p.scheduled_or_transmitted DESC, p.rowid DESC "
           "LIMIT ? OFFSET ?";
}

std::vector<SQLValue> PaymentQuery::pageArguments(std::int64_t limit, std::int64_t offset) const
{
    // Copied so the query's own arguments stay usable for the count and for later pages.
    std::vector<SQLValue> page = arguments;
    page.push_back(SQLValue::integer(limit));
    page.push_back(SQLValue::integer(offset));
    return page;
}

// ---- rows -------------------------------------------------------------------------------------

bool PaymentColumns::needsTemplateGroups(const std::vector<std::vector<SQLValue>> &rows)
{
    for (const auto &row : rows) {
        // Also checks each row's column count, before templateGroupNames or payment() reads
        // anything.
        requireColumns(row);
        if (row[templateGroup].intValue() > 0)
            return true;
    }
    return false;
}

std::unordered_map<std::int64_t, std::string>
PaymentColumns::templateGroupNames(const std::vector<std::vector<SQLValue>> &rows)
{
    std::unordered_map<std::int64_t, std::string> names;
    for (const auto &row : rows) {
        if (row.size() < 2)
            throw std::invalid_argument("a template group row needs 2 columns");
        const std::int64_t id = row[0].intValue();
        std::optional<std::string> name;
        // The name is field 1 of the blob; a row without a readable name removes the id, so for a
        // repeated id the last row decides.
        if (const auto bytes = row[1].dataValue())
            if (const auto blob = MMProtobuf::parse(*bytes))
                name = blob->string(1);
        if (name)
            names[id] = std::move(*name);
        else
            names.erase(id);
    }
    return names;
}

Payment PaymentColumns::payment(const std::vector<SQLValue> &row, const Catalog &catalog,
                                const std::unordered_map<std::int64_t, std::string> &templateGroups, bool details)
{
    requireColumns(row);
    std::optional<MMProtobuf> blob;
    if (const auto bytes = row[data].dataValue())
        blob = MMProtobuf::parse(*bytes);

    Payment payment;
    payment.id = row[rowid].intValue();
    payment.accountId = row[sender].intValue();
    // The name is set only for an account in the catalog; an unshared sender keeps its id alone.
    if (const Account *account = catalog.account(payment.accountId))
        payment.account = account->name;

    const std::int64_t code = row[type].intValue();
    const auto kind = paymentTypeFromCode(code);
    // Code 9, for example, gives the type "type_9".
    payment.type = kind ? std::string(rawValue(*kind)) : "type_" + std::to_string(code);

    // A standing order gets no date; its scheduled column serves as the fallback for its next date
    // instead.
    if (code != kStandingOrderCode && !row[scheduledOrTransmitted].isNull())
        payment.date = std::chrono::sys_seconds(std::chrono::seconds(row[scheduledOrTransmitted].intValue()));

    payment.amount = roundedAmount(row[amount].doubleValue());
    payment.currency = row[currency].nonEmptyText().value_or(std::string());

    // The column is used first and the blob is the fallback when the column is null or empty.
    payment.counterparty = row[name].nonEmptyText();
    if (!payment.counterparty && blob)
        payment.counterparty = blob->string(blobName);
    payment.purpose = row[purpose].nonEmptyText();
    if (!payment.purpose && blob)
        payment.purpose = blob->string(blobPurpose);
    if (blob) {
        payment.counterpartyIban = blob->string(blobIban);
        payment.counterpartyBic = blob->string(blobBic);
        payment.purposeCode = blob->string(blobPurposeCode);
    }

    // Group 0 or an id whose name was not read finds nothing.
    if (const auto group = templateGroups.find(row[templateGroup].intValue()); group != templateGroups.end())
        payment.templateGroup = group->second;
    if (code == kTemplateCode && blob)
        payment.templateName = blob->string(blobTemplateName);

    // An account the user does not share is neither named nor identified.
    if (const std::int64_t receiver = row[recipient].intValue(); receiver > 0) {
        const Account *account = catalog.account(receiver);
        // In a restricted catalog an unshared receiver is left out entirely; in an unrestricted
        // one its id is kept even when no account of the catalog matches it.
        if (account || !catalog.isRestricted) {
            payment.counterpartyAccountId = receiver;
            if (account)
                payment.counterpartyAccount = account->name;
        }
    }

    // Batch fields need the blob; standing-order fields are filled even without one, from the date
    // columns.
    if (code == kBatchTransferCode && blob)
        addBatchFields(payment, *blob, details);
    else if (code == kStandingOrderCode)
        addStandingOrderFields(payment, row, blob);
    return payment;
}

// ---- the operation ----------------------------------------------------------------------------

std::optional<Day> MoneyMoneyDatabase::paymentDay(std::uint64_t packed)
{
    // A packed date is a signed value; one above the signed range is no date.
    if (packed > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        return std::nullopt;
    const auto value = static_cast<std::int64_t>(packed);
    char text[64];
    // value / 10000 counts the years from 1970, the next two digits give the month and the last
    // two the day; Day::fromString decides whether the text is a real day.
    std::snprintf(text, sizeof text, "%04" PRId64 "-%02" PRId64 "-%02" PRId64, value / 10000 + 1970,
                  value / 100 % 100, value % 100);
    return Day::fromString(text);
}

PaymentPage MoneyMoneyDatabase::payments(const std::vector<PaymentType> &types,
                                         const std::vector<std::string> &accounts, std::optional<Day> from,
                                         std::optional<Day> to, std::optional<std::string> text, bool details,
                                         std::int64_t limit, std::int64_t offset, DataState *state)
{
    Operation operation(*this, state);
    const std::shared_ptr<SQLiteConnection> connection = operation.connection();
    // The catalog is restricted to the sharing choice, and accountScope may throw ResolutionError
    // before any statement runs.
    const Catalog catalog = operation.catalog();
    const PaymentQuery query(types, catalog.accountScope(accounts), from, to, text);

    // All statements run on one connection, so the total, the page and the group names come from
    // one snapshot.
    const QueryResult count = connection->query(query.countStatement(), query.arguments);
    PaymentPage page;
    // A count with no row counts as zero.
    page.total = count.rows.empty() || count.rows[0].empty() ? 0 : count.rows[0][0].intValue();
    page.offset = offset;

    const QueryResult rows = connection->query(query.pageStatement(), query.pageArguments(limit, offset));
    std::unordered_map<std::int64_t, std::string> groups;
    // The group lookup runs only when a row on this page names a group.
    if (PaymentColumns::needsTemplateGroups(rows.rows)) {
        // A lookup of every group, not the page's rows: read whole, whatever limit the page keeps to.
        const ReadLimit::Pause whole;
        groups = PaymentColumns::templateGroupNames(connection->query(PaymentColumns::templateGroupsStatement).rows);
    }

    page.payments.reserve(rows.rows.size());
    for (const auto &row : rows.rows)
        page.payments.push_back(PaymentColumns::payment(row, catalog, groups, details));
    const auto onPage = static_cast<std::int64_t>(page.payments.size());
    // offset + onPage < total, without overflowing for an offset near the largest integer.
    page.hasMore = offset <= std::numeric_limits<std::int64_t>::max() - onPage && offset + onPage < page.total;
    return page;
}

} // namespace quillbrook
