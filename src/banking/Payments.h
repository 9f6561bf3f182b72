#pragma once

#include "database/Day.h"
#include "database/SQLValue.h"
#include "formats/SepaCreditTransfer.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

// Payment orders made in MoneyMoney (transfers, batch and foreign transfers, standing orders,
// templates) as MoneyMoneyDatabase::payments lists them. The operation and
// MoneyMoneyDatabase::paymentDay are declared in MoneyMoneyDatabase.h and defined in Payments.cpp.
namespace quillbrook {

struct Catalog;

// The kinds of payment order that have a name, in this order; MoneyMoney's codes in payments.type
// are 1, 2, 3, 7 and 12. Any other code is a kind without a name.
enum class PaymentType {
    transfer,
    batchTransfer,
    foreignTransfer,
    standingOrder,
    template_, // "template" is a keyword
};

// Every kind, in declaration order (the choices of the "types" argument).
inline constexpr std::array<PaymentType, 5> allPaymentTypes = {
    PaymentType::transfer, PaymentType::batchTransfer, PaymentType::foreignTransfer, PaymentType::standingOrder,
    PaymentType::template_,
};

// "transfer", "batch_transfer", "foreign_transfer", "standing_order", "template".
std::string_view rawValue(PaymentType type);
// The kind whose raw value is exactly `text` (letter case included); no value otherwise.
std::optional<PaymentType> paymentType(std::string_view text);
// MoneyMoney's code of the kind: 1, 2, 3, 7, 12.
std::int64_t paymentTypeCode(PaymentType type);
// The kind with that code; no value for every other code.
std::optional<PaymentType> paymentTypeFromCode(std::int64_t code);

// One payment order. Fields that only some kinds have are absent for the others.
struct Payment {
    using Item = PaymentItem;

    // The rhythm of a standing order.
    struct Schedule {
        // Every this many units.
        std::int64_t every = 0;
        // "month" for MoneyMoney's unit code 1; absent for any other code.
        std::optional<std::string> unit = {};
        // MoneyMoney's unit code when it is not 1.
        std::optional<std::int64_t> unitCode = {};
        // Day of the month the order runs on.
        std::optional<std::int64_t> day = {};

        bool operator==(const Schedule &) const = default;
    };

    // Rowid of the payments row.
    std::int64_t id = 0;
    // rawValue() of its kind, or "type_" and MoneyMoney's code for a kind without a name.
    std::string type = {};
    // The sending account (payments.sender) and its name; absent when the catalog lacks it.
    std::int64_t accountId = 0;
    std::optional<std::string> account = {};
    // When the order went to the bank; absent for standing orders and orders without a time.
    std::optional<std::chrono::sys_seconds> date = {};
    // Standing orders only: next and first execution, and the day the order ends.
    std::optional<Day> nextDate = {};
    std::optional<Day> firstDate = {};
    std::optional<Day> lastDate = {};
    std::optional<Schedule> schedule = {};
    // Rounded with roundedAmount(); outgoing amounts are negative.
    double amount = 0;
    // Empty when MoneyMoney stores none.
    std::string currency = {};
    std::optional<std::string> counterparty = {};
    std::optional<std::string> counterpartyIban = {};
    std::optional<std::string> counterpartyBic = {};
    // The user's own receiving account; never set for an account the user does not share.
    std::optional<std::int64_t> counterpartyAccountId = {};
    std::optional<std::string> counterpartyAccount = {};
    std::optional<std::string> purpose = {};
    std::optional<std::string> purposeCode = {};
    // Batch transfers only: the number of single transfers, and (only when details were asked
    // for and the SEPA document reads) the single transfers themselves.
    std::optional<std::int64_t> itemCount = {};
    std::optional<std::vector<Item>> items = {};
    // Name of the template group the row belongs to.
    std::optional<std::string> templateGroup = {};
    // Templates only.
    std::optional<std::string> templateName = {};

    bool operator==(const Payment &) const = default;
};

// One page of payment orders.
struct PaymentPage {
    // Every matching order, not only this page's.
    std::int64_t total = 0;
    // The offset asked for.
    std::int64_t offset = 0;
    std::vector<Payment> payments = {};
    // More matching orders follow this page.
    bool hasMore = false;

    bool operator==(const PaymentPage &) const = default;
};

// The statements of MoneyMoneyDatabase::payments, over MoneyMoney's `payments p`.
struct PaymentQuery {
    // `accountIds`: the account scope (Catalog::accountScope); no value sets no account
    // condition. Type codes and account ids are written into the text; days and search words
    // are bound.
    PaymentQuery(const std::vector<PaymentType> &types, const std::optional<std::vector<std::int64_t>> &accountIds,
                 std::optional<Day> from, std::optional<Day> to, const std::optional<std::string> &text);

    // "JOIN payments_fts_content f ON f.docid = p.rowid" when the text has words, else empty.
    std::string join;
    // Never empty; starts with "p.tombstone = 0".
    std::string conditions;
    // One value per "?" in `conditions`, in order.
    std::vector<SQLValue> arguments;

    std::string countStatement() const;
    // Newest first, orders without a time last, ties to the higher rowid; ends with
    // "LIMIT ? OFFSET ?" (bind pageArguments()).
    std::string pageStatement() const;
    std::vector<SQLValue> pageArguments(std::int64_t limit, std::int64_t offset) const;
};

// Reading the rows of PaymentQuery::pageStatement().
namespace PaymentColumns {

// Number of columns of the page statement.
inline constexpr std::size_t count = 12;
inline constexpr const char *templateGroupsStatement = "SELECT rowid, data FROM template_groups";

// Whether any row of the page belongs to a template group (p.template_group > 0).
bool needsTemplateGroups(const std::vector<std::vector<SQLValue>> &rows);
// Group names by rowid from the rows of templateGroupsStatement; a group whose blob gives no
// name has no entry, and a later row replaces an earlier one with the same id.
std::unordered_map<std::int64_t, std::string> templateGroupNames(const std::vector<std::vector<SQLValue>> &rows);

// One row into a Payment. `details`: read the single transfers of batch transfers. Never fails
// on the data; throws std::invalid_argument for a row of fewer than `count` values.
Payment payment(const std::vector<SQLValue> &row, const Catalog &catalog,
                const std::unordered_map<std::int64_t, std::string> &templateGroups, bool details);

} // namespace PaymentColumns

} // namespace quillbrook
