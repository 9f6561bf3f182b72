// The schemas of the records nested in tool results.
#include "tools/OutputSchema.h"

#include "banking/Summaries.h"
#include "tools/SchemaProperties.h"

#include <string>

namespace quillbrook::tools::OutputSchema {

using nlohmann::json;
using namespace properties;

// Each schema is a function-local static built on the first call, which C++ initializes only once
// even under concurrent calls; later calls return a reference to the same value.
const json &money() {
    // Both keys are required, matching the two keys recordJson(Money) always writes.
    static const json schema = object(map({{"amount", number()}, {"currency", text()}}), {"amount", "currency"});
    return schema;
}

const json &accountGroup() {
    // balance is an array of money objects, one per currency. It is required, though an empty
    // array satisfies it; uuid may be absent.
    static const json schema = object(
        map({
            {"id", integer()},
            {"uuid", text()},
            {"name", text()},
            {"path", text()},
            {"balance", described(arrayOf(money()), "Sum of all accounts below this group, per currency.")},
        }),
        {"id", "name", "path", "balance"});
    return schema;
}

const json &account() {
    // Only six keys are required, and the others may be missing from an account object. attributes
    // accepts any key with a text value, which is the shape recordJson of a string map writes,
    // with keys as stored.
    static const json schema = object(
        map({
            {"id", integer()},
            {"name", text()},
            {"type", described(text(), "giro, savings, credit_card, loan, paypal, cash, portfolio or other.")},
            {"group", described(text(), "Path of the account group.")},
            {"currency", text()},
            {"balance", described(arrayOf(money()), "As reported by the bank.")},
            {"pending_balance", arrayOf(money())},
            {"iban", text()},
            {"account_number", text()},
            {"uuid", text()},
            {"bic", text()},
            {"bank_code", text()},
            {"bank", text()},
            {"owner", text()},
            {"balance_date", day()},
            {"last_refresh", instant()},
            {"refresh_error", text()},
            {"comment", described(text(), "MoneyMoney's Notizen.")},
            {"attributes",
             described({{"type", "object"}, {"additionalProperties", text()}}, "Benutzerdefinierte Felder.")},
            {"excluded_from_reports", described(boolean(), "True for accounts left out of MoneyMoney's reports.")},
            {"closed", described(boolean(), "True for accounts marked as closed.")},
        }),
        {"id", "name", "type", "group", "currency", "balance"});
    return schema;
}

const json &categoryGroup() {
    static const json schema = object(map({{"id", integer()}, {"path", text()}}), {"id", "path"});
    return schema;
}

const json &category() {
    // Only id and path are required; budget is a number and the rule fields are text.
    static const json schema = object(
        map({
            {"id", integer()},
            {"path", described(text(), "Groups separated by backslashes.")},
            {"uncategorized",
             described(boolean(), "True for the category that collects transactions without a category.")},
            {"uuid", text()},
            {"budget", number()},
            {"rules", described(text(), "What MoneyMoney uses for automatic categorization.")},
            {"rules_scope", described(text(), "The account or account group the rules are limited to.")},
        }),
        {"id", "path"});
    return schema;
}

const json &transaction() {
    // The required list is exactly the eight keys recordJson(Transaction) writes unconditionally.
    // uncategorized, pending and checked are absent unless true, so they cannot be required.
    static const json schema = object(
        map({
            {"id", described(integer(), "Holds for the current data only.")},
            {"date", day()},
            {"value_date", described(day(), "Only when it differs from `date`.")},
            {"amount", described(number(), "Signed: negative = expense.")},
            {"currency", text()},
            {"name", text()},
            {"purpose", text()},
            {"category", described(text(), "Full path.")},
            {"uncategorized", described(boolean(), "True for MoneyMoney's catch-all category.")},
            {"account_id", integer()},
            {"account", text()},
            {"pending", described(boolean(), "True for transactions not yet booked.")},
            {"checked", described(boolean(), "True for transactions the user marked as done.")},
            {"comment", text()},
            {"counterparty_account", text()},
            {"counterparty_bank_code", text()},
            {"booking_text", text()},
            {"split_parent_id", described(integer(), "Set on split parts: the id of the original booking.")},
        }),
        {"id", "date", "amount", "currency", "name", "category", "account_id", "account"});
    return schema;
}

const json &transactionDetails() {
    // Calling transaction() here builds that schema first if needed and embeds it twice: as the
    // nested transaction and as the item schema of splits. Only transaction is required, matching
    // recordJson(TransactionDetails).
    static const json schema = object(
        map({
            {"transaction", transaction()},
            {"raw_name", text()},
            {"raw_purpose", text()},
            {"purpose_code", text()},
            {"booking_key", text()},
            {"transaction_code", text()},
            {"text_key_extension", text()},
            {"end_to_end_reference", text()},
            {"mandate_reference", text()},
            {"customer_reference", text()},
            {"creditor_id", text()},
            {"debtor_id", text()},
            {"primanota", text()},
            {"return_reason", text()},
            {"provider_id", described(text(), "The provider's own transaction id.")},
            {"original_amount", money()},
            {"splits", described(arrayOf(transaction()),
                                 "For a split booking: its parts. The booking itself does not count in sums.")},
            {"is_split_parent", boolean()},
        }),
        {"transaction"});
    return schema;
}

const json &summaryRow() {
    // An immediately invoked lambda builds this schema because its properties come from a loop,
    // which a single expression cannot hold; the lambda runs once, on the first call.
    static const json schema = [] {
        // A row carries the dimensions that were asked for, under their raw names; total rows none.
        json properties = json::object();
        // This adds one text property per dimension in allSummaryDimensions, named by rawValue,
        // which are the names recordJson(SummaryRow) writes from a row's keys. A row carries only
        // the dimensions that were asked for, so none of them is required.
        for (SummaryDimension dimension : allSummaryDimensions)
            properties[std::string(rawValue(dimension))] = text();
        // The fixed members are merged in after the dimension properties.
        mergeProperties(properties, map({
                                        {"currency", text()},
                                        {"income", described(number(), "Sum of positive amounts.")},
                                        {"expense", described(number(), "Sum of negative amounts (negative).")},
                                        {"net", number()},
                                        {"count", integer()},
                                    }));
        // Only the five fixed keys are required, because recordJson(SummaryRow) writes them for
        // every row, total rows included.
        return object(std::move(properties), {"currency", "income", "expense", "net", "count"});
    }();
    return schema;
}

const json &balancePoint() {
    // Both keys are required, as recordJson(BalancePoint) always writes both.
    static const json schema = object(
        map({{"date", described(day(), "End of the period, or the requested end date.")}, {"balance", number()}}),
        {"date", "balance"});
    return schema;
}

const json &balanceSeries() {
    // All four keys are required, matching recordJson(BalanceSeries), which writes each one
    // unconditionally; points may still be an empty array.
    static const json schema = object(
        map({
            {"account_id", integer()},
            {"account", text()},
            {"currency", text()},
            {"points", arrayOf(balancePoint())},
        }),
        {"account_id", "account", "currency", "points"});
    return schema;
}

const json &security() {
    // The required keys are the five that recordJson(Security) always writes. price, value and
    // purchase_price are money objects, while gain is a bare number.
    static const json schema = object(
        map({
            {"id", integer()},
            {"account_id", integer()},
            {"account", text()},
            {"name", text()},
            {"isin", text()},
            {"wkn", text()},
            {"quantity",
             described(number(), "Number of units, or the nominal amount in `quantity_currency` (bonds).")},
            {"quantity_currency", text()},
            {"price", money()},
            {"price_date", day()},
            {"value", money()},
            {"purchase_price", money()},
            {"gain", described(number(), "Value minus purchase price \u00d7 quantity, when both are known in the "
                                         "same currency.")},
            {"market", text()},
            {"sold", described(boolean(), "True for positions that are no longer held.")},
        }),
        {"id", "account_id", "account", "name", "quantity"});
    return schema;
}

const json &statement() {
    // account is not required, because recordJson(Statement) writes it only when present.
    // file_exists is required and is written even when false.
    static const json schema = object(
        map({
            {"id", integer()},
            {"account_id", integer()},
            {"account", described(text(), "Left out when the account no longer exists.")},
            {"title", text()},
            {"date", day()},
            {"number", text()},
            {"year", text()},
            {"path", described(text(), "Absolute path of the PDF.")},
            {"file_exists", boolean()},
        }),
        {"id", "account_id", "title", "date", "path", "file_exists"});
    return schema;
}

const json &statementPageText() {
    // Only page is required, since text is left out for a page that has none.
    static const json schema = object(
        map({
            {"page", integer()},
            {"text", described(text(), "Left out for pages without a text layer, e.g. scans.")},
        }),
        {"page"});
    return schema;
}

const json &paymentSchedule() {
    // every is the only required key; unit and unit_code are optional independently.
    static const json schema = object(
        map({
            {"every", described(integer(), "Every this many units.")},
            {"unit", described(text(), "\"month\"; left out for codes not seen yet, then `unit_code` holds "
                                       "MoneyMoney's value.")},
            {"unit_code", integer()},
            {"day", described(integer(), "Day of the month the order runs on.")},
        }),
        {"every"});
    return schema;
}

const json &paymentItem() {
    // The empty required list matches recordJson(Payment::Item), where every field is optional, so
    // {} is a valid item.
    static const json schema = object(
        map({
            {"counterparty", text()},
            {"counterparty_iban", text()},
            {"counterparty_bic", text()},
            {"amount", number()},
            {"currency", text()},
            {"purpose", text()},
            {"end_to_end_reference", text()},
        }),
        {});
    return schema;
}

const json &payment() {
    // date is a point in time (instant), while next_date, first_date and last_date are days. Only
    // id, type, account_id, amount and currency are required, which are the keys
    // recordJson(Payment) always writes.
    static const json schema = object(
        map({
            {"id", integer()},
            {"type", described(text(), "transfer, batch_transfer, foreign_transfer, standing_order, template or "
                                       "type_<code>.")},
            {"account_id", integer()},
            {"account", described(text(), "Left out when the account no longer exists.")},
            {"date", described(instant(), "When the order went to the bank.")},
            {"next_date", day()},
            {"first_date", day()},
            {"last_date", day()},
            {"schedule", paymentSchedule()},
            {"amount", described(number(), "Negative: outgoing.")},
            {"currency", text()},
            {"counterparty", text()},
            {"counterparty_iban", text()},
            {"counterparty_bic", text()},
            {"counterparty_account_id",
             described(integer(), "Set when the money went to one of the user's own accounts.")},
            {"counterparty_account", text()},
            {"purpose", text()},
            {"purpose_code", text()},
            {"item_count", integer()},
            {"items", arrayOf(paymentItem())},
            {"template_group", text()},
            {"template_name", text()},
        }),
        {"id", "type", "account_id", "amount", "currency"});
    return schema;
}

} // namespace quillbrook::tools::OutputSchema
