/*
 * Pins down the JSON output schemas of the tools by comparing each against hand-written tables.
 * `records` names the reusable record schemas; recordShapes and recordRequired give their
 * properties and required names in the same order; `tools` gives each tool's own properties; and
 * `descriptions` holds every description text. formOf reduces a property schema to a short form
 * string so that the tables stay readable, and it recognises a nested record by comparing it with
 * each record getter in turn. The builder tests check object, mergeProperties, page and
 * replyFields on their own, before the table tests apply them to every schema.
 */
#include "tools/OutputSchema.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace {

using nlohmann::json;
namespace schema = quillbrook::tools::OutputSchema;

using Getter = const json &(*)();

// The record schemas by constant name; the first whose value equals a property is its form.
const std::vector<std::pair<std::string, Getter>> records = {
    {"money", schema::money},
    {"accountGroup", schema::accountGroup},
    {"account", schema::account},
    {"categoryGroup", schema::categoryGroup},
    {"category", schema::category},
    {"transaction", schema::transaction},
    {"transactionDetails", schema::transactionDetails},
    {"summaryRow", schema::summaryRow},
    {"balancePoint", schema::balancePoint},
    {"balanceSeries", schema::balanceSeries},
    {"security", schema::security},
    {"statement", schema::statement},
    {"statementPageText", schema::statementPageText},
    {"paymentSchedule", schema::paymentSchedule},
    {"paymentItem", schema::paymentItem},
    {"payment", schema::payment},
};

// One tool's expected output schema. `name` prefixes property paths in failures and is the key
// into `descriptions`, while `tool` only labels the trace.
struct ToolCase {
    std::string tool;
    std::string name; // the constant's name
    Getter get;
    std::vector<std::pair<std::string, std::string>> own; // property and form, without the reply fields
    // Compared in order with the schema's list; none of the reply fields may appear here.
    std::vector<std::string> required;
};

// The form strings use formOf's notation. "array of array of string|number|null" is a type array
// nested two item levels deep. Every tool also gets the three reply fields, which these lists
// leave out.
const std::vector<ToolCase> tools = {
    {"database_status", "databaseStatus", schema::databaseStatus,
     {{"quillbrook_version", "string"}, {"database_path", "string"},
      {"database_modified", "string, format date-time"}, {"user_version", "integer"}, {"schema_verified", "boolean"},
      {"password_source", "string"}, {"money_money_version", "string"}},
     {"quillbrook_version", "database_path", "database_modified", "user_version", "schema_verified",
      "password_source"}},
    {"list_accounts", "accountList", schema::accountList,
     {{"groups", "array of accountGroup"}, {"accounts", "array of account"}},
     {"groups", "accounts"}},
    {"list_categories", "categoryList", schema::categoryList,
     {{"groups", "array of categoryGroup"}, {"categories", "array of category"}},
     {"groups", "categories"}},
    {"search_transactions", "transactionPage", schema::transactionPage,
     {{"total", "integer"}, {"offset", "integer"}, {"transactions", "array of transaction"}, {"has_more", "boolean"}},
     {"total", "offset", "transactions", "has_more"}},
    {"get_transactions", "transactionDetailsList", schema::transactionDetailsList,
     {{"transactions", "array of transactionDetails"}},
     {"transactions"}},
    {"summarize_transactions", "summary", schema::summary,
     {{"group_by", "array of string"}, {"rows", "array of summaryRow"}, {"total_rows", "integer"},
      {"totals", "array of summaryRow"}},
     {"group_by", "rows", "total_rows", "totals"}},
    {"balance_history", "balanceHistory", schema::balanceHistory,
     {{"series", "array of balanceSeries"}},
     {"series"}},
    {"list_securities", "securityList", schema::securityList,
     {{"securities", "array of security"}},
     {"securities"}},
    {"list_statements", "statementPage", schema::statementPage,
     {{"total", "integer"}, {"offset", "integer"}, {"statements", "array of statement"}, {"has_more", "boolean"}},
     {"total", "offset", "statements", "has_more"}},
    {"list_payments", "paymentPage", schema::paymentPage,
     {{"total", "integer"}, {"offset", "integer"}, {"payments", "array of payment"}, {"has_more", "boolean"}},
     {"total", "offset", "payments", "has_more"}},
    {"read_statement", "statementText", schema::statementText,
     {{"id", "integer"}, {"account_id", "integer"}, {"account", "string"}, {"title", "string"},
      {"date", "string, format date"}, {"page_count", "integer"}, {"pages", "array of statementPageText"},
      {"next_page", "integer"}},
     {"id", "account_id", "title", "date", "page_count", "pages"}},
    {"sql_query", "queryResult", schema::queryResult,
     {{"columns", "array of string"}, {"rows", "array of array of string|number|null"}, {"truncated", "boolean"}},
     {"columns", "rows", "truncated"}},
};

// The properties of each record, with their forms, in the order they are listed.
const std::vector<std::pair<std::string, std::vector<std::pair<std::string, std::string>>>> recordShapes = {
    {"money",
     {{"amount", "number"}, {"currency", "string"}}},
    {"accountGroup",
     {{"id", "integer"}, {"uuid", "string"}, {"name", "string"}, {"path", "string"},
      {"balance", "array of money"}}},
    {"account",
     {{"id", "integer"}, {"name", "string"}, {"type", "string"}, {"group", "string"}, {"currency", "string"},
      {"balance", "array of money"}, {"pending_balance", "array of money"}, {"iban", "string"},
      {"account_number", "string"}, {"uuid", "string"}, {"bic", "string"}, {"bank_code", "string"},
      {"bank", "string"}, {"owner", "string"}, {"balance_date", "string, format date"},
      {"last_refresh", "string, format date-time"}, {"refresh_error", "string"}, {"comment", "string"},
      {"attributes", "map of string"}, {"excluded_from_reports", "boolean"}, {"closed", "boolean"}}},
    {"categoryGroup",
     {{"id", "integer"}, {"path", "string"}}},
    {"category",
     {{"id", "integer"}, {"path", "string"}, {"uncategorized", "boolean"}, {"uuid", "string"}, {"budget", "number"},
      {"rules", "string"}, {"rules_scope", "string"}}},
    {"transaction",
     {{"id", "integer"}, {"date", "string, format date"}, {"value_date", "string, format date"},
      {"amount", "number"}, {"currency", "string"}, {"name", "string"}, {"purpose", "string"},
      {"category", "string"}, {"uncategorized", "boolean"}, {"account_id", "integer"}, {"account", "string"},
      {"pending", "boolean"}, {"checked", "boolean"}, {"comment", "string"}, {"counterparty_account", "string"},
      {"counterparty_bank_code", "string"}, {"booking_text", "string"}, {"split_parent_id", "integer"}}},
    {"transactionDetails",
     {{"transaction", "transaction"}, {"raw_name", "string"}, {"raw_purpose", "string"}, {"purpose_code", "string"},
      {"booking_key", "string"}, {"transaction_code", "string"}, {"text_key_extension", "string"},
      {"end_to_end_reference", "string"}, {"mandate_reference", "string"}, {"customer_reference", "string"},
      {"creditor_id", "string"}, {"debtor_id", "string"}, {"primanota", "string"}, {"return_reason", "string"},
      {"provider_id", "string"}, {"original_amount", "money"}, {"splits", "array of transaction"},
      {"is_split_parent", "boolean"}}},
    {"summaryRow",
     {{"category", "string"}, {"month", "string"}, {"quarter", "string"}, {"year", "string"}, {"week", "string"},
      {"day", "string"}, {"account", "string"}, {"counterparty", "string"}, {"currency", "string"},
      {"income", "number"}, {"expense", "number"}, {"net", "number"}, {"count", "integer"}}},
    {"balancePoint",
     {{"date", "string, format date"}, {"balance", "number"}}},
    {"balanceSeries",
     {{"account_id", "integer"}, {"account", "string"}, {"currency", "string"},
      {"points", "array of balancePoint"}}},
    {"security",
     {{"id", "integer"}, {"account_id", "integer"}, {"account", "string"}, {"name", "string"}, {"isin", "string"},
      {"wkn", "string"}, {"quantity", "number"}, {"quantity_currency", "string"}, {"price", "money"},
      {"price_date", "string, format date"}, {"value", "money"}, {"purchase_price", "money"}, {"gain", "number"},
      {"market", "string"}, {"sold", "boolean"}}},
    {"statement",
     {{"id", "integer"}, {"account_id", "integer"}, {"account", "string"}, {"title", "string"},
      {"date", "string, format date"}, {"number", "string"}, {"year", "string"}, {"path", "string"},
      {"file_exists", "boolean"}}},
    {"statementPageText",
     {{"page", "integer"}, {"text", "string"}}},
    {"paymentSchedule",
     {{"every", "integer"}, {"unit", "string"}, {"unit_code", "integer"}, {"day", "integer"}}},
    {"paymentItem",
     {{"counterparty", "string"}, {"counterparty_iban", "string"}, {"counterparty_bic", "string"},
      {"amount", "number"}, {"currency", "string"}, {"purpose", "string"}, {"end_to_end_reference", "string"}}},
    {"payment",
     {{"id", "integer"}, {"type", "string"}, {"account_id", "integer"}, {"account", "string"},
      {"date", "string, format date-time"}, {"next_date", "string, format date"},
      {"first_date", "string, format date"}, {"last_date", "string, format date"}, {"schedule", "paymentSchedule"},
      {"amount", "number"}, {"currency", "string"}, {"counterparty", "string"}, {"counterparty_iban", "string"},
      {"counterparty_bic", "string"}, {"counterparty_account_id", "integer"}, {"counterparty_account", "string"},
      {"purpose", "string"}, {"purpose_code", "string"}, {"item_count", "integer"},
      {"items", "array of paymentItem"}, {"template_group", "string"}, {"template_name", "string"}}},
};

// Kept in the same order as `records`, which the record test checks name by name. An empty list
// means the schema has no `required` member at all.
const std::vector<std::pair<std::string, std::vector<std::string>>> recordRequired = {
    {"money", {"amount", "currency"}},
    {"accountGroup", {"id", "name", "path", "balance"}},
    {"account", {"id", "name", "type", "group", "currency", "balance"}},
    {"categoryGroup", {"id", "path"}},
    {"category", {"id", "path"}},
    {"transaction", {"id", "date", "amount", "currency", "name", "category", "account_id", "account"}},
    {"transactionDetails", {"transaction"}},
    {"summaryRow", {"currency", "income", "expense", "net", "count"}},
    {"balancePoint", {"date", "balance"}},
    {"balanceSeries", {"account_id", "account", "currency", "points"}},
    {"security", {"id", "account_id", "account", "name", "quantity"}},
    {"statement", {"id", "account_id", "title", "date", "path", "file_exists"}},
    {"statementPageText", {"page"}},
    {"paymentSchedule", {"every"}},
    {"paymentItem", {}},
    {"payment", {"id", "type", "account_id", "amount", "currency"}},
};

// One expected description text, keyed by schema and property name.
struct Description {
    std::string schema; // constant name, or "replyFields"
    std::string property;
    std::string text;
};

// Every description text there is; every other property has no "description" member.
const std::vector<Description> descriptions = {
    {"databaseStatus", "database_modified", "When MoneyMoney last changed the database."},
    {"databaseStatus", "user_version", "Version of MoneyMoney's database schema."},
    {"databaseStatus", "schema_verified", "Whether Quillbrook has been verified against this schema version."},
    {"databaseStatus", "password_source", "Where the database password came from."},
    {"summary", "total_rows", "Number of rows before `limit` was applied."},
    {"statementText", "account", "Left out when the account no longer exists."},
    {"statementText", "next_page", "First page left out to keep the result small; read on from there."},
    {"replyFields", "data_as_of", "The state of MoneyMoney's data this result reflects."},
    {"replyFields", "warning",
     "Something the user should be told, e.g. that Quillbrook does not know this version of MoneyMoney's database."},
    {"replyFields", "account_scope",
     "Present when the user shares only some accounts with agents: what that means for this result."},
    {"accountGroup", "balance", "Sum of all accounts below this group, per currency."},
    {"account", "type", "giro, savings, credit_card, loan, paypal, cash, portfolio or other."},
    {"account", "group", "Path of the account group."},
    {"account", "balance", "As reported by the bank."},
    {"account", "comment", "MoneyMoney's Notizen."},
    {"account", "attributes", "Benutzerdefinierte Felder."},
    {"account", "excluded_from_reports", "True for accounts left out of MoneyMoney's reports."},
    {"account", "closed", "True for accounts marked as closed."},
    {"category", "path", "Groups separated by backslashes."},
    {"category", "uncategorized", "True for the category that collects transactions without a category."},
    {"category", "rules", "What MoneyMoney uses for automatic categorization."},
    {"category", "rules_scope", "The account or account group the rules are limited to."},
    {"transaction", "id", "Holds for the current data only."},
    {"transaction", "value_date", "Only when it differs from `date`."},
    {"transaction", "amount", "Signed: negative = expense."},
    {"transaction", "category", "Full path."},
    {"transaction", "uncategorized", "True for MoneyMoney's catch-all category."},
    {"transaction", "pending", "True for transactions not yet booked."},
    {"transaction", "checked", "True for transactions the user marked as done."},
    {"transaction", "split_parent_id", "Set on split parts: the id of the original booking."},
    {"transactionDetails", "provider_id", "The provider's own transaction id."},
    {"transactionDetails", "splits", "For a split booking: its parts. The booking itself does not count in sums."},
    {"summaryRow", "income", "Sum of positive amounts."},
    {"summaryRow", "expense", "Sum of negative amounts (negative)."},
    {"balancePoint", "date", "End of the period, or the requested end date."},
    {"security", "quantity", "Number of units, or the nominal amount in `quantity_currency` (bonds)."},
    {"security", "gain", "Value minus purchase price × quantity, when both are known in the same currency."},
    {"security", "sold", "True for positions that are no longer held."},
    {"statement", "account", "Left out when the account no longer exists."},
    {"statement", "path", "Absolute path of the PDF."},
    {"statementPageText", "text", "Left out for pages without a text layer, e.g. scans."},
    {"paymentSchedule", "every", "Every this many units."},
    {"paymentSchedule", "unit",
     "\"month\"; left out for codes not seen yet, then `unit_code` holds MoneyMoney's value."},
    {"paymentSchedule", "day", "Day of the month the order runs on."},
    {"payment", "type", "transfer, batch_transfer, foreign_transfer, standing_order, template or type_<code>."},
    {"payment", "account", "Left out when the account no longer exists."},
    {"payment", "date", "When the order went to the bank."},
    {"payment", "amount", "Negative: outgoing."},
    {"payment", "counterparty_account_id", "Set when the money went to one of the user's own accounts."},
};

// A short name of a property's form: "integer", "string, format date", "array of money",
// "map of string", "string|number|null", or the name of the record schema it equals.
std::string formOf(const json &property) {
    // A record is recognised by full equality, and the first equal entry wins, so two identical
    // record schemas would both read as the earlier name.
    for (const auto &[name, get] : records) {
        if (property == get())
            return name;
    }
    // at() throws when there is no `type`, so a property schema without one fails the test through
    // the exception instead of yielding a form.
    const json &type = property.at("type");
    std::string form;
    // A type array such as ["string", "number", "null"] joins into "string|number|null".
    if (type.is_array()) {
        for (const auto &each : type)
            form += (form.empty() ? "" : "|") + each.get<std::string>();
    } else {
        form = type.get<std::string>();
    }
    if (property.contains("format"))
        form += ", format " + property.at("format").get<std::string>();
    // The format is appended before this check, so items are followed only for a plain "array".
    if (form == "array")
        return "array of " + formOf(property.at("items"));
    // An object with additionalProperties is a map; any other object that matches no record stays
    // "object".
    if (form == "object" && property.contains("additionalProperties"))
        return "map of " + formOf(property.at("additionalProperties"));
    return form;
}

// The members a property schema may have; a nested record schema is checked as a record.
void expectOnlyPropertyMembers(const std::string &where, const json &property) {
    // A nested record is checked by the record test itself, so a match ends the check here.
    for (const auto &[name, get] : records) {
        if (property == get())
            return;
    }
    // Anything else, such as a stray `properties` or `required` on a plain property, fails with
    // the path in `where`.
    static const std::set<std::string> allowed = {"type", "format", "items", "additionalProperties", "description"};
    for (const auto &[member, value] : property.items()) {
        EXPECT_TRUE(allowed.contains(member)) << where << " has the member " << member;
        if (member == "description") {
            // A description must be a non-empty string; its exact text is compared against
            // `descriptions` in a separate test.
            EXPECT_TRUE(value.is_string() && !value.get<std::string>().empty()) << where;
        }
    }
    // Items are followed with "[]" added to the path; additionalProperties is not followed.
    if (property.contains("items"))
        expectOnlyPropertyMembers(where + "[]", property.at("items"));
}

// A linear search over `descriptions`. Null means the property must carry no description.
const std::string *expectedDescription(const std::string &schemaName, const std::string &property) {
    for (const auto &entry : descriptions) {
        if (entry.schema == schemaName && entry.property == property)
            return &entry.text;
    }
    return nullptr;
}

// An absent `required` reads as an empty list, so this cannot tell absence from an empty array;
// the record test checks the member set for that.
std::vector<std::string> requiredOf(const json &objectSchema) {
    if (!objectSchema.contains("required"))
        return {};
    return objectSchema.at("required").get<std::vector<std::string>>();
}

TEST(OutputSchemaBuilders, ObjectAddsRequiredOnlyWhenGiven) {
    const json properties = {{"b", {{"type", "string"}}}, {"a", {{"type", "integer"}}}};

    // An empty required list leaves the `required` member out entirely.
    const json plain = schema::object(properties, {});
    EXPECT_EQ(plain, (json{{"type", "object"}, {"properties", properties}}));

    // The order of the list is kept, and names need not be among the properties.
    const json withRequired = schema::object(properties, {"b", "a", "missing"});
    // The properties pass through unchanged.
    EXPECT_EQ(withRequired.at("properties"), properties);
    EXPECT_EQ(withRequired.at("required"), (json{"b", "a", "missing"}));
    // Exactly type, properties and required, with nothing else added.
    EXPECT_EQ(withRequired.size(), 3u);

    // paymentItem has no required names, so it shows the same rule on a real schema.
    EXPECT_EQ(schema::paymentItem().size(), 2u) << "an element schema without required properties";
    EXPECT_FALSE(schema::paymentItem().contains("required"));
}

TEST(OutputSchemaBuilders, MergeAddsOnlyMissingProperties) {
    json target = {{"warning", {{"type", "array"}}}, {"own", {{"type", "integer"}}}};
    // Existing keys win. `warning` keeps its array schema, and only data_as_of and account_scope
    // are added, giving 2 + 2 = 4 members.
    schema::mergeProperties(target, schema::replyFields());

    EXPECT_EQ(target.size(), 4u);
    EXPECT_EQ(target.at("warning"), (json{{"type", "array"}}));
    EXPECT_EQ(target.at("own"), (json{{"type", "integer"}}));
    EXPECT_EQ(target.at("data_as_of"), schema::replyFields().at("data_as_of"));
    EXPECT_EQ(target.at("account_scope"), schema::replyFields().at("account_scope"));
}

TEST(OutputSchemaBuilders, PageHasFourRequiredPropertiesAndTheReplyFields) {
    // The page built here must equal transactionPage, so that schema is the same page shape.
    const json built = schema::page("transactions", schema::transaction());
    EXPECT_EQ(built, schema::transactionPage());

    const json &properties = built.at("properties");
    // Four page properties plus the three reply fields make seven.
    EXPECT_EQ(properties.size(), 7u);
    EXPECT_EQ(requiredOf(built), (std::vector<std::string>{"total", "offset", "transactions", "has_more"}));
    EXPECT_EQ(properties.at("transactions"), (json{{"type", "array"}, {"items", schema::transaction()}}));
    for (const auto &[name, field] : schema::replyFields().items())
        EXPECT_EQ(properties.at(name), field) << name;
}

TEST(OutputSchemaBuilders, PageListKeyWinsOverAReplyFieldOfTheSameName) {
    // A list key named like a reply field: the page's own property is kept.
    const json built = schema::page("warning", schema::money());
    const json &properties = built.at("properties");

    // The overlap leaves 4 + 3 - 1 = 6 properties.
    EXPECT_EQ(properties.size(), 6u);
    EXPECT_EQ(properties.at("warning"), (json{{"type", "array"}, {"items", schema::money()}}));
    EXPECT_EQ(requiredOf(built), (std::vector<std::string>{"total", "offset", "warning", "has_more"}));
}

TEST(OutputSchemaBuilders, ReplyFieldsAreThreePropertySchemas) {
    const json &fields = schema::replyFields();
    // ASSERT stops here if the count is off, since the lines below call at() on each field.
    ASSERT_EQ(fields.size(), 3u);
    EXPECT_FALSE(fields.contains("type")) << "a property map, not an object schema";
    EXPECT_EQ(formOf(fields.at("data_as_of")), "string, format date-time");
    EXPECT_EQ(formOf(fields.at("warning")), "string");
    EXPECT_EQ(formOf(fields.at("account_scope")), "string");
}

TEST(RecordSchemas, PropertiesRequiredListsAndMembersAreAsListed) {
    // The three tables are walked by index, so they must list the records in one order; the name
    // checks below stop at the first mismatch.
    ASSERT_EQ(recordShapes.size(), records.size());
    for (std::size_t i = 0; i < records.size(); ++i) {
        const auto &[name, get] = records[i];
        const auto &[shapeName, shape] = recordShapes[i];
        const auto &[requiredName, required] = recordRequired[i];
        ASSERT_EQ(name, shapeName);
        ASSERT_EQ(name, requiredName);
        SCOPED_TRACE(name);

        const json &record = get();
        std::set<std::string> members;
        for (const auto &[member, value] : record.items())
            members.insert(member);
        // A record carries exactly these members, plus `required` only when it has required names,
        // as object() does.
        std::set<std::string> expectedMembers = {"type", "properties"};
        if (!required.empty())
            expectedMembers.insert("required");
        EXPECT_EQ(members, expectedMembers);
        EXPECT_EQ(record.at("type"), "object");
        EXPECT_EQ(requiredOf(record), required);

        const json &properties = record.at("properties");
        // Equal counts plus the contains checks mean the schema has no property that the table
        // leaves out.
        EXPECT_EQ(properties.size(), shape.size());
        for (const auto &[property, form] : shape) {
            ASSERT_TRUE(properties.contains(property)) << property;
            // formOf covers nested records too, so e.g. transactionDetails.transaction must equal
            // the transaction schema in full.
            EXPECT_EQ(formOf(properties.at(property)), form) << property;
            expectOnlyPropertyMembers(name + "." + property, properties.at(property));
        }
    }
}

TEST(ToolSchemas, OwnPropertiesRequiredListsAndReplyFields) {
    for (const auto &tool : tools) {
        SCOPED_TRACE(tool.tool);
        const json &built = tool.get();
        // Every tool lists required names, so the member count must be exactly three.
        EXPECT_EQ(built.size(), 3u) << "type, properties and required only: no top-level description";
        EXPECT_EQ(built.at("type"), "object");
        EXPECT_EQ(requiredOf(built), tool.required);

        const json &properties = built.at("properties");
        // The own properties plus the three reply fields. An own property that shares a reply
        // field's name would make the count one short.
        EXPECT_EQ(properties.size(), tool.own.size() + 3);
        for (const auto &[property, form] : tool.own) {
            ASSERT_TRUE(properties.contains(property)) << property;
            EXPECT_EQ(formOf(properties.at(property)), form) << property;
            expectOnlyPropertyMembers(tool.name + "." + property, properties.at(property));
        }
        for (const auto &[field, fieldSchema] : schema::replyFields().items()) {
            EXPECT_EQ(properties.at(field), fieldSchema) << field;
            // No tool may list a reply field among its required names.
            EXPECT_EQ(std::count(tool.required.begin(), tool.required.end(), field), 0) << field;
        }
    }
}

TEST(OutputSchemas, DescriptionsAreExactlyTheListedTexts) {
    // Counts the descriptions found, to show at the end that no listed text goes unused.
    std::size_t seen = 0;
    auto check = [&](const std::string &schemaName, const json &properties) {
        for (const auto &[property, value] : properties.items()) {
            const std::string *expected = expectedDescription(schemaName, property);
            // An unlisted property must carry no description at all. Only the top-level properties
            // of each schema are visited here.
            if (expected == nullptr) {
                EXPECT_FALSE(value.contains("description")) << schemaName << "." << property;
                continue;
            }
            ++seen;
            ASSERT_TRUE(value.contains("description")) << schemaName << "." << property;
            EXPECT_EQ(value.at("description").get<std::string>(), *expected) << schemaName << "." << property;
        }
    };
    // The reply fields are checked once, under their own name, since they form a property map
    // rather than an object schema.
    check("replyFields", schema::replyFields());
    for (const auto &[name, get] : records)
        check(name, get().at("properties"));
    for (const auto &tool : tools) {
        // The reply fields are erased from a copy, so their descriptions are counted once under
        // "replyFields" and not once per tool.
        json own = tool.get().at("properties");
        for (const auto &[field, fieldSchema] : schema::replyFields().items())
            own.erase(field);
        check(tool.name, own);
    }
    // With the per-property checks above, this count also catches a listed entry whose property no
    // schema has.
    EXPECT_EQ(seen, descriptions.size()) << "every listed description is used";

    // Texts that are easy to spoil on the way: the multiplication sign as UTF-8, angle brackets,
    // and a text that starts with a double quote.
    EXPECT_NE(schema::security().at("properties").at("gain").at("description").get<std::string>().find("\xC3\x97"),
              std::string::npos);
    // A text that begins with a double quote must reach the schema with the quote itself as its
    // first character.
    EXPECT_EQ(schema::paymentSchedule().at("properties").at("unit").at("description").get<std::string>().front(), '"');
}

} // namespace
