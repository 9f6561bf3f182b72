#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

// The JSON Schemas of what the tools answer: one per tool, describing the reply envelope around
// the tool's payload, and one per record nested in those payloads. Agents read the descriptions to
// interpret the data, so their texts are part of the interface.
//
// Every constant is built on its first read (function-local static, so concurrent first readers
// wait for one fully built value) and never changes afterwards; the references stay valid for the
// life of the process.
namespace quillbrook::tools::OutputSchema {

// {"type": "object", "properties": properties}, plus "required" (in the given order) only when
// the list is not empty. The property map is taken as it is; nothing checks that the required
// names are among its properties.
nlohmann::json object(nlohmann::json properties, const std::vector<std::string> &required);

// The schema of a paged result: "total", "offset", the list under listKey with items of the
// element schema, "has_more" (all four required) and the reply fields.
nlohmann::json page(const std::string &listKey, const nlohmann::json &element);

// Adds every property of `added` whose name `target` lacks; on a clash `target` keeps its own.
void mergeProperties(nlohmann::json &target, const nlohmann::json &added);

// The three properties of the reply envelope ("data_as_of", "warning", "account_scope"), as a
// property map (not an object schema). Every tool schema carries them; none is ever required.
const nlohmann::json &replyFields();

// ---- tool schemas, in the order of the tools ----
const nlohmann::json &databaseStatus();         // "database_status"
const nlohmann::json &accountList();            // "list_accounts"
const nlohmann::json &categoryList();           // "list_categories"
const nlohmann::json &transactionPage();        // "search_transactions"
const nlohmann::json &transactionDetailsList(); // "get_transactions"
const nlohmann::json &summary();                // "summarize_transactions"
const nlohmann::json &balanceHistory();         // "balance_history"
const nlohmann::json &securityList();           // "list_securities"
const nlohmann::json &statementPage();          // "list_statements"
const nlohmann::json &paymentPage();            // "list_payments"
const nlohmann::json &statementText();          // "read_statement"
const nlohmann::json &queryResult();            // "sql_query"

// ---- record schemas ----
const nlohmann::json &money();
const nlohmann::json &accountGroup();
const nlohmann::json &account();
const nlohmann::json &categoryGroup();
const nlohmann::json &category();
const nlohmann::json &transaction();
const nlohmann::json &transactionDetails();
const nlohmann::json &summaryRow();
const nlohmann::json &balancePoint();
const nlohmann::json &balanceSeries();
const nlohmann::json &security();
const nlohmann::json &statement();
const nlohmann::json &statementPageText();
const nlohmann::json &paymentSchedule();
const nlohmann::json &paymentItem();
const nlohmann::json &payment();

} // namespace quillbrook::tools::OutputSchema
