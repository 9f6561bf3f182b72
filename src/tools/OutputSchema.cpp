/*
 * Builds the JSON Schema of each tool's reply. Each public function builds its schema on the first
 * call into a function-local static and returns a reference to it that lives for the rest of the
 * program. toolObject() and page() place the shared reply fields (data_as_of, warning,
 * account_scope) beside the tool's own properties; the tool's own property wins on a name clash,
 * and the reply fields are never listed as required. The property builders such as map, text,
 * integer and arrayOf come from SchemaProperties.
 */
#include "tools/OutputSchema.h"

#include "tools/SchemaProperties.h"

namespace quillbrook::tools::OutputSchema {

using nlohmann::json;
using namespace properties;

// When nothing is required, the "required" key is left out entirely instead of being written as an
// empty list.
json object(json properties, const std::vector<std::string> &required) {
    json schema = {{"type", "object"}, {"properties", std::move(properties)}};
    if (!required.empty())
        schema["required"] = required;
    return schema;
}

// Only names that target lacks are copied, so an existing entry is never overwritten: a tool
// property named "warning" keeps the tool's own schema.
void mergeProperties(json &target, const json &added) {
    for (const auto &[name, schema] : added.items()) {
        if (!target.contains(name))
            target[name] = schema;
    }
}

// A paged reply requires total, offset, has_more and the list under listKey, while the merged
// reply fields stay optional.
json page(const std::string &listKey, const json &element) {
    json own = map({{"total", integer()}, {"offset", integer()}, {"has_more", boolean()}});
    // Assigned after the fixed three so that a list key equal to one of them replaces it, as the
    // list is what the page is about.
    own[listKey] = arrayOf(element);
    mergeProperties(own, replyFields());
    return object(std::move(own), {"total", "offset", listKey, "has_more"});
}

// Function-local static initialization in C++11 is thread-safe, so concurrent first calls build
// the fields once and every caller shares one object.
const json &replyFields() {
    static const json fields = map({
        {"data_as_of", described(instant(), "The state of MoneyMoney's data this result reflects.")},
        {"warning", described(text(), "Something the user should be told, e.g. that Quillbrook does not know this "
                                      "version of MoneyMoney's database.")},
        {"account_scope", described(text(), "Present when the user shares only some accounts with agents: what that "
                                            "means for this result.")},
    });
    return fields;
}

namespace {

// A tool schema: the tool's own properties, the reply fields beside them.
json toolObject(json own, const std::vector<std::string> &required) {
    mergeProperties(own, replyFields());
    return object(std::move(own), required);
}

} // namespace

const json &databaseStatus() {
    // money_money_version is the one property left out of the required list, so a reply may omit
    // it.
    static const json schema = toolObject(
        map({
            {"quillbrook_version", text()},
            {"database_path", text()},
            {"database_modified", described(instant(), "When MoneyMoney last changed the database.")},
            {"user_version", described(integer(), "Version of MoneyMoney's database schema.")},
            {"schema_verified", described(boolean(), "Whether Quillbrook has been verified against this schema version.")},
            {"password_source", described(text(), "Where the database password came from.")},
            {"money_money_version", text()},
        }),
        {"quillbrook_version", "database_path", "database_modified", "user_version", "schema_verified",
         "password_source"});
    return schema;
}

const json &accountList() {
    static const json schema = toolObject(
        map({{"groups", arrayOf(accountGroup())}, {"accounts", arrayOf(account())}}), {"groups", "accounts"});
    return schema;
}

const json &categoryList() {
    static const json schema = toolObject(
        map({{"groups", arrayOf(categoryGroup())}, {"categories", arrayOf(category())}}), {"groups", "categories"});
    return schema;
}

const json &transactionPage() {
    // The paged schemas go through page() rather than toolObject(), which adds total, offset and
    // has_more beside the list.
    static const json schema = page("transactions", transaction());
    return schema;
}

const json &transactionDetailsList() {
    static const json schema = toolObject(map({{"transactions", arrayOf(transactionDetails())}}), {"transactions"});
    return schema;
}

const json &summary() {
    static const json schema = toolObject(
        map({
            {"group_by", arrayOf(text())},
            {"rows", arrayOf(summaryRow())},
            {"total_rows", described(integer(), "Number of rows before `limit` was applied.")},
            {"totals", arrayOf(summaryRow())},
        }),
        {"group_by", "rows", "total_rows", "totals"});
    return schema;
}

const json &balanceHistory() {
    static const json schema = toolObject(map({{"series", arrayOf(balanceSeries())}}), {"series"});
    return schema;
}

const json &securityList() {
    static const json schema = toolObject(map({{"securities", arrayOf(security())}}), {"securities"});
    return schema;
}

const json &statementPage() {
    static const json schema = page("statements", statement());
    return schema;
}

const json &paymentPage() {
    static const json schema = page("payments", payment());
    return schema;
}

const json &statementText() {
    static const json schema = toolObject(
        map({
            {"id", integer()},
            {"account_id", integer()},
            {"account", described(text(), "Left out when the account no longer exists.")},
            {"title", text()},
            {"date", day()},
            {"page_count", integer()},
            {"pages", arrayOf(statementPageText())},
            {"next_page", described(integer(), "First page left out to keep the result small; read on from there.")},
        }),
        {"id", "account_id", "title", "date", "page_count", "pages"});
    return schema;
}

const json &queryResult() {
    // rows is a list of rows, each a list of cells, and each cell schema allows any of three JSON
    // types.
    static const json schema = toolObject(
        map({
            {"columns", arrayOf(text())},
            // A cell is an integer or real (number), a text or a blob placeholder (string), or null.
            {"rows", arrayOf(arrayOf({{"type", {"string", "number", "null"}}}))},
            {"truncated", boolean()},
        }),
        {"columns", "rows", "truncated"});
    return schema;
}

} // namespace quillbrook::tools::OutputSchema
